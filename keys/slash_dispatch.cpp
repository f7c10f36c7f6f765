// keys/slash_dispatch.cpp: the slash-command router and its fallback chain.
#include "keys/slash_dispatch.h"

#include "keys/commands/council_command.h"

#include <algorithm>
#include <array>

#include "app/command_suggest.h"
#include "app/command_table.h"
#include "app/notices.h"
#include "keys/commands/agents_command.h"
#include "keys/app_helpers.h"
#include "keys/commands/compact_command.h"
#include "keys/commands/copy_command.h"
#include "keys/commands/goal_commands.h"
#include "keys/commands/help_commands.h"
#include "keys/commands/look_commands.h"
#include "keys/commands/permission_commands.h"
#include "keys/commands/prompt_commands.h"
#include "keys/commands/note_command.h"
#include "keys/commands/prompt_templates.h"
#include "keys/commands/role_command.h"
#include "keys/commands/schedule_command.h"
#include "keys/commands/stats_command.h"
#include "keys/commands/swarm_command.h"
#include "keys/commands/more_commands.h"
#include "keys/commands/usage_command.h"
#include "keys/commands/session_commands.h"
#include "keys/commands/stash_command.h"
#include "keys/commands/todo_command.h"
#include "keys/commands/view_commands.h"
#include "keys/grey_tail.h"
#include "keys/prompt_keys.h"
#include "keys/setup_wizard.h"
#include "keys/side_question_keys.h"
#include "state/lang/lang.h"
#include "state/lang/short_forms.h"
#include "text/packed_texts.h"
#include "text/unicode_alnum.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "app/slash_state.h"

