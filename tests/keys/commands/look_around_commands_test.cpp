// `/help`, `/tools`, `/mcp`, `/skills` and `/agents` through the dispatcher: the sheets they open
// and the answers of the forms whose services this session does not hold.
#include <gtest/gtest.h>

#include "app/frame_state.h"
#include "keys/commands/help_commands.h"
#include "keys/input_dispatch.h"
#include "keys/slash_dispatch.h"
#include "session/task/crew.h"
#include "app/slash_state.h"
#include "app/subagent_state.h"
#include "mcp/hub/hub.h"
#include "mcp/hub/reload.h"
#include "state/lang/lang.h"
#include "tests/support/temp_dir.h"
#include "text/lines.h"
#include "text/utf8.h"

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::keys {
namespace {

// Each test starts from a fresh AppState without a crew or an MCP hub; a test that needs one puts
// it in. Longer answers are read from the sheet's entries, short ones from the last transcript
// line. run() turns an untaken command into OUTCOME_NOTHING without failing, so the checks after
// it have to notice that.
struct LookAround : ::testing::Test {
    app::AppState state;
    KeyOutcome run(std::string_view text) { return slash_dispatch(state, text).value_or(outcome(OUTCOME_NOTHING)); }
    // An empty transcript gives an empty string, so a search for the expected notice fails cleanly
    // instead of reading a missing element.
    std::string last_notice() const { return state.transcript.empty() ? std::string() : state.transcript.back(); }
    std::string sheet_text() const
    {
        std::string text;
        // Entries are joined with newlines so that a single search can cover neighbouring rows and
        // so prove their order.
        for (const app::SheetEntry& entry : state.sheet_view.entries)
            text += entry.text + "\n";
        return text;
    }
};

TEST_F(LookAround, ToolsAndCommandsOpenTheSameAlignedSheet)
{
    run("/tools");
    EXPECT_NE(sheet_text().find("there are no tools: the model only answers with text"), std::string::npos);
    state.offered_tools = {{"read", "  Read a file.\nMore lines."}, {"web_fetch", "Fetch a page."}};
    for (std::string_view text : {"/tools", "/commands"}) {
        // The sheet is emptied first, so `/commands` cannot pass on the sheet that `/tools` left
        // open.
        state.sheet_view = {};
        run(text);
        EXPECT_TRUE(state.sheet_view.open) << text;
        EXPECT_EQ(state.sheet_view.kind, uint8_t(app::SheetKind::ModelTools)) << text;
        const std::string sheet = sheet_text();
        EXPECT_NE(sheet.find("what the model may call:"), std::string::npos) << sheet;
        // The column is set by the longest name: `web_fetch` has 9 characters and two spaces
        // follow it, so `read` is padded with 7. The description's own leading spaces are dropped,
        // or the texts would not line up.
        EXPECT_NE(sheet.find("  read       Read a file."), std::string::npos) << sheet;
        EXPECT_NE(sheet.find("  web_fetch  Fetch a page."), std::string::npos) << sheet;
        EXPECT_EQ(sheet.find("More lines."), std::string::npos) << "only the first line";
    }
}

TEST_F(LookAround, HelpListsTheCommandsAndATopicOpensItsOwnSheet)
{
    run("/help");
    EXPECT_EQ(state.sheet_view.kind, uint8_t(app::SheetKind::SessionCommands));
    // The text is copied because the loop below empties the sheet and opens others in its place.
    const std::string sheet = sheet_text();
    EXPECT_NE(sheet.find("/new"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("start the conversation afresh (also /clear)"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("/settings"), std::string::npos) << sheet;
    // A topic is found whatever its letter case, with leading slashes and with spaces around it;
    // the four spellings must open the same sheet.
    for (std::string_view text : {"/help goal", "/help GOAL", "/help /goal", "/help  //Goal "}) {
        state.sheet_view = {};
        state.transcript.clear();
        EXPECT_EQ(run(text).variant, OUTCOME_REDRAW) << text;
        EXPECT_TRUE(state.sheet_view.open) << text;
        EXPECT_EQ(state.sheet_view.kind, uint8_t(app::SheetKind::SessionCommands)) << text;
        EXPECT_EQ(state.sheet_view.title, "help \xC2\xB7 goal") << text;
        EXPECT_EQ(state.sheet_view.first_row, 0u) << text;
        EXPECT_TRUE(sheet_text().starts_with("goal \xE2\x80\x94 a condition the session works toward, turn after "
                                             "turn, until it holds\n"))
            << sheet_text();
        EXPECT_TRUE(state.transcript.empty()) << "the sheet is the answer";
    }
    // An unknown topic is answered by a notice that lists the known ones in their fixed order, so
    // a topic added to the help has to be added here as well.
    run("/help nothing");
    EXPECT_NE(last_notice().find("there is no help topic `nothing` \xE2\x80\x94 the topics: goal, ultra, todo, books, "
                                 "skills, composites, peers, image, memory, permissions, jobs, schedule, context, rsi"),
              std::string::npos)
        << last_notice();
}

// The commands of each group as the help lists them: the lines "  /NAME" under the group's title.
std::vector<std::pair<std::string, std::string>> help_groups(std::string_view menu)
{
    // Walks the menu from the top, opening a group at each title and adding command names to the
    // group opened last. Commands met before the first title are ignored, since there is no group
    // to hold them.
    std::vector<std::pair<std::string, std::string>> groups;
    for (const std::string_view line : text::split_lines(menu)) {
        // The blank line after the last group ends the walk; the headings of the typed forms, in
        // English or starting with the Russian letter, would end it too. Without a stop the
        // `keys:` section would be taken for another group.
        if (line.empty() || line.starts_with("typed") || line.starts_with("\xD0\xBD"))
            break;
        // A title is an unindented line ending in a colon, which is cut off. Command rows begin
        // with two spaces and a slash: in `  /new         start` the name starts at 3 and the next
        // space is at 6, giving `new`. Wrapped help rows are indented deeper and match neither
        // form.
        if (line.ends_with(':') && !line.starts_with(' '))
            groups.push_back({std::string(line.substr(0, line.size() - 1)), {}});
        else if (line.starts_with("  /") && !groups.empty())
            groups.back().second +=
                (groups.back().second.empty() ? "" : " ") + std::string(line.substr(3, line.find(' ', 3) - 3));
    }
    return groups;
}

TEST_F(LookAround, TheHelpListsGroupsTypedFormsKeysAndTopics)
{
    const std::string menu = help_menu_build(state);
    // The comparison is exact in both directions: a command added, removed, moved to another group
    // or reordered fails here until this table is changed with it.
    const std::vector<std::pair<std::string, std::string>> groups = {
        {"conversation", "new resume rewind attach detach stash copy find role rename"},
        {"models", "usage accounts setup model switch effort"},
        {"advice", "ask btw council interview enhance boost deep thorough design pov"},
        {"permissions", "permissions optimize"},
        {"context", "compact context stats skills tools mcp linear books index inject memory recap"},
        {"git", "wt ship git"},
        {"agents", "pair agents swarm peers send stop"},
        {"tasks", "todo goal next prove rsi lean image note auto jobs loop schedule remind"},
        {"screen", "theme sidebar follow-ups"},
        {"session", "help restart update quit settings"},
    };
    EXPECT_EQ(help_groups(menu), groups) << menu;
    EXPECT_TRUE(menu.starts_with("conversation:\n  /new         start the conversation afresh (also /clear)\n")) << menu;
    EXPECT_NE(menu.find("\n\ntyped into the line:\n  !COMMAND     run a shell command here"), std::string::npos);
    EXPECT_NE(menu.find("\n\nkeys:\n  Ctrl+D       /quit\n  F3           /model\n  F4           /sidebar\n"
                        "  F7           /git\n  Alt+S        /stash\n  Alt+/        /find\n"
                        "  F1           every key as a table\n"),
              std::string::npos)
        << menu;
    // No extension commands and no templates: the keys run straight into the topics.
    EXPECT_TRUE(menu.ends_with("\n  Ctrl+S       the /model window's edits into settings.toml\n\n/help TOPIC \xE2\x80\x94 "
                               "how a mode works: goal, ultra, todo, books, skills, composites, peers, image, memory, "
                               "permissions, jobs, schedule, context, rsi"))
        << menu;
    // Every row ends by column 80, a long help going on under its column.
    for (const std::string_view line : text::split_lines(menu)) {
        // Just the indented rows are held to the width; the closing topic line is unindented and
        // longer than that. Characters are counted rather than bytes, because a dash or an arrow
        // takes several bytes in UTF-8.
        if (line.starts_with("  ")) {
            EXPECT_LE(text::utf8_char_count(line), 80u) << line;
        }
    }
    // The match begins at the newline before `/deep`. Searching again from deep + 1 skips that
    // newline and finds the one ending the row, so what follows must be the continuation, indented
    // to the help column.
    const size_t deep = menu.find("\n  /deep ");
    ASSERT_NE(deep, std::string::npos);
    EXPECT_TRUE(menu.substr(menu.find('\n', deep + 1)).starts_with("\n               ")) << menu.substr(deep, 300);

    // The plugin and template lines go directly under the last key row, with no blank line of
    // their own; the blank line stays in front of the topic line.
    state.slash->extension_commands = {"lint", "deploy"};
    state.slash->prompt_templates = {{"review", "/p/review.md"}};
    EXPECT_NE(help_menu_build(state).find("Ctrl+S       the /model window's edits into settings.toml\nplugins: /lint "
                                          "/deploy\ntemplates: /review\n\n/help TOPIC"),
              std::string::npos)
        << help_menu_build(state);

    // In Russian the titles, helps and key descriptions are Russian; the names, "plugins:" and
    // the topic line stay as they are.
    const uint8_t before = state::UI_LANGUAGE.load();
    // The language is shared by the whole process. It is put back right after the menu is built
    // and before the checks, so that later tests read English whatever the checks find.
    state::UI_LANGUAGE.store(uint8_t(state::UiLanguage::Russian));
    const std::string russian = help_menu_build(state);
    state::UI_LANGUAGE.store(before);
    EXPECT_TRUE(russian.starts_with("\xD1\x80\xD0\xB0\xD0\xB7\xD0\xB3\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x80:\n  /new"))
        << russian;
    EXPECT_NE(russian.find("\n\n\xD0\xBD\xD0\xB0\xD0\xB1\xD0\xB8\xD1\x80\xD0\xB0\xD0\xB5\xD1\x82\xD1\x81\xD1\x8F \xD0\xB2 "
                           "\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xBA\xD0\xB5:\n  !COMMAND"),
              std::string::npos)
        << russian;
    EXPECT_NE(russian.find("\n  F1           \xD0\xB2\xD1\x81\xD0\xB5 \xD0\xBA\xD0\xBB\xD0\xB0\xD0\xB2\xD0\xB8\xD1\x88\xD0\xB8"),
              std::string::npos)
        << russian;
    EXPECT_NE(russian.find("\nplugins: /lint /deploy\ntemplates: /review\n\n/help TOPIC \xE2\x80\x94 how a mode works: goal"),
              std::string::npos)
        << russian;
    // Finding the Russian heading does not rule out that the English one was printed as well; this
    // does.
    EXPECT_EQ(russian.find("typed into the line"), std::string::npos);

    // The sheet shows the menu, then the tools and the servers.
    run("/help");
    // The menu text of `/help` is the same one that help_menu_build returns, followed in the same
    // sheet by what `/tools` and `/mcp` say when they have nothing to list.
    EXPECT_TRUE(sheet_text().starts_with("conversation:\n")) << sheet_text();
    EXPECT_NE(sheet_text().find("there are no tools: the model only answers with text"), std::string::npos);
    EXPECT_NE(sheet_text().find("there are no MCP servers"), std::string::npos);
}

TEST_F(LookAround, McpWordsAndSkills)
{
    run("/mcp");
    EXPECT_NE(sheet_text().find("there are no MCP servers: ~/.config/quarnel/mcp.toml describes them"),
              std::string::npos);
    // One server has a summary and one has none: the dash belongs to the summary, so `bare` stands
    // alone on its row.
    state.slash->mcp_servers = {{"files", "the file server"}, {"bare", ""}};
    run("/mcp");
    const std::string sheet = sheet_text();
    EXPECT_NE(sheet.find("/mcp restart NAME restarts one"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("  files \xE2\x80\x94 the file server"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("  bare"), std::string::npos) << sheet;

    // The two servers set above are just the list that the sheet prints. Restarting needs the hub,
    // and without one the answer is that there are no servers, even though the sheet has just
    // named two.
    run("/mcp restart");
    EXPECT_NE(last_notice().find("there are no MCP servers"), std::string::npos) << "no hub: " << last_notice();
    // A second name and an unknown word both get the usage. That answer comes although there is no
    // hub, so the form is judged before the hub is looked for.
    for (std::string_view text : {"/mcp restart a b", "/mcp stop"}) {
        run(text);
        EXPECT_NE(last_notice().find("/mcp restart [NAME] \xE2\x80\x94 restart one, or every one started"),
                  std::string::npos)
            << text;
    }
    run("/skills");
    EXPECT_NE(last_notice().find("skills catalog is unavailable in this session"), std::string::npos);
}

TEST_F(LookAround, McpListsTheServersMcpTomlDescribesNow)
{
    const quarnel::test::TempDir dir;
    // The hub starts with alpha in slot 0 and beta in slot 1. The order matters because the status
    // below is set by slot index.
    auto parsed = mcp::mcp_config_parse(
        "[[server]]\nname = alpha\nsummary = the first\ncommand = x\n[[server]]\nname = beta\ncommand = x\n");
    ASSERT_TRUE(parsed) << parsed.error();
    // The hub is given the path of a file that does not exist yet, together with the configuration
    // already parsed; the file written later is what the reload check finds.
    state.slash->mcp_hub = mcp::mcp_hub_new(dir / "mcp.toml", std::move(*parsed), std::nullopt);
    state.slash->mcp_servers = mcp::mcp_server_summaries(*state.slash->mcp_hub);
    // Slot 1 is beta at this moment. In the new file beta comes first, so a status kept by
    // position would end up beside gamma.
    mcp::mcp_slot_set_status(*state.slash->mcp_hub, 1, "running \xC2\xB7 2 tools");
    std::ofstream(dir / "mcp.toml")
        << "[[server]]\nname = beta\ncommand = x\n[[server]]\nname = gamma\nsummary = the third\ncommand = x\n";
    (void)mcp::mcp_reload_check(*state.slash->mcp_hub, mcp::McpTellListener::No);
    run("/mcp");
    const std::string sheet = sheet_text();
    // Alpha is missing from the new file and must be gone from the sheet, although mcp_servers was
    // filled from the old configuration.
    EXPECT_EQ(sheet.find("alpha"), std::string::npos) << sheet;
    // Each server keeps its own status line.
    EXPECT_NE(sheet.find("  beta\n    running \xC2\xB7 2 tools\n  gamma \xE2\x80\x94 the third\n    not started"),
              std::string::npos)
        << sheet;
}

TEST_F(LookAround, AgentsListLimitsAndTheFormsWithoutARegistry)
{
    // With nothing set, the limits shown are the defaults: 4 subagents at once and 60 minutes
    // each.
    run("/agents");
    EXPECT_EQ(state.sheet_view.kind, uint8_t(app::SheetKind::Subagents));
    EXPECT_NE(sheet_text().find("no subagents in this session yet"), std::string::npos) << sheet_text();
    EXPECT_NE(sheet_text().find("4 at once, 60 min each at most"), std::string::npos) << sheet_text();

    EXPECT_TRUE(sheet_text().ends_with("\nthere are no subagents: the tasks go on their own\n")) << sheet_text();

    // Three default entries are enough: an entry's state starts at 0, which the list shows as
    // running. Giving a kind to the first alone is enough for the row checked below.
    state.frame->subagents.resize(3);
    state.frame->subagents[0].kind = "explore";
    // The second type has an empty description and must be listed without a dash, as a server
    // without a summary is.
    state.slash->subagent_types = {{"explore", "looks around"}, {"bare", ""}};
    run("/agents");
    EXPECT_NE(sheet_text().find(" 1 \xE2\x97\x90 explore \xC2\xB7 0s\n"), std::string::npos) << sheet_text();
    // The list ends with the types the model may start.
    EXPECT_TRUE(sheet_text().ends_with("min each at most \xE2\x80\x94 /agents lanes N, /agents minutes N\n\n"
                                       "the subagent types (the model calls them, with the task tool):\n"
                                       "  explore \xE2\x80\x94 looks around\n  bare\n"))
        << sheet_text();

    // The rows share one session. An accepted limit returns OUTCOME_SAVE_SETTINGS so that it is
    // kept; the refusals return OUTCOME_REDRAW. The ranges are checked just outside their ends
    // with lanes 0 and 9 and minutes 121, and at the upper end with minutes 120. A leading plus is
    // taken, so `+2` is 2.
    const struct {
        std::string_view text;
        std::string_view answer;
        uint8_t variant;
    } cases[] = {
        {"/agents lanes 0", "`/agents lanes` takes a number from 1 to 8", OUTCOME_REDRAW},
        {"/agents lanes 9", "`/agents lanes` takes a number from 1 to 8", OUTCOME_REDRAW},
        {"/agents minutes 121", "`/agents minutes` takes a number from 1 to 120", OUTCOME_REDRAW},
        {"/agents minutes 120", "a subagent may run 120 min, the running ones too", OUTCOME_SAVE_SETTINGS},
        {"/agents lanes +2", "2 subagents at once, from the next wave", OUTCOME_SAVE_SETTINGS},
        {"/agents 7", "there is no subagent 7: `/agents` \xE2\x80\x94 the list", OUTCOME_REDRAW},
        {"/agents 3 tell", "`/agents N tell WORDS` \xE2\x80\x94 a letter to a running one", OUTCOME_REDRAW},
        {"/agents 3 tell  look at X", "this session cannot write to a subagent", OUTCOME_REDRAW},
        {"/agents stop", "this session cannot stop a subagent alone", OUTCOME_REDRAW},
        {"/agents a b c", "`/agents minutes N` (1-120)", OUTCOME_REDRAW},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(run(row.text).variant, row.variant) << row.text;
        EXPECT_NE(last_notice().find(row.answer), std::string::npos) << row.text << ": " << last_notice();
    }
    // The limits accepted in the middle of the table must survive the refusals that came before
    // and after them.
    EXPECT_EQ(state.settings.task_minutes, 120u);
    EXPECT_EQ(state.settings.task_lanes, 2u);
}

// A running subagent's latest step stands under its line; the numbers go on from the entries the
// session dropped from the front, as every other view numbers them.
TEST_F(LookAround, AgentsListShowsTheLatestStepAndKeepsTheNumbers)
{
    // Letters and stops need the crew; with this member empty the same commands answer that the
    // session cannot do it.
    state.subagents->crew_registry = session::crew_new(std::nullopt, std::nullopt);
    // Five entries have left the front, so the entry at index 0 is number 6 and the one at index 1
    // is number 7: index plus removed plus one.
    state.frame->subagents_removed = 5;
    state.frame->subagents.resize(2);
    state.frame->subagents[0].name = "call_6";
    state.frame->subagents[0].kind = "explore";
    // Of the two lines the list shows the last one, `grep foo`, since new steps are added at the
    // end.
    state.frame->subagents[0].lines = {"read a.cpp", "grep foo"};
    state.frame->subagents[1].name = "call_7";
    state.frame->subagents[1].kind = "general";
    state.frame->subagents[1].state = 2;
    state.frame->subagents[1].frozen_nanos = 0;
    state.frame->subagents[1].lines = {"done it"};
    run("/agents");
    const std::string sheet = sheet_text();
    // One search spans both rows, so it also proves that the step stands between subagent 6 and
    // subagent 7 and not at the end of the list.
    EXPECT_NE(sheet.find(" 6 \xE2\x97\x90 explore \xC2\xB7 0s\n     \xE2\x80\xB9 grep foo\n 7 \xE2\x97\x8F general"),
              std::string::npos)
        << sheet;
    EXPECT_EQ(sheet.find("done it"), std::string::npos) << "a finished one shows no step: " << sheet;

    run("/agents 6");
    EXPECT_EQ(state.sheet_view.title, "subagent 6 \xC2\xB7 explore");
    // Order matters: the letter to 6 is sent while it still runs, and the stop that would make it
    // unreachable comes last. Number 1 has been dropped, so opening it finds nothing and stopping
    // it says that it is not running.
    const struct {
        std::string_view text;
        std::string_view answer;
    } cases[] = {
        {"/agents 1", "there is no subagent 1: `/agents` \xE2\x80\x94 the list"},
        {"/agents 7 tell  look", "subagent 7 is not running: a letter reaches only a running one"},
        {"/agents 6 tell  look", "a letter to subagent 6: it reads it after its current step"},
        {"/agents stop 1", "subagent 1 is not running"},
        {"/agents stop 6", "stopping subagent 6: the model hears that you stopped it"},
    };
    for (const auto& row : cases) {
        run(row.text);
        EXPECT_NE(last_notice().find(row.answer), std::string::npos) << row.text << ": " << last_notice();
    }
    // The crew keeps letters under the call's name, not under the number the user types, and the
    // two spaces before `look` are not part of the letter.
    EXPECT_EQ(session::crew_take_messages(*state.subagents->crew_registry, "call_6"), std::vector<std::string>{"look"});
    // A stop moves the entry from state 0 to state 1, meaning that it was asked to stop; it is not
    // yet 2, the finished state.
    EXPECT_EQ(state.frame->subagents[0].state, 1u);
}

// With the session's crew, `/agents stop [N]` asks each running subagent once to stop and a
// letter goes to a running one; the crew holds what the runners read.
TEST_F(LookAround, StopsAndLettersReachTheCrew)
{
    state.subagents->crew_registry = session::crew_new(std::nullopt, std::nullopt);
    // A reference into the session's registry, so what the commands write through the state is
    // what the checks at the end read.
    session::Crew& crew = *state.subagents->crew_registry;
    state.frame->subagents.resize(4);
    // State 0 is running and 2 is finished, so subagents 1, 3 and 4 can be stopped at the start
    // and 2 cannot.
    const std::vector<std::pair<std::string, uint8_t>> agents = {{"call_1", 0}, {"call_2", 2}, {"call_3", 0}, {"call_4", 0}};
    for (size_t i = 0; i < agents.size(); ++i) {
        state.frame->subagents[i].name = agents[i].first;
        state.frame->subagents[i].state = agents[i].second;
    }
    // The rows depend on each other. Once 3 has been asked to stop, 1 and 4 are left, which is why
    // the bare `/agents stop` counts 2 and the next one counts none. The letter to 1 has to come
    // before that bare stop.
    const struct {
        std::string_view text;
        std::string_view answer;
    } cases[] = {
        {"/agents stop 3", "stopping subagent 3: the model hears that you stopped it"},
        {"/agents stop 3", "subagent 3 is not running"}, // asked once
        {"/agents stop 2", "subagent 2 is not running"}, // finished
        {"/agents stop 9", "subagent 9 is not running"},
        {"/agents stop x", "`/agents stop [N]`"},
        {"/agents 2 tell  look at X", "subagent 2 is not running: a letter reaches only a running one"},
        {"/agents 1 tell  look at X", "a letter to subagent 1: it reads it after its current step"},
        {"/agents stop", "stopping 2 subagents: the model hears that you stopped them"},
        {"/agents stop", "no subagent is running"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(run(row.text).variant, OUTCOME_REDRAW) << row.text;
        EXPECT_NE(last_notice().find(row.answer), std::string::npos) << row.text << ": " << last_notice();
    }
    // The crew must hold a stop for the three that were running and none for the finished one,
    // even though `/agents stop 2` named it.
    for (const auto& [id, stopped] : std::vector<std::pair<std::string, bool>>{
             {"call_1", true}, {"call_2", false}, {"call_3", true}, {"call_4", true}})
        EXPECT_EQ(session::crew_is_stopped(crew, id), stopped) << id;
    EXPECT_EQ(state.frame->subagents[1].state, 2u);
    EXPECT_EQ(state.frame->subagents[3].state, 1u);
    // The words arrive with their leading spaces removed, and the letter refused for subagent 2
    // must not have been left for it in the crew.
    EXPECT_EQ(session::crew_take_messages(crew, "call_1"), std::vector<std::string>{"look at X"});
    EXPECT_TRUE(session::crew_take_messages(crew, "call_2").empty());
}

// In one subagent's sheet Delete stops it and t starts a letter to it, as the sheet says.
TEST_F(LookAround, TheSubagentsSheetStopsItAndStartsALetter)
{
    state.subagents->crew_registry = session::crew_new(std::nullopt, std::nullopt);
    state.frame->subagents.resize(2);
    for (size_t i = 0; i < 2; ++i) {
        state.frame->subagents[i].name = "call_" + std::to_string(i + 1);
        state.frame->subagents[i].kind = "explore";
    }
    // Sends a key without modifiers through input_dispatch, so the test covers the way a key finds
    // the open sheet and not just the slash command behind it.
    const auto press = [&](console::KeyCode code) {
        console::InputEvent event;
        event.kind = console::InputKind::Key;
        event.key = {code, console::MOD_NONE};
        return input_dispatch(state, event, std::chrono::steady_clock::now());
    };
    run("/agents 2");
    ASSERT_NE(sheet_text().find("t writes to it \xC2\xB7 Delete stops it"), std::string::npos) << sheet_text();
    // The key closes the sheet and leaves an unfinished command in the input line; the trailing
    // space lets the user type the words of the letter at once.
    press(console::KeyCode::character(U't'));
    EXPECT_FALSE(state.sheet_view.open);
    EXPECT_EQ(state.input.text, "/agents 2 tell ");

    // The text left by the `t` key is cleared, so the empty input at the end shows that Delete
    // typed nothing.
    state.input = {};
    run("/agents 1");
    press(console::KeyCode::plain(console::KeyTag::Delete));
    EXPECT_TRUE(session::crew_is_stopped(*state.subagents->crew_registry, "call_1"));
    EXPECT_FALSE(session::crew_is_stopped(*state.subagents->crew_registry, "call_2"));
    EXPECT_NE(last_notice().find("stopping subagent 1: the model hears that you stopped it"), std::string::npos)
        << last_notice();
    // Delete acts in place: unlike `t` it leaves the sheet open, so the subagent can still be
    // watched while it stops.
    EXPECT_TRUE(state.sheet_view.open);
    EXPECT_EQ(state.input.text, "");
}

TEST_F(LookAround, OneSubagentOpensInItsOwnSheetWithItsTaskStepsAndEnd)
{
    // The vector gets its final size before the references below are taken; growing it afterwards
    // could move the entries and leave both references dangling.
    state.frame->subagents.resize(2);
    app::SubagentEntry& running = state.frame->subagents[0];
    running.name = "call_1";
    running.kind = "explore";
    running.description = "find the parser";
    running.prompt = "Find where the parser lives.";
    running.lines = {"read src/main.cpp", "grep parse"};
    // Steps already dropped are counted, and the sheet stands them above the kept ones as a single
    // line, `3 earlier`.
    running.lines_dropped = 3;
    app::SubagentEntry& ended = state.frame->subagents[1];
    ended.name = "call_2";
    ended.kind = "general";
    ended.state = 2;
    ended.prompt = "Say hi.";
    ended.answer = "hi";

    EXPECT_EQ(run("/agents +1").variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.sheet_view.kind, uint8_t(app::SheetKind::Subagent));
    EXPECT_EQ(state.sheet_view.title, "subagent 1 \xC2\xB7 explore \xC2\xB7 find the parser");
    EXPECT_TRUE(state.sheet_view.follow_end) << "a running subagent's sheet follows its steps";
    std::string sheet = sheet_text();
    EXPECT_NE(sheet.find("t writes to it \xC2\xB7 Delete stops it"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("the task\nFind where the parser lives.\n"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("its steps\n  \xE2\x80\xA6 3 earlier\n  read src/main.cpp\n  grep parse\n"), std::string::npos)
        << sheet;
    // A running subagent has no answer, so the heading must be absent and not merely empty.
    EXPECT_EQ(sheet.find("its answer"), std::string::npos) << sheet;

    // A finished subagent's sheet does not follow its end, offers neither the letter nor the stop,
    // and shows its answer. Without a description the title ends at the kind.
    EXPECT_EQ(run("/agents 2").variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.sheet_view.title, "subagent 2 \xC2\xB7 general");
    EXPECT_FALSE(state.sheet_view.follow_end);
    sheet = sheet_text();
    EXPECT_EQ(sheet.find("t writes to it"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("its steps\n  none yet\n"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("its answer\nhi\n"), std::string::npos) << sheet;

    // State 3 is an end without a result: the same answer field is now shown as the reason. The
    // entry is changed through the reference, and the sheet has to be opened again to be rebuilt.
    ended.state = 3;
    ended.answer = "the provider refused";
    run("/agents 2");
    EXPECT_NE(sheet_text().find("why it ended\nthe provider refused\n"), std::string::npos) << sheet_text();
}

} // namespace
} // namespace quarnel::keys
