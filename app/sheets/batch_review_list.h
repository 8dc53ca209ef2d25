#pragma once
// The review of a batch sheet's preview: search, link type and display
// order; "Select visible", "Clear selection" and "Copy redacted links"; and
// one line per shown row with its toggle, its redacted link, its status and
// its copy button, followed by the help text and the destination line.
//
// It keeps no state of its own: the search, type, order and selection live
// in the sheet's PastedDownloadBatch, and every change is one operation of
// that value, stored back into the sheet at once. Row lines are kept by the
// row's id while the preview stays the same, so a toggle is never deleted
// under its own click.

#include <QString>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <map>

#include "core/planning/pasted_download_batch.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tavro {

class BatchDownloadSheet;

namespace BatchReviewMessages {
inline constexpr std::string_view noMatch = "No links match this search and type.";
inline constexpr std::string_view help =
    "Search, type and order changes clear selection. Submission follows source order. Copy removes known credential "
    "fields.";
inline constexpr std::string_view copied = "Copied redacted links. Signed links may need a fresh browser capture.";
inline constexpr std::string_view notCopied = "Could not copy redacted links. Selection is unchanged.";
inline constexpr std::string_view invalidLink = "Invalid link";
}  // namespace BatchReviewMessages

class BatchReviewList final : public QWidget {
    Q_OBJECT

public:
    explicit BatchReviewList(BatchDownloadSheet& sheet, QWidget* parent = nullptr);

    // The status text of a row; an accepted row is worded by the sheet's
    // mode. A refusal's text is redacted.
    static QString rowStatus(const PastedDownloadBatch::Row& row, bool downloadLater);

    // Draws the sheet's preview again.
    void render();

    // Controls, for the tests and the sheet's layout.
    QLineEdit* searchField() const { return search_; }
    QComboBox* typePicker() const { return type_; }
    QComboBox* orderPicker() const { return order_; }
    QPushButton* selectVisibleButton() const { return selectVisible_; }
    QPushButton* clearSelectionButton() const { return clearSelection_; }
    QPushButton* copyLinksButton() const { return copyLinks_; }
    QLabel* destinationLine() const { return destination_; }
    QLabel* emptyLine() const { return empty_; }

    // The line of a row, by the row's id; null when the row is not shown.
    struct RowLine {
        QWidget* line = nullptr;
        QCheckBox* toggle = nullptr;
        QLabel* title = nullptr;
        QLabel* link = nullptr;
        QLabel* status = nullptr;
        QToolButton* copy = nullptr;
    };
    const RowLine* rowLine(std::size_t id) const;
    // The ids of the shown lines, top to bottom.
    std::vector<std::size_t> shownIds() const;

private:
    void rebuildRows();
    RowLine makeRowLine(const PastedDownloadBatch::Row& row);
    void updateRowLine(RowLine& line, const PastedDownloadBatch::Row& row, bool controlsEnabled);
    QString destinationText() const;

    BatchDownloadSheet& sheet_;
    QLineEdit* search_ = nullptr;
    QComboBox* type_ = nullptr;
    QComboBox* order_ = nullptr;
    QWidget* toolsRow_ = nullptr;
    QWidget* selectionRow_ = nullptr;
    QPushButton* selectVisible_ = nullptr;
    QPushButton* clearSelection_ = nullptr;
    QPushButton* copyLinks_ = nullptr;
    QScrollArea* area_ = nullptr;
    QWidget* rowsHost_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QLabel* empty_ = nullptr;
    QLabel* destination_ = nullptr;

    std::uint64_t shownGeneration_ = 0;
    bool built_ = false;
    std::map<std::size_t, RowLine> lines_;
    std::vector<std::size_t> shown_;
};

}  // namespace tavro
