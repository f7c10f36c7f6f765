/*
 * Stores the state of a two-partner session as one JSON value in a journal record and restores it.
 * pair_record_make writes the state, or null when there is none, and pair_record_read checks the
 * kind before it runs the nested readers for statistics, transcript turns and their asks. Those
 * readers pass JSON errors upward unchanged, and only pair_state_read turns them into text. The
 * writer leaves out some empty or zero members, which works because the reader starts from
 * defaults. A new field has to be added to the reader, the writer and pair_state_equal alike.
 */
#include "agent/journal/records/pair_record.h"

#include "agent/journal/records/record_json.h"
#include "platform/error.h"
#include "text/packed_texts.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

// The order is the numeric order of PairPhase: pair_phase_word indexes with the enum value and
// pair_phase_parse casts the index back. Reordering the words would change the meaning of stored
// phases.
constexpr auto PHASE_WORDS = text::pack_texts([] {
    return std::to_array<std::string_view>({"active", "paused", "done", "stopped"});
});

void pair_text_member(json::JsonWriter& w, std::string_view key, std::string_view text)
{
    json::jsonw_key(w, key);
    json::jsonw_string_bytes(w, text);
}

void pair_u64_member(json::JsonWriter& w, std::string_view key, uint64_t value)
{
    json::jsonw_key(w, key);
    json::jsonw_u64(w, value);
}

// Writes `[]` for an empty list; callers that want the key left out test for that first.
void pair_text_array_member(json::JsonWriter& w, std::string_view key, const std::vector<std::string>& list)
{
    json::jsonw_key(w, key);
    json::jsonw_begin_array(w);
    for (const std::string& item : list)
        json::jsonw_string_bytes(w, item);
    json::jsonw_end_array(w);
}

// Compares against a default PairStats, so a field added to the struct is covered as far as its
// operator== covers it.
bool stats_zero(const PairStats& stats) { return stats == PairStats{}; }

// "B", "b" or "2" after trimming names partner B; anything else partner A.
bool side_is_b(std::string_view word)
{
    // The match is on the whole trimmed word: " b " names B, while "partner B" or "B2" gives A.
    const std::string_view trimmed = text::trim_unicode_white_space(word);
    return trimmed == "B" || trimmed == "b" || trimmed == "2";
}

// Saturates, since a plain cast would wrap: 256 would become 0 and a long streak would look like
// none.
uint8_t clamp_streak(uint32_t value) { return static_cast<uint8_t>(std::min<uint32_t>(value, 255)); }

json::JsonResult<PairStats> stats_value_read(json::JsonReader& reader)
{
    // Absent counts keep their defaults, and a repeated key takes its last value.
    PairStats stats;
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (json::json_key_equals(key, "turns"))
            stats.turns = QUARNEL_TRY(json_read_u32_clamped(reader));
        else if (json::json_key_equals(key, "edits"))
            stats.edits = QUARNEL_TRY(json_read_u32_clamped(reader));
        else if (json::json_key_equals(key, "checks_ok"))
            stats.checks_ok = QUARNEL_TRY(json_read_u32_clamped(reader));
        else if (json::json_key_equals(key, "checks_fail"))
            stats.checks_fail = QUARNEL_TRY(json_read_u32_clamped(reader));
        else if (json::json_key_equals(key, "asks"))
            stats.asks = QUARNEL_TRY(json_read_u32_clamped(reader));
        else if (json::json_key_equals(key, "tokens"))
            stats.tokens = QUARNEL_TRY(json_read_u64_floor0(reader));
        else if (json::json_key_equals(key, "cost_picos"))
            stats.cost_picos = QUARNEL_TRY(json_read_u64_floor0(reader));
        else
            return json::json_skip_value(reader);
        return {};
    });
    // The error stays a JSON error here so that the enclosing walk can pass it on in its own error
    // type.
    if (!walked)
        return std::unexpected(walked.error());
    return stats;
}

json::JsonResult<std::vector<PairAsk>> asks_value_read(json::JsonReader& reader)
{
    std::vector<PairAsk> asks;
    QUARNEL_TRY(json::json_begin_array(reader));
    while (QUARNEL_TRY(json::json_array_has_next(reader))) {
        // A fresh entry for each element, so a missing `q` or `a` stays empty and does not inherit
        // the previous one's text.
        PairAsk ask;
        auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
            if (json::json_key_equals(key, "q"))
                ask.q = QUARNEL_TRY(json_read_owned_string(reader));
            else if (json::json_key_equals(key, "a"))
                ask.a = QUARNEL_TRY(json_read_owned_string(reader));
            else
                return json::json_skip_value(reader);
            return {};
        });
        if (!walked)
            return std::unexpected(walked.error());
        // An entry with both texts empty is dropped; one with only a question or only an answer is
        // kept.
        if (!ask.q.empty() || !ask.a.empty())
            asks.push_back(std::move(ask));
    }
    return asks;
}

