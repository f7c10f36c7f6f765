// agy-cli sessions in the terminal UI, with a stand-in agy program (fake_agy.py) named by
// QUARNEL_AGY: a model name agy does not have is agy's to refuse, and the person reads agy's
// refusal; an in-place restart stops the agy child, and the successor goes on in agy's own
// conversation; a rewound history, `/new` and `/resume` each go to agy in the conversation that
// belongs to them.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* SESSION_ARGS = "\"--disable-slash-commands\"";
constexpr const char* HELLO_TURN = R"({"records": [
    {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "agent_response",
     "state": "ACTIVE", "text_delta": "Hello from agy"}},
    {"event": "result", "conversation_id": "$CONV", "result": {"conversation_id": "$CONV", "status": "SUCCESS",
     "usage": {"input_tokens": 120, "output_tokens": 30}}}]})";
constexpr const char* MODEL_NOT_FOUND = "agy-cli: select a valid, explicit agy model and matching effort (model not found)";

size_t agy_count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Waits until `text` stands under the person's message `prompt` on the screen.
bool wait_under(TmuxQuarnel& q, const std::string& prompt, const std::string& text)
{
    return TmuxQuarnel::wait_for(
        [&] {
            const std::string screen = q.screen();
            const size_t asked = screen.rfind("\xe2\x96\x8c " + prompt);
            return asked != std::string::npos && screen.find(text, asked) != std::string::npos;
        },
        std::chrono::seconds(15));
}

// The stand-in's folder in the test's home, with its turns and its launcher; `linger` keeps the
// stand-in alive a minute after its input is closed.
std::filesystem::path fake_agy(TmuxQuarnel& q, const std::string& script, bool linger = false)
{
    const std::filesystem::path agy = q.dir() / "agy";
    std::filesystem::create_directories(agy);
    std::ofstream(agy / "script.json") << script;
    if (linger)
        std::ofstream(agy / "linger") << "";
    std::ofstream(agy / "agy") << "#!/bin/sh\nexec '" << python3_path() << "' '" QUARNEL_SOURCE_DIR
                                  "/tests/cli/oneshot/fake_agy.py' '"
                               << agy.string() << "' \"$@\"\n";
    std::filesystem::permissions(agy / "agy", std::filesystem::perms::owner_all);
    return agy;
}

