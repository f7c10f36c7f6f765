// keys/commands/help_commands.cpp: `/help`, `/tools`, `/commands`, `/mcp` and `/skills`.
#include "keys/commands/help_commands.h"

#include "app/skills_window.h"

#include "app/command_table.h"
#include "app/notices.h"
#include "keys/commands/help_topics.h"
#include "keys/palette_rows.h"
#include "keys/slash_dispatch.h"
#include "mcp/hub/hub.h"
#include "mcp/hub/reload.h"
#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "session/host_services.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "transcript/sheet_content.h"
#include "app/background_windows_state.h"
#include "app/books_window_state.h"
#include "app/memory_window_state.h"
#include "app/skills_window_state.h"
#include "app/slash_state.h"
#include "app/todo_window_state.h"

#include <array>
#include <functional>
#include <optional>

namespace quarnel::keys {

namespace {

// Used both by the server sheet and by the answer to a restart without a hub, so the two say the
// same.
constexpr std::string_view NO_MCP_SERVERS = "there are no MCP servers: ~/.config/quarnel/mcp.toml describes them";

// Translates only the title, which it takes from the sheet's kind; the text is shown as given, so
// callers translate their own parts first.
void sheet_show(app::AppState& state, app::SheetKind kind, std::string_view text)
{
    transcript::sheet_open(state.sheet_view, kind, state::translate_ui_text(transcript::sheet_kind_title(kind)), text);
}

std::string tools_text(const app::AppState& state)
{
    if (state.offered_tools.empty())
        return std::string(state::translate_ui_text("there are no tools: the model only answers with text"));
    // A first pass finds the longest name, counted in characters and not bytes, so that a name
    // with multi-byte characters does not push its column out of line.
    size_t width = 0;
    for (const auto& [name, description] : state.offered_tools)
        width = std::max(width, text::utf8_char_count(name));
    std::string out(state::translate_ui_text("what the model may call:"));
    for (const auto& [name, description] : state.offered_tools) {
        // Only the first line of a description is listed. Without a line feed, `find` gives `npos`
        // and `substr` takes the whole text.
        const std::string_view first_line = std::string_view(description).substr(0, description.find('\n'));
        // The width is the maximum over these same names, so the subtraction cannot go below zero:
        // beside a longest name of 9 characters, `read` gets 5 blanks and then the 2 that part the
        // columns.
        out += "\n  " + name + std::string(width - text::utf8_char_count(name), ' ') + "  " +
               std::string(text::trim_unicode_white_space(first_line));
    }
    return out;
}

std::string mcp_text(const app::AppState& state)
{
    // The hub follows mcp.toml while the session runs, and its status lines are those of the
    // servers it describes now: the list kept from the start would pair them with other names.
    const std::vector<std::pair<std::string, std::string>> servers =
        state.slash->mcp_hub ? mcp::mcp_server_summaries(*state.slash->mcp_hub) : state.slash->mcp_servers;
    if (servers.empty())
        return std::string(state::translate_ui_text(NO_MCP_SERVERS));
    // Stays empty without a hub, and the servers are then listed with their descriptions alone.
    std::vector<std::string> statuses;
    if (state.slash->mcp_hub)
        statuses = mcp::mcp_status_lines(*state.slash->mcp_hub);
    std::string out(state::translate_ui_text(
        "the MCP servers (started at the model's first approach; /mcp restart NAME restarts one; mcp.toml is "
        "followed \xE2\x80\x94 a change takes effect with no restart):"));
    // Servers and statuses are paired by position. They come from two separate calls, so the index
    // is checked against the status list before it is used.
    for (size_t i = 0; i < servers.size(); ++i) {
        const auto& [name, description] = servers[i];
        out += "\n  " + name;
        if (!description.empty())
            out += " \xE2\x80\x94 " + description;
        if (i < statuses.size() && !statuses[i].empty())
            out += "\n    " + statuses[i];
    }
    return out;
}

// The groups' titles, in the order of `app::CommandGroup`.
constexpr std::array<std::string_view, 10> COMMAND_GROUP_TITLES = {
    "conversation", "models", "advice", "permissions", "context", "git", "agents", "tasks", "screen", "session"};

// The commands that have a key of their own, in the order the help lists them.
constexpr std::array<std::string_view, 6> COMMANDS_WITH_KEYS = {"quit", "model", "sidebar", "git", "stash", "find"};

// What may be typed into the line besides words and commands. Its Russian twin is one whole text
// of the tables too: its columns line up only in its own words.
constexpr std::string_view TYPED_FORMS =
    "typed into the line:\n"
    "  !COMMAND     run a shell command here, between turns, with no permission\n"
    "               asked: its output stands under it, and the model reads it with\n"
    "               your next message; Ctrl+C takes it off\n"
    "  @path        in the text: an image and a PDF are attached, a text file is\n"
    "               mentioned \xE2\x80\x94 the model will read it itself; Tab completes the\n"
    "               path\n"
    "  $peer        in the text: smart autocomplete for live peer names (local,\n"
    "               remote `name@host`, `*`); Tab or \xE2\x86\x92 inserts `$name `, Enter\n"
    "               sends as typed\n"
    "  /skill:NAME ARGS\n"
    "               run the skill NAME: its SKILL.md goes to the model with ARGS,\n"
    "               at once, with no `read`";

// The `/help` sheet: the commands with their helps, group by group in the table's order, then the
// tools and the MCP servers.
std::string help_sheet_text(const app::AppState& state)
{
    // None of the three parts ends with a line feed, so the two between them make exactly one
    // blank line.
    return help_menu_build(state) + "\n\n" + tools_text(state) + "\n\n" + mcp_text(state);
}

std::vector<std::string_view> help_words(std::string_view text) { return text::split_unicode_words(text); }

} // namespace

// Builds the menu as one string: command groups, typed forms, keys, the session's own command
// names, then the help topics. The tools and servers are added by `help_sheet_text`, so other
// callers get the menu without them.
std::string help_menu_build(const app::AppState& state)
{
    std::string out;
    // Room taken in advance to spare repeated growth; it is no limit, and a longer menu still
    // fits.
    out.reserve(8192);
    // The group number is also the index of its title, so the titles must keep the enumeration's
    // order. A command whose group has no title here would not be listed at all.
    for (uint8_t group = 0; group < COMMAND_GROUP_TITLES.size(); ++group) {
        if (group != 0)
            out += '\n';
        out += state::translate_ui_text(COMMAND_GROUP_TITLES[group]);
        out += ':';
        // The whole table is read again for each group, which keeps the table's order within the
        // group even when its commands do not stand together.
        for (size_t i = 0; i < app::BUILTIN_COMMAND_COUNT; ++i)
            if (uint8_t(app::builtin_command_group(i)) == group)
                app::help_row_append(out, "/" + std::string(app::builtin_command_name(i)),
                                     app::builtin_command_help_shown(i));
    }
    out += "\n\n";
    out += state::translate_ui_text(TYPED_FORMS);
    out += "\n\n";
    out += state::translate_ui_text("keys");
    out += ':';
    // The columns are turned round here: the key stands first and the command it runs second.
    for (const std::string_view name : COMMANDS_WITH_KEYS)
        app::help_row_append(out, command_shortcut(name), "/" + std::string(name));
    for (const PromptKeyHelp& key : prompt_key_helps())
        app::help_row_append(out, key.key, state::translate_ui_text(key.description));
    // The names are the session's own, never translated (the sheet makes every line harmless).
    const auto names_line = [&](std::string_view title, const auto& names, auto name_of) {
        // An empty list adds nothing, not even its title.
        if (names.empty())
            return;
        out += '\n';
        out += title;
        for (const auto& entry : names) {
            out += " /";
            out += name_of(entry);
        }
    };
    // The two lists hold different types, so each call brings its own way to the name. The stated
    // return type makes it a view of the entry; a deduced one would copy the string.
    names_line("plugins:", state.slash->extension_commands, [](const std::string& name) -> std::string_view { return name; });
    names_line("templates:", state.slash->prompt_templates,
               [](const app::PromptTemplate& entry) -> std::string_view { return entry.name; });
    // The names are read from the topic table, so a topic added there appears here without an
    // edit.
    out += "\n\n/help TOPIC \xE2\x80\x94 how a mode works: " + help_topic_names();
    return out;
}

// Only `help` and `mcp` are told apart; any other word opens the tools sheet, so a new sheet needs
// its own branch before the last one.
KeyOutcome slash_commands_sheet(app::AppState& state, std::string_view word)
{
    if (word == "help")
        sheet_show(state, app::SheetKind::SessionCommands, help_sheet_text(state));
    else if (word == "mcp")
        sheet_show(state, app::SheetKind::McpServers, mcp_text(state));
    else
        sheet_show(state, app::SheetKind::ModelTools, tools_text(state));
    return outcome(OUTCOME_REDRAW);
}

std::optional<HelpTopic> help_topic_find(std::string_view words)
{
    words = text::trim_unicode_white_space(words);
    // Lets a topic be asked for as a command is typed: `/goal` and `//goal` are both looked up as
    // `goal`.
    while (words.starts_with('/'))
        words.remove_prefix(1);
    // The table is read until an index gives no topic, so its indexes must run from zero without a
    // gap. The first name that matches wins, whatever the case of its ASCII letters.
    for (size_t index = 0; const std::optional<HelpTopic> topic = help_topic_get(index); ++index)
        if (text::ascii_equal_nocase(topic->name, words))
            return topic;
    return std::nullopt;
}

std::string help_topic_names()
{
    std::string out;
    // The separator goes in front of each name but the first, so the list has no trailing comma.
    for (size_t index = 0; const std::optional<HelpTopic> topic = help_topic_get(index); ++index)
        out += (out.empty() ? "" : ", ") + std::string(topic->name);
    return out;
}

KeyOutcome slash_help(app::AppState& state, std::string_view words)
{
    if (words.empty())
        return slash_commands_sheet(state, "help");
    const std::optional<HelpTopic> topic = help_topic_find(words);
    // An unknown topic is answered in the transcript with the list of topics, and no window opens.
    // The command's echo is therefore kept here and dropped only on the path below.
    if (!topic)
        return slash_reply(state, app::notice_text("there is no help topic `{}`", {words}) +
                                      std::string(state::translate_ui_text(" \xE2\x80\x94 the topics: ")) +
                                      help_topic_names());
    // The window answers by itself: no line in the transcript.
    state.slash->command_echo.reset();
    transcript::sheet_open(state.sheet_view, app::SheetKind::SessionCommands,
                           std::string(state::translate_ui_text("help \xC2\xB7 ")) + std::string(topic->name),
                           state::translate_ui_text(topic->text));
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome slash_mcp(app::AppState& state, std::string_view words)
{
    const std::vector<std::string_view> parts = help_words(words);
    if (parts.empty())
        return slash_commands_sheet(state, "mcp");
    // One name at most: `/mcp restart` and `/mcp restart NAME` pass, while a third word falls
    // through to the usage text.
    if (parts[0] == "restart" && parts.size() <= 2) {
        if (!state.slash->mcp_hub)
            return slash_reply(state, NO_MCP_SERVERS);
        // The first answer says what is started afresh; how each start ended comes later, from
        // the restart thread, as a notice through the UI's event channel.
        std::function<void(std::string)> done = [](std::string) {};
        // The callback can run after this function has returned, so it owns a clone of the sender
        // and does not refer to the local one. Without a sender, the empty callback set above
        // stays: it can still be called, and the later result is not shown.
        if (std::optional<session::AppEventSender> events = session::host_event_sender())
            done = [sender = events->clone()](std::string text) {
                (void)sender.post(session::AppEventNotice{std::move(text)});
            };
        // Without a name an empty view is passed, which stands for every started server. This
        // answer is immediate; the outcome of each start arrives through `done`.
        const mcp::McpRestartAnswer answer =
            mcp::mcp_restart(state.slash->mcp_hub, parts.size() == 2 ? parts[1] : std::string_view(), std::move(done));
        return slash_reply(state, answer.text);
    }
    return slash_reply(state, "/mcp \xE2\x80\x94 the servers and what each is doing; /mcp restart [NAME] \xE2\x80\x94 "
                              "restart one, or every one started");
}

KeyOutcome slash_skills(app::AppState& state, std::string_view words)
{
    // These windows are closed before the skills window is tried, so they stay closed even when it
    // cannot open and the command is answered with a line instead.
    state.todo_window->open = false;
    state.memory_window->open = false;
    state.books_window->open = false;
    state.jobs_window->open = false;
    if (!app::skills_window_open(*state.skills_window, words))
        return slash_reply(state, "skills catalog is unavailable in this session");
    // The window answers by itself; the session reads its skills again meanwhile.
    state.slash->command_echo.reset();
    // The reload is optional and may be unset, and calling an empty function would throw. It runs
    // only after the window has opened, so a refused command reloads nothing.
    if (state.skills_window->reload_skills)
        state.skills_window->reload_skills();
    return outcome(OUTCOME_REDRAW);
}

} // namespace quarnel::keys
