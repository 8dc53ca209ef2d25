// The destination editor: the folder that applies (chosen or the default),
// the folder chooser and "Use routing", the file name stored as typed, the
// collision policy, and the badge and message line of the folder shown.

#include "app/sheets/destination_fields.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include "app/sheets/storage_badge.h"
#include "app/style/tavro_pill.h"
#include "tests/app/sheets/review_sheet_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;

class DestinationFieldsTest : public testkit::ReviewModelFixture {
protected:
    // The presenter: holds the value, as the review sheet does.
    struct Presenter {
        DownloadDestination value;
        int edits = 0;
    };

    void bind(DownloadDestinationFields& fields, Presenter& presenter) {
        QObject::connect(&fields, &DownloadDestinationFields::destinationChanged,
                         [&presenter](const DownloadDestination& d) {
                             presenter.value = d;
                             ++presenter.edits;
                         });
    }

    void settle(AppModel& model, const std::string& folder) {
        ASSERT_TRUE(testkit::waitUntil([&] { return model.folderStatus().known(folder).has_value(); }));
        QTest::qWait(20);
    }
};

TEST_F(DestinationFieldsTest, ChoosingAFolderAndUsingRoutingKeepNameAndCollision) {
    AppModel& model = start();
    const fs::path routed = root.path() / "routed";
    const fs::path chosen = root.path() / "chosen";
    fs::create_directories(routed);
    fs::create_directories(chosen);
    DownloadDestinationFields fields(model);
    Presenter presenter;
    bind(fields, presenter);
    fields.setDefaultFolder(routed.string());
    fields.show();

    // No folder chosen: the default shows, "Use routing" is hidden.
    EXPECT_EQ(fields.effectiveFolder(), routed.string());
    EXPECT_EQ(fields.pathLabel().toolTip(), QString::fromStdString(routed.string()));
    EXPECT_EQ(fields.pathLabel().accessibleName(),
              QStringLiteral("Save to: ") + QString::fromStdString(routed.string()));
    EXPECT_TRUE(fields.routingButton().isHidden());
    EXPECT_EQ(fields.chooseButton().text(), QStringLiteral("Choose folder\u2026"));
    EXPECT_EQ(fields.chooseButton().accessibleName(), QStringLiteral("Choose download destination folder"));

    // A name and a collision policy, then a folder.
    QTest::keyClicks(&fields.filenameField(), QStringLiteral("clip"));
    fields.collisionPicker().setCurrentIndex(1);
    emit fields.collisionPicker().activated(1);
    desktop->chosen = chosen;
    QTest::mouseClick(&fields.chooseButton(), Qt::LeftButton);
    ASSERT_EQ(desktop->choseFrom().size(), 1U);
    EXPECT_EQ(desktop->choseFrom()[0], routed);
    EXPECT_EQ(presenter.value,
              (DownloadDestination{chosen.string(), std::string("clip"), DownloadDestination::Collision::fail}));
    EXPECT_EQ(fields.effectiveFolder(), chosen.string());
    EXPECT_FALSE(fields.routingButton().isHidden());

    // The chooser opens at the chosen folder now; cancelling changes nothing.
    desktop->chosen.reset();
    const int before = presenter.edits;
    QTest::mouseClick(&fields.chooseButton(), Qt::LeftButton);
    ASSERT_EQ(desktop->choseFrom().size(), 2U);
    EXPECT_EQ(desktop->choseFrom()[1], chosen);
    EXPECT_EQ(presenter.edits, before);

    // Back to routing: the default again, name and policy as they were.
    QTest::mouseClick(&fields.routingButton(), Qt::LeftButton);
    EXPECT_EQ(presenter.value,
              (DownloadDestination{std::nullopt, std::string("clip"), DownloadDestination::Collision::fail}));
    EXPECT_EQ(fields.effectiveFolder(), routed.string());
    EXPECT_TRUE(fields.routingButton().isHidden());
}

// A folder with a hidden folder in its path is refused where it is chosen;
// a visible folder that links into a hidden one is the user's visible choice.
TEST_F(DestinationFieldsTest, AHiddenFolderIsRefusedWhenChosenAndAVisibleLinkIntoOneIsTaken) {
    AppModel& model = start();
    const fs::path routed = root.path() / "routed";
    const fs::path hidden = root.path() / ".config" / "autostart";
    const fs::path link = root.path() / "Linked";
    fs::create_directories(routed);
    fs::create_directories(hidden);
    fs::create_symlink(hidden, link);
    DownloadDestinationFields fields(model);
    Presenter presenter;
    bind(fields, presenter);
    fields.setDefaultFolder(routed.string());
    fields.show();
    settle(model, routed.string());

    desktop->chosen = hidden;
    QTest::mouseClick(&fields.chooseButton(), Qt::LeftButton);
    EXPECT_EQ(presenter.edits, 0);
    EXPECT_EQ(fields.effectiveFolder(), routed.string());
    EXPECT_EQ(fields.folderMessage(), QStringLiteral("Choose a folder without hidden folders in its path."));
    EXPECT_EQ(fields.folderMessageTint(), StorageTint::error);

    desktop->chosen = link;
    QTest::mouseClick(&fields.chooseButton(), Qt::LeftButton);
    EXPECT_EQ(presenter.edits, 1);
    EXPECT_EQ(presenter.value.folder, link.string());
    settle(model, link.string());
    EXPECT_EQ(fields.folderMessage(), QString());
}

