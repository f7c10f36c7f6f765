/*
 * Moves a task through drafting, waiting, working and refining, one step at each turn's end. A
 * drafting turn's answer is cut down to its brief and put into the input box, where the cycle
 * waits for the person. When a work turn succeeds, the next refinement is marked as due, or the
 * cycle ends after the last round; a failed drafting or work turn ends it at once. The due
 * refinement is started separately, once no turn runs. These steps share the phase and the
 * refinement counter in running_keys, so a turn's end must be reported before the next refinement
 * is asked for.
 */
#include "keys/boost_cycle.h"

#include "agent/boost_prompts.h"
#include "app/goal_view.h"
#include "app/notices.h"
#include "app/running_keys_state.h"
#include "app/turn_begin.h"
#include "keys/grey_tail.h"
#include "text/white_space.h"

#include <string>

namespace quarnel::keys {

namespace {

constexpr std::string_view FENCE = "```";

// The counter is cleared with the phase, so the next cycle starts again from the first draft.
void boost_off(app::AppState& state)
{
    state.running_keys->boost = app::BOOST_OFF;
    state.running_keys->boost_index = 0;
}

std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

std::string_view last_line(std::string_view text)
{
    const size_t at = text.rfind('\n');
    return at == std::string_view::npos ? text : text.substr(at + 1);
}

} // namespace

std::optional<std::string> boost_brief_of(std::string_view answer)
{
    std::string_view text = text::trim_unicode_white_space(answer);
    // Six characters are the least that hold two separate fences. A lone "```" both starts and
    // ends with one, and without the size test the length below would wrap.
    if (text.size() > 5 && text.starts_with(FENCE) && text.ends_with(FENCE)) {
        const std::string_view inside = text.substr(FENCE.size(), text.size() - 2 * FENCE.size());
        const size_t line_end = inside.find('\n');
        // Unwrapped only when the whole answer is one block: a further fence inside means several
        // blocks, and the text is kept as it stands. "```text\\nDo X\\n```" leaves "Do X".
        if (inside.find(FENCE) == std::string_view::npos && line_end != std::string_view::npos)
            text = text::trim_unicode_white_space(inside.substr(line_end + 1));
    }
    // Tested after the unwrapping, so a done line inside the fence counts as well.
    if (text.empty() || agent::boost_done_reply(first_line(text)) || agent::boost_done_reply(last_line(text)))
        return std::nullopt;
    return std::string(text);
}

void boost_turn_end(app::AppState& state, bool succeeded, std::string_view answer)
{
    app::RunningKeysState& keys = *state.running_keys;
    const uint8_t rounds = uint8_t(agent::BOOST_ROUNDS);
    switch (keys.boost) {
    case app::BOOST_REFINE_NEXT:
        boost_off(state); // a turn ended before the refinement started
        return;
    case app::BOOST_DRAFTING:
    case app::BOOST_WORKING:
        if (!succeeded) {
            boost_off(state);
            return;
        }
        break;
    // With the cycle off or waiting for the person, a turn's end changes nothing.
    default:
        return;
    }
    if (keys.boost == app::BOOST_WORKING) {
        // While an ultra cycle or a goal carries the work on, the refinement waits for its end.
        if (state.cycle_state.phase != app::ULTRA_OFF || app::goal_running(state))
            return;
        // The counter holds the refinements already started. With three rounds, 0, 1 and 2 ask for
        // another one, and 3 ends the cycle.
        if (keys.boost_index < rounds) {
            keys.boost = app::BOOST_REFINE_NEXT;
            return;
        }
        boost_off(state);
        app::app_push_notice_plain(state, app::notice_text("boost: {} of {} refinements done",
                                                           {std::to_string(rounds), std::to_string(rounds)}));
        return;
    }
    const std::optional<std::string> brief = boost_brief_of(answer);
    const uint8_t index = keys.boost_index;
    // No brief means two things: after a refinement (index 1 or more) the model found nothing to
    // add, while at index 0 the first draft itself is missing.
    if (!brief) {
        boost_off(state);
        app::app_push_notice_translated(state, index >= 1 ? "boost: nothing left to strengthen"
                                                          : "boost: the model wrote no brief \xE2\x80\x94 `/boost TEXT` "
                                                            "again, or write the task yourself");
        return;
    }
    // Text typed during the drafting turn is not overwritten; the cycle ends and the brief stays
    // readable in the answer.
    if (!state.input.text.empty()) {
        boost_off(state);
        app::app_push_notice_translated(state,
                                        "boost: the input is not empty \xE2\x80\x94 the message is above, in the model's answer");
        return;
    }
    // One undo step gives the empty line back.
    line_editor_set_text(state, *brief);
    app::app_clear_turn_handles(state);
    keys.boost = app::BOOST_WAITING;
    if (index >= 1)
        app::app_push_notice_plain(
            state, app::notice_text("boost: refinement {} of {} is in the input \xE2\x80\x94 Enter sends it, edit it "
                                    "freely, Esc ends",
                                    {std::to_string(index), std::to_string(rounds)}));
    else
        app::app_push_notice_plain(
            state, app::notice_text("boost: the brief is in the input \xE2\x80\x94 Enter sends it, edit it freely, Esc "
                                    "cancels \xC2\xB7 up to {} refinements follow",
                                    {std::to_string(rounds)}));
}

std::optional<app::TurnJob> boost_refinement_start(app::AppState& state, app::Instant now)
{
    app::RunningKeysState& keys = *state.running_keys;
    if (keys.boost != app::BOOST_REFINE_NEXT || state.turn_running != 0)
        return std::nullopt;
    // A running goal carries the work on by itself, so the due refinement is dropped and not
    // postponed.
    if (app::goal_running(state)) {
        boost_off(state);
        return std::nullopt;
    }
    // Raised before the notice, the prompt and the echo are built, so all three name the first
    // refinement 1.
    keys.boost_index += 1;
    keys.boost = app::BOOST_DRAFTING;
    const std::string index = std::to_string(keys.boost_index);
    app::app_push_notice_plain(state, app::notice_text("boost: drafting refinement {} of {}",
                                                       {index, std::to_string(agent::BOOST_ROUNDS)}));
    // The turn begins with an empty message; the request travels in the preface, and the echo
    // gives the short line that stands for it.
    app::TurnJob job = app::app_turn_begin(state, "", {}, now);
    job.preface = agent::next_message_prompt(keys.boost_index);
    job.echo = "\xE2\x80\xBA /boost \xC2\xB7 " + app::notice_text("refinement {} of {}", {index, std::to_string(agent::BOOST_ROUNDS)});
    return job;
}

} // namespace quarnel::keys
