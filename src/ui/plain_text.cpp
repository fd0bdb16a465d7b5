/*
 * Replaces characters that could break or reorder a line, and provides tooltip escaping and
 * pixel-width cutting as separate steps for the caller to combine.
 */
#include "ui/plain_text.hpp"

#include <QFontMetrics>
#include <QList>

namespace vestrel {

namespace {

bool isBidiControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x061C;
}

}  // namespace

// The explicit size keeps text after an embedded NUL, which then becomes a visible replacement
// character.
QString plainDisplayText(const std::string& utf8) {
    return plainDisplayText(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

QString plainDisplayText(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    const auto codePoints = text.toUcs4();
    for (char32_t c : codePoints) {
        // Tested before the control category, which also contains line feed, carriage return and
        // tab. "a\r\nb" becomes "a", two spaces, "b".
        if (c == U'\n' || c == U'\r' || c == U'\t' || c == 0x2028 || c == 0x2029) {
            shown += QChar(u' ');
        } else if (QChar::category(c) == QChar::Other_Control || isBidiControl(c)) {
            shown += QChar(QChar::ReplacementCharacter);
        } else {
            shown += QString::fromUcs4(&c, 1);
        }
    }
    return shown;
}

// The qt tag makes Qt read the tooltip as rich text, so the escaped entities show as the original
// characters.
QString plainToolTip(const QString& text) { return QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>"); }

QString elidedText(const QString& text, const QFont& font, int width, Qt::TextElideMode mode) {
    return QFontMetrics(font).elidedText(text, mode, std::max(width, 0));
}

}  // namespace vestrel
