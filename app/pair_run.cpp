// app/pair_run.cpp: the pair partners' run on the UI thread.
#include "app/pair_run.h"

#include "agent/pair/pair_prompts.h"
#include "agent/pair/pair_turns.h"
#include "ai/usage.h"
#include "app/frame_state.h"
#include "app/notices.h"
#include "app/session_texts.h"
#include "app/stream_state.h"
#include "render/theme/theme.h"
#include "state/models/model_ref.h"
#include "text/number_format.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "app/pair_record.h"

#include <algorithm>
#include <charconv>

namespace quarnel::app {

namespace {

// The bytes are the character "›" and a space. It starts a partner turn's echo, ahead of either
// the turn's label line or the text the person typed.
constexpr std::string_view ECHO_MARK = "\xE2\x80\xBA ";

// Stops at zero because the operands are unsigned: with now 300 and base 500 a plain subtraction
// would wrap to a number near 2^64.
uint64_t less_floor0(uint64_t now, uint64_t base) { return now > base ? now - base : 0; }

// The latest text that reached the partner since its own last turn.
std::optional<std::string> pair_take_next_prompt(const std::vector<ai::ChatMessage>& history)
{
    // A history that ends with anything but a user message holds nothing new for this partner; the
    // caller then falls back to its stock prompt.
    if (history.empty() || history.back().role != ai::Role::User)
        return std::nullopt;
    std::string joined;
    // Separates a message without text blocks, which gives no prompt, from one whose text is
    // empty, which gives an empty prompt. It also places the line breaks: blocks "a" and "b"
    // become "a\nb".
    bool any = false;
    for (const ai::ContentBlock& block : history.back().blocks)
        if (const auto* text = std::get_if<ai::TextBlock>(&block)) {
            if (any)
                joined += '\n';
            joined += text->text;
            any = true;
        }
    if (!any)
        return std::nullopt;
    return joined;
}

// A line about a partner's turn in that partner's colour: A's the prompt's, B's the advisor's, as
// on the pair's status row.
void pair_line_push(AppState& state, std::string_view line, agent::PairSide side)
{
    NoticeStyle style;
    style.style = uint8_t(side == agent::PairSide::B ? render::ThemeRole::Advisor : render::ThemeRole::Prompt);
    app_push_notice(state, line, style, 0);
}

// Expects a run to which the outcome has already been applied, since the turn count, the done
// streak and the next side are read from its state. Completion and the hand-over return early;
// what remains is a pause, told by its reason.
void pair_outcome_tell(AppState& state, const agent::PairRun& run, const agent::PairTurnOutcome& outcome)
{
    const agent::PairState& pair = run.state;
    // The same call picks the player in pair_turn_start, so the letter and the colour belong to
    // the turn about to begin, not to the one that just ended.
    const agent::PairSide next = agent::pair_next_side(pair);
    const std::string letter(agent::pair_side_letter(next));
    using Kind = agent::PairTurnOutcome::Kind;
    using Reason = agent::PairPauseReason::Kind;
    if (outcome.kind == Kind::Done) {
        app_push_notice_plain(state, "\xE2\x9C\x93 consensus");
        app_push_notice_plain(state, notice_text("pair completed by double consensus in {} turns", {std::to_string(pair.turn)}));
        std::string summary = pair_summary_text(pair);
        app_push_notice_plain(state, summary);
        // The turn's digest tells the run's end with its summary, named by the pair's task.
        state.pair_state->last_summary = std::move(summary);
        // A work title that is already set stays; the pair's task only fills an empty one.
        if (!state.turn_closed_work)
            state.turn_closed_work = pair.task;
        return;
    }
    if (outcome.kind == Kind::NextTurn) {
        // A blocked done claim is told first, with the check that blocked it. A streak of 1 means
        // one partner's claim now waits for the other's, hence "1/2"; any other hand-over names
        // the next model.
        if (run.blocked_check)
            pair_line_push(state, notice_text("\xE2\x9C\x97 done blocked ({}) \xE2\x86\x92 {}", {*run.blocked_check, letter}),
                           next);
        else if (pair.done_streak == 1)
            pair_line_push(state, notice_text("\xE2\x9C\x93 done 1/2 \xE2\x86\x92 {}", {letter}), next);
        else
            pair_line_push(state,
                           "\xE2\x86\x92 " + letter + " \xC2\xB7 " +
                               agent::pair_model_short_name(agent::pair_model(pair, next)),
                           next);
        return;
    }
    // An outcome without a reason is told as a manual pause, so the optional is not read when
    // empty.
    switch (outcome.reason ? outcome.reason->kind : Reason::Manual) {
    case Reason::Errors:
        app_push_notice_plain(state, "pair auto-paused after 2 consecutive errors \xC2\xB7 steer or `/pair resume`");
        return;
    case Reason::Stalemate:
        app_push_notice_plain(state, "pair auto-paused on no-progress stalemate \xC2\xB7 steer or `/pair resume`");
        return;
    case Reason::RoundCap:
        app_push_notice_plain(state, notice_text("pair reached {}-turn cap \xC2\xB7 `/pair resume` for more rounds or `/pair stop`",
                                                 {std::to_string(pair.turn)}));
        return;
    case Reason::SwitchFailed:
        app_push_notice_plain(state, notice_text("pair paused: model switch failed ({})", {outcome.reason->text}));
        return;
    case Reason::Manual:
        app_push_notice_plain(state, "pair paused \xC2\xB7 `/pair resume` to continue");
        return;
    }
}

} // namespace

// Derives the label, the active flag, the snapshot and the pending journal entry from the run.
// Code that changes the run's phase or turns calls this afterwards, otherwise the view and the
// journal keep the earlier state.
void pair_publish(PairRecord& pair)
{
    ++pair.changes;
    ++pair.revision;
    if (!pair.run) {
        pair.label.clear();
        pair.active = false;
        pair.snapshot.reset();
        // The outer optional is set and the inner one empty, which tells the session worker to
        // record "no pair". Assigning std::nullopt instead would mean that nothing waits to be
        // written.
        pair.journal_pending = std::optional<std::string>();
        return;
    }
    const agent::PairState& state = pair.run->state;
    pair.label = agent::pair_status_label(state);
    // A paused pair still counts as active. A done or stopped one does not, though its run and
    // snapshot stay in the record.
    pair.active = state.phase == agent::PairPhase::Active || state.phase == agent::PairPhase::Paused;
    json::JsonWriter w;
    agent::pair_state_write_json(state, w);
    // Copied here and moved on the next line; in the other order the snapshot would be taken from
    // a moved-from buffer.
    pair.snapshot = w.buffer;
    pair.journal_pending = std::optional<std::string>(std::move(w.buffer));
}

// Builds the job for the side whose turn is next. It returns nothing unless the run is in its
// active phase and both model references parse, and these checks come before the first change, so
// a refusal leaves the record untouched.
std::optional<TurnJob> pair_turn_start(AppState& state, std::optional<std::string> prompt)
{
    PairRecord& pair = *state.pair_state;
    if (!pair.run || pair.run->state.phase != agent::PairPhase::Active)
        return std::nullopt;
    agent::PairRun& run = *pair.run;
    const agent::PairSide side = agent::pair_next_side(run.state);
    const agent::PairSide other = agent::pair_side_other(side);
    const std::string& model = agent::pair_model(run.state, side);
    const std::string& partner = agent::pair_model(run.state, other);
    // The partner's model is checked too, although it does not play this turn, because the job
    // carries both.
    if (!state::model_ref_parse(model) || !state::model_ref_parse(partner))
        return std::nullopt;
    // The player's conversation goes without the message that becomes the turn's own.
    std::vector<ai::ChatMessage> history = agent::pair_history(run, side);
    if (prompt) {
        if (!history.empty() && history.back().role == ai::Role::User)
            history.pop_back();
    } else {
        // The prompt has to be read before the message is popped. A last user message without text
        // is dropped all the same, and the stock prompt below takes its place.
        prompt = pair_take_next_prompt(history);
        if (!history.empty() && history.back().role == ai::Role::User)
            history.pop_back();
    }
    if (!prompt)
        prompt = "Your turn (Partner " + std::string(agent::pair_side_letter(side)) +
                 "). Review the latest state and continue.";
    // Marks the turn as running; pair_turn_end reads it to learn whose turn ended. The cast relies
    // on side A being 0 and B being 1, as the record's field has it.
    pair.live_side = static_cast<uint8_t>(side);
    pair.turn_asks.clear();
    // The session's total at the start of the turn; pair_turn_end subtracts it to get the turn's
    // own cost.
    pair.turn_cost_base = state.session_cost;
    pair.label = agent::pair_status_label(run.state);
    // The run's state is the same as before, so nothing is queued for the journal here.
    ++pair.changes;
    const std::string tag = agent::pair_partner_label(run.state, side);
    // The state counts turns already played, while the line shows the one starting: 0 played with
    // a cap of 20 reads "1/20". At the type's maximum the number stays put instead of wrapping to
    // 0.
    const uint32_t shown = run.state.turn == UINT32_MAX ? run.state.turn : run.state.turn + 1;
    const std::string line = tag + " \xC2\xB7 " + std::to_string(shown) + "/" + std::to_string(run.state.max_turns);
    pair_line_push(state, line, side);

    TurnJob job;
    job.message = std::move(*prompt);
    job.preface = agent::pair_turn_prompt(run.state, side);
    job.echo = std::string(ECHO_MARK) + line;
    // The discuss flag holds just for the run's opening turn. The last value is true while this
    // side has no model turn in the list: after a person's message and one turn by A, it is true
    // for B and false for A.
    job.pair = PairTurnJob{static_cast<uint8_t>(side), model, partner, agent::pair_partner_label(run.state, other),
                           run.state.task, run.state.discuss && run.state.turn == 0, std::move(history),
                           std::ranges::none_of(run.state.turns, [&](const agent::PairTurn& turn) {
                               // A person's turn gives null here and so counts for neither side.
                               const auto* played = std::get_if<agent::PairModelTurn>(&turn);
                               return played && played->side_b == (side == agent::PairSide::B);
                           })};
    return job;
}

// Takes a message typed while a pair is active or paused: an address such as "@B" picks who plays
// next, both partners get the text, a paused pair resumes, and the next turn's job is returned.
// Without such a pair it returns nothing and records nothing.
std::optional<TurnJob> pair_person_message(AppState& state, std::string_view message)
{
    PairRecord& pair = *state.pair_state;
    if (!pair.run ||
        (pair.run->state.phase != agent::PairPhase::Active && pair.run->state.phase != agent::PairPhase::Paused))
        return std::nullopt;
    agent::PairRun& run = *pair.run;
    // This view keeps the address for the echo, while `text` may lose it before it reaches the
    // partners.
    const std::string_view typed = text::trim_unicode_white_space(message);
    std::string_view text = typed;
    std::optional<agent::PairSide> named;
    if (typed.starts_with('@')) {
        // The address runs to the first comma, colon or white space: "@B, look" gives "B". It is
        // decoded by code point so that white space outside ASCII ends it too. An unknown name
        // such as "@Bob" addresses nobody, and the message stays whole.
        size_t end = 1;
        while (end < typed.size()) {
            const text::Utf8Step step = text::utf8_decode_at(typed, end);
            if (step.code_point == ',' || step.code_point == ':' || text::is_unicode_white_space(step.code_point))
                break;
            end += step.length;
        }
        const std::string_view address = typed.substr(1, end - 1);
        if (address == "1" || address == "A" || address == "a")
            named = agent::PairSide::A;
        else if (address == "2" || address == "B" || address == "b")
            named = agent::PairSide::B;
        if (named) {
            size_t rest = end;
            while (rest < typed.size() && (typed[rest] == ' ' || typed[rest] == '\t' || typed[rest] == ',' || typed[rest] == ':'))
                ++rest;
            // A bare "@B" leaves nothing after the address, so the partners get "@B" itself rather
            // than an empty message.
            if (rest < typed.size())
                text = typed.substr(rest);
        }
    }
    // Both histories get the text whoever was named; the name decides just the order of play.
    agent::pair_transcript_push_text(run.history_a, run.mark_a, text);
    agent::pair_transcript_push_text(run.history_b, run.mark_b, text);
    run.state.turns.emplace_back(agent::PairHumanTurn{std::string(text)});
    if (named)
        run.state.next_b = *named == agent::PairSide::B;
    // pair_turn_start refuses a paused run, so the phase has to change before the call below.
    if (run.state.phase == agent::PairPhase::Paused) {
        run.state.phase = agent::PairPhase::Active;
        run.pause_reason.reset();
    }
    // Published before the start, so the message reaches the journal form even when the start
    // refuses, for instance over a model reference that does not parse.
    pair_publish(pair);
    // No prompt is handed over: the text was just pushed into both histories, and the start takes
    // it from there.
    std::optional<TurnJob> job = pair_turn_start(state, std::nullopt);
    // The transcript shows what the person typed; the partner's label line stands above it.
    if (job)
        job->echo = std::string(ECHO_MARK) + std::string(typed);
    return job;
}

// Closes the partner's turn and, when the pair goes on, returns the job for the other side's turn.
// A turn the person stopped, or one whose run is done, stopped or gone, is not recorded.
std::optional<TurnJob> pair_turn_end(AppState& state, bool failed)
{
    PairRecord& pair = *state.pair_state;
    // Cleared before the first return, so each path leaves no turn marked as running, and a second
    // call for the same end stops at the check below.
    const uint8_t live = std::exchange(pair.live_side, uint8_t(2));
    std::vector<std::pair<std::string, std::string>> asks = std::exchange(pair.turn_asks, {});
    if (live == 2)
        return std::nullopt;
    if (!pair.run) {
        pair.label.clear();
        ++pair.changes;
        return std::nullopt;
    }
    agent::PairRun& run = *pair.run;
    if (state.turn_running == 2) {
        // The person stopped the partner's turn: the pair waits for them, the turn unrecorded.
        if (run.state.phase == agent::PairPhase::Active) {
            agent::pair_pause(run, {agent::PairPauseReason::Kind::Manual, {}});
            pair_publish(pair);
            app_push_notice_plain(state, "pair paused \xC2\xB7 `/pair resume` to continue");
        } else {
            // The run has already left its active phase, so there is nothing to pause or journal;
            // just the label is brought up to date.
            pair.label = agent::pair_status_label(run.state);
            ++pair.changes;
        }
        return std::nullopt;
    }
    if (run.state.phase == agent::PairPhase::Done || run.state.phase == agent::PairPhase::Stopped) {
        // Stopped or done while the turn ran: the turn is not recorded. A pair paused meanwhile
        // keeps the turn, so the other partner hears what it did when the pair resumes.
        pair.label = agent::pair_status_label(run.state);
        ++pair.changes;
        return std::nullopt;
    }
    agent::PairTurnResult result;
    // The value is 0 or 1 here, as 2 returned above.
    result.side = live == 1 ? agent::PairSide::B : agent::PairSide::A;
    result.model = agent::pair_model(run.state, result.side);
    // The turn's final answer: still the live one when the turn's end is applied before the
    // transcript closes it.
    if (!text::trim_unicode_white_space(state.live_answer).empty())
        result.reply = state.live_answer;
    else if (state.stream->answer_has_text)
        result.reply = state.stream->last_answer;
    // The turn's commands with their outcome are its checks (the rules pass over the ones that
    // only look around).
    result.checks = turn_check_lines(*state.stream);
    // The files the turn edited: a done claim after edits waits for the other partner to see them.
    for (const TurnEdit& edit : state.stream->turn_edits)
        result.edited.push_back(edit.path);
    result.diff = pair_edits_digest(state.stream->turn_edits);
    for (auto& [question, answer] : asks)
        result.asks.push_back({std::move(question), std::move(answer)});
    // The turn's own requests: the session's token figures hold only the last request's.
    result.tokens = ai::saturating_add(state.stream->turn_usage.input, state.stream->turn_usage.output);
    // With 400 at the start and 1000 now the turn cost 600; a session total that has fallen below
    // the base counts as 0.
    result.cost_picos = less_floor0(state.session_cost, pair.turn_cost_base);
    result.failed = failed;
    // The same answer in the form of a conversation message, for the histories. It copies the
    // reply, which has to happen before the result is moved into the call below; an empty reply
    // adds no message.
    std::vector<ai::ChatMessage> added;
    if (!result.reply.empty())
        added.push_back(ai::ChatMessage{ai::Role::Assistant, {ai::TextBlock{result.reply}}});
    const agent::PairTurnOutcome outcome = agent::pair_apply_turn(run, added, std::move(result));
    // Published first, so the journal form already holds the turn when the notices go out and the
    // next turn starts.
    pair_publish(pair);
    pair_outcome_tell(state, run, outcome);
    if (outcome.kind != agent::PairTurnOutcome::Kind::NextTurn)
        return std::nullopt;
    return pair_turn_start(state, std::nullopt);
}

// Ends an active or paused pair. The run stays in the record as stopped, so the summary can still
// be read from it and the journal gets that state rather than "no pair". Returns false, with no
// notice, when there is nothing to stop.
bool pair_stop(AppState& state)
{
    PairRecord& pair = *state.pair_state;
    if (!pair.run || (pair.run->state.phase != agent::PairPhase::Active && pair.run->state.phase != agent::PairPhase::Paused))
        return false;
    pair.run->state.phase = agent::PairPhase::Stopped;
    pair.run->pause_reason.reset();
    // With no side marked, the end of a partner turn still under way returns early in
    // pair_turn_end and is not recorded.
    pair.live_side = 2;
    pair_publish(pair);
    app_push_notice_plain(state, "pair stopped \xC2\xB7 back to single-model mode");
    app_push_notice_plain(state, pair_summary_text(pair.run->state));
    return true;
}

// Joins the edits into one text, each under a header such as "--- src/a.cpp (+3/-1)" with its
// hunks below. The result is at most 8192 bytes, the truncation note included; no edits give an
// empty text.
std::string pair_edits_digest(std::span<const TurnEdit> edits)
{
    constexpr size_t MOST = 8192;
    std::string digest;
    for (const TurnEdit& edit : edits) {
        if (!digest.empty())
            digest += '\n';
        digest += "--- " + edit.path + " (+" + std::to_string(edit.added) + "/-" + std::to_string(edit.removed) + ")";
        for (const std::string& hunk : edit.hunks)
            digest += "\n" + hunk;
    }
    if (digest.size() <= MOST)
        return digest;
    // The note's number is at most as long as the whole digest's size.
    const auto note = [](size_t dropped) { return "\n\xE2\x80\xA6 +" + std::to_string(dropped) + " bytes truncated"; };
    // Reserves room for the longest possible note before the dropped count is known. For 10000
    // bytes the reserve is 27, so up to 8165 are kept; the real note says 1835 and takes 26, 8191
    // in all. The cut moves back to a character boundary so that no UTF-8 sequence is split.
    const size_t keep = text::utf8_floor_boundary(digest, MOST - note(digest.size()).size());
    const std::string tail = note(digest.size() - keep);
    digest.resize(keep);
    return digest + tail;
}

std::string pair_token_count(uint64_t count)
{
    if (count < 1000)
        return std::to_string(count) + " tok";
    const bool millions = count >= 1000000;
    const double value = static_cast<double>(count) / (millions ? 1e6 : 1e3);
    // Room enough for the largest count: 2^64 - 1 in millions with one decimal takes 16
    // characters. std::to_chars adds no terminating zero, so the string is built up to the
    // returned pointer.
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 1);
    return std::string(digits, written.ptr) + (millions ? "M tok" : "k tok");
}

