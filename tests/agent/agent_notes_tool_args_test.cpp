// Tool-call argument readers and classifiers: line ranges, JSON data, the GitHub CLI, look-ups,
// boolean switches, the transcript's field pair and the newest-first ordering adapter.
#include "agent/tool_call_args.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <limits>

namespace quarnel::agent {
namespace {

TEST(ToolCallArgs, LineRangesReadTheirGrammar)
{
    // The upper bound of both ends of a range. The cases near it check that neither the parsing
    // nor the sum for an open range wraps around.
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // A number alone means 200 lines from there, so 12 gives 12 to 12 + 199 = 211. Near the top of
    // the range the end stops at the maximum. Lines count from 1, so 0 is refused, as are an end
    // below its start and a number one above the 64-bit maximum.
    const std::pair<const char*, std::optional<LineRange>> cases[] = {
        {"12", LineRange{12, 211}},
        {"+3-4", LineRange{3, 4}},
        {" 5 - 9 ", LineRange{5, 9}},
        {"18446744073709551615", LineRange{max, max}},
        {"18446744073709551600", LineRange{18446744073709551600u, max}},
        {"0", std::nullopt},
        {"0-3", std::nullopt},
        {"9-8", std::nullopt},
        {"3-", std::nullopt},
        {"-3", std::nullopt},
        {"+", std::nullopt},
        {"3x", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_line_range(text), expected) << text;
}

TEST(ToolCallArgs, FileRangesNeedAPathAndAtLeastTwoRanges)
{
    using Entries = std::vector<FileRangeEntry>;
    // Each range becomes an entry of its own that repeats the path, and a number alone again
    // covers 200 lines: 4 gives 4 to 203. The colon of a drive letter does not end the path, and
    // blanks before the separating colon are dropped. One bad or empty range makes the whole text
    // invalid; the good ones are not kept.
    const std::pair<const char*, std::optional<Entries>> cases[] = {
        {"src/a.txt:1-5,20-30", Entries{{"src/a.txt", {1, 5}}, {"src/a.txt", {20, 30}}}},
        {"C:\\work\\a.txt:1-2,4", Entries{{"C:\\work\\a.txt", {1, 2}}, {"C:\\work\\a.txt", {4, 203}}}},
        {"src/a.txt :1,2", Entries{{"src/a.txt", {1, 200}}, {"src/a.txt", {2, 201}}}},
        {"src/a.txt:1-5", std::nullopt},
        {":1-5,7-9", std::nullopt},
        {"src/a.txt:1-5,", std::nullopt},
        {"src/a.txt", std::nullopt},
        {"src/a.txt:1-5,x", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_file_ranges(text), expected) << text;
}

TEST(ToolCallArgs, JsonDataIsToldByPathsAndCommands)
{
    // The ending is compared without regard to case.
    EXPECT_TRUE(names_json_data("DATA.JSON"));
    EXPECT_TRUE(names_json_data("events.ndjson"));
    EXPECT_FALSE(names_json_data("notes.txt"));
    struct Case {
        const char* tool;
        const char* arguments;
        bool expected;
    };
    // For a command, naming a .json file is not always enough: `cat big.json` is false, and the
    // Python step after the pipe is what makes the first row true. `read` goes by its path and
    // `grep` also by its pattern. `json_query` counts even with empty arguments, while `edit` does
    // not count for a .json path.
    const Case cases[] = {
        {"bash", R"({"command":"cat big.json | python -c 'import json'"})", true},
        {"bash", R"({"command":"cat big.json"})", false},
        {"bash", R"({"command":"jq . data.json"})", true},
        {"job_start", R"({"command":"wc -l LOG.JSONL"})", true},
        {"bash", R"({"command":42})", false},
        {"read", R"({"path":"a/b.json"})", true},
        {"grep", R"({"path":"src","pattern":"x.ndjson"})", true},
        {"find", R"({"path":"src","pattern":"*.rs"})", false},
        {"json_query", "", true},
        {"edit", R"({"path":"a.json"})", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tool_call_works_on_json(c.tool, c.arguments), c.expected) << c.tool << " " << c.arguments;
}

TEST(ToolCallArgs, BooleanSwitchesAreTrueOnlyForATrueBoolean)
{
    // Arguments that are empty, blank or not an object read as false and not as an error. The
    // string "true" and the number 1 are not converted, so a switch is on only when it is written
    // as a JSON boolean.
    const std::pair<const char*, bool> cases[] = {
        {R"({"isolate":true})", true},  {R"({"isolate":"true"})", false}, {R"({"isolate":false})", false},
        {"", false},                    {"  ", false},                    {"[true]", false},
        {R"({"other":true})", false},   {R"( {"isolate":true} )", true},  {R"({"isolate":1})", false},
    };
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ(tool_call_bool_arg(arguments, "isolate"), expected) << arguments;
}

TEST(ToolCallArgs, FieldPairReadsBothKeysAndTheEditsEntries)
{
    using Pair = std::pair<std::optional<std::string>, std::optional<std::string>>;
    struct Case {
        const char* arguments;
        const char* a;
        const char* b;
        Pair expected;
    };
    // In the third row the entries are joined with a line feed unless the text so far already ends
    // in one: "a" and "c\n" give "a\nc\n". The entry with "old":"e" has no "new" and is left out
    // on both sides. The fourth row shows that `edits` may be a string holding the array, and that
    // the top-level value comes before the entries. An empty key name, a number or broken JSON
    // gives no value.
    const Case cases[] = {
        {R"({"to":"@bob","message":"hi"})", "to", "message", {"@bob", "hi"}},
        {R"({"path":"x","content":"body"})", "", "content", {std::nullopt, "body"}},
        {R"({"edits":[{"old":"a","new":"b"},{"old":"c\n","new":"d"},{"old":"e"}]})", "old", "new", {"a\nc\n", "b\nd"}},
        {R"({"old":"x","edits":"[{\"old\":\"y\",\"new\":\"z\"}]"})", "old", "new", {"x\ny", "z"}},
        {"", "to", "message", {std::nullopt, std::nullopt}},
        {"not json", "to", "message", {std::nullopt, std::nullopt}},
        {R"({"to":5})", "to", "message", {std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tool_call_field_pair(c.arguments, c.a, c.b), c.expected) << c.arguments;
}

// The classifiers read commands with the permission layer's own POSIX analysers.
TEST(ToolCallArgs, ShellClassifiersUseThePermissionAnalysers)
{
    // The look-up test needs a working directory to judge commands against; a fresh one keeps the
    // result independent of where the tests are started.
    const quarnel::test::TempDir work;
    const std::filesystem::path cwd = work.path();
    struct Case {
        const char* tool;
        const char* arguments;
        bool lookup;
        bool gh;
    };
    // The two answers are separate. `gh` counts in any command of a list, whatever its case and
    // after a variable assignment, but not as an argument of `echo`. A look-up fails on a
    // redirect, an in-place `sed`, an unclosed quote or an empty command. `ls` is a look-up under
    // `bash` but not under `job_start`.
    const Case cases[] = {
        {"bash", R"({"command":"ls -la && git log"})", true, false},
        {"bash", R"({"command":"cargo test"})", false, false},
        {"bash", R"({"command":"cargo metadata"})", false, false},
        {"bash", R"({"command":"gh pr view"})", false, true},
        {"bash", R"({"command":"git status; GH pr list"})", false, true},
        {"bash", R"({"command":"FOO=1 gh pr list"})", false, true},
        {"bash", R"({"command":"echo gh"})", true, false},
        {"bash", R"({"command":"sed -i s/a/b/ f"})", false, false},
        {"bash", R"({"command":"cat /etc/passwd"})", false, false},
        {"bash", R"({"command":"ls > out.txt"})", false, false},
        {"bash", R"({"command":"echo 'open"})", false, false},
        {"bash", R"({"command":""})", false, false},
        {"job_start", R"({"command":"ls"})", false, false},
        {"job_start", R"({"command":"gh run list"})", false, true},
        {"read", "{}", true, false},
        {"outline", "{}", true, false},
        {"gh", "{}", false, true},
        {"edit", "{}", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tool_call_is_lookup(cwd, c.tool, c.arguments), c.lookup) << c.arguments;
        EXPECT_EQ(tool_call_uses_gh(c.tool, c.arguments), c.gh) << c.arguments;
    }
}

} // namespace
} // namespace quarnel::agent
