// keys/inquiry_outcomes.cpp: the question window's outcomes carried out, and its clicks.
#include "keys/inquiry_outcomes.h"

#include "keys/ultra_cycle.h"
#include "keys/index_offer.h"
#include "keys/prompt_buttons.h"

#include <bit>
#include <cstdint>
#include <chrono>
#include <utility>

#include "app/app_hooks.h"
#include "app/auto_turns.h"
#include "app/notices.h"
#include "app/questions.h"
#include "keys/commands/goal_slot.h"
#include "keys/commands/next_recap_commands.h"
#include "keys/commands/role_command.h"
#include "keys/grey_tail.h"
#include "keys/inquiry_keys.h"
#include "keys/inquiry_state.h"
#include "keys/line_editor.h"
#include "keys/prompt_keys.h"
#include "keys/ultra_cycle.h"
#include "keys/window_keys.h"
#include "state/lang/lang.h"
#include "text/white_space.h"
#include "app/palette_state.h"

namespace quarnel::keys {

namespace {

using app::Inquiry;
using app::InquiryMode;
using app::InquiryOutcome;
using app::InquiryOutcomeKind;

// Reported both when the offer's slot is already empty and when no index service is set, so the
// person reads the same text in either case.
constexpr std::string_view OFFER_STALE = "the index exclusion offer is no longer current";

// Takes the English source text, since the translation lookup happens here.
void io_flash(app::AppState& state, std::string_view english)
{
    app::flash_for(state, app::ui_text(english), std::chrono::steady_clock::now());
}

void io_close_sheet(app::AppState& state)
{
    state.sheet_view.open = false;
    state.sheet_view.kind = 0;
}

// Empties the window's slot and answers what it held.
std::optional<Inquiry> io_take(app::AppState& state) { return inquiry_take(state); }

// The prefix and the reason are looked up separately and then joined, so an error from the index
// service is shown as it came if it has no translation of its own.
void io_exclusions_failed(app::AppState& state, std::string_view error)
{
    app::app_push_notice_translated(
        state, app::ui_text("code index exclusions were not applied: ") + std::string(app::ui_text(error)));
}

// A Picked answer to the exclusion offer: the chosen rules go back to the index service.
void io_exclusion_offer_apply(app::AppState& state, uint8_t chosen, const InquiryServices& services)
{
    // The window closes before any check, so each early return below leaves the slot empty too.
    io_take(state);
    // Moving the offer into a local uses it up on every path, failures included: a second pick
    // finds the slot null and is told the offer is stale. The local pointer also keeps the offer
    // alive for the service call below.
    const std::shared_ptr<app::IndexExclusionOffer> offer = std::move(state.index_exclusion_offer);
    state.index_exclusion_offer.reset();
    if (!offer || !services.index_exclusions_apply) {
        io_exclusions_failed(state, OFFER_STALE);
        return;
    }
    // Nothing ticked means no rules to apply: the card closes without a rebuild or a notice.
    if (chosen == 0)
        return;
    const size_t count = offer->rules.size();
    // Bit i of the selection stands for rule i, so its highest set bit must lie within the list. A
    // selection of 5 (binary 101) has bit width 3: it passes with three rules and is refused with
    // two.
    if (count < 1 || count > 5 || size_t(std::bit_width(unsigned(chosen))) > count) {
        io_exclusions_failed(state, "invalid exclusion selection");
        return;
    }
    // The rules keep the offer's order. A selection of 5 out of three rules sends the first and
    // the third.
    std::vector<std::string> rules;
    for (size_t i = 0; i < count; ++i)
        if ((chosen >> i) & 1)
            rules.push_back(offer->rules[i]);
    if (std::expected<void, std::string> started = services.index_exclusions_apply(*offer, std::move(rules));
        !started) {
        io_exclusions_failed(state, started.error());
        return;
    }
    // Reached only once the service has accepted the work, so a refusal does not mark the index as
    // rebuilding.
    state.offer_waiting.reset();
    state.index_rebuilding = true;
    io_flash(state, "code index: applying exclusions and rebuilding");
}

// Two cards answer with Picked. A waiting deep-research request decides which one this was;
// without it, the pick belongs to the exclusion offer.
KeyOutcome io_picked(app::AppState& state, uint8_t chosen, const InquiryServices& services)
{
    if (!state.deep_research_wait) {
        io_exclusion_offer_apply(state, chosen, services);
        return outcome(OUTCOME_REDRAW);
    }
    // The window and the waiting request are both cleared before the service runs, so it starts
    // from a state in which neither is left over.
    io_take(state);
    app::DeepResearchWait wait = std::move(*state.deep_research_wait);
    state.deep_research_wait.reset();
    // The lowest set bit is the depth: a selection of 4 gives depth 2. An empty selection is
    // mapped to 8, which the range check below turns away along with bits above 3.
    const unsigned lowest = chosen == 0 ? 8u : unsigned(std::countr_zero(unsigned(chosen)));
    if (lowest > 3) {
        deep_research_give_back(state, std::move(wait));
        return outcome(OUTCOME_REDRAW);
    }
    if (!services.deep_research_start) {
        deep_research_give_back(state, std::move(wait));
        app::app_push_notice_translated(state, "deep research: not available yet");
        return outcome(OUTCOME_REDRAW);
    }
    // The service gets a copy so that a refusal still gives the text back whole.
    app::DeepResearchWait kept = wait;
    std::expected<KeyOutcome, std::string> started = services.deep_research_start(state, std::move(wait), uint8_t(lowest));
    if (!started) {
        // The original request was moved into the call, so only the copy can still be relied on
        // here.
        deep_research_give_back(state, std::move(kept));
        app::app_push_notice_translated(state, started.error());
        return outcome(OUTCOME_REDRAW);
    }
    return std::move(*started);
}

// Skipping a depth card returns the request to the prompt. With no request waiting, the card is
// taken to be the exclusion offer, which is dropped without applying any rule.
KeyOutcome io_skipped(app::AppState& state)
{
    if (state.deep_research_wait) {
        io_take(state);
        app::DeepResearchWait wait = std::move(*state.deep_research_wait);
        state.deep_research_wait.reset();
        deep_research_give_back(state, std::move(wait));
        return outcome(OUTCOME_REDRAW);
    }
    state.offer_waiting.reset();
    state.index_exclusion_offer.reset();
    io_take(state);
    return outcome(OUTCOME_REDRAW);
}

// Closes the window for Submitted, AnsweredInChat and Exit; the mode of the window taken out
// decides who receives the outcome.
KeyOutcome io_closed(app::AppState& state, InquiryOutcome&& outcome_in, const InquiryServices& services)
{
    // The slot has to be emptied first, because the goal card refuses to open while an inquiry is
    // held.
    std::optional<Inquiry> taken = io_take(state);
    if (!taken) {
        tui_show_next_pending(state);
        return outcome(OUTCOME_REDRAW);
    }
    if (taken->mode == InquiryMode::GoalOffer) {
        // An Exit here puts the goal back and may reopen its card at once; the call that follows
        // then leaves that card in place.
        KeyOutcome out = goal_offer_apply_outcome(state, outcome_in);
        // A role review the card set aside comes back once the card is answered.
        tui_show_next_pending(state);
        return out;
    }
    if (taken->mode == InquiryMode::RsiPlan) {
        if (!services.rsi_plan_apply) {
            app::hook_missing(state, "the self-improvement plan");
            return outcome(OUTCOME_REDRAW);
        }
        return services.rsi_plan_apply(state, outcome_in);
    }
    // Only Submitted counts as an answer; AnsweredInChat and Exit are recorded as a dismissal. The
    // answers themselves are moved out on the next line.
    question_outcome_record(state, *taken, outcome_in.kind == InquiryOutcomeKind::Submitted);
    inquiry_send_answer(*taken, outcome_in.kind, std::move(outcome_in.answers));
    tui_show_next_pending(state);
    return outcome(OUTCOME_REDRAW);
}

// Ctrl+C on the window. A plan or goal card uses up the key; for the other modes, or when no
// window is open, it goes on to the interrupt request.
KeyOutcome io_cancelled(app::AppState& state, const InquiryServices& services)
{
    io_close_sheet(state);
    std::optional<Inquiry> taken = io_take(state);
    if (!taken) {
        tui_show_next_pending(state);
        return interrupt_request(state);
    }
    // An Exit without answers is built by hand so that the plan and goal handlers treat a cancel
    // just like an ordinary exit.
    InquiryOutcome exit;
    exit.kind = InquiryOutcomeKind::Exit;
    if (taken->mode == InquiryMode::RsiPlan) {
        if (!services.rsi_plan_apply) {
            app::hook_missing(state, "the self-improvement plan");
            return outcome(OUTCOME_REDRAW);
        }
        return services.rsi_plan_apply(state, exit);
    }
    // Because Exit keeps the proposed goal, Ctrl+C does not discard it, and it does not reach the
    // interrupt request either.
    if (taken->mode == InquiryMode::GoalOffer) {
        KeyOutcome out = goal_offer_apply_outcome(state, exit);
        tui_show_next_pending(state);
        return out;
    }
    if (taken->mode == InquiryMode::Question)
        question_outcome_record(state, *taken, false);
    // The asker is answered before the interrupt is requested, so its wait on the reply does not
    // depend on what the interrupt does.
    inquiry_send_answer(*taken, InquiryOutcomeKind::Exit, {});
    tui_show_next_pending(state);
    // The same Ctrl+C goes on: it may stop the turn, clear the prompt or arm quitting.
    return interrupt_request(state);
}

KeyOutcome io_open_command_line(app::AppState& state, const InquiryServices& services)
{
    if (!services.command_palette_fill) {
        app::hook_missing(state, "the command palette");
        return outcome(OUTCOME_REDRAW);
    }
    // The list must be filled before the filter is applied to it. The inquiry stays in its slot
    // meanwhile, with the palette opened beside it.
    services.command_palette_fill(state);
    state.palette->open = true;
    state.palette->filter = "/";
    state.palette->opened_by_slash = true;
    palette_refilter(*state.palette);
    return outcome(OUTCOME_REDRAW);
}

} // namespace

// Stay, UseStop, OpenCommandLine and RunCommand do not take the window out of its slot here; the
// other kinds do. The outcome is consumed, as its answers may be moved on to the asker.
KeyOutcome inquiry_apply_outcome(app::AppState& state, InquiryOutcome&& outcome_in, const InquiryServices& services)
{
    switch (outcome_in.kind) {
    case InquiryOutcomeKind::Stay: return outcome(OUTCOME_REDRAW);
    case InquiryOutcomeKind::Submitted:
    case InquiryOutcomeKind::AnsweredInChat:
    case InquiryOutcomeKind::Exit: return io_closed(state, std::move(outcome_in), services);
    case InquiryOutcomeKind::Cancelled: return io_cancelled(state, services);
    case InquiryOutcomeKind::Picked: return io_picked(state, outcome_in.chosen, services);
    case InquiryOutcomeKind::Skipped: return io_skipped(state);
    case InquiryOutcomeKind::UseStop:
        io_close_sheet(state);
        io_flash(state, "use /stop to stop the ultra cycle");
        return outcome(OUTCOME_REDRAW);
    case InquiryOutcomeKind::OpenCommandLine: return io_open_command_line(state, services);
    case InquiryOutcomeKind::RunCommand:
        if (!services.submit_line) {
            app::hook_missing(state, "running commands from the question window");
            return outcome(OUTCOME_REDRAW);
        }
        return services.submit_line(state, outcome_in.command);
    }
    return outcome(OUTCOME_REDRAW);
}

// Turns a click into the same outcomes the keys give, using the hit rows stored in the inquiry. A
// click outside them, or with no questions, answers Stay and changes nothing.
InquiryOutcome inquiry_click(Inquiry& inquiry, size_t line, uint64_t column)
{
    InquiryOutcome stay;
    const app::InquiryHitRow* hit = nullptr;
    // Column ranges are half open: a row from 4 to 10 takes columns 4 to 9. The first match wins.
    for (const app::InquiryHitRow& row : inquiry.hit_rows)
        if (row.line == line && column >= row.first_col && column < row.end_col) {
            hit = &row;
            break;
        }
    if (!hit || inquiry.questions.empty())
        return stay;
    // Copied because the steps below change the inquiry that owns the row.
    const app::InquiryHitRow target = *hit;
    const size_t before = inquiry.current;
    InquiryOutcome result = stay;
    const size_t q = inquiry.questions.size();
    // A hit of kind 0 turns to a page. The index may equal the number of questions, one past the
    // last: with three questions, 0 to 2 are questions and 3 is the highest page allowed.
    if (target.kind == 0) {
        inquiry.current = std::min(target.index, q);
    } else if (inquiry.on_review()) {
        // The first click on a review row selects it; a click on the row already selected acts as
        // Enter, through the same function the keyboard uses.
        if (target.index != inquiry.review_cursor) {
            inquiry.review_cursor = std::min(target.index, q);
        } else {
            console::KeyEvent enter;
            enter.code = console::KeyCode::plain(console::KeyTag::Enter);
            result = inquiry_review_key(inquiry, enter);
        }
    } else if (inquiry.mode == InquiryMode::ChoiceOffer) {
        // An offer card has one question in use, and a click on it acts at once, with no selecting
        // click before it.
        app::InquiryQuestion& question = inquiry.questions.front();
        if (target.index >= question.row_count())
            return stay;
        question.cursor = uint8_t(target.index);
        if (target.index < question.options.size()) {
            // The third option has index 2 and so bit 4. A multiple choice toggles that bit and
            // stays open; a single choice is picked with just that bit.
            const uint8_t bit = uint8_t(1u << target.index);
            if (question.multi) {
                question.chosen ^= bit;
            } else {
                result.kind = InquiryOutcomeKind::Picked;
                result.chosen = bit;
            }
        } else if (question.multi && question.chosen != 0) {
            // The row after the options confirms a multiple choice that has ticks. With no ticks,
            // or on a single choice, the same row skips the offer.
            result.kind = InquiryOutcomeKind::Picked;
            result.chosen = question.chosen;
        } else {
            result.kind = InquiryOutcomeKind::Skipped;
        }
    } else {
        app::InquiryQuestion& question = inquiry.questions[std::min(inquiry.current, q - 1)];
        if (target.index >= question.row_count())
            return stay;
        // Selecting comes first, with the caret put at the end of the free text. A second click
        // ticks or chooses an option, while on the free row it changes nothing.
        if (target.index != question.cursor) {
            question.cursor = uint8_t(target.index);
            question.caret = question.free_text.size();
        } else if (target.index < question.options.size()) {
            if (question.multi)
                question.chosen ^= uint8_t(1u << target.index);
            else
                result = inquiry_choose_selected(inquiry);
        }
    }
    // The stored rows describe the page just left, so they are dropped to keep a click from
    // hitting them before the new page has its own.
    if (inquiry.current != before)
        inquiry.hit_rows.clear();
    return result;
}

void tui_show_next_pending(app::AppState& state)
{
    // A model question waits on another thread: it comes first.
    app::model_questions_show_next(state);
    // Does nothing while an inquiry is open, so a model question shown just above keeps the goal
    // waiting for a later call.
    offer_proposed_goal(state);
    role_review_when_free(state);
    // A waiting offer comes up once the input is free and no other window holds the place.
    deferred_card_show(state);
    // The next-step window a card pushed aside comes back once nothing holds the place.
    next_step_reopen_due(state);
}

// May be called at any time: it returns without effect unless the phase, the goal text, a free
// slot and an idle turn all allow the card.
void offer_proposed_goal(app::AppState& state)
{
    const app::UltraCycle& cycle = state.cycle_state;
    if (cycle.phase != CYCLE_GOAL_PROPOSED || state.inquiry || state.turn_running != 0 || !cycle.proposed_goal ||
        cycle.proposed_goal->empty())
        return;
    std::string body(state::translate_ui_text("Proposed goal"));
    body += '\n';
    body += *cycle.proposed_goal;
    // The single option is "Set goal", which comes back as chosen bit 1; a clarification comes
    // back as the answer's text.
    app::InquiryQuestion question =
        question_card_open(state::translate_ui_text("Goal"), body, {{std::string(state::translate_ui_text("Set goal")), ""}}, false);
    question.free_label = state::translate_ui_text("Refine goal");
    question.free_hint = state::translate_ui_text("enter a clarification");
    app::Inquiry window;
    window.mode = InquiryMode::GoalOffer;
    window.origin = "ultra-goal";
    window.stop_only = true;
    window.questions.push_back(std::move(question));
    inquiry_install(state, std::move(window));
    // A role draft under review and the next-step window give way and come back later.
    if (app::sheet_shows(state.sheet_view, app::SheetKind::ReviewRole) && state.role_state.draft_job) {
        state.role_state.draft_job->held = true;
        app::sheet_close_if(state.sheet_view, app::SheetKind::ReviewRole);
    }
    // The sheet is closed only if its own state exists, since the flag that brings it back is kept
    // there.
    if (state.open_question && app::sheet_shows(state.sheet_view, app::SheetKind::NextStep)) {
        state.open_question->show_later = true;
        app::sheet_close_if(state.sheet_view, app::SheetKind::NextStep);
    }
}

void deep_research_give_back(app::AppState& state, app::DeepResearchWait&& wait)
{
    if (!wait.text.empty()) {
        if (state.input.text.empty()) {
            line_editor_set_text(state, wait.text);
        } else {
            // Setting the line drops its paste chips, so they go back as their text.
            std::string joined = replace_all_pairs(state.input.text, state.input.pastes);
            // What was typed since stays first: with "b" in the line and "a" in the request, the
            // result is "b", a line break, then "a".
            joined += '\n';
            joined += wait.text;
            line_editor_set_text(state, joined);
        }
    }
    // Attachments go back even when the request had no text, after those already in the prompt.
    for (std::string& attachment : wait.attachments)
        state.attachments.push_back(std::move(attachment));
}

void question_outcome_record(app::AppState& state, const Inquiry& inquiry, bool submitted)
{
    if (inquiry.mode != InquiryMode::Question)
        return;
    // An answer is the person's input, as a sent message is: the run of automatic turns without
    // them starts afresh.
    if (submitted)
        app::auto_person_spoke(state);
    // The interview counts what the person did with the model's questions during the turn.
    app::UltraCycle& cycle = state.cycle_state;
    if (cycle.phase != app::ULTRA_ASKING)
        return;
    if (submitted) {
        // The count stops at its maximum, as wrapping to 0 would look like no answers at all.
        if (cycle.answers_in_turn != UINT32_MAX)
            cycle.answers_in_turn += 1;
        // The flag follows the latest question: an answer clears an earlier dismissal.
        cycle.question_dismissed = false;
    } else {
        cycle.question_dismissed = true;
    }
}

// Settles the proposed goal: refined, approved, dropped or kept. The caller must already have
// emptied the window's slot, or the card could not be reopened at the end.
KeyOutcome goal_offer_apply_outcome(app::AppState& state, const InquiryOutcome& outcome_in)
{
    app::UltraCycle& cycle = state.cycle_state;
    if (cycle.phase != CYCLE_GOAL_PROPOSED || !cycle.proposed_goal || cycle.proposed_goal->empty())
        return outcome(OUTCOME_REDRAW);
    // The goal leaves the cycle before any handler runs; only the last path puts it back.
    std::string goal = std::move(*cycle.proposed_goal);
    cycle.proposed_goal.reset();
    if (outcome_in.kind == InquiryOutcomeKind::Submitted && !outcome_in.answers.empty()) {
        const app::InquiryAnswer& last = outcome_in.answers.back();
        // Written text wins over the option, so a clarification refines the goal even if "Set
        // goal" is chosen as well. Text of white space alone counts as none.
        if (!text::trim_unicode_white_space(last.text).empty()) {
            // The proposal goes back to the model with the clarification, at once when idle.
            ultra_goal_refine(state, goal, last.text);
            // While a turn runs, the refinement stays pending and no new turn is started from
            // here.
            if (state.turn_running != 0)
                return outcome(OUTCOME_REDRAW);
            std::optional<app::TurnJob> job = ultra_take_pending_prompt(state, std::chrono::steady_clock::now());
            if (!job)
                return outcome(OUTCOME_REDRAW);
            KeyOutcome out = outcome(OUTCOME_START_TURN);
            out.job = std::move(*job);
            return out;
        }
        if (last.chosen == 1) {
            // The working phase: its first turn is the goal's, which carries the approved-goal note.
            ultra_start_working(state, goal);
            return goal_publish(state);
        }
        // Submitted with neither text nor option: the run state is cleared and the goal is not
        // restored.
        tui_clear_run_state(state, false);
        return outcome(OUTCOME_REDRAW);
    }
    // Every outcome other than an answered Submitted ends here. The goal must be back in place
    // before the card is offered, because the offer returns early without it; if a turn is
    // running, the card waits.
    cycle.proposed_goal = std::move(goal);
    app::app_push_notice_translated(state, "ultra: goal stays for `/stop` or your choice");
    offer_proposed_goal(state);
    return outcome(OUTCOME_REDRAW);
}

} // namespace quarnel::keys
