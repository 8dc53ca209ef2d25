/*
 * Lets the user edit a local date and time, turns them into instants in one fixed zone and sends
 * the chosen instant, or a cleared one, to the model. The typed strings are the source of truth:
 * setters change them, drop what depended on the old text and call render(), which derives the
 * widgets' state afresh from the strings, the model's live row and the clock. The model's change
 * signal leads to the same redraw. Saving goes through submit(), which locks the sheet until the
 * reply arrives; a refusal leaves it open with its text, a success closes it.
 */
#include "app/sheets/scheduled_start_sheet.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/model/app_model.h"
#include "app/sheets/accessibility_identity.h"
#include "app/sheets/display_text.h"
#include "app/sheets/local_time_zone.h"
#include "app/style/palette_tint.h"
#include "app/style/qt_text.h"
#include "app/style/tavro_visual_style.h"
#include "core/model/engine_error.h"
#include "core/queue/scheduled_start_time.h"

namespace tavro {

namespace {

// Plain text format matters because some lines show a job title or a refusal message: anything
// that looks like markup is shown literally instead of being rendered.
QLabel* line(const QString& text, QWidget* parent, const QString& identifier) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(identifier);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

void tint(QLabel* label, PaletteColour colour) {
    PaletteTint::follow(*label, {QPalette::WindowText}, std::move(colour));
}

// Expects an ISO date such as "2031-05-06"; text that does not parse gives an invalid QDate.
QDate dayOf(const ScheduledStartTime::Fields& fields) { return QDate::fromString(qs(fields.date), Qt::ISODate); }

}  // namespace

// The base class is initialised before the members, so the title reads job.state before job is
// moved into job_. From then on, the body must use job_, because the parameter has been emptied by
// the move.
ScheduledStartSheet::ScheduledStartSheet(QWidget* parent, AppModel& model, JobSummary job)
    : SheetDialog(parent, QStringLiteral("scheduledStart"),
                  job.state == JobSummary::State::scheduled ? QStringLiteral("Change start time")
                                                            : QStringLiteral("Schedule saved download")),
      model_(model),
      job_(std::move(job)),
      timeZone_(currentTimeZoneId()) {
    setMinimumSize(ScheduledStartMetrics::kMinimumWidth, ScheduledStartMetrics::kMinimumHeight);
    resize(ScheduledStartMetrics::kIdealWidth, ScheduledStartMetrics::kIdealHeight);
    PaletteTint::follow(*this, {QPalette::Window}, &TavroVisualStyle::canvas);

    // An existing start time is shown as it is; otherwise the clock is cut to whole seconds and
    // the default lead added, so a clock at 1000000000.7 opens the fields on 1000003600.
    const std::int64_t start =
        job_.scheduledStartAt
            ? *job_.scheduledStartAt
            : std::chrono::duration_cast<std::chrono::seconds>(model_.wallClock().now().time_since_epoch()).count() +
                  ScheduledStartMetrics::kDefaultLeadSeconds;
    const auto fields = ScheduledStartTime::fields(std::chrono::sys_seconds(std::chrono::seconds(start)), timeZone_);
    // These are set before the widgets are built, because the line edits take their first text
    // from them.
    date_ = qs(fields.date);
    time_ = qs(fields.time);

    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll, 1);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setAlignment(Qt::AlignTop);
    scroll->setWidget(body);

