// keys/running_keys.cpp: the prompt's keys for a session in motion.
#include "keys/running_keys.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <utility>

#include "agent/side_inbox.h"
#include "app/advice_requests.h"
#include "app/errand_state.h"
#include "app/app_hooks.h"
#include "app/input_box.h"
#include "app/notices.h"
#include "app/restart_blockers.h"
#include "app/shell_bang.h"
#include "keys/app_helpers.h"
#include "keys/command_menu.h"
#include "keys/commands/rsi_command.h"
#include "keys/commands/session_commands.h"
#include "keys/grey_tail.h"
#include "keys/line_editor.h"
#include "keys/message_queue.h"
#include "keys/prompt_buttons.h"
#include "keys/prompt_keys.h"
#include "keys/prompt_keys_calls.h"
#include "keys/slash_dispatch.h"
#include "keys/ultra_cycle.h"
#include "screen/live_rows.h"
#include "state/lang/lang.h"
#include "text/white_space.h"
#include "app/models/models_state.h"
#include "app/palette_state.h"
#include "app/running_keys_state.h"

namespace quarnel::keys {

namespace {

using console::KeyTag;
using console::MOD_CTRL;
using console::MOD_NONE;
using console::MOD_SHIFT;
using Instant = std::chrono::steady_clock::time_point;

// One nanosecond short of 800 ms. escape_twice_rewind compares with <=, so a second Esc
// 799,999,999 ns after the first still makes a pair, and one at exactly 800 ms does not.
constexpr auto DOUBLE_ESC = std::chrono::nanoseconds(799'999'999);

// The notice texts below are the English wording; they go through app::ui_text or
// app_push_notice_translated before they are shown, so a changed wording must be changed for the
// translation too.
constexpr std::string_view SUBAGENTS_AT_WORK =
    "the subagents are at work: your words go to the model when they finish \xE2\x80\x94 Esc stops them, /agents stop N "
    "stops one";
constexpr std::string_view SUBAGENTS_LET_GO = "the subagents go on in the background \xC2\xB7 /agents";
constexpr std::string_view WORDS_TAKEN = "the model has taken those words already: they are in its turn";
constexpr std::string_view TO_BACKGROUND = "the command goes on in the background \xC2\xB7 /jobs";
constexpr std::string_view ULTRA_ESC = "use /stop to stop the ultra cycle";
constexpr std::string_view NEXT_CANCELLED = "Next-step request cancelled.";

// The modifiers must match exactly: Shift+Enter or Ctrl+Enter is not a plain Enter.
bool is_plain(const console::KeyEvent& key, KeyTag tag) { return key.code.tag() == tag && key.mods == MOD_NONE; }
// A line of spaces is blank here although input.text is not empty. Callers that must tell the two
// apart test input.text.empty() as well.
bool input_blank(const app::AppState& state) { return text::trim_unicode_white_space(state.input.text).empty(); }
bool words_waiting(const app::AppState& state)
{
    // Words wait in two places: queued_messages holds those for a later turn, steer_queue shows
    // those already handed to the running turn.
    return !state.queued_messages.empty() || !state.live.steer_queue.empty();
}
Instant now_instant() { return std::chrono::steady_clock::now(); }
void running_flash(app::AppState& state, std::string_view english) { app::flash_for(state, app::ui_text(english), now_instant()); }

// The ultra cycle holds the session: it asks, approves, works or judges.
bool ultra_running(const app::AppState& state) { return state.cycle_state.phase >= 2; }

bool subagents_active(const app::AppState& state)
{
    // Entries can stay in the list when their agent is no longer live, so the size of the list
    // does not answer the question.
    return std::any_of(state.live.subagents.begin(), state.live.subagents.end(),
                       [](const app::SubagentBrief& agent) { return agent.live(); });
}

// Work that runs without a turn: a tool-call row in flight, or the history being folded.
bool busy_at_rest(const app::AppState& state)
{
    return !state.live.tool_rows.empty() || state.live.fold.reason != app::FOLD_REASON_NONE;
}

// The person's own `!` command runs.
bool person_command_running(const app::AppState& state)
{
    // The title "!" marks the person's own command. Finished jobs can still be in the list and
    // must not count.
    return std::ranges::any_of(state.running_jobs, [](const app::JobRecord& job) { return !job.finished && job.title == "!"; });
}

// Takes the line as a submission, as Enter does: paste chips expanded, the line into the history.
std::string take_submission(app::AppState& state)
{
    // A result of another kind than Submit gives an empty string, which the caller handles as text
    // that is no command.
    EditResult result = line_editor_take_submission(state.input);
    return result.kind == EditResultKind::Submit ? std::move(result.text) : std::string();
}

// A command runs as it would on Enter: /ask, a council request, a slash command, a `!` command.
bool is_command(std::string_view text)
{
    // Leading white space is skipped, so "  /x" is a command and "a /x" is not. The empty test
    // must come first, because front() on an empty view is undefined.
    const std::string_view words = text::trim_unicode_white_space(text);
    return !words.empty() && (words.front() == '/' || words.front() == '!');
}

KeyOutcome empty_enter_running(app::AppState& state)
{
    // Subagents are live and there is no flag to let them go: the words stay where they are and
    // the notice says why. With the flag, waiting_words_send_now sets it and goes on.
    if (subagents_active(state) && !state.running_keys->subagents_let_go) {
        app::app_push_notice_translated(state, SUBAGENTS_AT_WORK);
        return outcome(OUTCOME_REDRAW);
    }
    return waiting_words_send_now(state);
}

KeyOutcome restart_now(app::AppState& state)
{
    // Refused and WaitFor only write the footer. restart_offer_key has already set the offer's
    // kind to RESTART_OFFER_NONE, so the next key clears that message and cannot confirm a restart
    // with it.
    const app::RestartVerdict verdict =
        app::restart_blockers_message(app::restart_collect_blockers(state), app::RestartCheckMode::Now);
    switch (verdict.kind) {
    case app::RestartVerdictKind::Refused:
        state.running_keys->restart_offer.footer = app::ui_text(verdict.text);
        return outcome(OUTCOME_REDRAW);
    case app::RestartVerdictKind::WaitFor:
        state.running_keys->restart_offer.footer =
            app::notice_text("the restart waits for {} to end", {app::ui_text(verdict.text)});
        state.running_keys->restart_offer.restart_asked = true; // the move check restarts once it has ended
        return outcome(OUTCOME_REDRAW);
    case app::RestartVerdictKind::None:
        break;
    }
    // As /restart: background jobs still running are listed before the session restarts.
    return slash_restart(state);
}

} // namespace

KeyOutcome boost_cancel_key(app::AppState& state, const console::KeyEvent& key)
{
    // Acts only while the boost waits. The index and the line go back with the state, so nothing
    // of the cancelled boost is left to submit.
    if (!is_plain(key, KeyTag::Esc) || state.running_keys->boost != app::BOOST_WAITING)
        return outcome(OUTCOME_NOT_HANDLED);
    state.running_keys->boost = app::BOOST_OFF;
    state.running_keys->boost_index = 0;
    if (!state.input.text.empty())
        line_editor_set_text(state, "");
    app::app_push_notice_translated(state, "boost: cancelled");
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome restart_offer_key(app::AppState& state, const console::KeyEvent& key)
{
    app::RestartOffer& offer = state.running_keys->restart_offer;
    // An empty footer means that no offer or message is shown. Shift is let through so that a
    // capital Y can confirm; a key with another modifier leaves the offer standing.
    if (offer.footer.empty() || (key.mods != MOD_NONE && key.mods != MOD_SHIFT))
        return outcome(OUTCOME_NOT_HANDLED);
    // Enter must be without Shift, while y and Y count with or without it.
    const bool confirms = is_plain(key, KeyTag::Enter) || key.code == console::KeyCode::character(U'y') ||
                          key.code == console::KeyCode::character(U'Y');
    // What is typed, attached or waiting is read before the offer is cleared, because Enter then
    // belongs to those words and must not restart the session.
    const bool typed = !state.input.text.empty() || !state.attachments.empty();
    const uint8_t kind = words_waiting(state) ? app::RESTART_OFFER_NONE : offer.kind;
    offer.footer.clear();
    offer.kind = app::RESTART_OFFER_NONE;
    // The offer is gone by now, whichever key came. Esc is used up by closing it; another key goes
    // on to its usual meaning, so typing "a" closes the banner and the "a" is still offered to the
    // later handlers.
    if (!confirms || typed || kind == app::RESTART_OFFER_NONE)
        return is_plain(key, KeyTag::Esc) ? outcome(OUTCOME_REDRAW) : outcome(OUTCOME_NOT_HANDLED);
    // Kind 0 restarts. The others go to /update and are marked as taken: kind 1 sets first_taken,
    // another kind second_taken.
    if (kind == 0)
        return restart_now(state);
    (kind == 1 ? offer.first_taken : offer.second_taken) = true;
    // The release check of /update installs what the banner named; past the refusal it showed
    // when the banner offered to install anyway.
    state.errands->release.byte = kind == 2 ? 1 : 0;
    return slash_update(state);
}

KeyOutcome prompt_escape_key(app::AppState& state, Instant now)
{
    // Esc walks down a fixed order of things to call off and returns at the first that applies, so
    // things lower in the list need another press. The rewind comes last, when nothing else was
    // left to stop.
    app::RunningKeysState& keys = *state.running_keys;
    // Tested before the running turn, so that Esc does not stop a turn that belongs to the cycle;
    // the flash names /stop instead.
    if (ultra_running(state)) {
        running_flash(state, ULTRA_ESC);
        return outcome(OUTCOME_REDRAW);
    }
    if (state.turn_running != 0 || busy_at_rest(state)) {
        // The turn's companion first: the ratchet's draft is dropped, its iteration parked.
        if (state.turn_running == 1) {
            (void)rsi_interrupt(state);
            // Must run before active_work_stop: it empties the turn's inbox into the input line,
            // so running_keys_turn_ended finds nothing there to queue and the words are not sent
            // after the stop.
            stopped_words_to_input(state);
        }
        // Asked before the stop, which can change the list of jobs this looks at.
        const bool own_command = state.turn_running == 0 && person_command_running(state);
        const KeyOutcome out = active_work_stop(state);
        if (own_command && outcome_taken(out))
            running_flash(state, "the command has been taken off");
        // Even when the stop took nothing, Esc counts as used here and does not fall through to
        // the rewind.
        return outcome_taken(out) ? out : outcome(OUTCOME_REDRAW);
    }
    // The worker's audit, baseline or evaluation of /rsi: its row says Esc cancels it.
    if (rsi_cancel(state))
        return outcome(OUTCOME_REDRAW);
    // The person's own `!` command and the advice requests waiting: the stop reaches the worker's
    // command and the runs of the requests.
    const bool command = person_command_running(state);
    // Called on its own line and not inside the condition: there a running command would
    // short-circuit the || and leave the advice requests waiting. When both were taken off, the
    // flash names the command.
    const bool advice = app::advice_take_off(*state.advice);
    if (command || advice) {
        // This Esc must not be half of a pair. If an Esc at 0 ms set the mark and this one came at
        // 300 ms, a further Esc at 600 ms would otherwise rewind; now it only sets a new mark.
        state.input_keys.last_esc_at.reset();
        running_flash(state, command ? "the command has been taken off" : "the advisor has been taken off");
        return outcome(OUTCOME_STOP_TURN);
    }
    // Phase 1 lies below the 2 that ultra_running asks for, so here Esc may drop the whole cycle
    // state.
    if (state.cycle_state.phase == 1) {
        state.cycle_state = app::UltraCycle{};
        return outcome(OUTCOME_REDRAW);
    }
    // A continuation waiting for the network or a limit's reset is the person's to call off.
    app::RetryRecord& retry = state.models->retry;
    // Either of the two is enough, and both are cleared together with their counts. Were one left,
    // the session could still go on by itself after the notice said it was cancelled.
    if (keys.auto_continue || retry.retry_wait) {
        keys.auto_continue.reset();
        keys.auto_continue_count = 0;
        retry.retry_wait.reset();
        retry.retry_attempts = 0;
        app::app_push_notice_translated(state, "\xE2\x86\xBB auto-continue cancelled");
        return outcome(OUTCOME_REDRAW);
    }
    if (state.followups_running) {
        follow_up_work_cancel_call(state);
        return outcome(OUTCOME_REDRAW);
    }
    if (keys.next_step_pending) {
        keys.next_step_pending = false;
        // The sheet is closed only if it is the next-step one; a sheet of another kind stays open.
        if (state.sheet_view.kind == app::SHEET_VIEW_KIND_NEXT_STEP)
            state.sheet_view.open = false;
        running_flash(state, NEXT_CANCELLED);
        return outcome(OUTCOME_REDRAW);
    }
    return escape_twice_rewind(state, now);
}

void stopped_words_to_input(app::AppState& state)
{
    // Puts the waiting words behind the typed ones, steered before queued, each on a new line.
    // Without waiting words the line, its paste chips and the attachments stay untouched.
    if (state.live.steer_queue.empty() && state.queued_messages.empty())
        return;
    // The steered words the turn has not taken; taken from its list, they are not queued again
    // when it ends.
    std::vector<agent::SteerItem> steered;
    // The inbox decides which words are still free, since the turn may have taken some that
    // steer_queue still shows. The shown list serves only when there is no inbox.
    if (const auto& inbox = state.running_keys->steer_inbox)
        steered = agent::steer_take_all(*inbox);
    else
        for (app::SteerMessage& message : state.live.steer_queue)
            steered.push_back({message.id, std::move(message.text), std::move(message.attachments)});
    state.live.steer_queue.clear();
    // A blank line is dropped, so the result does not begin with stray spaces.
    std::string text = input_blank(state) ? std::string() : state.input.text;
    const size_t typed = text.size();
    // The attachments move before the blank test, so a message with files and no words still gives
    // its files back.
    const auto join = [&](std::string words, std::vector<std::string>& attachments) {
        std::ranges::move(attachments, std::back_inserter(state.attachments));
        if (text::trim_unicode_white_space(words).empty())
            return;
        text += (text.empty() ? "" : "\n") + words;
    };
    for (agent::SteerItem& item : steered)
        join(std::move(item.text), item.attachments);
    for (app::QueuedMessage& message : state.queued_messages)
        join(std::move(message.text), message.attachments);
    // Emptied because the words are in the line now; left here, they would be sent a second time.
    state.queued_messages.clear();
    // Setting the line drops its paste chips: the typed part goes back with them expanded.
    if (text.size() != typed)
        text = replace_all_pairs(std::string_view(text).substr(0, typed), state.input.pastes) + text.substr(typed);
    // An unchanged line is not set again, which keeps its paste chips.
    if (text != state.input.text)
        line_editor_set_text(state, text);
}

KeyOutcome escape_twice_rewind(app::AppState& state, Instant now)
{
    app::InputKeysState& keys = state.input_keys;
    // rewind_target is set by running_keys_turn_started, so there is nothing to rewind to before a
    // first turn.
    if (state.turn_running != 0 || !state.input.text.empty() || !keys.rewind_target)
        return outcome(OUTCOME_NOTHING);
    // The mark is taken away as it is read, so a pair is used up. With Esc at 0, 500 and 900 ms,
    // the second rewinds and the third only sets a new mark.
    const std::optional<Instant> last = std::exchange(keys.last_esc_at, std::nullopt);
    // A clock that went backwards counts as no time at all.
    if (last && (now < *last || now - *last <= DOUBLE_ESC))
        return outcome(OUTCOME_REWIND);
    // A press that came too late becomes the first of a new pair: after 0 and 1000 ms, an Esc at
    // 1500 ms rewinds.
    keys.last_esc_at = now;
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome steer_submit(app::AppState& state, std::string text)
{
    app::RunningKeysState& keys = *state.running_keys;
    // Tested before the attachments are moved, so they stay in the prompt when there is no inbox.
    if (!keys.steer_inbox) {
        app::hook_missing(state, "steering the running turn");
        return outcome(OUTCOME_REDRAW);
    }
    std::vector<std::string> attachments = std::move(state.attachments);
    // A moved-from vector has no promised content, so it is cleared explicitly.
    state.attachments.clear();
    // The push must come before the next line, which moves text and attachments away. The id ties
    // the shown entry to the inbox item; waiting_words_recall needs it to take the words back.
    const uint64_t id = agent::steer_push(*keys.steer_inbox, text, attachments);
    state.live.steer_queue.push_back({id, std::move(text), std::move(attachments)});
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome attachments_submit(app::AppState& state, std::string text)
{
    // Runs while the state still holds the attachments; they are moved into the message only
    // afterwards.
    attach_mentions_take(state, text);
    std::vector<std::string> attachments = std::move(state.attachments);
    state.attachments.clear();
    return tui_submit_user_message(state, {std::move(text), std::move(attachments), std::nullopt},
                                   std::chrono::steady_clock::now());
}

KeyOutcome prompt_steer_key(app::AppState& state, const console::KeyEvent& key)
{
    if (key.code.tag() != KeyTag::Enter || key.mods != MOD_CTRL)
        return outcome(OUTCOME_NOT_HANDLED);
    // Nothing of its own to send: Ctrl+Enter sends the waiting words, but only from a truly empty
    // line. A line of spaces gives OUTCOME_NOTHING.
    if (input_blank(state) && state.attachments.empty()) {
        if (!state.input.text.empty() || !words_waiting(state))
            return outcome(OUTCOME_NOTHING);
        KeyOutcome out = state.turn_running != 0 ? empty_enter_running(state) : queued_message_send_next(state);
        return outcome_taken(out) ? out : outcome(OUTCOME_REDRAW);
    }
    // Must come before take_submission, which empties the line; the same test in steer_submit
    // would be too late to keep it.
    if (state.turn_running != 0 && !state.running_keys->steer_inbox) {
        // The line stays as it is: nothing can take it into the turn.
        app::hook_missing(state, "steering the running turn");
        return outcome(OUTCOME_REDRAW);
    }
    KeyOutcome out;
    if (input_blank(state)) {
        // Only attachments wait: they go with an empty text.
        line_editor_set_text(state, "");
        out = state.turn_running != 0 ? steer_submit(state, "") : attachments_submit(state, "");
    } else {
        std::string text = take_submission(state);
        // During a turn only plain text is steered; a command goes the way of Enter even then. Its
        // attachments stay in the prompt, as submit_line_call gets only the text.
        if (state.turn_running != 0 && !is_command(text))
            out = steer_submit(state, std::move(text));
        else if (is_command(text) || state.attachments.empty())
            out = submit_line_call(state, text);
        else
            out = attachments_submit(state, std::move(text));
    }
    // The line has changed under the command menu, so the menu is worked out again.
    command_menu_update(state);
    return out;
}

KeyOutcome prompt_empty_enter_key(app::AppState& state, const console::KeyEvent& key)
{
    // Spaces count as typed text here, unlike in prompt_steer_key, and pass the key on.
    if (key.mods != MOD_NONE || !state.input.text.empty() || !state.attachments.empty() || !words_waiting(state))
        return outcome(OUTCOME_NOT_HANDLED);
    switch (key.code.tag()) {
    case KeyTag::Enter:
        if (state.turn_running != 0)
            return empty_enter_running(state);
        // With a switch in flight the queue is held back, and Enter goes on to the later handlers.
        if (state.switches_in_flight == 0 && !state.queued_messages.empty()) {
            KeyOutcome out = queued_message_send_next(state);
            return outcome_taken(out) ? out : outcome(OUTCOME_REDRAW);
        }
        return outcome(OUTCOME_NOT_HANDLED);
    case KeyTag::Up: return waiting_words_recall(state);
    default: return outcome(OUTCOME_NOT_HANDLED);
    }
}

KeyOutcome waiting_words_send_now(app::AppState& state)
{
    app::RunningKeysState& keys = *state.running_keys;
    bool let_go = false;
    // Needs both the flag and a live subagent, so the flash does not speak of subagents when none
    // is at work.
    if (keys.subagents_let_go && subagents_active(state)) {
        keys.subagents_let_go->store(true, std::memory_order_seq_cst);
        running_flash(state, SUBAGENTS_LET_GO);
        let_go = true;
    }
    // Steered words are already with the turn, so a shell command in its way is sent to the
    // background first. If that works, this press is done and the queued messages stay queued.
    if (!state.live.steer_queue.empty()) {
        KeyOutcome out = running_shell_to_background(state);
        if (outcome_taken(out)) {
            // The words go in now: what else the step runs beside the command ends too.
            if (keys.steer_inbox)
                (void)agent::steer_cut_request(*keys.steer_inbox);
            return out;
        }
        // Letting the subagents go was this press's effect. Without the return, the same press
        // would also push a queued message into the turn.
        if (let_go)
            return outcome(OUTCOME_REDRAW);
    }
    // Blank messages before the first real one stay where they are.
    auto it = std::find_if(state.queued_messages.begin(), state.queued_messages.end(),
                           [](const app::QueuedMessage& message) {
                               return !text::trim_unicode_white_space(message.text).empty() ||
                                      !message.attachments.empty();
                           });
    // A message with attachments and no words counts as real, so this is reached only when the
    // queue is empty or holds blank messages alone.
    if (it == state.queued_messages.end()) {
        // Steered words alone wait: they too are sent now, as the keys table has it.
        if (state.live.steer_queue.empty() || !keys.steer_inbox)
            return outcome(OUTCOME_REDRAW);
        // The outcome carries the text of the newest steered entry. Nothing is pushed or removed,
        // because the inbox has had these words since they were steered.
        KeyOutcome out = outcome(OUTCOME_STEER_NOW);
        out.texts.push_back(state.live.steer_queue.back().text);
        return out;
    }
    // Tested before the message leaves the queue, so it keeps its place when there is no inbox.
    if (!keys.steer_inbox) {
        app::hook_missing(state, "steering the running turn");
        return outcome(OUTCOME_REDRAW);
    }
    app::QueuedMessage message = std::move(*it);
    state.queued_messages.erase(it);
    // A prepared message shows its echo now, because its job is not started: only its text and
    // attachments go into the turn.
    if (message.prepared && !message.prepared->echo.empty())
        app::app_push_notice_plain(state, message.prepared->echo);
    const uint64_t id = agent::steer_push(*keys.steer_inbox, message.text, message.attachments);
    // The text is copied here because the outcome below still needs it; the attachments have no
    // later use and are moved.
    state.live.steer_queue.push_back({id, message.text, std::move(message.attachments)});
    KeyOutcome out = outcome(OUTCOME_STEER_NOW);
    out.texts.push_back(std::move(message.text));
    return out;
}

KeyOutcome queued_message_send_next(app::AppState& state)
{
    // Works from the front until one message starts something. With "/a", "!b" and "hello"
    // waiting, one call can run both commands and then start a turn with "hello".
    while (!state.queued_messages.empty()) {
        app::QueuedMessage message = std::move(state.queued_messages.front());
        // The message leaves the queue before it is run, so a command that looks at the queue does
        // not meet itself there.
        state.queued_messages.pop_front();
        // Its job has been built already and is started as it is, without the command tests below.
        if (message.prepared) {
            KeyOutcome out = outcome(OUTCOME_START_TURN);
            out.job = std::move(*message.prepared);
            return out;
        }
        if (slash_command_word(message.text)) {
            // A command that only answered lets the next message go.
            if (std::optional<KeyOutcome> out = slash_run_command(state, std::move(message)))
                return *out;
            continue;
        }
        // A command-like text with attachments is not run as a command: it falls through and
        // starts a turn, so the attachments are not lost.
        if (is_command(message.text) && message.attachments.empty()) {
            KeyOutcome out = submit_line_call(state, message.text);
            // A command that starts nothing lets the next message go.
            if (outcome_taken(out) && !outcome_is(out, OUTCOME_REDRAW) && !outcome_is(out, OUTCOME_NOTHING))
                return out;
            continue;
        }
        KeyOutcome out = outcome(OUTCOME_START_TURN);
        out.job = ultra_build_prompt(state, std::move(message.text), std::move(message.attachments),
                                     std::chrono::steady_clock::now());
        return out;
    }
    // Also reached when messages were run but none started anything. The key handlers that call
    // this turn it into a redraw, so the shorter queue is shown.
    return outcome(OUTCOME_NOT_HANDLED);
}

KeyOutcome waiting_words_recall(app::AppState& state)
{
    // The newest words come back first, one message for each press. The prompt's attachments are
    // replaced, not added to; prompt_empty_enter_key calls this only when there are none.
    if (!state.queued_messages.empty()) {
        app::QueuedMessage message = std::move(state.queued_messages.back());
        state.queued_messages.pop_back();
        state.attachments = std::move(message.attachments);
        line_editor_set_text(state, message.text);
        return outcome(OUTCOME_REDRAW);
    }
    std::deque<app::SteerMessage>& words = state.live.steer_queue;
    if (!words.empty() && state.running_keys->steer_inbox) {
        // The words and their attachments are one item of the turn's list: either both come
        // back or, when the turn took them, neither does.
        if (std::optional<agent::SteerItem> back = agent::steer_take_back(*state.running_keys->steer_inbox, words.back().id)) {
            words.pop_back();
            state.attachments = std::move(back->attachments);
            line_editor_set_text(state, back->text);
            return outcome(OUTCOME_REDRAW);
        }
    }
    app::app_push_notice_translated(state, WORDS_TAKEN);
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome running_shell_to_background(app::AppState& state)
{
    // The command may belong to the turn, as a tool row, or be the person's own `!` command.
    const bool running =
        std::any_of(state.live.tool_rows.begin(), state.live.tool_rows.end(), screen::tool_row_is_shell_command) ||
        app::shell_bang_running(state);
    // Without the flag nobody could be told to let the command go; NotHandled lets
    // waiting_words_send_now try its next way.
    if (!running || !state.running_keys->shell_background)
        return outcome(OUTCOME_NOT_HANDLED);
    // Only sets the flag: the side that runs the command has to act on it, so the command may
    // still be in front when this returns.
    state.running_keys->shell_background->store(true);
    running_flash(state, TO_BACKGROUND);
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome prompt_attachments_only_key(app::AppState& state, const console::KeyEvent& key)
{
    if (key.mods != MOD_NONE || state.attachments.empty() || !input_blank(state))
        return outcome(OUTCOME_NOT_HANDLED);
    if (key.code.tag() == KeyTag::Enter) {
        // Removes leftover spaces, which would otherwise stay in the line after the attachments
        // are gone.
        line_editor_set_text(state, "");
        return attachments_submit(state, "");
    }
    // Needs a truly empty line: while spaces are left, Backspace has to delete those. Each press
    // takes off the attachment added last.
    if (key.code.tag() == KeyTag::Backspace && state.input.text.empty()) {
        state.attachments.pop_back();
        return outcome(OUTCOME_REDRAW);
    }
    return outcome(OUTCOME_NOT_HANDLED);
}

KeyOutcome prompt_enter_continue_key(app::AppState& state, const console::KeyEvent& key)
{
    app::RunningKeysState& keys = *state.running_keys;
    // In an open window or question Enter has its own meaning, so it must not start a turn behind
    // it.
    const bool modal = state.pending_permission.has_value() || state.inquiry.has_value() ||
                       state.accounts_window.open || state.sheet_view.open || state.palette->open;
    if (!is_plain(key, KeyTag::Enter) || !state.input.text.empty() || !state.attachments.empty() ||
        words_waiting(state) || keys.continue_mark == app::CONTINUE_MARK_CONTINUED ||
        keys.continue_mark == app::CONTINUE_MARK_BLOCKED || state.turn_running != 0 || modal ||
        state.cycle_state.phase != 0)
        return outcome(OUTCOME_NOT_HANDLED);
    // Set at once and not only when the turn starts, so a second quick Enter does not ask for
    // another continuation.
    keys.continue_mark = app::CONTINUE_MARK_CONTINUED;
    // The person has continued by hand, so a pending automatic one is dropped; it would continue a
    // second time.
    keys.auto_continue.reset();
    keys.auto_continue_count = 0;
    app::app_push_notice_translated(state, "\xE2\x86\xBB Enter: continuing");
    KeyOutcome out = outcome(OUTCOME_START_TURN);
    out.job = app::TurnJob{std::string(CONTINUE_NOTE), {}, {}, {}, {}};
    return out;
}

void running_keys_turn_started(app::AppState& state)
{
    // Keeps Enter on an empty line from continuing until running_keys_turn_ended sets the mark
    // anew.
    state.running_keys->continue_mark = app::CONTINUE_MARK_CONTINUED;
    // From now on a message of the person's exists to rewind to.
    state.input_keys.rewind_target = true;
}

void running_keys_turn_ended(app::AppState& state)
{
    // Cut at the output limit, the step limit spent, or steps of the list left open.
    const uint8_t stop = uint8_t(state.live.stop_banner & 0xff);
    // Only the low byte of the banner decides: 0x0102 gives 2 and mark 0, while 0x0103 gives 3 and
    // blocks, so prompt_enter_continue_key turns Enter away.
    state.running_keys->continue_mark = stop <= 2 ? 0 : app::CONTINUE_MARK_BLOCKED;
    // Words the turn ended without taking are not lost: they become the next message, ahead of
    // what was queued, in the order they were typed with a blank line between each two. Blank
    // words are dropped; their attachments are kept.
    if (state.running_keys->steer_inbox) {
        // Taking the items also empties the inbox, so they cannot reach a later turn a second
        // time. After an Esc that moved them to the line, this list is empty.
        std::vector<agent::SteerItem> left = agent::steer_take_all(*state.running_keys->steer_inbox);
        app::QueuedMessage joined;
        for (agent::SteerItem& item : left) {
            std::move(item.attachments.begin(), item.attachments.end(), std::back_inserter(joined.attachments));
            if (text::trim_unicode_white_space(item.text).empty())
                continue;
            // The separator goes in only between real texts: "a", " " and "b" become "a", a blank
            // line and "b".
            if (!joined.text.empty())
                joined.text += "\n\n";
            joined.text += item.text;
        }
        if (!joined.text.empty() || !joined.attachments.empty())
            state.queued_messages.push_front(std::move(joined));
    }
    // Cleared with or without an inbox, since its entries belong to the turn that has ended.
    state.live.steer_queue.clear();
    // The flag belonged to this turn. With it gone, an empty Enter cannot set it for a later one.
    state.running_keys->subagents_let_go.reset();
}

} // namespace quarnel::keys
