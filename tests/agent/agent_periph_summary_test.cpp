/*
 * Pins the short line shown for a tool call and the wait that a job_output call asks for.
 * tool_call_summary_line picks the telling arguments by tool name, appends the line to the
 * caller's string and returns the wait, if there is one. It takes no services as a parameter, so
 * the fixture has to install them before the first case runs. For many tools, arguments that
 * cannot be used are shown as they came, so the line still says something.
 */
#include "agent/tool_call_summary.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::agent {
namespace {

// Stand-ins for the tool layer's readers, shaped like them for the cases below.
const ToolSummaryServices SERVICES = {
    [](std::string_view query) -> std::optional<std::string> {
        // A returned text takes the place of the query in the line, so the key itself is not
        // shown. No value means no objection.
        if (query.find("sk-secret") != std::string_view::npos)
            return std::string("web: refusing a query or URL containing credentials");
        return std::nullopt;
    },
    [](std::string_view arguments) -> std::optional<std::vector<TodoStep>> {
        // An empty list is a valid answer and shows as "clear". It differs from no value, which
        // means the steps could not be read and makes the line show the raw arguments.
        if (arguments.find("\"steps\": []") != std::string_view::npos)
            return std::vector<TodoStep>{};
        // One step of three is done, hence "1/3". Two are under way and the line names the first
        // of them, with its tab widened to four spaces.
        if (arguments.find("three") != std::string_view::npos) {
            std::vector<TodoStep> steps(3);
            steps[0].state = TodoState::Done;
            steps[1].state = TodoState::Doing;
            steps[1].text = "write\ttests";
            steps[2].state = TodoState::Doing;
            steps[2].text = "later";
            return steps;
        }
        // With no text to show, the step is named by its number, as in "#7".
        if (arguments.find("nameless") != std::string_view::npos) {
            std::vector<TodoStep> steps(1);
            steps[0].state = TodoState::Doing;
            steps[0].id = 7;
            return steps;
        }
        return std::nullopt;
    },
    [](std::string_view arguments) { return arguments.find("bad") == std::string_view::npos; },
};

struct Case {
    std::string_view tool;
    std::string_view args;
    std::string_view want;
};

class ToolCallSummary : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tool_summary_services_install(SERVICES); }
};

