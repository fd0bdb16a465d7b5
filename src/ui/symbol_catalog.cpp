/*
 * Maps symbol names to pictures, taken either from the Adwaita icon theme or from small SVG
 * drawings held here. Lookups go through one static table. icon() returns the picture in its own
 * colours, while pixmap() renders it at an exact device size, tints it and keeps it in Qt's pixmap
 * cache. installTheme() has to run before theme icons are asked for, since they are looked up
 * under the theme name it sets. An unknown name gives an empty picture and one log line.
 */
#include "ui/symbol_catalog.hpp"

#include <QIcon>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <mutex>
#include <set>

#include "base/log.hpp"

namespace vestrel {

namespace {

// Each row sets exactly one of theme and svg. With both set, icon() would prefer the theme and
// pixmap() the drawing, so the same symbol would look different in the two; with neither, it would
// come out blank.
struct SymbolEntry {
    const char* symbol;
    const char* theme;  // Adwaita icon name, or nullptr
    const char* svg;    // our own drawing (16 × 16), or nullptr
};

// Our own drawings, in the style of the theme's symbolic icons.
// The theme has no laptop: its "computer" is a desktop monitor.
constexpr const char* laptopSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect x="2.6" y="3.1" width="10.8" height="7.6" rx="1" fill="none" stroke="#2e3436" stroke-width="1.2"/><rect x="0.5" y="11.6" width="15" height="1.6" rx="0.8" fill="#2e3436"/></svg>)";
// The grey in these drawings shows only through icon(). pixmap() keeps just their coverage, so
// whatever isn't painted, such as the inside of this outline, stays see-through after tinting.
constexpr const char* macMiniSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect x="1" y="6" width="14" height="5" rx="1.5" fill="none" stroke="#2e3436" stroke-width="1.2"/><rect x="3" y="11" width="10" height="1" fill="#2e3436"/></svg>)";
constexpr const char* macMiniFillSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect x="1" y="6" width="14" height="5" rx="1.5" fill="#2e3436"/><rect x="3" y="11" width="10" height="1" fill="#2e3436"/></svg>)";
constexpr const char* macStudioSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect x="2" y="4" width="12" height="8" rx="1.8" fill="none" stroke="#2e3436" stroke-width="1.2"/><rect x="4" y="9" width="3" height="1" fill="#2e3436"/></svg>)";
// The front slot of the outlined drawing is left out: in a single colour it would vanish into the
// filled body.
constexpr const char* macStudioFillSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect x="2" y="4" width="12" height="8" rx="1.8" fill="#2e3436"/></svg>)";
constexpr const char* macProSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect x="3.5" y="1.5" width="9" height="13" rx="1.5" fill="none" stroke="#2e3436" stroke-width="1.2"/><circle cx="8" cy="5" r="1" fill="#2e3436"/><circle cx="8" cy="8" r="1" fill="#2e3436"/><circle cx="8" cy="11" r="1" fill="#2e3436"/></svg>)";
// Matches the outer size of the outline: a 1.2 stroke is centred on its edge, so the outline at
// 3.5 reaches out to 2.9, and this body starts at 3.
constexpr const char* macProFillSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect x="3" y="1" width="10" height="14" rx="1.5" fill="#2e3436"/></svg>)";
// The laptop is squeezed into the left 12 units, which leaves the last 4 for the phone.
constexpr const char* macbookAndIphoneSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect x="1.6" y="3.6" width="9.8" height="6.8" rx="0.8" fill="none" stroke="#2e3436" stroke-width="1.2"/><rect x="0" y="11" width="12" height="1.4" rx="0.6" fill="#2e3436"/><rect x="12" y="6" width="4" height="8" rx="0.9" fill="#2e3436"/></svg>)";
constexpr const char* visionProSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><path d="M3 5h10a2 2 0 0 1 2 2v2a2 2 0 0 1-2 2h-2.5l-1.5-1.5h-2l-1.5 1.5H3a2 2 0 0 1-2-2V7a2 2 0 0 1 2-2z" fill="#2e3436"/></svg>)";
constexpr const char* sparklesSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><path d="M6 1l1.4 4.1L11.5 6.5 7.4 7.9 6 12 4.6 7.9.5 6.5l4.1-1.4z" fill="#2e3436"/><path d="M12.5 9l.8 2.2 2.2.8-2.2.8-.8 2.2-.8-2.2-2.2-.8 2.2-.8z" fill="#2e3436"/></svg>)";
// SVG fills a path unless told otherwise, so without fill="none" the prompt mark would turn into a
// solid triangle.
constexpr const char* terminalSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect x="1" y="2" width="14" height="12" rx="2" fill="none" stroke="#2e3436" stroke-width="1.2"/><path d="M4 6l2.5 2L4 10" fill="none" stroke="#2e3436" stroke-width="1.3"/><rect x="8" y="10" width="4" height="1.2" fill="#2e3436"/></svg>)";
constexpr const char* timerSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><circle cx="8" cy="9" r="6" fill="none" stroke="#2e3436" stroke-width="1.3"/><rect x="6.5" y="1" width="3" height="1.3" fill="#2e3436"/><path d="M8 9V5.5" stroke="#2e3436" stroke-width="1.3"/></svg>)";

