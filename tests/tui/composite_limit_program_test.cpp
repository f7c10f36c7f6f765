// The whole program in a real terminal (tmux): a session on a composite of two accounts meets a
// usage limit whose reset lies in the past; the turn moves to the composite's next pair with the
// switch note, and the first account is free again a second later, also for the next process; the
// next pair's effort is fitted to what the capability cache learned of its model.
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TEST(CompositeLimitProgram, APastResetMovesToTheNextPairAndFreesTheFirstASecondLater)
{
    TmuxTestProvider provider(
        R"([{"status":429,"body":"{\"error\":{\"message\":\"You have reached your usage limit\",)"
        R"(\"resets_in_seconds\":-5}}"},{"text":"Answered by the second pair."},{"text":"Answered by the first again."}])");
    TmuxQuarnel q;
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"custom/a":{"type":"api-key","key":"ka","base":")" + base
               + R"(","api":"openai"},"custom/b":{"type":"api-key","key":"kb","base":")" + base
               + R"(","api":"openai"}}})";
    // Sticky: only a limit moves the session off the first source.
    std::ofstream(q.config_dir() / "pools.toml")
        << "[composite.work]\npolicy = \"sticky\"\nswitch = \"auto\"\n"
           "sources = [\"custom/a = model-one\", \"custom/b = model-two\"]\n";
    TmuxStart start;
    start.args = {"--model", "work"};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "hello"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Answered by the second pair.", 30s)) << q.screen();
    // The line wraps before "starts cold".
    EXPECT_TRUE(q.wait_screen("limits: custom/a is spent (retry in under a minute) \xE2\x86\x92 model-two@custom/b "
                              "\xC2\xB7 another model \xC2\xB7 cache"))
        << q.screen();
    // The session still runs on the composite, now on its second pair.
    EXPECT_TRUE(q.wait_screen("\xE2\x9D\x96 work \xC2\xB7 model-two@custom/b")) << q.screen();

    // The limit ended a second after it was met: a new process starts on the first pair.
    std::this_thread::sleep_for(1500ms);
    ProgramRun run;
    run.args = {"-p", "again", "--model", "work"};
    run.env = {{"HOME", (q.dir() / "home").string()},
               {"XDG_DATA_HOME", (q.dir() / "data").string()},
               {"QUARNEL_CONFIG_DIR", q.config_dir().string()}};
    const ProgramOutput again = run_quarnel(run);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, "Answered by the first again.\n");
    const std::string log = provider.log();
    // The chat requests; the catalog's model list is asked for besides.
    std::vector<std::string> requests;
    for (const std::string& line : output_lines(log))
        if (line.starts_with("{\"method\": \"POST\""))
            requests.push_back(line);
    ASSERT_EQ(requests.size(), 3u) << log;
    EXPECT_NE(requests[0].find("\"model\": \"model-one\""), std::string::npos) << requests[0];
    EXPECT_NE(requests[1].find("\"model\": \"model-two\""), std::string::npos) << requests[1];
    EXPECT_NE(requests[2].find("\"model\": \"model-one\""), std::string::npos) << "the first pair is free again";
}

// The two-pair composite of the cases below, its accounts both served by the test provider.
void composite_limit_two_pairs(TmuxQuarnel& q, const TmuxTestProvider& provider, std::string_view mode)
{
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"custom/a":{"type":"api-key","key":"ka","base":")" + base
               + R"(","api":"openai"},"custom/b":{"type":"api-key","key":"kb","base":")" + base
               + R"(","api":"openai"}}})";
    std::ofstream(q.config_dir() / "pools.toml")
        << "[composite.work]\npolicy = \"sticky\"\nswitch = \"" << mode << "\"\n"
           "sources = [\"custom/a = model-one\", \"custom/b = model-two\"]\n";
}

// Starts the session on that composite and sends the first message once the prompt is there.
bool composite_limit_say_hello(TmuxQuarnel& q, const TmuxTestProvider& provider, std::string_view mode)
{
    composite_limit_two_pairs(q, provider, mode);
    TmuxStart start;
    start.cols = 140;
    start.args = {"--model", "work"};
    q.start(start);
    if (!q.wait_screen("\xe2\x80\xba"))
        return false;
    q.send_keys({"-l", "hello"});
    q.send_keys({"Enter"});
    return true;
}

