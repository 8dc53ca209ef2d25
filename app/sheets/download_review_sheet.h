#pragma once
// The review of one link before it joins the queue: the link (redacted) and
// its kind, where the file goes (folder, file name, collision, named queue,
// category), what to produce (video or an audio export, with subtitles for
// pages), whether a link saved before is fetched again, and now or later.
// The on-request checks (reported ceilings and subtitle tracks, the size of
// a plain file) are DownloadReviewChecks'. The presenter gives the link and
// the closure that submits the choices; on a refusal the sheet stays open
// with the model's sentence in its error line, on acceptance the presenter
// closes it.
//
// The sheet is busy (Escape, closing and Cancel refused) while the model
// submits a link. Once it is closed, no check result is applied to it.

#include <functional>
#include <optional>
#include <string>

#include "app/model/app_model_submission.h"
#include "app/sheets/sheet_dialog.h"
#include "core/model/download_destination.h"
#include "core/model/media_output.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace tavro {

class AppModel;
class DownloadDestinationFields;
class DownloadReviewChecks;

class DownloadReviewSheet final : public SheetDialog {
    Q_OBJECT

public:
    // Hands the choices to the model's submission; answers (on the GUI
    // thread) whether the link was admitted or saved.
    using Submit = std::function<void(const PastedLinkChoices& choices, std::function<void(bool)> done)>;

    // The output choice of the "Output" picker.
    enum class AudioChoice { video, original, mp3, m4a };

    DownloadReviewSheet(AppModel& model, std::string url, bool checkFileSizeOnOpen, Submit submit,
                        QWidget* parent = nullptr);
    ~DownloadReviewSheet() override;

    const std::string& url() const { return url_; }
    DownloadReviewChecks& checks() const { return *checks_; }
    DownloadDestinationFields& destinationFields() const { return *destinationFields_; }

    // The folder that applies while no folder is chosen: the chosen
    // category's (else the one matching the link's host), else the download
    // folder.
    std::string effectiveFolder() const;
    // The choices the primary action would submit now.
    PastedLinkChoices choices() const;
    const QString& error() const { return error_; }

    // The primary button's action: validates the destination, runs the size
    // check first for a plain file downloaded now, else submits.
    void primaryAction();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The category whose folder routing would use: the chosen one, else the
    // one matching the link's host.
    std::optional<std::string> routingCategory() const;
    void build();
    QWidget* buildOutputGroup();
    QWidget* buildQualityRows();
    // Shows the state; called after every change of the state, the checks or
    // the model.
    void render();
    void setError(QString error);

    AppModel& model_;
    const std::string url_;
    const bool checkFileSizeOnOpen_;
    Submit submit_;
    bool appeared_ = false;

    QString error_;
    bool downloadLater_ = false;
    AudioChoice audio_ = AudioChoice::video;
    MediaOutput::Subtitle subtitleFormat_ = MediaOutput::Subtitle::vtt;
    bool forceDownload_ = false;
    DownloadDestination destination_;
    std::optional<std::string> queueId_;
    std::optional<std::string> categoryId_;

    DownloadReviewChecks* checks_;

    QLabel* kind_ = nullptr;
    DownloadDestinationFields* destinationFields_ = nullptr;
    QComboBox* queue_ = nullptr;
    QComboBox* category_ = nullptr;
    QComboBox* start_ = nullptr;
    QLabel* stoppedQueue_ = nullptr;
    QLabel* laterNote_ = nullptr;
    QWidget* outputGroup_ = nullptr;
    QComboBox* output_ = nullptr;
    QWidget* subtitleRows_ = nullptr;
    QWidget* trackRow_ = nullptr;
    QComboBox* tracks_ = nullptr;
    QLineEdit* subtitleLanguage_ = nullptr;
    QComboBox* subtitleFile_ = nullptr;
    QCheckBox* automaticSubtitles_ = nullptr;
    QCheckBox* force_ = nullptr;
    QWidget* sizeRow_ = nullptr;
    QPushButton* checkSize_ = nullptr;
    QLabel* sizeStatus_ = nullptr;
    QLabel* original_ = nullptr;
    QWidget* qualityRows_ = nullptr;
    QComboBox* ceiling_ = nullptr;
    QLabel* appCap_ = nullptr;
    QPushButton* checkQuality_ = nullptr;
    QLabel* checkStatus_ = nullptr;
    QWidget* errorLine_ = nullptr;
    QLabel* errorIcon_ = nullptr;
    QLabel* errorText_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* primary_ = nullptr;
};

}  // namespace tavro
