// TavroHost: the browsers' native-messaging host (host/tavro_host.h).
#include <csignal>

#include "host/tavro_host.h"

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    tavro::TavroHost::run(tavro::TavroHost::installed());
    return 0;
}
