/*
 * Checks the shared building blocks of the views: symbols, cleaning of outside text, labels, the
 * switch and the window holder. The tests drive real widgets and read back rendered pixels,
 * displayed text, signals and object lifetimes. The fixture fetches the Qt application before each
 * test body, because pixmaps and widgets can't be made without one.
 */
#include <QCoreApplication>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "support/qt_application.hpp"
#include "ui/labels.hpp"
#include "ui/plain_text.hpp"
#include "ui/switch_button.hpp"
#include "ui/symbol_catalog.hpp"
#include "ui/window_holder.hpp"

namespace vestrel {
namespace {

class UiKit : public ::testing::Test {
protected:
    void SetUp() override { test::qtApplication(); }
};

// Counts every pixel with some alpha, translucent edges included. Converting to ARGB32 first gives
// all pixmaps the same format to read.
int opaquePixels(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0;
    return count;
}

// Every symbol the views and the model name draws something, from the
// Adwaita theme (set explicitly) or our own drawing, in the colour asked for.
TEST_F(UiKit, EverySymbolInTheCatalogDraws) {
    EXPECT_EQ(QIcon::themeName(), QStringLiteral("Adwaita"));
    for (const std::string& symbol : SymbolCatalog::symbols()) {
        const QPixmap pixmap = SymbolCatalog::pixmap(symbol, 32, Qt::red);
        EXPECT_EQ(pixmap.size(), QSize(32, 32)) << symbol;
        // More than 8 of the 1024 pixels must be drawn: low enough for a thin symbol, yet enough
        // to catch an empty pixmap.
        EXPECT_GT(opaquePixels(pixmap), 8) << symbol << " draws nothing (theme icon "
                                           << SymbolCatalog::themeName(symbol).toStdString() << ")";
        const QImage image = pixmap.toImage();
        bool allRed = true;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                // Only fully opaque pixels are judged. Any green or blue in one means the symbol
                // kept a colour of its own and ignored the requested red.
                if (qAlpha(pixel) == 255 && (qGreen(pixel) != 0 || qBlue(pixel) != 0)) allRed = false;
            }
        EXPECT_TRUE(allRed) << symbol;
    }
    for (const char* required : {"macbook", "desktopcomputer", "macmini", "macstudio", "macpro.gen3", "iphone", "ipad",
                                 "vision.pro", "macbook.and.iphone", "macmini.fill", "macstudio.fill",
                                 "macpro.gen3.fill", "checkmark"})
        EXPECT_TRUE(SymbolCatalog::knows(required)) << required;
    // An unknown name gives a null icon, so callers can ask without checking first.
    EXPECT_FALSE(SymbolCatalog::knows("no.such.symbol"));
    EXPECT_TRUE(SymbolCatalog::icon("no.such.symbol").isNull());
}

TEST_F(UiKit, OutsideTextIsMadePlainAndSafeToShow) {
    struct Case {
        std::string input;
        QString shown;
    };
    // Line breaks and tabs become spaces; other control characters, text-direction controls and
    // each invalid byte become U+FFFD. The zero-width joiner stays, or the family emoji would fall
    // apart into two people. Markup is left as typed, because escaping is a matter for the place
    // that shows it. The NUL is appended separately since a string literal converted to
    // std::string would end there.
    const std::vector<Case> cases = {
        {"Anna's iPhone", QStringLiteral("Anna's iPhone")},
        {"<b>Evil</b> & <img src=x>", QStringLiteral("<b>Evil</b> & <img src=x>")},
        {"two\nlines\tand\rtab", QStringLiteral("two lines and tab")},
        {std::string("bell\x07" "null") + std::string(1, '\0') + "x", QStringLiteral("bell\uFFFDnull\uFFFDx")},
        {"abc\u202Eevil\u2066", QStringLiteral("abc\uFFFDevil\uFFFD")},
        {"bad \xff\xfe utf8", QStringLiteral("bad \uFFFD\uFFFD utf8")},
        {"family \U0001F468\u200D\U0001F469", QString::fromUtf8("family \U0001F468\u200D\U0001F469")},
    };
    for (const auto& c : cases) EXPECT_EQ(plainDisplayText(c.input), c.shown) << c.input;
    // Qt tooltips guess whether text is rich. The text is therefore escaped and wrapped as rich
    // text, which makes the angle brackets appear literally.
    EXPECT_EQ(plainToolTip(QStringLiteral("<b>x</b>")), QStringLiteral("<qt>&lt;b&gt;x&lt;/b&gt;</qt>"));
}

TEST_F(UiKit, LabelsNeverReadTextAsMarkupAndLongTextIsElided) {
    PlainLabel plain(QStringLiteral("<h1>Allow</h1>"));
    EXPECT_EQ(plain.textFormat(), Qt::PlainText);
    EXPECT_EQ(plain.text(), QStringLiteral("<h1>Allow</h1>"));
    plain.setPlainText(QStringLiteral("a\nb"));
    EXPECT_EQ(plain.text(), QStringLiteral("a b"));

    const QString huge(10000, QChar(u'W'));
    ElidedLabel elided(huge);
    // At 200 pixels the 10,000 letters can't fit. text() must still return all of them, and only
    // displayedText() is shortened, with the ellipsis counted in the width.
    elided.resize(200, elided.sizeHint().height());
    EXPECT_EQ(elided.text(), huge);
    const QString shown = elided.displayedText();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(QFontMetrics(elided.font()).horizontalAdvance(shown), 200);
    EXPECT_LE(elided.sizeHint().width(), 601) << "a long text doesn't ask for a huge window";
}

TEST_F(UiKit, SwitchReportsOnlyTheOwnersClicks) {
    SwitchButton toggle;
    QSignalSpy clicks(&toggle, &QAbstractButton::clicked);
    toggle.setChecked(true);  // a programmatic update: no click
    EXPECT_EQ(clicks.count(), 0);
    // The widget was never shown or laid out, so it gets its natural size before the click, which
    // lands in its centre.
    toggle.resize(toggle.sizeHint());
    QTest::mouseClick(&toggle, Qt::LeftButton);
    // Must stop the test on failure: the line reading the first recorded signal would otherwise
    // index an empty list.
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_FALSE(toggle.isChecked());
    // The signal carries the state after the click: the switch was on, so the click reports false.
    EXPECT_EQ(clicks.at(0).at(0).toBool(), false);
}

TEST_F(UiKit, WindowHolderKeepsOneWindowAndReplacesItsContentOnEveryShow) {
    WindowHolder holder({QStringLiteral("holderTest"), QStringLiteral("Holder"), Qt::Tool, QSize(300, 200)});
    int created = 0;
    holder.onCreate = [&](QWidget&) { ++created; };
    // The window is made on the first show, not by the constructor.
    EXPECT_EQ(holder.window(), nullptr);

    // QPointer turns null once its widget is deleted, which lets the end of the test see who was
    // destroyed without touching freed memory.
    QPointer<QWidget> first = new QWidget;
    holder.show(first);
    QWidget* window = holder.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(holder.isVisible());
    EXPECT_EQ(holder.content(), first.data());
    // Being parented to the window hands ownership to it; the test must not delete the content
    // itself.
    EXPECT_EQ(first->parentWidget(), window);

    holder.hide();
    EXPECT_FALSE(holder.isVisible());
    QPointer<QWidget> second = new QWidget;
    holder.show(second);
    EXPECT_EQ(holder.window(), window) << "the same window for the life of the holder";
    EXPECT_EQ(created, 1);
    EXPECT_EQ(holder.content(), second.data());
    // Deferred deletions wait for an event loop, and none runs here, so they are carried out by
    // hand before looking at the pointers.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "the old content is gone: nothing typed survives";
    EXPECT_FALSE(second.isNull());
}

}  // namespace
}  // namespace vestrel
