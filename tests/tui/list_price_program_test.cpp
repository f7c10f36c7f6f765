// The whole program in a real terminal (tmux) against the scripted provider: the model's list
// price in the catalogue prices the session's turns (the provider reports no cost), and a loop
// is told what each of its runs costs with a cold cache.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

#include <fstream>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// Millionths of a dollar a million tokens: `model` at $2 in, $4 out, $0.50 a cached input token;
// other-model at $1 in, $2 out.
void priced_catalog(const TmuxQuarnel& q, const std::string& model)
{
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "models.toml")
        << "version = 1\n\n[\"openai\"]\nupdated = 1\nmodels = [\n    \"" << model
        << "\",\n    \"other-model\",\n]\ninput = [\n    2000000,\n    1000000,\n]\noutput = [\n    4000000,\n"
           "    2000000,\n]\ncached = [\n    500000,\n    0,\n]\n";
}

// The UI on test-model@openai against the scripted provider, the catalogue pricing `model`.
void priced_session_start(TmuxQuarnel& q, const TmuxTestProvider& provider, const std::string& model)
{
    priced_catalog(q, model);
    TmuxStart start;
    start.cols = 160;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

// A model's price is looked up as its first turn starts: each such answer below waits a second, so
// that the look-up lands before the turn's line is drawn on a loaded machine too.
TEST(ListPriceProgram, TheCataloguesPricePricesTheTurnAndTheLoopsRuns)
{
    TmuxTestProvider provider(
        R"([{"text": "Priced answer.", "delay": 1, "usage": {"prompt_tokens": 200000, "completion_tokens": 10000,)"
        R"( "total_tokens": 210000}}, {"text": "Loop ran."}])");
    TmuxQuarnel q;
    ASSERT_NO_FATAL_FAILURE(priced_session_start(q, provider, "test-model"));
    q.send_keys({"-l", "hello there"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Priced answer.", 15s)) << q.screen();
    // 200k in at $2 a million and 10k out at $4: $0.44, though the provider named no cost.
    EXPECT_TRUE(q.wait_screen("input 200k \xC2\xB7 answer 10.0k \xC2\xB7 ~$0.44")) << q.screen();

    q.send_keys({"-l", "/loop 10m check the build"});
    ASSERT_TRUE(q.wait_screen("/loop 10m check the build")) << q.screen();
    q.send_keys({"Enter"});
    // 200k in, none cached, and 1000 out: $0.404, up to the next cent.
    EXPECT_TRUE(q.wait_screen(" \xC2\xB7 first run now \xC2\xB7 each run \xE2\x89\x88$0.41 with a cold cache", 10s))
        << q.screen();
}

// A model taken on later in the session has its own price asked for: its turn is priced at it.
TEST(ListPriceProgram, AModelSwitchedToIsPricedAtItsOwnListPrice)
{
    TmuxTestProvider provider(
        R"([{"text": "First answer.", "delay": 1, "usage": {"prompt_tokens": 200000, "completion_tokens": 10000,)"
        R"( "total_tokens": 210000}}, {"text": "Second answer.", "delay": 1, "usage": {"prompt_tokens": 100000,)"
        R"( "completion_tokens": 10000, "total_tokens": 110000}}])");
    TmuxQuarnel q;
    ASSERT_NO_FATAL_FAILURE(priced_session_start(q, provider, "test-model"));
    q.send_keys({"-l", "hello there"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("answer 10.0k \xC2\xB7 ~$0.44", 15s)) << q.screen();
    q.send_keys({"-l", "/model other-model@openai"});
    ASSERT_TRUE(q.wait_screen("/model other-model@openai")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("other-model@openai \xC2\xB7 ready")) << q.screen();
    q.send_keys({"-l", "and now"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Second answer.", 15s)) << q.screen();
    // 100k in at $1 a million and 10k out at $2: $0.12.
    EXPECT_TRUE(q.wait_screen("input 100k \xC2\xB7 answer 10.0k \xC2\xB7 ~$0.12")) << q.screen();
}

// A model the catalogue does not price gets no estimate: the loop's answer says nothing of money.
TEST(ListPriceProgram, AnUnpricedModelsLoopNamesNoCost)
{
    TmuxTestProvider provider(R"([{"text": "Plain answer."}, {"text": "Loop ran."}])");
    TmuxQuarnel q;
    ASSERT_NO_FATAL_FAILURE(priced_session_start(q, provider, "another-model"));
    q.send_keys({"-l", "hello there"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Plain answer.", 15s)) << q.screen();
    q.send_keys({"-l", "/loop 10m check the build"});
    ASSERT_TRUE(q.wait_screen("/loop 10m check the build")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen(" \xC2\xB7 first run now", 10s)) << q.screen();
    EXPECT_EQ(q.screen().find("each run"), std::string::npos) << q.screen();
}

} // namespace
} // namespace quarnel::test
