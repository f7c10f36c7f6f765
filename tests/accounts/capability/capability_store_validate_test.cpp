/*
 * Checks capability_records_validate by breaking one rule at a time in a store that is otherwise
 * valid. Each case edits a fresh rich_store, and its expected message is compared in full, with an
 * empty message for a store that must pass. Cases that break two rules at once pin the order of
 * the checks, since only the first failure is reported. Most tests run with MergeInstalled in
 * place, while one leaves the catalog merge as it is. The last test covers native_facts_equal by
 * itself.
 */
#include "accounts/capability/validate.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/accounts/capability_store_fixture.h"

namespace quarnel::accounts {
namespace {

using test::cap::CapabilityObservation;
using test::cap::DeclarationSource;
using test::cap::ProvenanceOrigin;

// Success becomes an empty string, so passing and failing cases can share one comparison and a
// failure prints the message it got.
std::string message_of(const Result<void>& result)
{
    return result ? std::string() : result.error().message();
}

// Builds a new store on each call, so an edit cannot leak into the next case. The edit works on
// that store by reference, before validation sees it.
std::string validate_edited(const std::function<void(CapabilityStore&)>& edit)
{
    CapabilityStore store = quarnel::test::rich_store();
    edit(store);
    return message_of(capability_records_validate(store));
}

TEST(CapabilityStoreValidate, ValidStoresPass)
{
    // The object must live until the end of the test, because validation calls the merge while it
    // compares kept documents with their declaration.
    quarnel::test::MergeInstalled merge;
    EXPECT_EQ(message_of(capability_records_validate({})), "");
    EXPECT_EQ(message_of(capability_records_validate(quarnel::test::rich_store())), "");
}

TEST(CapabilityStoreValidate, KeptDocumentsGoThroughTheCatalogMerge)
{
    // Without a stand-in the catalog declaration merge itself compares the kept documents.
    EXPECT_EQ(message_of(capability_records_validate(quarnel::test::rich_store())), "");
    // With the documents removed there is nothing to compare a declaration with, so the store must
    // still pass. A declaration does not need a document behind it.
    CapabilityStore without_documents = quarnel::test::rich_store();
    for (auto& record : without_documents.records)
        record.provenance.clear();
    EXPECT_EQ(message_of(capability_records_validate(without_documents)), "");
}

// An empty message means that the edited store must still be valid. Such cases mark the far side
// of a rule, where a similar edit is allowed.
struct EditCase {
    const char* name;
    std::function<void(CapabilityStore&)> edit;
    std::string message;
};

void run_cases(const std::vector<EditCase>& cases)
{
    // Stays in scope for the whole loop, so all cases run under the same merge.
    quarnel::test::MergeInstalled merge;
    // EXPECT lets the remaining cases run after a failure, and the name tells which edit caused
    // it.
    for (const auto& c : cases)
        EXPECT_EQ(validate_edited(c.edit), c.message) << c.name;
}

// The checks on the whole store, its sizes and its migration marker, must win over an error inside
// a record.
TEST(CapabilityStoreValidate, StoreRulesComeBeforeRecords)
{
    run_cases({
        {"20001 reservations before a broken record",
         [](CapabilityStore& s) {
             // Schema 2 would give a message of its own, so getting the size message proves that
             // the counts are checked first. It also means that the default-built reservations
             // added by resize are not judged one by one.
             s.records[0].schema = 2;
             s.reservations.resize(20001);
         },
         "too many capability records"},
        {"20001 legacy accounts",
         [](CapabilityStore& s) { s.legacy_accounts.resize(20001); }, "too many capability records"},
        {"marker before a broken record",
         [](CapabilityStore& s) {
             // Legacy accounts are still in the store here, so the missing marker is an error, and
             // it is reported ahead of the record's bad schema.
             s.migration_marker = false;
             s.records[0].schema = 2;
         },
         "legacy data lacks migration marker"},
        {"no legacy data needs no marker",
         [](CapabilityStore& s) {
             // The marker matters only while there are legacy accounts. Both edits are needed:
             // dropping the marker alone is the failing case above.
             s.migration_marker = false;
             s.legacy_accounts.clear();
         },
         ""},
    });
}

// Revisions tie a record together. A declaration's revision must be at least 1 and no higher than
// the record's clock, and its source must be unique in the record. Observations must have distinct
// revisions within the clock, and an observed_clock below their own revision.
TEST(CapabilityStoreValidate, RecordDeclarationsAndObservations)
{
    // A feed is told apart by its feed_id, so two feeds with different ids may stand side by side,
    // while a second adapter is a duplicate. Attributes b, a fail because of their order alone. A
    // limit or count of 0 is refused rather than read as no limit.
    run_cases({
        {"schema 2", [](CapabilityStore& s) { s.records[1].schema = 2; }, "unsupported capability schema"},
        {"bad model id", [](CapabilityStore& s) { s.records[1].scope.model = "a b"; },
         "invalid provider or model identifier"},
        {"unsorted attributes", [](CapabilityStore& s) { s.records[1].scope.attributes = {"b", "a"}; },
         "scope attributes must be safe, sorted and unique"},
        {"unsafe feed id", [](CapabilityStore& s) { s.records[0].declarations[1].source.feed_id = "feed a"; },
         "invalid feed identity"},
        {"zero limit in a declaration",
         [](CapabilityStore& s) { s.records[0].declarations[2].facts.input_limit = {test::cap::TokenLimit::State::Known, 0}; },
         "zero token limit"},
        {"revision above clock", [](CapabilityStore& s) { s.records[0].clock = 3; },
         "invalid declaration revision or duplicate source"},
        {"revision 0", [](CapabilityStore& s) { s.records[0].declarations[3].revision = 0; },
         "invalid declaration revision or duplicate source"},
        {"two adapters",
         [](CapabilityStore& s) { s.records[0].declarations[3].source = {DeclarationSource::Kind::Adapter, {}}; },
         "invalid declaration revision or duplicate source"},
        {"two feeds of different ids",
         [](CapabilityStore& s) { s.records[0].declarations[3].source = {DeclarationSource::Kind::Feed, "feed-b"}; },
         ""},
        {"unsafe refused effort", [](CapabilityStore& s) { s.records[0].observations[0].word = ""; },
         "invalid observed effort"},
        {"zero ceiling", [](CapabilityStore& s) { s.records[0].observations[1].count = 0; }, "zero observation"},
        {"zero accepted input", [](CapabilityStore& s) { s.records[0].observations[2].count = 0; },
         "zero observation"},
        {"observed clock equal to revision",
         [](CapabilityStore& s) { s.records[0].observations[3].observed_clock = 8; }, "invalid observation revision"},
        {"repeated observation revision", [](CapabilityStore& s) { s.records[0].observations[2].revision = 6; },
         "invalid observation revision"},
        {"observation past the clock", [](CapabilityStore& s) { s.records[0].observations[3].revision = 11; },
         "invalid observation revision"},
        {"duplicate scope", [](CapabilityStore& s) { s.records[1].scope = s.records[0].scope; },
         "duplicate capability scope"},
    });
}

TEST(CapabilityStoreValidate, ProvenanceRules)
{
    // The explicit reference return type is needed: without it the lambda would return a copy, and
    // the edits below would leave the store as it was.
    auto first = [](CapabilityStore& s) -> test::cap::CapabilityProvenance& { return s.records[0].provenance[0]; };
    // A document must belong to a declaration with its source and revision, and its origin must
    // fit that source. Its facts, defaults, endpoints and top provider then go through the same
    // fact rules as a declaration, which is why messages such as zero token limit appear here too.
    run_cases({
        {"no declaration at that revision", [&](CapabilityStore& s) { first(s).revision = 2; },
         "orphaned capability provenance"},
        {"repeated source and origin",
         [&](CapabilityStore& s) { s.records[0].provenance.push_back(first(s)); }, "orphaned capability provenance"},
        {"feed origin names another feed",
         [](CapabilityStore& s) { s.records[0].provenance[1].origin.feed_id = "feed-b"; },
         "capability provenance source mismatch"},
        {"native origin under a feed source",
         [](CapabilityStore& s) { s.records[0].provenance[1].origin = {ProvenanceOrigin::Kind::Native, 0, {}}; },
         "capability provenance source mismatch"},
        {"invalid document facts",
         [&](CapabilityStore& s) { first(s).facts.budget_control.payload = {2, 1}; }, "inverted budget range"},
        {"document default against its facts",
         [&](CapabilityStore& s) { first(s).native_default.value = "high"; }, "conflicting native defaults"},
        {"1025 endpoints",
         [&](CapabilityStore& s) {
             // The first label is made empty as well, which is wrong in itself, so the expected
             // message shows that the count is checked before any label.
             first(s).endpoints.resize(1025);
             first(s).endpoints[0].label = "";
         },
         "too many endpoint labels"},
        {"label with a scheme", [&](CapabilityStore& s) { first(s).endpoints[0].label = "https://x"; },
         "invalid endpoint label"},
        {"repeated label", [&](CapabilityStore& s) { first(s).endpoints[1].label = "Azure west"; },
         "invalid endpoint label"},
        {"label with a comma", [&](CapabilityStore& s) { first(s).endpoints[1].label = "a,b"; },
         "invalid endpoint label"},
        {"endpoint facts",
         [&](CapabilityStore& s) { first(s).endpoints[1].facts.efforts.payload.names = {"low", "low"}; },
         "duplicate native effort name"},
        {"endpoint default", [&](CapabilityStore& s) { first(s).endpoints[0].native_default = {test::cap::DefaultWord::State::Known, "x y"}; },
         "invalid native default"},
        {"top provider facts",
         [&](CapabilityStore& s) { first(s).top_provider->output_limit.value = 0; }, "zero token limit"},
        {"diagnostic with a full stop",
         [&](CapabilityStore& s) { first(s).diagnostics = {"catalog document is incomplete; missing fields remain unknown."}; },
         "unknown native diagnostic"},
        {"every known diagnostic",
         [&](CapabilityStore& s) {
             // Diagnostics are matched by their exact text. These five pass, while the case above
             // fails because of one added full stop.
             first(s).diagnostics = {
                 "exact model absent from this catalog document",
                 "OpenRouter top_provider is not a model-wide declaration",
                 "endpoint declarations require explicit routing selection",
                 "catalog document is incomplete; missing fields remain unknown",
                 "native effort default has no declared options; effort control remains unknown",
             };
         },
         ""},
        {"documents merge to another output limit",
         [&](CapabilityStore& s) { s.records[0].declarations[0].facts.output_limit.value = 64000; },
         "capability provenance disagrees with declaration"},
        {"merge failure passes through",
         [&](CapabilityStore& s) {
             // A copy, since auto drops the reference, so the first document keeps its values. The
             // new origin.document keeps the pair of source and origin unique, which gets this
             // document past the orphan check. The two output limits then disagree, and the
             // merge's own error must come out unchanged.
             auto other_document = first(s);
             other_document.origin.document = 0;
             other_document.facts.output_limit.value = 64000;
             s.records[0].provenance.push_back(other_document);
         },
         "conflicting catalog declarations"},
        {"declaration without documents is not compared",
         [](CapabilityStore& s) { s.records[0].declarations[2].facts.output_limit = {test::cap::TokenLimit::State::Known, 5}; },
         ""},
    });
}

// Reservations and publications point at a record through their scope, and a scope that matches
// none is an orphan. A reservation's revision must lie from 1 to the record's clock, while a
// publication's must be that of an existing declaration.
TEST(CapabilityStoreValidate, ReservationsPublicationsAndLegacyAccounts)
{
    // Many rules share a message, so here the case name tells which one is meant. A feed
    // publication may carry neither models nor the flag, and mode 2 may appear once at most. The
    // legacy value 65536 is one more than 16 bits hold.
    run_cases({
        {"reservation with unsafe feed",
         [](CapabilityStore& s) { s.reservations[1].source.feed_id = ""; }, "invalid feed identity"},
        {"reservation without record",
         [](CapabilityStore& s) { s.reservations[0].scope.model = "other"; }, "orphaned refresh reservation"},
        {"reservation revision 0", [](CapabilityStore& s) { s.reservations[0].revision = 0; },
         "invalid refresh reservation"},
        {"reservation past the clock", [](CapabilityStore& s) { s.reservations[0].revision = 11; },
         "invalid refresh reservation"},
        {"repeated reservation", [](CapabilityStore& s) { s.reservations[1].source = s.reservations[0].source; },
         "invalid refresh reservation"},
        {"publication without record",
         [](CapabilityStore& s) { s.publications[0].scope.provider = "x"; }, "orphaned catalog publication"},
        {"publication revision without declaration",
         [](CapabilityStore& s) { s.publications[0].revision = 2; }, "invalid catalog publication"},
        {"repeated publication",
         [](CapabilityStore& s) { s.publications[1] = s.publications[0]; }, "invalid catalog publication"},
        {"mode other than endpoints", [](CapabilityStore& s) { s.publications[0].modes = {1}; },
         "invalid catalog publication"},
        {"repeated mode", [](CapabilityStore& s) { s.publications[0].modes = {2, 2}; },
         "invalid catalog publication"},
        {"feed publication with a model",
         [](CapabilityStore& s) { s.publications[1].models.push_back(s.publications[0].models[0]); },
         "invalid catalog publication"},
        {"feed publication with a flag", [](CapabilityStore& s) { s.publications[1].flag = true; },
         "invalid catalog publication"},
        {"repeated published model",
         [](CapabilityStore& s) { s.publications[0].models[1].name = "gpt-5.1-codex"; }, "duplicate published model"},
        {"published name with a space",
         [](CapabilityStore& s) { s.publications[0].models[1].name = "gpt 5"; }, "invalid catalog model name"},
        {"published name with a scheme",
         [](CapabilityStore& s) { s.publications[0].models[1].name = "http://x"; }, "invalid catalog model name"},
        {"empty published name", [](CapabilityStore& s) { s.publications[0].models[1].name = ""; },
         "invalid catalog model name"},
        {"repeated list entry",
         [](CapabilityStore& s) { s.publications[0].models[0].lists[0].value = {"text", "text"}; },
         "invalid catalog metadata list"},
        {"129 list entries",
         [](CapabilityStore& s) {
             // The entries w0 to w128 are all different, because a repeated entry gives the same
             // message and would hide whether the count was checked.
             auto& list = s.publications[0].models[0].lists[0].value;
             list.clear();
             for (int i = 0; i < 129; ++i)
                 list.push_back("w" + std::to_string(i));
         },
         "invalid catalog metadata list"},
        {"unknown list is not looked at",
         [](CapabilityStore& s) {
             // The two empty, equal entries would fail in a known list. In the Unknown state the
             // payload means nothing, so validation must skip it.
             s.publications[0].models[0].lists[1] = {test::cap::FactValue<std::vector<std::string>>::State::Unknown,
                                                     {"", ""}};
         },
         ""},
        {"legacy value 65536",
         [](CapabilityStore& s) { s.legacy_accounts[0].models[0].extra = 65536; },
         "legacy catalog is ambiguous or unsupported; original retained"},
        {"legacy name with an equals sign",
         [](CapabilityStore& s) { s.legacy_accounts[0].models[1].name = "a=b"; },
         "legacy catalog is ambiguous or unsupported; original retained"},
        {"repeated legacy row",
         [](CapabilityStore& s) { s.legacy_accounts[0].models[1].name = "deepseek-v4-flash"; },
         "legacy catalog is ambiguous or unsupported; original retained"},
        {"legacy address with a scheme",
         [](CapabilityStore& s) { s.legacy_accounts[1].address = "a://b"; },
         "legacy catalog is ambiguous or unsupported; original retained"},
        {"repeated legacy account",
         [](CapabilityStore& s) { s.legacy_accounts[1].address = "openai"; }, "duplicate legacy account"},
    });
}

// Two sets of facts are equal when their states match and the payloads of the stated facts match.
// Leftover values under an unstated fact must not make them differ.
TEST(CapabilityStoreValidate, FactsEqualityIgnoresPayloadsOfUnstatedFacts)
{
    test::cap::NativeFacts a = quarnel::test::rich_facts();
    test::cap::NativeFacts b = a;
    EXPECT_TRUE(native_facts_equal(a, b));
    a.answer_limit.value = 7; // Unsupported: carries nothing
    EXPECT_TRUE(native_facts_equal(a, b));
    // The output limit is a stated fact, so here the same edit does count.
    a.output_limit.value = 7;
    EXPECT_FALSE(native_facts_equal(a, b));
    // Copying a into b again makes them equal, so each check that follows fails on its own single
    // change and not on an earlier one.
    b = a;
    // This change and the two below lie deeper, in a list element, in an effort default and in a
    // nested limit, so the comparison has to go down through every level.
    b.thinking_modes.payload[0].kind = test::cap::ThinkingMode::Kind::Enabled;
    EXPECT_FALSE(native_facts_equal(a, b));
    b = a;
    b.efforts.payload.default_effort.value = "low";
    EXPECT_FALSE(native_facts_equal(a, b));
    b = a;
    b.continuation.value.rounds.value = 4;
    EXPECT_FALSE(native_facts_equal(a, b));
}

} // namespace
} // namespace quarnel::accounts