// One table from the system's symbol names.
const SymbolEntry table[] = {
    // This Mac and the devices.
    {"macbook", nullptr, laptopSvg},
    {"desktopcomputer", "video-display-symbolic", nullptr},
    {"macmini", nullptr, macMiniSvg},
    {"macmini.fill", nullptr, macMiniFillSvg},
    {"macstudio", nullptr, macStudioSvg},
    {"macstudio.fill", nullptr, macStudioFillSvg},
    {"macpro.gen3", nullptr, macProSvg},
    {"macpro.gen3.fill", nullptr, macProFillSvg},
    {"macbook.and.iphone", nullptr, macbookAndIphoneSvg},
    {"iphone", "phone-apple-iphone-symbolic", nullptr},
    {"ipad", "computer-apple-ipad-symbolic", nullptr},
    {"vision.pro", nullptr, visionProSvg},
    // Marks and states.
    {"checkmark", "object-select-symbolic", nullptr},
    {"checkmark.circle.fill", "emblem-ok-symbolic", nullptr},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic", nullptr},
    {"exclamationmark.circle.fill", "emblem-important-symbolic", nullptr},
    {"exclamationmark.icloud", "network-error-symbolic", nullptr},
    {"xmark.circle.fill", "window-close-symbolic", nullptr},
    {"stop.circle.fill", "media-playback-stop-symbolic", nullptr},
    {"hand.raised.fill", "action-unavailable-symbolic", nullptr},  // refused
    {"info.circle", "help-about-symbolic", nullptr},
    {"timer", nullptr, timerSvg},
    // Actions and places.
    {"plus", "list-add-symbolic", nullptr},
    {"ellipsis", "view-more-horizontal-symbolic", nullptr},
    {"ellipsis.circle", "view-more-symbolic", nullptr},
    {"chevron.right", "go-next-symbolic", nullptr},
    {"gearshape", "emblem-system-symbolic", nullptr},
    {"sparkles", nullptr, sparklesSvg},
    {"terminal", nullptr, terminalSvg},
    {"folder", "folder-symbolic", nullptr},
    {"rectangle.dashed.badge.record", "screen-shared-symbolic", nullptr},
    {"cursorarrow.click.2", "input-mouse-symbolic", nullptr},
    // Networks.
    {"globe", "network-workgroup-symbolic", nullptr},
    {"network", "network-wired-symbolic", nullptr},
    {"wifi", "network-wireless-symbolic", nullptr},
};

// Matches the whole name, case included, so "macmini" never finds "macmini.fill". The result
// points into the static table and stays valid while the program runs; null means unknown.
const SymbolEntry* find(std::string_view symbol) {
    for (const auto& entry : table)
        if (symbol == entry.symbol) return &entry;
    return nullptr;
}

// insert() reports true only the first time a name goes in, so a symbol missing from a window that
// repaints often is logged once. The mutex guards the set, which all callers share.
void logUnknownOnce(std::string_view symbol) {
    static std::mutex lock;
    static std::set<std::string, std::less<>> logged;
    std::lock_guard guard(lock);
    if (logged.insert(std::string(symbol)).second) hostLog().warn("No icon for the symbol \"{}\"", std::string(symbol));
}

// Renders the drawing straight at the wanted size rather than scaling a bitmap, so it stays sharp.
// The target is square, like the 16 × 16 drawings, so their proportions hold.
QPixmap renderSvg(const char* svg, int pixels) {
    QPixmap pixmap(pixels, pixels);
    // A new QPixmap has undefined contents, and the drawings cover only part of it.
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer{QByteArray(svg)};
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    return pixmap;
}

}  // namespace

