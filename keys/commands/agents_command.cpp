// keys/commands/agents_command.cpp: `/agents` and its words.
#include "keys/commands/agents_command.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "app/frame_state.h"
#include "app/models/request_settings.h"
#include "app/notices.h"
#include "keys/grey_tail.h"
#include "keys/preference_choices.h"
#include "keys/slash_dispatch.h"
#include "session/task/crew.h"
#include "state/lang/lang.h"
#include "state/settings/settings.h"
#include "text/number.h"
#include "text/number_format.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "transcript/sheet_content.h"
#include "app/slash_state.h"
#include "app/subagent_state.h"

namespace quarnel::keys {

namespace {

// Carries out the words after `/agents`: shows the list or one subagent in a sheet, sends a letter
// to a running one, stops one or all, and sets the limits on their number and time.
// slash_agents_words picks the action, while agents_sheet_keys offers stopping and writing from
// the open sheet. They share the frame's list of subagents, whose shown numbers are turned into
// positions by agents_index_of, and the crew registry, which is addressed by a subagent's name. An
// open sheet is tied to its subagent only through its title, so the title must be built the same
// way when it is opened and when it is looked up.
constexpr std::string_view AGENTS_USAGE =
    "`/agents` \xE2\x80\x94 the list \xC2\xB7 `/agents N` \xE2\x80\x94 one subagent \xC2\xB7 `/agents N tell WORDS` "
    "\xE2\x80\x94 a letter to a running one \xC2\xB7 `/agents stop [N]` \xC2\xB7 `/agents lanes N` (1-8) \xC2\xB7 "
    "`/agents minutes N` (1-120)";
// This and the next constant only fill the limits line of the list sheet when the settings hold no
// value.
constexpr uint32_t DEFAULT_LANES = session::CREW_LANES_DEFAULT;
constexpr uint32_t DEFAULT_MINUTES = state::TASK_MINUTES_DEFAULT;

// An optional `+` and ASCII digits within 32 bits; a lone sign is no number.
std::optional<uint32_t> agents_number(std::string_view word)
{
    // Zero is accepted here and 4294967296 is not; callers that need a smaller range or at least 1
    // check that themselves.
    const std::optional<uint64_t> value = text::parse_u64(word, text::LeadingPlus::allowed);
    if (!value || *value > UINT32_MAX)
        return std::nullopt;
    return uint32_t(*value);
}

// The first word of a text and the rest after its white space (untrimmed on the left when
// `keep_rest` is asked, for the letter's words).
std::pair<std::string_view, std::string_view> agents_first_word(std::string_view text)
{
    // Both parts are views into the caller's text, and the rest keeps its leading white space: "3
    // tell hi" gives "3" and " tell hi". A text without white space has an empty rest.
    size_t end = 0;
    while (end < text.size()) {
        const text::Utf8Step step = text::utf8_decode_at(text, end);
        if (text::is_unicode_white_space(step.code_point))
            return {text.substr(0, end), text.substr(end)};
        end += step.length;
    }
    return {text, {}};
}

std::vector<std::string_view> agents_words(std::string_view text) { return text::split_unicode_words(text); }

// A subagent's number as the session shows it: entries dropped from the front keep theirs, so
// the list's first entry is numbered after them.
uint64_t agents_number_of(const app::AppState& state, size_t index) { return state.frame->subagents_removed + index + 1; }

// The entry that shows number `number`; none when no entry does.
std::optional<size_t> agents_index_of(const app::AppState& state, uint64_t number)
{
    const uint64_t base = state.frame->subagents_removed;
    // Numbers up to the base belong to removed entries, and 0 is refused with them; testing this
    // first keeps the unsigned subtraction from wrapping. With a base of 2, number 3 gives index
    // 0.
    if (number <= base || number - base > state.frame->subagents.size())
        return std::nullopt;
    return size_t(number - base - 1);
}

} // namespace

std::string subagent_types_text(const app::AppState& state)
{
    // The types come as pairs of name and description; a type without a description is listed by
    // its name alone, with no dash.
    const std::vector<std::pair<std::string, std::string>>& types = state.slash->subagent_types;
    if (types.empty())
        return "there are no subagents: the tasks go on their own";
    std::string text = "the subagent types (the model calls them, with the task tool):";
    for (const auto& [name, description] : types) {
        text += "\n  " + name;
        if (!description.empty())
            text += " \xE2\x80\x94 " + description;
    }
    return text;
}

namespace {

// The sheet's title for subagent `number`.
std::string agents_sheet_title(size_t number, const app::SubagentEntry& entry)
{
    // The title doubles as the key by which agents_sheet_shown finds the subagent again. It should
    // hold only what stays the same while the sheet is open: a step count or a state in it would
    // break the match.
    std::string title = app::notice_text("subagent {} \xC2\xB7 {}", {std::to_string(number), entry.kind});
    if (!entry.description.empty())
        title += " \xC2\xB7 " + entry.description;
    return title;
}

// The text is put together once, when the sheet opens, so the times and latest steps in it are
// those of that moment.
KeyOutcome agents_sheet_list(app::AppState& state)
{
    std::string text;
    const std::vector<app::SubagentEntry>& agents = state.frame->subagents;
    if (agents.empty()) {
        text = std::string(state::translate_ui_text(
                   "no subagents in this session yet: the model starts them with the task tool")) +
               "\n";
    } else {
        text = std::string(state::translate_ui_text(
                   "the subagents of this session \xE2\x80\x94 /agents N opens one, /agents N tell WORDS writes to it, "
                   "/agents stop N stops it")) +
               "\n";
        for (size_t i = 0; i < agents.size(); ++i) {
            // Lines carry the lasting number and not the index, so the number read here is the one
            // that `/agents N` understands.
            text += subagent_line(agents_number_of(state, i), agents[i], std::chrono::steady_clock::now()) + "\n";
            // A running subagent's latest step under its line.
            if (app::subagent_running(agents[i]) && !agents[i].lines.empty())
                text += "     \xE2\x80\xB9 " + agents[i].lines.back() + "\n";
        }
    }
    // An unset limit is shown as its default and is not written into the settings.
    const uint32_t lanes = state.settings.task_lanes.value_or(DEFAULT_LANES);
    const uint32_t minutes = state.settings.task_minutes.value_or(DEFAULT_MINUTES);
    text += app::notice_text("\n{} at once, {} min each at most \xE2\x80\x94 /agents lanes N, /agents minutes N\n",
                             {std::to_string(lanes), std::to_string(minutes)});
    text += "\n" + subagent_types_text(state);
    transcript::sheet_open(state.sheet_view, app::SheetKind::Subagents,
                           state::translate_ui_text(transcript::sheet_kind_title(app::SheetKind::Subagents)), text);
    return outcome(OUTCOME_REDRAW);
}

} // namespace

KeyOutcome agents_sheet_open(app::AppState& state, uint32_t number)
{
    // Numbers arrive here from typed words as well, so one that was removed from the list or not
    // given yet gets a reply and opens no sheet.
    const std::optional<size_t> index = agents_index_of(state, number);
    if (!index)
        return slash_reply(state,
                           app::notice_text("there is no subagent {}: `/agents` \xE2\x80\x94 the list", {std::to_string(number)}));
    const app::SubagentEntry& entry = state.frame->subagents[*index];
    std::string title = agents_sheet_title(number, entry);
    std::string text = subagent_line(number, entry, std::chrono::steady_clock::now());
    // The hint names the keys that agents_sheet_keys takes while this sheet is open; a subagent
    // that has ended is shown without it.
    if (app::subagent_running(entry))
        text += "\n" + std::string(state::translate_ui_text("   t writes to it \xC2\xB7 Delete stops it \xC2\xB7 its steps "
                                                            "come on below as it takes them"));
    text += "\n\n" + std::string(state::translate_ui_text("the task")) + "\n" + entry.prompt;
    text += "\n\n" + std::string(state::translate_ui_text("its steps")) + "\n";
    // Only the newest steps may still be held, so the count of the dropped ones stands before them
    // and the list does not pass for the whole run.
    if (entry.lines_dropped > 0)
        text += app::notice_text("  \xE2\x80\xA6 {} earlier", {std::to_string(entry.lines_dropped)}) + "\n";
    for (const std::string& line : entry.lines)
        text += "  " + line + "\n";
    if (entry.lines.empty())
        text += std::string(state::translate_ui_text("  none yet")) + "\n";
    if (!app::subagent_running(entry)) {
        // The heading says "its answer" only for state 2 with a text to show. Any other ending
        // gets "why it ended", with the answer below it if there is one, else the last activity.
        const bool answered = entry.state == 2 && !entry.answer.empty();
        text += "\n" + std::string(state::translate_ui_text(answered ? "its answer" : "why it ended")) + "\n";
        text += (entry.answer.empty() ? entry.activity : entry.answer) + "\n";
    }
    // The sheet shows this subagent; a running one's sheet is told to follow its new steps.
    state.slash->command_echo.reset();
    transcript::sheet_open(state.sheet_view, app::SheetKind::Subagent, title, text);
    // Set after sheet_open so that the choice made here is the one that stands; the sheet of an
    // ended subagent opens without following its end.
    state.sheet_view.follow_end = app::subagent_running(entry);
    return outcome(OUTCOME_REDRAW);
}

namespace {

// `which` must be "lanes" or "minutes", as slash_agents_words makes sure; any other word would be
// taken as minutes.
KeyOutcome agents_limit_set(app::AppState& state, std::string_view which, std::string_view word)
{
    const bool lanes = which == "lanes";
    // These upper bounds are also written out in AGENTS_USAGE, so a change here has to be made
    // there too.
    const uint32_t most = lanes ? 8 : 120;
    const std::optional<uint32_t> n = agents_number(word);
    // An unreadable or out-of-range number leaves the settings as they were: `/agents lanes 9` is
    // answered with the range 1 to 8.
    if (!n || *n < 1 || *n > most)
        return slash_reply(state, app::notice_text("`/agents {}` takes a number from {} to {}",
                                                   {which, "1", std::to_string(most)}));
    (lanes ? state.settings.task_lanes : state.settings.task_minutes) = *n;
    // Both calls take nothing but the state, so the new limit must be stored in the settings
    // before them.
    subagent_limits_apply(state);
    app::app_refresh_request_settings(state);
    // The outcome of the reply is dropped on purpose: the caller has to receive
    // OUTCOME_SAVE_SETTINGS, or the new limit would not be reported for saving.
    slash_reply(state, lanes ? app::notice_text("{} subagents at once, from the next wave", {std::to_string(*n)})
                             : app::notice_text("a subagent may run {} min, the running ones too", {std::to_string(*n)}));
    return outcome(OUTCOME_SAVE_SETTINGS);
}

// A letter to running subagent N, which reads it after its current step.
KeyOutcome agents_letter(app::AppState& state, uint32_t number, std::string_view words)
{
    // The registry may be null, and then there is nobody to pass a letter to; this is tested
    // before the number is looked at.
    const std::shared_ptr<session::Crew>& crew = state.subagents->crew_registry;
    if (!crew)
        return slash_reply(state, "this session cannot write to a subagent");
    const std::vector<app::SubagentEntry>& agents = state.frame->subagents;
    const std::optional<size_t> index = agents_index_of(state, number);
    // The index is tested before the entry is read, so a number that is not in the list and a
    // subagent that has ended get the same reply.
    if (!index || !app::subagent_running(agents[*index]))
        return slash_reply(state, app::notice_text("subagent {} is not running: a letter reaches only a running one",
                                                   {std::to_string(number)}));
    // The crew knows its members by name, so the shown number is translated through the entry. The
    // words are copied into a string because the view belongs to the typed line.
    session::crew_queue_message(*crew, agents[*index].name, std::string(words));
    return slash_reply(state, app::notice_text("a letter to subagent {}: it reads it after its current step",
                                               {std::to_string(number)}));
}

// The number of the subagent the open sheet shows, by the sheet's title.
std::optional<size_t> agents_sheet_shown(const app::AppState& state)
{
    // The title means something only for the sheet of a single subagent; with the list sheet or no
    // sheet open there is none to report.
    if (!state.sheet_view.open || state.sheet_view.kind != static_cast<uint8_t>(app::SheetKind::Subagent))
        return std::nullopt;
    const std::vector<app::SubagentEntry>& agents = state.frame->subagents;
    // Rebuilds each entry's title and compares it with the open one. The number is part of the
    // title, so two subagents with the same kind and task are still told apart. An entry that has
    // left the list is no longer found.
    for (size_t i = 0; i < agents.size(); ++i)
        if (state.sheet_view.title == agents_sheet_title(agents_number_of(state, i), agents[i]))
            return agents_number_of(state, i);
    return std::nullopt;
}

} // namespace

KeyOutcome agents_sheet_keys(app::AppState& state, const console::KeyEvent& key)
{
    const std::optional<size_t> number = agents_sheet_shown(state);
    // Without a shown subagent, or with a modifier held, the key is passed on untouched.
    if (!number || key.mods != console::MOD_NONE)
        return outcome(OUTCOME_NOT_HANDLED);
    if (key.code.tag() == console::KeyTag::Delete) {
        // The string must outlive the call, because agents_stop receives only a view of it.
        const std::string word = std::to_string(*number);
        return agents_stop(state, std::string_view(word));
    }
    if (key.code == console::KeyCode::character(U't') &&
        app::subagent_running(state.frame->subagents[*agents_index_of(state, *number)])) {
        // The sheet is closed so that the prepared line can be finished in the prompt: for
        // subagent 3 it reads "/agents 3 tell " and waits for the words.
        state.sheet_view.open = false;
        line_editor_set_text(state, "/agents " + std::to_string(*number) + " tell ");
        return outcome(OUTCOME_REDRAW);
    }
    return outcome(OUTCOME_NOT_HANDLED);
}

// Without a word it stops each subagent in state 0; with one, only the subagent of that number.
// The entries are marked at once and stay in the list.
KeyOutcome agents_stop(app::AppState& state, std::optional<std::string_view> word)
{
    const std::shared_ptr<session::Crew>& crew = state.subagents->crew_registry;
    if (!crew)
        return slash_reply(state, "this session cannot stop a subagent alone: Ctrl+C stops the turn");
    std::vector<app::SubagentEntry>& agents = state.frame->subagents;
    std::optional<uint32_t> only;
    if (word) {
        only = agents_number(*word);
        // Only a word that is no number gets the usage text. A number nobody has, such as 0,
        // passes here, matches nothing in the loop and ends in the "not running" reply.
        if (!only)
            return slash_reply(state, AGENTS_USAGE);
    }
    // The open sheet of one subagent, by its title, to rebuild it when that one is stopped.
    const std::optional<size_t> shown = agents_sheet_shown(state);
    size_t stopped = 0;
    size_t last = 0;
    bool shown_stopped = false;
    for (size_t index = 0; index < agents.size(); ++index) {
        app::SubagentEntry& entry = agents[index];
        const uint64_t number = agents_number_of(state, index);
        // A stop is asked once, of a running subagent.
        if ((only && number != *only) || entry.state != 0)
            continue;
        // State 1 makes subagent_line add "stopping" right away, before the subagent has really
        // ended.
        entry.state = 1;
        session::crew_mark_stopped(*crew, entry.name);
        ++stopped;
        last = number;
        // An empty `shown` equals no number, so without an open subagent sheet this stays false.
        shown_stopped = shown_stopped || shown == number;
    }
    // Reopened only after the loop, when the state has changed, so that the rebuilt text shows the
    // stop.
    if (shown_stopped)
        (void)agents_sheet_open(state, uint32_t(*shown));
    // `last` is the one number stopped in this case; with more than one the reply gives the count
    // instead.
    if (stopped == 1)
        return slash_reply(state, app::notice_text("stopping subagent {}: the model hears that you stopped it",
                                                   {std::to_string(last)}));
    if (stopped > 1)
        return slash_reply(state, app::notice_text("stopping {} subagents: the model hears that you stopped them",
                                                   {std::to_string(stopped)}));
    if (word)
        return slash_reply(state, app::notice_text("subagent {} is not running", {*word}));
    return slash_reply(state, "no subagent is running");
}

KeyOutcome slash_agents_words(app::AppState& state, std::string_view words)
{
    if (words.empty())
        return agents_sheet_list(state);
    const auto [first, after_first] = agents_first_word(words);
    // The letter is tried before the words are counted, since it may have any number of them. It
    // is trimmed at its ends only: "3 tell look  again" sends "look  again" with both inner
    // spaces.
    if (agents_number(first)) {
        const std::string_view rest = text::trim_unicode_white_space(after_first);
        const auto [tell, letter] = agents_first_word(rest);
        // "3 tell" without any words fails this test, goes on to the two-word forms, matches none
        // of them and is answered with the usage.
        if (tell == "tell" && !text::trim_unicode_white_space(letter).empty())
            return agents_letter(state, *agents_number(first), text::trim_unicode_white_space(letter));
    }
    const std::vector<std::string_view> parts = agents_words(words);
    // The remaining forms have one or two words; a longer text, like any unknown word, falls
    // through to the usage.
    if (parts.size() <= 2) {
        if (parts.size() == 1 && agents_number(parts[0])) {
            return agents_sheet_open(state, *agents_number(parts[0]));
        }
        // A lone "stop" passes no number on and so means all of them, while "stop 2" means only
        // the second.
        if (parts[0] == "stop")
            return agents_stop(state, parts.size() == 2 ? std::optional<std::string_view>(parts[1]) : std::nullopt);
        if (parts.size() == 2 && (parts[0] == "lanes" || parts[0] == "minutes"))
            return agents_limit_set(state, parts[0], parts[1]);
    }
    return slash_reply(state, AGENTS_USAGE);
}

namespace {

// Milliseconds since the start while it runs, else the whole seconds it ran.
uint64_t subagent_millis(const app::SubagentEntry& entry, std::chrono::steady_clock::time_point now)
{
    // An ended subagent has only whole seconds kept, so its time no longer depends on `now`.
    if (!app::subagent_running(entry))
        return entry.frozen_seconds * 1000;
    if (!entry.started)
        return 0;
    // A start later than `now` would give a negative span, which as an unsigned number would be
    // enormous; it counts as 0.
    return uint64_t(std::max<int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - *entry.started).count(), 0));
}

