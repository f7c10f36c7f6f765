/*
 * Reads a goal and its trail from the JSON of goal records, and wraps a goal into such a record.
 * session_record_goal_read checks the record and calls goal_state_read_json, which gathers the
 * members in gr_GoalFields and settles status and proof once they are all known. The trail is
 * parsed apart by goal_trail_read_json, so a trail that does not read costs the trail and not the
 * goal. The limits on texts, lists and counters are applied while reading, so oversized input is
 * cut down instead of refused.
 */
#include "agent/journal/records/goal_record.h"

#include "agent/journal/records/goal_text.h"
#include "platform/error.h"
#include "text/number.h"
#include "text/packed_rows.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

using json::JsonReader;
using json::JsonResult;

// The limits below are for single texts, cut as they are read; how many entries a list may hold is
// set by the GOAL_ constants.
constexpr size_t gr_TRIED_TEXT_MAX = 203;
constexpr size_t gr_LOG_LINE_MAX = 120;
constexpr size_t gr_LOG_OUTCOME_MAX = 1024;
constexpr size_t gr_EVIDENCE_LINE_MAX = 240;
constexpr size_t gr_SHORT_TEXT_MAX = 160;
constexpr size_t gr_ANSWER_MAX = 360;

// A key written with a backslash escape matches no name here, so its member is skipped like an
// unknown one.
bool gr_key_is(const json::JsonRawStr& key, std::string_view name) { return !key.has_backslash && key.bytes == name; }

// Clamps before narrowing, since a plain cast would wrap: 256 would become 0, which
// gr_read_criterion takes for a missing id. So -5 gives 0 and 300 gives 255.
uint8_t gr_clamp_u8(int64_t value)
{
    if (value < 0)
        return 0;
    return value > 255 ? 255 : static_cast<uint8_t>(value);
}

JsonResult<uint32_t> gr_read_u32(JsonReader& reader) { return json_read_u32_clamped(reader); }
JsonResult<uint8_t> gr_read_u8(JsonReader& reader) { return gr_clamp_u8(QUARNEL_TRY(json::json_read_i64(reader))); }

// A value the tables say is skipped when it has another type: read when the next byte starts
// the wanted type, else skipped whole (it must still be JSON).
bool gr_starts_string(JsonReader& reader) { return reader.peek() == '"'; }
bool gr_starts_bool(JsonReader& reader)
{
    const int c = reader.peek();
    return c == 't' || c == 'f';
}
// Only the first byte is looked at; JSON numbers start with a minus or a digit, never with a plus.
bool gr_starts_number(JsonReader& reader)
{
    const int c = reader.peek();
    return c == '-' || (c >= '0' && c <= '9');
}

// Replaces what the target held, so when a key is repeated the last value stands.
JsonResult<void> gr_read_into(JsonReader& reader, std::string& into)
{
    into = QUARNEL_TRY(json_read_owned_string(reader));
    return {};
}

// Walks an array, `visit` consuming each element.
template <class Visit>
JsonResult<void> gr_each_element(JsonReader& reader, Visit&& visit)
{
    QUARNEL_TRY(json::json_begin_array(reader));
    for (;;) {
        if (!QUARNEL_TRY(json::json_array_has_next(reader)))
            return {};
        QUARNEL_TRY(visit());
    }
}

// The visitor gets its own copy of each string and returns nothing, so it can ignore an element
// but not end the walk. That keeps the reader moving to the end of the array even when a list is
// already full.
template <class Visit>
JsonResult<void> gr_each_string(JsonReader& reader, Visit&& visit)
{
    return gr_each_element(reader, [&]() -> JsonResult<void> {
        std::string text = QUARNEL_TRY(json_read_owned_string(reader));
        visit(std::move(text));
        return {};
    });
}

// Drops entries from the front, so the newest stay: five entries with a count of 3 lose the first
// two. The size test also keeps the erase range from starting before the list does.
template <class T>
void gr_keep_last(std::vector<T>& list, size_t count)
{
    if (list.size() > count)
        list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(count));
}

