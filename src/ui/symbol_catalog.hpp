#pragma once
// The symbol catalog: the system's symbol names (as the model and the views
// name them, e.g. "macbook", "iphone", "checkmark") mapped through one table
// to icons of the freedesktop Adwaita theme, or to a small drawing of our own
// where the theme has nothing that fits.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace vestrel {

class SymbolCatalog {
public:
    // Sets the icon theme to Adwaita explicitly, so symbols show the same on
    // every desktop and under Xvfb.
    static void installTheme();

    // Every symbol name the catalog knows.
    static std::vector<std::string> symbols();
    static bool knows(std::string_view symbol);
    // The theme icon name a symbol maps to; empty for our own drawings and unknown names.
    static QString themeName(std::string_view symbol);

    // The symbol as an icon; a null icon for unknown names (logged once).
    static QIcon icon(std::string_view symbol);
    // The symbol drawn at `pixels` × `pixels` in one colour.
    static QPixmap pixmap(std::string_view symbol, int pixels, const QColor& colour, qreal devicePixelRatio = 1.0);
};

}  // namespace vestrel
