#pragma once
// The "Batch downloads" sheet: many links at once, pasted (one per line, at
// most 100) or read from one playlist or channel, become one
// PastedDownloadBatch preview that the user reviews (BatchReviewList) and
// submits one link at a time (BatchSubmissionRun). Making a preview submits
// nothing.
//
// The sheet holds only its own presentation state. Every input change
// voids the preview and renews the input revision, so a collection read that
// comes back for older inputs is dropped; closing the sheet cancels the read.
// Once a row was sent to the queue the inputs stay locked for the rest of
// the sheet's life. Every text from the model, the queue or an error reaches
// the screen through DisplayText.

#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/sheets/gui_continuation.h"
#include "app/sheets/sheet_dialog.h"
#include "core/model/collection_item.h"
#include "core/planning/pasted_download_batch.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QWidget;

namespace tavro {

class AppModel;
class BatchReviewList;

namespace BatchSheetMessages {
inline constexpr std::string_view dropped = "Review the dropped links and choose what to submit.";
inline constexpr std::string_view previewMade =
    "Only selected valid links will be submitted. No files or browser credentials are fetched during preview.";
inline constexpr std::string_view tooManyLinks =
    "Use at most 100 nonempty lines. No preview was created or links submitted.";
inline constexpr std::string_view noLinks = "Paste at least one HTTP or HTTPS link.";
inline constexpr std::string_view noVideos = "No finished videos were returned. Nothing was submitted.";
inline constexpr std::string_view hundredVideos = "Showing up to 100 finished videos. More may exist.";
inline constexpr std::string_view videosLoaded = " finished videos loaded. Choose the links to submit.";
}  // namespace BatchSheetMessages

class BatchDownloadSheet final : public SheetDialog {
    Q_OBJECT

public:
    enum class SourceMode { paste, collection };

    // With a dropped batch the sheet opens on its review, the editor holding
    // the dropped links one per line. `model` outlives the sheet.
    BatchDownloadSheet(AppModel& model, std::optional<PastedDownloadBatch> droppedBatch, QWidget* parent = nullptr);
    // Cancels a collection read and waits for its worker.
    ~BatchDownloadSheet() override;

    AppModel& model() const { return model_; }

    // --- State (read by the review list and the run)
    const std::string& draft() const { return draft_; }
    const std::string& collectionURL() const { return collectionURL_; }
    SourceMode sourceMode() const { return sourceMode_; }
    bool isReadingCollection() const { return collectionStop_ != nullptr; }
    const std::string& inputRevision() const { return inputRevision_; }
    const std::map<std::string, std::string>& collectionTitles() const { return collectionTitles_; }
    const std::optional<PastedDownloadBatch>& preview() const { return preview_; }
    // Replaced or discarded previews count up; an edit of the held preview
    // does not.
    std::uint64_t previewGeneration() const { return previewGeneration_; }
    const QString& message() const { return message_; }
    bool isSubmitting() const { return isSubmitting_; }
    bool stopRequested() const { return stopRequested_; }
    bool downloadLater() const { return downloadLater_; }
    // A run is going, a row was attempted, or the model submits a link.
    bool inputLocked() const;

    // --- Inputs: ignored while locked or unchanged; a change voids the preview.
    void setDraft(const std::string& text);
    void setCollectionURL(const std::string& text);
    void setDownloadLater(bool later);
    void chooseSource(SourceMode mode);

    void invalidatePreview();
    void makePreview();
    void readCollection();

    // --- Used by the review list and the run
    // Applies one operation to the held preview and stores it back; nothing
    // without a preview.
    void changePreview(const std::function<void(PastedDownloadBatch&)>& change);
    void setMessage(QString message);
    void setSubmitting(bool submitting);
    // A run starts: Stop is cleared and the sheet is busy.
    void beginRun();
    void requestStop();
    void submitSelected();
    // Copies the links (already redacted) as one text, one per line.
    void copyRedactedLinks(const std::vector<std::string>& links);

    BatchReviewList* reviewList() const { return reviewList_; }

    void done(int result) override;

signals:
    // Any of the sheet's state changed.
    void stateChanged();

private:
    void buildFace();
    QWidget* buildSourceRow();
    QWidget* buildFooter();
    void render();
    void renderFooter();
    void finishCollectionRead(const std::string& revision, const std::shared_ptr<std::stop_source>& read,
                              const WorkOutcome<std::vector<CollectionItem>>& outcome);
    void replacePreview(std::optional<PastedDownloadBatch> preview);
    void changed();

    AppModel& model_;
    std::string draft_;
    std::string collectionURL_;
    SourceMode sourceMode_ = SourceMode::paste;
    // Set while a collection read is in flight; stopping it cancels the read.
    std::shared_ptr<std::stop_source> collectionStop_;
    std::string inputRevision_;
    std::map<std::string, std::string> collectionTitles_;
    std::optional<PastedDownloadBatch> preview_;
    std::uint64_t previewGeneration_ = 0;
    QString message_;
    bool isSubmitting_ = false;
    bool stopRequested_ = false;
    bool downloadLater_ = false;
    bool rendering_ = false;

    QLabel* counts_ = nullptr;
    QToolButton* pasteSource_ = nullptr;
    QToolButton* collectionSource_ = nullptr;
    QWidget* sourceRow_ = nullptr;
    QWidget* collectionFields_ = nullptr;
    QLineEdit* collectionField_ = nullptr;
    QWidget* pasteFields_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QWidget* whenChoice_ = nullptr;
    QPushButton* downloadNow_ = nullptr;
    QPushButton* saveLater_ = nullptr;
    BatchReviewList* reviewList_ = nullptr;
    QWidget* collectionIntro_ = nullptr;
    QLabel* introHeadline_ = nullptr;
    QLabel* introLine_ = nullptr;
    QLabel* feedback_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QPushButton* editButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QPushButton* submitButton_ = nullptr;
    QPushButton* previewCollectionButton_ = nullptr;
    QPushButton* previewButton_ = nullptr;

    // The collection read's worker; the destructor waits for it before any
    // member goes.
    QThreadPool pool_;
    GuiContinuation continuation_{pool_};
};

}  // namespace tavro
