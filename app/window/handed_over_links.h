#pragma once
// Links that reach the running window from outside it: those a later start
// of Tavro hands over ("Tavro URL..." while Tavro runs) and those of this
// start's own command line. They are taken as a drop of the same links is:
// one link opens the single-link review, several the batch sheet, and
// anything that is not a usable link refuses them all. While the saved
// queue is still being restored they wait, and open once it is back.
//
// The answer is always true to what happens: links are said to be taken
// only when their review opens (or will open once the queue is back), and
// otherwise the sentence says why they were not.
//
// GUI thread only.

#include <QObject>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

class AppModel;
class MainWindow;

namespace HandedOverLinksTexts {
inline constexpr std::string_view refused =
    "Tavro is running but did not take the links: give up to 100 HTTP or HTTPS links without embedded credentials "
    "or fragments.";
inline constexpr std::string_view busy =
    "Tavro is running but did not take the links: finish what is open in its window, then try again.";
// Said in the window when links that waited for the queue could not open.
inline constexpr std::string_view notReviewed =
    "The links given to Tavro were not reviewed because something else was open. Paste them again.";
}  // namespace HandedOverLinksTexts

class HandedOverLinks final : public QObject {
public:
    // `model` and `window` outlive this object.
    HandedOverLinks(AppModel& model, MainWindow& window, QObject* parent = nullptr);

    // Brings the window to the front and takes `links` (none: only that).
    // Absent when taken; else the refusal's sentence.
    std::optional<std::string> take(const std::vector<std::string>& links);

private:
    bool present(const std::vector<std::string>& links);
    void modelChanged();

    AppModel& model_;
    MainWindow& window_;
    // Links taken while the queue was still being restored.
    std::optional<std::vector<std::string>> waiting_;
};

}  // namespace tavro