std::string pair_stats_line(agent::PairSide side, std::string_view model, const agent::PairStats& stats)
{
    std::string line = "  [" + std::string(agent::pair_side_letter(side)) + " \xC2\xB7 " +
                       agent::pair_model_short_name(model) + "] " + std::to_string(stats.turns) + " turns \xC2\xB7 " +
                       std::to_string(stats.edits) + " edits \xC2\xB7 checks " + std::to_string(stats.checks_ok) +
                       "\xE2\x9C\x93/" + std::to_string(stats.checks_fail) + "\xE2\x9C\x97 \xC2\xB7 " +
                       std::to_string(stats.asks) + " asks \xC2\xB7 " + pair_token_count(stats.tokens);
    // A cost of zero is left out along with its separator.
    if (stats.cost_picos != 0) {
        line += " \xC2\xB7 ";
        text::push_cost_dollars(stats.cost_picos, line);
    }
    return line;
}

std::string pair_summary_text(const agent::PairState& state)
{
    // The cast makes the addition 64 bits wide.
    const uint64_t asks = uint64_t(state.stats_a.asks) + state.stats_b.asks;
    // An unsigned sum that wrapped comes out smaller than its first addend; the total is then held
    // at the maximum. The cost below is added the same way.
    const uint64_t tokens = state.stats_a.tokens + state.stats_b.tokens < state.stats_a.tokens
                                ? UINT64_MAX
                                : state.stats_a.tokens + state.stats_b.tokens;
    const uint64_t cost = state.stats_a.cost_picos + state.stats_b.cost_picos < state.stats_a.cost_picos
                              ? UINT64_MAX
                              : state.stats_a.cost_picos + state.stats_b.cost_picos;
    // Brings its own separator, since the template's last two placeholders touch; with no cost it
    // stays empty and the line ends after the tokens.
    std::string money;
    if (cost != 0) {
        money = " \xC2\xB7 ";
        text::push_cost_dollars(cost, money);
    }
    std::string text = notice_text("pair summary \xC2\xB7 {} turns \xC2\xB7 {} asks \xC2\xB7 {}{}",
                                   {std::to_string(state.turn), std::to_string(asks), pair_token_count(tokens), money});
    text += "\n" + pair_stats_line(agent::PairSide::A, state.model_a, state.stats_a);
    text += "\n" + pair_stats_line(agent::PairSide::B, state.model_b, state.stats_b);
    return text;
}

} // namespace quarnel::app