void SymbolCatalog::installTheme() {
    // The freedesktop icon folders, also where the platform plugin names none
    // (the offscreen platform used for rendering without a display).
    QStringList paths = QIcon::themeSearchPaths();
    QStringList dataFolders = qEnvironmentVariable("XDG_DATA_DIRS").split(u':', Qt::SkipEmptyParts);
    // Used when the variable is unset, empty or nothing but colons, because empty parts are
    // skipped.
    if (dataFolders.isEmpty()) dataFolders = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    for (const QString& folder : dataFolders) {
        const QString icons = folder + QStringLiteral("/icons");
        // Appended after the paths Qt already has, which keep their precedence, and skipped if
        // present, so calling this again adds no duplicates.
        if (!paths.contains(icons)) paths.append(icons);
    }
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(QStringLiteral("Adwaita"));
}

std::vector<std::string> SymbolCatalog::symbols() {
    std::vector<std::string> names;
    for (const auto& entry : table) names.emplace_back(entry.symbol);
    return names;
}

bool SymbolCatalog::knows(std::string_view symbol) { return find(symbol) != nullptr; }

// Empty both for an unknown symbol and for one drawn here; knows() tells the two apart.
QString SymbolCatalog::themeName(std::string_view symbol) {
    const SymbolEntry* entry = find(symbol);
    return entry && entry->theme ? QString::fromLatin1(entry->theme) : QString();
}

// Unknown symbols give a null icon. A theme icon can be null as well, if the theme lacks it, and
// that case isn't logged.
QIcon SymbolCatalog::icon(std::string_view symbol) {
    const SymbolEntry* entry = find(symbol);
    if (!entry) {
        logUnknownOnce(symbol);
        return {};
    }
    if (entry->theme) return QIcon::fromTheme(QString::fromLatin1(entry->theme));
    QIcon icon;
    // Several sizes go in so that QIcon can pick one near the size it is asked for instead of
    // enlarging a small one.
    for (int pixels : {16, 22, 24, 32, 48, 64, 96, 128}) icon.addPixmap(renderSvg(entry->svg, pixels));
    return icon;
}

// Main thread only, as QPixmapCache requires. The result is always a square of the requested size,
// fully transparent when there is no picture, so callers can lay it out without checking.
QPixmap SymbolCatalog::pixmap(std::string_view symbol, int pixels, const QColor& colour, qreal devicePixelRatio) {
    // Rounds to the nearest device pixel, and never below 1: 18 at a ratio of 1.25 is 22.5 and
    // becomes 23.
    const int device = std::max(1, static_cast<int>(pixels * devicePixelRatio + 0.5));
    // Every repaint of a window asks again for the same few symbols: drawn
    // once (a drawing or an icon lookup, then tinted) and kept.
    const QString key = QStringLiteral("vestrel-symbol:%1:%2:%3:%4")
                            .arg(QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())))
                            .arg(device)
                            .arg(colour.rgba(), 0, 16)
                            .arg(devicePixelRatio);
    QPixmap cached;
    // Qt may drop cached pixmaps to stay within its limit; a miss simply draws the symbol again.
    if (QPixmapCache::find(key, &cached)) return cached;
    const SymbolEntry* entry = find(symbol);
    QImage image;
    if (entry && entry->svg) {
        // Skips icon(), whose fixed sizes would need scaling; here the drawing is rendered at
        // exactly the device size.
        image = renderSvg(entry->svg, device).toImage();
    } else {
        image = icon(symbol).pixmap(QSize(device, device)).toImage();
        // QIcon may return less than was asked for, since it doesn't enlarge pixmaps, so the gap
        // is closed here.
        if (!image.isNull() && image.width() != device)
            image = image.scaled(device, device, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // Tinted on an image of our own: the icon engine's pixmaps may be shared or opaque.
    QImage tinted(device, device, QImage::Format_ARGB32_Premultiplied);
    // The image starts with undefined contents. Any leftover alpha would be tinted along with the
    // symbol.
    tinted.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is read for the pixmap.
        QPainter painter(&tinted);
        if (!image.isNull()) painter.drawImage(QRect(0, 0, device, device), image);
        // SourceIn replaces the colour but multiplies by the alpha already there: an edge pixel
        // half covered stays half covered in the new colour, and empty pixels stay empty.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), colour);
    }
    QPixmap result = QPixmap::fromImage(tinted);
    // Marks the pixmap so that 32 device pixels at a ratio of 2 draw as 16. Set before the insert,
    // so cached copies carry it too; the ratio is in the key because 32 at 1 and 16 at 2 have the
    // same pixels but need different marks.
    result.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, result);
    return result;
}

}  // namespace vestrel