// The array step of the transcript, which also passes over a comma before the closing bracket.
json::JsonResult<bool> pair_turns_has_next(json::JsonReader& reader)
{
    // Has to be looked at before the next call, which moves the reader past the comma.
    const bool comma = reader.peek() == ',';
    // For `[{…},]` the reader stands on the comma after the first turn; this call passes it and
    // reports no further element, and the second call below takes the bracket. For `[{…}]` there
    // was no comma, so one call finishes the array.
    const bool more = QUARNEL_TRY(json::json_array_has_next(reader));
    if (!more && comma)
        QUARNEL_TRY(json::json_array_has_next(reader)); // the bracket the trailing comma left unread
    return more;
}

json::JsonResult<std::vector<PairTurn>> turns_value_read(json::JsonReader& reader)
{
    std::vector<PairTurn> turns;
    QUARNEL_TRY(json::json_begin_array(reader));
    while (QUARNEL_TRY(pair_turns_has_next(reader))) {
        // The members are collected in locals because `kind` may come after the others, and the
        // type of turn is known only once the object has ended.
        std::optional<std::string> kind;
        std::string text, model, reply;
        // A turn without `side` belongs to partner A.
        bool side_b = false;
        std::vector<std::string> edited, checks;
        std::vector<PairAsk> asks;
        auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
            if (json::json_key_equals(key, "kind"))
                kind = QUARNEL_TRY(json_read_owned_string(reader));
            else if (json::json_key_equals(key, "text"))
                text = QUARNEL_TRY(json_read_owned_string(reader));
            else if (json::json_key_equals(key, "model"))
                model = QUARNEL_TRY(json_read_owned_string(reader));
            else if (json::json_key_equals(key, "reply"))
                reply = QUARNEL_TRY(json_read_owned_string(reader));
            else if (json::json_key_equals(key, "side"))
                side_b = side_is_b(QUARNEL_TRY(json_read_owned_string(reader)));
            else if (json::json_key_equals(key, "edited"))
                edited = QUARNEL_TRY(json_read_string_list(reader));
            else if (json::json_key_equals(key, "checks"))
                checks = QUARNEL_TRY(json_read_string_list(reader));
            else if (json::json_key_equals(key, "asks"))
                asks = QUARNEL_TRY(asks_value_read(reader));
            else
                return json::json_skip_value(reader);
            return {};
        });
        // One malformed turn fails the whole transcript; the turns already read are discarded.
        if (!walked)
            return std::unexpected(walked.error());
        // An empty optional equals neither word, so a turn with a missing or unknown `kind` is
        // passed over without an error. Its known members must still have the right types, as they
        // were read before this test. Members that belong to the other kind, such as `reply` on a
        // human turn, are dropped.
        if (kind == "human")
            turns.emplace_back(PairHumanTurn{std::move(text)});
        else if (kind == "model")
            turns.emplace_back(PairModelTurn{side_b, std::move(model), std::move(reply), std::move(edited),
                                             std::move(checks), std::move(asks)});
    }
    return turns;
}

