#pragma once
// The capsule beside a folder path that tells on what storage the folder
// lies (a sync client's folder, a network or external volume) or why it
// cannot be used now (offline, provider unavailable, not writable, low
// space). A ready local folder shows nothing. The folder's status comes from
// the model's folder cache (looked up off the GUI thread), and the badge
// follows it whenever the model or the answer changes; until the first
// answer arrives it shows nothing.

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

#include "app/style/tavro_pill.h"
#include "core/model/destination_preflight.h"

class QHBoxLayout;

namespace tavro {

class AppModel;

// Which of the style's colours a badge or message is drawn in.
enum class StorageTint { accent, warning, error };

QColor storageTintColour(StorageTint tint, const QPalette& palette);

class DestinationStorageBadge final : public QWidget {
    Q_OBJECT

public:
    struct Descriptor {
        QString text;
        QString symbol;
        StorageTint tint = StorageTint::accent;
        QString accessibilityLabel;
        QString help;

        bool operator==(const Descriptor&) const = default;
    };

    // Absent for a ready local folder.
    static std::optional<Descriptor> descriptor(const DestinationPreflightStatus& status);

    DestinationStorageBadge(AppModel& model, QWidget* parent = nullptr);

    void setFolder(const std::string& folder);
    const std::string& folder() const { return folder_; }

    // What the badge shows now; absent while hidden.
    const std::optional<Descriptor>& shown() const { return shown_; }
    // The capsule, null while hidden.
    TavroPill* pill() const { return pill_; }

    // Asks the model's cache again and redraws what changed.
    void evaluate();

protected:
    void changeEvent(QEvent* event) override;

private:
    AppModel& model_;
    std::string folder_;
    std::optional<Descriptor> shown_;
    QHBoxLayout* layout_;
    QPointer<TavroPill> pill_;
};

}  // namespace tavro