// 59s, 1m 01s, 1h 01m.
void subagent_time_push(uint64_t seconds, std::string& out)
{
    const auto two = [&](uint64_t value) {
        if (value < 10)
            out += '0';
        out += std::to_string(value);
    };
    if (seconds < 60) {
        out += std::to_string(seconds) + "s";
    } else if (seconds < 3600) {
        // Minutes and seconds below ten are padded in second place only. From an hour on the
        // seconds are left out: 3725 gives 3725 / 3600 = 1 and 62 % 60 = 2, so "1h 02m".
        out += std::to_string(seconds / 60) + "m ";
        two(seconds % 60);
        out += 's';
    } else {
        out += std::to_string(seconds / 3600) + "h ";
        two(seconds / 60 % 60);
        out += 'm';
    }
}

// 7, 999, 1.0k, 2.5M: one decimal from a thousand on.
void subagent_count_push(uint64_t count, std::string& out)
{
    if (count < 1000) {
        out += std::to_string(count);
        return;
    }
    const uint64_t unit = count < 1'000'000 ? 1000 : 1'000'000;
    // The decimal is cut off, not rounded: 1999 gives 1 and 999 * 10 / 1000 = 9, so "1.9k". For
    // the same reason 999999 stays "999.9k" and never reads "1000.0k".
    out += std::to_string(count / unit) + "." + std::to_string(count % unit * 10 / unit);
    out += unit == 1000 ? 'k' : 'M';
}

} // namespace