size_t composite_limit_chat_requests(const TmuxTestProvider& provider)
{
    size_t count = 0;
    for (const std::string& line : output_lines(provider.log()))
        if (line.starts_with("{\"method\": \"POST\""))
            ++count;
    return count;
}

// A composite that asks before it switches asks about a spent limit, and a yes moves the turn to
// the next pair; a refused key is not asked about: the turn ends on the pair it ran on.
TEST(CompositeLimitProgram, AskModeAsksOnALimitAndNotOnARefusedKey)
{
    {
        TmuxTestProvider provider(
            R"([{"status":429,"body":"{\"error\":{\"message\":\"You have reached your usage limit\",)"
            R"(\"resets_in_seconds\":600}}"},{"text":"Answered by the second pair."}])");
        TmuxQuarnel q;
        ASSERT_TRUE(composite_limit_say_hello(q, provider, "ask")) << q.screen();
        ASSERT_TRUE(q.wait_screen("Switch to model-two@custom/b", 30s)) << q.screen();
        EXPECT_TRUE(q.wait_screen("custom/a is spent (retry in 10m). Go on on model-two@custom/b?"))
            << q.screen();
        q.send_keys({"Enter"});
        ASSERT_TRUE(q.wait_screen("Answered by the second pair.", 30s)) << q.screen();
        EXPECT_TRUE(q.wait_screen("\xE2\x9D\x96 work \xC2\xB7 model-two@custom/b")) << q.screen();
    }
    TmuxTestProvider provider(
        R"([{"status":401,"body":"{\"error\":{\"message\":\"bad key\",\"type\":\"invalid_request_error\"}}"},)"
        R"({"text":"Answered by the second pair."}])");
    TmuxQuarnel q;
    ASSERT_TRUE(composite_limit_say_hello(q, provider, "ask")) << q.screen();
    ASSERT_TRUE(q.wait_screen("bad key", 30s)) << q.screen();
    EXPECT_EQ(q.screen().find("Switch to"), std::string::npos) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x9D\x96 work \xC2\xB7 model-one@custom/a")) << q.screen();
    EXPECT_EQ(composite_limit_chat_requests(provider), 1u) << provider.log();
}

