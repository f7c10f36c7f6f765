// The connection host of a program whose run set-up is not built.
#include <gtest/gtest.h>

#include "agent/runset_hooks.h"

namespace {

using namespace quarnel;
using namespace quarnel::agent;

// Both calls must come back as failed results whose message names the operation and ends in "not
// available yet". Each ASSERT_FALSE ends the test before error() is read from a result that turned
// out to hold a value.
TEST(RunsetConnectionHost, AnUnbuiltHostAnswersNotAvailableYet)
{
    const std::shared_ptr<ConnectionHost> host = connection_host_unavailable();
    const Result<ResolvedConnection> resolved = host->model_ref_connection(state::ModelRef{"sonnet", std::nullopt});
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message(), "resolving a model's connection: not available yet");
    const Result<std::unique_ptr<ProviderConnection>> built =
        host->account_connection_build(state::AccountAddress{"anthropic", std::nullopt}, std::nullopt);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), "building an account's connection: not available yet");
}

} // namespace
