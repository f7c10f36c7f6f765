/*
 * Books one finished turn into a pair run and tells the driver whether the other partner plays
 * next, the pair pauses or it is done. A failed turn changes streaks, the blocked check and whose
 * turn is next, or pauses the pair. A successful one is weighed by the stop rules, then told to
 * the other partner as a note, and last moved into the turn list. That order matters: the rules
 * may set the result's failing check, which the note quotes, and the move empties the fields both
 * of them read.
 */
#include "agent/pair/pair_turns.h"

#include "text/ascii.h"
#include "text/join.h"
#include "text/packed_texts.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>
#include <limits>

namespace quarnel::agent {

namespace {

constexpr std::string_view CHECK_OK = "\xE2\x9C\x93";   // ✓
constexpr std::string_view CHECK_FAIL = "\xE2\x9C\x97"; // ✗

template <class T>
void add_saturating(T& counter, uint64_t amount)
{
    // Cutting the amount to the room left keeps the counter from wrapping: a `uint8_t` at 250
    // given 10 has room for 5 and stops at 255.
    const uint64_t room = std::numeric_limits<T>::max() - counter;
    counter = static_cast<T>(counter + std::min<uint64_t>(amount, room));
}

// A streak that wrapped from 255 to 0 would read as no streak at all.
void streak_grow(uint8_t& streak) { add_saturating(streak, 1); }

// Commands that only look at the tree: passing them proves nothing about a failing check.
bool pair_inspection_command(std::string_view program, std::string_view next_word)
{
    constexpr auto LOOKS = text::pack_texts([] {
        return std::array<std::string_view, 18>{"ls",   "wc",   "rg",   "pwd",   "cat",   "head",
                                                "tail", "find", "grep", "stat",  "echo",  "true",
                                                "date", "tree", "file", "which", "uname", "readlink"};
    });
    if (std::find(LOOKS.begin(), LOOKS.end(), program) != LOOKS.end())
        return true;
    constexpr auto GIT_LOOKS = text::pack_texts([] {
        return std::array<std::string_view, 9>{"log",    "diff",   "show",     "grep",     "blame",
                                               "status", "branch", "ls-files", "rev-parse"};
    });
    return program == "git" && std::find(GIT_LOOKS.begin(), GIT_LOOKS.end(), next_word) != GIT_LOOKS.end();
}

// A passing check line: whether it is a real check (not an inspection); none when it has no command.
std::optional<bool> passing_line_is_real(std::string_view line)
{
    // Cuts the mark off by its byte length, so the caller must have seen CHECK_OK at the start of
    // the line.
    const text::FirstWord first = text::split_first_unicode_word(text::trim_unicode_white_space(line.substr(CHECK_OK.size())));
    if (first.word.empty())
        return std::nullopt;
    // A program given with its directory is judged by its last segment: `/usr/bin/grep x` counts
    // as `grep`, an inspection, while `./run.sh` becomes `run.sh` and counts as a real check.
    const size_t slash = first.word.rfind('/');
    const std::string_view program = slash == std::string_view::npos ? first.word : first.word.substr(slash + 1);
    const std::string_view next_word = text::split_first_unicode_word(first.rest).word;
    return !pair_inspection_command(program, next_word);
}

bool skipped_marker_line(std::string_view line)
{
    // The match is case-sensitive and at the very start, so the caller trims the line first;
    // `Check: ok` is weighed as an ordinary line.
    for (std::string_view marker : {"ULTRA:", "GOAL:", "CHECK:", "HYPOTHESIS:", "RESULT:"})
        if (line.starts_with(marker))
            return true;
    return false;
}

bool decorative(char c) { return c == '*' || c == '_' || c == '`' || c == ' '; }

bool line_claims_done(std::string_view line)
{
    // Markdown emphasis around the claim is dropped: `**PAIR: done**` becomes `PAIR: done`, whose
    // part before the first colon equals `pair` in any letter case. A list dash is not dropped, so
    // `- PAIR: done` is no claim.
    while (!line.empty() && decorative(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && decorative(line.back()))
        line.remove_suffix(1);
    line = text::trim_unicode_white_space(line);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    if (!text::ascii_equal_nocase(text::trim_unicode_white_space(line.substr(0, colon)), "pair"))
        return false;
    // The first word after the colon decides, so `pair: Done with the parser` still claims the
    // end.
    return text::ascii_equal_nocase(text::split_first_unicode_word(text::trim_unicode_white_space(line.substr(colon + 1))).word, "done");
}

void pair_pause_for(PairRun& run, PairTurnOutcome& outcome, PairPauseReason::Kind kind)
{
    // The run and the outcome get the same reason, so what the driver is told agrees with what the
    // run keeps.
    PairPauseReason reason{kind, {}};
    pair_pause(run, reason);
    outcome = {PairTurnOutcome::Kind::Paused, reason};
}

// The rules for a successful turn; may set the result's failing check (a blocked done claim).
PairTurnOutcome pair_turn_rules(PairRun& run, PairTurnResult& result)
{
    PairState& state = run.state;
    // Clearing the streak on success means that two failures must follow each other directly to
    // pause the pair.
    state.error_streak = 0;
    run.blocked_check.reset();
    add_saturating(state.turn, 1);
    PairStats& stats = pair_stats(state, result.side);
    add_saturating(stats.turns, 1);
    add_saturating(stats.edits, result.edited.size());
    add_saturating(stats.asks, result.asks.size());
    add_saturating(stats.tokens, result.tokens);
    add_saturating(stats.cost_picos, result.cost_picos);
    // Lines are taken in order, and the failing check stays in the state across turns. `✗ make
    // test` followed by `✓ make test` leaves nothing failing; the reverse order leaves the check
    // open.
    for (const std::string& line : result.checks) {
        // Both marks take three bytes in UTF-8, so a shorter line cannot start with either.
        if (line.size() < 3)
            continue;
        if (line.starts_with(CHECK_FAIL)) {
            add_saturating(stats.checks_fail, 1);
            state.failing_check = line;
        } else if (line.starts_with(CHECK_OK)) {
            add_saturating(stats.checks_ok, 1);
            // A passing `ls`, or a mark with no command after it, adds to `checks_ok` but leaves
            // an open failure in place.
            if (passing_line_is_real(line).value_or(false))
                state.failing_check.reset();
        }
    }
    const bool edited = !result.edited.empty();
    const bool checked = !result.checks.empty();
    const PairSide other = pair_side_other(result.side);
    PairTurnOutcome outcome;
    // The counter has already grown above, so `turn < 2` means the pair's first turn.
    if (state.turn < 2 && state.discuss) {
        // The discussion turn only plans: its reply is not weighed.
        state.done_streak = 0;
        state.stall_streak = 0;
        state.next_b = other == PairSide::B;
    } else {
        // A claim counts toward the end when the turn made no edits and no check is failing. If A
        // claims done with edits, then B and A each claim it without, the streak goes 0, 1, 2 and
        // the pair is done.
        if (pair_reply_claims_done(result.reply)) {
            if (edited) {
                // The other partner has to see the new edits before the pair can end.
                state.done_streak = 0;
                state.stall_streak = 0;
            } else if (state.failing_check) {
                // The run keeps the check for its own state, the result carries it to the hand-off
                // note. A blocked claim that at least ran checks is progress; one that ran none
                // adds to the stall.
                run.blocked_check = state.failing_check;
                result.failing_check = state.failing_check;
                state.done_streak = 0;
                if (checked)
                    state.stall_streak = 0;
                else
                    streak_grow(state.stall_streak);
            } else {
                streak_grow(state.done_streak);
                state.stall_streak = 0;
                // Returning here skips the round cap, so a pair that finishes on its last allowed
                // turn is done and not paused.
                if (state.done_streak >= 2) {
                    state.phase = PairPhase::Done;
                    run.pause_reason.reset();
                    return {PairTurnOutcome::Kind::Done, std::nullopt};
                }
            }
        } else {
            state.done_streak = 0;
            if (edited || checked)
                state.stall_streak = 0;
            else
                streak_grow(state.stall_streak);
        }
        // Set before either pause below, so a paused pair already names the other partner as next.
        state.next_b = other == PairSide::B;
        // The fourth turn in a row without progress pauses the pair. This comes ahead of the round
        // cap, so a turn that meets both limits reports the stalemate.
        if (state.stall_streak > 3) {
            pair_pause_for(run, outcome, PairPauseReason::Kind::Stalemate);
            return outcome;
        }
    }
    // Failed turns do not raise `turn`, so with a limit of 12 the twelfth successful turn pauses
    // the pair.
    if (state.turn >= state.max_turns)
        pair_pause_for(run, outcome, PairPauseReason::Kind::RoundCap);
    return outcome;
}

// A failed turn leaves no trace but the streaks and whose turn comes.
PairTurnOutcome pair_failed_turn(PairRun& run, const PairTurnResult& result)
{
    PairState& state = run.state;
    run.blocked_check.reset();
    state.done_streak = 0;
    // Read before the streak grows: the first failure passes the turn to the other partner, a
    // second in a row pauses the pair and leaves `next_b` as it was.
    const bool again = state.error_streak != 0;
    streak_grow(state.error_streak);
    PairTurnOutcome outcome;
    if (again) {
        pair_pause_for(run, outcome, PairPauseReason::Kind::Errors);
        return outcome;
    }
    state.next_b = pair_side_other(result.side) == PairSide::B;
    return outcome;
}

} // namespace

PairTurnOutcome pair_apply_turn(PairRun& run, const std::vector<ai::ChatMessage>& added, PairTurnResult result)
{
    if (result.failed)
        return pair_failed_turn(run, result);
    const PairTurnOutcome outcome = pair_turn_rules(run, result);
    const std::string note = pair_handoff_text(result);
    std::vector<ai::ChatMessage>& own = pair_history(run, result.side);
    own.insert(own.end(), added.begin(), added.end());
    // The mark goes after the player's own messages, so that a later note starts a new message
    // instead of being joined to something already answered.
    pair_mark(run, result.side) = own.size();
    const PairSide other = pair_side_other(result.side);
    // The note is delivered even when this turn paused or ended the pair, which keeps both
    // histories complete.
    pair_transcript_push_text(pair_history(run, other), pair_mark(run, other), note);
    run.state.turns.emplace_back(PairModelTurn{result.side == PairSide::B, std::move(result.model),
                                               std::move(result.reply), std::move(result.edited),
                                               std::move(result.checks), std::move(result.asks)});
    return outcome;
}

bool pair_reply_claims_done(std::string_view reply)
{
    size_t end = reply.size();
    while (true) {
        // Searching from `end - 1` walks back one line at a time. Without the test for 0 the
        // subtraction would wrap and search the whole reply again. For `PAIR: done`, `CHECK: ok`
        // and a final newline, it passes the empty end, skips the marker line and weighs `PAIR:
        // done`.
        const size_t newline = end == 0 ? std::string_view::npos : reply.rfind('\n', end - 1);
        const size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
        std::string_view line = reply.substr(begin, end - begin);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = text::trim_unicode_white_space(line);
        if (!line.empty() && !skipped_marker_line(line))
            return line_claims_done(line);
        if (newline == std::string_view::npos)
            return false;
        end = newline;
    }
}

void pair_transcript_push_text(std::vector<ai::ChatMessage>& history, size_t mark, std::string_view text)
{
    // The block list must not be empty, as `all_of` holds for an empty one and `back()` would then
    // be undefined; every block must be text because `std::get` throws on another kind.
    if (history.size() > mark && history.back().role == ai::Role::User && !history.back().blocks.empty() &&
        std::ranges::all_of(history.back().blocks,
                            [](const ai::ContentBlock& block) { return std::holds_alternative<ai::TextBlock>(block); })) {
        std::string& last = std::get<ai::TextBlock>(history.back().blocks.back()).text;
        if (!last.empty())
            last += "\n\n";
        last += text;
        return;
    }
    history.push_back(ai::ChatMessage{ai::Role::User, {ai::TextBlock{std::string(text)}}});
}

std::string pair_handoff_text(const PairTurnResult& result)
{
    std::string note = "[Partner ";
    note += pair_side_letter(result.side);
    note += " \u00b7 ";
    note += result.model;
    note += "]\n";
    note += text::trim_unicode_white_space(result.reply);
    if (!result.asks.empty()) {
        note += "\n\n[Mid-turn ask_partner Q&A:";
        for (const PairAsk& ask : result.asks) {
            note += "\n- Q: ";
            note += text::trim_unicode_white_space(ask.q);
            note += "\n  A: ";
            note += text::trim_unicode_white_space(ask.a);
        }
        note += "]";
    }
    if (!result.edited.empty() || !result.checks.empty()) {
        note += "\n\n[Partner actions:";
        if (!result.edited.empty())
            note += " edited " + text::join_texts(result.edited, ", ");
        // The bar appears when both halves do: `[Partner actions: edited a.cpp, b.cpp | checks: ✓
        // make]`.
        if (!result.edited.empty() && !result.checks.empty())
            note += " |";
        if (!result.checks.empty())
            note += " checks: " + text::join_texts(result.checks, "; ");
        note += "]";
    }
    const std::string_view diff = text::trim_unicode_white_space(result.diff);
    if (!diff.empty()) {
        note += "\n\n[Partner diff (in-process):\n";
        note += diff;
        note += "\n]";
    }
    // Set by the turn rules for a blocked done claim; a failure without a claim shows up among the
    // checks above.
    if (result.failing_check) {
        note += "\n\n[PAIR: done blocked: unresolved failing check `";
        note += *result.failing_check;
        note += "` \u2014 fix or re-verify with a passing check before closing.]";
    }
    return note;
}

} // namespace quarnel::agent
