// The application's descriptor limit: the soft limit goes up to the hard
// one, which no process can pass, and never down.

#include "core/platform/descriptor_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

TEST(DescriptorLimitTest, TheSoftLimitIsRaisedToTheHardLimitAndStaysThere) {
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    ASSERT_GT(original.rlim_max, 256u);
    rlimit lowered = original;
    lowered.rlim_cur = original.rlim_max / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    EXPECT_EQ(raiseDescriptorLimit(), static_cast<std::uint64_t>(original.rlim_max));
    rlimit raised{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
    EXPECT_EQ(raised.rlim_cur, original.rlim_max);
    EXPECT_EQ(raised.rlim_max, original.rlim_max);
    // At the hard limit already: nothing changes.
    EXPECT_EQ(raiseDescriptorLimit(), static_cast<std::uint64_t>(original.rlim_max));

    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
}

}  // namespace
}  // namespace tavro
