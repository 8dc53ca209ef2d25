// The review list of the batch sheet over a real model: link types, search
// and order, selection and its rules, copying redacted links through the
// desktop's clipboard, row statuses and the destination line.

#include "app/sheets/batch_review_list.h"

#include <QCheckBox>
#include <QScrollArea>

#include "tests/app/sheets/batch_sheet_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono_literals;
using testkit::batchsheet::utf8;
using Case = PastedDownloadBatch::Row::State::Case;
using Row = PastedDownloadBatch::Row;
namespace Msg = BatchReviewMessages;

// Blank lines and an invalid line stand among the links, so positions and
// ids differ from line numbers.
const std::string kMixed =
    "https://media.example/b-clip.mp4\n"
    "\n"
    "https://media.example/live/master.m3u8\n"
    "https://media.example/watch?v=1&token=s3cret\n"
    "\n\n"
    "https://media.example/a-archive.zip\n"
    "not a link\n"
    "https://media.example/b-clip.mp4\n";

class BatchReviewListTest : public testkit::batchsheet::BatchSheetFixture {
protected:
    BatchReviewList& review() { return *owned->reviewList(); }

    BatchDownloadSheet& previewOf(const std::string& text) {
        start();
        BatchDownloadSheet& sheet = open();
        paste(text);
        click(button("batch-preview"));
        EXPECT_TRUE(sheet.preview());
        return sheet;
    }

    std::vector<std::size_t> selectedIds() const {
        std::vector<std::size_t> ids;
        for (const auto& row : owned->preview()->rows())
            if (row.selected) ids.push_back(row.id);
        return ids;
    }

    void choose(QComboBox* picker, const QString& option) {
        const int index = picker->findText(option);
        ASSERT_GE(index, 0) << utf8(option);
        picker->setCurrentIndex(index);
        emit picker->activated(index);
    }
};

TEST_F(BatchReviewListTest, TypesSearchAndOrderNarrowTheRowsAndClearTheSelection) {
    BatchDownloadSheet& sheet = previewOf(kMixed);
    EXPECT_EQ(review().shownIds(), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(selectedIds(), (std::vector<std::size_t>{0, 1, 2, 3}));

    // The third nonempty line's toggle says 3, whatever stands before it.
    const auto* third = review().rowLine(2);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->toggle->accessibleName(), QStringLiteral("Select link 3"));
    // Its link is shown redacted, its hover help too.
    EXPECT_FALSE(third->link->text().contains(QStringLiteral("s3cret")));
    // A link without a media extension is guessed to be a file.
    EXPECT_EQ(third->status->text(), QStringLiteral("File link (from URL) \u00B7 size unknown"));

    // The invalid line: no link, a disabled toggle, no copy button.
    const auto* invalid = review().rowLine(4);
    ASSERT_TRUE(invalid);
    EXPECT_EQ(utf8(invalid->link->text()), Msg::invalidLink);
    EXPECT_FALSE(invalid->toggle->isEnabled());
    EXPECT_EQ(invalid->copy, nullptr);
    EXPECT_FALSE(review().rowLine(5)->toggle->isEnabled()) << "a duplicate cannot be selected";

    struct Case {
        QString type;
        std::vector<std::size_t> shown;
    };
    const std::vector<Case> types{{QStringLiteral("Media"), {0, 5}},
                                  {QStringLiteral("Streams"), {1}},
                                  {QStringLiteral("Watch pages"), {}},
                                  {QStringLiteral("Files"), {2, 3}},
                                  {QStringLiteral("All types"), {0, 1, 2, 3, 4, 5}}};
    for (const auto& c : types) {
        choose(review().typePicker(), c.type);
        EXPECT_EQ(review().shownIds(), c.shown) << utf8(c.type);
    }
    EXPECT_TRUE(selectedIds().empty()) << "a type change clears the selection";

    // Select visible takes only the shown ready rows; the same type again
    // keeps the selection.
    choose(review().typePicker(), QStringLiteral("Media"));
    click(review().selectVisibleButton());
    EXPECT_EQ(selectedIds(), (std::vector<std::size_t>{0}));
    choose(review().typePicker(), QStringLiteral("Media"));
    EXPECT_EQ(selectedIds(), (std::vector<std::size_t>{0}));

    // Nothing matches: the list says so and Select visible selects nothing.
    QTest::keyClicks(review().searchField(), QStringLiteral("m3u8"));
    EXPECT_TRUE(review().shownIds().empty());
    EXPECT_TRUE(review().emptyLine()->isVisible());
    EXPECT_EQ(utf8(review().emptyLine()->text()), Msg::noMatch);
    click(review().selectVisibleButton());
    EXPECT_TRUE(selectedIds().empty());
    EXPECT_FALSE(review().copyLinksButton()->isEnabled());

    // The search reads the link as pasted: a token that the shown link lacks
    // still finds its row.
    choose(review().typePicker(), QStringLiteral("All types"));
    review().searchField()->clear();
    QTest::keyClicks(review().searchField(), QStringLiteral("S3CRET"));
    EXPECT_EQ(review().shownIds(), (std::vector<std::size_t>{2}));
    click(review().selectVisibleButton());
    EXPECT_EQ(selectedIds(), (std::vector<std::size_t>{2}));
    // Even a trailing space is a change that clears the selection.
    QTest::keyClick(review().searchField(), Qt::Key_Space);
    EXPECT_EQ(review().shownIds(), (std::vector<std::size_t>{2}));
    EXPECT_TRUE(selectedIds().empty());

    // Z to A; equal links keep source order.
    review().searchField()->selectAll();
    QTest::keyClick(review().searchField(), Qt::Key_Delete);
    choose(review().orderPicker(), QStringLiteral("Link Z\u2013A"));
    EXPECT_EQ(review().shownIds(), (std::vector<std::size_t>{4, 2, 1, 0, 5, 3}));
    choose(review().orderPicker(), QStringLiteral("Link A\u2013Z"));
    EXPECT_EQ(review().shownIds(), (std::vector<std::size_t>{3, 0, 5, 1, 2, 4}));
    EXPECT_EQ(sheet.preview()->sort(), PastedDownloadBatch::Sort::linkAscending);
}

