// A task child's permission questions: the numbered lines it writes, the answers it waits for,
// and every way a wait ends in a deny.
#include "session/oneshot/task_asker.h"
#include "agent/tool_call_summary.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace quarnel::session {
namespace {

using namespace std::chrono_literals;

agent::PermissionQuestion write_question()
{
    agent::PermissionQuestion q;
    q.id = "call_1";
    q.name = "bash";
    q.summary = "touch a";
    q.arguments = R"({"command":"touch a"})";
    q.rule = "bash(touch *)";
    q.why = "writes";
    q.note = "scratch";
    return q;
}

// The lines the asker wrote, and a writer that keeps them.
struct WrittenLines {
    std::mutex lock;
    std::vector<std::string> lines;
    TaskLineWriter writer()
    {
        return [this](std::string_view line) {
            const std::lock_guard guard(lock);
            lines.emplace_back(line);
            return true;
        };
    }
    size_t count()
    {
        const std::lock_guard guard(lock);
        return lines.size();
    }
};

void wait_for_lines(WrittenLines& written, size_t count)
{
    for (int i = 0; i < 1000 && written.count() < count; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(written.count(), count);
}

TEST(TaskAsker, QuestionsAreNumberedAndOnlyTheirOwnAnswerCounts)
{
    auto answers = std::make_shared<TaskAnswerQueue>();
    WrittenLines written;
    TaskPermissionAsker asker(answers, written.writer());
    std::future<agent::PermissionAnswer> first =
        std::async(std::launch::async, [&] { return asker.ask(write_question(), [] { return false; }); });
    wait_for_lines(written, 1);
    EXPECT_EQ(written.lines[0],
              R"~({"type":"question","ask":1,"id":"call_1","tool":"bash","summary":"touch a",)~"
              R"~("args":"{\"command\":\"touch a\"}","rule":"bash(touch *)","why":"writes","once":false,)~"
              R"~("scratch":"scratch"})~"
              "\n");
    answers->push(1, agent::PermissionAnswer{agent::PermissionAnswer::Kind::Allow, {}});
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first.get().kind, agent::PermissionAnswer::Kind::Allow);

    std::future<agent::PermissionAnswer> second =
        std::async(std::launch::async, [&] { return asker.ask(write_question(), [] { return false; }); });
    wait_for_lines(written, 2);
    EXPECT_TRUE(written.lines[1].starts_with(R"({"type":"question","ask":2,)"));
    // A late answer to the first question is dropped, and the second goes on waiting.
    answers->push(1, agent::PermissionAnswer{agent::PermissionAnswer::Kind::AllowYolo, {}});
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
    answers->push(2, agent::PermissionAnswer::deny("no"));
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(second.get(), agent::PermissionAnswer::deny("no"));
}

std::optional<std::string> asker_test_web_refusal(std::string_view query)
{
    if (query.find("sk-secret") != std::string_view::npos)
        return std::string("web: refusing a query or URL containing credentials");
    return std::nullopt;
}

// A web call let through its credential refusal goes to the parent without the credential: its
// arguments are the redaction note; any other call's arguments go whole.
TEST(TaskAsker, AWebCallHoldingACredentialIsAskedWithoutIt)
{
    static const agent::ToolSummaryServices services{.web_refusal = &asker_test_web_refusal};
    agent::tool_summary_services_install(services);
    struct Case {
        std::string tool;
        std::string arguments;
        std::string args_member;
    };
    const Case cases[] = {
        {"web_search", R"({"query":"why sk-secret-1"})", R"("args":"web_search: credential-containing arguments redacted")"},
        {"web_fetch", R"({"url":"https://x.test/?k=sk-secret-1"})",
         R"("args":"web_fetch: credential-containing arguments redacted")"},
        {"web_search", R"({"query":"weather"})", R"("args":"{\"query\":\"weather\"}")"},
        // Only a web call is guarded: the same words elsewhere are the call's own text.
        {"bash", R"({"command":"echo sk-secret-1"})", R"("args":"{\"command\":\"echo sk-secret-1\"}")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.arguments);
        agent::PermissionQuestion q = write_question();
        q.name = c.tool;
        q.arguments = c.arguments;
        const std::string line = task_question_line(1, q);
        EXPECT_NE(line.find(c.args_member), std::string::npos) << line;
        if (c.tool != "bash") {
            EXPECT_EQ(line.find("sk-secret"), std::string::npos) << line;
        }
    }
}

// Two questions waiting at once (a question during another ask): each answer reaches the question
// of its number, whichever comes first, and neither waits on after its own came.
TEST(TaskAsker, TwoQuestionsWaitingAtOnceEachGetTheirOwnAnswer)
{
    using Kind = agent::PermissionAnswer::Kind;
    auto answers = std::make_shared<TaskAnswerQueue>();
    WrittenLines written;
    TaskPermissionAsker asker(answers, written.writer());
    std::future<agent::PermissionAnswer> first =
        std::async(std::launch::async, [&] { return asker.ask(write_question(), [] { return false; }); });
    wait_for_lines(written, 1);
    std::future<agent::PermissionAnswer> second =
        std::async(std::launch::async, [&] { return asker.ask(write_question(), [] { return false; }); });
    wait_for_lines(written, 2);
    EXPECT_TRUE(written.lines[1].starts_with(R"({"type":"question","ask":2,)"));
    // The later question is answered first; the earlier one's answer must not be lost meanwhile.
    answers->push(2, agent::PermissionAnswer::deny("second"));
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(second.get(), agent::PermissionAnswer::deny("second"));
    answers->push(1, agent::PermissionAnswer{Kind::AllowAlways, {}});
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first.get().kind, Kind::AllowAlways);
}

// An answer that comes before its question starts to wait (the parent was quick) is kept; one for a
// number nobody waits on is dropped and never reaches a later question of that number.
TEST(TaskAsker, AQuickAnswerIsKeptAndAStrayOneDropped)
{
    using Kind = agent::PermissionAnswer::Kind;
    auto answers = std::make_shared<TaskAnswerQueue>();
    answers->push(1, agent::PermissionAnswer{Kind::AllowYolo, {}}); // no question 1 yet
    TaskPermissionAsker asker(answers, [&](std::string_view line) {
        const uint64_t ask = line.starts_with(R"({"type":"question","ask":1,)") ? 1 : 0;
        answers->push(ask, agent::PermissionAnswer{Kind::Allow, {}});
        return true;
    });
    std::future<agent::PermissionAnswer> quick =
        std::async(std::launch::async, [&] { return asker.ask(write_question(), [] { return false; }); });
    ASSERT_EQ(quick.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(quick.get().kind, Kind::Allow);
}

TEST(TaskAsker, AStoppedTurnAFailedWriteOrAGoneReaderDeny)
{
    auto answers = std::make_shared<TaskAnswerQueue>();
    WrittenLines written;
    TaskPermissionAsker asker(answers, written.writer());
    EXPECT_EQ(asker.ask(write_question(), [] { return true; }), agent::PermissionAnswer::deny());
    EXPECT_EQ(written.count(), 0u);

    TaskPermissionAsker refused(answers, [](std::string_view) { return false; });
    EXPECT_EQ(refused.ask(write_question(), [] { return false; }), agent::PermissionAnswer::deny());

    std::atomic<bool> stop = false;
    std::future<agent::PermissionAnswer> stopped =
        std::async(std::launch::async, [&] { return asker.ask(write_question(), [&] { return stop.load(); }); });
    wait_for_lines(written, 1);
    stop = true;
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(stopped.get(), agent::PermissionAnswer::deny());

    std::future<agent::PermissionAnswer> orphaned =
        std::async(std::launch::async, [&] { return asker.ask(write_question(), [] { return false; }); });
    wait_for_lines(written, 2);
    answers->reader_gone();
    ASSERT_EQ(orphaned.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(orphaned.get(), agent::PermissionAnswer::deny());
}

TEST(TaskAsker, AnswerLinesOfTheParent)
{
    using Kind = agent::PermissionAnswer::Kind;
    using Entry = std::pair<uint64_t, agent::PermissionAnswer>;
    EXPECT_EQ(task_answer_line_read("\\a3\tremember\t\n"), std::make_optional(Entry{3, {Kind::AllowAlways, {}}}));
    EXPECT_EQ(task_answer_line_read("\\a1\tdeny\tnot now\n"), std::make_optional(Entry{1, agent::PermissionAnswer::deny("not now")}));
    // Other lines are letters, never answers.
    EXPECT_EQ(task_answer_line_read(R"({"type":"answer","ask":3,"decision":"allow"})"), std::nullopt);
    EXPECT_EQ(task_answer_line_read("\\ax\tallow\t\n"), std::nullopt);
}

} // namespace
} // namespace quarnel::session
