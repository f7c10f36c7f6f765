// Capability refresh: revisions decide between stale, unchanged and applied; the adapter's
// starting record; kept catalog documents layered and carried forward.
#include "accounts/capability/capability_refresh.h"

#include "accounts/capability/validate.h"
#include "tests/accounts/capability_store_fixture.h"

#include <gtest/gtest.h>

namespace quarnel::accounts {
namespace {

namespace cap = ai::capability;
using State = cap::TokenLimit::State;

// The source used by most cases here. Its feed id is empty; feeds are told apart by that id, as
// the feed test below shows.
const cap::DeclarationSource NATIVE{cap::DeclarationSource::Kind::Native, {}};

// Records and reservations are both built from this scope, so they match unless a test changes one
// of them.
cap::CapabilityScope plain_scope()
{
    cap::CapabilityScope scope = quarnel::test::scope_named("openrouter");
    scope.model = "m-1";
    scope.attributes.clear();
    scope.extra_attributes.clear();
    scope.protocol = cap::ConnectionProtocol::OpenAiChat;
    return scope;
}

NativeFacts output_facts(uint64_t limit)
{
    NativeFacts facts;
    facts.output_limit = {State::Known, limit};
    return facts;
}

// Builds a record with one Native declaration at its own revision. The clock is separate and may
// be ahead of that revision, which leaves room for reservations between the two.
CapabilityRecord record_at(uint64_t clock, uint64_t native_revision)
{
    CapabilityRecord record;
    record.scope = plain_scope();
    record.clock = clock;
    record.declarations.push_back({NATIVE, native_revision, output_facts(8192)});
    return record;
}

// Folds errors and outcomes into one string, so a table can list either kind of result in the same
// column. The final return is reached only by a value outside the three enumerators.
std::string outcome_text(const Result<RefreshOutcome>& outcome)
{
    if (!outcome)
        return outcome.error().message();
    switch (*outcome) {
    case RefreshOutcome::Applied: return "applied";
    case RefreshOutcome::Stale: return "stale";
    case RefreshOutcome::Unchanged: return "unchanged";
    }
    return "?";
}

// The record stands at clock 5 with its declaration at revision 3, and the reserved revision is
// compared with both. Below 3 it is stale; at 3 it must repeat the held facts or it conflicts;
// from 4 up to the clock it applies; 6 is ahead of the clock and is refused.
TEST(CapabilityRefreshSources, RevisionsDecideTheOutcome)
{
    struct Case {
        uint64_t reserved;
        uint64_t facts;
        std::string outcome;
        uint64_t clock_after;
    };
    const std::vector<Case> cases = {
        {2, 8192, "stale", 5},
        {3, 8192, "unchanged", 5},
        {3, 4096, "conflicting refresh at the same revision", 5},
        {4, 4096, "applied", 6},
        {6, 4096, "refresh belongs to another scope or clock", 5},
    };
    for (const Case& c : cases) {
        CapabilityRecord record = record_at(5, 3);
        const CapabilityRecord before = record;
        auto outcome = capability_sources_refresh(record, {plain_scope(), NATIVE, c.reserved}, output_facts(c.facts));
        EXPECT_EQ(outcome_text(outcome), c.outcome) << c.reserved;
        EXPECT_EQ(record.clock, c.clock_after) << c.reserved;
        // An applied refresh stores the reserved revision 4 in the declaration, while the record's
        // clock moves from 5 to 6. The two numbers are not meant to be equal here.
        if (c.outcome == "applied") {
            EXPECT_EQ(record.declarations[0].revision, 4u);
            EXPECT_EQ(record.declarations[0].facts.output_limit.value, 4096u);
        } else {
            EXPECT_EQ(record, before) << c.reserved;
        }
    }
}

// Feed "b" is compared with its own declaration, and it has none, so the one of feed "a" stays and
// a second is appended. Its reservation of 3 equals the clock, the highest value accepted.
TEST(CapabilityRefreshSources, FeedsOfOtherIdsAreOtherSources)
{
    CapabilityRecord record;
    record.scope = plain_scope();
    record.clock = 3;
    record.declarations.push_back({{cap::DeclarationSource::Kind::Feed, "a"}, 2, output_facts(1)});
    auto outcome = capability_sources_refresh(record, {plain_scope(), {cap::DeclarationSource::Kind::Feed, "b"}, 3},
                                              output_facts(2));
    EXPECT_EQ(outcome_text(outcome), "applied");
    ASSERT_EQ(record.declarations.size(), 2u);
    EXPECT_EQ(record.declarations[1].source.feed_id, "b");

    // Reservation 4 is newer than revision 3 and not ahead of the clock, so it would apply if the
    // clock could still advance.
    CapabilityRecord exhausted = record_at(UINT64_MAX, 3);
    EXPECT_EQ(outcome_text(capability_sources_refresh(exhausted, {plain_scope(), NATIVE, 4}, output_facts(2))),
              "capability revision exhausted");
}

// A valid scope for which the adapter states nothing still gives a record, at clock 0 and without
// declarations. A model name with a space in it gives an error instead.
TEST(CapabilityRefreshSources, UndocumentedScopeStartsEmpty)
{
    auto record = capability_record_from_adapter(plain_scope());
    ASSERT_TRUE(record) << record.error().message();
    EXPECT_EQ(record->clock, 0u);
    EXPECT_TRUE(record->declarations.empty());

    cap::CapabilityScope bad = plain_scope();
    bad.model = "has space";
    EXPECT_FALSE(capability_record_from_adapter(bad));
}

// Stands in for one parsed catalog document: the kind says which document it was, and the facts
// are what that document stated.
KindTaggedResult reading(CatalogDocumentKind kind, NativeFacts facts)
{
    KindTaggedResult tagged;
    tagged.kind = kind;
    tagged.result.scope = plain_scope();
    tagged.result.facts = std::move(facts);
    return tagged;
}

// Plays one whole fetch: advance the clock, reserve that value, turn the readings into provenance
// and apply it. The clock must move first, since a reservation ahead of it is refused, and it
// stays moved when the documents are rejected.
Result<RefreshOutcome> apply(CapabilityRecord& record, const std::vector<KindTaggedResult>& readings)
{
    record.clock += 1;
    const RefreshReservation reservation{plain_scope(), NATIVE, record.clock};
    return capability_record_apply_documents(record, reservation,
                                             capability_provenance_from_documents(reservation, readings, 100, 1));
}

TEST(CapabilityRefreshSources, DocumentKindsNotReadAgainAreCarriedForward)
{
    CapabilityRecord record;
    record.scope = plain_scope();
    NativeFacts endpoints;
    endpoints.context_window = {State::Known, 200000};
    // The first fetch gives the output limit from kind 1 and the context window from kind 2; the
    // declaration combines the two.
    ASSERT_EQ(outcome_text(apply(record, {reading(1, output_facts(8192)), reading(2, endpoints)})), "applied");
    ASSERT_EQ(record.provenance.size(), 2u);

    // The second fetch reads only the model list and leaves the output limit unstated.
    ASSERT_EQ(outcome_text(apply(record, {reading(1, NativeFacts{})})), "applied");
    ASSERT_EQ(record.provenance.size(), 2u);
    EXPECT_EQ(record.provenance[0].origin.document, 1);
    EXPECT_EQ(record.provenance[0].facts.output_limit.value, 8192u) << "the older reading fills the newer";
    EXPECT_EQ(record.provenance[1].origin.document, 2);
    EXPECT_EQ(record.provenance[1].revision, record.declarations[0].revision) << "carried with the new revision";
    EXPECT_EQ(record.declarations[0].facts.context_window.value, 200000u);
    EXPECT_EQ(record.declarations[0].facts.output_limit.value, 8192u);

    // The carried entries and the combined declaration must also agree by the rules for a whole
    // store, not just by the fields compared above.
    CapabilityStore store;
    store.records.push_back(record);
    EXPECT_TRUE(capability_records_validate(store));
}

// Kinds 1 and 3 state 8192 and 4096 for the same limit within one fetch. Neither is preferred, so
// the fetch is refused.
TEST(CapabilityRefreshSources, DisagreeingDocumentsLeaveTheRecord)
{
    CapabilityRecord record;
    record.scope = plain_scope();
    ASSERT_EQ(outcome_text(apply(record, {reading(1, output_facts(8192))})), "applied");
    const CapabilityRecord before = record;
    CapabilityRecord attempt = record;
    EXPECT_EQ(outcome_text(apply(attempt, {reading(1, output_facts(8192)), reading(3, output_facts(4096))})),
              "conflicting catalog declarations");
    // The helper advanced the clock before the refusal. Setting it back lets the comparison cover
    // the rest of the record.
    attempt.clock = before.clock;
    EXPECT_EQ(attempt, before);
}

TEST(CapabilityRefreshSources, DeclarationWithoutEvidenceMayNotHoldMore)
{
    // A Native declaration kept without documents states a window the new documents do not.
    CapabilityRecord record;
    record.scope = plain_scope();
    record.clock = 1;
    NativeFacts held = output_facts(8192);
    held.context_window = {State::Known, 100000};
    record.declarations.push_back({NATIVE, 1, held});
    // The documents agree with the held output limit of 8192, so the refusal comes from the
    // context window of 100000, which no document supports.
    EXPECT_EQ(outcome_text(apply(record, {reading(1, output_facts(8192))})),
              "capability cache is incompatible or damaged; original retained");
}

} // namespace
} // namespace quarnel::accounts
