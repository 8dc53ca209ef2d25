/*
 * Turns the process's arguments into one action and an exit status. runShortcutAction parses them
 * first; when they name no action it returns without a status, before it touches signals or paths.
 * A download or status action is passed on to ShortcutInstance, while help, trim and chapter split
 * go straight to run, which dispatches on the parsed type and turns an exception into one line on
 * the error stream.
 */
#include "app/shortcuts/shortcut_command_line.h"

#include <iostream>
#include <ostream>

#include "app/model/app_environment.h"
#include "app/model/app_paths.h"
#include "app/shortcuts/shortcut_instance.h"
#include "app/shortcuts/shortcut_interrupt.h"
#include "app/shortcuts/tavro_app_shortcuts.h"
#include "app/shortcuts/tavro_shortcut_error.h"
#include "core/util/cancellation.h"
#include "core/util/overloaded.h"

namespace tavro {

int ShortcutCommandLine::run(const ShortcutInvocation& invocation, const ShortcutTools& tools,
                             ShortcutModelPort* model, std::ostream& out, std::ostream& err, std::stop_token token) {
    try {
        std::visit(Overloaded{
                       [&](const ShortcutHelpRequest&) { out << TavroAppShortcuts::helpText(); },
                       [&](const DownloadMediaURLIntent& intent) {
                           // Runs ahead of the model check, so when validate throws, its error is
                           // reported rather than notConnected.
                           intent.validate();
                           if (model == nullptr) throw TavroShortcutError::message(ShortcutModelText::notConnected);
                           out << intent.perform(*model) << '\n';
                       },
                       [&](const CheckTavroDownloadsIntent& intent) {
                           if (model == nullptr) throw TavroShortcutError::message(ShortcutModelText::notConnected);
                           out << intent.perform(*model) << '\n';
                       },
                       [&](const TrimLocalMediaIntent& intent) {
                           out << intent.perform(tools, token).string() << '\n';
                       },
                       [&](const SplitMediaChaptersIntent& intent) {
                           // perform is evaluated once, before the loop starts, so a failure
                           // inside it prints no paths at all.
                           for (const auto& file : intent.perform(tools, token)) out << file.string() << '\n';
                       },
                   },
                   invocation);
        out.flush();
        return ShortcutExit::success;
    } catch (const std::exception& error) {
        err << ShortcutErrorText::of(error) << std::endl;
        return ShortcutExit::failed;
    }
}

std::optional<int> ShortcutCommandLine::runShortcutAction(int argc, char** argv) {
    // min keeps the range valid when argc is 0: both ends are then argv and the list is empty.
    // With argc 3 it holds argv[1] and argv[2].
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    std::optional<ShortcutInvocation> invocation;
    try {
        invocation = ShortcutArguments::parse(arguments, std::cin);
    } catch (const TavroShortcutError& error) {
        std::cerr << error.userMessage() << std::endl;
        return ShortcutExit::usage;
    }
    if (!invocation) return std::nullopt;
    if (std::holds_alternative<ShortcutHelpRequest>(*invocation)) {
        return run(*invocation, ShortcutTools{}, nullptr, std::cout, std::cerr);
    }
    if (std::holds_alternative<DownloadMediaURLIntent>(*invocation) ||
        std::holds_alternative<CheckTavroDownloadsIntent>(*invocation)) {
        return ShortcutInstance::runModelAction(*invocation, arguments, argc, argv, std::cout, std::cerr);
    }
    // Made only on this branch because runModelAction creates its own, and ahead of the work so
    // that threads started later inherit the blocked signals.
    const ShortcutInterrupt interrupt;
    const ShortcutTools tools = ShortcutTools::lookUp(AppPaths(AppEnvironment::current()));
    const int status = run(*invocation, tools, nullptr, std::cout, std::cerr, interrupt.token());
    // A caught signal outranks whatever run returned: SIGINT (2) gives 130 and SIGTERM (15) gives
    // 143.
    if (interrupt.signal() != 0) return ShortcutExit::interruptedBase + interrupt.signal();
    return status;
}

}  // namespace tavro