void agy_start(TmuxQuarnel& q, const std::filesystem::path& agy, const std::string& model)
{
    TmuxStart start;
    start.cols = 200;
    start.rows = 40;
    start.args = {"--model", model};
    // agy runs its own tools: only a session that lets every call through may delegate to it.
    start.env = {{"QUARNEL_AGY", (agy / "agy").string()}, {"QUARNEL_PERMISSION", "yolo"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

// The names include ones the built-in tables know elsewhere as taking no effort: agy-cli takes
// no "off", so none of them may be refused for an effort the person never asked for.
TEST(AgyProgram, AModelAgyDoesNotHaveReadsAsNotFoundAtStartAndAfterModel)
{
    TmuxQuarnel q;
    const std::filesystem::path agy = fake_agy(q, R"([{"records": [], "stderr": "Error: unknown model\n", "exit": 1}])");
    agy_start(q, agy, "gpt-4o@agy-cli");

    const std::string models[] = {"gpt-4o", "gemini-2.0-flash", "NOSUCH"};
    for (size_t i = 0; i < std::size(models); ++i) {
        SCOPED_TRACE(models[i]);
        if (i > 0) {
            type_and_enter(q, "/model " + models[i] + "@agy-cli");
            ASSERT_TRUE(q.wait_screen("the session goes on with " + models[i] + "@agy-cli")) << q.screen();
        }
        const std::string prompt = "hello " + std::to_string(i);
        type_and_enter(q, prompt);
        // The refusal stands under this prompt.
        EXPECT_TRUE(wait_under(q, prompt, MODEL_NOT_FOUND)) << q.screen();
        EXPECT_EQ(q.screen().find("Off is not established"), std::string::npos) << q.screen();
        // agy itself was asked about the name.
        const std::string log = read_file(agy / "log");
        EXPECT_EQ(agy_count_of(log, "\"--model\", \"" + models[i] + "\""), 1u) << log;
    }
}


// Whether the process runs (a process that ended and was not yet reaped does not).
bool process_runs(int pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The process id of the first delegated session in the stand-in's log (it is also asked for the
// usage, on a line of its own); 0 when there is none.
int session_pid(const std::string& log)
{
    const size_t session_at = log.find(SESSION_ARGS);
    const size_t pid_at = session_at == std::string::npos ? session_at : log.find("\"pid\": ", session_at);
    return pid_at == std::string::npos ? 0 : std::stoi(log.substr(pid_at + 7));
}

// The in-place restart replaces the program's image; an agy child left behind would go on with
// nobody reading it, so the restart stops it, and the successor starts agy again on the recorded
// conversation with only the new message.
TEST(AgyProgram, ARestartStopsTheAgyChildAndTheSessionGoesOnInAgysConversation)
{
    TmuxQuarnel q;
    const std::filesystem::path agy = fake_agy(q, std::string("[") + HELLO_TURN + "]", true);
    agy_start(q, agy, "gemini-3-flash@agy-cli");
    type_and_enter(q, "remember the walrus");
    ASSERT_TRUE(q.wait_screen("Hello from agy", 15s)) << q.screen();
    const int pid = session_pid(read_file(agy / "log"));
    ASSERT_TRUE(process_runs(pid)) << "agy waits for the next message";

    type_and_enter(q, "/restart");
    ASSERT_TRUE(q.wait_screen("restarted ", 20s)) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return !process_runs(pid); }, 10s)) << "the agy child outlived the restart";

    type_and_enter(q, "and now?");
    EXPECT_TRUE(wait_under(q, "and now?", "Hello from agy")) << q.screen();
    const std::string log = read_file(agy / "log");
    EXPECT_EQ(agy_count_of(log, SESSION_ARGS), 2u) << log;
    EXPECT_EQ(agy_count_of(log, "\"--conversation\", \"conv-1\""), 1u) << log;
    // The second agy was handed the new message alone.
    const size_t last_input = log.rfind("{\"input\": ");
    ASSERT_NE(last_input, std::string::npos) << log;
    EXPECT_EQ(log.find("walrus", last_input), std::string::npos) << log;
    EXPECT_NE(log.find("and now?", last_input), std::string::npos) << log;
}

// agy cannot rewind its own conversation: after `/rewind` the next message starts agy afresh,
// the old agy stopped, and the history as it now stands goes with the message.
TEST(AgyProgram, AfterARewindTheNextMessageGoesToAgyInANewConversation)
{
    TmuxQuarnel q;
    const std::filesystem::path agy = fake_agy(q, std::string("[") + HELLO_TURN + ", " + HELLO_TURN + "]");
    agy_start(q, agy, "gemini-3-flash@agy-cli");
    type_and_enter(q, "first walrus");
    ASSERT_TRUE(q.wait_screen("Hello from agy", 15s)) << q.screen();
    type_and_enter(q, "second zebra");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return agy_count_of(q.screen(), "Hello from agy") >= 2; }, 15s)) << q.screen();
    const int pid = session_pid(read_file(agy / "log"));

    type_and_enter(q, "/rewind");
    ASSERT_TRUE(q.wait_screen("back to before a message of yours")) << q.screen();
    // Enter once the window lists the messages: before that it has nothing to choose.
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA second zebra")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("back to before your message 2")) << q.screen();
    q.send_keys({"C-u"});
    type_and_enter(q, "other yak");
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return agy_count_of(read_file(agy / "log"), SESSION_ARGS) == 2; }, 15s))
        << read_file(agy / "log");
    EXPECT_TRUE(wait_under(q, "other yak", "Hello from agy")) << q.screen();
    EXPECT_EQ(q.screen().find("conversation changed"), std::string::npos) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return !process_runs(pid); }, 10s)) << "the old agy was left running";

    const std::string log = read_file(agy / "log");
    EXPECT_EQ(agy_count_of(log, "\"--conversation\""), 0u) << log;
    // The new agy was given what is left of the history and the new message, not the rewound one.
    const size_t last_input = log.rfind("{\"input\": ");
    ASSERT_NE(last_input, std::string::npos) << log;
    const std::string given = log.substr(last_input);
    EXPECT_NE(given.find("first walrus"), std::string::npos) << given;
    EXPECT_NE(given.find("other yak"), std::string::npos) << given;
    EXPECT_EQ(given.find("second zebra"), std::string::npos) << given;
}

