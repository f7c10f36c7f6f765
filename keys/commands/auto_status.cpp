// keys/commands/auto_status.cpp: the `/auto` report.
#include "keys/commands/auto_status.h"

#include <array>
#include <mutex>

#include "agent/planning/todo_list.h"
#include "app/notices.h"
#include "keys/commands/todo_command.h"
#include "state/lang/lang.h"
#include "app/schedule_runner.h"
#include "text/packed_texts.h"

namespace quarnel::keys {

namespace {

// Short words kept beside their Russian twins: the same English word is worded otherwise
// elsewhere (a goal's "paused" agrees with the goal).
struct Twin {
    // Both views point at string literals, so a Twin can be returned by value and kept without
    // owning text. One built over a temporary string would dangle.
    std::string_view english;
    std::string_view russian;
    std::string_view in(bool russian_now) const { return russian_now ? russian : english; }
};

// Indexed by the number of `last_kind` in auto_turns_status_text, so the order of the rows must
// follow that enum. A new kind needs its row at the same position, and the array size raised with
// it.
constexpr std::array<Twin, 7> KIND_WORDS = {{
    {"goal", "\xD1\x86\xD0\xB5\xD0\xBB\xD1\x8C"},
    {"letter", "\xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C\xD0\xBC\xD0\xBE"},
    {"job", "\xD0\xB7\xD0\xB0\xD0\xB4\xD0\xB0\xD1\x87\xD0\xB0"},
    {"todo", "\xD1\x81\xD0\xBF\xD0\xB8\xD1\x81\xD0\xBE\xD0\xBA"},
    {"schedule", "\xD1\x80\xD0\xB0\xD1\x81\xD0\xBF\xD0\xB8\xD1\x81\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5"},
    {"resume", "\xD0\xB2\xD0\xBE\xD0\xB7\xD0\xBE\xD0\xB1\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBB\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5"},
    {"dream", "\xD1\x81\xD0\xBE\xD0\xBD"},
}};
// Indexed by the number of `hold`, in the enum's order: 1 picks "a turn was cut at the output
// limit". The texts stay English here and are translated where they are used.
constexpr auto STOP_REASONS = text::pack_texts([] {
    return std::array<std::string_view, 6>{"a turn ended well",      "a turn was cut at the output limit",
                                           "a turn was refused",     "a turn ended empty",
                                           "a turn was interrupted", "a turn failed"};
});

// Gives the word in both languages and leaves the choice to auto_status_text. No active goal reads
// as "none".
Twin goal_word(const app::AppState& state)
{
    const std::optional<agent::GoalView>& goal = state.goal_state.active;
    if (!goal)
        return {"none", "\xD0\xBD\xD0\xB5\xD1\x82"};
    switch (goal->status.kind) {
    case agent::GoalStatus::Kind::Running: return {"running", "\xD0\xB8\xD0\xB4\xD1\x91\xD1\x82"};
    case agent::GoalStatus::Kind::Paused:
        return {"paused", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBE\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBB\xD0\xB5\xD0\xBD\xD0\xB0"};
    case agent::GoalStatus::Kind::Met: return {"met", "\xD0\xB4\xD0\xBE\xD1\x81\xD1\x82\xD0\xB8\xD0\xB3\xD0\xBD\xD1\x83\xD1\x82\xD0\xB0"};
    case agent::GoalStatus::Kind::Stopped:
        return {"stopped", "\xD0\xBE\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBB\xD0\xB5\xD0\xBD\xD0\xB0"};
    }
    // Reached only by a kind outside the four cases, which then reads like no goal at all.
    return {"none", "\xD0\xBD\xD0\xB5\xD1\x82"};
}

// Open steps: those under way, and those still to do whose waits name no step that exists and
// is not done.
struct ListFacts {
    size_t open = 0;
    // Signature of the whole list, finished steps included; list_part compares it with the one
    // recorded at the last nudge.
    uint64_t fingerprint = 0;
};
ListFacts list_facts(const app::AppState& state)
{
    // The signature and the count are both taken from this one copy, so they describe the same
    // moment of the list. Without a list it stays empty and nothing is open.
    std::vector<agent::TodoStep> steps;
    if (state.todo_list)
        steps = agent::todo_list_snapshot(*state.todo_list);
    ListFacts facts;
    facts.fingerprint = todo_signature(steps);
    // The first step with the id decides. An id that no step has holds nothing back, so a step is
    // not stuck behind one that was removed.
    const auto holds_back = [&](uint32_t id) {
        for (const agent::TodoStep& step : steps)
            if (step.id == id)
                return step.state != agent::TodoState::Done;
        return false;
    };
    // With 1 done, 2 under way, and 3, 4 and 5 to do after 1, 2 and 9 (no such step), the open
    // ones are 2, 3 and 5: three in all.
    for (const agent::TodoStep& step : steps) {
        if (step.state == agent::TodoState::Doing) {
            ++facts.open;
        } else if (step.state == agent::TodoState::Todo) {
            bool waits = false;
            // An empty `after` leaves the step open. A step that names itself is not done, so it
            // holds itself back and is not counted.
            for (const uint32_t id : step.after)
                waits = waits || holds_back(id);
            facts.open += waits ? 0 : 1;
        }
    }
    return facts;
}

std::string list_part(const app::AppState& state)
{
    // Tested before the list is read: with the setting off the count does not matter, and the
    // setting's own line is shown untranslated.
    if (state.settings.todo_continue == state::SettingToggle::Off)
        return "todo_continue = \"off\"";
    const ListFacts facts = list_facts(state);
    const std::optional<uint64_t>& recorded = state.auto_turns.last_todo_nudge;
    // The list has not changed since the recorded nudge while steps are still open. With two open
    // steps and equal signatures it reads "2 open, waits for the list to move"; after a change,
    // plain "2 open". No recorded nudge, or nothing open, also gives the plain form.
    if (recorded && facts.open > 0 && *recorded == facts.fingerprint)
        return app::notice_text("{} open, waits for the list to move", {std::to_string(facts.open)});
    return app::notice_text("{} open", {std::to_string(facts.open)});
}

} // namespace

std::string auto_turns_status_text(const app::AppState& state)
{
    const app::AutoTurnState& turns = state.auto_turns;
    const bool russian = state::lang_translates_now();
    std::string out(state::translate_ui_text(state.auto_turns.off ? "auto turns: off \xE2\x80\x94 nothing starts by itself "
                                                              "until `/auto on`"
                                                            : "auto turns: on"));
    // In Russian the noun, in the form the number asks for, travels inside the first argument, so
    // one template serves both languages.
    std::string count = std::to_string(turns.in_a_row);
    if (russian)
        count += " " + std::string(state::choose_plural_form(true, turns.in_a_row, "turn", "turns"));
    out += app::notice_text(" \xC2\xB7 {} in a row of {}", {count, std::to_string(app::AUTO_TURNS_IN_A_ROW_MOST)});
    // The cast to an unsigned type lets one comparison cover both ends of the table; a value
    // outside it simply leaves this part out.
    if (const size_t kind = size_t(turns.last_kind); kind < KIND_WORDS.size())
        out += app::notice_text(" \xC2\xB7 last: {}", {KIND_WORDS[kind].in(russian)});
    out += app::notice_text(" \xC2\xB7 {} this session", {std::to_string(turns.this_session)});
    // A hold past the table's end means no stop reason to show, and the line is left out. The
    // reason is translated by itself before it goes into the translated sentence.
    if (const size_t hold = size_t(turns.hold); hold < STOP_REASONS.size())
        out += "\n" + app::notice_text("{}: jobs and the list wait for your message",
                                       {state::translate_ui_text(STOP_REASONS[hold])});
    // Independent of the hold above, so both lines can appear. Each optional line brings its own
    // leading line break, and the text ends without one.
    if (turns.just_opened)
        out += "\n" + std::string(state::translate_ui_text("the conversation was just opened: the letters that came "
                                                           "before it, jobs and the list wait for your message"));
    return out;
}

std::string auto_status_text(const app::AppState& state)
{
    std::string out = auto_turns_status_text(state) + "\n";
    // The arguments fill the braces by position, so a part added to the template needs its value
    // at the same place in the list.
    out += app::notice_text(
        "goal: {} \xC2\xB7 letters waiting: {} \xC2\xB7 jobs running: {} \xC2\xB7 list: {} \xC2\xB7 schedule runs waiting: {}",
        {goal_word(state).in(state::lang_translates_now()), std::to_string(state.peer_letters_queued.size()),
         std::to_string(state.running_jobs.size()), list_part(state),
         std::to_string(state.schedule_runner->pending.size())});
    out += "\n";
    // The order is written out as plain text, not derived from anything: it must be edited by hand
    // when the serving order changes.
    out += state::translate_ui_text("in order: goal, letters, jobs, the list, schedules \xC2\xB7 Esc stops a turn and "
                                    "what would carry it on; `/auto off` stops them all");
    return out;
}

} // namespace quarnel::keys
