// The whole program in tmux against the scripted provider: follow-up prompts under an answer.
// An answer that ends with its own follow-ups block shows them as the card, digits select and
// Enter sends them; a plain answer has the worker ask the model for them; `/follow-ups 5` asks
// for five and replaces the card; the refresh key merges new prompts with the selected ones; and
// the journal keeps the offer and the pick; a finished list stays in the transcript with what came
// of it, and a continued session shows it again; on an agy-cli session the request is refused.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

const std::string S1 = "\\u2605";
const std::string S2 = S1 + S1;
const std::string S3 = S2 + S1;

// A follow-ups line as the model writes it, inside a JSON script's string.
std::string block_of(const std::vector<std::string>& prompts)
{
    std::string out = "<quarnel-follow-ups>[";
    for (size_t i = 0; i < prompts.size(); ++i)
        out += (i ? ",\\\"" : "\\\"") + prompts[i] + "\\\"";
    return out + "]</quarnel-follow-ups>";
}

void follow_ups_start(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

size_t follow_ups_count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The last request the provider logged.
std::string last_request(const std::string& log)
{
    const size_t end = log.find_last_not_of('\n');
    if (end == std::string::npos)
        return {};
    const size_t start = log.rfind('\n', end);
    return log.substr(start == std::string::npos ? 0 : start + 1);
}

// The one session journal under the data directory.
std::optional<std::filesystem::path> only_journal(const std::filesystem::path& data)
{
    std::optional<std::filesystem::path> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(data, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().extension() != ".jsonl" || it->path().parent_path().parent_path().filename() != "sessions")
            continue;
        if (found)
            return std::nullopt;
        found = it->path();
    }
    return found;
}

TEST(FollowUpsProgram, TheAnswersOwnBlockIsTheCardAndEnterSendsTheSelectedPrompts)
{
    const std::string script = "[{\"text\": \"Here is the answer.\\n" +
                               block_of({S3 + " run the parser tests", S2 + " write the docs", S1 + " tidy the imports"}) +
                               "\"}, {\"text\": \"second answer\"}]";
    TmuxTestProvider provider(script);
    TmuxQuarnel q;
    follow_ups_start(q, provider);
    type_and_enter(q, "fix the parser");
    ASSERT_TRUE(q.wait_screen("Here is the answer.", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("run the parser tests", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("tidy the imports")) << q.screen();
    EXPECT_EQ(q.screen().find("quarnel-follow-ups"), std::string::npos) << "the block is no text: " << q.screen();
    // The answer carried its prompts: the worker asks for none.
    EXPECT_EQ(provider.follow_ups_log(), "");

    q.send_keys({"1"});
    q.send_keys({"3"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("second answer", 20s)) << q.screen();
    const std::string log = provider.log();
    EXPECT_EQ(follow_ups_count_of(log, "\"method\": \"POST\""), 2u) << log;
    EXPECT_NE(log.rfind("run the parser tests\\ntidy the imports"), std::string::npos) << log;
    EXPECT_EQ(log.find("write the docs\\n"), std::string::npos) << "an unselected prompt stays behind: " << log;

    // The offer and the person's pick are in the session's journal.
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::optional<std::filesystem::path> journal = only_journal(q.dir() / "data");
            return journal && read_file(*journal).find("\"pick\"") != std::string::npos;
        },
        15s))
        << q.screen();
    const std::string journal = read_file(*only_journal(q.dir() / "data"));
    EXPECT_NE(journal.find("\"offer\""), std::string::npos) << journal;
    EXPECT_NE(journal.find("run the parser tests"), std::string::npos) << journal;
}