// The session's journals (their stems), in name order.
std::vector<std::string> journal_stems(const TmuxQuarnel& q)
{
    std::vector<std::string> stems;
    const std::filesystem::path sessions = q.dir() / "data" / "quarnel" / "sessions";
    if (std::filesystem::exists(sessions))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(sessions))
            if (entry.path().extension() == ".jsonl")
                stems.push_back(entry.path().stem().string());
    std::sort(stems.begin(), stems.end());
    return stems;
}

// `/new` starts agy afresh (the old agy stopped, nothing of the old conversation sent), and
// `/resume` of the first session goes on in that session's own agy conversation.
TEST(AgyProgram, NewAndResumeEachGoOnInTheirOwnAgyConversation)
{
    TmuxQuarnel q;
    const std::filesystem::path agy = fake_agy(q, std::string("[") + HELLO_TURN + ", " + HELLO_TURN + "]");
    agy_start(q, agy, "gemini-3-flash@agy-cli");
    type_and_enter(q, "first walrus");
    ASSERT_TRUE(wait_under(q, "first walrus", "Hello from agy")) << q.screen();
    const std::vector<std::string> first_session = journal_stems(q);
    ASSERT_EQ(first_session.size(), 1u);
    const int pid = session_pid(read_file(agy / "log"));

    type_and_enter(q, "/new");
    ASSERT_TRUE(q.wait_screen("the conversation has been started afresh")) << q.screen();
    type_and_enter(q, "fresh yak");
    EXPECT_TRUE(wait_under(q, "fresh yak", "Hello from agy")) << q.screen();
    EXPECT_EQ(q.screen().find("conversation changed"), std::string::npos) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return !process_runs(pid); }, 10s)) << "the old agy was left running";
    std::string log = read_file(agy / "log");
    ASSERT_EQ(agy_count_of(log, SESSION_ARGS), 2u) << log;
    std::string given = log.substr(log.rfind("{\"input\": "));
    EXPECT_NE(given.find("fresh yak"), std::string::npos) << given;
    EXPECT_EQ(given.find("first walrus"), std::string::npos) << given;

    type_and_enter(q, "/resume " + first_session[0]);
    ASSERT_TRUE(q.wait_screen("session " + first_session[0] + ": 2 messages in the history")) << q.screen();
    type_and_enter(q, "back again");
    EXPECT_TRUE(wait_under(q, "back again", "Hello from agy")) << q.screen();
    log = read_file(agy / "log");
    ASSERT_EQ(agy_count_of(log, SESSION_ARGS), 3u) << log;
    EXPECT_EQ(agy_count_of(log, "\"--conversation\", \"conv-1\""), 1u) << log;
    // Only the new message: agy holds the rest in its conversation.
    EXPECT_EQ(log.substr(log.rfind("{\"input\": ")),
              std::string(R"({"input": "{\"event\":\"user\",\"message\":{\"content\":\"back again\"}}\n"})") + "\n")
        << log;
}

