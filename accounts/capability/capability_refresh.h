// accounts/capability/capability_refresh.h: how a record's facts change: a source's new facts
// applied under the revision it reserved, the record a scope starts from (the built-in
// adapter's facts), and a native catalog's documents kept as evidence and layered over older
// readings. Pure functions over values, any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "ai/capability/record.h"
#include "accounts/capability/declaration_merge.h"
#include "platform/error.h"

namespace quarnel::accounts {

using ai::capability::CapabilityRecord;
using ai::capability::RefreshReservation;

// The numbers are what callers are handed.
enum class RefreshOutcome : uint8_t { Applied = 0, Stale = 1, Unchanged = 2 };

inline constexpr std::string_view CAPABILITY_CACHE_REFUSED =
    "capability cache is incompatible or damaged; original retained";

// Applies `facts` as the declaration of the reservation's source: older than the held
// declaration is Stale, the same revision must carry the same facts (Unchanged), a newer one
// replaces or appends the declaration and advances the clock. Errors leave the record as it was.
Result<RefreshOutcome> capability_sources_refresh(CapabilityRecord& record, const RefreshReservation& reservation,
                                                  NativeFacts facts);

// The record a scope starts from: clock 0 and nothing declared, or clock 2 with the built-in
// adapter's facts declared at revision 1.
Result<CapabilityRecord> capability_record_from_adapter(const CapabilityScope& scope);

// One evidence entry per reading, in order, under the reservation's source and revision.
std::vector<CapabilityProvenance> capability_provenance_from_documents(const RefreshReservation& reservation,
                                                                        const std::vector<KindTaggedResult>& results,
                                                                        uint64_t fetched_at, uint8_t confirmation);

// Applies a native catalog's documents to a record: older readings of the same kinds are laid
// under the new ones, kinds not read again are carried forward, and the merge of all becomes
// the source's declaration. Errors leave the record as it was.
Result<RefreshOutcome> capability_record_apply_documents(CapabilityRecord& record,
                                                         const RefreshReservation& reservation,
                                                         std::vector<CapabilityProvenance> entries);

} // namespace quarnel::accounts
