// accounts/capability/validate.cpp: capability store validation.
#include "accounts/capability/validate.h"

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "accounts/capability/declaration_merge.h"
#include "state/models/model_name.h"
#include "text/packed_texts.h"

namespace quarnel::accounts {
namespace {

using ai::capability::CAPABILITY_LIST_MAX;
using ai::capability::CAPABILITY_SCHEMA;
using ai::capability::CapabilityDeclaration;
using ai::capability::CapabilityObservation;
using ai::capability::CatalogPublication;
using ai::capability::ControlState;
using ai::capability::DeclarationSource;
using ai::capability::EndpointDeclaration;
using ai::capability::OffValue;
using ai::capability::ProvenanceOrigin;
using ai::capability::RefreshReservation;
using ai::capability::capability_identifier_validate;
using ai::capability::capability_native_validate;
using ai::capability::is_safe_id;
using ai::capability::native_default_check;

// Checks a capability store held in memory and stops at the first broken rule.
// capability_records_validate drives the work: list sizes first, then each record while it builds
// an index by scope, then reservations and publications, which must find their owning record, then
// legacy accounts. Index and set keys point into the store instead of copying it, so the store
// must stay unchanged while a check runs. The only state shared between calls is the installed
// merge function, which provenance_agrees uses to recompute the declared facts from the kept
// documents.
constexpr size_t ENDPOINTS_MAX = 1024;
constexpr size_t ENDPOINT_LABEL_MAX = 256;
constexpr size_t PUBLISHED_NAME_MAX = 4096;
constexpr size_t METADATA_LIST_MAX = 128;
// Inclusive limit for a legacy row's extra value: 65535 passes and 65536 is refused.
constexpr uint32_t LEGACY_VALUE_MAX = 65535;

// Diagnostics are compared with these texts byte for byte, so rewording or removing one makes a
// store that still holds the old text fail with "unknown native diagnostic".
constexpr auto NATIVE_DIAGNOSTICS = text::pack_texts([] {
    return std::to_array<std::string_view>({
        "exact model absent from this catalog document",
        "OpenRouter top_provider is not a model-wide declaration",
        "endpoint declarations require explicit routing selection",
        "catalog document is incomplete; missing fields remain unknown",
        "native effort default has no declared options; effort control remains unknown",
        // The Cursor reader's note: without it every committed Cursor catalog would be refused.
        "Cursor catalog confirms model IDs only",
    });
});

constexpr std::string_view LEGACY_REFUSED = "legacy catalog is ambiguous or unsupported; original retained";

// Null stands for the catalog merge. It is atomic because checks may run on any thread while a
// merge is being installed.
std::atomic<CapabilityDocumentsMerge> g_documents_merge{nullptr};

std::unexpected<Error> fail(std::string_view message)
{
    return std::unexpected(Error::invalid(std::string(message)));
}

// Stores hold up to 20,000 entries per list: the repeat and owner checks go through hashes so a
// whole-store check stays linear.
size_t hash_mix(size_t seed, size_t value)
{
    // The shifted seed makes the result depend on order, so mixing A then B generally differs from
    // mixing B then A. Unsigned overflow wraps and is harmless here.
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Must give equal scopes equal hashes, so it may only mix in what the scope's own equality also
// compares. A field left out merely costs more collisions.
size_t scope_hash(const CapabilityScope& scope)
{
    std::hash<std::string_view> text;
    size_t seed = hash_mix(text(scope.provider), text(scope.model));
    for (const auto& attribute : scope.attributes)
        seed = hash_mix(seed, text(attribute));
    // The count separates the two lists, so a text at the end of the first does not hash like the
    // same text at the start of the second.
    seed = hash_mix(seed, scope.attributes.size());
    for (const auto& attribute : scope.extra_attributes)
        seed = hash_mix(seed, text(attribute));
    // The identities are hashed as raw bytes with an explicit length, so a zero byte inside one
    // does not cut it short.
    for (const auto* identity : {&scope.identity_a, &scope.identity_b, &scope.identity_c})
        seed = hash_mix(seed, text(std::string_view(reinterpret_cast<const char*>(identity->data()), identity->size())));
    // Shifts bind tighter than the bitwise or, so each value gets its own byte as long as it stays
    // below 256: auth 1, credential mode 2 and protocol 3 give 0x010203.
    seed = hash_mix(seed, static_cast<size_t>(scope.auth) << 16 | static_cast<size_t>(scope.credential_mode) << 8 |
                              static_cast<size_t>(scope.protocol));
    return seed;
}

// A borrowed key: both pointers refer to data of the store being checked and must outlive the
// container that holds the key.
struct ScopeKey {
    const CapabilityScope* scope;
    const DeclarationSource* source; // null: the scope alone

    bool operator==(const ScopeKey& other) const
    {
        if (!(*scope == *other.scope))
            return false;
        // A null source equals only another null one, so a key for a bare scope never matches a
        // key for a scope with a source. The record index uses the first form, the repeat sets the
        // second.
        if (source == nullptr || other.source == nullptr)
            return source == other.source;
        return capability_source_same(*source, *other.source);
    }
};

struct ScopeKeyHash {
    size_t operator()(const ScopeKey& key) const
    {
        size_t seed = scope_hash(*key.scope);
        if (key.source != nullptr) {
            seed = hash_mix(seed, static_cast<size_t>(key.source->kind) + 1);
            // The feed id is mixed in only for feeds, matching capability_source_same. Otherwise
            // two equal Native sources with different leftover ids would hash apart and a repeat
            // would be missed.
            if (key.source->kind == DeclarationSource::Kind::Feed)
                seed = hash_mix(seed, std::hash<std::string_view>{}(key.source->feed_id));
        }
        return seed;
    }
};

using ScopeSet = std::unordered_set<ScopeKey, ScopeKeyHash>;
using RecordIndex = std::unordered_map<ScopeKey, const CapabilityRecord*, ScopeKeyHash>;

// Looks up with a null source because the index is filled that way; returns null when no record
// has this scope. The result points into the store.
const CapabilityRecord* record_in(const RecordIndex& index, const CapabilityScope& scope)
{
    auto found = index.find(ScopeKey{&scope, nullptr});
    return found == index.end() ? nullptr : found->second;
}

// A Native origin matches a Native source whatever its document kind.
bool origin_matches_source(const ProvenanceOrigin& origin, const DeclarationSource& source)
{
    switch (source.kind) {
    case DeclarationSource::Kind::Native:
        return origin.kind == ProvenanceOrigin::Kind::Native;
    case DeclarationSource::Kind::Feed:
        return origin.kind == ProvenanceOrigin::Kind::Feed && origin.feed_id == source.feed_id;
    case DeclarationSource::Kind::Adapter:
        return origin.kind == ProvenanceOrigin::Kind::Adapter;
    case DeclarationSource::Kind::Independent:
        return origin.kind == ProvenanceOrigin::Kind::Independent;
    }
    // Reached only if the kind holds a value outside the enumerators, which then matches nothing.
    return false;
}

// Other kinds ignore feed_id, so a leftover value there is not an error.
bool feed_id_bad(const DeclarationSource& source)
{
    return source.kind == DeclarationSource::Kind::Feed && !is_safe_id(source.feed_id);
}

// Valid revisions run from 1 to the record's clock inclusive: with clock 5, revisions 1 to 5 pass
// while 0 and 6 fail. With clock 0 nothing passes.
bool revision_outside(uint64_t revision, uint64_t clock)
{
    return revision == 0 || revision > clock;
}

// Source and revision must both match, so an entry that refers to an older revision of a present
// source counts as having no declaration. The result points into the record.
const CapabilityDeclaration* declaration_at(const CapabilityRecord& record, const DeclarationSource& source,
                                            uint64_t revision)
{
    for (const auto& declaration : record.declarations)
        if (capability_source_same(declaration.source, source) && declaration.revision == revision)
            return &declaration;
    return nullptr;
}

Result<void> observation_check(const CapabilityRecord& record, size_t index)
{
    const CapabilityObservation& observation = record.observations[index];
    switch (observation.kind) {
    case CapabilityObservation::Kind::RefusedEffort:
        if (!is_safe_id(observation.word))
            return fail("invalid observed effort");
        break;
    case CapabilityObservation::Kind::OutputCeiling:
    case CapabilityObservation::Kind::AcceptedInput:
        if (observation.count == 0)
            return fail("zero observation");
        break;
    // Nothing besides the revision is checked for this kind.
    case CapabilityObservation::Kind::RefusedVerbosity:
        break;
    }
    // The observed clock must lie strictly before the observation's own revision: with clock 9 and
    // revision 7, an observed clock of 6 passes and 7 fails.
    if (revision_outside(observation.revision, record.clock) || observation.observed_clock >= observation.revision)
        return fail("invalid observation revision");
    // Looking back at earlier entries is enough, since the caller runs this for every index in
    // turn and so covers each pair once.
    for (size_t j = 0; j < index; ++j)
        if (record.observations[j].revision == observation.revision)
            return fail("invalid observation revision");
    return {};
}

Result<void> provenance_check(const CapabilityRecord& record, size_t index)
{
    const CapabilityProvenance& entry = record.provenance[index];
    // One source may have several documents, but only one per origin. A repeat is reported with
    // the same text as an entry without a declaration.
    for (size_t j = 0; j < index; ++j)
        if (capability_source_same(record.provenance[j].source, entry.source) && capability_origin_same(record.provenance[j].origin, entry.origin))
            return fail("orphaned capability provenance");
    // Ties the entry to the declaration's current revision; when a declaration moves to a new
    // revision, its provenance entries must move with it.
    const CapabilityDeclaration* declaration = declaration_at(record, entry.source, entry.revision);
    if (declaration == nullptr)
        return fail("orphaned capability provenance");
    if (!origin_matches_source(entry.origin, entry.source))
        return fail("capability provenance source mismatch");
    QUARNEL_TRY(capability_native_validate(entry.facts));
    QUARNEL_TRY(native_default_check(entry.native_default, entry.facts));
    // The native default has to fit the entry's own facts and also the declaration's, because the
    // declared facts are merged from several documents and can differ from those of one.
    QUARNEL_TRY(native_default_check(entry.native_default, declaration->facts));
    if (entry.endpoints.size() > ENDPOINTS_MAX)
        return fail("too many endpoint labels");
    for (size_t e = 0; e < entry.endpoints.size(); ++e) {
        const EndpointDeclaration& endpoint = entry.endpoints[e];
        if (!endpoint_label_valid(endpoint.label))
            return fail("invalid endpoint label");
        // Labels are unique within one entry; the same label may appear again in another entry.
        for (size_t j = 0; j < e; ++j)
            if (entry.endpoints[j].label == endpoint.label)
                return fail("invalid endpoint label");
        QUARNEL_TRY(capability_native_validate(endpoint.facts));
        QUARNEL_TRY(native_default_check(endpoint.native_default, endpoint.facts));
    }
    if (entry.top_provider)
        QUARNEL_TRY(capability_native_validate(*entry.top_provider));
    if (!native_diagnostic_known(entry.diagnostics))
        return fail("unknown native diagnostic");
    return {};
}

// The kept documents of each declaration must merge to exactly the declared facts.
Result<void> provenance_agrees(const CapabilityRecord& record)
{
    // Expects provenance_check to have passed for every entry, so the merge sees only facts that
    // were already validated on their own.
    for (const auto& declaration : record.declarations) {
        std::vector<CapabilityProvenance> documents;
        for (const auto& entry : record.provenance)
            if (capability_source_same(entry.source, declaration.source))
                documents.push_back(entry);
        // A declaration without kept documents has nothing to be compared with and is accepted as
        // it stands.
        if (documents.empty())
            continue;
        // Loaded once into a local so that the null test and the call use the same function even
        // if another thread installs a different merge in between.
        CapabilityDocumentsMerge merge = g_documents_merge.load();
        if (merge == nullptr)
            merge = catalog_documents_merge_facts;
        NativeFacts merged = QUARNEL_TRY(merge(record.scope, documents));
        if (!native_facts_equal(merged, declaration.facts))
            return fail("capability provenance disagrees with declaration");
    }
    return {};
}

// The caller passes the same seen set for every publication, which is how repeats across calls are
// found.
Result<void> publication_check(const CapabilityStore& store, size_t index, const RecordIndex& records,
                               ScopeSet& seen)
{
    const CatalogPublication& publication = store.publications[index];
    const CapabilityRecord* record = record_in(records, publication.scope);
    if (record == nullptr)
        return fail("orphaned catalog publication");
    // The publication must name a source and revision that its record still declares; one left
    // behind by an older revision is refused.
    if (declaration_at(*record, publication.source, publication.revision) == nullptr)
        return fail("invalid catalog publication");
    // insert reports false when the same scope and source were published before, so each pair has
    // at most one publication.
    if (!seen.insert(ScopeKey{&publication.scope, &publication.source}).second)
        return fail("invalid catalog publication");
    if (publication.models.size() > CAPABILITY_LIST_MAX)
        return fail("invalid catalog publication");
    // One mode value is accepted and repeats are refused, so a valid list is either empty or holds
    // that single value.
    for (size_t m = 0; m < publication.modes.size(); ++m) {
        if (publication.modes[m] != ai::capability::CATALOG_DOCUMENT_OPENROUTER_ENDPOINTS)
            return fail("invalid catalog publication");
        for (size_t j = 0; j < m; ++j)
            if (publication.modes[j] == publication.modes[m])
                return fail("invalid catalog publication");
    }
    // Only Native publications may carry models, the flag or modes; for the other kinds all three
    // must be empty or unset.
    if (publication.source.kind == DeclarationSource::Kind::Native) {
        std::set<std::string_view> names;
        for (const auto& model : publication.models) {
            QUARNEL_TRY(published_model_validate(model));
            if (!names.insert(model.name).second)
                return fail("duplicate published model");
        }
    } else if (!publication.models.empty() || publication.flag || !publication.modes.empty()) {
        return fail("invalid catalog publication");
    }
    return {};
}

// The value is read only in the Known state, so two Unknown facts with leftover values 5 and 7 are
// equal.
template <class T>
bool fact_equal(const ai::capability::FactValue<T>& a, const ai::capability::FactValue<T>& b)
{
    using State = typename ai::capability::FactValue<T>::State;
    return a.state == b.state && (a.state != State::Known || a.value == b.value);
}

// The payload counts only while the control is Fixed or Controllable; in other states a leftover
// payload is ignored.
template <class T>
bool control_equal(const ai::capability::Control<T>& a, const ai::capability::Control<T>& b)
{
    bool declared = a.state == ControlState::Fixed || a.state == ControlState::Controllable;
    return a.state == b.state && (!declared || a.payload == b.payload);
}

// The limit holds two facts of its own, so these go through fact_equal as well and leftover values
// inside them do not make two limits differ.
bool continuation_equal(const ai::capability::FactValue<ai::capability::ContinuationLimit>& a,
                        const ai::capability::FactValue<ai::capability::ContinuationLimit>& b)
{
    if (a.state != b.state)
        return false;
    if (a.state != ai::capability::FactValue<ai::capability::ContinuationLimit>::State::Known)
        return true;
    return fact_equal(a.value.rounds, b.value.rounds) && fact_equal(a.value.tokens, b.value.tokens);
}

// Kept apart from control_equal because the default effort is itself a fact and must be compared
// by state before value.
bool efforts_equal(const ai::capability::Control<ai::capability::EffortOptions>& a,
                   const ai::capability::Control<ai::capability::EffortOptions>& b)
{
    bool declared = a.state == ControlState::Fixed || a.state == ControlState::Controllable;
    return a.state == b.state &&
           (!declared || (a.payload.names == b.payload.names &&
                          fact_equal(a.payload.default_effort, b.payload.default_effort)));
}

bool verbosity_equal(const ai::capability::Control<ai::capability::DefaultWord>& a,
                     const ai::capability::Control<ai::capability::DefaultWord>& b)
{
    bool declared = a.state == ControlState::Fixed || a.state == ControlState::Controllable;
    return a.state == b.state && (!declared || fact_equal(a.payload, b.payload));
}

} // namespace

void capability_documents_merge_install(CapabilityDocumentsMerge merge)
{
    g_documents_merge.store(merge);
}

// Each fact is listed by hand. One added to NativeFacts must be added here too, or
// provenance_agrees will accept documents that disagree on it. The off word counts only in the
// Word state.
bool native_facts_equal(const NativeFacts& a, const NativeFacts& b)
{
    return fact_equal(a.input_limit, b.input_limit) && fact_equal(a.context_window, b.context_window) &&
           fact_equal(a.output_limit, b.output_limit) && fact_equal(a.budget_accounting, b.budget_accounting) &&
           fact_equal(a.answer_limit, b.answer_limit) && continuation_equal(a.continuation, b.continuation) &&
           control_equal(a.output_control, b.output_control) && control_equal(a.thinking_modes, b.thinking_modes) &&
           efforts_equal(a.efforts, b.efforts) && control_equal(a.budget_control, b.budget_control) &&
           a.off_value.state == b.off_value.state &&
           (a.off_value.state != OffValue::State::Word || a.off_value.word == b.off_value.word) &&
           verbosity_equal(a.verbosity, b.verbosity);
}

// A single unlisted text fails the whole list; an empty list passes.
bool native_diagnostic_known(const std::vector<std::string>& diagnostics)
{
    for (const auto& text : diagnostics) {
        bool known = false;
        for (std::string_view diagnostic : NATIVE_DIAGNOSTICS)
            if (text.size() == diagnostic.size() && text == diagnostic)
                known = true;
        if (!known)
            return false;
    }
    return true;
}

// Needs only the record itself, so it can run on one looked-up record without the rest of the
// store. Provenance is not examined here.
Result<void> capability_source_declaration_check(const CapabilityRecord& record)
{
    if (record.schema != CAPABILITY_SCHEMA)
        return fail("unsupported capability schema");
    QUARNEL_TRY(capability_identifier_validate(record.scope));
    for (size_t i = 0; i < record.declarations.size(); ++i) {
        const CapabilityDeclaration& declaration = record.declarations[i];
        if (feed_id_bad(declaration.source))
            return fail("invalid feed identity");
        QUARNEL_TRY(capability_native_validate(declaration.facts));
        if (revision_outside(declaration.revision, record.clock))
            return fail("invalid declaration revision or duplicate source");
        // With one declaration per source, declaration_at can find at most one match and
        // provenance_agrees collects a source's documents for one declaration only.
        for (size_t j = 0; j < i; ++j)
            if (capability_source_same(record.declarations[j].source, declaration.source))
                return fail("invalid declaration revision or duplicate source");
    }
    for (size_t i = 0; i < record.observations.size(); ++i)
        QUARNEL_TRY(observation_check(record, i));
    return {};
}

namespace {

// emplace keeps the first record of a repeated scope. This matters when reservations are checked
// alone, since only the whole-store check refuses duplicates beforehand.
RecordIndex record_index(const CapabilityStore& store)
{
    RecordIndex index;
    index.reserve(store.records.size());
    for (const auto& record : store.records)
        index.emplace(ScopeKey{&record.scope, nullptr}, &record);
    return index;
}

Result<void> reservations_check(const CapabilityStore& store, const RecordIndex& records)
{
    ScopeSet seen;
    seen.reserve(store.reservations.size());
    for (size_t i = 0; i < store.reservations.size(); ++i) {
        const RefreshReservation& reservation = store.reservations[i];
        if (feed_id_bad(reservation.source))
            return fail("invalid feed identity");
        const CapabilityRecord* record = record_in(records, reservation.scope);
        if (record == nullptr)
            return fail("orphaned refresh reservation");
        // The limit is the owning record's clock, so the owner has to be found first.
        if (revision_outside(reservation.revision, record->clock))
            return fail("invalid refresh reservation");
        if (!seen.insert(ScopeKey{&reservation.scope, &reservation.source}).second)
            return fail("invalid refresh reservation");
    }
    return {};
}

} // namespace

// Builds its own index so that it can be called without the whole-store check. The temporary index
// lives until the call returns.
Result<void> refresh_reservations_validate(const CapabilityStore& store)
{
    return reservations_check(store, record_index(store));
}

// The account address is held to the same naming rule as its models. Every failure gives the same
// message, so a caller cannot tell which rule was broken.
Result<void> legacy_account_validate(const LegacyAccount& account)
{
    if (!state::legacy_model_name_valid(account.address) || account.models.size() > CAPABILITY_LIST_MAX)
        return fail(LEGACY_REFUSED);
    std::set<std::string_view> names;
    for (const auto& row : account.models) {
        if (!state::legacy_model_name_valid(row.name) || row.extra > LEGACY_VALUE_MAX || !names.insert(row.name).second)
            return fail(LEGACY_REFUSED);
    }
    return {};
}

Result<void> published_model_validate(const PublishedModel& model)
{
    if (model.name.empty() || model.name.size() > PUBLISHED_NAME_MAX ||
        model.name.find("://") != std::string::npos || !state::model_name_validate(model.name))
        return fail("invalid catalog model name");
    for (const auto& list : model.lists) {
        // A list that is not Known is skipped, including any leftover entries.
        if (list.state != std::remove_cvref_t<decltype(list)>::State::Known)
            continue;
        // The cap also bounds the pairwise search below: 128 entries need at most 8128
        // comparisons.
        if (list.value.size() > METADATA_LIST_MAX)
            return fail("invalid catalog metadata list");
        for (size_t i = 0; i < list.value.size(); ++i) {
            if (!is_safe_id(list.value[i]))
                return fail("invalid catalog metadata list");
            for (size_t j = 0; j < i; ++j)
                if (list.value[j] == list.value[i])
                    return fail("invalid catalog metadata list");
        }
    }
    return {};
}

Result<void> capability_records_validate(const CapabilityStore& store)
{
    // Sizes come first so that an oversized list is refused before any loop or reserve works on
    // it.
    if (store.records.size() > CAPABILITY_LIST_MAX || store.legacy_accounts.size() > CAPABILITY_LIST_MAX ||
        store.publications.size() > CAPABILITY_LIST_MAX || store.reservations.size() > CAPABILITY_LIST_MAX)
        return fail("too many capability records");
    // Works one way only: a marker without legacy accounts is valid.
    if (!store.legacy_accounts.empty() && !store.migration_marker)
        return fail("legacy data lacks migration marker");
    RecordIndex records;
    records.reserve(store.records.size());
    for (size_t i = 0; i < store.records.size(); ++i) {
        const CapabilityRecord& record = store.records[i];
        QUARNEL_TRY(capability_source_declaration_check(record));
        // The scope's identifiers were validated just above, before it becomes a key. A false
        // second means an earlier record has an equal scope.
        if (!records.emplace(ScopeKey{&record.scope, nullptr}, &record).second)
            return fail("duplicate capability scope");
        for (size_t p = 0; p < record.provenance.size(); ++p)
            QUARNEL_TRY(provenance_check(record, p));
        // Runs after the loop over all entries, because merging relies on each of them being
        // valid.
        QUARNEL_TRY(provenance_agrees(record));
    }
    QUARNEL_TRY(refresh_reservations_validate(store));
    ScopeSet publications;
    publications.reserve(store.publications.size());
    for (size_t i = 0; i < store.publications.size(); ++i)
        QUARNEL_TRY(publication_check(store, i, records, publications));
    std::unordered_set<std::string_view> addresses;
    addresses.reserve(store.legacy_accounts.size());
    for (size_t i = 0; i < store.legacy_accounts.size(); ++i) {
        QUARNEL_TRY(legacy_account_validate(store.legacy_accounts[i]));
        if (!addresses.insert(store.legacy_accounts[i].address).second)
            return fail("duplicate legacy account");
    }
    return {};
}

bool capability_source_same(const ai::capability::DeclarationSource& a, const ai::capability::DeclarationSource& b)
{
    return a.kind == b.kind && (a.kind != ai::capability::DeclarationSource::Kind::Feed || a.feed_id == b.feed_id);
}

// Finer than origin_matches_source: two Native origins with different documents are different
// origins, so one Native source can keep several documents.
bool capability_origin_same(const ai::capability::ProvenanceOrigin& a, const ai::capability::ProvenanceOrigin& b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case ai::capability::ProvenanceOrigin::Kind::Native:
        return a.document == b.document;
    case ai::capability::ProvenanceOrigin::Kind::Feed:
        return a.feed_id == b.feed_id;
    // These kinds have no id to tell them apart, so a source can have only one such entry.
    case ai::capability::ProvenanceOrigin::Kind::Adapter:
    case ai::capability::ProvenanceOrigin::Kind::Independent:
        return true;
    }
    return false;
}

static bool label_byte_allowed(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case ' ': case '-': case '_': case '.': case '/': case ':': case '@': case '+': case '[': case ']':
        return true;
    default:
        return false;
    }
}

bool endpoint_label_valid(std::string_view label)
{
    if (label.empty() || label.size() > ENDPOINT_LABEL_MAX || label.find("://") != std::string_view::npos)
        return false;
    // Plain char may be signed; the cast keeps bytes from 0x80 up positive, and the byte check
    // then refuses them as outside its ASCII set.
    for (char c : label)
        if (!label_byte_allowed(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace quarnel::accounts
