/*
 * Turns the request held by the main window's alert into an identity and into wording, each by
 * visiting the same variant. The visits have one lambda per alternative and no generic one, so a
 * case added to the variant does not compile until both handle it. Neither changes the request,
 * and the results are built anew on each call.
 */
#include "app/window/workspace_confirmation.h"

#include "core/util/overloaded.h"

namespace tavro {

std::string WorkspaceConfirmation::id() const {
    // std::visit needs one return type from all the lambdas, hence the literals wrapped in
    // std::string. The marked jobs do not enter the id, so two cancel requests with different jobs
    // but the same saved flag share one.
    return std::visit(Overloaded{
                          [](const Restart& r) { return "restart-" + r.job.jobId; },
                          [](const CancelMarkedTransfers& c) {
                              return std::string("cancelMarked-") + (c.saved ? "true" : "false");
                          },
                          [](const RemoveMarkedLibrary&) { return std::string("removeMarkedLibrary"); },
                          [](const ClearHistory&) { return std::string("clearHistory"); },
                          [](const ClearFailed&) { return std::string("clearFailed"); },
                      },
                      request);
}

WorkspaceConfirmation::Texts WorkspaceConfirmation::texts() const {
    return std::visit(
        Overloaded{
            [](const Restart&) { return Texts{}; },
            [](const CancelMarkedTransfers& c) {
                // A std::string, so that the literals can be joined to it with +. Three jobs with
                // saved false give "Cancel 3 downloads?".
                const std::string count = std::to_string(c.jobs.size());
                return Texts{c.saved ? "Cancel " + count + " saved downloads?" : "Cancel " + count + " downloads?",
                             "Incomplete transfers will stop. Downloaded files are kept.", "Cancel selected"};
            },
            [](const RemoveMarkedLibrary& r) {
                return Texts{"Remove " + std::to_string(r.jobs.size()) + " library entries?",
                             "Saved files are kept; incomplete downloads from failed entries may be removed.",
                             "Remove selected"};
            },
            [](const ClearHistory&) {
                // The two clear requests carry no jobs, so their wording can give no count.
                return Texts{"Clear Library history?",
                             "This removes finished and failed history, including entries outside the current "
                             "filter. Downloaded files are kept.",
                             "Clear history"};
            },
            [](const ClearFailed&) {
                return Texts{"Clear failed downloads?",
                             "This removes failed entries, including ones outside the current filter, their "
                             "incomplete transfer data, and failed files Tavro can still identify. Other files "
                             "are kept.",
                             "Clear failed"};
            },
        },
        request);
}

}  // namespace tavro
