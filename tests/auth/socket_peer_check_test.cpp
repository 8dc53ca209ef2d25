#include "core/auth/socket_peer_check.h"

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Reason = SocketPeerRejectionReason;

TEST(SocketPeerCheckTest, TheSwitchRelaxesOnlyTheExecutableRulesAndOnlyInATestBuild) {
    // The test preset builds the switch in; a shipped build, or any other
    // build of the suites, has none, and then "1" changes nothing.
    const bool builtIn = SocketPeerCheck::switchBuiltIn();
    EXPECT_EQ(builtIn, TAVRO_TEST_SWITCHES_CONFIGURED != 0);
    EXPECT_EQ(SocketPeerCheck::relaxed("1"), builtIn);
    EXPECT_FALSE(SocketPeerCheck::relaxed(nullptr));
    EXPECT_FALSE(SocketPeerCheck::relaxed("true"));
    EXPECT_FALSE(SocketPeerCheck::relaxed("1 "));

    EXPECT_TRUE(SocketPeerCheck::serves(SocketPeerDecision::accept(), false));
    for (const Reason reason : {Reason::unresolvedExecutablePath, Reason::unexpectedExecutablePath}) {
        EXPECT_FALSE(SocketPeerCheck::serves(SocketPeerDecision::reject(reason), false)) << rawValue(reason);
        EXPECT_EQ(SocketPeerCheck::serves(SocketPeerDecision::reject(reason), true), builtIn) << rawValue(reason);
    }
    for (const Reason reason : {Reason::invalidProcessID, Reason::userMismatch, Reason::groupMismatch}) {
        EXPECT_FALSE(SocketPeerCheck::serves(SocketPeerDecision::reject(reason), true)) << rawValue(reason);
    }
}

}  // namespace
}  // namespace tavro
