// The hub and the model's two tools over real servers, and the texts they build.
#include "mcp/hub/extension.h"
#include "mcp/hub/reload.h"

#include "tests/mcp/mcp_peers.h"
#include "tests/support/temp_dir.h"
#include "state/lang/lang.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

namespace quarnel::mcp {
namespace {

using namespace std::chrono_literals;

// Writes the specs in the form mcp_config_parse reads, leaving out empty fields. Values go
// unquoted and args are joined by single spaces. A spec's token_file and headers are not written,
// so a test that needs them cannot use this.
std::string toml_of(const std::vector<McpServerSpec>& servers)
{
    std::string text;
    for (const McpServerSpec& spec : servers) {
        text += "[[server]]\nname = " + spec.name + "\n";
        if (!spec.summary.empty())
            text += "summary = " + spec.summary + "\n";
        if (!spec.command.empty())
            text += "command = " + spec.command + "\n";
        if (!spec.args.empty()) {
            text += "args =";
            for (const std::string& arg : spec.args)
                text += " " + arg;
            text += "\n";
        }
        if (!spec.url.empty())
            text += "url = " + spec.url + "\n";
        if (!spec.token_env.empty())
            text += "token_env = " + spec.token_env + "\n";
    }
    return text;
}

// A hub with its own mcp.toml in a temporary directory, and the extension that serves the model's
// tools from it. Members are destroyed from the last to the first, so the extension and the
// fixture's hold on the hub go before the directory does.
struct HubFixture {
    quarnel::test::TempDir dir;
    std::shared_ptr<McpHub> hub;
    std::unique_ptr<McpExtension> extension;

