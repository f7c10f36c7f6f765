#include "turn/tool_batch.h"

#include <gtest/gtest.h>

namespace quarnel::turn {
namespace {

TEST(ToolBatchRunner, IsMade) { EXPECT_NE(tool_batch_runner_make(), nullptr); }

} // namespace
} // namespace quarnel::turn
