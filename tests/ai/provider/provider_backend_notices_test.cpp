// A back end's notices come out in the order queued; its status slot holds one text, taken once.
#include "ai/provider/backend_notices.h"

#include <gtest/gtest.h>

namespace {

using namespace quarnel::ai::provider;

TEST(BackendNotices, QueueInOrderAndStatusTakenOnce)
{
    BackendNotices notices;
    EXPECT_FALSE(backend_notice_pop(notices));
    EXPECT_FALSE(backend_status_text(notices));
    notices.queue = {"a", "b"};
    notices.status = "old";
    notices.status = "new";
    EXPECT_EQ(backend_notice_pop(notices), "a");
    EXPECT_EQ(backend_notice_pop(notices), "b");
    EXPECT_FALSE(backend_notice_pop(notices));
    EXPECT_EQ(backend_status_text(notices), "new");
    EXPECT_FALSE(backend_status_text(notices));
}

} // namespace