// `/compact` on an agy-cli session: the summary is asked for at a lowered effort, so a new agy
// takes it in a conversation of its own, with the history as text; agy is not asked for the
// follow-up prompts of a final answer (they would stand after the summary's completion marker),
// and the history is folded on the summary that new agy wrote.
TEST(AgyProgram, CompactFoldsTheHistoryOnAgysSummary)
{
    TmuxQuarnel q;
    const std::string summary_turn = R"({"records": [
        {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "agent_response",
         "state": "ACTIVE", "text_delta": "## Goal\nSay hello.\n## Constraints\nNone\n## Decisions\nNone\n## Files and Checks\nNone\n## Unresolved Issues\nNone\n## Next Steps\nNone\n<!-- compact:complete -->"}},
        {"event": "result", "conversation_id": "$CONV", "result": {"conversation_id": "$CONV", "status": "SUCCESS"}}]})";
    const std::filesystem::path agy = fake_agy(q, std::string("[") + HELLO_TURN + "]");
    std::ofstream(agy / "script.2.json") << "[" << summary_turn << "]";
    agy_start(q, agy, "gemini-3-flash@agy-cli");
    type_and_enter(q, "first walrus");
    ASSERT_TRUE(wait_under(q, "first walrus", "Hello from agy")) << q.screen();

    type_and_enter(q, "/compact now");
    ASSERT_TRUE(q.wait_screen("history folded: ", 20s)) << q.screen();
    const std::string log = read_file(agy / "log");
    ASSERT_EQ(agy_count_of(log, SESSION_ARGS), 2u) << log;
    const std::string asked = log.substr(log.rfind("{\"input\": "));
    EXPECT_NE(asked.find("Summarize this conversation for the next coding agent"), std::string::npos) << asked;
    EXPECT_NE(asked.find("User: first walrus"), std::string::npos) << asked;
    EXPECT_EQ(asked.find("quarnel-follow-ups"), std::string::npos) << asked;

    // The next message goes to agy afresh, on the folded history.
    type_and_enter(q, "are you there");
    EXPECT_TRUE(wait_under(q, "are you there", "Hello from agy")) << q.screen();
    const std::string after = read_file(agy / "log");
    const std::string given = after.substr(after.rfind("{\"input\": "));
    EXPECT_NE(given.find("Say hello."), std::string::npos) << given;
    EXPECT_NE(given.find("are you there"), std::string::npos) << given;
}

// A slot agy found signed out is refused before agy starts again, until the person signs in
// again: the slot then binds another profile, and agy runs there.
TEST(AgyProgram, ASignedOutSlotIsRefusedUntilItIsSignedInAgain)
{
    TmuxQuarnel q;
    const std::filesystem::path agy =
        fake_agy(q, R"([{"records": [], "stderr": "Error: please sign in\n", "exit": 1}])");
    const std::filesystem::path root = q.dir() / "data" / "quarnel" / "agy-slots";
    std::filesystem::create_directories(root / ".profiles" / "p1");
    std::filesystem::create_directories(root / ".profiles" / "p2");
    const auto bind = [&](const std::string& profile) {
        std::ofstream(root / "accounts.json") << R"({"version":1,"tombstones":[],"accounts":{"work":{"profile":".profiles/)"
                                              << profile << R"(","email":"w@example.com"}}})";
    };
    bind("p1");
    agy_start(q, agy, "gemini-3-flash@agy-cli/work");
    type_and_enter(q, "first");
    ASSERT_TRUE(wait_under(q, "first", "the account needs a sign-in")) << q.screen();
    type_and_enter(q, "second");
    ASSERT_TRUE(wait_under(q, "second", "the account needs a sign-in")) << q.screen();
    EXPECT_EQ(agy_count_of(read_file(agy / "log"), SESSION_ARGS), 1u) << "the same launch is refused before agy starts";

    // Signed in again: the slot now binds another profile, and agy answers there.
    bind("p2");
    std::ofstream(agy / "script.json") << std::string("[") + HELLO_TURN + "]";
    type_and_enter(q, "/model gemini-3-flash@agy-cli");
    ASSERT_TRUE(q.wait_screen("the session goes on with gemini-3-flash@agy-cli")) << q.screen();
    type_and_enter(q, "/model gemini-3-flash@agy-cli/work");
    ASSERT_TRUE(q.wait_screen("the session goes on with gemini-3-flash@agy-cli/work")) << q.screen();
    type_and_enter(q, "third");
    EXPECT_TRUE(wait_under(q, "third", "Hello from agy")) << q.screen();
    const std::string log = read_file(agy / "log");
    EXPECT_EQ(agy_count_of(log, SESSION_ARGS), 2u) << log;
    EXPECT_NE(log.find((root / ".profiles" / "p2").string()), std::string::npos) << log;
}

} // namespace
} // namespace quarnel::test
