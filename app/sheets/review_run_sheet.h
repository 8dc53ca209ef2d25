#pragma once
// The frame of the sheets that review a list of downloads and then act on the
// selected rows one at a time (saved downloads, the library): title, action
// picker, search and sort, selection buttons, the row list, the outcome line
// and the Close / Stop / action footer, plus the run itself.
//
// A run sends one row, waits for its answer and only then takes the next;
// Stop is read between rows, never while a request is out, and the first
// refusal ends the run. Which row may go next (and whether its revision
// still holds) is each sheet's own decision in sendNextRow(); the frame only
// keeps the order of the steps, the busy lock and the outcome texts, so both
// sheets stop, refuse and finish the same way.

#include <QSize>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "app/sheets/sheet_dialog.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace tavro {

// What one review sheet shows in the shared frame.
struct ReviewRunFrame {
    // Prefix of the controls' object names: "<prefix>-apply", "<prefix>-row:<id>"…
    QString prefix;
    QString title;
    QSize size;
    QString actionPickerName;
    QStringList actions;
    QString searchPrompt;
    QStringList sorts;
    int sortWidth = 0;
    // A status filter before the selection buttons, when the review has one.
    QString filterName;
    QStringList filters;
    int filterWidth = 0;
    QString note;
    // The counts stand beside the title (hidden without a review) rather
    // than under the search row.
    bool countsInHeader = false;
};

// The outcome lines of a one-row-at-a-time run.
struct ReviewRunTexts {
    const char* running;
    const char* refused;
    const char* stopped;
    const char* finished;
};

// A confirmation asked before a run that cannot be taken back.
struct ReviewRunConfirmation {
    QString objectName;
    QString title;
    QString details;
    QString confirm;
    QString confirmName;
    QString keep;
    QString keepName;
};

class ReviewRunSheet : public SheetDialog {
    Q_OBJECT

public:
    ReviewRunSheet(QWidget* parent, const QString& identifier, const ReviewRunFrame& frame, ReviewRunTexts texts);

    const QString& message() const { return message_; }
    bool isSubmitting() const { return isSubmitting_; }
    bool stopRequested() const { return stopRequested_; }
    virtual QString actionButtonTitle() const = 0;

    virtual void setRowSelected(const std::string& jobId, bool selected) = 0;
    virtual void selectVisible() = 0;
    virtual void clearSelection() = 0;
    virtual void pressAction() = 0;
    virtual void performSelected() = 0;
    void requestStop();

signals:
    void stateChanged();

protected:
    void render();

    // Marks the sheet busy and sends the first row.
    void startRun();
    // Ends the run at a Stop read here or when no row is left.
    void runNext();
    // The answer to the row sent last: a refusal ends the run, otherwise the
    // next row goes.
    void rowAnswered(const std::string& id, const std::optional<std::string>& refusal);

    // Opens the window-modal confirmation; its confirm button runs
    // performSelected(). One at a time.
    void askConfirmation(const ReviewRunConfirmation& texts);

    // Empties the row list (rows go out at once and are deleted later: one
    // may hold the checkbox whose signal is being handled).
    void clearRows(std::size_t shown);
    // One row: its checkbox, title and status; `more` adds lines under the
    // status.
    void addRow(const std::string& id, const std::string& title, bool selected, bool selectable,
                const QString& status, const std::function<void(QWidget& line, QVBoxLayout& texts)>& more = {});

    QString message_;
    bool isSubmitting_ = false;
    bool stopRequested_ = false;
    bool rendering_ = false;

    QLabel* counts_ = nullptr;
    QWidget* reviewBox_ = nullptr;
    QComboBox* actionPicker_ = nullptr;
    QLineEdit* search_ = nullptr;
    QComboBox* sortPicker_ = nullptr;
    QComboBox* filterPicker_ = nullptr;
    QWidget* selectionRow_ = nullptr;
    QLabel* shownCount_ = nullptr;
    QWidget* rowsBox_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QLabel* help_ = nullptr;
    QLabel* messageLine_ = nullptr;
    QHBoxLayout* footer_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* action_ = nullptr;
    QMessageBox* confirmation_ = nullptr;

private:
    virtual bool hasReview() const = 0;
    virtual std::size_t selectedCount() const = 0;
    // The review's part of render(), only while there is a review.
    virtual void renderReview() = 0;
    // Whether the running action reads Stop between rows.
    virtual bool runShowsStop() const { return true; }
    virtual void renderFooter(bool /*hasReview*/) {}
    // Begins the next selected row that may still go, renders and sends
    // it, answering through rowAnswered(); false when no row is left.
    virtual bool sendNextRow() = 0;
    virtual void completeRow(const std::string& id, const std::optional<std::string>& refusal) = 0;

    void finishRun();

    const QString prefix_;
    const ReviewRunTexts texts_;
    const bool countsInHeader_;
};

// The frame over one review batch: the batch is kept here, so the frame can
// read its selection and record a row's answer, whichever batch it is.
template <class Batch>
class ReviewRunSheetOf : public ReviewRunSheet {
public:
    using ReviewRunSheet::ReviewRunSheet;

    const std::optional<Batch>& preview() const { return preview_; }

    void clearSelection() override {
        if (!preview_ || isSubmitting_) return;
        preview_->setAllSelected(false);
        render();
    }

protected:
    std::optional<Batch> preview_;

private:
    bool hasReview() const override { return preview_.has_value(); }
    std::size_t selectedCount() const override { return preview_ ? preview_->selectedCount() : 0; }
    void completeRow(const std::string& id, const std::optional<std::string>& refusal) override {
        preview_->complete(id, refusal);
    }
};

}  // namespace tavro
