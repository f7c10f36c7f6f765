// tests/accounts/capability_store_fixture.h: a valid capability store that uses every variant of
// the file's values, for the store tests; any thread.
#pragma once

#include "ai/capability/record.h"
#include "accounts/capability/validate.h"

#include <string>
#include <vector>

namespace quarnel::test {

namespace cap = ai::capability;

// Builds one large store value in layers: identities go into scopes, rich_facts into declarations,
// provenance and endpoints, and rich_store joins these with legacy rows, publications and
// reservations. The parts refer to each other by scope, source and revision, so a change to one of
// those in a declaration has to be repeated in the provenance and publication that name it. The
// last two items supply a simple merge function and install it for as long as a guard object
// lives.
inline cap::ConnectionIdentityBytes identity_filled(uint8_t value)
{
    cap::ConnectionIdentityBytes bytes;
    bytes.fill(value);
    return bytes;
}

// The three identities are consecutive bytes: the default 1 gives 1, 2, 3 and the 9 used below
// gives 9, 10, 11. The casts are there because adding to a uint8_t yields an int; a start of 254
// or more would wrap round to 0.
inline cap::CapabilityScope scope_named(std::string provider, uint8_t identity = 1)
{
    cap::CapabilityScope scope;
    scope.provider = std::move(provider);
    scope.model = "gpt-5.1-codex";
    scope.attributes = {"documented", "route:a"};
    scope.extra_attributes = {"documented-provider-connection"};
    scope.identity_a = identity_filled(identity);
    scope.identity_b = identity_filled(static_cast<uint8_t>(identity + 1));
    scope.identity_c = identity_filled(static_cast<uint8_t>(identity + 2));
    scope.auth = cap::ConnectionAuth::OAuth;
    scope.credential_mode = cap::CredentialMode::Account;
    scope.protocol = cap::ConnectionProtocol::Interactions;
    return scope;
}

// Facts with every fact stated, in each of its shapes.
inline cap::NativeFacts rich_facts()
{
    using State = cap::TokenLimit::State;
    cap::NativeFacts facts;
    facts.input_limit = {State::Known, 272000};
    facts.context_window = {State::Known, 400000};
    facts.output_limit = {State::Known, 128000};
    facts.budget_accounting = {cap::FactValue<bool>::State::Known, true};
    // Unsupported is a stated fact, unlike a member that is never assigned; the 0 beside it is
    // filler.
    facts.answer_limit = {State::Unsupported, 0};
    // States are nested here: the continuation fact as a whole is Known, while inside it one part
    // is Known with 3 and the other is Unsupported.
    facts.continuation = {cap::FactValue<cap::ContinuationLimit>::State::Known,
                          {{cap::FactValue<uint32_t>::State::Known, 3}, {State::Unsupported, 0}}};
    facts.output_control = {cap::ControlState::Controllable, {1, 128000}};
    // Of the three modes only the Native one carries a name; the other two are told apart by kind
    // alone.
    facts.thinking_modes = {cap::ControlState::Fixed,
                            {{cap::ThinkingMode::Kind::Disabled, {}},
                             {cap::ThinkingMode::Kind::Adaptive, {}},
                             {cap::ThinkingMode::Kind::Native, "interleaved"}}};
    facts.efforts = {cap::ControlState::Controllable,
                     {{"low", "medium", "high"}, {cap::DefaultWord::State::Known, "medium"}}};
    // A fixed range with equal ends, so 1024 is the single value it holds, in contrast to the
    // controllable range 1 to 128000 above.
    facts.budget_control = {cap::ControlState::Fixed, {1024, 1024}};
    facts.off_value = {cap::OffValue::State::Word, "none"};
    facts.verbosity = {cap::ControlState::Controllable, {cap::DefaultWord::State::Known, "low"}};
    return facts;
}

inline cap::CapabilityStore rich_store()
{
    cap::CapabilityStore store;

    cap::CapabilityRecord first;
    first.scope = scope_named("openai");
    first.clock = 10;
    cap::NativeFacts native = rich_facts();
    cap::NativeFacts feed;
    feed.output_limit = {cap::TokenLimit::State::Known, 64000};
    // The off value takes a different form in each source: a word in the native facts, the
    // disabled mode here and omission in the adapter facts.
    feed.off_value = {cap::OffValue::State::DisabledMode, {}};
    cap::NativeFacts adapter;
    adapter.off_value = {cap::OffValue::State::Omit, {}};
    // The adapter states that efforts are unsupported, whereas the feed facts leave efforts
    // unassigned. The two must stay distinct when the store is written and read back.
    adapter.efforts = {cap::ControlState::Unsupported, {}};
    // Revisions run from 1 to 4 in list order, one per source kind. The Independent entry has
    // empty facts, which covers a declaration that states nothing.
    first.declarations = {
        {{cap::DeclarationSource::Kind::Native, {}}, 1, native},
        {{cap::DeclarationSource::Kind::Feed, "feed-a"}, 2, feed},
        {{cap::DeclarationSource::Kind::Adapter, {}}, 3, adapter},
        {{cap::DeclarationSource::Kind::Independent, {}}, 4, {}},
    };
    // The last two values of each entry are the word and the count. The refused effort uses the
    // word, the two token observations use the count, and the refused verbosity uses neither.
    first.observations = {
        {4, 5, cap::CapabilityObservation::Kind::RefusedEffort, "xhigh", 0},
        {4, 6, cap::CapabilityObservation::Kind::OutputCeiling, {}, 32000},
        {0, 7, cap::CapabilityObservation::Kind::AcceptedInput, {}, 150000},
        {7, 8, cap::CapabilityObservation::Kind::RefusedVerbosity, {}, 0},
    };
    // Source, revision and facts repeat those of the first declaration, and feed_evidence does the
    // same for the second. Change them together.
    cap::CapabilityProvenance evidence;
    evidence.source = {cap::DeclarationSource::Kind::Native, {}};
    evidence.revision = 1;
    evidence.origin = {cap::ProvenanceOrigin::Kind::Native, cap::CATALOG_DOCUMENT_OPENROUTER_ENDPOINTS, {}};
    evidence.fetched_at = 1765000000;
    evidence.confirmation = 1;
    evidence.facts = native;
    evidence.native_default = {cap::DefaultWord::State::Known, "medium"};
    // One endpoint leaves its default word unset and the other states "medium", so both shapes
    // occur in the same list.
    evidence.endpoints = {{"Azure west", feed, {}}, {"openai/direct", native, {cap::DefaultWord::State::Known, "medium"}}};
    evidence.top_provider = feed;
    evidence.diagnostics = {"catalog document is incomplete; missing fields remain unknown"};
    cap::CapabilityProvenance feed_evidence;
    feed_evidence.source = {cap::DeclarationSource::Kind::Feed, "feed-a"};
    feed_evidence.revision = 2;
    feed_evidence.origin = {cap::ProvenanceOrigin::Kind::Feed, 0, "feed-a"};
    feed_evidence.facts = feed;
    feed_evidence.confirmation = 2;
    first.provenance = {evidence, feed_evidence};
    // Stores a copy, because first.scope is read again below for the publications and
    // reservations; moving the record here would empty it too early.
    store.records.push_back(first);

    cap::CapabilityRecord second;
    // The sparse counterpart of the first record: cleared attribute lists and no declarations,
    // observations or provenance.
    second.scope = scope_named("anthropic", 9);
    second.scope.attributes.clear();
    second.scope.extra_attributes.clear();
    second.scope.auth = cap::ConnectionAuth::Anonymous;
    second.scope.credential_mode = cap::CredentialMode::Keyless;
    second.scope.protocol = cap::ConnectionProtocol::OpenAiChat;
    store.records.push_back(second);

    // The counters take the different values 1 to 13, so two fields swapped in reading or writing
    // show up as a mismatch. The 65535 is the largest unsigned 16-bit value.
    cap::LegacyModelRow row;
    row.name = "deepseek-v4-flash";
    row.added = 1;
    row.windows = 2;
    row.input = 3;
    row.output = 4;
    row.cached = 5;
    row.searches = 6;
    row.images = true;
    row.efforts = 7;
    row.refused = 8;
    row.refused_on = 9;
    row.accepted = 10;
    row.tiers = 11;
    row.widest = 12;
    row.room = 13;
    row.pinned = true;
    row.is_default = true;
    row.extra = 65535;
    // Only the name is set, which covers a row whose other fields all keep their initial values.
    cap::LegacyModelRow plain;
    plain.name = "gpt-4o";
    // The first account has a time and two rows; the second has neither, which covers the absent
    // time and the empty list.
    store.legacy_accounts = {{"openai", 1700000000, {row, plain}}, {"work-openai", std::nullopt, {}}};
    store.migration_marker = true;

    cap::PublishedModel model;
    model.name = "gpt-5.1-codex";
    // Only slots 0 and 5 are assigned, so the slots between them must keep their initial state and
    // their positions.
    model.limits[0] = {cap::TokenLimit::State::Known, 400000};
    model.limits[5] = {cap::TokenLimit::State::Unsupported, 0};
    model.lists[0] = {cap::FactValue<std::vector<std::string>>::State::Known, {"text", "image"}};
    model.lists[2] = {cap::FactValue<std::vector<std::string>>::State::Unsupported, {}};
    model.level = {cap::FactValue<uint8_t>::State::Known, 2};
    model.flag = true;
    cap::PublishedModel other;
    other.name = "gpt-5-mini";
    cap::CatalogPublication publication;
    // Both publications copy the first record's scope, and their revisions 1 and 2 match its
    // native and feed declarations.
    publication.scope = first.scope;
    publication.source = {cap::DeclarationSource::Kind::Native, {}};
    publication.revision = 1;
    publication.number = 77;
    publication.models = {model, other};
    publication.flag = true;
    publication.modes = {cap::CATALOG_DOCUMENT_OPENROUTER_ENDPOINTS};
    cap::CatalogPublication feed_publication;
    feed_publication.scope = first.scope;
    feed_publication.source = {cap::DeclarationSource::Kind::Feed, "feed-a"};
    feed_publication.revision = 2;
    store.publications = {publication, feed_publication};

    // The numbers 9 and 10 lie above the declaration revisions 1 to 4, and "feed-b" is a source
    // that no declaration in the store uses.
    store.reservations = {{first.scope, {cap::DeclarationSource::Kind::Native, {}}, 9},
                          {first.scope, {cap::DeclarationSource::Kind::Feed, "feed-b"}, 10}};
    return store;
}

// Stands in for the catalog merge: the documents of a declaration must all state the same facts.
inline Result<cap::NativeFacts> merge_identical(const cap::CapabilityScope&,
                                                const std::vector<cap::CapabilityProvenance>& documents)
{
    // Comparing each document with the first is enough to find a conflict. The list must hold at
    // least one document, since the success path returns the facts of the front element.
    for (const auto& document : documents)
        if (!accounts::native_facts_equal(document.facts, documents.front().facts))
            return std::unexpected(Error::invalid("conflicting catalog declarations"));
    return documents.front().facts;
}

// Installs the stand-in merge for the life of a test.
struct MergeInstalled {
    // The destructor passes nullptr and does not put back an earlier merge, so guards should not
    // be nested: the end of the inner one would also end the outer one's merge.
    MergeInstalled() { accounts::capability_documents_merge_install(merge_identical); }
    ~MergeInstalled() { accounts::capability_documents_merge_install(nullptr); }
};

} // namespace quarnel::test
