#include "app/style/symbol_icons.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <array>

namespace tavro {
namespace {

constexpr std::array kTable{
    SymbolIconEntry{u"arrow.clockwise", u"view-refresh", QStyle::SP_BrowserReload},
    SymbolIconEntry{u"arrow.down.circle", u"go-down", QStyle::SP_ArrowDown},
    SymbolIconEntry{u"arrow.down.circle.fill", u"go-down", QStyle::SP_ArrowDown},
    SymbolIconEntry{u"arrow.down.doc", u"document-save", QStyle::SP_DialogSaveButton},
    SymbolIconEntry{u"arrow.down.to.line", u"go-bottom", QStyle::SP_ArrowDown},
    SymbolIconEntry{u"arrow.up.forward.app", u"document-open", QStyle::SP_DialogOpenButton},
    SymbolIconEntry{u"backward.end.fill", u"media-skip-backward", QStyle::SP_MediaSkipBackward},
    SymbolIconEntry{u"bookmark", u"bookmark-new", QStyle::SP_DialogSaveButton},
    SymbolIconEntry{u"captions.bubble", u"media-view-subtitles", QStyle::SP_FileDialogDetailedView},
    SymbolIconEntry{u"checkmark", u"object-select", QStyle::SP_DialogApplyButton},
    SymbolIconEntry{u"checkmark.circle", u"emblem-ok", QStyle::SP_DialogApplyButton},
    SymbolIconEntry{u"checkmark.circle.fill", u"emblem-ok", QStyle::SP_DialogApplyButton},
    SymbolIconEntry{u"checkmark.seal.fill", u"security-high", QStyle::SP_DialogYesButton},
    SymbolIconEntry{u"chevron.down", u"go-down", QStyle::SP_ArrowDown},
    SymbolIconEntry{u"chevron.right", u"go-next", QStyle::SP_ArrowRight},
    SymbolIconEntry{u"clock.arrow.circlepath", u"document-open-recent", QStyle::SP_BrowserReload},
    SymbolIconEntry{u"clock.fill", u"alarm", QStyle::SP_FileDialogInfoView},
    SymbolIconEntry{u"doc", u"text-x-generic", QStyle::SP_FileIcon},
    SymbolIconEntry{u"doc.on.doc", u"edit-copy", QStyle::SP_FileDialogNewFolder},
    SymbolIconEntry{u"dot.radiowaves.left.and.right", u"network-wireless", QStyle::SP_DriveNetIcon},
    SymbolIconEntry{u"ellipsis", u"view-more", QStyle::SP_ToolBarHorizontalExtensionButton},
    SymbolIconEntry{u"ellipsis.circle", u"view-more", QStyle::SP_ToolBarHorizontalExtensionButton},
    SymbolIconEntry{u"exclamationmark.circle", u"dialog-error", QStyle::SP_MessageBoxCritical},
    SymbolIconEntry{u"exclamationmark.triangle", u"dialog-warning", QStyle::SP_MessageBoxWarning},
    SymbolIconEntry{u"exclamationmark.triangle.fill", u"dialog-warning", QStyle::SP_MessageBoxWarning},
    SymbolIconEntry{u"externaldrive.connected.to.line.below", u"network-server", QStyle::SP_DriveNetIcon},
    SymbolIconEntry{u"film", u"video-x-generic", QStyle::SP_MediaPlay},
    SymbolIconEntry{u"folder", u"folder", QStyle::SP_DirIcon},
    SymbolIconEntry{u"folder.badge.gearshape", u"folder-templates", QStyle::SP_DirIcon},
    SymbolIconEntry{u"folder.badge.plus", u"folder-new", QStyle::SP_FileDialogNewFolder},
    SymbolIconEntry{u"gearshape", u"preferences-system", QStyle::SP_FileDialogDetailedView},
    SymbolIconEntry{u"hourglass", u"content-loading", QStyle::SP_BrowserStop},
    SymbolIconEntry{u"icloud", u"folder-remote", QStyle::SP_DriveNetIcon},
    SymbolIconEntry{u"info.circle", u"dialog-information", QStyle::SP_MessageBoxInformation},
    SymbolIconEntry{u"link", u"insert-link", QStyle::SP_FileLinkIcon},
    SymbolIconEntry{u"list.bullet", u"view-list", QStyle::SP_FileDialogListView},
    SymbolIconEntry{u"list.bullet.rectangle", u"view-list-details", QStyle::SP_FileDialogDetailedView},
    SymbolIconEntry{u"macwindow", u"internet-web-browser", QStyle::SP_DesktopIcon},
    SymbolIconEntry{u"magnifyingglass", u"edit-find", QStyle::SP_FileDialogContentsView},
    SymbolIconEntry{u"music.note", u"audio-x-generic", QStyle::SP_MediaVolume},
    SymbolIconEntry{u"pause.circle", u"media-playback-pause", QStyle::SP_MediaPause},
    SymbolIconEntry{u"pause.circle.fill", u"media-playback-pause", QStyle::SP_MediaPause},
    SymbolIconEntry{u"play.circle", u"media-playback-start", QStyle::SP_MediaPlay},
    SymbolIconEntry{u"play.fill", u"media-playback-start", QStyle::SP_MediaPlay},
    SymbolIconEntry{u"play.rectangle", u"video-x-generic", QStyle::SP_MediaPlay},
    SymbolIconEntry{u"play.rectangle.fill", u"video-x-generic", QStyle::SP_MediaPlay},
    SymbolIconEntry{u"play.rectangle.on.rectangle", u"view-media-playlist", QStyle::SP_MediaPlay},
    SymbolIconEntry{u"playpause.fill", u"media-playback-start", QStyle::SP_MediaPlay},
    SymbolIconEntry{u"plus", u"list-add", QStyle::SP_FileDialogNewFolder},
    SymbolIconEntry{u"puzzlepiece.extension", u"application-x-addon", QStyle::SP_ComputerIcon},
    SymbolIconEntry{u"questionmark.circle", u"help-about", QStyle::SP_MessageBoxQuestion},
    SymbolIconEntry{u"rectangle.split.3x1", u"view-grid", QStyle::SP_FileDialogListView},
    SymbolIconEntry{u"scissors", u"edit-cut", QStyle::SP_DialogResetButton},
    SymbolIconEntry{u"square.grid.2x2", u"view-grid", QStyle::SP_FileDialogContentsView},
    SymbolIconEntry{u"waveform", u"audio-x-generic", QStyle::SP_MediaVolume},
    SymbolIconEntry{u"xmark.bin", u"edit-delete", QStyle::SP_TrashIcon},
    SymbolIconEntry{u"xmark.circle", u"process-stop", QStyle::SP_DialogCancelButton},
};

const SymbolIconEntry* find(QStringView symbol) {
    const auto it = std::find_if(kTable.begin(), kTable.end(),
                                 [&](const SymbolIconEntry& entry) { return symbol == QStringView(entry.symbol); });
    return it == kTable.end() ? nullptr : &*it;
}

}  // namespace

std::span<const SymbolIconEntry> symbolIconTable() { return kTable; }

bool isKnownSymbol(QStringView symbol) { return find(symbol) != nullptr; }

QIcon symbolIcon(QStringView symbol, const QStyle* style) {
    if (style == nullptr) style = QApplication::style();
    const SymbolIconEntry* entry = find(symbol);
    if (entry == nullptr) return style->standardIcon(QStyle::SP_FileIcon);
    const QIcon fallback = style->standardIcon(static_cast<QStyle::StandardPixmap>(entry->fallback));
    return QIcon::fromTheme(QString::fromUtf16(entry->themeName), fallback);
}

QPixmap tintedSymbol(QStringView symbol, int side, const QColor& colour, qreal devicePixelRatio) {
    const QPixmap source = symbolIcon(symbol).pixmap(QSize(side, side), devicePixelRatio);
    if (source.isNull()) return source;
    // Keep the symbol's shape (its alpha), paint every pixel in the colour.
    QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(QPointF(0, 0), image.deviceIndependentSize()), colour);
    }
    return QPixmap::fromImage(std::move(image));
}

}  // namespace tavro