// Appends to `out` without a separator in front, so the caller puts its own before the call.
void subagent_tokens_text(const app::SubagentEntry& entry, std::string& out, std::chrono::steady_clock::time_point now)
{
    subagent_count_push(entry.usage.input + entry.usage.output, out);
    out += " tok";
    const uint64_t millis = subagent_millis(entry, now);
    // The rate counts output tokens only and waits for a full second, which also rules out
    // dividing by zero: 1500 tokens in 30000 ms give 1500 * 1000 / 30000 = 50 tps.
    if (entry.usage.output != 0 && millis > 999)
        out += " \xC2\xB7 " + std::to_string(entry.usage.output * 1000 / millis) + " tps";
    // An unknown cost and a cost of zero are both left out, so a missing price is not shown as
    // free of charge.
    if (entry.cost_known && entry.cost != 0) {
        out += " \xC2\xB7 ~";
        text::push_cost_dollars(entry.cost, out);
    }
    if (entry.auto_approvals != 0)
        out += " \xC2\xB7 " + std::to_string(entry.auto_approvals) + " approved";
}

// Used for the rows of the list and for the head of a single sheet. `now` is passed in so that the
// running time and the token rate in one line are measured at the same moment.
std::string subagent_line(size_t number, const app::SubagentEntry& entry, std::chrono::steady_clock::time_point now)
{
    // One space before a single digit keeps numbers 1 to 99 in line with each other.
    std::string line = number < 10 ? " " : "";
    line += std::to_string(number) + " ";
    // One sign stands for states 0 and 1, another for 2, and a third for those above; the words
    // added further down tell apart the states that share a sign.
    line += entry.state < 2 ? "\xE2\x97\x90" : entry.state == 2 ? "\xE2\x97\x8F" : "\xE2\x97\x8B";
    line += " ";
    // The label: the task's description, or its type when it has none.
    line += entry.description.empty() ? entry.kind : entry.description;
    if (!entry.model.empty())
        line += " \xC2\xB7 " + entry.model;
    line += " \xC2\xB7 ";
    subagent_time_push(subagent_millis(entry, now) / 1000, line);
    if (entry.steps != 0)
        line += " \xC2\xB7 " + std::to_string(entry.steps) + (entry.steps == 1 ? " step" : " steps");
    // The test covers everything subagent_tokens_text writes, so without tokens the cost and the
    // approvals are left out of the line as well.
    if (entry.usage.input + entry.usage.output != 0) {
        line += " \xC2\xB7 ";
        subagent_tokens_text(entry, line, now);
    }
    // States 0 and 2 add no word, as their sign is enough for them.
    if (entry.state == 1)
        line += " \xC2\xB7 stopping";
    else if (entry.state == 3)
        line += " \xC2\xB7 failed";
    else if (entry.state == 4)
        line += " \xC2\xB7 stopped";
    // The mark is dropped once the subagent has ended, even though `backgrounded` is still set in
    // the entry.
    if (app::subagent_running(entry) && entry.backgrounded)
        line += " \xC2\xB7 in the background";
    return line;
}

} // namespace quarnel::keys