TEST_F(ToolCallSummary, LinesByTool)
{
    // For read, the last line is offset + limit - 1: 100 and 50 give 100-149, and a missing offset
    // counts from 1. Numbers sent as strings are accepted and fractions cut, so "7.9" and "2" give
    // 7-8. Near the top of the range the end stops at the largest value instead of overflowing.
    // Blank fields are passed over, which is why gh shows "12" and not its blank run_id. Most
    // tools show unreadable JSON as it came, but web_fetch reports the parse error.
    const Case cases[] = {
        {"bash", R"({"command": "ls\ncd x\npwd"})", "ls …"},
        {"bash", R"({"command": "\n\n  ls -la  \n\n"})", "ls -la"},
        {"bash", R"({"command": 5})", R"({"command": 5})"},
        {"read", R"({"path": "src/a.txt:10-20"})", "src/a.txt:10-20"},
        {"read", R"({"path": "src/a.txt", "offset": 100, "limit": 50})", "src/a.txt:100-149"},
        {"read", R"({"path": "src/a.txt", "limit": 50})", "src/a.txt:1-50"},
        {"read", R"({"path": "src/a.txt", "offset": 7})", "src/a.txt:7"},
        {"read", R"({"path": "src/a.txt", "offset": "7.9", "limit": "2"})", "src/a.txt:7-8"},
        {"read", R"({"path": "a", "offset": 9223372036854775807, "limit": 5})", "a:9223372036854775807-9223372036854775807"},
        {"read", R"({"path": "a\nb\nc"})", "a … +2"},
        {"read", R"({"path": "a:1-2,5-6"})", "a:1-2,5-6 +1"},
        {"read", R"({"path": "src/a.txt", "symbol": " main "})", "src/a.txt · main"},
        {"grep", R"({"pattern": "TODO"})", "TODO in ."},
        {"grep", R"({"pattern": "TODO", "path": "src", "glob": "*.md"})", "TODO in src (*.md)"},
        {"find", R"({"path": "src"})", R"({"path": "src"})"},
        {"task", R"({"prompt": "do it", "description": "short"})", "short"},
        {"task", R"({"prompt": "do it"})", "do it"},
        {"todo", R"({"steps": []})", "clear"},
        {"todo", R"({"three": 1})", "1/3 · write    tests"},
        {"todo", R"({"nameless": 1})", "0/1 · #7"},
        {"todo", R"({"unreadable": 1})", R"({"unreadable": 1})"},
        {"question", R"({"questions": [{"header": "Plan", "question": "a", "options": ["A", "B"]},
                                       {"question": "b", "options": ["A", "B"]}]})", "Plan · Q2"},
        {"question", R"({"questions": []})", R"({"questions": []})"},
        {"job_stop", R"({"id": -1})", "job -1"},
        {"job_stop", R"({"id": "x"})", R"({"id": "x"})"},
        {"gh", R"({"op": "pr_view", "run_id": " ", "pr": "12", "repo": "o/r"})", "pr_view 12"},
        {"git", R"({"op": "log", "rev": "HEAD~1", "path": ""})", "log HEAD~1"},
        {"json_query", R"({"op": "get", "path": "a.json", "field": "x.y"})", "get a.json x.y"},
        {"symbol", R"({"name": "foo"})", "foo"},
        {"inject", R"({"path": " a\nb"})", " a^Jb"},
        {"inject", R"({})", "repo"},
        {"remind", R"({"when": "5m", "prompt": "check"})", "5m · check"},
        {"cron_delete", R"({"id": 4})", R"({"id": 4})"},
        {"cron_list", R"({"x": 1})", ""},
        {"send_message", R"({"to": "bob", "message": "hi"})", "→ bob · hi"},
        {"memory_write", R"({"key": "k", "deleted": true})", "delete k"},
        {"memory_search", R"({"query": "q"})", "q"},
        {"ssh_run", R"({"host": "h", "command": "uptime"})", "h: uptime"},
        {"ssh_put", R"({"host": "h", "local": "a", "remote": "/b"})", "a → h:/b"},
        {"ssh_put", R"({"host": "h", "local": "a"})", R"({"host": "h", "local": "a"})"},
        {"ssh_get", R"({"host": "h", "local": "a", "remote": "/b"})", "h:/b → a"},
        {"ssh_close", R"({})", ""},
        {"unknown_tool", R"({})", "{}"},
        {"bash", "\"just text\"", "\"just text\""},
        {"bash", "not json\nsecond", "not json …"},
        {"bash", R"({"command": "echo \u001b[31m"})", "echo ^[[31m"},
        {"web_search", R"({"query": "key sk-secret-1"})", "web: refusing a query or URL containing credentials"},
        {"web_fetch", R"({"url": "https://example.org"})", "https://example.org"},
        {"web_fetch", "not json", "UnexpectedByte at position 0"},
        {"read", "not json", "not json"},
    };
    for (const Case& c : cases) {
        // The text already in the string must survive, which shows that the line is appended.
        std::string out = "x ";
        tool_call_summary_line(c.tool, c.args, out);
        EXPECT_EQ(out, "x " + std::string(c.want)) << c.tool << " " << c.args;
    }
}

TEST_F(ToolCallSummary, JobOutputWaits)
{
    struct WaitCase {
        std::string_view args;
        std::string_view line;
        std::optional<JobOutputWait> want;
    };
    // The id 4294967296 is one more than 32 bits can hold: the line still shows it, but no wait is
    // returned, as with -1. The flag is true for until "end" or for a wait_ms above zero, and an
    // explicit wait_ms of 0 wins over until. A call that the third service turns down, here
    // through "bad", keeps its line and loses its wait.
    const WaitCase cases[] = {
        {R"({"id": 4294967296})", "job 4294967296", std::nullopt},
        {R"({"id": -1})", "job -1", std::nullopt},
        {R"({"id": 3, "until": "end"})", "job 3", JobOutputWait{3, true}},
        {R"({"id": 3})", "job 3", JobOutputWait{3, false}},
        {R"({"id": 3, "until": "end", "wait_ms": 0})", "job 3", JobOutputWait{3, false}},
        {R"({"id": "3", "wait_ms": 5000})", "job 3", JobOutputWait{3, true}},
        {R"({"id": 3, "wait_ms": 5000, "bad": 1})", "job 3", std::nullopt},
    };
    for (const WaitCase& c : cases) {
        std::string out;
        EXPECT_EQ(tool_call_summary_line("job_output", c.args, out), c.want) << c.args;
        EXPECT_EQ(out, c.line) << c.args;
    }
    std::string out;
    // The tool's name decides: arguments that make job_output wait give no wait for job_stop.
    EXPECT_EQ(tool_call_summary_line("job_stop", R"({"id": 3, "until": "end"})", out), std::nullopt);
}

} // namespace
} // namespace quarnel::agent