namespace quarnel::keys {

namespace {

// Words whose text may run over several lines; slash_text_takes_lines looks the command word up
// here. `note` is in this list but not among the built-in words below, so it gets past the line
// rule and is then met in fallback_chain.
constexpr auto MULTI_LINE_WORDS = text::pack_texts([] {
    // The count has to grow with each word added: one initializer too many does not compile, and
    // one too few leaves an empty view at the end of the array.
    return std::array<std::string_view, 11>{"pov",   "goal",   "role",    "deep",     "note",     "boost",
                                            "notes", "design", "enhance", "thorough", "interview"};
});

// The built-in words the dispatcher knows (aliases included); `ask`, `btw` and `council` are
// taken by the input layer before it.
constexpr auto DISPATCHED_WORDS = text::pack_texts([] {
    // A word here is settled before fallback_chain, so an extension command, prompt template or
    // skill of the same name is not reached by typing it. A new word needs both an entry here and
    // a branch in builtin_route; with the entry alone it answers as not available.
    return std::array<std::string_view, 72>{
        "wt",       "new",      "mcp",      "pov",      "git",         "rsi",     "stop",    "quit",    "exit",
        "help",     "copy",     "find",     "todo",     "goal",        "loop",    "auto",    "deep",    "send",
        "jobs",     "ship",     "pair",     "next",     "lean",        "clear",   "tools",   "theme",   "setup",
        "model",    "stash",    "usage",    "stats",    "prove",       "swarm",   "boost",   "peers",   "index",
        "books",    "notes",    "image",    "recap",    "resume",      "update",  "rename",  "agents",  "skills",
        "models",   "switch",   "attach",   "detach",   "effort",      "rewind",  "inject",  "memory",  "linear",
        "remind",   "design",   "compact",  "restart",  "context",     "sidebar", "enhance", "commands", "accounts",
        "settings", "schedule", "optimize", "thorough", "thinking",    "interview", "follow-ups", "permissions", "role"};
});

// The three parts are views into the text given to slash_split, so that text must outlive them. `
// /goal ship it ` gives the word `goal`, the rest `ship it` and after_slash `goal ship it`; the
// last keeps inner line feeds for the multi-line rule.
struct Split {
    std::string_view word;
    std::string_view rest;
    std::string_view after_slash;
};

// Cuts at the first white space of any Unicode kind, which is why it decodes whole characters
// instead of stepping by bytes. None means the trimmed text is empty or does not begin with `/`; a
// bare `/` is still a split, with an empty word.
std::optional<Split> slash_split(std::string_view text)
{
    const std::string_view trimmed = text::trim_unicode_white_space(text);
    if (trimmed.empty() || trimmed.front() != '/')
        return std::nullopt;
    Split split;
    split.after_slash = trimmed.substr(1);
    size_t pos = 0;
    while (pos < split.after_slash.size()) {
        const text::Utf8Step step = text::utf8_decode_at(split.after_slash, pos);
        if (text::is_unicode_white_space(step.code_point)) {
            // The word stops before the white space and the rest starts after it, so a separator
            // of several bytes ends up in neither. Further white space before the arguments goes
            // with the trim.
            split.word = split.after_slash.substr(0, pos);
            split.rest = text::trim_unicode_white_space(split.after_slash.substr(pos + step.length));
            return split;
        }
        pos += step.length;
    }
    // No white space was found, so the whole text is the word and the rest stays an empty view.
    split.word = split.after_slash;
    return split;
}

// An exact, case-sensitive match: `/Help` is not a built-in word and goes on to fallback_chain.
bool dispatched(std::string_view word)
{
    return std::find(DISPATCHED_WORDS.begin(), DISPATCHED_WORDS.end(), word) != DISPATCHED_WORDS.end();
}

// The slash was cut off by slash_split and is put back, so the notice shows the command as it was
// typed.
KeyOutcome command_not_available(app::AppState& state, std::string_view word)
{
    return slash_not_available(state, "/" + std::string(word));
}

// Sends a word that passed dispatched() to its handler. Aliases share a branch, and where the
// handler has to tell them apart the word is passed along with the rest, as for `schedule`,
// `remind` and `loop`. The branches compare whole words, so `/model` and `/models` need separate
// tests.
KeyOutcome builtin_route(app::AppState& state, std::string_view word, std::string_view rest)
{
    // The search is not run here: the outcome carries the text to look for, possibly empty, to
    // whoever acts on it.
    if (word == "find") {
        KeyOutcome out = outcome(OUTCOME_FIND_IN_TRANSCRIPT);
        out.texts.emplace_back(rest);
        return out;
    }
    if (word == "quit" || word == "exit")
        return quit_guard_check(state);
    if (word == "new" || word == "clear")
        return slash_new(state, rest);
    if (word == "resume")
        return slash_resume(state, rest);
    if (word == "rename")
        return slash_rename(state, rest);
    if (word == "rewind")
        return slash_rewind(state, rest);
    if (word == "restart")
        return slash_restart(state);
    if (word == "stop")
        return slash_stop(state);
    if (word == "schedule" || word == "remind" || word == "loop")
        return slash_schedule(state, word, rest);
    if (word == "context")
        return slash_context(state, rest);
    if (word == "sidebar")
        return slash_sidebar(state, rest);
    if (word == "auto")
        return slash_auto(state, rest);
    if (word == "model" || word == "models" || word == "settings")
        return slash_model(state, rest);
    if (word == "setup")
        return slash_setup(state, rest);
    if (word == "copy")
        return slash_copy(state, rest);
    if (word == "stash")
        return slash_stash(state, rest);
    if (word == "compact")
        return slash_compact(state, rest);
    if (word == "update")
        return slash_update(state);
    if (word == "pov" || word == "deep" || word == "boost" || word == "design" || word == "enhance" ||
        word == "thorough" || word == "interview")
        return slash_prompt_command(state, word, rest);
    if (word == "prove")
        return slash_prove(state, rest);
    if (word == "goal")
        return slash_goal(state, rest);
    if (word == "todo")
        return slash_todo(state, rest);
    if (word == "help")
        return slash_help(state, rest);
    if (word == "agents")
        return slash_agents_words(state, rest);
    if (word == "tools" || word == "commands")
        return slash_commands_sheet(state, word);
    if (word == "mcp")
        return slash_mcp(state, rest);
    if (word == "skills")
        return slash_skills(state, rest);
    if (word == "permissions" || word == "optimize")
        return slash_permissions(state, word, rest);
    if (word == "theme")
        return slash_theme(state, rest);
    if (word == "effort" || word == "thinking")
        return slash_effort_words(state, rest);
    // This helper and the detach one below take the state and the rest, and their results are not
    // used here, so the outcome is a plain redraw.
    if (word == "attach") {
        attach_path_with_notice(state, rest);
        return outcome(OUTCOME_REDRAW);
    }
    if (word == "detach") {
        detach_with_notice(state, rest);
        return outcome(OUTCOME_REDRAW);
    }
    if (word == "accounts" || word == "setup")
        return slash_accounts_setup(state, word, rest);
    if (word == "switch")
        return slash_switch(state, rest);
    if (word == "usage")
        return slash_usage(state, rest);
    if (word == "stats")
        return slash_stats(state);
    if (word == "swarm")
        return slash_swarm(state, rest);
    // These words share one handler, which picks by the word. The list must name them again, since
    // being in DISPATCHED_WORDS does not bring a word to this handler.
    for (std::string_view more : {"wt", "git", "rsi", "send", "jobs", "ship", "pair", "next", "lean", "peers", "index",
                                  "books", "notes", "image", "recap", "inject", "memory", "linear", "follow-ups"})
        if (word == more)
            return slash_more_commands(state, word, rest);
    // Reached by a word that is in DISPATCHED_WORDS but has no branch above. `role` does not get
    // this far, because slash_dispatch takes it first.
    return command_not_available(state, word);
}

// A skill name as the dispatcher accepts it for a start without the list: a plain token of
// letters, digits, `-`, `.`, `:` and `_`.
bool skill_name_acceptable(std::string_view name)
{
    // Two checks have to pass: the token test, then the character loop, which also refuses bytes
    // that are not valid UTF-8. In the loop `review:v1.2` passes and `a/b` stops at the `/`.
    // Letters and digits of any script count, not just ASCII ones.
    if (!state::text_is_plain_token(name))
        return false;
    for (size_t pos = 0; pos < name.size();) {
        const text::Utf8Step step = text::utf8_decode_at(name, pos);
        const char32_t c = step.code_point;
        if (!step.valid || !(text::unicode_is_alphanumeric(c) || c == '-' || c == '.' || c == ':' || c == '_'))
            return false;
        pos += step.length;
    }
    return true;
}

// Builds the turn for a skill without starting it: the job travels in the outcome. `/skill:tidy
// src` gives the message `src`, the skill `tidy` and an echo with the full command; without
// arguments the command itself becomes the message, so the message is not empty.
KeyOutcome skill_start(app::AppState& state, std::string_view name, std::string_view args)
{
    const std::string command = "/skill:" + std::string(name);
    // The composed attachments belong to this turn from here on. Clearing the list keeps the next
    // message from sending them a second time.
    std::vector<std::string> attachments = std::move(state.attachments);
    state.attachments.clear();
    KeyOutcome out = outcome(OUTCOME_START_TURN);
    app::TurnJob job;
    job.message = args.empty() ? command : std::string(args);
    job.echo = "\xE2\x80\xBA " + command + (args.empty() ? std::string() : " " + std::string(args));
    job.attachments = std::move(attachments);
    job.skill = std::string(name);
    out.job = std::move(job);
    return out;
}

// Decides between starting, queueing and refusing. A known skill starts when idle and queues when
// busy. An unknown one starts when idle if its name is acceptable, and is refused with a notice
// otherwise.
KeyOutcome skill_run(app::AppState& state, std::string_view name, std::string_view args)
{
    // Waiting messages count as busy even when no turn runs, so a skill typed now does not
    // overtake them. slash_run_command empties the queue before it dispatches, so a replayed skill
    // is not held back by the messages queued behind it.
    const bool busy = state.turn_running != 0 || !state.queued_messages.empty();
    const bool known = app::slash_skill_known(*state.slash, name);
    if (known) {
        if (!busy)
            return skill_start(state, name, args);
        // The attachments wait in the queue entry with the command. slash_run_command puts them
        // back in state.attachments for the replay, where skill_start picks them up.
        std::vector<std::string> attachments = std::move(state.attachments);
        state.attachments.clear();
        // Queued as text that slash_split can read again later. With no arguments the entry ends
        // in a space, which the trim there removes.
        state.queued_messages.push_back(
            {"/skill:" + std::string(name) + " " + std::string(args), std::move(attachments), std::nullopt});
        return outcome(OUTCOME_REDRAW);
    }
    // While busy, an unknown name is refused at once instead of being queued.
    if (busy || !skill_name_acceptable(name)) {
        app::app_push_notice_plain(state, app::notice_text("there is no skill `{}`; `/skills` \xE2\x80\x94 the list", {name}));
        return outcome(OUTCOME_REDRAW);
    }
    return skill_start(state, name, args);
}

// The order decides who owns a name: extension commands, then `note`, prompt templates, the
// `skill:` prefix, and last the hints. Each path returns an outcome, so an unknown command ends as
// a notice and is not sent on as a message.
KeyOutcome fallback_chain(app::AppState& state, std::string_view word, std::string_view rest)
{
    const std::vector<std::string>& extensions = state.slash->extension_commands;
    // The extension command is not run here; its word and arguments go out as two texts in that
    // order, and both are copied because the views point into the caller's text.
    if (std::find(extensions.begin(), extensions.end(), word) != extensions.end()) {
        KeyOutcome out = outcome(OUTCOME_EXTENSION_COMMAND);
        out.texts = {std::string(word), std::string(rest)};
        return out;
    }
    if (word == "note")
        return slash_note(state, rest);
    // None means that no template took the word, and the chain goes on.
    if (std::optional<KeyOutcome> out = slash_prompt_template(state, word, rest))
        return *out;
    constexpr std::string_view SKILL_PREFIX = "skill:";
    if (word.starts_with(SKILL_PREFIX)) {
        // `/skill:` with nothing after the colon is answered here, so skill_run is not called with
        // an empty name.
        if (word.size() == SKILL_PREFIX.size()) {
            app::app_push_notice_plain(
                state, "`/skill:NAME ARGS` runs a skill: the name is missing; `/skills` \xE2\x80\x94 the list");
            return outcome(OUTCOME_REDRAW);
        }
        return skill_run(state, word.substr(SKILL_PREFIX.size()), rest);
    }
    // A known skill typed without its prefix is not run; the notice shows the form that would run
    // it. This comes before the suggestion, so a real skill name is not taken for a misspelt
    // command.
    if (app::slash_skill_known(*state.slash, word)) {
        app::app_push_notice_plain(state,
                                   app::notice_text("a skill is called as `/skill:{}` \xE2\x80\x94 nothing was run", {word}));
        return outcome(OUTCOME_REDRAW);
    }
    if (const std::optional<std::string_view> near = app::command_suggest(word))
        app::app_push_notice_plain(
            state, app::notice_text("there is no `/{}` command \xE2\x80\x94 did you mean `/{}`? \xC2\xB7 /help \xE2\x80\x94 the list",
                                    {word, *near}));
    else
        app::app_push_notice_plain(state, app::notice_text("there is no `/{}` command; `/help` \xE2\x80\x94 the list", {word}));
    return outcome(OUTCOME_REDRAW);
}

} // namespace

// The line feed is looked for in the trimmed text, so one at the very end does not count: `/help`
// followed by Enter is still a command. `/help` with a second line of words is not, while `/goal`
// with one is.
bool slash_text_takes_lines(std::string_view word, std::string_view after_slash)
{
    return after_slash.find('\n') == std::string_view::npos ||
           std::find(MULTI_LINE_WORDS.begin(), MULTI_LINE_WORDS.end(), word) != MULTI_LINE_WORDS.end();
}

// Applies the same two tests as slash_dispatch but does not check that the command exists: `/xyz`
// gives `xyz`. The view points into the given text, and a bare `/` gives an empty word, not none.
std::optional<std::string_view> slash_command_word(std::string_view text)
{
    const std::optional<Split> split = slash_split(text);
    if (!split || !slash_text_takes_lines(split->word, split->after_slash))
        return std::nullopt;
    return split->word;
}

// Splits the text, applies the line rule, then tries the owners of the word from the fixed ones to
// the open ones. The built-in words come before the fallback, so names added by extensions,
// templates or skills cannot replace them.
std::optional<KeyOutcome> slash_dispatch(app::AppState& state, std::string_view text)
{
    const std::optional<Split> split = slash_split(text);
    if (!split || !slash_text_takes_lines(split->word, split->after_slash))
        return std::nullopt;
    // `/role` keeps its text as typed (several lines, leading spaces after `--`).
    if (split->word == "role")
        return role_command_run(state, text);
    if (dispatched(split->word))
        return builtin_route(state, split->word, split->rest);
    if (split->word == "council")
        return council_command(state, split->rest);
    if (split->word == "ask")
        return ask_command(state, split->rest);
    if (split->word == "btw")
        return btw_command(state, split->rest);
    return fallback_chain(state, split->word, split->rest);
}

// Runs the queued text through slash_dispatch as if it had just been typed, with the live state
// set aside first and put back after. None means either that the text was not a command or that
// the command needs nothing more from the caller.
std::optional<KeyOutcome> slash_run_command(app::AppState& state, app::QueuedMessage entry)
{
    // With the queue emptied, the command does not find the session busy on account of later
    // entries, and anything it queues itself can be told apart from them.
    std::deque<app::QueuedMessage> earlier = std::move(state.queued_messages);
    state.queued_messages.clear();
    // A swap, so the entry now holds the attachments being composed. They are put back after the
    // dispatch, replacing whatever the command left in the state.
    std::swap(state.attachments, entry.attachments);
    const std::string line_before = state.input.text;
    // Without a line feed the search gives npos and the whole text is taken. A carriage return
    // before the line feed is dropped so that it does not get into the notice.
    std::string_view first_line = std::string_view(entry.text).substr(0, entry.text.find('\n'));
    if (first_line.ends_with('\r'))
        first_line.remove_suffix(1);
    // Must be set before the dispatch, since slash_reply reads it while the command runs.
    state.slash->command_echo = std::string(first_line);

    std::optional<KeyOutcome> out = slash_dispatch(state, entry.text);

    // A command that gave no answer through slash_reply leaves the echo unused; without this reset
    // it would stand before the answer of some later, unrelated command.
    state.slash->command_echo.reset();
    state.attachments = std::move(entry.attachments);
    if (state.input.text != line_before) {
        // The command rewrote the line: the person's own words come back, the rewrite is one
        // undo step away (setting the text records it).
        line_editor_set_text(state, line_before);
    }
    // What the command queued is already in the list, so the earlier entries go in behind it in
    // their old order.
    for (app::QueuedMessage& message : earlier)
        state.queued_messages.push_back(std::move(message));
    // A request held behind its question window keeps its place: the command's outcome is
    // dropped, and the request learns that a command ran meanwhile.
    if (state.deep_research_wait) {
        state.deep_research_wait->command_ran = true;
        return outcome(OUTCOME_REDRAW);
    }
    // A command that only answered, or one not built yet (its line is not the input's to give
    // back), lets the queue go on.
    if (out && (outcome_is(*out, OUTCOME_NOTHING) || outcome_is(*out, OUTCOME_REDRAW) ||
                outcome_is(*out, OUTCOME_NOT_HANDLED)))
        return std::nullopt;
    // What remains is an outcome the caller has to act on, such as the start of a turn, or none
    // when slash_dispatch did not take the text.
    return out;
}

// The echo is taken out before the answer is shown, so when a command replies twice only the first
// notice carries it. With the echo `/stats` and the message `done` the notice reads `/stats —
// done`.
KeyOutcome slash_reply(app::AppState& state, std::string_view message)
{
    std::optional<std::string> echo = std::move(state.slash->command_echo);
    state.slash->command_echo.reset();
    if (!echo) {
        app::app_push_notice_plain(state, message);
        return outcome(OUTCOME_REDRAW);
    }
    // The message is translated on its own before the join; the joined text holds the typed
    // command and would not match a message to translate.
    app::app_push_notice_plain(state, *echo + " \xE2\x80\x94 " + std::string(state::translate_ui_text(message)));
    return outcome(OUTCOME_REDRAW);
}

// Answers through slash_reply, so a queued command keeps its echo, but drops the redraw outcome
// that it returns. The declining outcome takes its place, and slash_run_command turns that into
// none so that the queue goes on.
KeyOutcome slash_not_available(app::AppState& state, std::string_view what)
{
    slash_reply(state, state::translate_filled("{} is not available yet", {state::translate_ui_text(what)}));
    return outcome(OUTCOME_NOT_HANDLED);
}

} // namespace quarnel::keys