    auto* title = line(windowTitle(), body, QStringLiteral("schedule-title"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);
    column->addWidget(line(DisplayText::text(job_.title), body, QStringLiteral("schedule-job-title")));
    column->addWidget(line(QStringLiteral("Keep Tavro running at the chosen time. If Tavro was closed, a missed start "
                                          "stays saved."),
                           body, QStringLiteral("schedule-keep-running")));

    // The first date and the limits are applied before dateChanged is connected, so setting up the
    // picker cannot reach pickCalendarDay().
    calendar_ = new QDateEdit(dayOf(fields), body);
    calendar_->setCalendarPopup(true);
    calendar_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    calendar_->setMinimumDate(QDate(1970, 1, 1));
    calendar_->setMaximumDate(QDate(9999, 12, 31));
    setAccessibilityIdentity(*calendar_, QStringLiteral("schedule-calendar"), QStringLiteral("Choose calendar date"));
    column->addWidget(new QLabel(QStringLiteral("Choose calendar date"), body));
    column->addWidget(calendar_, 0, Qt::AlignLeft);

    auto* fieldsRow = new QHBoxLayout;
    auto* dateColumn = new QVBoxLayout;
    dateColumn->addWidget(new QLabel(QStringLiteral("Date (YYYY-MM-DD)"), body));
    dateField_ = new QLineEdit(date_, body);
    dateField_->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    setAccessibilityIdentity(*dateField_, QStringLiteral("schedule-date"),
                             QStringLiteral("Scheduled local date, year month day"));
    dateColumn->addWidget(dateField_);
    auto* timeColumn = new QVBoxLayout;
    timeColumn->addWidget(new QLabel(QStringLiteral("24-hour time (HH:mm)"), body));
    timeField_ = new QLineEdit(time_, body);
    timeField_->setPlaceholderText(QStringLiteral("HH:mm"));
    setAccessibilityIdentity(*timeField_, QStringLiteral("schedule-time"),
                             QStringLiteral("Scheduled local time, hour and minute"));
    timeColumn->addWidget(timeField_);
    fieldsRow->addLayout(dateColumn);
    fieldsRow->addLayout(timeColumn);
    column->addLayout(fieldsRow);

    auto* zone = line(QStringLiteral("Time zone for this edit: ") + qs(timeZone_) +
                          QStringLiteral(". The saved instant stays fixed if your time zone changes."),
                      body, QStringLiteral("schedule-zone"));
    zone->setFont(TavroVisualStyle::caption());
    TavroVisualStyle::tintSecondary(*zone);
    column->addWidget(zone);

    repeatedLine_ = line(QString::fromUtf8(ScheduledStartTexts::repeated), body, QStringLiteral("schedule-repeated"));
    column->addWidget(repeatedLine_);
    // Left empty here; render() fills it once there are candidates to list.
    occurrence_ = new QComboBox(body);
    setAccessibilityIdentity(*occurrence_, QStringLiteral("schedule-occurrence"), QStringLiteral("Occurrence"));
    column->addWidget(occurrence_, 0, Qt::AlignLeft);

    startLine_ = line({}, body, QStringLiteral("schedule-start-line"));
    startLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont startFont = startLine_->font();
    startFont.setBold(true);
    startLine_->setFont(startFont);
    column->addWidget(startLine_);
    futureWarning_ = line(QString::fromUtf8(ScheduledStartTexts::future), body, QStringLiteral("schedule-future"));
    tint(futureWarning_, &TavroVisualStyle::warning);
    column->addWidget(futureWarning_);
    resolveWarning_ = line({}, body, QStringLiteral("schedule-resolve-warning"));
    tint(resolveWarning_, &TavroVisualStyle::warning);
    column->addWidget(resolveWarning_);
    staleLine_ = line(QString::fromUtf8(ScheduledStartTexts::stale), body, QStringLiteral("schedule-stale"));
    tint(staleLine_, &TavroVisualStyle::warning);
    column->addWidget(staleLine_);
    errorLine_ = line({}, body, QStringLiteral("schedule-error"));
    errorLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tint(errorLine_, &TavroVisualStyle::error);
    column->addWidget(errorLine_);
    auto* note = line(QStringLiteral("The download settings saved with this item apply when it starts. Signed links or "
                                     "login credentials may need refreshing."),
                      body, QStringLiteral("schedule-note"));
    note->setFont(TavroVisualStyle::caption());
    TavroVisualStyle::tintSecondary(*note);
    column->addWidget(note);

    auto* buttons = new QHBoxLayout;
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName(QStringLiteral("schedule-close"));
    // A push button in a dialog takes over as the default when it gets focus. Turning that off
    // keeps Enter tied to the save button.
    close_->setAutoDefault(false);
    buttons->addWidget(close_);
    // The button exists only if the row was scheduled when the sheet opened. For other rows clear_
    // stays null, which render() has to check.
    if (job_.state == JobSummary::State::scheduled) {
        clear_ = new QPushButton(QStringLiteral("Clear time"), this);
        clear_->setObjectName(QStringLiteral("schedule-clear"));
        clear_->setAutoDefault(false);
        buttons->addWidget(clear_);
        connect(clear_, &QPushButton::clicked, this, [this] { submit(std::nullopt); });
    }
    buttons->addStretch(1);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("schedule-progress"));
    // An empty range makes Qt show a moving busy indicator instead of a percentage, since the
    // reply gives no progress.
    progress_->setRange(0, 0);
    progress_->setMaximumWidth(60);
    buttons->addWidget(progress_);
    save_ = new QPushButton(QStringLiteral("Save start time"), this);
    save_->setObjectName(QStringLiteral("schedule-save"));
    save_->setDefault(true);
    buttons->addWidget(save_);
    outer->addLayout(buttons);

