// keys/commands/next_recap_commands.cpp: `/next` and `/recap` and the next-step window.
#include "keys/commands/next_recap_commands.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "agent/planning/recap.h"
#include "app/input_box.h"
#include "app/notices.h"
#include "app/session_texts.h"
#include "app/stream_state.h"
#include "keys/commands/goal_commands.h"
#include "keys/commands/goal_slot.h"
#include "keys/commands/pair_command.h"
#include "keys/slash_dispatch.h"
#include "state/lang/lang.h"
#include "text/lines.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "transcript/sheet_content.h"
#include "app/followups_state.h"

namespace quarnel::keys {

namespace {

// Asks for the next concrete step or a recap of the session, and shows the step in a sheet whose
// keys act on it. A request copies what it needs out of the app state and leaves as an outcome
// with a number; for a step, state.open_question holds the card with the request, its cancel flag
// and later the answer or error. The window is drawn from that card alone, so the card must be
// stored before the window is opened. Enter and the letter keys read the answer back to start a
// turn, set a goal, edit the text or ask again with earlier steps to avoid. The recap keeps no
// card, only a running flag and a counter.
constexpr size_t PREVIOUS_MAX = 6;
// Equals the 2 oldest plus 10 newest requests that recent_requests_digest keeps of a longer list,
// so a digest never exceeds it. Change the three numbers together.
constexpr size_t DIGEST_WHOLE = 12;
constexpr size_t LANGUAGE_SAMPLES = 4;
constexpr size_t GOAL_LINES = 12;
constexpr size_t TOUCHED_MAX = 16;

// Style numbers of the sheet's lines.
constexpr uint8_t STYLE_PLAIN = 0;
constexpr uint8_t STYLE_WAIT = 1;
constexpr uint8_t STYLE_ALERT = 5;
constexpr uint8_t STYLE_NOTE = 6;
constexpr uint8_t STYLE_ACT = 8;

std::string_view ui(std::string_view english)
{
    return state::translate_ui_text(english);
}

// The name goes into both requests as plain English text, not as a code. Any interface language
// other than Russian is named English.
std::string_view language_name()
{
    return state::ui_language() == state::UiLanguage::Russian ? "Russian" : "English";
}

bool session_has_history(const app::AppState& state)
{
    // Any item in the log counts, not only the person's prompts.
    return !state.output_log.items.empty();
}

// A history fold rewrites the conversation the step would be read from.
bool history_fold_running(const app::AppState& state)
{
    // A fold is known only by its job title, the single sign U+2261, so a job that folds history
    // under another title would not hold `/next` back. A finished fold still in the list does not
    // count.
    return std::any_of(state.running_jobs.begin(), state.running_jobs.end(),
                       [](const app::JobRecord& job) { return !job.finished && job.title == "\u2261"; });
}

// The Ultra cycle decides its own next step: from the goal's approval through its work and
// judging, and while its proposed goal waits for the person.
bool ultra_cycle_on(const app::AppState& state)
{
    // The three named phases count by themselves. Any other phase counts only with a proposed
    // goal, and a proposal left over while the cycle is off does not count.
    const app::UltraCycle& cycle = state.cycle_state;
    return cycle.phase == app::ULTRA_APPROVING || cycle.phase == app::ULTRA_WORKING ||
           cycle.phase == app::ULTRA_JUDGING || (cycle.phase != app::ULTRA_OFF && cycle.proposed_goal.has_value());
}

void notice(app::AppState& state, std::string_view english)
{
    app::app_push_notice(state, ui(english), app::NoticeStyle{}, 0);
}

// For text that the interface did not write, such as the step, its reasons and the focus, before
// it goes onto the sheet.
std::string clean(std::string_view text)
{
    std::string out;
    text::push_sanitized_text(text, out);
    return out;
}

void push(app::AppState& state, std::string_view text, uint8_t style)
{
    transcript::sheet_push_text(state.sheet_view, text, style, "", "");
}

void push_blank(app::AppState& state)
{
    state.sheet_view.entries.push_back(app::SheetEntry{"", STYLE_PLAIN});
}

// The window's own keys, in place of the sheet's.
void set_hint(app::AppState& state, std::string_view english)
{
    // Both fields are set because the sheet keeps its hint and its key line apart; setting one
    // would leave the other as the sheet was opened.
    state.sheet_view.hint = std::string(ui(english));
    state.sheet_view.key_line = state.sheet_view.hint;
}

void card_cancel(app::NextStepCard& card)
{
    // This only raises the flag and does not wait for the request to stop. The flag is shared, so
    // whoever holds it can still read it after the card is gone.
    if (card.cancel)
        card.cancel->store(true);
}

// The step of an answered act, or none.
std::optional<std::string> act_step(const app::AppState& state)
{
    // Requires a card, an answer, the verdict Act and a prompt that is not blank. The step is
    // returned as a copy because acting on it closes the card that owns the original.
    if (!state.open_question || !state.open_question->result)
        return std::nullopt;
    const agent::NextStepAnswer& result = *state.open_question->result;
    if (result.verdict != agent::NextVerdict::Act || text::trim_unicode_white_space(result.prompt).empty())
        return std::nullopt;
    return result.prompt;
}

void card_close(app::AppState& state)
{
    if (state.open_question)
        card_cancel(*state.open_question);
    state.open_question.reset();
    state.sheet_view.open = false;
}

KeyOutcome run_as_turn(app::AppState& state, std::string step)
{
    // The step is a parameter by value, so it outlives the card that is destroyed here.
    card_close(state);
    KeyOutcome out = outcome(OUTCOME_START_TURN);
    app::TurnJob job;
    job.message = std::move(step);
    out.job = std::move(job);
    return out;
}

KeyOutcome run_as_goal(app::AppState& state, std::string step)
{
    // The card goes first, as for a turn; the step then becomes the goal word for word.
    card_close(state);
    return goal_command_set_verbatim(state, step, false);
}

// The first twelve lines of the goal's description, asked without a spend; none without a goal.
std::optional<std::string> next_goal_lines(const app::AppState& state)
{
    if (!state.goal_state.active)
        return std::nullopt;
    const std::string text = goal_sheet_text(state, std::nullopt);
    std::string lines;
    size_t taken = 0;
    for (std::string_view line : text::split_lines_trim_cr(text)) {
        // Counts every line, blank ones too, and stops on reaching the thirteenth.
        if (taken++ == GOAL_LINES)
            break;
        // The break is added only once there is text, so blank lines at the start vanish from the
        // result, though they still use up some of the twelve.
        if (!lines.empty())
            lines += '\n';
        lines += line;
    }
    if (text::trim_unicode_white_space(lines).empty())
        return std::nullopt;
    return lines;
}

void follow_ups_copy(const app::AppState& state, agent::NextStepContext& context)
{
    const std::optional<app::FollowUpsState>& held = state.follow_ups->held;
    // With nothing held the context keeps its defaults: no follow-ups and goal_mode as it was
    // constructed.
    if (!held)
        return;
    for (size_t i = 0; i < held->choices.size(); ++i) {
        agent::NextFollowUp item;
        item.text = held->choices[i];
        // Bit i of the mask stands for choice i: a mask of 5 (binary 101) marks the first and
        // third choices. Only eight choices can be marked, and the bound also keeps the shift
        // small.
        item.marked = i < 8 && (held->marked >> i) & 1;
        // The ratings may be fewer than the choices; a choice without one gets 0 stars.
        item.stars = i < held->ratings.size() ? held->ratings[i] : 0;
        context.follow_ups.push_back(std::move(item));
    }
    context.goal_mode = held->as_goal;
}

// One line per peer whose letters wait for the next request, in the order they wrote: its name
// and its newest letter's words (with how many wait when more than one). Held letters let in
// carry no sender and are left out.
std::vector<std::string> peers_waiting_lines(const app::AppState& state)
{
    // Points into the letters of the state instead of copying them, which holds only while that
    // list is left unchanged, as it is within this function.
    struct Waiting {
        const std::string* from = nullptr;
        const std::string* newest = nullptr;
        size_t count = 0;
    };
    std::vector<Waiting> peers;
    for (const app::AppState::LetterWake& letter : state.peer_letters_waking) {
        if (letter.from.empty())
            continue;
        // A linear search over a vector keeps the peers in the order of their first letter, which
        // a map sorted by name would lose.
        auto found = std::find_if(peers.begin(), peers.end(), [&](const Waiting& w) { return *w.from == letter.from; });
        if (found == peers.end())
            found = peers.insert(peers.end(), Waiting{&letter.from, nullptr, 0});
        // Each later letter replaces the one before, so the last in the list wins. Letters from A,
        // B and A give "A (2 letters): " with the words of the third, then B with its own.
        found->newest = &letter.words;
        ++found->count;
    }
    std::vector<std::string> lines;
    for (const Waiting& peer : peers) {
        std::string line;
        (void)text::push_flat_safe_text(*peer.from, line);
        if (peer.count > 1)
            line += " (" + std::to_string(peer.count) + " letters)";
        const std::string_view words = text::trim_unicode_white_space(*peer.newest);
        // A letter with only white space leaves just the name, and the count if there is one,
        // without a colon.
        if (!words.empty()) {
            line += ": ";
            (void)text::push_flat_safe_text(words, line);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// Gathers everything the request will read into one value, so the request can work from this copy
// while the session goes on changing.
agent::NextStepContext next_step_gather(const app::AppState& state, const std::optional<std::string>& focus,
                                        const std::vector<std::string>& previous)
{
    agent::NextStepContext context;
    context.focus = focus;
    context.avoid_previous = previous;
    follow_ups_copy(state, context);
    if (!state.running_jobs.empty())
        context.jobs.push_back(std::to_string(state.running_jobs.size()) + " running background job(s)");
    const std::vector<std::string> requests = recent_requests_digest(state.output_log);
    // Takes the newest four: with 12 requests it starts at index 8, and with 3 it starts at 0 and
    // takes them all. The test comes first because the unsigned subtraction would wrap below zero.
    const size_t from = requests.size() > LANGUAGE_SAMPLES ? requests.size() - LANGUAGE_SAMPLES : 0;
    context.language_samples.assign(requests.begin() + std::ptrdiff_t(from), requests.end());
    context.fallback_language = std::string(language_name());
    context.goal = next_goal_lines(state);
    // The outcome lines of the latest shell and job calls, as the transcript keeps them.
    for (const auto& [line, command] : state.stream->recent_shell)
        context.recent_checks.push_back(line);
    std::vector<std::string> touched = app::output_log_edited_paths(state.output_log, 0);
    // Keeps the end of the list: of 20 paths the first 4 are dropped and 16 remain. They can be
    // moved out because the list is local.
    const size_t first = touched.size() > TOUCHED_MAX ? touched.size() - TOUCHED_MAX : 0;
    context.edited_files.assign(std::make_move_iterator(touched.begin() + std::ptrdiff_t(first)),
                                std::make_move_iterator(touched.end()));
    context.peers_waiting = peers_waiting_lines(state);
    return context;
}

// The recap's context: the aim, the last task and the recent conversation, each block only when
// it has something to say.
std::string recap_context(const app::AppState& state)
{
    std::string context;
    const auto block = [&](std::string_view title, const std::string& body) {
        // Returns before the title is written, so a blank body does not leave a heading with
        // nothing under it.
        if (text::trim_unicode_white_space(body).empty())
            return;
        context += title;
        context += '\n';
        context += body;
        context += '\n';
    };
    block("Aim:", app::session_steps_text(state));
    block("Last task:", app::agent_state_summary(state));
    block("Recent conversation:", app::conversation_excerpt(state.output_log));
    return context;
}

void push_step_lines(app::AppState& state, std::string_view step)
{
    // Each line of the step is cleaned and pushed on its own, which keeps its line structure on
    // the sheet.
    for (std::string_view line : text::split_lines_trim_cr(step))
        push(state, clean(line), STYLE_PLAIN);
}

// Writes the verdict, then the step, the reasons and the deferred item, each part with a blank
// line before it only when it has text, and last the keys that fit this answer.
void window_result(app::AppState& state, const agent::NextStepAnswer& result)
{
    const bool goal = result.mode == agent::NextMode::Goal;
    switch (result.verdict) {
    case agent::NextVerdict::Act:
        push(state,
             std::string(ui("act")) + " \xC2\xB7 " +
                 std::string(ui(goal ? "recommended: /goal" : "recommended: single turn")),
             STYLE_ACT);
        break;
    case agent::NextVerdict::Wait: push(state, ui("wait"), STYLE_WAIT); break;
    case agent::NextVerdict::Blocked: push(state, ui("blocked"), STYLE_ALERT); break;
    case agent::NextVerdict::Done: push(state, ui("done"), STYLE_NOTE); break;
    }
    // The step is shown for any verdict that carries one, not just Act, so a Wait answer may still
    // offer text to edit.
    const bool has_step = !text::trim_unicode_white_space(result.prompt).empty();
    if (has_step) {
        push_blank(state);
        push_step_lines(state, result.prompt);
    }
    if (!result.why.empty()) {
        push_blank(state);
        push(state, ui("Why now:"), STYLE_NOTE);
        for (const std::string& reason : result.why)
            push(state, "\xE2\x80\xA2 " + clean(reason), STYLE_NOTE);
    }
    if (result.deferred && !text::trim_unicode_white_space(*result.deferred).empty()) {
        push_blank(state);
        push(state, ui("Deferred:"), STYLE_NOTE);
        push(state, "\xE2\x80\xA2 " + clean(*result.deferred), STYLE_NOTE);
    }
    std::string_view hint = "r retry \xC2\xB7 Esc close";
    // The same conditions as act_step: Enter and the run keys are named only where they would do
    // something. Wait with a prompt offers edit, retry and close; an answer without a prompt
    // offers retry and close.
    if (has_step && result.verdict == agent::NextVerdict::Act)
        hint = goal ? "Enter /goal \xC2\xB7 a turn \xC2\xB7 e edit \xC2\xB7 r retry \xC2\xB7 Esc close"
                    : "Enter run \xC2\xB7 g /goal \xC2\xB7 e edit \xC2\xB7 r retry \xC2\xB7 Esc close";
    else if (has_step)
        hint = "e edit \xC2\xB7 r retry \xC2\xB7 Esc close";
    set_hint(state, hint);
}

} // namespace

// Gives the person's requests in order, cleaned, for both the next step and the recap. Prompts
// that hold no natural words once cleaned are left out before the limit is applied.
std::vector<std::string> recent_requests_digest(const render::TranscriptLog& log)
{
    std::vector<std::string> kept;
    for (const render::TranscriptItem& item : log.items) {
        if (item.kind != render::TranscriptItemKind::Prompt)
            continue;
        std::string cleaned = agent::user_message_clean(item.text);
        if (agent::text_has_natural_words(cleaned))
            kept.push_back(std::move(cleaned));
    }
    if (kept.size() <= DIGEST_WHOLE)
        return kept;
    // At least 13 requests are kept here, so the first 2 and the last 10 cannot overlap. Of 20
    // requests, indexes 0, 1 and 10 to 19 remain: how the session began and where it is now.
    std::vector<std::string> digest(kept.begin(), kept.begin() + 2);
    digest.insert(digest.end(), kept.end() - 10, kept.end());
    return digest;
}

// The refusals come first and leave the card alone, so a `/next` typed at a bad moment does not
// cancel or replace an earlier request.
KeyOutcome next_command(app::AppState& state, std::string_view words)
{
    if (!session_has_history(state)) {
        notice(state, "Nothing in this session yet \xE2\x80\x94 start a conversation first.");
        return outcome(OUTCOME_REDRAW);
    }
    if (state.turn_running != 0 || history_fold_running(state)) {
        notice(state, "Wait for the current turn to finish before running /next.");
        return outcome(OUTCOME_REDRAW);
    }
    if (ultra_cycle_on(state)) {
        notice(state, "/next is unavailable while an Ultra cycle is running.");
        return outcome(OUTCOME_REDRAW);
    }
    if (pair_running(state)) {
        notice(state, "/next is unavailable while /pair is active.");
        return outcome(OUTCOME_REDRAW);
    }
    const std::string_view trimmed = text::trim_unicode_white_space(words);
    std::optional<std::string> focus;
    if (!trimmed.empty())
        focus = std::string(trimmed);
    // A bare `/next` during a running request just shows its window again. With focus words it
    // goes on, and the running request is cancelled and replaced.
    if (state.open_question && !focus && state.open_question->worker_held) {
        next_step_window(state);
        return outcome(OUTCOME_REDRAW);
    }
    return next_step_request_start(state, std::move(focus), {});
}

KeyOutcome next_step_request_start(app::AppState& state, std::optional<std::string> focus,
                                   std::vector<std::string> previous)
{
    // Raised before the key is copied into the card, so that card and outcome carry the same
    // generation and an answer to an older request can be told from the current one.
    const uint64_t number = ++state.next_step_key.generation;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // The old request is told to stop while its card still exists; the assignment below overwrites
    // that card along with its flag.
    if (state.open_question)
        card_cancel(*state.open_question);
    app::NextStepCard card;
    card.key = state.next_step_key;
    card.worker_held = true;
    // Must come before the two moves below, which leave focus and previous without their contents.
    card.request = next_step_gather(state, focus, previous);
    card.focus = std::move(focus);
    card.previous = std::move(previous);
    card.cancel = cancel;
    state.open_question = std::move(card);
    // The window draws from the card just stored and finds worker_held set, so it opens with the
    // waiting text and Esc as its only key.
    next_step_window(state);
    KeyOutcome out = outcome(OUTCOME_NEXT_STEP);
    out.numbers = {int64_t(number), int64_t(state.next_step_key.app)};
    return out;
}

// Opens a window that was put off, once nothing else has the person's attention. When something
// does, show_later stays set and a later call can try again.
bool next_step_reopen_due(app::AppState& state)
{
    if (!state.open_question || !state.open_question->show_later)
        return false;
    if (state.pending_permission || state.bottom_view != app::BOTTOM_VIEW_NONE || state.inquiry ||
        state.sheet_view.open || state.auto_turn_parked)
        return false;
    next_step_window(state);
    // next_step_window may return without opening anything, so the sheet itself is checked: true
    // means that the next-step sheet is now really on screen.
    return state.sheet_view.open && state.sheet_view.kind == uint8_t(app::SheetKind::NextStep);
}

void next_step_window(app::AppState& state)
{
    if (!state.open_question)
        return;
    const app::NextStepCard& card = *state.open_question;
    const bool error = card.error_text.has_value();
    // A card with no running request, answer or error has nothing to show, and whatever sheet is
    // open is left alone. Past this test one of the three is present, which the last line relies
    // on.
    if (!card.worker_held && !card.result && !error)
        return;
    transcript::sheet_open(state.sheet_view, app::SheetKind::NextStep,
                           transcript::sheet_kind_title(app::SheetKind::NextStep), "");
    // Cleared through the state because card is a read-only view of the same object. Once shown,
    // the window is no longer due.
    state.open_question->show_later = false;
    // A running request is shown ahead of an error, and an error ahead of an answer.
    if (card.worker_held) {
        push(state, ui("Deciding the next concrete step from session state\xE2\x80\xA6"), STYLE_NOTE);
        if (card.focus)
            push(state, std::string(ui("focus")) + ": " + clean(*card.focus), STYLE_NOTE);
        set_hint(state, "Esc cancel");
        return;
    }
    if (error) {
        push(state, ui("Could not determine a next step:"), STYLE_ALERT);
        push(state, *card.error_text, STYLE_PLAIN);
        set_hint(state, "r retry \xC2\xB7 Esc close");
        return;
    }
    window_result(state, *card.result);
}

bool next_step_pending(const app::AppState& state)
{
    return state.open_question && state.open_question->worker_held;
}

KeyOutcome next_step_close(app::AppState& state)
{
    // Closing the window while the request runs cancels it; an answer stays for `/next` to show.
    if (next_step_pending(state))
        card_close(state);
    // After an answer or an error only the sheet is closed, and the card with its contents stays
    // in the state.
    state.sheet_view.open = false;
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome next_step_letter(app::AppState& state, char32_t letter)
{
    // While the request runs there is no answer to act on, so letters do nothing; they cannot
    // start a second request either.
    if (!state.open_question || state.open_question->worker_held)
        return outcome(OUTCOME_REDRAW);
    const std::optional<std::string> step = act_step(state);
    switch (letter) {
    case 'a':
        // `a` runs the step as a turn and `g` sets it as a goal, whichever of the two the answer
        // recommended. Without a step to act on, both just redraw.
        return step ? run_as_turn(state, *step) : outcome(OUTCOME_REDRAW);
    case 'g':
        return step ? run_as_goal(state, *step) : outcome(OUTCOME_REDRAW);
    case 'e': {
        const app::NextStepCard& card = *state.open_question;
        // Editing asks only for a prompt that is not blank, under any verdict, unlike `a` and `g`,
        // which need Act.
        if (!card.result || text::trim_unicode_white_space(card.result->prompt).empty())
            return outcome(OUTCOME_REDRAW);
        app::input_replace_text(state, card.result->prompt);
        // Only the sheet is closed: the card is kept, since the step has been put into the input
        // and not yet carried out.
        state.sheet_view.open = false;
        return outcome(OUTCOME_REDRAW);
    }
    case 'r': {
        app::NextStepCard& card = *state.open_question;
        std::vector<std::string> previous = card.previous;
        // Adds the step just shown to the list to avoid, unless it is empty or already there, so a
        // repeated answer does not push out older ones.
        if (card.result && !card.result->prompt.empty() &&
            std::find(previous.begin(), previous.end(), card.result->prompt) == previous.end())
            previous.push_back(card.result->prompt);
        // Drops the oldest from the front: with six held and one added, the first goes and the
        // newest six stay.
        while (previous.size() > PREVIOUS_MAX)
            previous.erase(previous.begin());
        // The focus is passed by value and so copied first; the call then replaces the card that
        // this reference points into, and card must not be used afterwards.
        return next_step_request_start(state, card.focus, std::move(previous));
    }
    default:
        return outcome(OUTCOME_REDRAW);
    }
}

KeyOutcome next_step_enter(app::AppState& state)
{
    const std::optional<std::string> step = act_step(state);
    if (!step)
        return outcome(OUTCOME_REDRAW);
    // Follows the mode the answer recommended. A step from act_step proves that the card and its
    // result exist, so both can be read without another test.
    if (state.open_question->result->mode == agent::NextMode::Goal)
        return run_as_goal(state, *step);
    return run_as_turn(state, *step);
}

// Needs some history and no recap under way, marks one as running and sends the request off. The
// flag stays set on return, so it must be cleared when the recap ends or later ones are refused.
KeyOutcome recap_command(app::AppState& state, std::string_view words)
{
    if (!session_has_history(state))
        return slash_reply(state, "recap: start a conversation first");
    if (state.recap_running)
        return slash_reply(state, "recap is already running");
    state.recap_running = true;
    const uint64_t number = ++state.recap_request;
    state.flash_text = std::string(ui("recapping session\xE2\x80\xA6"));
    // Without a deadline the flash has no end time of its own, since how long the recap will take
    // is not known here.
    state.flash_deadline.reset();
    std::string context = recap_context(state);
    KeyOutcome out = outcome(OUTCOME_RECAP);
    // The order is fixed: the person's words, the language name, the context, then the requests
    // from index 3 on. Blank words still fill the first place as an empty string, so the others do
    // not shift.
    out.texts = {std::string(text::trim_unicode_white_space(words)), std::string(language_name()), context};
    for (std::string& request : recent_requests_digest(state.output_log))
        out.texts.push_back(std::move(request));
    // The request's number goes with it, so that its result can be matched against the latest
    // recap_request.
    out.numbers = {int64_t(number)};
    return out;
}

} // namespace quarnel::keys
