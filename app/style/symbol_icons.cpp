/*
 * Turns a symbol name into a picture through one table of theme icons and standard icons of the
 * widget style. symbolIcon prefers the full-colour theme icon and returns a QIcon; tintedSymbol
 * prefers the symbolic one and returns a pixmap in a given colour; both end at the style's icon. A
 * symbolic icon from symbolIcon is wrapped in an engine that colours it at each paint, while a
 * tinted pixmap keeps its colour. useFallbackIconTheme changes the application-wide settings that
 * the theme lookups depend on, so it belongs before them.
 */
#include "app/style/symbol_icons.h"

#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QStyle>
#include <algorithm>
#include <array>
#include <optional>

namespace tavro {
namespace {

// A row holds the symbol, the full-colour theme name, the symbolic theme name and the style's
// fallback. The symbolic name is not derived from the other: list.bullet pairs view-list with
// view-list-bullet-symbolic. Symbols may share icons, but a symbol should stand here once, since
// the search stops at the first match.
constexpr std::array kTable{
    SymbolIconEntry{u"arrow.clockwise", u"view-refresh", u"view-refresh-symbolic", QStyle::SP_BrowserReload},
    SymbolIconEntry{u"arrow.down.circle", u"go-down", u"go-down-symbolic", QStyle::SP_ArrowDown},
    SymbolIconEntry{u"arrow.down.circle.fill", u"go-down", u"go-down-symbolic", QStyle::SP_ArrowDown},
    SymbolIconEntry{u"arrow.down.doc", u"document-save", u"document-save-symbolic", QStyle::SP_DialogSaveButton},
    SymbolIconEntry{u"arrow.down.to.line", u"go-bottom", u"go-bottom-symbolic", QStyle::SP_ArrowDown},
    SymbolIconEntry{u"arrow.up.forward.app", u"document-open", u"document-open-symbolic", QStyle::SP_DialogOpenButton},
    SymbolIconEntry{u"backward.end.fill", u"media-skip-backward", u"media-skip-backward-symbolic", QStyle::SP_MediaSkipBackward},
    SymbolIconEntry{u"bookmark", u"bookmark-new", u"bookmark-new-symbolic", QStyle::SP_DialogSaveButton},
    SymbolIconEntry{u"captions.bubble", u"media-view-subtitles", u"media-view-subtitles-symbolic", QStyle::SP_FileDialogDetailedView},
    SymbolIconEntry{u"checkmark", u"object-select", u"object-select-symbolic", QStyle::SP_DialogApplyButton},
    SymbolIconEntry{u"checkmark.circle", u"emblem-ok", u"emblem-ok-symbolic", QStyle::SP_DialogApplyButton},
    SymbolIconEntry{u"checkmark.circle.fill", u"emblem-ok", u"emblem-ok-symbolic", QStyle::SP_DialogApplyButton},
    SymbolIconEntry{u"checkmark.seal.fill", u"security-high", u"security-high-symbolic", QStyle::SP_DialogYesButton},
    SymbolIconEntry{u"chevron.down", u"go-down", u"go-down-symbolic", QStyle::SP_ArrowDown},
    SymbolIconEntry{u"chevron.right", u"go-next", u"go-next-symbolic", QStyle::SP_ArrowRight},
    SymbolIconEntry{u"clock.arrow.circlepath", u"document-open-recent", u"document-open-recent-symbolic", QStyle::SP_BrowserReload},
    SymbolIconEntry{u"clock.fill", u"alarm", u"alarm-symbolic", QStyle::SP_FileDialogInfoView},
    SymbolIconEntry{u"doc", u"text-x-generic", u"text-x-generic-symbolic", QStyle::SP_FileIcon},
    SymbolIconEntry{u"doc.on.doc", u"edit-copy", u"edit-copy-symbolic", QStyle::SP_FileDialogNewFolder},
    SymbolIconEntry{u"dot.radiowaves.left.and.right", u"network-wireless", u"network-wireless-symbolic", QStyle::SP_DriveNetIcon},
    SymbolIconEntry{u"ellipsis", u"view-more", u"view-more-symbolic", QStyle::SP_ToolBarHorizontalExtensionButton},
    SymbolIconEntry{u"ellipsis.circle", u"view-more", u"view-more-symbolic", QStyle::SP_ToolBarHorizontalExtensionButton},
    SymbolIconEntry{u"exclamationmark.circle", u"dialog-error", u"dialog-error-symbolic", QStyle::SP_MessageBoxCritical},
    SymbolIconEntry{u"exclamationmark.triangle", u"dialog-warning", u"dialog-warning-symbolic", QStyle::SP_MessageBoxWarning},
    SymbolIconEntry{u"exclamationmark.triangle.fill", u"dialog-warning", u"dialog-warning-symbolic", QStyle::SP_MessageBoxWarning},
    SymbolIconEntry{u"externaldrive.connected.to.line.below", u"network-server", u"network-server-symbolic", QStyle::SP_DriveNetIcon},
    SymbolIconEntry{u"film", u"video-x-generic", u"video-x-generic-symbolic", QStyle::SP_MediaPlay},
    SymbolIconEntry{u"folder", u"folder", u"folder-symbolic", QStyle::SP_DirIcon},
    SymbolIconEntry{u"folder.badge.gearshape", u"folder-templates", u"folder-templates-symbolic", QStyle::SP_DirIcon},
    SymbolIconEntry{u"folder.badge.plus", u"folder-new", u"folder-new-symbolic", QStyle::SP_FileDialogNewFolder},
    SymbolIconEntry{u"gearshape", u"preferences-system", u"preferences-system-symbolic", QStyle::SP_FileDialogDetailedView},
    SymbolIconEntry{u"hourglass", u"content-loading", u"content-loading-symbolic", QStyle::SP_BrowserStop},
    SymbolIconEntry{u"icloud", u"folder-remote", u"folder-remote-symbolic", QStyle::SP_DriveNetIcon},
    SymbolIconEntry{u"info.circle", u"dialog-information", u"dialog-information-symbolic", QStyle::SP_MessageBoxInformation},
    SymbolIconEntry{u"link", u"insert-link", u"insert-link-symbolic", QStyle::SP_FileLinkIcon},
    SymbolIconEntry{u"list.bullet", u"view-list", u"view-list-bullet-symbolic", QStyle::SP_FileDialogListView},
    SymbolIconEntry{u"list.bullet.rectangle", u"view-list-details", u"view-list-bullet-symbolic", QStyle::SP_FileDialogDetailedView},
    SymbolIconEntry{u"macwindow", u"internet-web-browser", u"web-browser-symbolic", QStyle::SP_DesktopIcon},
    SymbolIconEntry{u"magnifyingglass", u"edit-find", u"edit-find-symbolic", QStyle::SP_FileDialogContentsView},
    SymbolIconEntry{u"music.note", u"audio-x-generic", u"audio-x-generic-symbolic", QStyle::SP_MediaVolume},
    SymbolIconEntry{u"pause.circle", u"media-playback-pause", u"media-playback-pause-symbolic", QStyle::SP_MediaPause},
    SymbolIconEntry{u"pause.circle.fill", u"media-playback-pause", u"media-playback-pause-symbolic", QStyle::SP_MediaPause},
    SymbolIconEntry{u"play.circle", u"media-playback-start", u"media-playback-start-symbolic", QStyle::SP_MediaPlay},
    SymbolIconEntry{u"play.fill", u"media-playback-start", u"media-playback-start-symbolic", QStyle::SP_MediaPlay},
    SymbolIconEntry{u"play.rectangle", u"video-x-generic", u"video-x-generic-symbolic", QStyle::SP_MediaPlay},
    SymbolIconEntry{u"play.rectangle.fill", u"video-x-generic", u"video-x-generic-symbolic", QStyle::SP_MediaPlay},
    SymbolIconEntry{u"play.rectangle.on.rectangle", u"view-media-playlist", u"media-playlist-consecutive-symbolic", QStyle::SP_MediaPlay},
    SymbolIconEntry{u"playpause.fill", u"media-playback-start", u"media-playback-start-symbolic", QStyle::SP_MediaPlay},
    SymbolIconEntry{u"plus", u"list-add", u"list-add-symbolic", QStyle::SP_FileDialogNewFolder},
    SymbolIconEntry{u"puzzlepiece.extension", u"application-x-addon", u"application-x-addon-symbolic", QStyle::SP_ComputerIcon},
    SymbolIconEntry{u"questionmark.circle", u"help-about", u"help-about-symbolic", QStyle::SP_MessageBoxQuestion},
    SymbolIconEntry{u"rectangle.split.3x1", u"view-grid", u"view-grid-symbolic", QStyle::SP_FileDialogListView},
    SymbolIconEntry{u"scissors", u"edit-cut", u"edit-cut-symbolic", QStyle::SP_DialogResetButton},
    SymbolIconEntry{u"square.grid.2x2", u"view-grid", u"view-grid-symbolic", QStyle::SP_FileDialogContentsView},
    SymbolIconEntry{u"waveform", u"audio-x-generic", u"audio-x-generic-symbolic", QStyle::SP_MediaVolume},
    SymbolIconEntry{u"xmark.bin", u"edit-delete", u"edit-delete-symbolic", QStyle::SP_TrashIcon},
    SymbolIconEntry{u"xmark.circle", u"process-stop", u"process-stop-symbolic", QStyle::SP_DialogCancelButton},
};

// A linear search with an exact, case-sensitive comparison. The pointer leads into the static
// table, so it stays valid; null means an unknown symbol, which callers have to handle.
const SymbolIconEntry* find(QStringView symbol) {
    const auto it = std::find_if(kTable.begin(), kTable.end(),
                                 [&](const SymbolIconEntry& entry) { return symbol == QStringView(entry.symbol); });
    return it == kTable.end() ? nullptr : &*it;
}

// The theme's icon of exactly this name; Qt would otherwise answer a missing
// "edit-copy" with whatever "edit" is.
std::optional<QIcon> themeIcon(const char16_t* name) {
    const QString wanted = QString::fromUtf16(name);
    QIcon icon = QIcon::fromTheme(wanted);
    // The name check matters for symbolic names too: without "edit-copy-symbolic" Qt may answer
    // with the coloured "edit-copy", which tinting would turn into a flat shape.
    if (icon.isNull() || icon.name() != wanted) return std::nullopt;
    return icon;
}

QPixmap tinted(const QPixmap& source, const QColor& colour) {
    if (source.isNull()) return source;
    // Keep the symbol's shape (its alpha), paint every pixel in the colour.
    QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        // The inner block ends the painter before the image is moved into the pixmap; painting on
        // it has to be finished by then.
        QPainter painter(&image);
        // SourceIn multiplies the fill by the alpha already there: a clear pixel stays clear, and
        // one at half opacity gets an opaque colour at half opacity.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // A painter on an image with a device pixel ratio counts in logical units: 32 pixels at
        // ratio 2 are 16 units, and a fill of 16 covers them all.
        painter.fillRect(QRectF(QPointF(0, 0), image.deviceIndependentSize()), colour);
    }
    return QPixmap::fromImage(std::move(image));
}

// The last resort, taken from the given style or else from the application's. Without an entry it
// asks for the plain file icon, so an unknown symbol needs no special case in the callers.
QIcon bundled(const SymbolIconEntry* entry, const QStyle* style) {
    if (style == nullptr) style = QApplication::style();
    return style->standardIcon(entry != nullptr ? static_cast<QStyle::StandardPixmap>(entry->fallback)
                                                : QStyle::SP_FileIcon);
}

// A symbolic icon in the application palette's text colour for its mode,
// read at every paint: when the desktop turns dark, so do the icons'
// surroundings, and the icons turn light with them.
class TextColouredIconEngine final : public QIconEngine {
public:
    // Only the shape is kept. The colour is not stored, so a palette change needs no new icon,
    // just a repaint.
    explicit TextColouredIconEngine(QIcon shape) : shape_(std::move(shape)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // The shape is rendered for the device painted on: a 16 by 16 rectangle at ratio 2 asks
        // for 32 by 32 pixels. Without a device the ratio is 1.
        const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap drawn = scaledPixmap(rect.size(), mode, state, ratio);
        painter->drawPixmap(rect, drawn);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        const QPalette palette = QGuiApplication::palette();
        // Normal and active icons share this colour; the two tests below replace it for disabled
        // and selected ones. The mode decides the colour alone: the shape is asked for without it,
        // so no greying by the style comes on top of the tint. The on or off state changes
        // nothing.
        QColor colour = palette.color(QPalette::Active, QPalette::ButtonText);
        if (mode == QIcon::Disabled) colour = palette.color(QPalette::Disabled, QPalette::ButtonText);
        if (mode == QIcon::Selected) colour = palette.color(QPalette::Active, QPalette::HighlightedText);
        return tinted(shape_.pixmap(size, scale), colour);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return shape_.actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return shape_.availableSizes(mode, state);
    }
    QString iconName() override { return shape_.name(); }
    QString key() const override { return QStringLiteral("tavro-text-coloured"); }
    // A copy needs nothing but the shape, as the engine has no other state.
    QIconEngine* clone() const override { return new TextColouredIconEngine(shape_); }

private:
    QIcon shape_;
};

}  // namespace