TEST_F(DestinationFieldsTest, TheFileNameIsStoredAsTypedAndAnEmptyOneIsAbsent) {
    AppModel& model = start();
    DownloadDestinationFields fields(model);
    Presenter presenter;
    bind(fields, presenter);
    fields.setDefaultFolder(root.path().string());
    fields.show();
    EXPECT_EQ(fields.filenameField().objectName(), QStringLiteral("download-filename"));
    EXPECT_EQ(fields.filenameField().accessibleName(), QStringLiteral("Custom filename without extension"));

    QTest::keyClicks(&fields.filenameField(), QStringLiteral("  "));
    EXPECT_EQ(presenter.value.filename, std::optional<std::string>("  "));
    fields.filenameField().selectAll();
    QTest::keyClick(&fields.filenameField(), Qt::Key_Backspace);
    EXPECT_EQ(presenter.value.filename, std::nullopt);
    // Not validated here: the presenter does that when it submits.
    QTest::keyClicks(&fields.filenameField(), QStringLiteral("../x."));
    EXPECT_EQ(presenter.value.filename, std::optional<std::string>("../x."));

    // A value handed in shows without an edit.
    const int edits = presenter.edits;
    fields.setDestination(
        DownloadDestination{std::nullopt, std::string("other"), DownloadDestination::Collision::fail});
    EXPECT_EQ(fields.filenameField().text(), QStringLiteral("other"));
    EXPECT_EQ(fields.collisionPicker().currentText(), QStringLiteral("Fail on collision"));
    EXPECT_EQ(presenter.edits, edits);
    EXPECT_EQ(fields.collisionPicker().itemText(0), QStringLiteral("Keep both"));
}

TEST_F(DestinationFieldsTest, AFolderThatCannotBeUsedShowsWhyInItsColour) {
    AppModel& model = start();
    const fs::path ready = root.path() / "ready";
    fs::create_directories(ready);
    const fs::path file = root.path() / "a-file";
    testkit::writeFile(file, "not a folder");
    DownloadDestinationFields fields(model);
    fields.show();

    // A ready local folder: neither badge nor message.
    fields.setDefaultFolder(ready.string());
    settle(model, ready.string());
    EXPECT_EQ(fields.folderMessage(), QString());
    EXPECT_EQ(fields.badge().shown(), std::nullopt);

    // A file stands where the folder should be: not writable, in the error
    // colour, both the badge and the line.
    const std::string blocked = (file / "sub").string();
    fields.setDestination(DownloadDestination{blocked, std::nullopt, DownloadDestination::Collision::keepBoth});
    settle(model, blocked);
    EXPECT_EQ(fields.folderMessage(), QStringLiteral("Could not prepare the download folder. Check its path."));
    EXPECT_EQ(fields.folderMessageTint(), StorageTint::error);
    ASSERT_TRUE(fields.badge().shown());
    EXPECT_EQ(fields.badge().shown()->text, QStringLiteral("Not writable"));

    // An offline share: its name in the badge, its message in the warning
    // colour.
    const std::string offline = (volumes() / "NAS" / "Movies").string();
    fields.setDestination(DownloadDestination{offline, std::nullopt, DownloadDestination::Collision::keepBoth});
    settle(model, offline);
    EXPECT_EQ(fields.folderMessage(),
              QStringLiteral("Destination volume 'NAS' is offline or disconnected. Mount the share and retry."));
    EXPECT_EQ(fields.folderMessageTint(), StorageTint::warning);
    ASSERT_TRUE(fields.badge().pill());
    EXPECT_EQ(fields.badge().pill()->text(), QStringLiteral("Offline \u00B7 NAS"));

    // The share is mounted (here: its folder appears under a sync client's
    // home instead) and the next evaluation follows.
    fs::create_directories(home() / "Dropbox");
    const std::string cloud = (home() / "Dropbox" / "Movies").string();
    fields.setDestination(DownloadDestination{cloud, std::nullopt, DownloadDestination::Collision::keepBoth});
    settle(model, cloud);
    EXPECT_EQ(fields.folderMessage(), QString());
    ASSERT_TRUE(fields.badge().shown());
    EXPECT_EQ(fields.badge().shown()->symbol, QStringLiteral("icloud"));
    EXPECT_EQ(fields.badge().shown()->tint, StorageTint::accent);
}

}  // namespace
}  // namespace tavro
