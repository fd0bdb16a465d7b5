#pragma once
// Text from outside (device names, what a viewer typed, messages from runs
// and relays) is shown as plain text and never read as markup. These helpers
// make such text safe to show: invalid UTF-8 becomes U+FFFD, line breaks and
// tabs become spaces, other control characters and the bidirectional
// overrides that could reorder what the owner reads become U+FFFD.

#include <QFont>
#include <QString>

#include <string>

namespace vestrel {

QString plainDisplayText(const std::string& utf8);
QString plainDisplayText(const QString& text);

// A tooltip that shows the text literally, whatever it holds.
QString plainToolTip(const QString& text);

// The text cut to at most `width` pixels in `font`, with an ellipsis where
// it was cut (Qt::ElideRight, ElideMiddle or ElideLeft).
QString elidedText(const QString& text, const QFont& font, int width, Qt::TextElideMode mode = Qt::ElideRight);

}  // namespace vestrel
