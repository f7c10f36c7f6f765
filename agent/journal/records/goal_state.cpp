/*
 * Writes a goal snapshot as the JSON value of a goal record and translates its enumerations to and
 * from the words stored there. goal_view_write_json writes the goal's own keys and hands a trail
 * that differs from the empty one to gs_write_trail, which in turn calls goal_criteria_write_json
 * for the criteria. The writers append to the caller's JsonWriter in a fixed order, so each key
 * must be followed by its value before the next key starts. The word tables are indexed by
 * enumerator value and must change together with the enumerations in the header.
 */
#include "agent/journal/records/goal_state.h"
#include "text/packed_texts.h"

#include <array>

namespace quarnel::agent {

namespace {

using GsWhy = GoalStopReason::Kind;

// The words of the stop reasons in the enumeration's order; RefusedWith shares "refused".
constexpr auto gs_STOP_WORDS = text::pack_texts([] {
    // Position is meaning here: index 13 is Refused and index 14 RefusedWith, both "refused", so a
    // search by word stops at 13 and the text has to tell the two apart. Inserting a word in the
    // middle would shift the meaning of the words after it.
    return std::array<std::string_view, 16>{
        "asked", "interrupted", "blocked", "stalled", "talking", "exhausted", "looping", "error",
        "judge", "turns",       "minutes", "dollars", "resumed", "refused",   "refused", "waiting_external",
    };
});

// Same order as CriterionState::Kind; NotYet, the first enumerator, is stored as "pending".
constexpr auto gs_CRITERION_STATE_WORDS = text::pack_texts([] {
    return std::array<std::string_view, 5>{"pending", "verified", "stale", "failed", "waived"};
});

void gs_key_string(json::JsonWriter& w, std::string_view key, std::string_view value)
{
    json::jsonw_key(w, key);
    json::jsonw_string_bytes(w, value);
}

void gs_key_u64(json::JsonWriter& w, std::string_view key, uint64_t value)
{
    json::jsonw_key(w, key);
    json::jsonw_u64(w, value);
}

void gs_key_true(json::JsonWriter& w, std::string_view key)
{
    json::jsonw_key(w, key);
    json::jsonw_bool(w, true);
}

void gs_key_strings(json::JsonWriter& w, std::string_view key, const std::vector<std::string>& values)
{
    json::jsonw_key(w, key);
    json::jsonw_begin_array(w);
    for (const std::string& value : values)
        json::jsonw_string_bytes(w, value);
    json::jsonw_end_array(w);
}

// The turn and the three texts are written even when zero or empty. Flags and counts appear only
// when set, so a reader must take a missing key as false or 0.
void gs_write_log_entry(const GoalLogEntry& entry, json::JsonWriter& w)
{
    json::jsonw_begin_object(w);
    gs_key_u64(w, "turn", entry.turn);
    gs_key_string(w, "h", entry.h);
    gs_key_string(w, "r", entry.r);
    gs_key_string(w, "o", entry.o);
    if (entry.repeat)
        gs_key_true(w, "repeat");
    if (entry.moved)
        gs_key_true(w, "moved");
    if (entry.took != 0)
        gs_key_u64(w, "took", entry.took);
    if (entry.queued != 0)
        gs_key_u64(w, "queued", entry.queued);
    if (entry.waited)
        gs_key_true(w, "waited");
    json::jsonw_end_object(w);
}

void gs_write_criterion(const GoalCriterion& criterion, json::JsonWriter& w)
{
    json::jsonw_begin_object(w);
    gs_key_u64(w, "id", criterion.id);
    gs_key_string(w, "text", criterion.text);
    // The command goes out only for the Command kind; a cmd left over in a criterion of another
    // kind is not stored.
    switch (criterion.verifier.kind) {
    case CriterionVerifier::Kind::Judge:
        gs_key_string(w, "verifier", "judge");
        break;
    case CriterionVerifier::Kind::Command:
        gs_key_string(w, "verifier", "command");
        gs_key_string(w, "cmd", criterion.verifier.cmd);
        break;
    case CriterionVerifier::Kind::Proof:
        gs_key_string(w, "verifier", "proof");
        break;
    case CriterionVerifier::Kind::PrChecks:
        gs_key_string(w, "verifier", "pr_checks");
        break;
    }
    const CriterionState& state = criterion.state;
    gs_key_string(w, "state", criterion_state_word(state.kind));
    // Only the fields belonging to the current state are written. A Stale criterion that still
    // holds a tree hash, for instance, stores its evidence and turn, and the hash is lost.
    switch (state.kind) {
    case CriterionState::Kind::NotYet:
        break;
    case CriterionState::Kind::Verified:
        gs_key_string(w, "evidence", state.evidence);
        if (state.tree_hash)
            gs_key_string(w, "tree_hash", *state.tree_hash);
        gs_key_u64(w, "turn", state.turn);
        break;
    case CriterionState::Kind::Stale:
        gs_key_string(w, "evidence", state.evidence);
        gs_key_u64(w, "turn", state.turn);
        break;
    case CriterionState::Kind::Failed:
        gs_key_string(w, "reason", state.reason);
        gs_key_u64(w, "turn", state.turn);
        break;
    case CriterionState::Kind::Waived:
        gs_key_string(w, "by_answer", state.by_answer);
        break;
    }
    json::jsonw_end_object(w);
}

void gs_write_trail(const GoalTrail& trail, json::JsonWriter& w)
{
    json::jsonw_begin_object(w);
    // The keys from here to `log` are written even for empty lists and zero counts; the ones after
    // it depend on their content.
    json::jsonw_key(w, "tried");
    json::jsonw_begin_array(w);
    for (const TriedWay& tried : trail.tried) {
        json::jsonw_begin_object(w);
        gs_key_string(w, "way", tried.way);
        gs_key_u64(w, "turns", tried.turns);
        gs_key_string(w, "end", tried.end);
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
    gs_key_u64(w, "press", trail.press);
    gs_key_u64(w, "idle", trail.idle);
    gs_key_u64(w, "repeats", trail.repeats);
    gs_key_u64(w, "waits", trail.waits);
    gs_key_u64(w, "rounds", trail.rounds);
    gs_key_strings(w, "blocked", trail.blocked);
    json::jsonw_key(w, "seen");
    json::jsonw_begin_array(w);
    // Written as decimal strings, which keep all 64 bits even for a reader that holds JSON numbers
    // as doubles, exact only up to 2^53.
    for (const uint64_t value : trail.seen)
        json::jsonw_string(w, std::to_string(value));
    json::jsonw_end_array(w);
    json::jsonw_key(w, "log");
    json::jsonw_begin_array(w);
    // The trail is const, so the cap is applied by skipping instead of erasing: with 503 entries
    // first is 3 and entries 3 to 502 are written. The size test comes first because the unsigned
    // subtraction would wrap for a shorter log.
    const size_t first = trail.log.size() > GOAL_LOG_MAX ? trail.log.size() - GOAL_LOG_MAX : 0;
    for (size_t i = first; i < trail.log.size(); ++i)
        gs_write_log_entry(trail.log[i], w);
    json::jsonw_end_array(w);

    if (!trail.swaps.empty()) {
        json::jsonw_key(w, "swaps");
        json::jsonw_begin_array(w);
        for (const GoalSwap& swap : trail.swaps) {
            json::jsonw_begin_object(w);
            gs_key_u64(w, "turn", swap.turn);
            // A missing old text leaves the key out, while an empty one is written as an empty
            // string, so the two stay distinct.
            if (swap.old_text)
                gs_key_string(w, "old", *swap.old_text);
            gs_key_string(w, "new", swap.new_text);
            json::jsonw_key(w, "approved");
            json::jsonw_bool(w, swap.approved);
            json::jsonw_end_object(w);
        }
        json::jsonw_end_array(w);
    }
    if (!trail.evidence.empty())
        gs_key_strings(w, "evidence", trail.evidence);
    if (!trail.checklist.empty())
        gs_key_strings(w, "checklist", trail.checklist);
    // Needs no test for emptiness here: the function writes its own key, and writes nothing at all
    // when there are no criteria.
    goal_criteria_write_json(trail.criteria, w);
    if (trail.tree_hash)
        gs_key_string(w, "tree_hash", *trail.tree_hash);
    if (!trail.proven.empty()) {
        json::jsonw_key(w, "proven");
        json::jsonw_begin_array(w);
        for (const ProvenPair& pair : trail.proven) {
            json::jsonw_begin_object(w);
            gs_key_string(w, "req", pair.req);
            gs_key_string(w, "evidence", pair.evidence);
            json::jsonw_end_object(w);
        }
        json::jsonw_end_array(w);
    }
    if (!trail.ideas.empty())
        gs_key_strings(w, "ideas", trail.ideas);
    if (!trail.used_ideas.empty())
        gs_key_strings(w, "used_ideas", trail.used_ideas);
    if (!trail.answers.empty())
        gs_key_strings(w, "answers", trail.answers);
    if (trail.advisor_consulted)
        gs_key_true(w, "advisor_consulted");
    if (trail.unedited_blocks != 0)
        gs_key_u64(w, "unedited_blocks", trail.unedited_blocks);
    if (trail.pending_idea)
        gs_key_string(w, "pending_idea", *trail.pending_idea);
    if (trail.push) {
        json::jsonw_key(w, "push");
        json::jsonw_begin_object(w);
        // The word carries both the kind and the `judged` flag, so the flag needs no key of its
        // own.
        gs_key_string(w, "kind", goal_push_word(*trail.push));
        gs_key_string(w, "why", trail.push->why);
        json::jsonw_end_object(w);
    }
    json::jsonw_end_object(w);
}

} // namespace

bool goal_stop_reason_has_text(GoalStopReason::Kind kind)
{
    // Both the writer and goal_stop_reason_from_word ask this function, so it decides at once
    // whether a kind's text is stored and whether it is kept on reading.
    return kind == GsWhy::Blocked || kind == GsWhy::Error || kind == GsWhy::Judge || kind == GsWhy::RefusedWith ||
           kind == GsWhy::WaitingExternal;
}

std::string_view goal_stop_reason_word(GoalStopReason::Kind kind)
{
    // A value past the table's end gives "resumed", the same kind that a default GoalStopReason
    // holds.
    const size_t index = static_cast<size_t>(kind);
    return index < gs_STOP_WORDS.size() ? gs_STOP_WORDS[index] : "resumed";
}

GoalStopReason goal_stop_reason_from_word(std::string_view word, std::string text)
{
    // Starts as Resumed, which is what remains when no word matches.
    GoalStopReason reason;
    for (size_t i = 0; i < gs_STOP_WORDS.size(); ++i)
        if (gs_STOP_WORDS[i] == word) {
            reason.kind = static_cast<GsWhy>(i);
            break;
        }
    // The search can only have found Refused, the first of the two equal words. "refused" with the
    // text "no access" therefore becomes RefusedWith, and with an empty text stays Refused. This
    // must come before the test below, or the text would be dropped.
    if (reason.kind == GsWhy::Refused && !text.empty())
        reason.kind = GsWhy::RefusedWith;
    if (goal_stop_reason_has_text(reason.kind))
        reason.text = std::move(text);
    return reason;
}

std::string_view goal_status_word(GoalStatus::Kind kind)
{
    switch (kind) {
    case GoalStatus::Kind::Running: return "running";
    case GoalStatus::Kind::Paused: return "paused";
    case GoalStatus::Kind::Met: return "met";
    case GoalStatus::Kind::Stopped: return "stopped";
    }
    // Reached only by a value outside the enumeration, since every enumerator returns above.
    return "paused";
}

std::string_view goal_push_word(const GoalPush& push)
{
    switch (push.kind) {
    // The one kind with two words: a default GoalPush, Judged with the flag false, gives
    // "challenge".
    case GoalPush::Kind::Judged: return push.judged ? "judged" : "challenge";
    case GoalPush::Kind::Change: return "change";
    case GoalPush::Kind::Rethink: return "rethink";
    case GoalPush::Kind::Assume: return "assume";
    case GoalPush::Kind::Advisor: return "advisor";
    case GoalPush::Kind::Decompose: return "decompose";
    case GoalPush::Kind::Reroute: return "reroute";
    case GoalPush::Kind::AssumeAndGo: return "assume_and_go";
    }
    return "challenge";
}

std::string_view criterion_state_word(CriterionState::Kind kind)
{
    const size_t index = static_cast<size_t>(kind);
    return index < gs_CRITERION_STATE_WORDS.size() ? gs_CRITERION_STATE_WORDS[index] : "pending";
}

bool goal_state_equals(const GoalView& a, const GoalView& b) { return a == b; }

bool goal_trail_entry_equals(const GoalLogEntry& a, const GoalLogEntry& b) { return a == b; }

void goal_log_cap(std::vector<GoalLogEntry>& log)
{
    // Without this test a shorter log would form an iterator before begin(), which is undefined.
    // With 502 entries the first 2 are erased and the order of the rest is kept.
    if (log.size() > GOAL_LOG_MAX)
        log.erase(log.begin(), log.end() - static_cast<std::ptrdiff_t>(GOAL_LOG_MAX));
}

void goal_view_write_json(const GoalView* goal, json::JsonWriter& w)
{
    if (!goal) {
        json::jsonw_null(w);
        return;
    }
    json::jsonw_begin_object(w);
    gs_key_string(w, "text", goal->text);
    if (goal->check)
        gs_key_string(w, "check", *goal->check);
    gs_key_u64(w, "turns", goal->turns);
    gs_key_u64(w, "minutes", goal->minutes);
    gs_key_u64(w, "cents", goal->cents);
    if (goal->pr != 0)
        gs_key_u64(w, "pr", goal->pr);
    if (goal->final_check)
        gs_key_string(w, "final_check", *goal->final_check);
    if (goal->audit)
        gs_key_true(w, "audit");
    // The base sits beside `proof` in the goal's own object, not nested under it. A proof goal
    // without a base still writes `proof`, so the kind of goal is not lost.
    if (goal->proof) {
        gs_key_true(w, "proof");
        if (goal->proof->base)
            gs_key_string(w, "base", *goal->proof->base);
    }
    gs_key_string(w, "status", goal_status_word(goal->status.kind));
    // A reason left behind on a Running or Met goal is not written.
    const bool holds_reason =
        goal->status.kind == GoalStatus::Kind::Paused || goal->status.kind == GoalStatus::Kind::Stopped;
    if (holds_reason) {
        // A paused or stopped goal that has no reason is written with the default one, so `why` is
        // present for both states and reads "resumed" in that case.
        const GoalStopReason reason = goal->status.reason.value_or(GoalStopReason{});
        gs_key_string(w, "why", goal_stop_reason_word(reason.kind));
        // Depends on the kind, not on the text: a Blocked reason with an empty text still writes
        // an empty `reason`.
        if (goal_stop_reason_has_text(reason.kind))
            gs_key_string(w, "reason", reason.text);
    }
    gs_key_u64(w, "done", goal->done);
    gs_key_u64(w, "ran", goal->ran);
    // Compares against a default trail, so a single difference, such as press at 1, is enough to
    // write the whole object with its fixed keys.
    if (goal->trail != GoalTrail{}) {
        json::jsonw_key(w, "trail");
        gs_write_trail(goal->trail, w);
    }
    json::jsonw_end_object(w);
}

void goal_criteria_write_json(const std::vector<GoalCriterion>& criteria, json::JsonWriter& writer)
{
    // Returns before the key is written, since a key without a value would break the caller's open
    // object.
    if (criteria.empty())
        return;
    json::jsonw_key(writer, "criteria");
    json::jsonw_begin_array(writer);
    for (const GoalCriterion& criterion : criteria)
        gs_write_criterion(criterion, writer);
    json::jsonw_end_array(writer);
}

} // namespace quarnel::agent