// Known members must have the expected type here; a wrong one is an error, which ends the reading
// of the whole trail.
JsonResult<TriedWay> gr_read_tried(JsonReader& reader)
{
    TriedWay tried;
    QUARNEL_TRY(json::json_each_member(reader, [&](const json::JsonRawStr& key) -> JsonResult<void> {
        if (gr_key_is(key, "way") || gr_key_is(key, "end")) {
            const std::string text = QUARNEL_TRY(json_read_owned_string(reader));
            (gr_key_is(key, "way") ? tried.way : tried.end) = text_clip_bytes(text, gr_TRIED_TEXT_MAX);
            return {};
        }
        if (gr_key_is(key, "turns")) {
            tried.turns = QUARNEL_TRY(gr_read_u32(reader));
            return {};
        }
        return json::json_skip_value(reader);
    }));
    return tried;
}

// Shares one read among members of the same type and picks the target by key afterwards. The key
// is tested again for that choice, so a new name has to be added both to the condition and to the
// selection, or its value lands in the last field named.
JsonResult<GoalLogEntry> gr_read_log_entry(JsonReader& reader)
{
    GoalLogEntry entry;
    QUARNEL_TRY(json::json_each_member(reader, [&](const json::JsonRawStr& key) -> JsonResult<void> {
        if (gr_key_is(key, "turn") || gr_key_is(key, "took") || gr_key_is(key, "queued")) {
            const uint32_t value = QUARNEL_TRY(gr_read_u32(reader));
            (gr_key_is(key, "turn") ? entry.turn : gr_key_is(key, "took") ? entry.took : entry.queued) = value;
            return {};
        }
        if (gr_key_is(key, "h") || gr_key_is(key, "r") || gr_key_is(key, "o")) {
            const std::string text = QUARNEL_TRY(json_read_owned_string(reader));
            // This text has its own, larger limit; the other two share the line limit.
            if (gr_key_is(key, "o"))
                entry.o = text_collapse_clip(text, gr_LOG_OUTCOME_MAX);
            else
                (gr_key_is(key, "h") ? entry.h : entry.r) = text_collapse_clip(text, gr_LOG_LINE_MAX);
            return {};
        }
        if (gr_key_is(key, "repeat") || gr_key_is(key, "moved") || gr_key_is(key, "waited")) {
            const bool value = QUARNEL_TRY(json::json_read_bool(reader));
            (gr_key_is(key, "repeat") ? entry.repeat : gr_key_is(key, "moved") ? entry.moved : entry.waited) = value;
            return {};
        }
        return json::json_skip_value(reader);
    }));
    return entry;
}

// More lenient than the log entries: a known member of another type fails its condition, falls
// through to the skip at the end and leaves the field at its default. The caller drops a swap that
// ends up without new text.
JsonResult<GoalSwap> gr_read_swap(JsonReader& reader)
{
    GoalSwap swap;
    QUARNEL_TRY(json::json_each_member(reader, [&](const json::JsonRawStr& key) -> JsonResult<void> {
        if (gr_key_is(key, "turn") && gr_starts_number(reader)) {
            swap.turn = QUARNEL_TRY(gr_read_u32(reader));
            return {};
        }
        if (gr_key_is(key, "old") && gr_starts_string(reader)) {
            swap.old_text = QUARNEL_TRY(json_read_owned_string(reader));
            return {};
        }
        if (gr_key_is(key, "new") && gr_starts_string(reader))
            return gr_read_into(reader, swap.new_text);
        if (gr_key_is(key, "approved") && gr_starts_bool(reader)) {
            swap.approved = QUARNEL_TRY(json::json_read_bool(reader));
            return {};
        }
        return json::json_skip_value(reader);
    }));
    return swap;
}

