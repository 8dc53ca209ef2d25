#pragma once
// Long work of a sheet (probes, file checks, exports) runs on a worker
// thread; its result comes back on the GUI thread in two parts:
//  - `record` always runs, whether or not the sheet is still there, so the
//    caller can keep the outcome (the model's status line); it must not
//    touch the sheet;
//  - `apply` runs only while the sheet still exists and is open. A sheet
//    that was closed or deleted while the work ran is never touched.
// The work itself is not cancelled when the sheet goes: like a file check
// the user started, it finishes and is recorded.
//
// A failure of the work (any exception) is delivered as the outcome's error,
// never thrown on the worker thread.

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/sheets/display_text.h"
#include "app/sheets/sheet_dialog.h"

namespace tavro {

template <typename Result>
class WorkOutcome {
public:
    static WorkOutcome success(Result value) { return WorkOutcome(std::move(value), nullptr); }
    static WorkOutcome failure(std::exception_ptr error) { return WorkOutcome(std::nullopt, std::move(error)); }

    bool ok() const { return value_.has_value(); }
    // Only when ok().
    const Result& value() const { return *value_; }
    const std::exception_ptr& error() const { return error_; }
    // The failure as a user may read it (redacted); empty when ok().
    QString errorText() const { return DisplayText::error(error_); }

private:
    WorkOutcome(std::optional<Result> value, std::exception_ptr error)
        : value_(std::move(value)), error_(std::move(error)) {}

    std::optional<Result> value_;
    std::exception_ptr error_;
};

class GuiContinuation {
public:
    // The worker threads come from `pool`, which must outlive the work.
    explicit GuiContinuation(QThreadPool& pool) : pool_(pool) {}

    template <typename Result>
    using Record = std::function<void(const WorkOutcome<Result>&)>;
    template <typename Result>
    using Apply = std::function<void(SheetDialog&, const WorkOutcome<Result>&)>;

    // Call on the GUI thread. `record` and `apply` may be empty.
    template <typename Result>
    void run(SheetDialog* sheet, std::function<Result()> work, Record<Result> record, Apply<Result> apply) const {
        QPointer<SheetDialog> guard(sheet);
        QObject* gui = QCoreApplication::instance();
        pool_.start([guard = std::move(guard), gui, work = std::move(work), record = std::move(record),
                     apply = std::move(apply)]() mutable {
            auto outcome = std::make_shared<WorkOutcome<Result>>(perform(work));
            // Queued to the application object, which lives on the GUI
            // thread for the whole run; the guard is read there, where the
            // sheet is deleted, so the check and the use cannot race.
            QMetaObject::invokeMethod(
                gui,
                [guard = std::move(guard), outcome, record = std::move(record), apply = std::move(apply)] {
                    if (record) record(*outcome);
                    if (apply && guard && guard->isOpen()) apply(*guard, *outcome);
                },
                Qt::QueuedConnection);
        });
    }

private:
    template <typename Result>
    static WorkOutcome<Result> perform(std::function<Result()>& work) {
        try {
            return WorkOutcome<Result>::success(work());
        } catch (...) {
            return WorkOutcome<Result>::failure(std::current_exception());
        }
    }

    QThreadPool& pool_;
};

}  // namespace tavro
