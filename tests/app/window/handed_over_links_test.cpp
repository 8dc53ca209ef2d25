// Links handed to the running window from outside it (a later start of
// Tavro, or this start's own command line), over a real model and window:
// they open the review a drop of them opens, wait while the saved queue is
// restored, and are refused with the reason whenever they are not taken.

#include "app/window/handed_over_links.h"

#include <gtest/gtest.h>

#include "app/model/app_model.h"
#include "app/window/main_window.h"
#include "tests/app/window/window_test_model.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::waitUntil;

class HandedOverLinksTest : public ::testing::Test {
protected:
    testkit::WindowTestModel harness{"tavro-handed-over"};
};

TEST_F(HandedOverLinksTest, LinksOpenTheirReviewAsADropWouldOrAreRefusedWithTheReason) {
    AppModel& model = harness.construct();
    MainWindow window(model, harness.services().settingsStore());
    HandedOverLinks links(model, window);
    ASSERT_TRUE(model.state().isRestoringLibrary);

    // While the queue is restored the links wait, and then open their review.
    EXPECT_EQ(links.take({"https://example.test/watch?v=1"}), std::nullopt);
    EXPECT_FALSE(window.viewState().reviewingDownload);
    // A second set meanwhile is refused, not dropped unsaid.
    EXPECT_EQ(links.take({"https://example.test/watch?v=2"}), std::string(HandedOverLinksTexts::busy));
    ASSERT_TRUE(waitUntil([&] { return harness.startupFinished(); }));
    ASSERT_TRUE(waitUntil([&] { return window.viewState().reviewingDownload.has_value(); }));
    EXPECT_EQ(window.viewState().reviewingDownload->url, "https://example.test/watch?v=1");

    // A review is open: further links are refused with the reason.
    EXPECT_EQ(links.take({"https://example.test/watch?v=3"}), std::string(HandedOverLinksTexts::busy));
    window.dismissReview();

    // Several links open the batch sheet with them; from the Library tab too.
    model.setMainTab(MainTab::library);
    EXPECT_EQ(links.take({"https://example.test/a", "https://example.test/b"}), std::nullopt);
    ASSERT_TRUE(window.viewState().workspaceReview.has_value());
    const auto* batch = std::get_if<WorkspaceReview::Batch>(&window.viewState().workspaceReview->content);
    ASSERT_TRUE(batch && batch->batch);
    EXPECT_EQ(model.state().mainTab, MainTab::downloading);
    window.dismissWorkspaceReview();

    // Anything that is not a usable link refuses them all.
    for (const std::vector<std::string>& refused :
         {std::vector<std::string>{"https://example.test/a", "not a link"},
          std::vector<std::string>{"https://user:secret@example.test/a"},
          std::vector<std::string>{"--unknown-option"}}) {
        EXPECT_EQ(links.take(refused), std::string(HandedOverLinksTexts::refused)) << refused.front();
    }
    EXPECT_FALSE(window.viewState().reviewingDownload);
    EXPECT_FALSE(window.viewState().workspaceReview);
    // No links: only the window comes to the front.
    EXPECT_EQ(links.take({}), std::nullopt);
}

}  // namespace
}  // namespace tavro