// Collects the raw members first and builds the criterion afterwards, because the state word
// decides which of the other members matter and it may come after them. None means the entry is to
// be dropped; an error means the JSON did not read.
JsonResult<std::optional<GoalCriterion>> gr_read_criterion(JsonReader& reader)
{
    int64_t id = 0;
    std::string text, verifier, cmd, state, evidence, reason, by_answer;
    std::optional<std::string> tree_hash;
    uint32_t turn = 0;
    QUARNEL_TRY(json::json_each_member(reader, [&](const json::JsonRawStr& key) -> JsonResult<void> {
        if (gr_key_is(key, "id")) {
            id = QUARNEL_TRY(json::json_read_i64(reader));
            return {};
        }
        if (gr_key_is(key, "turn")) {
            turn = QUARNEL_TRY(gr_read_u32(reader));
            return {};
        }
        if (gr_key_is(key, "tree_hash")) {
            // Null or another type leaves the hash absent instead of failing the entry.
            if (!gr_starts_string(reader))
                return json::json_skip_value(reader);
            tree_hash = QUARNEL_TRY(json_read_owned_string(reader));
            return {};
        }
        // The plain string members share one read through a pointer to their local; a null pointer
        // marks an unknown key.
        std::string* slot = gr_key_is(key, "text")        ? &text
                            : gr_key_is(key, "verifier")  ? &verifier
                            : gr_key_is(key, "cmd")       ? &cmd
                            : gr_key_is(key, "state")     ? &state
                            : gr_key_is(key, "evidence")  ? &evidence
                            : gr_key_is(key, "reason")    ? &reason
                            : gr_key_is(key, "by_answer") ? &by_answer
                                                       : nullptr;
        if (slot)
            return gr_read_into(reader, *slot);
        return json::json_skip_value(reader);
    }));
    GoalCriterion criterion;
    criterion.id = gr_clamp_u8(id);
    criterion.text = text_clip_bytes(text, gr_SHORT_TEXT_MAX);
    // The id is clamped first, so a missing, zero or negative one is 0 here and drops the entry,
    // while 300 is kept as 255.
    if (criterion.id == 0 || criterion.text.empty())
        return std::optional<GoalCriterion>{};
    // A command verifier needs its command. Without one, or with an unknown word, the verifier
    // keeps its default.
    if (verifier == "proof")
        criterion.verifier.kind = CriterionVerifier::Kind::Proof;
    else if (verifier == "pr_checks")
        criterion.verifier.kind = CriterionVerifier::Kind::PrChecks;
    else if (verifier == "command" && !cmd.empty())
        criterion.verifier = {CriterionVerifier::Kind::Command, std::move(cmd)};
    // Copies only the members that belong to the state that was read: a reason next to "verified"
    // is ignored, and a tree hash is kept for "verified" alone. An unknown or missing word leaves
    // the default state.
    CriterionState& s = criterion.state;
    if (state == "verified") {
        s.kind = CriterionState::Kind::Verified;
        s.evidence = text_clip_bytes(evidence, gr_SHORT_TEXT_MAX);
        s.tree_hash = std::move(tree_hash);
        s.turn = turn;
    } else if (state == "stale") {
        s.kind = CriterionState::Kind::Stale;
        s.evidence = text_clip_bytes(evidence, gr_SHORT_TEXT_MAX);
        s.turn = turn;
    } else if (state == "failed") {
        s.kind = CriterionState::Kind::Failed;
        s.reason = text_clip_bytes(reason, gr_SHORT_TEXT_MAX);
        s.turn = turn;
    } else if (state == "waived") {
        s.kind = CriterionState::Kind::Waived;
        s.by_answer = text_clip_bytes(by_answer, gr_ANSWER_MAX);
    }
    return std::optional<GoalCriterion>(std::move(criterion));
}

// A pair counts only with both halves; if either is empty the entry is dropped without an error.
JsonResult<std::optional<ProvenPair>> gr_read_proven(JsonReader& reader)
{
    std::string req, evidence;
    QUARNEL_TRY(json::json_each_member(reader, [&](const json::JsonRawStr& key) -> JsonResult<void> {
        if (gr_key_is(key, "req"))
            return gr_read_into(reader, req);
        if (gr_key_is(key, "evidence"))
            return gr_read_into(reader, evidence);
        return json::json_skip_value(reader);
    }));
    if (req.empty() || evidence.empty())
        return std::optional<ProvenPair>{};
    auto [req_cut, evidence_cut] = goal_proven_clip_pair(req, evidence);
    return std::optional<ProvenPair>(ProvenPair{std::move(req_cut), std::move(evidence_cut)});
}

