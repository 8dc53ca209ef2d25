#pragma once
// The trim sheet: cut one clip out of a finished local media file, or split
// it into one file per embedded chapter, with ffmpeg and ffprobe.
//
// When it opens it probes the file's streams, duration and chapters (one
// ffprobe run off the GUI thread; its results are used only when it
// succeeds). Two modes share one accuracy and one output folder: Trim Clip
// reads the start and end fields (EditableTimestamp) and cuts one clip;
// Split by Chapters writes every chapter. One export at a time: while it
// runs the editing controls are locked, Close becomes Stop and the sheet
// cannot be dismissed. Stop cancels the export (ffmpeg is stopped and
// reaped) and the sheet shows the run's own sentence.
//
// Probe and export results come back through the guarded continuation: a
// sheet that closed or was deleted meanwhile is never touched, while a
// finished export still writes its sentence into the model's status line.
// Closing the sheet cancels its probe and its export.

#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/model/app_model_state.h"
#include "app/sheets/sheet_dialog.h"
#include "core/media/chapter_split.h"
#include "core/media/media_chapter.h"
#include "core/media/media_probe.h"
#include "core/media/media_stream_summary.h"
#include "core/media/trim_range.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QThreadPool;
class QVBoxLayout;
class QWidget;

namespace tavro {

class AppModel;
class ElidedLabel;

enum class EditorMode { trim, chapters };

namespace TrimSheetText {
inline constexpr const char* ffprobeMissing = "ffprobe was not found; chapter inspection is unavailable.";
inline constexpr const char* ffmpegMissing =
    "ffmpeg is required to trim clips or split chapters. Install ffmpeg or use a full Tavro release.";
inline constexpr const char* invalidStart = "Enter a valid start time (seconds or MM:SS / HH:MM:SS).";
inline constexpr const char* invalidEnd = "Enter a valid end time (seconds or MM:SS / HH:MM:SS).";
inline constexpr const char* trimCanceled = "Trimming canceled.";
inline constexpr const char* splitCanceled = "Chapter split canceled.";
}  // namespace TrimSheetText

namespace TrimSheetMetrics {
inline constexpr int kMinimumWidth = 560;
inline constexpr int kIdealWidth = 600;
inline constexpr int kMinimumHeight = 500;
inline constexpr int kIdealHeight = 560;
// The narrowest the chapters' number column gets; it widens to what its
// widest number needs in the font in use.
inline constexpr int kChapterNumberWidth = 24;
}  // namespace TrimSheetMetrics

struct MediaTrimSheetOptions {
    // Spinners become a still hourglass.
    bool reduceMotion = false;
    // Where the probes and exports run; null: the application's global pool.
    QThreadPool* pool = nullptr;
};

class MediaTrimSheet final : public SheetDialog {
    Q_OBJECT

public:
    // `onClose` runs once when the sheet ends, however it ends.
    MediaTrimSheet(QWidget* parent, AppModel& model, PlayingItem item, std::function<void()> onClose,
                   MediaTrimSheetOptions options = {});
    ~MediaTrimSheet() override;

    const PlayingItem& item() const { return item_; }

    // The header's second line: the file name, then (once probed) the
    // rounded duration, the kind of streams and the chapter count, joined
    // by " · ".
    static QString metadataSummaryLine(const std::string& path, const std::optional<MediaStreamSummary>& summary,
                                       const std::vector<MediaChapter>& chapters);
    // Where the output goes: the chosen folder, else the source's folder
    // (trim) or the "<stem> - Chapters" folder beside it (chapters).
    static QString effectiveDestinationLabel(const std::string& path,
                                             const std::optional<std::filesystem::path>& outputFolder,
                                             EditorMode mode);
    // The header pill's text: the extension in capitals, "MEDIA" without one.
    static QString kindText(const std::string& path);

