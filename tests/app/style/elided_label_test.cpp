// The one eliding label: whatever does not fit ends in "…" (or loses its
// middle, for paths), and the whole text is in the tool tip.

#include "app/style/elided_label.h"

#include <gtest/gtest.h>

#include <QImage>

#include "app/style/activity_bar.h"
#include "app/style/tavro_visual_style.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

const QString kEllipsis = QStringLiteral("\u2026");

// The four cases share one sentence, so only mode, line count and width decide the outcome: at
// 2000 pixels it stays whole, at 160 it is cut.
TEST(ElidedLabelTest, TextThatDoesNotFitEndsInAnEllipsisWithTheWholeInTheToolTip) {
    const QString sentence = QStringLiteral(
        "Downloading \u00B7 segment 118 of 2400 \u00B7 4.2 MB/s \u00B7 remuxing the audio track after the video");
    struct Case {
        const char* name;
        Qt::TextElideMode mode;
        int lines;
        int width;
        bool elided;
    };
    const Case cases[] = {
        {"wide enough", Qt::ElideRight, 1, 2000, false},
        {"one line", Qt::ElideRight, 1, 160, true},
        {"two lines", Qt::ElideRight, 2, 160, true},
        {"path", Qt::ElideMiddle, 1, 160, true},
    };
    for (const Case& c : cases) {
        ElidedLabel label(nullptr, c.mode, c.lines);
        // The label is never shown, so the test can't count on a resize event to cut the text
        // again; the width must be in place before setFullText.
        label.resize(c.width, 60);
        label.setFullText(sentence);
        EXPECT_EQ(label.isElided(), c.elided) << c.name;
        EXPECT_EQ(label.toolTip(), sentence) << c.name;
        EXPECT_EQ(label.accessibleName(), sentence) << c.name;
        // Lines are joined with newlines in text(), so splitting gives them back one by one. Fewer
        // than c.lines is accepted, more is not.
        const QStringList lines = label.text().split(QLatin1Char('\n'));
        EXPECT_LE(lines.size(), c.lines) << c.name;
        for (const QString& line : lines)
            EXPECT_LE(label.fontMetrics().horizontalAdvance(line), c.width) << c.name << ": " << line.toStdString();
        if (!c.elided) {
            EXPECT_EQ(label.text(), sentence) << c.name;
        } else if (c.mode == Qt::ElideRight) {
            EXPECT_TRUE(lines.last().endsWith(kEllipsis)) << c.name << ": " << label.text().toStdString();
            // With one line, that line carries the ellipsis, so its last character is dropped
            // before it is compared with the start of the sentence. With two, the ellipsis is on
            // the second line and the first must match as it stands.
            EXPECT_TRUE(sentence.startsWith(lines.first().chopped(lines.size() == 1 ? 1 : 0)))
                << c.name << ": " << label.text().toStdString();
        } else {
            // Both ends of a path stay.
            EXPECT_TRUE(label.text().startsWith(QStringLiteral("Downloading"))) << label.text().toStdString();
            EXPECT_TRUE(label.text().endsWith(QStringLiteral("video"))) << label.text().toStdString();
        }
    }
    // Two lines hold more of the text than one.
    ElidedLabel one(nullptr, Qt::ElideRight, 1);
    ElidedLabel two(nullptr, Qt::ElideRight, 2);
    for (ElidedLabel* label : {&one, &two}) {
        label->resize(160, 60);
        label->setFullText(sentence);
    }
    EXPECT_GT(two.text().size(), one.text().size());
}

TEST(ElidedLabelTest, AHelpTextOfItsOwnFollowsTheWholeTextOnceItIsCut) {
    ElidedLabel label(nullptr, Qt::ElideRight, 2);
    // Shown, as in a row: a hidden widget's resize waits until it is shown.
    label.show();
    label.setHelpText(QStringLiteral("The file was checked."));
    label.resize(2000, 60);
    label.setFullText(QStringLiteral("HTTP 404"));
    EXPECT_EQ(label.toolTip(), QStringLiteral("The file was checked."));
    // At 2000 pixels "HTTP 404" fits and the help text stands alone. At 30 it is cut, so the same
    // label must rebuild its tool tip on a resize, without a new setFullText.
    label.resize(30, 60);
    EXPECT_TRUE(label.isElided());
    EXPECT_EQ(label.toolTip(), QStringLiteral("HTTP 404\n\nThe file was checked."));
}

TEST(ActivityBarTest, AnUnknownSizeSlidesAndNeverLooksFull) {
    ActivityBar bar;
    bar.resize(48, 8);
    const QColor accent = TavroVisualStyle::accent(bar.palette());
    const auto accentColumns = [&] {
        // Only the middle row is read, and only exact accent pixels count, so blended edge pixels
        // are left out. Columns are collected from left to right, which makes front() the
        // leftmost.
        const QImage image = bar.grab().toImage();
        std::vector<int> columns;
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, image.height() / 2).rgb() == accent.rgb()) columns.push_back(x);
        return columns;
    };
    const std::vector<int> before = accentColumns();
    ASSERT_FALSE(before.empty());
    EXPECT_LT(before.size(), 48u / 2);
    const double phase = bar.phase();
    // Stepping by hand keeps the test independent of elapsed time. The last check needs five steps
    // that do not wrap the accent back to the left edge.
    for (int i = 0; i < 5; ++i) bar.advance();
    EXPECT_NE(bar.phase(), phase);
    const std::vector<int> after = accentColumns();
    ASSERT_FALSE(after.empty());
    EXPECT_GT(after.front(), before.front());
}

}  // namespace
}  // namespace tavro