// None, for a missing or unknown kind, is a valid outcome: the caller assigns it and so clears any
// push read before.
JsonResult<std::optional<GoalPush>> gr_read_push(JsonReader& reader)
{
    std::optional<std::string> kind;
    std::string why;
    QUARNEL_TRY(json::json_each_member(reader, [&](const json::JsonRawStr& key) -> JsonResult<void> {
        if (gr_key_is(key, "kind")) {
            kind = QUARNEL_TRY(json_read_owned_string(reader));
            return {};
        }
        if (gr_key_is(key, "why"))
            return gr_read_into(reader, why);
        return json::json_skip_value(reader);
    }));
    if (!kind)
        return std::optional<GoalPush>{};
    // The word table is built at compile time. This lambda hands the packer the text of a row,
    // which is the word; the kind beside it is an enum value.
    static constexpr auto each_push_words_text = [](auto& row, auto&& text) { text(row.first); };
    static constexpr auto PUSH_WORDS_PACKED = text::pack_rows(
        [] {
            return std::to_array<std::pair<std::string_view, GoalPush::Kind>>({
                {"judged", GoalPush::Kind::Judged},
                {"change", GoalPush::Kind::Change},
                {"rethink", GoalPush::Kind::Rethink},
                {"assume", GoalPush::Kind::Assume},
                {"advisor", GoalPush::Kind::Advisor},
                {"decompose", GoalPush::Kind::Decompose},
                {"reroute", GoalPush::Kind::Reroute},
                {"assume_and_go", GoalPush::Kind::AssumeAndGo},
            });
        },
        each_push_words_text);
    static constexpr text::RowsView<text::packed_rows<PUSH_WORDS_PACKED, decltype(each_push_words_text)>> PUSH_WORDS{};
    // This word is not in the table, so it is handled before the search. It gives the same kind as
    // "judged" but with the flag false, and that flag is what tells the two apart afterwards.
    if (*kind == "challenge")
        return std::optional<GoalPush>(GoalPush{GoalPush::Kind::Judged, false, std::move(why)});
    // The flag is true only for the row "judged"; the other kinds in the table get false.
    for (const auto& [word, value] : PUSH_WORDS)
        if (*kind == word)
            return std::optional<GoalPush>(GoalPush{value, value == GoalPush::Kind::Judged, std::move(why)});
    return std::optional<GoalPush>{};
}