// A composite that never switches does not wait for a limit's known reset either: the turn ends
// with the failure, and the next answer is the next message's.
TEST(CompositeLimitProgram, SwitchOffEndsTheTurnOnALimitWithAKnownReset)
{
    TmuxTestProvider provider(
        R"([{"status":429,"body":"{\"error\":{\"message\":\"You have reached your usage limit\",)"
        R"(\"resets_in_seconds\":1}}"},{"text":"Answered on the next message."}])");
    TmuxQuarnel q;
    ASSERT_TRUE(composite_limit_say_hello(q, provider, "off")) << q.screen();
    ASSERT_TRUE(q.wait_screen("You have reached your usage limit", 30s)) << q.screen();
    q.send_keys({"-l", "again"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Answered on the next message.", 30s)) << q.screen();
    std::vector<std::string> requests;
    for (const std::string& line : output_lines(provider.log()))
        if (line.starts_with("{\"method\": \"POST\""))
            requests.push_back(line);
    ASSERT_EQ(requests.size(), 2u) << provider.log();
    EXPECT_NE(requests[1].find("again"), std::string::npos) << requests[1];
}

// A composite that asks before it moves does not move on a dropped stream by itself: once the
// attempt's own retries are spent the turn waits and tries the same pair again, as it does for a
// network failure, instead of ending on the drop.
TEST(CompositeLimitProgram, UnderAskADroppedStreamIsWaitedOutOnThePairItRanOn)
{
    TmuxTestProvider provider(R"([{"drop":"headers"},{"drop":"headers"},{"drop":"headers"},{"drop":"headers"},)"
                              R"({"drop":"headers"},{"drop":"headers"},{"text":"Answered after the drops."}])");
    TmuxQuarnel q;
    ASSERT_TRUE(composite_limit_say_hello(q, provider, "ask")) << q.screen();
    // The attempt's own retries wait 1 + 2 + 4 + 8 + 16 seconds before the turn's wait.
    ASSERT_TRUE(q.wait_screen("Answered after the drops.", 120s)) << q.screen();
    const std::string screen = q.screen();
    EXPECT_EQ(screen.find("Switch to"), std::string::npos) << screen;
    // The turn did not end on the drop, to be taken up again by a turn of its own.
    EXPECT_EQ(screen.find("error: the provider is unreachable"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("continuing where the turn was cut"), std::string::npos) << screen;
    EXPECT_TRUE(q.wait_screen("\xE2\x9D\x96 work \xC2\xB7 model-one@custom/a")) << q.screen();
    EXPECT_EQ(composite_limit_chat_requests(provider), 7u) << provider.log();
}


// A limit moves the turn to a pair whose model the new account's catalog lists: that account's
// model list is asked for again, so the model windows know what it serves now.
TEST(CompositeLimitProgram, TheNextPairsCatalogIsRenewedWhenItListsTheModel)
{
    TmuxTestProvider provider(
        R"([{"status":429,"body":"{\"error\":{\"message\":\"You have reached your usage limit\",)"
        R"(\"resets_in_seconds\":600}}"},{"text":"Answered by the second pair."}])");
    provider.serve_models(R"({"data":[{"id":"model-one"},{"id":"model-two"}]})");
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "models.toml") << "version = 1\n\n[\"custom/b\"]\nmodels = [\"model-two\"]\n";
    ASSERT_TRUE(composite_limit_say_hello(q, provider, "auto")) << q.screen();
    ASSERT_TRUE(q.wait_screen("Answered by the second pair.", 30s)) << q.screen();
    const auto asked_second = [&] {
        for (const std::string& line : output_lines(provider.log()))
            if (line.starts_with("{\"method\": \"GET\", \"path\": \"/v1/models\"") &&
                line.find("\"authorization\": \"Bearer kb\"") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(TmuxQuarnel::wait_for(asked_second, 20s)) << provider.log();
}

// The next pair's account cannot be connected to (it has no key): the person is told why, and the
// same turn goes on on the pair after it.
TEST(CompositeLimitProgram, APairThatCannotConnectIsToldAndTheOneAfterItTakesTheTurn)
{
    TmuxTestProvider provider(
        R"([{"status":429,"body":"{\"error\":{\"message\":\"You have reached your usage limit\",)"
        R"(\"resets_in_seconds\":600}}"},{"text":"Answered by the third pair."}])");
    TmuxQuarnel q;
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"custom/a":{"type":"api-key","key":"ka","base":")" + base
               + R"(","api":"openai"},"custom/c":{"type":"api-key","key":"kc","base":")" + base
               + R"(","api":"openai"}}})";
    std::ofstream(q.config_dir() / "pools.toml")
        << "[composite.work]\npolicy = \"sticky\"\nswitch = \"auto\"\n"
           "sources = [\"custom/a = model-one\", \"custom/b = model-two\", \"custom/c = model-three\"]\n";
    TmuxStart start;
    start.cols = 140;
    start.args = {"--model", "work"};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "hello"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Answered by the third pair.", 30s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("limits: the model was not changed to model-two@custom/b: there is no account "
                              "\"custom/b\" in auth.json"))
        << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x9D\x96 work \xC2\xB7 model-three@custom/c")) << q.screen();
    EXPECT_EQ(composite_limit_chat_requests(provider), 2u) << provider.log();
}

