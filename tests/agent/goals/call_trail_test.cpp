// The judge's trail of a turn's calls: command results cut around their signal lines, the line
// limits of the other tools, the error prefixes, a job's command beside its output, the budget's
// omission line with the person's answers still shown, and the write flag.
#include "agent/goals/call_trail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::agent {
namespace {

struct TrailCall {
    std::string name;
    std::string args;
    std::optional<std::string> result;
    bool error = false;
};

std::vector<ai::ChatMessage> trail_messages(const std::vector<TrailCall>& calls)
{
    std::vector<ai::ChatMessage> messages;
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::string id = "t" + std::to_string(i);
        messages.push_back({ai::Role::Assistant, {ai::ToolUseBlock{id, calls[i].name, calls[i].args}}});
        if (calls[i].result) {
            ai::ToolResultBlock result;
            result.tool_use_id = id;
            result.content = *calls[i].result;
            result.is_error = calls[i].error;
            messages.push_back({ai::Role::User, {result}});
        }
    }
    return messages;
}

std::string numbered_lines(int count, const std::string& word = "line", const std::vector<int>& failed = {})
{
    std::string text;
    for (int i = 1; i <= count; ++i) {
        const bool fail = std::find(failed.begin(), failed.end(), i) != failed.end();
        text += word + " " + std::to_string(i) + (fail ? " FAILED" : "") + "\n";
    }
    return text;
}

// The result lines of the trail's only item: every line after the header.
std::vector<std::string> result_lines(const CallTrail& trail)
{
    std::vector<std::string> lines;
    size_t pos = trail.text.find('\n');
    while (pos != std::string::npos && pos + 1 < trail.text.size()) {
        const size_t end = trail.text.find('\n', pos + 1);
        lines.push_back(trail.text.substr(pos + 1, end - pos - 1));
        pos = end;
    }
    return lines;
}

TEST(CallTrail, ATurnWithoutCallsIsEmpty)
{
    const std::vector<ai::ChatMessage> messages = {{ai::Role::Assistant, {ai::TextBlock{"just words"}}}};
    const CallTrail trail = turn_calls_render(messages, 24576);
    EXPECT_EQ(trail.text, "");
    EXPECT_EQ(trail.calls, 0u);
    EXPECT_FALSE(trail.wrote);
}

TEST(CallTrail, ALongCommandResultKeepsItsHeadSignalsAndTail)
{
    const CallTrail cut = turn_calls_render(
        trail_messages({{"bash", R"({"command":"make test"})", numbered_lines(25, "line", {6, 9})}}), 24576);
    std::vector<std::string> expected;
    for (int i = 1; i <= 4; ++i)
        expected.push_back("  \u2192 line " + std::to_string(i));
    expected.push_back("  \u2192 line 6 FAILED");
    expected.push_back("  \u2192 line 9 FAILED");
    expected.push_back("  [\u2026 3 lines omitted \u2026]");
    for (int i = 10; i <= 25; ++i)
        expected.push_back("  \u2192 line " + std::to_string(i));
    EXPECT_EQ(result_lines(cut), expected) << cut.text;

    const CallTrail whole =
        turn_calls_render(trail_messages({{"bash", R"({"command":"make"})", numbered_lines(20)}}), 24576);
    EXPECT_EQ(result_lines(whole).size(), 20u);
}

TEST(CallTrail, LineLimitsAndErrorPrefixesByTool)
{
    struct Case {
        TrailCall call;
        size_t lines;
        std::string first_prefix;
    };
    const std::string long_line(500, 'q');
    const std::vector<Case> cases = {
        {{"question", R"({"question":"which?"})", numbered_lines(20)}, 12, "  \u2192 "},
        {{"glob", R"({"pattern":"*.rs"})", numbered_lines(20)}, 3, "  \u2192 "},
        {{"bash", R"({"command":"false"})", "it broke\n", true}, 1, "  ! "},
        {{"read", R"({"path":"a.txt"})", "no such file\n", true}, 1, "  \u00d7 "},
        {{"edit", R"({"path":"a.txt"})", numbered_lines(80)}, 80, "  \u2192 "},
        {{"edit", R"({"path":"a.txt"})", numbered_lines(100)}, 81, "  \u2192 "},
    };
    for (const Case& c : cases) {
        const CallTrail trail = turn_calls_render(trail_messages({c.call}), 24576);
        const std::vector<std::string> lines = result_lines(trail);
        EXPECT_EQ(lines.size(), c.lines) << trail.text;
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines[0].starts_with(c.first_prefix)) << lines[0];
    }
    const CallTrail edit = turn_calls_render(trail_messages({{"edit", R"({"path":"a"})", numbered_lines(100)}}), 24576);
    const std::vector<std::string> lines = result_lines(edit);
    EXPECT_EQ(lines[39], "  \u2192 line 40");
    EXPECT_EQ(lines[40], "\u2026") << "the gap line";
    EXPECT_EQ(lines[41], "  \u2192 line 61");

    const CallTrail question =
        turn_calls_render(trail_messages({{"question", R"({"question":"q"})", long_line}}), 24576);
    EXPECT_EQ(result_lines(question)[0], "  \u2192 " + std::string(360, 'q'));
    const CallTrail other = turn_calls_render(trail_messages({{"glob", R"({"pattern":"x"})", long_line}}), 24576);
    EXPECT_EQ(result_lines(other)[0], "  \u2192 " + std::string(200, 'q'));
}

TEST(CallTrail, AJobsOutputNamesItsCommandWhenItsIdIsWrittenTight)
{
    for (const bool tight : {true, false}) {
        const std::string args = tight ? R"({"id":7})" : R"({"id": 7})";
        const CallTrail trail = turn_calls_render(
            trail_messages({{"job_start", R"({"command":"  cargo build  "})", "job 7 started"},
                            {"job_output", args, "done"}}),
            24576);
        EXPECT_EQ(trail.text.find("(cargo build)") != std::string::npos, tight) << trail.text;
        EXPECT_EQ(trail.calls, 2u);
    }
}

TEST(CallTrail, TheBudgetOmitsOlderCallsButKeepsThePersonsAnswers)
{
    std::vector<TrailCall> calls;
    calls.push_back({"question", R"({"question":"keep?"})", "The person answered: yes"});
    for (int i = 0; i < 20; ++i)
        calls.push_back({"read", R"({"path":"file)" + std::to_string(i) + R"(.txt"})", numbered_lines(3, std::string(150, 'r'))});
    // The question is the oldest call; the many reads spend the room before it.
    const CallTrail trail = turn_calls_render(trail_messages(calls), 2000);
    const std::string omitted = "[\u2026 older calls omitted]\n";
    EXPECT_NE(trail.text.find(omitted), std::string::npos) << trail.text;
    EXPECT_EQ(trail.text.find(omitted), trail.text.rfind(omitted)) << "said once";
    EXPECT_NE(trail.text.find("The person answered: yes"), std::string::npos) << trail.text;
    EXPECT_EQ(trail.calls, 21u);
}

TEST(CallTrail, OnlyASuccessfulWriteOrEditCounts)
{
    EXPECT_FALSE(turn_calls_render(trail_messages({{"edit", R"({"path":"a"})", "no match", true}}), 24576).wrote);
    EXPECT_FALSE(turn_calls_render(trail_messages({{"write", R"({"path":"a"})", std::nullopt}}), 24576).wrote);
    EXPECT_TRUE(turn_calls_render(trail_messages({{"write", R"({"path":"a"})", "wrote a"}}), 24576).wrote);
}

} // namespace
} // namespace quarnel::agent