// A list finished with stays in the transcript as what came of it: the prompts sent are ticked
// and the others struck out, with their stars; a list answered with a prompt of the person's own
// is headed "own prompt".
TEST(FollowUpsProgram, AFinishedListStaysInTheTranscriptWithWhatCameOfIt)
{
    const std::string script = "[{\"text\": \"Here is the answer.\\n" +
                               block_of({S3 + " run the parser tests", S2 + " write the docs", S1 + " tidy the imports"}) +
                               "\"}, {\"text\": \"second answer\\n" +
                               block_of({"lint the tree", "bump the version", "update the notes"}) +
                               "\"}, {\"text\": \"third answer\"}]";
    TmuxTestProvider provider(script);
    TmuxQuarnel q;
    follow_ups_start(q, provider);
    type_and_enter(q, "fix the parser");
    ASSERT_TRUE(q.wait_screen("tidy the imports", 20s)) << q.screen();
    q.send_keys({"1"});
    q.send_keys({"3"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("second answer", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x9C\x93 1 \xE2\x98\x85\xE2\x98\x85\xE2\x98\x85 run the parser tests", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x9C\x97 2 \xE2\x98\x85\xE2\x98\x85 write the docs")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x9C\x93 3 \xE2\x98\x85 tidy the imports")) << q.screen();
    // Above the message it became.
    const std::string sent = q.screen();
    EXPECT_LT(sent.find("\xE2\x9C\x93 3 \xE2\x98\x85 tidy the imports"), sent.find("\xE2\x96\x8C run the parser tests"))
        << sent;

    ASSERT_TRUE(q.wait_screen("update the notes", 20s)) << q.screen();
    type_and_enter(q, "something else entirely");
    ASSERT_TRUE(q.wait_screen("third answer", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("own prompt", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x9C\x97 1 lint the tree")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x9C\x97 3 update the notes")) << q.screen();
    EXPECT_EQ(q.screen().find("\xE2\x9C\x93 1 lint"), std::string::npos) << q.screen();
}

// A session continued with -c shows its follow-up lists where they were offered, with what came
// of them: the journal's offer and pick.
TEST(FollowUpsProgram, AContinuedSessionShowsItsFollowUpListsWithWhatCameOfThem)
{
    const std::string script = "[{\"text\": \"Here is the answer.\\n" +
                               block_of({S3 + " run the parser tests", S2 + " write the docs", S1 + " tidy the imports"}) +
                               "\"}, {\"text\": \"second answer\"}]";
    TmuxTestProvider provider(script);
    TmuxQuarnel first;
    follow_ups_start(first, provider);
    type_and_enter(first, "fix the parser");
    ASSERT_TRUE(first.wait_screen("tidy the imports", 20s)) << first.screen();
    first.send_keys({"2"});
    first.send_keys({"Enter"});
    ASSERT_TRUE(first.wait_screen("second answer", 20s)) << first.screen();
    // The pick is in the journal before the session ends.
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::optional<std::filesystem::path> journal = only_journal(first.dir() / "data");
            return journal && read_file(*journal).find("\"pick\"") != std::string::npos;
        },
        15s))
        << first.screen();
    first.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return first.exit_status().has_value(); }, 15s)) << first.screen();

    TmuxQuarnel second;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.cwd = first.work_dir();
    start.args = {"--model", "test-model@openai", "-c"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (first.dir() / "data").string()}, {"QUARNEL_CONFIG_DIR", first.config_dir().string()}};
    second.start(start);
    ASSERT_TRUE(second.wait_screen("second answer", 20s)) << second.screen();
    EXPECT_TRUE(second.wait_screen("\xE2\x9C\x97 1 run the parser tests", 10s)) << second.screen();
    EXPECT_TRUE(second.wait_screen("\xE2\x9C\x93 2 write the docs")) << second.screen();
    EXPECT_TRUE(second.wait_screen("\xE2\x9C\x97 3 tidy the imports")) << second.screen();
    // Where it was offered: under the first answer, above the message that answered it.
    const std::string screen = second.screen();
    EXPECT_LT(screen.find("Here is the answer."), screen.find("\xE2\x9C\x93 2 write the docs")) << screen;
    EXPECT_LT(screen.find("\xE2\x9C\x93 2 write the docs"), screen.find("\xE2\x96\x8C write the docs")) << screen;
}

