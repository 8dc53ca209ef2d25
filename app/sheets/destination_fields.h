#pragma once
// The one editor of where a download lands: the folder (chosen with the
// folder chooser, or left to routing), an optional file name without
// extension and what happens when that name is taken. Embedded by the
// single-link review, the organisation sheet's destination editor and the
// subscription editor.
//
// The presenter owns the value: it hands it in with setDestination() and
// hears every edit through destinationChanged(); the editor neither trims
// nor validates (the presenter validates with the core's destination rules
// when it submits). `defaultFolder` is the folder that applies while no
// folder is chosen (the category's or the download folder, as routing would
// pick it). The folder's status (the badge and the message line) comes from
// the model's folder cache, so a dead mount never holds up the window. A
// folder chosen with a hidden folder in its path is refused where it is
// chosen: the value stays and the message line says why.

#include <QWidget>

#include <optional>
#include <string>

#include "core/model/download_destination.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tavro {

class AppModel;
class DestinationStorageBadge;
enum class StorageTint;

class DownloadDestinationFields final : public QWidget {
    Q_OBJECT

public:
    explicit DownloadDestinationFields(AppModel& model, QWidget* parent = nullptr);

    const DownloadDestination& destination() const { return destination_; }
    // Shows the value; emits nothing.
    void setDestination(const DownloadDestination& destination);
    const std::string& defaultFolder() const { return defaultFolder_; }
    void setDefaultFolder(const std::string& folder);

    // The folder shown, described and opened by the chooser: the chosen
    // folder, else the default.
    std::string effectiveFolder() const;

    // The folder's message line: its text, empty while hidden, and its
    // colour.
    QString folderMessage() const;
    std::optional<StorageTint> folderMessageTint() const { return messageTint_; }

    DestinationStorageBadge& badge() const { return *badge_; }
    QLabel& pathLabel() const { return *path_; }
    QPushButton& chooseButton() const { return *choose_; }
    QPushButton& routingButton() const { return *routing_; }
    QLineEdit& filenameField() const { return *filename_; }
    QComboBox& collisionPicker() const { return *collision_; }

    // Asks the folder cache again and redraws.
    void evaluate();

signals:
    // The user edited the value (folder, file name or collision).
    void destinationChanged(const tavro::DownloadDestination& destination);

protected:
    void changeEvent(QEvent* event) override;

private:
    void chooseFolder();
    void useRouting();
    void edit(DownloadDestination next);
    void showValue();

    AppModel& model_;
    DownloadDestination destination_;
    std::string defaultFolder_;
    std::optional<StorageTint> messageTint_;
    // Why the last folder chosen was refused; shown in the message line
    // until the value changes.
    std::optional<std::string> refusal_;

    QLabel* path_;
    DestinationStorageBadge* badge_;
    QPushButton* choose_;
    QPushButton* routing_;
    QWidget* messageRow_;
    QLabel* messageIcon_;
    QLabel* message_;
    QLineEdit* filename_;
    QComboBox* collision_;
};

}  // namespace tavro