    explicit HubFixture(const std::vector<McpServerSpec>& servers)
    {
        // The file and the parsed list come from the same text. They must agree at the start, or
        // the first call would find a changed file and add a note to its answer.
        write(toml_of(servers));
        auto parsed = mcp_config_parse(toml_of(servers));
        EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
        // If the text does not parse, the failure is recorded and the hub starts with no servers,
        // so the constructor still finishes.
        hub = mcp_hub_new(dir / "mcp.toml", parsed ? *parsed : std::vector<McpServerSpec>{}, dir.path());
        extension = std::make_unique<McpExtension>(hub);
    }
    // Replaces the whole file. The hub is not told: it finds the change by itself at the next
    // call.
    void write(const std::string& text)
    {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the test goes on.
        std::ofstream(dir / "mcp.toml", std::ios::binary | std::ios::trunc) << text;
    }
    McpToolResult call(std::string_view tool, std::string_view args)
    {
        // A batch of one with an empty stop function, so nothing is cancelled. A batch that gave
        // no result would throw here.
        return extension->call_batch({{std::string(tool), std::string(args)}}, {}).at(0);
    }
};

TEST(McpHubTools, EverythingServerThroughMcpCall)
{
    HubFixture f({test::everything_stdio_spec("everything")});
    // Making the hub starts no server, so the status is still that of an untouched one.
    EXPECT_EQ(mcp_status_lines(*f.hub), (std::vector<std::string>{"not started — it starts at the model's first call"}));
    // The model is offered two tools, mcp_tools and mcp_call, however many the servers have.
    EXPECT_EQ(f.extension->offered_rows().size(), 2u);

    // No list asked for yet: the repair reads the schema itself, and "1" and "2" go as numbers.
    const McpToolResult first = f.call("mcp_call", R"({"server":"everything","tool":"get-sum","args":{"a":"1","b":"2"}})");
    EXPECT_FALSE(first.is_error) << first.text;
    EXPECT_TRUE(first.text.starts_with("The sum of 1 and 2 is 3.")) << first.text;
    // Text that only looks like a number stays text where the schema wants a string.
    const McpToolResult echoed = f.call("mcp_call", R"({"server":"everything","tool":"echo","args":{"message":"42"}})");
    EXPECT_FALSE(echoed.is_error) << echoed.text;
    EXPECT_TRUE(echoed.text.starts_with("Echo: 42")) << echoed.text;

    // The filter ignores case: SUM finds get-sum.
    const McpToolResult listed = f.call("mcp_tools", R"({"server":"everything","filter":"SUM"})");
    ASSERT_FALSE(listed.is_error) << listed.text;
    EXPECT_TRUE(listed.text.starts_with("get-sum — Returns the sum of two numbers\n{")) << listed.text;
    EXPECT_TRUE(mcp_status_lines(*f.hub)[0].starts_with("running · ")) << mcp_status_lines(*f.hub)[0];

    // With the schema cached, "1" and "2" go as numbers.
    const McpToolResult sum = f.call("mcp_call", "{\"server\":\"everything\",\"tool\":\"get-sum\",\"args\":{\"a\":\"1\",\n\"b\":\"2\"}}");
    // The line feed between the two arguments is plain white space in JSON and must not disturb
    // the repair.
    EXPECT_EQ(sum, (McpToolResult{false, "The sum of 1 and 2 is 3."}));

    // A server that is not a string counts as not given, so the text is the one for a missing
    // argument.
    EXPECT_EQ(f.call("mcp_tools", R"({"server":7})"), (McpToolResult{true, "the `server` argument is needed"}));
    EXPECT_EQ(f.call("mcp_call", R"({"server":"everything"})"), (McpToolResult{true, "the `tool` argument is needed"}));
    // Server names are matched with their case, unlike the filter, and the answer lists the names
    // that would work.
    EXPECT_EQ(f.call("mcp_tools", R"({"server":"Everything"})"),
              (McpToolResult{true, "no server `Everything`; the known ones are: everything"}));
    const McpToolResult none = f.call("mcp_tools", R"({"server":"everything","filter":"zzz"})");
    EXPECT_TRUE(none.text.starts_with("no tools matching `zzz` (")) << none.text;
}

TEST(McpHubTools, FilesystemServerReadsWithRepairedNumbers)
{
    quarnel::test::TempDir files;
    std::ofstream(files / "notes.txt") << "first\nsecond\nthird\n";
    std::filesystem::create_directories(files / "sub");
    McpServerSpec spec;
    spec.name = "files";
    spec.command = test::node_program();
    // The server is given the resolved path as its allowed directory, and the calls below use the
    // same one. A temporary directory reached through a symbolic link would otherwise have two
    // names.
    spec.args = {test::FILESYSTEM_SERVER.string(), std::filesystem::canonical(files.path()).string()};
    HubFixture f({spec});
    const std::string root = std::filesystem::canonical(files.path()).string();
    // The path is put into the JSON as it is, which relies on it holding no quote or backslash.
    const McpToolResult listing = f.call("mcp_call", R"({"server":"files","tool":"list_directory","args":{"path":")" + root + R"("}})");
    EXPECT_EQ(listing, (McpToolResult{false, "[FILE] notes.txt\n[DIR] sub"}));
    // The schema's `head` is a number: "2" goes as 2, with no listing asked for first.
    const McpToolResult head = f.call(
        "mcp_call", R"({"server":"files","tool":"read_text_file","args":{"path":")" + root + R"(/notes.txt","head":"2"}})");
    // With head as 2, the first two of the three lines come back.
    EXPECT_EQ(head, (McpToolResult{false, "first\nsecond"}));
    const McpToolResult outside = f.call("mcp_call", R"({"server":"files","tool":"read_text_file","args":{"path":"/etc/passwd"}})");
    // The path is outside the directory the server was given. Its refusal comes back as an error
    // result that names the server, so the model can read the reason.
    EXPECT_TRUE(outside.is_error);
    EXPECT_TRUE(outside.text.starts_with("server `files`: the server refused: ")) << outside.text;
}

TEST(McpHubTools, StatusLinesFollowThePersonsLanguage)
{
    HubFixture f({test::fake_spec("plain", "fake")});
    // The language is a setting of the whole process. The texts are gathered while it is Russian
    // and it is set back before the comparisons, so that later tests find English again.
    state::set_ui_language(state::UiLanguage::Russian);
    const McpToolResult called = f.call("mcp_tools", R"({"server":"fake"})");
    const std::vector<std::string> lines = mcp_status_lines(*f.hub);
    // The same unknown name is asked for twice: once for the person, in their language and with
    // the MCP prefix, and once for the model, in English and without it.
    const std::string unknown = mcp_unknown_server_text(*f.hub, "nope", McpTextLanguage::Person, McpPrefix::Mcp);
    const std::string model = mcp_unknown_server_text(*f.hub, "nope", McpTextLanguage::English, McpPrefix::None);
    state::set_ui_language(state::UiLanguage::English);
    // The model's texts stay English.
    EXPECT_EQ(called, (McpToolResult{false, "echo — Echoes\n{\"type\":\"object\"}\n"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"работает · инструментов: 1"}));
    EXPECT_EQ(unknown, "нет MCP сервера `nope`; известные: fake");
    EXPECT_EQ(model, "no server `nope`; the known ones are: fake");
}

TEST(McpHubTools, RefusedAnswersKeepTheConnectionAndLinkFailuresCount)
{
    HubFixture f({test::fake_spec("plain", "fake")});
    // The server answered, if only to say no. That is an error for the model but no sign of a
    // broken link.
    EXPECT_EQ(f.call("mcp_call", R"({"server":"fake","tool":"failing"})"),
              (McpToolResult{true, "server `fake`: the server refused: it broke"}));
    // Parts of an answer are joined by line feeds, and an image is shown by a marker in its place.
    EXPECT_EQ(f.call("mcp_call", R"({"server":"fake","tool":"mixed"})"), (McpToolResult{false, "one\n[image]"}));
    // Missing args are sent as an empty object, while args of another type go to the server
    // unchanged, as the next line shows.
    EXPECT_EQ(f.call("mcp_call", R"({"server":"fake","tool":"args"})"), (McpToolResult{false, "{}"}));
    EXPECT_EQ(f.call("mcp_call", R"({"server":"fake","tool":"args","args":"x"})"), (McpToolResult{false, "\"x\""}));
    const McpToolResult big = f.call("mcp_call", R"({"server":"fake","tool":"big"})");
    EXPECT_FALSE(big.is_error);
    // The limit of 32768 bytes includes the note at the end, not just the server's own text.
    EXPECT_LE(big.text.size(), 32768u);
    EXPECT_TRUE(big.text.ends_with(" more bytes of the server's answer were cut: ask it for less]")) << big.text.substr(32700);
    // After a refusal and several answers the count is still zero, so what follows is due to the
    // dying server alone.
    EXPECT_EQ(f.extension->failures(0), 0u);

    // The server ends in the middle of a call. The text gives the request that got no answer, the
    // exit code and what the server last said, and promises a new start.
    const McpToolResult died = f.call("mcp_call", R"({"server":"fake","tool":"die"})");
    EXPECT_EQ(died.text, "server `fake`: the link to the server broke: no answer to `tools/call` ever came: the server ended "
                         "(exit code: 1); it said: Error: missing API key — it is started again at the next call");
    EXPECT_EQ(f.extension->failures(0), 1u);
    EXPECT_TRUE(mcp_status_lines(*f.hub)[0].starts_with("stopped: the link to the server broke: "));
    // The next call starts it again.
    EXPECT_EQ(f.call("mcp_call", R"({"server":"fake","tool":"x"})"), (McpToolResult{false, "called x"}));
    // A call that succeeds sets the count back to zero, so failures must come in a row to add up.
    EXPECT_EQ(f.extension->failures(0), 0u);
}

TEST(McpHubTools, AServerThatNeverStartsIsGivenUpAfterThree)
{
    McpServerSpec missing;
    missing.name = "gone";
    missing.command = "quarnel-no-such-mcp-server";
    HubFixture f({missing});
    // Each of these calls tries to start the server again and fails in the same way, which brings
    // the count to the limit of three.
    for (int i = 0; i < 3; ++i) {
        const McpToolResult failed = f.call("mcp_tools", R"({"server":"gone"})");
        EXPECT_TRUE(failed.text.starts_with("server `gone`: the server did not start: quarnel-no-such-mcp-server: "))
            << failed.text;
    }
    EXPECT_TRUE(mcp_status_lines(*f.hub)[0].starts_with("given up after 3 failures in a row: the server did not start: "))
        << mcp_status_lines(*f.hub)[0];
    // From here the call is answered from the recorded failure. The text changes to say so and
    // names the command with which the person can lift the block.
    const McpToolResult fourth = f.call("mcp_tools", R"({"server":"gone"})");
    EXPECT_TRUE(fourth.text.starts_with("server `gone` failed 3 times in a row (the last: the server did not start: "));
    EXPECT_TRUE(fourth.text.ends_with("); it is not started again until the person restarts it with /mcp restart gone"));
}

TEST(McpHubTools, ChangesOfMcpTomlReachTheModelOnce)
{
    HubFixture f({test::fake_spec("plain", "fake")});
    // This first call starts the server before the file changes, and its answer has no note
    // because nothing has changed yet.
    EXPECT_EQ(f.call("mcp_call", R"({"server":"fake","tool":"x"})"), (McpToolResult{false, "called x"}));
    std::vector<std::string> told;
    // The listener gets the text meant for the person, which is worded differently from the note
    // added to the model's answer.
    mcp_set_listener(*f.hub, [&](const auto&, const std::string& text) { told.push_back(text); });

    McpServerSpec second = test::fake_spec("plain", "other");
    second.summary = "the second";
    f.write(toml_of({test::fake_spec("plain", "fake"), second}));
    // The call notices the new file, is still carried out by the old server, and carries the note
    // with the summary of the new one.
    EXPECT_EQ(f.call("mcp_call", R"({"server":"fake","tool":"y"})"),
              (McpToolResult{false, "called y\n[mcp.toml was read afresh: `other` added — the second]"}));
    EXPECT_EQ(told, (std::vector<std::string>{"MCP: mcp.toml read afresh — added `other`"}));
    // The change has been told, so the next answer is free of it.
    EXPECT_EQ(f.call("mcp_call", R"({"server":"fake","tool":"z"})"), (McpToolResult{false, "called z"}));

    // The second line has no equals sign, so parsing stops there. The servers known before stay in
    // use and the call below still works.
    f.write("[[server]]\nbroken\n");
    const McpToolResult kept = f.call("mcp_call", R"({"server":"fake","tool":"w"})");
    EXPECT_EQ(kept.text, "called w\n[mcp.toml changed but did not read (line 2: expected `key = value`): the MCP servers "
                         "stay as they were]");

    // A missing file is taken as one that describes no server, not as a file that failed to read,
    // so both servers are removed.
    std::filesystem::remove(f.dir / "mcp.toml");
    const McpToolResult removed = f.call("mcp_tools", R"({"server":"fake"})");
    EXPECT_EQ(removed, (McpToolResult{true, "server `fake` is no longer in mcp.toml; mcp.toml describes no server now\n"
                                            "[mcp.toml was read afresh: `fake` removed; `other` removed]"}));
    // With no server left there is nothing for the two tools to reach, and they are no longer
    // offered.
    EXPECT_TRUE(f.extension->offered_rows().empty());
    EXPECT_EQ(mcp_server_list_text(*f.hub), "");

    // Described again: the old slot comes back, two generations on.
    f.write(toml_of({test::fake_spec("plain", "fake")}));
    EXPECT_EQ(f.call("mcp_call", R"({"server":"fake","tool":"v"})"),
              (McpToolResult{false, "called v\n[mcp.toml was read afresh: `fake` added]"}));
    EXPECT_EQ(mcp_hub_slot(*f.hub, 0)->generation.load(), 2u);
}

TEST(McpHubTools, RestartStartsAfreshAndTellsTheModel)
{
    HubFixture f({test::everything_stdio_spec("everything"), test::fake_spec("plain", "fake")});
    // An empty name stands for the servers started so far. None has been, so the answer says there
    // is nothing to do.
    McpRestartAnswer nothing = mcp_restart(f.hub, "", {});
    EXPECT_EQ(nothing.text, "no MCP server has been started this session: there is nothing to restart");
    McpRestartAnswer unknown = mcp_restart(f.hub, "nope", {});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.text, "no MCP server `nope`; the known ones are: everything, fake");