    connect(close_, &QPushButton::clicked, this, [this] {
        if (!locked()) reject();
    });
    connect(save_, &QPushButton::clicked, this, [this] {
        // The selection is read again: only a usable one is saved.
        const auto chosen = selected();
        // With no candidate or several, selected() returns the stored choice unchecked, so it must
        // still be found among the current candidates before it is sent.
        const auto all = candidates();
        if (chosen && std::find(all.begin(), all.end(), *chosen) != all.end()) submit(chosen);
    });
    connect(calendar_, &QDateEdit::dateChanged, this, [this](QDate day) {
        // The calendar is also moved by code when a typed date resolves; without this test that
        // move would come back as if the user had picked a day.
        if (rendering_) return;
        pickCalendarDay(day.year(), day.month(), day.day());
    });
    // textEdited fires for typing but not for setText(), so the text render() writes back does not
    // call the setters again.
    connect(dateField_, &QLineEdit::textEdited, this, [this](const QString& text) { setDateText(text); });
    connect(timeField_, &QLineEdit::textEdited, this, [this](const QString& text) { setTimeText(text); });
    // activated reports user choices only, not the setCurrentIndex() of render(). Row 0 is the
    // prompt, so rows are one ahead of the candidates: row 2 chooses candidate 1, and row 0 clears
    // the choice.
    connect(occurrence_, &QComboBox::activated, this, [this](int index) {
        if (index <= 0)
            chooseOccurrence(std::nullopt);
        else
            chooseOccurrence(static_cast<std::size_t>(index - 1));
    });
    connect(&model_, &AppModel::changed, this, &ScheduledStartSheet::render);
    render();
}

void ScheduledStartSheet::showEvent(QShowEvent* event) {
    SheetDialog::showEvent(event);
    dateField_->setFocus();
}

// Nothing is cached: each call resolves the current strings again. A throw becomes an empty
// candidate list plus a message to show, with the general text standing in when the engine's
// message is empty, so callers need no handling of their own.
ScheduledStartSheet::Resolution ScheduledStartSheet::resolution() const {
    try {
        return {ScheduledStartTime::resolve(date_.toStdString(), time_.toStdString(), timeZone_), std::nullopt};
    } catch (const EngineError& error) {
        return {{}, error.message().empty() ? QString::fromUtf8(ScheduledStartTexts::invalid) : qs(error.message())};
    } catch (const std::exception&) {
        return {{}, QString::fromUtf8(ScheduledStartTexts::invalid)};
    }
}

std::vector<std::int64_t> ScheduledStartSheet::candidates() const { return resolution().candidates; }

// A single candidate needs no choice from the user. Otherwise the stored choice is returned even
// if it is not among the candidates, so callers must test membership before using it.
std::optional<std::int64_t> ScheduledStartSheet::selected() const {
    const auto all = candidates();
    if (all.size() == 1) return all.front();
    return repeatedChoice_;
}

// Only state, schedule id and start time count; a change to another field, such as the title, does
// not make the sheet stale. A row no longer among the active jobs does.
bool ScheduledStartSheet::isStale() const {
    for (const JobSummary& row : model_.state().activeJobs) {
        if (row.jobId != job_.jobId) continue;
        return row.state != job_.state || row.scheduleId != job_.scheduleId ||
               row.scheduledStartAt != job_.scheduledStartAt;
    }
    return true;
}

// Covers both this sheet's own pending save and an action the model reports as busy for the same
// job.
bool ScheduledStartSheet::locked() const { return saving_ || model_.heldActionBusy(job_.jobId); }

// The clock keeps its fraction and the comparison is strict: at 1000.5 the instant 1000 is past
// and 1001 is future, while an instant equal to now is refused.
bool ScheduledStartSheet::inFuture(std::int64_t instant) const {
    const double now = std::chrono::duration<double>(model_.wallClock().now().time_since_epoch()).count();
    return static_cast<double>(instant) > now;
}

void ScheduledStartSheet::setDateText(const QString& text) {
    if (locked() || text == date_) return;
    date_ = text;
    dateEdited();
    render();
}

void ScheduledStartSheet::setTimeText(const QString& text) {
    if (locked() || text == time_) return;
    time_ = text;
    // The chosen occurrence is an instant of the former time and the error belongs to the former
    // attempt, so neither may outlive the edit.
    repeatedChoice_.reset();
    error_.clear();
    render();
}

void ScheduledStartSheet::pickCalendarDay(int year, int month, int day) {
    if (locked()) return;
    const QDate picked(year, month, day);
    if (!picked.isValid()) return;
    const QString text = picked.toString(QStringLiteral("yyyy-MM-dd"));
    // Picking the day already typed only redraws, which keeps a chosen occurrence and a shown
    // error.
    if (text == date_) {
        render();
        return;
    }
    date_ = text;
    dateEdited();
    render();
}

void ScheduledStartSheet::dateEdited() {
    repeatedChoice_.reset();
    error_.clear();
    // A date that resolves moves the calendar to its day; the day's own
    // text comes back unchanged, so the exchange ends here.
    const auto found = candidates();
    // While the text names no instant, the calendar stays on its last day.
    if (found.empty()) return;
    const auto fields = ScheduledStartTime::fields(std::chrono::sys_seconds(std::chrono::seconds(found.front())),
                                                   timeZone_);
    // setDate() emits dateChanged before it returns, so the flag has to be up around it. It is
    // lowered afterwards rather than restored, so this method must not be called from inside
    // render().
    rendering_ = true;
    calendar_->setDate(dayOf(fields));
    rendering_ = false;
}

