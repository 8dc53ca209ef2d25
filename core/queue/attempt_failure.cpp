#include "core/queue/attempt_failure.h"

#include "core/model/engine_error.h"
#include "core/queue/queue_messages.h"
#include "core/util/cancellation.h"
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
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        return cancelled();
    } catch (const EngineError& error) {
        if (error.is(EngineError::Case::cancelled)) return cancelled();
        return {error.message(), error.code(), std::nullopt};
    } catch (const std::exception& error) {
        return other(error.what());
    } catch (...) {
        return other("unknown failure");
    }
}

}  // namespace tavro
