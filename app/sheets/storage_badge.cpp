/*
 * Turns a folder's preflight status into a small capsule, or into nothing when there is nothing to
 * tell. A change of folder, of the model or of the cached status leads to evaluate(), which asks
 * the cache, has descriptor() put the answer into words and compares the result with what is
 * shown. Only a difference rebuilds the pill. A palette change takes a shorter path that recolours
 * the existing pill, because the descriptor holds a tint name and not a colour.
 */
#include "app/sheets/storage_badge.h"

#include <QEvent>
#include <QHBoxLayout>

#include "app/model/app_model.h"
#include "app/sheets/display_text.h"
#include "app/style/tavro_pill.h"
#include "app/style/tavro_visual_style.h"

namespace tavro {
namespace {

QString displayed(const std::string& text) { return DisplayText::text(text); }

// The name a network or external volume goes by: the last component of its
// mount path.
QString volumeName(const std::string& mountPath) {
    // A view into the caller's string, so trimming copies nothing. "/mnt/media/" loses its last
    // slash and gives "media". The size check leaves a lone "/" in place; nothing follows that
    // slash, so it takes the general name below, as an empty path does.
    std::string_view path = mountPath;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.find_last_of('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == "/") return QStringLiteral("Network volume");
    return displayed(std::string(last));
}

}  // namespace

QColor storageTintColour(StorageTint tint, const QPalette& palette) {
    switch (tint) {
        case StorageTint::accent:
            return TavroVisualStyle::accent(palette);
        case StorageTint::warning:
            return TavroVisualStyle::warning(palette);
        case StorageTint::error:
            return TavroVisualStyle::error(palette);
    }
    // Each enumerator returns above, so this serves only a value outside the enumeration.
    return TavroVisualStyle::accent(palette);
}

// Tries the alternatives one after another and returns at the first match. It reads nothing but
// its argument, so it can be called without a badge. Texts that come from the status pass through
// displayed() before they are joined to the fixed wording.
std::optional<DestinationStorageBadge::Descriptor> DestinationStorageBadge::descriptor(
    const DestinationPreflightStatus& status) {
    using Status = DestinationPreflightStatus;
    const QString warning = QStringLiteral("exclamationmark.triangle");
    if (const auto* ready = std::get_if<Status::Ready>(&status.value)) {
        if (const auto* cloud = std::get_if<DestinationStorageKind::CloudSynced>(&ready->kind.value)) {
            const QString provider = displayed(cloud->provider);
            return Descriptor{provider, QStringLiteral("icloud"), StorageTint::accent,
                              QStringLiteral("Cloud drive destination: ") + provider,
                              QStringLiteral("Downloads stage locally and copy to ") + provider +
                                  QStringLiteral(" when ready.")};
        }
        if (const auto* volume = std::get_if<DestinationStorageKind::NetworkVolume>(&ready->kind.value)) {
            const QString name = volumeName(volume->mountPath);
            return Descriptor{name, QStringLiteral("externaldrive.connected.to.line.below"), StorageTint::accent,
                              QStringLiteral("Network or external volume destination: ") + name,
                              QStringLiteral("Downloads stage locally and copy to ") + displayed(volume->mountPath) +
                                  QStringLiteral(" when ready.")};
        }
        // Ready on any other kind of storage needs no remark, and the absent descriptor makes
        // evaluate() hide the badge.
        return std::nullopt;
    }
    if (const auto* offline = std::get_if<Status::Offline>(&status.value)) {
        const QString share = displayed(offline->shareName);
        return Descriptor{QStringLiteral("Offline \u00B7 ") + share, warning, StorageTint::warning,
                          QStringLiteral("Destination volume ") + share + QStringLiteral(" is offline"),
                          displayed(offline->message)};
    }
    if (const auto* missing = std::get_if<Status::CloudProviderUnavailable>(&status.value)) {
        const QString provider = displayed(missing->provider);
        return Descriptor{provider + QStringLiteral(" unavailable"), warning, StorageTint::warning,
                          provider + QStringLiteral(" folder is unavailable"), displayed(missing->message)};
    }
    if (const auto* blocked = std::get_if<Status::NotWritable>(&status.value)) {
        return Descriptor{QStringLiteral("Not writable"), warning, StorageTint::error,
                          QStringLiteral("Destination folder is not writable: ") + displayed(blocked->message),
                          displayed(blocked->message)};
    }
    // What remains after the four checks above must be InsufficientSpace. std::get throws
    // std::bad_variant_access for anything else, so a new alternative needs its own branch before
    // this line.
    const auto& space = std::get<Status::InsufficientSpace>(status.value);
    return Descriptor{QStringLiteral("Low space"), warning, StorageTint::warning, displayed(space.message),
                      displayed(space.message)};
}

DestinationStorageBadge::DestinationStorageBadge(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), layout_(new QHBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&model_, &AppModel::changed, this, &DestinationStorageBadge::evaluate);
    // The cache reports on every folder it is asked about, so answers for other folders are passed
    // over here. With `this` as the context object, the connection ends when the badge is
    // destroyed.
    connect(&model_.folderStatus(), &FolderStatusCache::statusChanged, this, [this](const QString& folder) {
        if (folder.toStdString() == folder_) evaluate();
    });
    // evaluate() cannot do this at the start: with no folder the new descriptor equals the empty
    // `shown_`, and it returns before it reaches hide().
    hide();
}

void DestinationStorageBadge::setFolder(const std::string& folder) {
    if (folder == folder_) return;
    folder_ = folder;
    evaluate();
}

void DestinationStorageBadge::evaluate() {
    // Stays empty when there is no folder or the cache has no answer yet. Changing to a folder not
    // yet looked up therefore removes the old folder's capsule at once, and statusChanged brings
    // the new one later.
    std::optional<Descriptor> next;
    if (!folder_.empty()) {
        if (const auto status = model_.folderStatus().status(folder_)) next = descriptor(*status);
    }
    // The model's changed signal may have nothing to do with this folder. Stopping here keeps the
    // pill from being deleted and made again each time.
    if (next == shown_) return;
    shown_ = std::move(next);
    if (pill_) {
        layout_->removeWidget(pill_);
        // `pill_` is a QPointer, so it becomes null by itself once the pill is deleted, and pill()
        // then returns null while the badge is hidden.
        delete pill_.data();
    }
    if (!shown_) {
        hide();
        return;
    }
    // Read from `shown_`, since `next` has been moved from.
    pill_ = new TavroPill(shown_->text, shown_->symbol, storageTintColour(shown_->tint, palette()), this);
    pill_->setAccessibleName(shown_->accessibilityLabel);
    pill_->setToolTip(shown_->help);
    layout_->addWidget(pill_);
    setAccessibleName(shown_->accessibilityLabel);
    setToolTip(shown_->help);
    show();
}

void DestinationStorageBadge::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The descriptor is the same under the new palette, so evaluate() would return early and leave
    // the old colour; the tint is resolved again here instead.
    if (event->type() == QEvent::PaletteChange && pill_ && shown_)
        pill_->setTint(storageTintColour(shown_->tint, palette()));
}

}  // namespace tavro
