#pragma once
// Ports for servers a test starts on loopback.

namespace tavro::testkit {

// A TCP port that was free on 127.0.0.1 a moment ago. Another process can
// take it before the server binds it, so a launcher retries on a new one
// when its server cannot listen.
int freeLoopbackPort();

}  // namespace tavro::testkit
