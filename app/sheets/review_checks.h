#pragma once
// The on-request checks of the single-link review and the state they
// write: the reported-quality check (the ceilings a source offers and its
// subtitle tracks, through the model's one-at-a-time probe) and the
// reported size of a plain file (a HEAD request, else a ranged GET, made by
// the queue). The checks are advisory: the ceiling stays "Automatic" until
// the user picks one.
//
// Both checks share one slot and one generation token: at most one runs,
// and its result is applied only while the review is still shown (active),
// the check was not stopped and no newer check started; the quality check
// also drops its result when the application's quality ceiling changed
// meanwhile. A result that arrives after the review is gone touches
// nothing. Everything here runs on the GUI thread; the waiting happens in
// the model's workers.

#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/format.h"

namespace tavro {

class AppModel;

namespace ReviewCheckTexts {
inline constexpr std::string_view idle = "Check only when you want reported quality choices.";
inline constexpr std::string_view checking =
    "Checking reported quality\u2026 Closing Review keeps your draft; the check may still be finishing.";
inline constexpr std::string_view noHeights = "No selectable video heights were reported.";
inline constexpr std::string_view heightsFound =
    "Reported ceilings are available. Automatic remains selected. Availability is checked again when downloading.";
inline constexpr std::string_view checkAgain = "Check available quality again.";
inline constexpr std::string_view noReliableSize = "The server did not report a reliable file size.";
inline constexpr std::string_view reportedSize = "Reported file size: ";
}  // namespace ReviewCheckTexts

class DownloadReviewChecks final : public QObject {
    Q_OBJECT

public:
    // `url` is the link under review, fixed for the review's life.
    DownloadReviewChecks(AppModel& model, std::string url, QObject* parent = nullptr);
    ~DownloadReviewChecks() override;

    // The link is a plain file or a progressive media file: it offers no
    // ceilings and check() does nothing.
    static bool isOriginal(const std::string& url);
    // "English (en)", "en", "[Auto] English (en)"; redacted for display.
    static QString trackLabel(const SubtitleTrack& track);
    // "Up to 720p".
    static QString heightLabel(std::int64_t height);

    // Starts the reported-quality check; nothing while a check runs or for
    // an original-media link.
    void check();
    // Ends whatever check runs and voids its result; no text or list changes.
    void stopCheck();
    // Starts the size check of a plain-file link; nothing while a check runs
    // or for any other link.
    void checkFileSize();
    // The review is no longer shown: nothing is applied any more.
    void deactivate();
    // Call whenever the model changed: when the application's quality ceiling
    // is another one than before, the running check stops and the quality
    // choices start over.
    void noticeSettings();

    // The user chose a track (absent: "None / custom"); its language and
    // kind become the subtitle output choices.
    void selectSubtitleTrack(const std::optional<SubtitleTrack>& track);
    // Copies a track (or none) into the subtitle output choices.
    void applySelectedSubtitle(const std::optional<SubtitleTrack>& track);
    void setSelectedHeight(std::optional<std::int64_t> height);
    void setSubtitleLanguage(std::string language);
    void setAutomaticSubtitles(bool automatic);

    const std::string& url() const { return url_; }
    bool isChecking() const { return task_ != nullptr; }
    bool isActive() const { return active_; }
    const std::string& generation() const { return generation_; }
    const std::optional<std::int64_t>& selectedHeight() const { return selectedHeight_; }
    const std::vector<std::int64_t>& heights() const { return heights_; }
    const std::vector<SubtitleTrack>& subtitles() const { return subtitles_; }
    const std::optional<SubtitleTrack>& selectedSubtitleTrack() const { return selectedSubtitleTrack_; }
    const std::string& checkStatus() const { return checkStatus_; }
    const std::optional<std::int64_t>& checkedBytes() const { return checkedBytes_; }
    const std::string& fileSizeStatus() const { return fileSizeStatus_; }
    const std::string& subtitleLanguage() const { return subtitleLanguage_; }
    bool automaticSubtitles() const { return automaticSubtitles_; }

signals:
    // Any of the state above changed.
    void changed();
    // A quality check started: the review empties its error line.
    void qualityCheckStarted();

private:
    struct Task;

    std::int64_t ceiling() const;
    void clearQualityChoices();
    void finishQuality(const std::shared_ptr<Task>& task, const std::string& generation, const std::string& url,
                       std::int64_t ceiling, const std::optional<ProbeResult>& result,
                       const std::exception_ptr& failure);
    void finishFileSize(const std::shared_ptr<Task>& task, const std::string& generation,
                        std::optional<std::int64_t> size);

    AppModel& model_;
    std::string url_;
    std::optional<std::int64_t> selectedHeight_;
    std::vector<std::int64_t> heights_;
    std::vector<SubtitleTrack> subtitles_;
    std::optional<SubtitleTrack> selectedSubtitleTrack_;
    std::string checkStatus_{ReviewCheckTexts::idle};
    std::shared_ptr<Task> task_;
    std::string generation_;
    bool active_ = true;
    std::optional<std::int64_t> checkedBytes_;
    std::string fileSizeStatus_;
    std::string subtitleLanguage_;
    bool automaticSubtitles_ = false;
    std::int64_t seenCeiling_ = 0;
};

}  // namespace tavro
