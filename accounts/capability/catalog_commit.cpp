// accounts/capability/catalog_commit.cpp: catalog commit and cache write.
#include "accounts/capability/catalog_commit.h"

#include <algorithm>
#include <limits>

#include "ai/capability/rules.h"
#include "accounts/capability/cache_file.h"
#include "accounts/capability/capability_refresh.h"
#include "accounts/capability/validate.h"
#include "state/fs/atomic_write.h"
#include "state/fs/file_lock.h"
#include "platform/file.h"

namespace quarnel::accounts {
namespace {

using ai::capability::CAPABILITY_LIST_MAX;
using ai::capability::CapabilityDeclaration;
using ai::capability::DeclarationSource;

std::unexpected<Error> commit_fail(std::string_view message)
{
    return std::unexpected(Error::invalid(std::string(message)));
}

// The reservation and the trial declaration below share this one source, so both speak of the same
// native declaration of a scope.
const DeclarationSource NATIVE_SOURCE{DeclarationSource::Kind::Native, {}};

// Adds each note that is not there yet, keeping first-seen order. A note repeated within the added
// list also goes in once, since the search covers what was just appended.
void notes_add(std::vector<std::string>& notes, const std::vector<std::string>& more)
{
    for (const std::string& note : more)
        if (std::find(notes.begin(), notes.end(), note) == notes.end())
            notes.push_back(note);
}

// Several documents of one kind (the Muse files of a home, pages of one list) are one reading
// of that kind: kept evidence holds one entry per kind, so their results merge first.
Result<std::vector<KindTaggedResult>> readings_by_kind(const std::vector<KindTaggedResult>& results)
{
    std::vector<KindTaggedResult> folded;
    for (const KindTaggedResult& tagged : results) {
        // The first result of a kind becomes the held reading, and later ones of that kind fold
        // into it. Kinds keep the order in which they first appear.
        auto same = std::find_if(folded.begin(), folded.end(),
                                 [&](const KindTaggedResult& held) { return held.kind == tagged.kind; });
        if (same == folded.end()) {
            folded.push_back(tagged);
            continue;
        }
        NativeCatalogResult& held = same->result;
        // Facts must agree within a kind: two pages that state different output limits end the
        // fold with a conflict, which rejects the whole publication. The braced list copies both
        // results, so held can be changed afterwards.
        MergedDeclaration merged = QUARNEL_TRY(catalog_declarations_merge(held.scope, {held, tagged.result}));
        held.facts = std::move(merged.facts);
        // The merge above has already refused two different stated defaults, so taking the later
        // one only when the held one is Unknown loses nothing.
        if (held.pending_effort_default.state == ai::capability::DefaultWord::State::Unknown)
            held.pending_effort_default = tagged.result.pending_effort_default;
        // Endpoints follow precedence, not agreement: where two results describe the same label,
        // the earlier facts stay and the later ones only fill what is Unknown.
        for (const EndpointDeclaration& endpoint : tagged.result.endpoints) {
            auto label = std::find_if(held.endpoints.begin(), held.endpoints.end(),
                                      [&](const EndpointDeclaration& e) { return e.label == endpoint.label; });
            if (label == held.endpoints.end())
                held.endpoints.push_back(endpoint);
            else
                native_facts_fill_unknown(label->facts, endpoint.facts);
        }
        if (!held.top_provider)
            held.top_provider = tagged.result.top_provider;
        notes_add(held.notes, tagged.result.notes);
    }
    return folded;
}

} // namespace

// capability_sources_commit uses this to decide whether to write at all. A field added to the
// store must be compared here too, or a change in it alone would never reach the file.
bool capability_store_equal(const CapabilityStore& a, const CapabilityStore& b)
{
    return a.migration_marker == b.migration_marker && a.records == b.records &&
           a.legacy_accounts == b.legacy_accounts && a.publications == b.publications &&
           a.reservations == b.reservations;
}

// The work is done on a copy of the scope's record, and the store is first touched after the last
// step that can fail. The commit relies on this to skip a bad publication and go on with the same
// store.
Result<void> capability_publication_apply(CapabilityStore& store, const CapabilityPublication& publication,
                                          uint64_t fetched_at, uint8_t confirmation)
{
    auto found = std::find_if(store.records.begin(), store.records.end(),
                              [&](const CapabilityRecord& record) { return record.scope == publication.scope; });
    CapabilityRecord copy;
    if (found != store.records.end()) {
        copy = *found;
    } else {
        // The limit is checked only for a scope without a record, so a full store still accepts
        // updates to the records it has.
        if (store.records.size() >= CAPABILITY_LIST_MAX)
            return commit_fail(CAPABILITY_CACHE_REFUSED);
        copy = QUARNEL_TRY(capability_record_from_adapter(publication.scope));
    }
    QUARNEL_TRY(capability_source_declaration_check(copy));
    if (copy.clock == std::numeric_limits<uint64_t>::max())
        return commit_fail("capability revision exhausted");
    // Reserving takes one step of the clock and applying takes another. A record fresh from the
    // adapter with clock 2 reserves revision 3 and ends at clock 4.
    copy.clock += 1;
    const RefreshReservation reservation{copy.scope, NATIVE_SOURCE, copy.clock};
    // An empty list would otherwise merge into default-built facts and be declared as if a catalog
    // had been read.
    if (publication.results.empty())
        return commit_fail(CAPABILITY_CACHE_REFUSED);
    // Scopes must be compared here, because evidence entries hold no scope and
    // catalog_documents_merge_facts puts the given one on each document. A result from another
    // scope would not be noticed later.
    for (const KindTaggedResult& tagged : publication.results) {
        QUARNEL_TRY(ai::capability::capability_identifier_validate(tagged.result.scope));
        QUARNEL_TRY(ai::capability::capability_native_validate(tagged.result.facts));
        if (!(tagged.result.scope == reservation.scope))
            return commit_fail("adapter returned another scope");
    }
    const std::vector<KindTaggedResult> readings = QUARNEL_TRY(readings_by_kind(publication.results));
    std::vector<CapabilityProvenance> entries =
        capability_provenance_from_documents(reservation, readings, fetched_at, confirmation);
    // These facts come from the new documents only. The final declaration is merged again inside
    // capability_record_apply_documents, with older readings included.
    NativeFacts merged = QUARNEL_TRY(catalog_documents_merge_facts(reservation.scope, entries));

    // The documents alone must make a valid record before they touch the real one.
    CapabilityStore trial;
    CapabilityRecord& lone = trial.records.emplace_back();
    lone.scope = reservation.scope;
    lone.declarations.push_back(CapabilityDeclaration{NATIVE_SOURCE, reservation.revision, std::move(merged)});
    // The lone record's clock equals its declaration's revision, the lowest value that does not
    // put the declaration ahead of its own record.
    lone.clock = reservation.revision;
    lone.provenance = std::move(entries);
    QUARNEL_TRY(capability_records_validate(trial));

    // The entries are built a second time because the first list was moved into the trial store.
    QUARNEL_TRY(capability_record_apply_documents(
        copy, reservation,
        capability_provenance_from_documents(reservation, readings, fetched_at, confirmation)));

    if (found != store.records.end())
        *found = std::move(copy);
    else
        store.records.push_back(std::move(copy));
    // Older native reservations of this scope give way to the one just used, so one remains.
    // Reservations of other sources or scopes are untouched.
    std::erase_if(store.reservations, [&](const RefreshReservation& held) {
        return held.scope == publication.scope && held.source.kind == DeclarationSource::Kind::Native;
    });
    store.reservations.push_back(reservation);
    std::erase_if(store.publications, [&](const ai::capability::CatalogPublication& held) {
        return held.scope == publication.scope && held.source.kind == DeclarationSource::Kind::Native;
    });
    return {};
}

Result<uint64_t> capability_sources_commit(const std::filesystem::path& config_dir,
                                           const std::vector<CapabilityPublication>& publications,
                                           uint64_t fetched_at, uint8_t confirmation)
{
    QUARNEL_TRY(platform::create_directories(config_dir, 0700));
    // The lock is taken before the read and held past the write. Reading first would let another
    // writer save in between, and its changes would then be overwritten.
    state::FileLock lock = QUARNEL_TRY(state::data_lock_acquire(config_dir, CAPABILITY_CACHE_FILE, CAPABILITY_CACHE_LOCK_WAIT_SECONDS));
    CapabilityCacheRead read = QUARNEL_TRY(capability_cache_read(config_dir));
    if (read.status == CacheLoadStatus::UnknownVersion || read.status == CacheLoadStatus::Damaged)
        return commit_fail(CAPABILITY_CACHE_REFUSED);
    // The store as read stays unmodified beside the working one, as the baseline for the
    // comparison below.
    CapabilityStore working = read.store;
    uint64_t applied = 0;
    // Publications build on one another: a second one for the same scope sees the record the first
    // one left. If one of three is refused, the other two still apply and the count is 2.
    for (const CapabilityPublication& publication : publications)
        if (capability_publication_apply(working, publication, fetched_at, confirmation))
            ++applied;
    if (capability_store_equal(working, read.store))
        return applied;
    // Encoding finishes before the file is opened for writing, so a store that cannot be encoded
    // leaves the old file as it was.
    const std::string bytes = QUARNEL_TRY(capability_store_encode(working));
    QUARNEL_TRY(state::write_file_atomic(config_dir / CAPABILITY_CACHE_FILE, bytes));
    state::file_lock_release(std::move(lock));
    return applied;
}

} // namespace quarnel::accounts