    // The restart reports its end through a callback, and the promise carries that text to the
    // test. A promise can be set once, so the callback must run a single time.
    std::promise<std::string> finished;
    // The blanks around the name are trimmed. A server given by name is started even if it was not
    // running before.
    McpRestartAnswer started = mcp_restart(f.hub, " everything ", [&](std::string text) { finished.set_value(text); });
    // This answer comes at once, while the restart is still under way.
    EXPECT_EQ(started.text, "restarting `everything`…");
    // The call waits for the restart and takes its connection.
    const McpToolResult echoed = f.call("mcp_call", R"({"server":"everything","tool":"echo","args":{"message":"hi"}})");
    EXPECT_FALSE(echoed.is_error) << echoed.text;
    // A restarted server may have other tools, so the model is told to ask for the list again. The
    // second call below shows that this is said once.
    EXPECT_TRUE(echoed.text.ends_with("\n[`everything`'s tools changed: mcp_tools gives the new list]")) << echoed.text;
    std::future<std::string> text = finished.get_future();
    // The wait is bounded, so a callback that does not come fails the test instead of hanging it.
    ASSERT_EQ(text.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(text.get().starts_with("MCP restarted: `everything` running · "));
    const McpToolResult again = f.call("mcp_call", R"({"server":"everything","tool":"echo","args":{"message":"hi"}})");
    EXPECT_FALSE(again.text.ends_with("gives the new list]")) << again.text;
}

TEST(McpHubTools, EachServerCountsTheCallsSentToIt)
{
    HubFixture f({test::fake_spec("plain", "fake"), test::fake_spec("plain", "other")});
    // Sent: an answered call and a refused one. Not sent: a listing, arguments under a wrong
    // name, a server no one describes.
    (void)f.call("mcp_call", R"({"server":"fake","tool":"x"})");
    (void)f.call("mcp_call", R"({"server":"fake","tool":"failing"})");
    (void)f.call("mcp_tools", R"({"server":"fake"})");
    (void)f.call("mcp_call", R"({"server":"fake","tool":"x","arguments":{}})");
    (void)f.call("mcp_call", R"({"server":"nope","tool":"x"})");
    (void)f.call("mcp_call", R"({"server":"other","tool":"y"})");
    // The count is of calls that reached the server: x and failing make 2. The refusal counts,
    // since the server had to answer it.
    EXPECT_EQ(mcp_hub_calls_of(*f.hub, "fake"), 2u);
    EXPECT_EQ(mcp_hub_calls_of(*f.hub, "other"), 1u);
    // Asking about a name that no server has gives zero and no error.
    EXPECT_EQ(mcp_hub_calls_of(*f.hub, "nope"), 0u);
}

TEST(McpHubTools, BatchesStopCallsBeforeTheyBegin)
{
    HubFixture f({test::fake_spec("plain", "fake")});
    // The function is asked about a call by its index in the batch. Saying yes for 1 cancels that
    // call alone: the third still runs, and the results keep the order of the calls.
    const std::vector<McpToolResult> results = f.extension->call_batch(
        {{"mcp_call", R"({"server":"fake","tool":"a"})"}, {"mcp_call", R"({"server":"fake","tool":"b"})"},
         {"mcp_call", R"({"server":"fake","tool":"c"})"}},
        [](size_t index) { return index == 1; });
    EXPECT_EQ(results, (std::vector<McpToolResult>{{false, "called a"}, {true, "cancelled"}, {false, "called c"}}));
}

TEST(McpHubTexts, ListingsWithinTheirBudget)
{
    const std::vector<McpToolRow> tools = {
        {"read_file", "Reads a file", "{}"}, {"search", "", R"({"type":"object"})"}, {"x", "Reads a page", "{}"},
        {"search", "again", "{}"}};
    // The filter looks at names and descriptions: READ finds read_file by its name and x by "Reads
    // a page". A limit of 0 asks for the full form whatever its size.
    EXPECT_EQ(mcp_tools_listing_text(tools, "READ", 0, 0), "read_file — Reads a file\n{}\nx — Reads a page\n{}\n");
    // A tool without a description gets no dash. Both entries named search are kept and a note
    // warns of the repeated name. The last argument, 2, is the number of skipped entries that the
    // final line reports.
    EXPECT_EQ(mcp_tools_listing_text(tools, "search", 0, 2),
              "search\n{\"type\":\"object\"}\nsearch — again\n{}\n"
              "note: `search` is named 2 times by the server; a call reaches whichever it picks\n"
              "note: 2 entries of the server's list were no tool (not an object, or no name) and were skipped\n");
    // An empty list gets a sentence, so the model does not receive an empty answer.
    EXPECT_EQ(mcp_tools_listing_text({}, "", 0, 0), "there are no tools");

    // In the full form a row takes 974 or 975 bytes: name, dash, 202 bytes of description, 760 of
    // schema and the line ends. Forty rows make 38990 bytes, which is over the limit of 32768 and
    // is rounded up to 39 KB in the heading.
    std::vector<McpToolRow> many;
    for (int i = 0; i < 40; ++i)
        many.push_back({"tool" + std::to_string(i), std::string(200, 'd') + "é", std::string(760, ' ')});
    const std::string full = mcp_tools_listing_text(many, "", 0, 0);
    const std::string compact = mcp_tools_listing_text(many, "", 32768, 0);
    EXPECT_GT(full.size(), 32768u);
    // Over the limit the schemas are left out and each description is cut to 120 bytes.
    EXPECT_TRUE(compact.starts_with("40 tools (" + std::to_string((full.size() + 1023) / 1024) +
                                    " KB of schemas exceeds 32 KB limit — call mcp_tools with `filter` for full schemas):\n"
                                    "tool0 — " + std::string(120, 'd') + "\n"));
    // At 400 bytes even the short form does not fit, so rows are dropped and counted. The closing
    // line may go past the limit, by no more than the 64 bytes allowed below.
    const std::string tiny = mcp_tools_listing_text(many, "", 400, 0);
    EXPECT_TRUE(tiny.ends_with(" more tools omitted (use `filter` to narrow)\n")) << tiny;
    EXPECT_LE(tiny.size(), 400u + 64u);
    // A multi-byte character at byte 120 is not cut in two.
    const std::vector<McpToolRow> wide = {{"w", std::string(119, 'a') + "é", std::string(40000, ' ')}};
    // The two bytes of é stand at offsets 119 and 120, so a cut at 120 would leave half of it. The
    // cut moves back to 119. The schema of 40000 blanks is there to force the short form.
    EXPECT_NE(mcp_tools_listing_text(wide, "", 32768, 0).find("w — " + std::string(119, 'a') + "\n"), std::string::npos);
}

TEST(McpHubTexts, AnswersAreCutWithAnExactNote)
{
    // A text within the limit comes back unchanged, without a note.
    EXPECT_EQ(mcp_answer_cut("short", 10), "short");
    const std::string cut = mcp_answer_cut(std::string(100000, 'a'), 32768);
    EXPECT_EQ(cut.size(), 32768u);
    // The text has no line feed of its own, so the first one marks where the note begins. The note
    // takes 72 bytes, which leaves 32696 of the answer and reports 67304 as cut.
    const std::string note = "\n[… " + std::to_string(100000 - (32768 - (cut.size() - cut.find('\n')))) +
                             " more bytes of the server's answer were cut: ask it for less]";
    EXPECT_TRUE(cut.ends_with(note)) << cut.substr(cut.find('\n'));
    // A limit of 20 has no room for the note, so the answer is cut there without one.
    EXPECT_EQ(mcp_answer_cut(std::string(100, 'b'), 20), std::string(20, 'b'));
}

} // namespace
} // namespace quarnel::mcp