// Reads one member of the trail, and each path must consume exactly one value. Lists built in a
// local replace the field, so a repeated key overwrites the earlier list; lists pushed straight
// into the trail grow on a repeated key. Most of the history lists keep their last entries, while
// the checklist, the criteria and the ideas keep their first ones and ignore the rest.
JsonResult<void> gr_read_trail_member(GoalTrail& trail, const json::JsonRawStr& key, JsonReader& reader)
{
    if (gr_key_is(key, "tried")) {
        QUARNEL_TRY(gr_each_element(reader, [&]() -> JsonResult<void> {
            trail.tried.push_back(QUARNEL_TRY(gr_read_tried(reader)));
            return {};
        }));
        gr_keep_last(trail.tried, GOAL_TRIED_MAX);
        return {};
    }
    if (gr_key_is(key, "blocked"))
        return gr_each_string(reader, [&](std::string text) {
            // Entries are stored in normalized form, so texts that differ only in what
            // text_norm_key evens out are held once. No count limit is applied to this list here.
            std::string normal = text_norm_key(text);
            if (std::find(trail.blocked.begin(), trail.blocked.end(), normal) == trail.blocked.end())
                trail.blocked.push_back(std::move(normal));
        });
    if (gr_key_is(key, "seen")) {
        QUARNEL_TRY(gr_each_string(reader, [&](std::string text) {
            // The numbers arrive as JSON strings, with a leading plus allowed, so "+5" is 5. A
            // string that does not parse as a 64-bit number is left out without failing the trail.
            if (auto value = text::parse_u64(text, text::LeadingPlus::allowed))
                trail.seen.push_back(*value);
        }));
        gr_keep_last(trail.seen, GOAL_SEEN_MAX);
        return {};
    }
    if (gr_key_is(key, "log")) {
        QUARNEL_TRY(gr_each_element(reader, [&]() -> JsonResult<void> {
            trail.log.push_back(QUARNEL_TRY(gr_read_log_entry(reader)));
            return {};
        }));
        goal_log_cap(trail.log);
        return {};
    }
    if (gr_key_is(key, "swaps")) {
        std::vector<GoalSwap> swaps;
        QUARNEL_TRY(gr_each_element(reader, [&]() -> JsonResult<void> {
            GoalSwap swap = QUARNEL_TRY(gr_read_swap(reader));
            // Swaps without new text are dropped before the list is cut, so they cannot push out a
            // usable one.
            if (!swap.new_text.empty())
                swaps.push_back(std::move(swap));
            return {};
        }));
        gr_keep_last(swaps, GOAL_SWAPS_MAX);
        trail.swaps = std::move(swaps);
        return {};
    }
    if (gr_key_is(key, "evidence")) {
        QUARNEL_TRY(gr_each_string(reader, [&](std::string text) {
            const std::string_view trimmed = text::trim_unicode_white_space(text);
            // Blank lines go before the cut for the same reason: the limit then counts only lines
            // with content.
            if (!trimmed.empty())
                trail.evidence.push_back(text_clip_bytes(trimmed, gr_EVIDENCE_LINE_MAX));
        }));
        gr_keep_last(trail.evidence, GOAL_EVIDENCE_MAX);
        return {};
    }
    if (gr_key_is(key, "checklist")) {
        std::vector<std::string> checklist;
        QUARNEL_TRY(gr_each_string(reader, [&](std::string text) {
            const std::string line = text_first_line(text);
            // Once the list is full, later lines are still read but ignored, so the first ones in
            // the record win.
            if (!line.empty() && checklist.size() < GOAL_CHECKLIST_MAX)
                checklist.push_back(text_clip_bytes(line, gr_SHORT_TEXT_MAX));
        }));
        trail.checklist = std::move(checklist);
        return {};
    }
    if (gr_key_is(key, "criteria"))
        return gr_each_element(reader, [&]() -> JsonResult<void> {
            // The entry is parsed even when the list is full, because the reader has to move past
            // it.
            std::optional<GoalCriterion> criterion = QUARNEL_TRY(gr_read_criterion(reader));
            if (criterion && trail.criteria.size() < GOAL_CRITERIA_MAX)
                trail.criteria.push_back(std::move(*criterion));
            return {};
        });
    if (gr_key_is(key, "proven")) {
        QUARNEL_TRY(gr_each_element(reader, [&]() -> JsonResult<void> {
            if (std::optional<ProvenPair> pair = QUARNEL_TRY(gr_read_proven(reader)))
                trail.proven.push_back(std::move(*pair));
            return {};
        }));
        gr_keep_last(trail.proven, GOAL_PROVEN_MAX);
        return {};
    }
    if (gr_key_is(key, "ideas")) {
        std::vector<std::string> ideas;
        QUARNEL_TRY(gr_each_string(reader, [&](std::string text) {
            // The limit is tested before the cleaning, so the first accepted ideas stay and no
            // work is spent on later ones.
            if (ideas.size() >= GOAL_IDEAS_MAX)
                return;
            std::string idea = goal_idea_clean(text);
            if (idea.empty())
                return;
            // Duplicates are found by normalized key, but the idea is kept in its cleaned form; of
            // two with the same key the first stays.
            for (const std::string& held : ideas)
                if (text_same_norm_key(held, idea))
                    return;
            ideas.push_back(std::move(idea));
        }));
        trail.ideas = std::move(ideas);
        return {};
    }
    if (gr_key_is(key, "used_ideas")) {
        std::vector<std::string> used;
        QUARNEL_TRY(gr_each_string(reader, [&](std::string text) {
            // Cleaned and then normalized, so what is stored is the key of the idea and not its
            // wording. A repeat does not move an entry to the end: a, b, a is held as a, b, and
            // with room for one only b would remain.
            std::string normal = text_norm_key(goal_idea_clean(text));
            if (!normal.empty() && std::find(used.begin(), used.end(), normal) == used.end())
                used.push_back(std::move(normal));
        }));
        gr_keep_last(used, GOAL_USED_IDEAS_MAX);
        trail.used_ideas = std::move(used);
        return {};
    }
    if (gr_key_is(key, "answers")) {
        std::vector<std::string> answers;
        QUARNEL_TRY(gr_each_string(reader, [&](std::string text) {
            const std::string_view trimmed = text::trim_unicode_white_space(text);
            if (trimmed.empty())
                return;
            // Answers are cut before they are compared, so two that differ only past the limit
            // count as one. The comparison is exact, not by normalized key.
            std::string answer = text_clip_bytes(trimmed, gr_ANSWER_MAX);
            if (std::find(answers.begin(), answers.end(), answer) == answers.end())
                answers.push_back(std::move(answer));
        }));
        gr_keep_last(answers, GOAL_ANSWERS_MAX);
        trail.answers = std::move(answers);
        return {};
    }
    if (gr_key_is(key, "tree_hash")) {
        // A value that is no string is skipped and leaves the field as it was, while an empty
        // string clears it.
        if (!gr_starts_string(reader))
            return json::json_skip_value(reader);
        std::string hash = QUARNEL_TRY(json_read_owned_string(reader));
        trail.tree_hash = hash.empty() ? std::nullopt : std::optional<std::string>(std::move(hash));
        return {};
    }
    if (gr_key_is(key, "pending_idea")) {
        if (!gr_starts_string(reader))
            return json::json_skip_value(reader);
        // The idea is cleaned before the test, so a text with nothing left after cleaning is
        // stored as none and not as an empty idea.
        std::string idea = goal_idea_clean(QUARNEL_TRY(json_read_owned_string(reader)));
        trail.pending_idea = idea.empty() ? std::nullopt : std::optional<std::string>(std::move(idea));
        return {};
    }
    if (gr_key_is(key, "push")) {
        trail.push = QUARNEL_TRY(gr_read_push(reader));
        return {};
    }
    if (gr_key_is(key, "advisor_consulted")) {
        // Null or another type is skipped, and the flag keeps its earlier value.
        if (!gr_starts_bool(reader))
            return json::json_skip_value(reader);
        trail.advisor_consulted = QUARNEL_TRY(json::json_read_bool(reader));
        return {};
    }
    if (gr_key_is(key, "press")) {
        // Wraps into 0 to 6 instead of stopping at the top: 9 becomes 2. The clamp to a byte comes
        // first, so 300 becomes 255 and then 3.
        trail.press = QUARNEL_TRY(gr_read_u8(reader)) % 7;
        return {};
    }
    if (gr_key_is(key, "idle")) {
        // Unlike press, this stops at its top value: 9 becomes 6, not 2.
        trail.idle = std::min<uint8_t>(QUARNEL_TRY(gr_read_u8(reader)), 6);
        return {};
    }
    if (gr_key_is(key, "repeats") || gr_key_is(key, "waits")) {
        (gr_key_is(key, "repeats") ? trail.repeats : trail.waits) = std::min<uint8_t>(QUARNEL_TRY(gr_read_u8(reader)), 3);
        return {};
    }
    // These two have no tighter limit than the byte itself, so 300 is held as 255.
    if (gr_key_is(key, "rounds") || gr_key_is(key, "unedited_blocks")) {
        (gr_key_is(key, "rounds") ? trail.rounds : trail.unedited_blocks) = QUARNEL_TRY(gr_read_u8(reader));
        return {};
    }
    return json::json_skip_value(reader);
}

