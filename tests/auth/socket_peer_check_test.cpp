#include "core/auth/socket_peer_check.h"

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using Reason = SocketPeerRejectionReason;

TEST(SocketPeerCheckTest, TheSwitchRelaxesOnlyTheExecutableRulesAndOnlyInATestBuild) {
    // The suites are built with the switch; a shipped build has none.
    ASSERT_TRUE(SocketPeerCheck::switchBuiltIn());
    EXPECT_TRUE(SocketPeerCheck::relaxed("1"));
    EXPECT_FALSE(SocketPeerCheck::relaxed(nullptr));
    EXPECT_FALSE(SocketPeerCheck::relaxed("true"));
    EXPECT_FALSE(SocketPeerCheck::relaxed("1 "));

    EXPECT_TRUE(SocketPeerCheck::serves(SocketPeerDecision::accept(), false));
    for (const Reason reason : {Reason::unresolvedExecutablePath, Reason::unexpectedExecutablePath}) {
        EXPECT_FALSE(SocketPeerCheck::serves(SocketPeerDecision::reject(reason), false)) << rawValue(reason);
        EXPECT_TRUE(SocketPeerCheck::serves(SocketPeerDecision::reject(reason), true)) << rawValue(reason);
    }
    for (const Reason reason : {Reason::invalidProcessID, Reason::userMismatch, Reason::groupMismatch}) {
        EXPECT_FALSE(SocketPeerCheck::serves(SocketPeerDecision::reject(reason), true)) << rawValue(reason);
    }
}

}  // namespace
}  // namespace tavro