std::span<const SymbolIconEntry> symbolIconTable() { return kTable; }

bool isKnownSymbol(QStringView symbol) { return find(symbol) != nullptr; }

// Works on QIcon's settings for the whole application. Calling it again adds no folder twice,
// because folders already listed are skipped.
void useFallbackIconTheme() {
    const QString fallback = QString::fromLatin1(kFallbackIconTheme);
    QIcon::setFallbackThemeName(fallback);
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& folder :
         QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                   QStandardPaths::LocateDirectory)) {
        // Checked with and without a closing slash, so "/usr/share/icons/" in the list keeps
        // "/usr/share/icons" from being added. New folders go to the end and leave the existing
        // search order as it is.
        if (!paths.contains(folder) && !paths.contains(folder + QLatin1Char('/'))) paths.append(folder);
    }
    QIcon::setThemeSearchPaths(paths);
    // Qt consults the fallback only below a named theme.
    if (QIcon::themeName().isEmpty()) QIcon::setThemeName(fallback);
}

// Tells which kind of source tintedSymbol draws from, so both must test in the same order:
// symbolic, then full colour, then bundled. Only the symbolic answer means that the requested
// colour is used.
SymbolSource tintSource(QStringView symbol) {
    const SymbolIconEntry* entry = find(symbol);
    if (entry == nullptr) return SymbolSource::bundled;
    if (themeIcon(entry->symbolicName)) return SymbolSource::symbolic;
    if (themeIcon(entry->themeName)) return SymbolSource::fullColour;
    return SymbolSource::bundled;
}

