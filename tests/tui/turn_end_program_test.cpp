// How a turn ends, as a person meets it in a real terminal (tmux) on the scripted provider: Esc
// during an answer says the turn was interrupted, once; a provider that cannot be reached leaves
// the banner that waits for the network, and the turn goes on by itself when the provider is
// back; Esc calls that wait off. A provider's error is told once, as an error line with the
// provider's own message; a refused key offers the sign-in, a rate limit the wait for its reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/process_group.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace turn_end_program {

using namespace std::chrono_literals;

constexpr std::string_view INPUT_ROW = "\xe2\x80\xba"; // "›"
const std::string INTERRUPTED = "\xE2\xA8\xAF interrupted";
const std::string WAITING = "\xE2\x86\xBB waiting for the network\xE2\x80\xA6 \xE2\x80\x94 continuing when it is back "
                            "(Esc cancels)";
const std::string UNREACHABLE = "the provider is unreachable";

// The scripted provider (chat completions) that a test stops and brings back on the same port.
class Provider {
public:
    explicit Provider(const std::string& script) { std::ofstream(m_dir / "script.json") << script; }
    ~Provider() { stop(); }

    // Listens on `port`, or on any free port when it is empty.
    void start(const std::string& port = {})
    {
        std::filesystem::remove(m_dir / "port");
        const std::string d = m_dir.path().string();
        const std::string line = "'" + python3_path() + "' '" + PROVIDER_SERVER + "' serve chat '" + d +
                                 "/script.json' '" + d + "/port' '" + d + "/log' 120 " + port +
                                 " >/dev/null 2>&1 & echo $! > '" + d + "/pid'";
        const ProgramOutput started = run_program("/bin/sh", {{"-c", line}, {}, {}, {}, {}});
        ASSERT_EQ(started.exit_code, 0) << started.err;
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return !read_file(m_dir / "port").empty(); }, 15s))
            << "the provider did not start";
        m_port = read_file(m_dir / "port");
    }
    void stop()
    {
        const std::string pid = read_file(m_dir / "pid");
        std::filesystem::remove(m_dir / "pid");
        if (pid.empty())
            return;
        const pid_t id = pid_t(std::stoi(pid));
        const std::string mark = m_dir.path().string();
        if (!signal_own_process(id, mark, SIGTERM))
            return;
        // Gone once the port refuses: the program's next request must find nobody.
        TmuxQuarnel::wait_for([&] { return !signal_own_process(id, mark, 0); }, 10s);
    }
    const std::string& port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + m_port + "/v1/chat/completions"; }
    std::string log() const { return read_file(m_dir / "log"); }
    // The model list a key check asks for.
    void serve_models(const std::string& json) const { std::ofstream(m_dir / "models.json") << json; }
    // The keys its key check answers 401 (a JSON list).
    void refuse_keys(const std::string& json) const { std::ofstream(m_dir / "refused_keys.json") << json; }

private:
    TempDir m_dir;
    std::string m_port;
};

void start_drawn(TmuxQuarnel& q, const Provider& provider)
{
    TmuxStart start;
    start.cols = 110;
    start.rows = 36;
    start.args = {"--model", "m@openai", "--url", provider.url()};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen(std::string(INPUT_ROW))) << q.screen();
}

void say(TmuxQuarnel& q, const std::string& words)
{
    q.send_keys({"-l", words});
    q.send_keys({"Enter"});
}

size_t lines_holding(TmuxQuarnel& q, const std::string& text)
{
    const std::vector<std::string> lines = q.screen_lines();
    return size_t(std::ranges::count_if(lines, [&](const std::string& line) { return line.contains(text); }));
}

// The row of the first screen line holding `text`; -1 when none does.
int row_of(TmuxQuarnel& q, const std::string& text)
{
    const std::vector<std::string> lines = q.screen_lines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].contains(text))
            return int(i);
    return -1;
}

TEST(TurnEndProgram, EscDuringAnAnswerSaysInterruptedOnceAboveTheSignature)
{
    Provider provider(R"([{"text": "alpha beta gamma delta epsilon zeta eta theta", "pieces": 8, "pace": 1.0}])");
    provider.start();
    TmuxQuarnel q;
    start_drawn(q, provider);
    say(q, "tell me");
    ASSERT_TRUE(q.wait_screen("alpha", 15s)) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen(INTERRUPTED, 15s)) << q.screen();
    // The turn is over: the prompt is ready again and the line stands once, under the words
    // and above the turn's signature.
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().contains("ready"); }, 15s)) << q.screen();
    EXPECT_EQ(lines_holding(q, INTERRUPTED), 1u) << q.screen();
    EXPECT_LT(row_of(q, "alpha"), row_of(q, INTERRUPTED)) << q.screen();
    EXPECT_LT(row_of(q, INTERRUPTED), row_of(q, "\xE2\x94\x97 m")) << q.screen();
}