// The fields of a goal value as read, before the status and the blank-text rule are applied.
struct gr_GoalFields {
    GoalView goal;
    // Held apart from the goal because "proof" and "base" are separate members in any order;
    // goal_state_read_json joins them after the walk.
    bool proof = false;
    std::optional<std::string> base;
    // Stays empty when the member is missing, which gr_status_from_words turns into a paused goal.
    std::string status;
    std::string why;
    std::string reason;
};

// Stores one member of the goal. A known member of the wrong type is an error and fails the whole
// goal; only the trail is treated more gently.
JsonResult<void> gr_read_goal_member(gr_GoalFields& f, const json::JsonRawStr& key, JsonReader& reader)
{
    GoalView& g = f.goal;
    if (gr_key_is(key, "text"))
        return gr_read_into(reader, g.text);
    if (gr_key_is(key, "check") || gr_key_is(key, "final_check") || gr_key_is(key, "base")) {
        std::string text = QUARNEL_TRY(json_read_owned_string(reader));
        (gr_key_is(key, "check") ? g.check : gr_key_is(key, "final_check") ? g.final_check : f.base) = std::move(text);
        return {};
    }
    if (gr_key_is(key, "turns") || gr_key_is(key, "minutes") || gr_key_is(key, "cents") || gr_key_is(key, "pr") ||
        gr_key_is(key, "done")) {
        const uint32_t value = QUARNEL_TRY(gr_read_u32(reader));
        (gr_key_is(key, "turns")     ? g.turns
         : gr_key_is(key, "minutes") ? g.minutes
         : gr_key_is(key, "cents")   ? g.cents
         : gr_key_is(key, "pr")      ? g.pr
                                  : g.done) = value;
        return {};
    }
    if (gr_key_is(key, "ran")) {
        g.ran = QUARNEL_TRY(json_read_u64_floor0(reader));
        return {};
    }
    if (gr_key_is(key, "audit") || gr_key_is(key, "proof")) {
        const bool value = QUARNEL_TRY(json::json_read_bool(reader));
        (gr_key_is(key, "audit") ? g.audit : f.proof) = value;
        return {};
    }
    if (gr_key_is(key, "status"))
        return gr_read_into(reader, f.status);
    if (gr_key_is(key, "why"))
        return gr_read_into(reader, f.why);
    if (gr_key_is(key, "reason"))
        return gr_read_into(reader, f.reason);
    if (gr_key_is(key, "trail")) {
        // The whole value is taken as raw text first, so this reader stands after the trail
        // however far the inner parse gets. If that parse fails the goal keeps an empty trail, not
        // a half-filled one. Text that is not a JSON value still fails here.
        const std::string_view raw = QUARNEL_TRY(json::json_read_raw_value(reader));
        JsonResult<GoalTrail> trail = goal_trail_read_json(raw);
        g.trail = trail ? std::move(*trail) : GoalTrail{};
        return {};
    }
    return json::json_skip_value(reader);
}

