// TavroSafariExtension: the Safari web-extension program's request handler
// (safari/safari_extension_bridge.h).
#include <csignal>

#include "safari/safari_extension_bridge.h"

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    tavro::SafariWebExtensionHandler::run(tavro::SafariWebExtensionHandler::installed());
    return 0;
}