TEST(TurnEndProgram, LostNetworkWaitsAndTheTurnGoesOnWhenTheProviderIsBack)
{
    Provider provider(R"([{"text": "back again"}])");
    provider.start();
    const std::string port = provider.port();
    TmuxQuarnel q;
    start_drawn(q, provider);
    provider.stop();
    say(q, "hello");
    ASSERT_TRUE(q.wait_screen(WAITING, 20s)) << q.screen();
    EXPECT_EQ(lines_holding(q, UNREACHABLE), 1u) << "the failure is told once\n" << q.screen();
    EXPECT_LT(row_of(q, UNREACHABLE), row_of(q, WAITING)) << q.screen();

    provider.start(port);
    // The first wait after a lost network is a quarter of a minute.
    ASSERT_TRUE(q.wait_screen("back again", 60s)) << q.screen();
    EXPECT_TRUE(q.screen().contains("\xE2\x86\xBB continuing where the turn was cut")) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return !q.screen().contains(WAITING); })) << q.screen();
    EXPECT_TRUE(provider.log().contains("\"method\": \"POST\"")) << provider.log();
}

TEST(TurnEndProgram, EscCallsTheWaitForTheNetworkOff)
{
    Provider provider(R"([{"text": "back again"}])");
    provider.start();
    TmuxQuarnel q;
    start_drawn(q, provider);
    provider.stop();
    say(q, "hello");
    ASSERT_TRUE(q.wait_screen(WAITING, 20s)) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("\xE2\x86\xBB auto-continue cancelled")) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return !q.screen().contains(WAITING); })) << q.screen();
}

// The status row of the session, its last screen line.
std::string status_row(TmuxQuarnel& q)
{
    const std::vector<std::string> lines = q.screen_lines();
    return lines.empty() ? std::string() : lines.back();
}

TEST(TurnEndProgram, AProvidersErrorIsToldOnceWithItsOwnMessage)
{
    struct Case {
        const char* what;
        std::string answer;
        std::string error_line;  // the error line the person reads
        std::string offer;       // the line that says what comes next
        std::string gone;        // what is not shown
    };
    const Case cases[] = {
        {"a request the provider refuses",
         R"({"status": 400, "body": "{\"error\": {\"message\": \"the prompt is malformed\", \"type\": \"invalid_request_error\"}}"})",
         "error: the prompt is malformed", "", "\xE2\x86\xBB "},
        {"a refused key",
         R"({"status": 401, "body": "{\"error\": {\"message\": \"Incorrect API key provided\"}}"})",
         "error: Incorrect API key provided",
         "  Enter (or Ctrl+L) sign in to openai \xC2\xB7 F2 another model \xC2\xB7 the turn waits", "key not accepted"},
        {"a rate limit",
         R"({"status": 429, "body": "{\"error\": {\"message\": \"Rate limit reached for requests\"}}", "headers": {"Retry-After": "1"}})",
         "error: Rate limit reached for requests", "\xE2\x86\xBB limit resets in 1m \xE2\x80\x94 continuing then (Esc cancels)",
         "\xE2\x86\xBB waiting for the network"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Provider provider("[" + c.answer + "]");
        provider.start();
        TmuxQuarnel q;
        start_drawn(q, provider);
        say(q, "hello");
        ASSERT_TRUE(q.wait_screen(c.error_line, 40s)) << q.screen();
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return status_row(q).contains("ready"); }, 15s)) << q.screen();
        EXPECT_EQ(lines_holding(q, c.error_line), 1u) << q.screen();
        EXPECT_FALSE(q.screen().contains("the provider answered")) << "the raw answer stays in the log\n" << q.screen();
        EXPECT_FALSE(q.screen().contains("\"message\"")) << q.screen();
        EXPECT_FALSE(q.screen().contains(c.gone)) << q.screen();
        if (!c.offer.empty()) {
            EXPECT_TRUE(q.screen().contains(c.offer)) << q.screen();
            EXPECT_LT(row_of(q, c.error_line), row_of(q, c.offer)) << q.screen();
        }
        // The session runs on a plain account: the status row marks no composite.
        EXPECT_FALSE(status_row(q).contains("\xE2\x9D\x96")) << status_row(q);
    }
}

// The sign-in a refused key offers asks a key provider for a new key on the console, the input
// not shown, and checks it at the address the session uses (--url, or QUARNEL_BASE_URL): a key
// the provider refuses too is said in one line and nothing is written, the turn still waiting; a
// key it takes is written down and the waiting turn goes on with it.
class RefusedKeySignIn : public testing::TestWithParam<bool> {};

