/*
 * Rethrows a captured exception and lets the first matching handler choose the row's sentence,
 * code and log detail. The handlers must stay ordered from specific to general, since the
 * std::exception one would otherwise take the system errors below it. Outside an EngineError's own
 * message, exception text reaches only the detail, after redaction.
 */
#include "core/queue/attempt_failure.h"

#include <system_error>

#include "core/model/engine_error.h"
#include "core/queue/queue_messages.h"
#include "core/util/cancellation.h"
#include "core/util/disk_full.h"
#include "core/util/redaction.h"

namespace tavro {

AttemptFailure describeAttemptFailure(const std::exception_ptr& failure) {
    const auto cancelled = [] {
        return AttemptFailure{std::string(QueueMessages::cancelled), "cancelled", std::nullopt};
    };
    const auto other = [](std::string detail) {
        return AttemptFailure{std::string(QueueMessages::downloadFailed), "error", redaction::redact(detail)};
    };
    try {
        // The pointer must hold an exception; rethrowing a null one is undefined.
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        return cancelled();
    } catch (const EngineError& error) {
        if (error.is(EngineError::Case::cancelled)) return cancelled();
        std::optional<std::string> detail;
        // An empty diagnostic leaves the detail absent instead of storing an empty string.
        if (!error.diagnostic().empty()) detail = redaction::redact(error.diagnostic());
        return {error.message(), error.code(), std::move(detail)};
    } catch (const std::system_error& error) {
        // Our own writes (a fetched piece, a moved file) run out of space
        // with the same sentence the tools' failures get.
        if (!DiskFull::is(error.code())) return other(error.what());
        // Only the sentence differs from other system errors; the code stays "error".
        return AttemptFailure{std::string(DiskFull::sentence), "error", redaction::redact(error.what())};
    } catch (const std::exception& error) {
        return other(error.what());
    } catch (...) {
        return other("unknown failure");
    }
}

}  // namespace tavro