    // What the sheet shows, for its presenter and tests.
    EditorMode mode() const { return mode_; }
    bool isProbing() const { return isProbing_; }
    bool isExporting() const { return isExporting_; }
    const std::optional<std::string>& probeError() const { return probeError_; }
    const std::optional<MediaStreamSummary>& summary() const { return summary_; }
    const std::vector<MediaChapter>& chapters() const { return chapters_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    const std::optional<std::filesystem::path>& trimmedOutput() const { return trimmedOutput_; }
    const std::optional<ChapterSplitResult>& splitResult() const { return splitResult_; }
    const std::optional<std::filesystem::path>& outputFolder() const { return outputFolder_; }

    void done(int result) override;

signals:
    // The probe has ended (its results shown) or an export has ended.
    void probeFinished();
    void exportFinished();

private:
    using Probed = MediaEditor::StreamsAndChapters;

    void buildHeader(QVBoxLayout* column);
    void buildModePicker(QVBoxLayout* column);
    QWidget* buildTrimSection();
    QWidget* buildChaptersSection();
    QWidget* buildAccuracyAndDestination();
    QWidget* buildResultRows();
    void buildFooter(QVBoxLayout* column);
    void rebuildChapterRows();

    void loadMediaMetadata();
    // An export can start: none is running, and there are a model and ffmpeg.
    bool canExport() const;
    // Before a run: no error, clip or split from the last one.
    void clearResults();
    // The one export at a time, shared by both modes: the sheet is busy and
    // Stop stops it until it ends. `work` runs off the GUI thread with ffmpeg
    // and the run's stop token; `statusOf` gives the status line of a
    // finished run, and `kept` is where the sheet keeps its result. A stopped
    // run shows `mode`'s own sentence.
    template <typename Result, typename Work, typename Status>
    void runExport(EditorMode mode, Work work, Status statusOf, std::optional<Result> MediaTrimSheet::*kept);
    void runTrim();
    void runSplitChapters();
    void useChapterInTrim(const MediaChapter& chapter);
    void chooseFolder();
    void playClip();
    void setMode(EditorMode mode);
    void finishExport();
    // Shows the state: every label, every enabled flag.
    void refresh();

    QPointer<AppModel> model_;
    PlayingItem item_;
    std::function<void()> onClose_;
    MediaTrimSheetOptions options_;
    QThreadPool* pool_;
    std::optional<std::filesystem::path> ffmpeg_;
    std::optional<std::filesystem::path> ffprobe_;
    bool ended_ = false;

    EditorMode mode_ = EditorMode::trim;
    bool isProbing_ = true;
    std::optional<std::string> probeError_;
    std::optional<MediaStreamSummary> summary_;
    std::vector<MediaChapter> chapters_;
    TrimAccuracy accuracy_ = TrimAccuracy::frameAccurate;
    std::optional<std::filesystem::path> outputFolder_;
    bool isExporting_ = false;
    std::optional<std::string> errorMessage_;
    std::optional<std::filesystem::path> trimmedOutput_;
    std::optional<ChapterSplitResult> splitResult_;
    // Stopped when the sheet ends (the probe) or by Stop (the export).
    std::shared_ptr<std::stop_source> probeStop_;
    std::shared_ptr<std::stop_source> exportStop_;

    QLabel* summaryLine_ = nullptr;
    QWidget* pillSlot_ = nullptr;
    QWidget* pill_ = nullptr;
    QPushButton* trimModeButton_ = nullptr;
    QPushButton* chaptersModeButton_ = nullptr;
    QWidget* probeStatus_ = nullptr;
    QLabel* probeErrorLabel_ = nullptr;
    QLabel* ffmpegWarning_ = nullptr;
    QWidget* trimSection_ = nullptr;
    QWidget* chaptersSection_ = nullptr;
    QLineEdit* startEdit_ = nullptr;
    QLineEdit* endEdit_ = nullptr;
    QCheckBox* trimToEnd_ = nullptr;
    QLabel* totalDuration_ = nullptr;
    QWidget* chapterRows_ = nullptr;
    QLabel* chapterNotice_ = nullptr;
    std::vector<QPushButton*> useInTrimButtons_;
    QComboBox* accuracyPicker_ = nullptr;
    QLabel* accuracyExplanation_ = nullptr;
    ElidedLabel* destinationLabel_ = nullptr;
    QPushButton* chooseButton_ = nullptr;
    QPushButton* defaultButton_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QWidget* clipResult_ = nullptr;
    QLabel* clipName_ = nullptr;
    QWidget* splitResultRow_ = nullptr;
    QLabel* splitCount_ = nullptr;
    QLabel* splitFolder_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QWidget* exportProgress_ = nullptr;
    QLabel* exportProgressText_ = nullptr;
    QPushButton* primaryButton_ = nullptr;
};

}  // namespace tavro
