/*
 * Reads and writes the JSON values of the offer, pick and would records. The make functions run a
 * writer and store its buffer as a StateRecord under the matching kind; the record readers check
 * kind and body through state_of, answer an empty value with a default, and otherwise hand the
 * text to the JSON reader. A pick is gathered in full before its form is decided, because its keys
 * may come in any order, and the form then settles what the number in OfferPick means.
 */
#include "agent/journal/records/offer_records.h"

#include "agent/journal/records/record_json.h"
#include "platform/error.h"

#include <algorithm>
#include <bit>

namespace quarnel::agent {

namespace {

using OfferFail = std::unexpected<std::string>;

// The pick object as read, before its form is decided.
struct PickAccumulator {
    std::string of;
    // Stays 1 when the key is absent, so a bare "chose" means the first position.
    int64_t n = 1;
    // Bit k stands for position k+1, the same layout OfferPick::n has for ChoseSeveral.
    uint8_t picked = 0;
    bool edited = false;
};

json::JsonResult<void> pick_member_read(PickAccumulator& a, const json::JsonRawStr& key, json::JsonReader& reader)
{
    if (json::json_key_equals(key, "of")) {
        a.of = QUARNEL_TRY(json_read_owned_string(reader));
    } else if (json::json_key_equals(key, "n")) {
        // Clamping to 1 to 8 (0 becomes 1, 12 becomes 8) also keeps the later cast to uint8_t
        // lossless.
        a.n = std::clamp<int64_t>(QUARNEL_TRY(json::json_read_i64(reader)), 1, 8);
    } else if (json::json_key_equals(key, "picked")) {
        // Several `picked` keys add up; positions outside 1 to 8 are passed over.
        QUARNEL_TRY(json::json_begin_array(reader));
        while (QUARNEL_TRY(json::json_array_has_next(reader))) {
            const int64_t position = QUARNEL_TRY(json::json_read_i64(reader));
            // The range test keeps the shift within the eight bits. The positions [2, 5, 5, 9] set
            // bits 1 and 4, giving 18: the duplicate changes nothing and 9 is ignored.
            if (position >= 1 && position <= 8)
                a.picked |= static_cast<uint8_t>(1u << (position - 1));
        }
    } else if (json::json_key_equals(key, "edited")) {
        a.edited = QUARNEL_TRY(json::json_read_bool(reader));
    } else {
        return json::json_skip_value(reader);
    }
    return {};
}

json::JsonResult<WouldFiring> would_value_read(json::JsonReader& reader)
{
    // Keys that do not occur leave their field at its default; no key is required.
    WouldFiring would;
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (json::json_key_equals(key, "source"))
            would.source = QUARNEL_TRY(json_read_owned_string(reader));
        else if (json::json_key_equals(key, "reason"))
            would.reason = QUARNEL_TRY(json_read_owned_string(reader));
        else if (json::json_key_equals(key, "prompt_head"))
            would.prompt_head = QUARNEL_TRY(json_read_owned_string(reader));
        else if (json::json_key_equals(key, "at"))
            would.at = QUARNEL_TRY(json_read_u64_floor0(reader));
        else
            return json::json_skip_value(reader);
        return {};
    });
    if (!walked)
        return std::unexpected(walked.error());
    return would;
}

// Null when the kind differs or the body is no StateRecord. The pointer refers into the record,
// which must outlive it.
const StateRecord* state_of(const SessionRecord& record, SessionRecordKind kind)
{
    const auto* state = std::get_if<StateRecord>(&record.body);
    return record.kind == kind ? state : nullptr;
}

} // namespace

JournalLineResult<std::vector<std::string>> offer_read_json(json::JsonReader& reader)
{
    auto prompts = json_read_string_list(reader);
    if (!prompts)
        return OfferFail(journal_parse_error_text(prompts.error()));
    // The count is checked only after the whole array has parsed, so malformed JSON is reported as
    // a parse error and not as a wrong count.
    if (prompts->size() < OFFER_PROMPTS_MIN || prompts->size() > OFFER_PROMPTS_MAX)
        return OfferFail("an offer must hold " + std::to_string(OFFER_PROMPTS_MIN) + " to " +
                    std::to_string(OFFER_PROMPTS_MAX) + " prompts");
    return std::move(*prompts);
}

// Writes a list of whatever length; one outside 3 to 8 prompts is refused when offer_read_json
// meets it.
void offer_write_json(const std::vector<std::string>& prompts, json::JsonWriter& w)
{
    json::jsonw_begin_array(w);
    for (const std::string& prompt : prompts)
        json::jsonw_string_bytes(w, prompt);
    json::jsonw_end_array(w);
}