json::JsonResult<std::optional<PairState>> pair_value_read(json::JsonReader& reader)
{
    // Among JSON values only null starts with n, so one character decides. Peeking leaves it
    // unread for json_read_null, which checks the whole word.
    if (reader.peek() == 'n') {
        QUARNEL_TRY(json::json_read_null(reader));
        return std::optional<PairState>();
    }
    // Starts from the defaults, which stand for each key the object lacks. Order does not matter,
    // and a repeated key replaces the earlier value, lists included.
    PairState state;
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (json::json_key_equals(key, "phase"))
            state.phase = pair_phase_parse(QUARNEL_TRY(json_read_owned_string(reader)));
        else if (json::json_key_equals(key, "model_a"))
            state.model_a = QUARNEL_TRY(json_read_owned_string(reader));
        else if (json::json_key_equals(key, "model_b"))
            state.model_b = QUARNEL_TRY(json_read_owned_string(reader));
        else if (json::json_key_equals(key, "task"))
            state.task = QUARNEL_TRY(json_read_owned_string(reader));
        else if (json::json_key_equals(key, "next"))
            state.next_b = side_is_b(QUARNEL_TRY(json_read_owned_string(reader)));
        else if (json::json_key_equals(key, "turn"))
            state.turn = QUARNEL_TRY(json_read_u32_clamped(reader));
        else if (json::json_key_equals(key, "max_turns"))
            state.max_turns = std::max<uint32_t>(QUARNEL_TRY(json_read_u32_clamped(reader)), 1);
        else if (json::json_key_equals(key, "discuss"))
            state.discuss = QUARNEL_TRY(json::json_read_bool(reader));
        else if (json::json_key_equals(key, "done_streak"))
            state.done_streak = clamp_streak(QUARNEL_TRY(json_read_u32_clamped(reader)));
        else if (json::json_key_equals(key, "error_streak"))
            state.error_streak = clamp_streak(QUARNEL_TRY(json_read_u32_clamped(reader)));
        else if (json::json_key_equals(key, "stall_streak"))
            state.stall_streak = clamp_streak(QUARNEL_TRY(json_read_u32_clamped(reader)));
        else if (json::json_key_equals(key, "failing_check")) {
            // An empty text reads as no failing check, so after reading the optional never holds
            // an empty string and a test for its presence is enough.
            std::string check = QUARNEL_TRY(json_read_owned_string(reader));
            state.failing_check = check.empty() ? std::nullopt : std::optional<std::string>(std::move(check));
        } else if (json::json_key_equals(key, "stats_a"))
            state.stats_a = QUARNEL_TRY(stats_value_read(reader));
        else if (json::json_key_equals(key, "stats_b"))
            state.stats_b = QUARNEL_TRY(stats_value_read(reader));
        else if (json::json_key_equals(key, "turns"))
            state.turns = QUARNEL_TRY(turns_value_read(reader));
        else
            return json::json_skip_value(reader);
        return {};
    });
    // A failure anywhere inside, nested values included, gives up the whole state; no partly
    // filled one is returned.
    if (!walked)
        return std::unexpected(walked.error());
    // The present optional sets this result apart from the null case above, where reading
    // succeeded but there is no state.
    return std::optional<PairState>(std::move(state));
}

// The step from JSON errors to the journal's error text, kept at the outermost level so the nested
// readers can share one error type.
template <class T>
JournalLineResult<T> pair_debug_result(json::JsonResult<T> read)
{
    if (!read)
        return std::unexpected(json_error_debug_text(read.error()));
    // Moves the value out of the by-value parameter, which spares a copy of the transcript.
    return std::move(*read);
}

} // namespace

// The mask keeps the index inside the four words whatever the enum holds: 5 & 3 is 1, giving
// "paused". A fifth phase would need a wider mask as well as a new word.
std::string_view pair_phase_word(PairPhase phase) { return PHASE_WORDS[static_cast<size_t>(phase) & 3]; }

PairPhase pair_phase_parse(std::string_view word)
{
    // The comparison is exact, so "Done" or " done" matches nothing.
    for (size_t i = 0; i < std::size(PHASE_WORDS); ++i)
        if (PHASE_WORDS[i] == word)
            return static_cast<PairPhase>(i);
    // Unknown words give Paused, so an unrecognised phase is not taken for a running session.
    return PairPhase::Paused;
}

// Writes the key as well as the object, so the writer must be inside an open object.
void pair_stats_write_json(std::string_view key, const PairStats& stats, json::JsonWriter& w)
{
    json::jsonw_key(w, key);
    json::jsonw_begin_object(w);
    pair_u64_member(w, "turns", stats.turns);
    pair_u64_member(w, "edits", stats.edits);
    pair_u64_member(w, "checks_ok", stats.checks_ok);
    pair_u64_member(w, "checks_fail", stats.checks_fail);
    pair_u64_member(w, "asks", stats.asks);
    pair_u64_member(w, "tokens", stats.tokens);
    pair_u64_member(w, "cost_picos", stats.cost_picos);
    json::jsonw_end_object(w);
}