// Running and met carry no stop reason, so why and reason are dropped for them. Any other word but
// "stopped", or none at all, becomes paused, so a goal with an unknown status is not taken as
// running.
GoalStatus gr_status_from_words(const std::string& status, std::string why, std::string reason)
{
    if (status == "running")
        return {GoalStatus::Kind::Running, std::nullopt};
    if (status == "met")
        return {GoalStatus::Kind::Met, std::nullopt};
    const GoalStatus::Kind kind = status == "stopped" ? GoalStatus::Kind::Stopped : GoalStatus::Kind::Paused;
    return {kind, goal_stop_reason_from_word(why, std::move(reason))};
}

} // namespace

// None stands for "no goal" and comes from null or from a text that is empty or only white space;
// a parse error is returned separately.
JsonResult<std::optional<GoalView>> goal_state_read_json(JsonReader& reader)
{
    if (reader.peek() == 'n') {
        QUARNEL_TRY(json::json_read_null(reader));
        return std::optional<GoalView>{};
    }
    gr_GoalFields f;
    QUARNEL_TRY(json::json_each_member(reader, [&](const json::JsonRawStr& key) { return gr_read_goal_member(f, key, reader); }));
    if (text::trim_unicode_white_space(f.goal.text).empty())
        return std::optional<GoalView>{};
    // Done after the walk, since the status may come before or after the members that explain it.
    f.goal.status = gr_status_from_words(f.status, std::move(f.why), std::move(f.reason));
    // A base without "proof": true is dropped, and a proof without a base is valid and keeps none.
    if (f.proof)
        f.goal.proof = GoalProof{std::move(f.base)};
    return std::optional<GoalView>(std::move(f.goal));
}

// Stops at the first member that does not read and returns its error, not the part read so far;
// the goal reader turns that error into an empty trail.
JsonResult<GoalTrail> goal_trail_read_json(std::string_view text)
{
    JsonReader reader(text);
    GoalTrail trail;
    QUARNEL_TRY(json::json_each_member(reader, [&](const json::JsonRawStr& key) { return gr_read_trail_member(trail, key, reader); }));
    return trail;
}

// The pointer goes to goal_view_write_json as it is, so that function settles what a null goal
// looks like in the record.
SessionRecord session_record_goal(const GoalView* goal)
{
    json::JsonWriter w;
    goal_view_write_json(goal, w);
    return session_record_make(SessionRecordKind::Goal, StateRecord{std::move(w.buffer)});
}

// Has three outcomes besides a goal: the outer none for another kind of record, an error text when
// the JSON does not read, and an inner none for a record that says there is no goal.
std::optional<JournalLineResult<std::optional<GoalView>>> session_record_goal_read(const SessionRecord& record)
{
    const auto* state = std::get_if<StateRecord>(&record.body);
    if (record.kind != SessionRecordKind::Goal || !state)
        return std::nullopt;
    // An empty value means no goal and is not handed to the parser.
    if (state->value.empty())
        return JournalLineResult<std::optional<GoalView>>(std::nullopt);
    JsonReader reader(state->value);
    auto goal = goal_state_read_json(reader);
    // The parser's error is turned into the journal's error text here, because
    // goal_state_read_json returns the plain JSON error.
    if (!goal)
        return JournalLineResult<std::optional<GoalView>>(std::unexpected(journal_parse_error_text(goal.error())));
    return JournalLineResult<std::optional<GoalView>>(std::move(*goal));
}

} // namespace quarnel::agent