TEST_P(RefusedKeySignIn, EnterTakesANewKeyAndTheTurnGoesOn)
{
    const bool address_in_env = GetParam();
    Provider provider(R"([{"status": 401, "body": "{\"error\": {\"message\": \"Incorrect API key provided\"}}"},
                          {"text": "resumed with the new key"}])");
    provider.serve_models(R"({"object": "list", "data": [{"id": "m", "object": "model"}]})");
    provider.refuse_keys(R"(["sk-wrong-2"])");
    provider.start();
    TmuxQuarnel q;
    if (address_in_env) {
        TmuxStart start;
        start.cols = 110;
        start.rows = 36;
        start.args = {"--model", "m@openai"};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
        q.start(start);
        ASSERT_TRUE(q.wait_screen(std::string(INPUT_ROW))) << q.screen();
    } else {
        start_drawn(q, provider);
    }
    say(q, "hello");
    ASSERT_TRUE(q.wait_screen("Enter (or Ctrl+L) sign in to openai", 40s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().contains("ready"); }, 15s)) << q.screen();
    const auto sign_in_with = [&](const std::string& key) {
        q.send_keys({"Enter"});
        ASSERT_TRUE(q.wait_screen("the input is not shown", 20s)) << q.screen();
        q.send_keys({"-l", key});
        q.send_keys({"Enter"});
    };

    sign_in_with("sk-wrong-2");
    const std::string refused = "sign-in did not take: attention: key rejected (401)";
    ASSERT_TRUE(q.wait_screen(refused, 30s)) << q.screen();
    EXPECT_EQ(lines_holding(q, refused), 1u) << q.screen();
    EXPECT_FALSE(q.screen().contains("sk-wrong-2")) << "the key is never shown\n" << q.screen();
    EXPECT_FALSE(std::filesystem::exists(q.config_dir() / "auth.json") &&
                 read_file(q.config_dir() / "auth.json").contains("sk-wrong-2"))
        << "a refused key is not written down";
    const auto chat_requests = [&] {
        const std::string log = provider.log();
        size_t count = 0;
        for (size_t at = log.find("\"method\": \"POST\""); at != std::string::npos;
             at = log.find("\"method\": \"POST\"", at + 1))
            ++count;
        return count;
    };
    EXPECT_EQ(chat_requests(), 1u) << "the turn waits: no request with the refused key\n" << provider.log();

    sign_in_with("sk-good-2");
    ASSERT_TRUE(q.wait_screen("resumed with the new key", 40s)) << q.screen();
    // The key is the session's own sign-in: the worker, which reads it again before the turn
    // goes on, does not tell it as a change made elsewhere.
    EXPECT_FALSE(q.screen().contains("outside this session")) << q.screen();
    EXPECT_FALSE(q.screen().contains("--import is only for cursor")) << q.screen();
    EXPECT_FALSE(q.screen().contains("sk-good-2")) << q.screen();
    const std::string log = provider.log();
    EXPECT_TRUE(log.contains("/v1/models")) << "the key is checked at the session's address\n" << log;
    const size_t last_chat = log.rfind("\"method\": \"POST\"");
    ASSERT_NE(last_chat, std::string::npos) << log;
    const size_t line_end = log.find('\n', last_chat);
    const std::string last_line = log.substr(log.rfind('\n', last_chat) + 1, line_end - log.rfind('\n', last_chat));
    EXPECT_TRUE(last_line.contains("Bearer sk-good-2")) << last_line;
    EXPECT_TRUE(read_file(q.config_dir() / "auth.json").contains("sk-good-2"));
}

INSTANTIATE_TEST_SUITE_P(TurnEndProgram, RefusedKeySignIn, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("AddressFromTheEnvironment") : std::string("AddressFromUrl");
                         });

TEST(TurnEndProgram, WordsWrittenBeforeAnErrorStayAboveIt)
{
    Provider provider(
        R"([{"text": "partial words here", "error": {"type": "invalid_request_error", "message": "the request broke the rules"}}])");
    provider.start();
    TmuxQuarnel q;
    start_drawn(q, provider);
    say(q, "hello");
    const std::string error_line = "error: provider error invalid_request_error: the request broke the rules";
    ASSERT_TRUE(q.wait_screen(error_line, 40s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return status_row(q).contains("ready"); }, 15s)) << q.screen();
    EXPECT_EQ(lines_holding(q, error_line), 1u) << q.screen();
    ASSERT_GE(row_of(q, "partial words here"), 0) << q.screen();
    EXPECT_LT(row_of(q, "partial words here"), row_of(q, error_line)) << q.screen();
}

} // namespace turn_end_program
} // namespace quarnel::test