// Scalars and `task` are written even at their default values; the failing check, the statistics
// and the lists appear only when they have content.
void pair_state_write_json(const PairState& state, json::JsonWriter& w)
{
    json::jsonw_begin_object(w);
    pair_text_member(w, "phase", pair_phase_word(state.phase));
    pair_text_member(w, "model_a", state.model_a);
    pair_text_member(w, "model_b", state.model_b);
    // Of the spellings side_is_b accepts for partner B, only the capital letter is written.
    pair_text_member(w, "next", state.next_b ? "B" : "A");
    pair_u64_member(w, "turn", state.turn);
    pair_u64_member(w, "max_turns", state.max_turns);
    json::jsonw_key(w, "discuss");
    json::jsonw_bool(w, state.discuss);
    pair_u64_member(w, "done_streak", state.done_streak);
    pair_u64_member(w, "error_streak", state.error_streak);
    pair_u64_member(w, "stall_streak", state.stall_streak);
    // Leaving the key out is how an absent check is stored; the reader's optional then stays
    // empty.
    if (state.failing_check)
        pair_text_member(w, "failing_check", *state.failing_check);
    // Statistics that are all zero are omitted, and the reader leaves the field as PairState
    // initialises it.
    if (!stats_zero(state.stats_a))
        pair_stats_write_json("stats_a", state.stats_a, w);
    if (!stats_zero(state.stats_b))
        pair_stats_write_json("stats_b", state.stats_b, w);
    pair_text_member(w, "task", state.task);
    // An empty transcript is omitted and reads back as an empty list.
    if (!state.turns.empty()) {
        json::jsonw_key(w, "turns");
        json::jsonw_begin_array(w);
        for (const PairTurn& turn : state.turns) {
            json::jsonw_begin_object(w);
            if (const auto* human = std::get_if<PairHumanTurn>(&turn)) {
                pair_text_member(w, "kind", "human");
                pair_text_member(w, "text", human->text);
            } else {
                // std::get throws if the variant holds anything but a model turn, so a third kind
                // of turn would need its own branch before this one.
                const auto& model = std::get<PairModelTurn>(turn);
                pair_text_member(w, "kind", "model");
                pair_text_member(w, "side", model.side_b ? "B" : "A");
                pair_text_member(w, "model", model.model);
                pair_text_member(w, "reply", model.reply);
                // `edited`, `checks` and `asks` are left out when empty, which the reader matches
                // by starting each turn with empty lists.
                if (!model.edited.empty())
                    pair_text_array_member(w, "edited", model.edited);
                if (!model.checks.empty())
                    pair_text_array_member(w, "checks", model.checks);
                if (!model.asks.empty()) {
                    json::jsonw_key(w, "asks");
                    json::jsonw_begin_array(w);
                    // Both keys are written for each ask, even when one text is empty; an ask with
                    // two empty texts is not restored by asks_value_read.
                    for (const PairAsk& ask : model.asks) {
                        json::jsonw_begin_object(w);
                        pair_text_member(w, "q", ask.q);
                        pair_text_member(w, "a", ask.a);
                        json::jsonw_end_object(w);
                    }
                    json::jsonw_end_array(w);
                }
            }
            json::jsonw_end_object(w);
        }
        json::jsonw_end_array(w);
    }
    json::jsonw_end_object(w);
}

JournalLineResult<std::optional<PairState>> pair_state_read(json::JsonReader& reader)
{
    return pair_debug_result(pair_value_read(reader));
}

bool pair_stats_equal(const PairStats& a, const PairStats& b) { return a == b; }

bool pair_entries_equal(const std::vector<PairTurn>& a, const std::vector<PairTurn>& b) { return a == b; }

bool pair_state_equal(const std::optional<PairState>& a, const std::optional<PairState>& b)
{
    // Two absent states are equal and an absent one differs from a present one; past this test
    // both can be dereferenced.
    if (!a || !b)
        return !a && !b;
    // Fields are listed by hand, the transcript last, so the cheaper comparisons can end the chain
    // first. A field missing from this list would let differing states compare equal.
    return a->phase == b->phase && a->model_a == b->model_a && a->model_b == b->model_b && a->next_b == b->next_b &&
           a->turn == b->turn && a->max_turns == b->max_turns && a->discuss == b->discuss &&
           a->done_streak == b->done_streak && a->error_streak == b->error_streak &&
           a->stall_streak == b->stall_streak && a->failing_check == b->failing_check &&
           pair_stats_equal(a->stats_a, b->stats_a) && pair_stats_equal(a->stats_b, b->stats_b) &&
           a->task == b->task && pair_entries_equal(a->turns, b->turns);
}

SessionRecord pair_record_make(const std::optional<PairState>& state)
{
    json::JsonWriter w;
    // No state is written as an explicit null, so the record still says that there is none.
    if (state)
        pair_state_write_json(*state, w);
    else
        json::jsonw_null(w);
    return session_record_make(SessionRecordKind::Pair, StateRecord{std::move(w.buffer)});
}

// The result has three layers: no value at all for a record of another kind, an error text when
// the JSON does not read, and an empty inner optional when the record says there is no state.
std::optional<JournalLineResult<std::optional<PairState>>> pair_record_read(const SessionRecord& record)
{
    const auto* state = std::get_if<StateRecord>(&record.body);
    if (record.kind != SessionRecordKind::Pair || !state)
        return std::nullopt;
    // An empty value means the same as null; it is handled here because the JSON reader would have
    // nothing to parse.
    if (state->value.empty())
        return JournalLineResult<std::optional<PairState>>(std::nullopt);
    json::JsonReader reader(state->value);
    return pair_state_read(reader);
}

} // namespace quarnel::agent