TEST_F(BatchReviewListTest, TogglesAndCopiesFollowTheSelectionRules) {
    BatchDownloadSheet& sheet = previewOf(kMixed + "https://user:pw@media.example/c.mp4\n"
                                                   "https://media.example/watch?v=1&token=other\n");
    choose(review().orderPicker(), QStringLiteral("Link Z\u2013A"));
    click(review().selectVisibleButton());
    const auto* first = review().rowLine(0);
    click(first->toggle);
    EXPECT_FALSE(sheet.preview()->rows()[0].selected);
    click(first->toggle);
    EXPECT_TRUE(sheet.preview()->rows()[0].selected);

    // Copy takes source order, and two links equal after redaction once.
    click(review().copyLinksButton());
    ASSERT_EQ(desktop->copies().size(), 1u);
    EXPECT_EQ(desktop->copies()[0],
              "https://media.example/b-clip.mp4\nhttps://media.example/live/master.m3u8\n"
              "https://media.example/watch?v=1\nhttps://media.example/a-archive.zip");
    EXPECT_EQ(utf8(feedback()), Msg::copied);
    EXPECT_EQ(model->state().status, "Copied redacted links.");

    // One row's own button copies its link, whatever its state; a refusal
    // of the clipboard keeps the selection and says so.
    desktop->clipboardWorks = false;
    const auto before = selectedIds();
    click(review().rowLine(5)->copy);
    ASSERT_EQ(desktop->copies().size(), 2u);
    EXPECT_EQ(desktop->copies()[1], "https://media.example/b-clip.mp4");
    EXPECT_EQ(utf8(feedback()), Msg::notCopied);
    EXPECT_EQ(model->state().status, "Could not copy redacted links.");
    EXPECT_EQ(selectedIds(), before);

    // Nothing is copied or written during a run, or for an empty link.
    desktop->clipboardWorks = true;
    sheet.setMessage(QString());
    sheet.copyRedactedLinks({"https://media.example/x.mp4", ""});
    EXPECT_EQ(desktop->copies().size(), 2u);
    sheet.setSubmitting(true);
    EXPECT_FALSE(review().selectVisibleButton()->isEnabled());
    EXPECT_FALSE(review().copyLinksButton()->isEnabled());
    EXPECT_FALSE(review().searchField()->isEnabled());
    EXPECT_FALSE(review().rowLine(0)->toggle->isEnabled());
    EXPECT_FALSE(review().rowLine(0)->copy->isEnabled());
    sheet.copyRedactedLinks({"https://media.example/x.mp4"});
    EXPECT_EQ(desktop->copies().size(), 2u);
    EXPECT_EQ(feedback(), QString());
    sheet.setSubmitting(false);

    // After an attempt the view is fixed, while the selection still works.
    sheet.changePreview([](PastedDownloadBatch& batch) {
        const auto row = batch.beginNextSelected();
        batch.complete(row->id, std::nullopt);
    });
    EXPECT_FALSE(review().searchField()->isEnabled());
    EXPECT_FALSE(review().typePicker()->isEnabled());
    EXPECT_TRUE(review().clearSelectionButton()->isEnabled());
    click(review().clearSelectionButton());
    EXPECT_TRUE(selectedIds().empty());
    EXPECT_EQ(review().rowLine(0)->status->text(), QStringLiteral("Accepted by the queue."));
}

