/*
 * Puts links from outside the window through the check a drop gets, then opens their review or
 * parks them until the library is restored. take() answers its caller directly; for parked links,
 * modelChanged() reports a failure in the status line instead.
 */
#include "app/window/handed_over_links.h"

#include "app/model/app_model.h"
#include "app/window/dropped_link_review.h"
#include "app/window/link_intake.h"
#include "app/window/main_window.h"

namespace tavro {

HandedOverLinks::HandedOverLinks(AppModel& model, MainWindow& window, QObject* parent)
    : QObject(parent), model_(model), window_(window) {
    connect(&model_, &AppModel::changed, this, &HandedOverLinks::modelChanged);
}

std::optional<std::string> HandedOverLinks::take(const std::vector<std::string>& links) {
    window_.bringToFront();
    if (links.empty()) return std::nullopt;
    // Comes before the restore test, so unusable links are refused at once and not parked first.
    if (!DroppedLinkReview::validated(links)) return std::string(HandedOverLinksTexts::refused);
    if (model_.state().isRestoringLibrary) {
        // One set of links waits; a second while it does is not lost
        // silently but refused.
        if (waiting_) return std::string(HandedOverLinksTexts::busy);
        waiting_ = links;
        return std::nullopt;
    }
    if (!present(links)) return std::string(HandedOverLinksTexts::busy);
    return std::nullopt;
}

bool HandedOverLinks::present(const std::vector<std::string>& links) {
    const auto review = DroppedLinkReview::validated(links);
    LinkIntake* intake = window_.linkIntake();
    if (!review || intake == nullptr) return false;
    // The reviews belong to the transfer lists, as a drop's do.
    const MainTab tab = model_.state().mainTab;
    if (tab != MainTab::downloading && tab != MainTab::saved) model_.setMainTab(MainTab::downloading);
    return intake->presentReview(*review);
}

void HandedOverLinks::modelChanged() {
    if (!waiting_ || model_.state().isRestoringLibrary) return;
    // Emptied before presenting, since present() may switch the tab: a change signal raised on the
    // way would otherwise find the links still waiting and present them twice.
    const std::vector<std::string> links = std::move(*waiting_);
    waiting_.reset();
    if (!present(links)) model_.setStatus(std::string(HandedOverLinksTexts::notReviewed));
}

}  // namespace tavro
