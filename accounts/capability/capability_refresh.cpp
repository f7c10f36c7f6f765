// accounts/capability/capability_refresh.cpp: capability refresh by reserved revisions.
#include "accounts/capability/capability_refresh.h"

#include <limits>

#include "ai/capability/rules.h"
#include "accounts/catalog/builtin/catalog_adapter.h"
#include "accounts/capability/validate.h"

namespace quarnel::accounts {
namespace {

using ai::capability::CapabilityDeclaration;
using ai::capability::DeclarationSource;
using ai::capability::ProvenanceOrigin;

std::unexpected<Error> refresh_fail(std::string_view message)
{
    // Error::invalid is handed a string of its own, so the message is copied out of the view here.
    return std::unexpected(Error::invalid(std::string(message)));
}

// A stated default in the upper reading stays even when the lower one names another word; only
// Unknown gives way, and then the whole value is taken, state included.
void fill_default(DefaultWord& upper, const DefaultWord& lower)
{
    if (upper.state == DefaultWord::State::Unknown)
        upper = lower;
}

// Lays an older reading of a document under the new reading of the same document.
void layer_entry(CapabilityProvenance& upper, const CapabilityProvenance& lower)
{
    // The scalar facts and controls go first through native_facts_fill_unknown, so upper wins
    // wherever it states something. For example, an upper context window of 200 beside an older
    // 100 stays 200, while an Unknown one becomes 100.
    native_facts_fill_unknown(upper.facts, lower.facts);
    fill_default(upper.native_default, lower.native_default);
    // Endpoints pair up by label, not by position. The match is looked up afresh for each old
    // endpoint, because the push_back below can move the vector's elements and leave an earlier
    // pointer dangling.
    for (const EndpointDeclaration& old_endpoint : lower.endpoints) {
        EndpointDeclaration* match = nullptr;
        for (EndpointDeclaration& endpoint : upper.endpoints)
            if (endpoint.label == old_endpoint.label) {
                match = &endpoint;
                break;
            }
        if (match == nullptr) {
            // An endpoint only the older reading knew is kept, after the new ones. It joins the
            // search too, so a second old endpoint with the same label fills this one instead of
            // being added twice.
            upper.endpoints.push_back(old_endpoint);
            continue;
        }
        native_facts_fill_unknown(match->facts, old_endpoint.facts);
        fill_default(match->native_default, old_endpoint.native_default);
    }
    if (!upper.top_provider)
        upper.top_provider = lower.top_provider;
    else if (lower.top_provider)
        native_facts_fill_unknown(*upper.top_provider, *lower.top_provider);
}

} // namespace

// All checks run before the first write to the record, which is what keeps it whole on an error.
// The order matters too: invalid facts fail even when the revision would have been Stale.
Result<RefreshOutcome> capability_sources_refresh(CapabilityRecord& record, const RefreshReservation& reservation,
                                                  NativeFacts facts)
{
    // A reservation takes its number from the record's clock, so a revision above the clock cannot
    // have come from this record. A revision equal to the clock is accepted.
    if (!(reservation.scope == record.scope) || reservation.revision > record.clock)
        return refresh_fail("refresh belongs to another scope or clock");
    QUARNEL_TRY(ai::capability::capability_native_validate(facts));
    CapabilityDeclaration* held = nullptr;
    for (CapabilityDeclaration& declaration : record.declarations)
        if (capability_source_same(declaration.source, reservation.source)) {
            held = &declaration;
            break;
        }
    // With revision 5 held, a refresh reserved at 4 is Stale, one at 5 is Unchanged or a conflict
    // depending on its facts, and one at 6 goes on to replace the declaration.
    if (held != nullptr) {
        if (reservation.revision < held->revision)
            return RefreshOutcome::Stale;
        if (reservation.revision == held->revision) {
            if (native_facts_equal(facts, held->facts))
                return RefreshOutcome::Unchanged;
            return refresh_fail("conflicting refresh at the same revision");
        }
    }
    // This comes after the Stale and Unchanged answers, so a record whose clock is at its maximum
    // can still give those; only a real change is refused, because adding one would wrap to zero.
    if (record.clock == std::numeric_limits<uint64_t>::max())
        return refresh_fail("capability revision exhausted");
    record.clock += 1;
    // The declaration carries the reserved revision, not the advanced clock, so the clock ends
    // above it: reserved at 3 with the clock at 3 leaves revision 3 and clock 4.
    CapabilityDeclaration declaration{reservation.source, reservation.revision, std::move(facts)};
    if (held != nullptr)
        *held = std::move(declaration);
    else
        record.declarations.push_back(std::move(declaration));
    return RefreshOutcome::Applied;
}

Result<CapabilityRecord> capability_record_from_adapter(const CapabilityScope& scope)
{
    QUARNEL_TRY(ai::capability::capability_identifier_validate(scope));
    CapabilityRecord record;
    record.scope = scope;
    std::optional<AdapterDeclaration> declaration = catalog_builtin_adapter(scope);
    if (!declaration)
        return record;
    // The clock is set to 1 first, because capability_sources_refresh refuses a revision above the
    // clock. Applying revision 1 then moves the clock to 2.
    record.clock = 1;
    RefreshReservation reservation{scope, DeclarationSource{DeclarationSource::Kind::Adapter, {}}, 1};
    QUARNEL_TRY(capability_sources_refresh(record, reservation, std::move(declaration->facts)));
    return record;
}

// Copies each reading into an evidence entry and leaves the results untouched, so a caller can
// build the same list twice. Nothing is merged or checked here.
std::vector<CapabilityProvenance> capability_provenance_from_documents(const RefreshReservation& reservation,
                                                                        const std::vector<KindTaggedResult>& results,
                                                                        uint64_t fetched_at, uint8_t confirmation)
{
    std::vector<CapabilityProvenance> entries;
    entries.reserve(results.size());
    for (const KindTaggedResult& tagged : results) {
        CapabilityProvenance entry;
        entry.source = reservation.source;
        entry.revision = reservation.revision;
        // The document kind goes into the origin, which capability_record_apply_documents compares
        // to pair a new entry with the older one it replaces.
        entry.origin = ProvenanceOrigin{ProvenanceOrigin::Kind::Native, tagged.kind, {}};
        entry.fetched_at = fetched_at;
        entry.confirmation = confirmation;
        entry.facts = tagged.result.facts;
        // The default stays apart from the facts, so catalog_documents_merge_facts can hand it
        // back as a pending default on each later merge.
        entry.native_default = tagged.result.pending_effort_default;
        entry.endpoints = tagged.result.endpoints;
        entry.top_provider = tagged.result.top_provider;
        entry.diagnostics = tagged.result.notes;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The entries are taken by value, so layering and carrying forward change only this function's
// list. The record itself is written in the Applied branch alone, after the last step that can
// fail.
Result<RefreshOutcome> capability_record_apply_documents(CapabilityRecord& record,
                                                         const RefreshReservation& reservation,
                                                         std::vector<CapabilityProvenance> entries)
{
    bool had_old = false;
    for (const CapabilityProvenance& old_entry : record.provenance) {
        if (!capability_source_same(old_entry.source, reservation.source))
            continue;
        had_old = true;
        // Searched again for each old entry, since carrying one forward can reallocate the list
        // and would leave a kept pointer dangling.
        CapabilityProvenance* newer = nullptr;
        for (CapabilityProvenance& entry : entries)
            if (capability_origin_same(entry.origin, old_entry.origin)) {
                newer = &entry;
                break;
            }
        if (newer != nullptr) {
            layer_entry(*newer, old_entry);
        } else {
            // A document kind this fetch did not read again is carried forward.
            CapabilityProvenance carried = old_entry;
            // The carried entry is stamped with the new revision so that the source's evidence
            // stays at one revision, that of its declaration. Its fetched_at still tells when it
            // was really read.
            carried.revision = reservation.revision;
            entries.push_back(std::move(carried));
        }
    }
    // Layering lets the new reading win within one kind, but this merge asks different kinds to
    // agree. A carried document that contradicts a new one therefore fails the whole call.
    NativeFacts merged = QUARNEL_TRY(catalog_documents_merge_facts(reservation.scope, entries));
    if (!had_old) {
        // A declaration without evidence may not hold facts the new documents leave Unknown.
        for (const CapabilityDeclaration& declaration : record.declarations) {
            if (!capability_source_same(declaration.source, reservation.source))
                continue;
            // The old facts are laid under the merge, and any difference shows something only the
            // old declaration stated. An old output limit where the documents leave it Unknown is
            // refused; a different limit the documents do state is not, since the upper value
            // stays.
            NativeFacts filled = merged;
            native_facts_fill_unknown(filled, declaration.facts);
            if (!native_facts_equal(filled, merged))
                return refresh_fail(CAPABILITY_CACHE_REFUSED);
        }
    }
    // The refresh runs on a copy, because an error or a Stale outcome must leave the record's
    // declarations and clock alone.
    CapabilityRecord copy = record;
    QUARNEL_TRY(capability_source_declaration_check(copy));
    const RefreshOutcome outcome = QUARNEL_TRY(capability_sources_refresh(copy, reservation, std::move(merged)));
    switch (outcome) {
    case RefreshOutcome::Applied: {
        record.declarations = std::move(copy.declarations);
        record.observations = std::move(copy.observations);
        record.clock = copy.clock;
        // Evidence of other sources keeps its order and comes first, followed by this source's
        // full new list. Its old entries are dropped here, as they were already layered or carried
        // into the new list.
        std::vector<CapabilityProvenance> kept;
        kept.reserve(record.provenance.size() + entries.size());
        for (CapabilityProvenance& entry : record.provenance)
            if (!capability_source_same(entry.source, reservation.source))
                kept.push_back(std::move(entry));
        for (CapabilityProvenance& entry : entries)
            kept.push_back(std::move(entry));
        record.provenance = std::move(kept);
        break;
    }
    case RefreshOutcome::Stale:
        break;
    // The facts matched at the same revision, but the evidence must match as well. Equal counts
    // and a partner for each entry are required, while order is free; otherwise the call is
    // refused with nothing written.
    case RefreshOutcome::Unchanged: {
        size_t old_count = 0;
        for (const CapabilityProvenance& old_entry : record.provenance)
            if (capability_source_same(old_entry.source, reservation.source))
                ++old_count;
        if (old_count != entries.size())
            return refresh_fail(CAPABILITY_CACHE_REFUSED);
        for (const CapabilityProvenance& entry : entries) {
            bool found = false;
            for (const CapabilityProvenance& old_entry : record.provenance)
                if (capability_source_same(old_entry.source, reservation.source) && old_entry == entry)
                    found = true;
            if (!found)
                return refresh_fail(CAPABILITY_CACHE_REFUSED);
        }
        break;
    }
    }
    return outcome;
}

} // namespace quarnel::accounts
