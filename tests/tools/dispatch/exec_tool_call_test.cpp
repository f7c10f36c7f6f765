// The dispatcher: argument parsing, the integer check, routing of every catalogue row, the
// unknown-tool text and the single-argument reader.
#include "tools/dispatch/exec_tool_call.h"

#include "tools/dispatch/code_index_sync.h"
#include "tools/jobs/job_table.h"
#include "tools/files/checkpoints.h"
#include "tools/files/read_set.h"
#include "tests/support/temp_dir.h"
#include "tools/dispatch/tool_catalogue.h"
#include "tools/fronts/memory_tools.h"
#include "tools/fronts/schedule_tools.h"
#include "tools/fronts/session_search_tool.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quarnel::tools {
namespace {

// The text lists seven tools, far fewer than the catalogue has rows. Names are matched by case, so
// `Read` is as unknown as a made-up name.
const std::string DISPATCH_UNKNOWN_READ =
    "there is no tool `Read`; available: read, write, edit, grep, find, bash, todo";

struct MalformedCase {
    std::string_view name;
    std::string_view arguments;
    std::string_view text;
};

TEST(ExecToolCall, MalformedCallsGetTheFixedTexts)
{
    // Positions count from zero: in the third call the brace is at 0 and the quoted name fills 1
    // to 9, so the unexpected closing brace is at 10; the second call is 14 bytes long and ends
    // too early at 14. Blank arguments are read as an object with no fields, and a value of the
    // wrong type counts as missing. A bad number is quoted trimmed, so " many " appears as many.
    const std::vector<MalformedCase> cases = {
        {"bash", "[1]", "the JSON of the arguments is not valid: UnexpectedByte at position 0"},
        {"bash", R"({"command":"x")", "the JSON of the arguments is not valid: UnexpectedEnd at position 14"},
        {"bash", R"({"command"})", "the JSON of the arguments is not valid: UnexpectedByte at position 10"},
        {"bash", "", "a required argument is missing: command"},
        {"bash", " \n\t ", "a required argument is missing: command"},
        {"bash", R"({"command":7})", "a required argument is missing: command"},
        {"grep", R"({"pattern":"x","limit":"ten"})", "`limit` must be a number, got ten"},
        {"job_output", R"({"id":" many "})", "`id` must be a number, got many"},
        {"todo", R"({"id":"x"})", "`id` must be a number, got x"},
        {"bash", R"({"command":"ls","timeout_ms":"inf"})", "`timeout_ms` must be a number, got inf"},
        {"Read", R"({"path":"a"})", DISPATCH_UNKNOWN_READ},
        {"no_such_tool", "{}", "there is no tool `no_such_tool`; available: read, write, edit, grep, find, bash, todo"},
    };
    ToolContext context;
    context.working_dir = "/";
    for (const MalformedCase& c : cases) {
        const ToolOutcome outcome = exec_tool_call(context, c.name, c.arguments);
        // The expected outcome is built in full and compared as a whole, so both flags are checked
        // together with the text.
        ToolOutcome expected;
        expected.text = std::string(c.text);
        expected.is_error = true;
        expected.malformed_call = true;
        EXPECT_EQ(outcome, expected) << c.name << " " << c.arguments;
    }
}

TEST(ExecToolCall, IntegerStringsThatReadAsNumbersPass)
{
    // Spaces around a number are allowed, and a string of nothing but spaces under id raises no
    // complaint either.
    const json::ToolArgs args = {
        {"limit", std::string("12")}, {"context", std::string(" 7 ")}, {"id", std::string("   ")}};
    EXPECT_EQ(integer_arguments_check(tool_catalogue_row("grep")->schema, args), std::nullopt);
    EXPECT_EQ(integer_arguments_check(tool_catalogue_row("grep")->schema, {{"limit", int64_t(5)}}), std::nullopt);
    // A bool passes this check although tool_arg_integer reads no number from one, so a tool must
    // still cope with getting no value for an integer argument.
    EXPECT_EQ(integer_arguments_check(tool_catalogue_row("grep")->schema, {{"limit", true}}), std::nullopt);
    // The first field of a name is the one checked.
    const json::ToolArgs twice = {{"limit", std::string("3")}, {"limit", std::string("ten")}};
    EXPECT_EQ(integer_arguments_check(tool_catalogue_row("grep")->schema, twice), std::nullopt);
    const json::ToolArgs bad_first = {{"limit", std::string("ten")}, {"limit", std::string("3")}};
    ASSERT_TRUE(integer_arguments_check(tool_catalogue_row("grep")->schema, bad_first));
}

// Every catalogue row reaches its tool: with every service in the context, only the names the
// batch answers itself end as unknown tools here.
TEST(ExecToolCall, EveryCatalogueRowIsRouted)
{
    // The comparison below works both ways: a row that loses its route fails the test, and so does
    // one of these six names if the dispatcher starts to answer it.
    const std::set<std::string_view> batch_names = {"question",     "lean_check",   "drovik_note",
                                                    "ask_partner",  "send_message", "list_agents"};
    ToolContext context;
    // This directory does not exist, so a tool that gets as far as looking for files finds none.
    context.working_dir = "/nonexistent-dispatch-test-dir";
    context.web = std::make_shared<WebService>();
    context.books = std::make_shared<BooksService>();
    context.linear = std::make_shared<LinearService>();
    context.image = std::make_shared<ImageService>();
    context.jobs = std::make_shared<JobTable>();
    context.todo = std::make_shared<agent::TodoList>();
    context.schedules = std::make_shared<ScheduleService>();
    context.memory = std::make_shared<MemoryService>();
    context.session_search = std::make_shared<SessionSearchService>();
    context.code_index = std::make_shared<CodeIndexService>();
    for (const CatalogueRow& row : tool_catalogue()) {
        // It does not matter here whether the call succeeds. Any answer other than the
        // unknown-tool text, an ordinary error included, shows that the row reached its tool.
        const ToolOutcome outcome = exec_tool_call(context, row.name, "{\"\":0}");
        const bool unknown = outcome.text == unknown_tool_text(row.name);
        EXPECT_EQ(unknown, batch_names.contains(row.name)) << row.name << ": " << outcome.text;
    }
}

TEST(ExecToolCall, ServiceToolsWithoutTheirHandleAreUnknown)
{
    // No service handle is set. A tool whose service is absent must answer just like a name that
    // is not in the catalogue, malformed flag included, so the caller cannot tell the two apart.
    ToolContext context;
    context.working_dir = "/";
    for (const std::string_view name : {"web_search", "web_fetch", "linear_issue", "book_read", "image_generate",
                                        "job_output", "cron_list", "memory_search", "session_search", "symbol",
                                        "outline", "inject"}) {
        const ToolOutcome outcome = exec_tool_call(context, name, "{}");
        EXPECT_EQ(outcome.text, unknown_tool_text(name));
        EXPECT_TRUE(outcome.malformed_call);
    }
}

TEST(ExecToolCall, HostToolArgumentTexts)
{
    ToolContext context;
    context.working_dir = "/nonexistent-dispatch-test-dir";
    struct HostCase {
        std::string_view name;
        std::string_view arguments;
        std::string_view text;
        // True where the call itself is at fault, by a missing argument or an integer that does
        // not read; false where the tool took the call and then refused the op or failed on the
        // file.
        bool malformed;
    };
    // The order of the checks shows in the texts. "Schema" with a capital is refused as an unknown
    // op although a.json does not exist either, and a bad limit is also reported ahead of the
    // file. With a valid op and no bad number, the failure to open the file is what comes out.
    const std::vector<HostCase> cases = {
        {"gh", "{}", "a required argument is missing: op", true},
        {"gh", R"({"op":"Ci_status"})", R"(unknown gh op "Ci_status" (use ci_status, ci_failed, or pr_summary))", false},
        {"json_query", R"({"op":"schema"})", "a required argument is missing: path", true},
        {"json_query", R"({"path":"a.json"})", "a required argument is missing: op", true},
        {"json_query", R"({"path":"a.json","op":"Schema"})",
         R"(unknown json_query op "Schema" (use schema, sample, count_by, or filter))", false},
        {"json_query", R"({"path":"a.json","op":"schema","limit":"lots"})", "`limit` must be a number, got lots", true},
        {"json_query", R"({"path":"a.json","op":"count_by"})",
         "json_query: /nonexistent-dispatch-test-dir/a.json: No such file or directory", false},
    };
    for (const HostCase& c : cases) {
        const ToolOutcome outcome = exec_tool_call(context, c.name, c.arguments);
        EXPECT_EQ(outcome.text, c.text) << c.arguments;
        EXPECT_TRUE(outcome.is_error);
        EXPECT_EQ(outcome.malformed_call, c.malformed) << c.arguments;
    }
}

TEST(ExecToolCall, WriteThenReadThroughTheDispatcher)
{
    quarnel::test::TempDir dir;
    ToolContext context;
    context.working_dir = dir.path();
    // The read set and the checkpoint store are shared records of the file tools; the write and
    // the read below go through the same context and so use the same ones.
    context.read_set = std::make_shared<ReadSet>();
    context.checkpoints = std::make_shared<CheckpointStore>();
    const ToolOutcome written = exec_tool_call(context, "write", R"({"path":"a.txt","content":"one\ntwo\n"})");
    EXPECT_FALSE(written.is_error) << written.text;
    // The relative argument comes back joined to the working directory. That full path is the form
    // index_sync_after_call is given in its own tests.
    EXPECT_EQ(written.touched_file, (dir / "a.txt").string());
    const ToolOutcome read = exec_tool_call(context, "read", R"({"path":"a.txt"})");
    EXPECT_FALSE(read.is_error) << read.text;
    // The content must stand in the answer unbroken, but the tool may put other text around it, so
    // this is a search and not an equality.
    EXPECT_NE(read.text.find("one\ntwo\n"), std::string::npos) << read.text;
    EXPECT_EQ(exec_tool_call(context, "read", "").text, "a required argument is missing: path");
}

TEST(ToolArgsGetString, FirstStringFieldOrNothing)
{
    EXPECT_EQ(json::tool_args_get_string(R"( {"path":"a","path":"b"} )", "path"), "a");
    // The first field of the name decides even when it is not a string: the later "b" is not used
    // as a fallback.
    EXPECT_EQ(json::tool_args_get_string(R"({"path":true,"path":"b"})", "path"), std::nullopt);
    EXPECT_EQ(json::tool_args_get_string("   ", "path"), std::nullopt);
    // Broken JSON gives nothing, the same answer as a missing field, so a caller of this reader
    // cannot tell the two apart.
    EXPECT_EQ(json::tool_args_get_string(R"({"path":)", "path"), std::nullopt);
    EXPECT_EQ(json::tool_args_get_string(R"({"p\u0061th":"x\n"})", "path"), "x\n");
    // A no-break space and an em space surround the object. JSON itself does not count them as
    // white space, so the reader has to trim them before it parses.
    EXPECT_EQ(json::tool_args_get_string("\u00a0{\"path\":\"nb\"}\u2003", "path"), "nb");
}

TEST(ToolArgInteger, ReadsNumbersAndDecimalStrings)
{
    struct IntegerCase {
        json::ToolArgField field;
        std::optional<int64_t> expected;
    };
    // Fractions are cut toward zero, so "-3.9" gives -3, and an exponent is applied first, so
    // "+2.5e1" gives 25. A value a double can hold but int64_t cannot is clamped to the nearest
    // limit, as with 1e300. Below the range of a double, 1e-400 becomes 0, but 1e999 is above it
    // and gives nothing. Hex, a double sign, nan and a bool give nothing as well.
    const std::vector<IntegerCase> cases = {
        {{"n", int64_t(-4)}, -4},
        {{"n", std::string(" 12 ")}, 12},
        {{"n", std::string("-3.9")}, -3},
        {{"n", std::string("+2.5e1")}, 25},
        {{"n", std::string("1e300")}, INT64_MAX},
        {{"n", std::string("-1e300")}, INT64_MIN},
        {{"n", std::string("1e-400")}, 0},
        {{"n", std::string("ten")}, std::nullopt},
        {{"n", std::string("nan")}, std::nullopt},
        {{"n", std::string("1e999")}, std::nullopt},
        {{"n", std::string("")}, std::nullopt},
        {{"n", std::string("+-1")}, std::nullopt},
        {{"n", std::string("0x10")}, std::nullopt},
        {{"n", true}, std::nullopt},
    };
    // On a failure the message shows which kind of value the field held, as the index of the
    // variant, and not the value itself.
    for (const IntegerCase& c : cases)
        EXPECT_EQ(json::tool_arg_integer({c.field}, "n"), c.expected) << testing::PrintToString(c.field.value.index());
}

} // namespace
} // namespace quarnel::tools