// The status row names the pair a limit moved the turn to while that pair answers, and keeps the
// session's effort on it: the row tells which model and account the words on screen come from.
TEST(CompositeLimitProgram, TheStatusRowShowsTheNextPairAndItsEffortWhileItAnswers)
{
    TmuxTestProvider provider(
        R"([{"status":429,"body":"{\"error\":{\"message\":\"You have reached your usage limit\",)"
        R"(\"resets_in_seconds\":600}}"},{"hold":"second","text":"Answered by the second pair."}])");
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "settings.toml") << "effort = \"medium\"\n";
    composite_limit_two_pairs(q, provider, "auto");
    TmuxStart start;
    start.cols = 140;
    start.args = {"--model", "work"};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    ASSERT_TRUE(q.wait_screen("effort: medium")) << q.screen();
    q.send_keys({"-l", "hello"});
    q.send_keys({"Enter"});
    // The second pair is asked and holds its answer: the turn runs on it now.
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return composite_limit_chat_requests(provider) == 2; }, 30s))
        << provider.log();
    EXPECT_TRUE(q.wait_screen("\xE2\x9D\x96 work \xC2\xB7 model-two@custom/b \xC2\xB7 working")) << q.screen();
    EXPECT_TRUE(q.wait_screen("effort: medium")) << q.screen();
    provider.release("second");
    ASSERT_TRUE(q.wait_screen("Answered by the second pair.", 30s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x9D\x96 work \xC2\xB7 model-two@custom/b \xC2\xB7 ready")) << q.screen();
    // The request went without an effort: the row says so where it has room, and keeps the level.
    EXPECT_TRUE(q.wait_screen("effort: medium\xE2\x86\x92" "default/32k")) << q.screen();
}

// What the capability cache learned of the next pair's model on its connection counts when a limit
// moves the turn there: high was refused there in an earlier run, so a turn at high goes on at
// xhigh, the level above that the model still takes, instead of being sent down to medium.
TEST(CompositeLimitProgram, TheNextPairsEffortIsFittedToWhatTheCapabilityCacheLeavesItsModel)
{
    const std::string refusal =
        R"({"status": 400, "body": "{\"error\":{\"message\":\"Unsupported value: 'high' is not supported with )"
        R"(this model.\",\"type\":\"invalid_request_error\",\"param\":\"reasoning_effort\"}}"})";
    TmuxTestProvider provider(
        "[" + refusal + R"(, {"text":"Answered once on the second account."},)"
        R"({"status":429,"body":"{\"error\":{\"message\":\"You have reached your usage limit\",)"
        R"(\"resets_in_seconds\":600}}"},{"text":"Answered by the second pair."}])");
    TmuxQuarnel q;
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"openai/a":{"type":"api-key","key":"ka","base":")" + base
               + R"("},"openai/b":{"type":"api-key","key":"kb","base":")" + base + R"("}}})";
    // The second account's provider refuses high once: the cache keeps that for its model.
    ProgramRun learn;
    learn.args = {"-p", "once", "--model", "gpt-5.4@openai/b", "--effort", "high"};
    learn.env = {{"HOME", (q.dir() / "home").string()},
                 {"XDG_DATA_HOME", (q.dir() / "data").string()},
                 {"QUARNEL_CONFIG_DIR", q.config_dir().string()}};
    const ProgramOutput learned = run_quarnel(learn);
    ASSERT_EQ(learned.exit_code, 0) << learned.err;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        return read_file(q.config_dir() / "capabilities.bin").find("high") != std::string::npos;
    })) << "the refusal was never kept";

    std::ofstream(q.config_dir() / "pools.toml")
        << "[composite.work]\npolicy = \"sticky\"\nswitch = \"auto\"\n"
           "sources = [\"openai/a = gpt-5.4\", \"openai/b = gpt-5.4\"]\n";
    TmuxStart start;
    start.cols = 140;
    start.args = {"--model", "work", "--effort", "high"};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "hello"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Answered by the second pair.", 30s)) << q.screen();
    const ProgramOutput read = run_python(
        "import json, sys\nprint([(l['headers']['authorization'], l['body'].get('reasoning_effort')) for l in "
        "(json.loads(t) for t in sys.stdin if t.strip()) if l['method'] == 'POST'])\n",
        provider.log());
    EXPECT_EQ(read.out, "[('Bearer kb', 'high'), ('Bearer kb', 'medium'), ('Bearer ka', 'high'), "
                        "('Bearer kb', 'xhigh')]\n")
        << read.err;
}

} // namespace
} // namespace quarnel::test
