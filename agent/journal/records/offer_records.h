// agent/journal/records/offer_records.h: what happened around the person's next prompt: the
// follow-up prompts offered (`offer`), the person's answer to them (`pick`) and an automation's
// firing only noted under the observe setting (`would`); plain values and pure functions, any
// thread.
#pragma once

#include "agent/journal/journal_result.h"
#include "json/reader.h"
#include "json/writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct SessionRecord; // agent/journal/session_record.h

// An offer holds this many prompts.
inline constexpr size_t OFFER_PROMPTS_MIN = 3;
inline constexpr size_t OFFER_PROMPTS_MAX = 8;

enum class PickForm : uint8_t { ChoseOne = 0, ChoseSeveral = 1, Own = 2, Dismissed = 3 };

// The person's answer to an offer. `n` is the chosen position (1-8) for ChoseOne and the set of
// chosen positions (bit k for position k+1) for ChoseSeveral; unused otherwise.
struct OfferPick {
    PickForm form = PickForm::Dismissed;
    uint8_t n = 0;
    bool edited = false;
    bool operator==(const OfferPick&) const = default;
};

// A firing that was only noted.
struct WouldFiring {
    std::string source;      // which automation fired
    std::string reason;      // why it fired
    std::string prompt_head; // the beginning of the prompt it would have sent
    uint64_t at = 0;
    bool operator==(const WouldFiring&) const = default;
};

// With the reader on the value of `offer`: 3 to 8 prompts, or "an offer must hold 3 to 8
// prompts", or the line's error.
JournalLineResult<std::vector<std::string>> offer_read_json(json::JsonReader& reader);
void offer_write_json(const std::vector<std::string>& prompts, json::JsonWriter& writer);

// With the reader on the value of `pick`: the pick, or "unknown pick `…`", or the line's error.
JournalLineResult<OfferPick> pick_read_json(json::JsonReader& reader);
// {"of":…,"n":…,"picked":[…],"edited":…} as the form has them.
void pick_write_json(const OfferPick& pick, json::JsonWriter& writer);

// With the reader on the value of `would` (an object): the firing, or the line's error.
JournalLineResult<WouldFiring> would_read_json(json::JsonReader& reader);
void would_write_json(const WouldFiring& would, json::JsonWriter& writer);

// The records, ready to append; an offer outside 3 to 8 prompts is the caller's to refuse.
SessionRecord offer_record_make(const std::vector<std::string>& prompts);
SessionRecord pick_record_make(const OfferPick& pick);
SessionRecord would_record_make(const WouldFiring& would);

// The values of the records (an absent key reading as its default: no prompts, Dismissed);
// the line's error; nothing for another kind.
std::optional<JournalLineResult<std::vector<std::string>>> offer_record_read(const SessionRecord& record);
std::optional<JournalLineResult<OfferPick>> pick_record_read(const SessionRecord& record);

} // namespace quarnel::agent