TEST_F(BatchReviewListTest, RowStatusesSayWhereEachRowStands) {
    const auto row = [](std::optional<MediaKind> kind, PastedDownloadBatch::Row::State state) {
        Row r;
        r.url = "https://media.example/x";
        r.kind = kind;
        r.state = std::move(state);
        return r;
    };
    using S = PastedDownloadBatch::Row::State;
    struct Expect {
        Row row;
        bool later;
        QString status;
    };
    const std::vector<Expect> table{
        {row(MediaKind::progressive, S::of(Case::ready)), false, QStringLiteral("Media link (from URL) \u00B7 size unknown")},
        {row(MediaKind::hls, S::of(Case::ready)), false, QStringLiteral("Stream link (from URL) \u00B7 size unknown")},
        {row(MediaKind::dash, S::of(Case::ready)), false, QStringLiteral("Stream link (from URL) \u00B7 size unknown")},
        {row(MediaKind::page, S::of(Case::ready)), false, QStringLiteral("Watch page (from URL) \u00B7 size unknown")},
        {row(MediaKind::file, S::of(Case::ready)), false, QStringLiteral("File link (from URL) \u00B7 size unknown")},
        {row(std::nullopt, S::of(Case::invalid)), false,
         QStringLiteral("Invalid \u2014 use an absolute HTTP or HTTPS URL without embedded credentials or a fragment.")},
        {row(MediaKind::file, S::of(Case::duplicate)), false, QStringLiteral("Exact duplicate \u2014 not selected.")},
        {row(MediaKind::file, S::of(Case::submitting)), false, QStringLiteral("Submitting\u2026")},
        {row(MediaKind::file, S::of(Case::queued)), false, QStringLiteral("Accepted by the queue.")},
        {row(MediaKind::file, S::of(Case::queued)), true, QStringLiteral("Saved \u2014 Waiting to start.")},
        {row(MediaKind::file, S::rejected("Too many unfinished downloads.")), false,
         QStringLiteral("Rejected: Too many unfinished downloads.")},
    };
    for (const auto& e : table) EXPECT_EQ(BatchReviewList::rowStatus(e.row, e.later), e.status) << utf8(e.status);

    // A refusal that carries a credential is shown without it.
    const QString redacted = BatchReviewList::rowStatus(
        row(MediaKind::file, S::rejected("Refused https://u:hunter2@media.example/a?token=sekrit12345 now")), false);
    EXPECT_TRUE(redacted.startsWith(QStringLiteral("Rejected: Refused "))) << utf8(redacted);
    EXPECT_FALSE(redacted.contains(QStringLiteral("hunter2"))) << utf8(redacted);
    EXPECT_FALSE(redacted.contains(QStringLiteral("sekrit12345"))) << utf8(redacted);
}

TEST_F(BatchReviewListTest, TheDestinationLineNamesTheFolderAndCategoryRouting) {
    BatchDownloadSheet& sheet = previewOf("https://media.example/a.mp4");
    const QString folder = QString::fromStdString(model->settings().outputDirectory.string());
    EXPECT_EQ(review().destinationLine()->text(), QStringLiteral("Save to: ") + folder);
    EXPECT_EQ(review().destinationLine()->toolTip(), folder);

    const auto edit = [&](DownloadWorkspaceEdit::Value value) {
        const auto refused = model->queue()->editWorkspace(DownloadWorkspaceEdit{std::move(value)},
                                                           model->queue()->workspace().revision);
        ASSERT_EQ(refused, std::nullopt) << refused->message();
        const auto revision = model->queue()->workspace().revision;
        ASSERT_TRUE(testkit::waitUntil([&] { return model->state().workspace.revision == revision; }));
    };
    for (const char* name : {"f", "b"}) std::filesystem::create_directories(model->settings().outputDirectory / name);
    edit(DownloadWorkspaceEdit::CreateCategory{"Hosted", std::nullopt, std::string("media.example")});
    edit(DownloadWorkspaceEdit::CreateCategory{"Foldered", (owned->model().settings().outputDirectory / "f").string(),
                                               std::nullopt});
    EXPECT_EQ(review().destinationLine()->text(), QStringLiteral("Save to: ") + folder);
    edit(DownloadWorkspaceEdit::CreateCategory{"Both", (owned->model().settings().outputDirectory / "b").string(),
                                               std::string("other.example")});
    EXPECT_EQ(review().destinationLine()->text(), QStringLiteral("Save to: matching category folder, or ") + folder);

    click(button("batch-edit"));
    sheet.setDownloadLater(true);
    click(button("batch-preview"));
    EXPECT_EQ(review().destinationLine()->text(), QStringLiteral("Saved links wait for Start in Saved."));
}

}  // namespace
}  // namespace tavro