JournalLineResult<OfferPick> pick_read_json(json::JsonReader& reader)
{
    PickAccumulator a;
    auto walked = json::json_each_member(reader,
                                         [&](const json::JsonRawStr& key) { return pick_member_read(a, key, reader); });
    if (!walked)
        return OfferFail(journal_parse_error_text(walked.error()));
    // For these two forms `n`, `picked` and `edited` are dropped even if the object had them, so
    // equal answers compare equal.
    if (a.of == "own")
        return OfferPick{PickForm::Own, 0, false};
    if (a.of == "dismissed")
        return OfferPick{PickForm::Dismissed, 0, false};
    // An object without `of` also ends here, with an empty name between the backquotes.
    if (a.of != "chose")
        return OfferFail("unknown pick `" + a.of + "`");
    // The number of distinct valid positions in `picked` decides the form, and `n` counts only
    // when there are none.
    switch (std::popcount(a.picked)) {
    case 0:
        return OfferPick{PickForm::ChoseOne, static_cast<uint8_t>(a.n), a.edited};
    case 1:
        // A single position overrides `n`: [5] sets the value 16, whose four trailing zeros plus
        // one give 5 again.
        return OfferPick{PickForm::ChoseOne, static_cast<uint8_t>(std::countr_zero(a.picked) + 1), a.edited};
    default:
        // Here the field carries the bit set, not a position.
        return OfferPick{PickForm::ChoseSeveral, a.picked, a.edited};
    }
}

void pick_write_json(const OfferPick& pick, json::JsonWriter& w)
{
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "of");
    switch (pick.form) {
    case PickForm::ChoseOne:
        json::jsonw_string(w, "chose");
        json::jsonw_key(w, "n");
        json::jsonw_u64(w, pick.n);
        break;
    case PickForm::ChoseSeveral: {
        json::jsonw_string(w, "chose");
        json::jsonw_key(w, "n");
        // `n` repeats the lowest chosen position: the set 18 writes n 2 and picked [2,5]. An empty
        // set is tested first, since its eight trailing zeros would give position 9.
        json::jsonw_u64(w, pick.n == 0 ? 1 : std::countr_zero(pick.n) + 1);
        json::jsonw_key(w, "picked");
        json::jsonw_begin_array(w);
        for (unsigned bit = 0; bit < 8; ++bit)
            if (pick.n & (1u << bit))
                json::jsonw_u64(w, bit + 1);
        json::jsonw_end_array(w);
        break;
    }
    case PickForm::Own:
        json::jsonw_string(w, "own");
        break;
    case PickForm::Dismissed:
        json::jsonw_string(w, "dismissed");
        break;
    }
    // `edited` goes only with the chosen forms, matching pick_read_json, which ignores it for the
    // others.
    if (pick.form == PickForm::ChoseOne || pick.form == PickForm::ChoseSeveral) {
        json::jsonw_key(w, "edited");
        json::jsonw_bool(w, pick.edited);
    }
    json::jsonw_end_object(w);
}

JournalLineResult<WouldFiring> would_read_json(json::JsonReader& reader)
{
    return record_value_result(would_value_read(reader));
}

void would_write_json(const WouldFiring& would, json::JsonWriter& w)
{
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "source");
    json::jsonw_string_bytes(w, would.source);
    json::jsonw_key(w, "reason");
    json::jsonw_string_bytes(w, would.reason);
    json::jsonw_key(w, "prompt_head");
    json::jsonw_string_bytes(w, would.prompt_head);
    json::jsonw_key(w, "at");
    json::jsonw_u64(w, would.at);
    json::jsonw_end_object(w);
}

SessionRecord offer_record_make(const std::vector<std::string>& prompts)
{
    json::JsonWriter w;
    offer_write_json(prompts, w);
    return session_record_make(SessionRecordKind::Offer, StateRecord{std::move(w.buffer)});
}

SessionRecord pick_record_make(const OfferPick& pick)
{
    json::JsonWriter w;
    pick_write_json(pick, w);
    return session_record_make(SessionRecordKind::Pick, StateRecord{std::move(w.buffer)});
}

SessionRecord would_record_make(const WouldFiring& would)
{
    json::JsonWriter w;
    would_write_json(would, w);
    return session_record_make(SessionRecordKind::Would, StateRecord{std::move(w.buffer)});
}

std::optional<JournalLineResult<std::vector<std::string>>> offer_record_read(const SessionRecord& record)
{
    const StateRecord* state = state_of(record, SessionRecordKind::Offer);
    if (!state)
        return std::nullopt;
    // Gives zero prompts without the minimum check of offer_read_json, so a caller must be ready
    // for an empty list.
    if (state->value.empty())
        return JournalLineResult<std::vector<std::string>>(std::vector<std::string>());
    json::JsonReader reader(state->value);
    return offer_read_json(reader);
}

std::optional<JournalLineResult<OfferPick>> pick_record_read(const SessionRecord& record)
{
    const StateRecord* state = state_of(record, SessionRecordKind::Pick);
    if (!state)
        return std::nullopt;
    // The default pick is Dismissed, so the result does not tell an empty value from a written
    // "dismissed".
    if (state->value.empty())
        return JournalLineResult<OfferPick>(OfferPick{});
    json::JsonReader reader(state->value);
    return pick_read_json(reader);
}

} // namespace quarnel::agent