// `/rewind` draws the messages that stay again, and with them the follow-up lists offered among
// them, with what came of them.
TEST(FollowUpsProgram, ARewindKeepsTheFollowUpListsOfTheMessagesThatStay)
{
    const std::string script = "[{\"text\": \"Here is the answer.\\n" +
                               block_of({S3 + " run the parser tests", S2 + " write the docs", S1 + " tidy the imports"}) +
                               "\"}, {\"text\": \"second answer\"}, {\"text\": \"third answer\"}]";
    TmuxTestProvider provider(script);
    TmuxQuarnel q;
    follow_ups_start(q, provider);
    type_and_enter(q, "fix the parser");
    ASSERT_TRUE(q.wait_screen("tidy the imports", 20s)) << q.screen();
    q.send_keys({"2"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("second answer", 20s)) << q.screen();
    type_and_enter(q, "more words");
    ASSERT_TRUE(q.wait_screen("third answer", 20s)) << q.screen();

    type_and_enter(q, "/rewind 3");
    ASSERT_TRUE(q.wait_screen("back to before your message 3", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x9C\x97 1 run the parser tests", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x9C\x93 2 write the docs")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x9C\x97 3 tidy the imports")) << q.screen();
    const std::string screen = q.screen();
    EXPECT_EQ(screen.find("third answer"), std::string::npos) << screen;
    EXPECT_LT(screen.find("Here is the answer."), screen.find("\xE2\x9C\x93 2 write the docs")) << screen;
    q.send_keys({"C-u"});
}

// Follow-ups are a one-off request outside the conversation: on an agy-cli session, whose agy
// keeps the conversation itself, the request is refused and nothing of it reaches agy.
TEST(FollowUpsProgram, OnAnAgyCliSessionTheFollowUpsRequestNeverReachesAgysConversation)
{
    TmuxQuarnel q;
    const std::filesystem::path agy = q.dir() / "agy";
    std::filesystem::create_directories(agy);
    std::ofstream(agy / "script.json") << R"([{"records": [
        {"event": "step_update", "step_update": {"conversation_id": "$CONV", "step_type": "agent_response",
         "state": "ACTIVE", "text_delta": "Hello from agy"}},
        {"event": "result", "conversation_id": "$CONV", "result": {"conversation_id": "$CONV", "status": "SUCCESS",
         "usage": {"input_tokens": 120, "output_tokens": 30}}}]},
        {"records": [{"event": "result", "conversation_id": "$CONV", "result": {"conversation_id": "$CONV",
         "status": "SUCCESS"}}]}])";
    std::ofstream(agy / "agy") << "#!/bin/sh\nexec '" << python3_path() << "' '" QUARNEL_SOURCE_DIR
                                  "/tests/cli/oneshot/fake_agy.py' '"
                               << agy.string() << "' \"$@\"\n";
    std::filesystem::permissions(agy / "agy", std::filesystem::perms::owner_all);
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "gemini-3-flash@agy-cli"};
    // agy runs its own tools: only a session that lets every call through may delegate to it.
    start.env = {{"QUARNEL_AGY", (agy / "agy").string()}, {"QUARNEL_PERMISSION", "yolo"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "hi");
    ASSERT_TRUE(q.wait_screen("Hello from agy", 15s)) << q.screen();
    type_and_enter(q, "/follow-ups");
    EXPECT_TRUE(q.wait_screen("agy-cli: this request cannot be delegated as text", 15s)) << q.screen();
    // agy was given the person's message only.
    EXPECT_EQ(follow_ups_count_of(read_file(agy / "log"), "{\"input\": "), 1u) << read_file(agy / "log");
}