QIcon symbolIcon(QStringView symbol, const QStyle* style) {
    const SymbolIconEntry* entry = find(symbol);
    if (entry == nullptr) return bundled(nullptr, style);
    // Full colour comes first here, the reverse of tintedSymbol: where a theme has both, the icon
    // keeps the theme's own colours.
    if (auto full = themeIcon(entry->themeName)) return *full;
    // The QIcon takes ownership of the engine and deletes it with its last copy.
    if (auto symbolic = themeIcon(entry->symbolicName)) return QIcon(new TextColouredIconEngine(*symbolic));
    return bundled(entry, style);
}

// The colour reaches the symbolic icon alone; a full-colour or bundled icon comes back in its own
// colours. The result is a fixed picture, so a caller has to ask again when the colour or the
// pixel ratio changes. The side is in logical pixels: 16 at ratio 2 asks for 32 device pixels.
QPixmap tintedSymbol(QStringView symbol, int side, const QColor& colour, qreal devicePixelRatio) {
    const SymbolIconEntry* entry = find(symbol);
    const QSize size(side, side);
    if (entry != nullptr) {
        if (auto symbolic = themeIcon(entry->symbolicName))
            return tinted(symbolic->pixmap(size, devicePixelRatio), colour);
        if (auto full = themeIcon(entry->themeName)) return full->pixmap(size, devicePixelRatio);
    }
    // Reached with a null entry for an unknown symbol, or with an entry for which the theme has
    // neither icon.
    return bundled(entry, nullptr).pixmap(size, devicePixelRatio);
}

}  // namespace tavro