void ScheduledStartSheet::chooseOccurrence(std::optional<std::size_t> index) {
    if (locked()) return;
    const auto all = candidates();
    // An index past the end is treated like none. What is stored is the instant, not the index, so
    // it can be looked up again in a later candidate list.
    if (index && *index < all.size())
        repeatedChoice_ = all[*index];
    else
        repeatedChoice_.reset();
    render();
}

void ScheduledStartSheet::submit(std::optional<std::int64_t> start) {
    if (saving_) return;
    if (model_.heldActionBusy(job_.jobId) || isStale()) return;
    // Set before the model is called, so that a second submit is turned away and a reply that
    // comes at once finds the flag already up to be lowered.
    saving_ = true;
    render();
    // The reply may arrive after the sheet has been destroyed; the guarded pointer is then null
    // and the reply is dropped.
    QPointer<ScheduledStartSheet> self(this);
    model_.changeScheduledTime(job_, start, [self](std::optional<std::string> refusal) {
        if (!self) return;
        self->saving_ = false;
        // A refusal unlocks the sheet with the typed values intact, so the user can change them or
        // try again.
        if (refusal) {
            self->error_ = DisplayText::text(*refusal);
            self->render();
            return;
        }
        self->render();
        self->accept();
    });
}

void ScheduledStartSheet::render() {
    rendering_ = true;
    const bool isLocked = locked();
    const bool stale = isStale();
    setBusy(isLocked);
    const Resolution resolved = resolution();
    const auto& all = resolved.candidates;
    // Repeats the rule of selected() on the result already at hand, to avoid resolving the text
    // again. The two must be changed together.
    const std::optional<std::int64_t> chosen = all.size() == 1 ? std::optional(all.front()) : repeatedChoice_;
    const bool usable = chosen && std::find(all.begin(), all.end(), *chosen) != all.end();

    // setText() moves the cursor to the end, so writing unchanged text would disturb someone
    // typing in the middle of the field.
    if (dateField_->text() != date_) dateField_->setText(date_);
    if (timeField_->text() != time_) timeField_->setText(time_);
    calendar_->setEnabled(!isLocked);
    dateField_->setEnabled(!isLocked);
    timeField_->setEnabled(!isLocked);

    const bool repeated = all.size() >= 2;
    // The list is rebuilt only when the instants differ, so redraws caused by the model or the
    // clock leave its rows alone.
    if (all != shownCandidates_) {
        shownCandidates_ = all;
        occurrence_->clear();
        occurrence_->addItem(QString::fromUtf8(ScheduledStartTexts::chooseOccurrence));
        for (const std::int64_t instant : all) occurrence_->addItem(qs(ScheduledStartTime::label(instant, timeZone_)));
    }
    // Finds the row of the stored choice: for candidates 1000 and 4600 with 4600 chosen, the
    // position is 1 and the row 2. A choice that is missing or not listed falls back to the prompt
    // at row 0.
    int index = 0;
    if (repeatedChoice_) {
        const auto at = std::find(all.begin(), all.end(), *repeatedChoice_);
        if (at != all.end()) index = static_cast<int>(at - all.begin()) + 1;
    }
    occurrence_->setCurrentIndex(index);
    repeatedLine_->setVisible(repeated);
    occurrence_->setVisible(repeated);
    occurrence_->setEnabled(!isLocked);

    startLine_->setVisible(usable);
    // The usable test has to come first, since chosen may be empty and must not be dereferenced
    // then.
    futureWarning_->setVisible(usable && !inFuture(*chosen));
    if (usable) startLine_->setText(QStringLiteral("Start time ") + qs(ScheduledStartTime::label(*chosen, timeZone_)));
    // A repeated time still waiting for a choice is unusable but has no failure, so it shows the
    // occurrence prompt without this warning.
    resolveWarning_->setVisible(!usable && resolved.failure.has_value());
    resolveWarning_->setText(resolved.failure.value_or(QString()));
    staleLine_->setVisible(stale);
    errorLine_->setVisible(!error_.isEmpty());
    errorLine_->setText(error_);

    // A stale row does not disable Close, so the user can leave and reopen from the current row.
    close_->setEnabled(!isLocked);
    // Clearing needs no usable date or time, so bad text in the fields does not block it.
    if (clear_) clear_->setEnabled(!isLocked && !stale);
    // Shown for this sheet's own save only; another busy action on the job disables the controls
    // without it.
    progress_->setVisible(saving_);
    save_->setEnabled(!isLocked && !stale && usable && inFuture(*chosen));
    rendering_ = false;
}

}  // namespace tavro