TEST(FollowUpsProgram, APlainAnswerHasTheWorkerAskForFollowUps)
{
    const std::string script = "[{\"text\": \"plain answer\"}, {\"follow_ups\": true, \"text\": \"" +
                               block_of({S2 + " add a regression test", S1 + " rename the flag", "check the log"}) +
                               "\"}]";
    TmuxTestProvider provider(script);
    TmuxQuarnel q;
    follow_ups_start(q, provider);
    type_and_enter(q, "fix the parser");
    ASSERT_TRUE(q.wait_screen("plain answer", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("add a regression test", 15s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("rename the flag")) << q.screen();
    const std::string asked = provider.follow_ups_log();
    EXPECT_EQ(follow_ups_count_of(asked, "\"method\": \"POST\""), 1u) << asked;
    EXPECT_NE(asked.find("Suggest 3-8 next prompts"), std::string::npos) << asked;
    EXPECT_NE(asked.find("fix the parser"), std::string::npos) << "the conversation goes with it: " << asked;
    EXPECT_EQ(follow_ups_count_of(provider.log(), "\"method\": \"POST\""), 1u) << provider.log();
}

// While the follow-ups are being made at rest a row says so above the input, with the count
// when the person asked for one, and it goes when the card comes.
TEST(FollowUpsProgram, ARowStandsAboveTheInputWhileFollowUpsAreMade)
{
    const std::string script =
        "[{\"text\": \"plain answer\"}, {\"follow_ups\": true, \"hold\": \"first\", \"text\": \"" +
        block_of({S2 + " first card one", "first card two", "first card three"}) +
        "\"}, {\"follow_ups\": true, \"hold\": \"second\", \"text\": \"" +
        block_of({S3 + " asked one", "asked two", "asked three", "asked four"}) + "\"}]";
    TmuxTestProvider provider(script);
    TmuxQuarnel q;
    follow_ups_start(q, provider);
    type_and_enter(q, "fix the parser");
    ASSERT_TRUE(q.wait_screen("plain answer", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("\u25c7 generating follow-ups\u2026", 5s)) << q.screen();
    provider.release("first");
    ASSERT_TRUE(q.wait_screen("first card one", 20s)) << q.screen();
    EXPECT_EQ(q.screen().find("generating follow-ups"), std::string::npos) << q.screen();

    type_and_enter(q, "/follow-ups 4");
    EXPECT_TRUE(q.wait_screen("\u25c7 generating 4 follow-ups\u2026", 5s)) << q.screen();
    provider.release("second");
    ASSERT_TRUE(q.wait_screen("asked four", 20s)) << q.screen();
    EXPECT_EQ(q.screen().find("\u25c7 generating"), std::string::npos) << q.screen();
}

// While a turn runs `/follow-ups` is refused in its own words and asks the model nothing.
TEST(FollowUpsProgram, FollowUpsDuringATurnIsRefused)
{
    const std::string script = "[{\"hold\": \"slow\", \"text\": \"slow answer " +
                               block_of({S2 + " first card one", "first card two", "first card three"}) + "\"}]";
    TmuxTestProvider provider(script);
    TmuxQuarnel q;
    follow_ups_start(q, provider);
    type_and_enter(q, "fix the parser");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return follow_ups_count_of(provider.log(), "\"method\": \"POST\"") == 1; }, 10s))
        << q.screen();
    type_and_enter(q, "/follow-ups 5");
    EXPECT_TRUE(q.wait_screen("wait for the current turn to finish before generating follow-ups", 3s)) << q.screen();
    provider.release("slow");
    ASSERT_TRUE(q.wait_screen("slow answer", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("first card one", 10s)) << q.screen();
    EXPECT_EQ(follow_ups_count_of(provider.follow_ups_log(), "\"method\": \"POST\""), 0u) << provider.follow_ups_log();
}

TEST(FollowUpsProgram, FollowUpsFiveAsksForFiveAndReplacesTheCard)
{
    const std::string script =
        "[{\"text\": \"plain answer\"}, {\"follow_ups\": true, \"text\": \"" +
        block_of({S2 + " first card one", "first card two", "first card three"}) +
        "\"}, {\"follow_ups\": true, \"text\": \"" +
        block_of({S3 + " asked one", "asked two", "asked three", "asked four", "asked five"}) + "\"}]";
    TmuxTestProvider provider(script);
    TmuxQuarnel q;
    follow_ups_start(q, provider);
    type_and_enter(q, "fix the parser");
    ASSERT_TRUE(q.wait_screen("first card one", 20s)) << q.screen();

    type_and_enter(q, "/follow-ups 9");
    EXPECT_TRUE(q.wait_screen("`/follow-ups` takes a count from 3 to 8 (for example `/follow-ups 5`)")) << q.screen();
    type_and_enter(q, "/follow-ups 5");
    ASSERT_TRUE(q.wait_screen("asked five", 15s)) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("first card one") == std::string::npos; }))
        << "the card was replaced: " << q.screen();
    const std::string asked = provider.follow_ups_log();
    EXPECT_EQ(follow_ups_count_of(asked, "\"method\": \"POST\""), 2u) << asked;
    EXPECT_NE(asked.find("Suggest exactly 5 next prompts"), std::string::npos) << asked;
    EXPECT_NE(asked.find("Offer fresh prompts different from these already shown"), std::string::npos) << asked;
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
}

TEST(FollowUpsProgram, TheRefreshKeyMergesNewPromptsWithTheSelectedOnes)
{
    const std::string script =
        "[{\"text\": \"Here is the answer.\\n" +
        block_of({S3 + " keep this one", "drop this one", "and this one"}) + "\"}, {\"follow_ups\": true, \"text\": \"" +
        block_of({S2 + " fresh idea one", "keep this one", S1 + " fresh idea two"}) + "\"}, {\"text\": \"sent answer\"}]";
    TmuxTestProvider provider(script);
    TmuxQuarnel q;
    follow_ups_start(q, provider);
    type_and_enter(q, "fix the parser");
    ASSERT_TRUE(q.wait_screen("drop this one", 20s)) << q.screen();
    q.send_keys({"1"});
    q.send_keys({"0"});
    ASSERT_TRUE(q.wait_screen("fresh idea two", 15s)) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("drop this one") == std::string::npos; }))
        << "the unselected prompts gave way: " << q.screen();
    const std::string asked = provider.follow_ups_log();
    EXPECT_NE(asked.find("Offer fresh prompts different from these already shown"), std::string::npos) << asked;
    EXPECT_NE(asked.find("drop this one"), std::string::npos) << "the shown prompts go with it: " << asked;

    // The selected prompt stayed selected: Enter sends it alone.
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("sent answer", 20s)) << q.screen();
    const std::string last = last_request(provider.log());
    EXPECT_NE(last.find("keep this one"), std::string::npos) << last;
    EXPECT_EQ(last.find("fresh idea one\\n"), std::string::npos) << "only the selected prompt: " << last;
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::optional<std::filesystem::path> journal = only_journal(q.dir() / "data");
            return journal && read_file(*journal).find("\"pick\"") != std::string::npos;
        },
        15s))
        << q.screen();
}

} // namespace
} // namespace quarnel::test
