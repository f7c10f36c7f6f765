// The processor count follows the thread's affinity: a run pinned to fewer cores than the machine
// has sizes its thread pools to them.
#include "platform/file_stat.h"

#include <gtest/gtest.h>

#include <sched.h>

namespace quarnel::platform {
namespace {

TEST(ProcessorCount, FollowsTheAffinityOfTheCallingThread)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(processor_count(), static_cast<unsigned>(CPU_COUNT(&all)));
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned pinned = processor_count();
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(pinned, 1u);
}

} // namespace
} // namespace quarnel::platform
