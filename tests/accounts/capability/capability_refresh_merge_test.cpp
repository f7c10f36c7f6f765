// Catalog declaration merge: agreement between documents, the running default effort, and the
// layering of an older reading under a newer one.
#include "accounts/capability/declaration_merge.h"

#include "tests/accounts/capability_store_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace quarnel::accounts {
namespace {

namespace cap = ai::capability;
using State = cap::TokenLimit::State;

// Feeds small hand-made catalog documents to the merge and checks either the combined facts or the
// error text. Merging treats its documents as equals: an unknown fact gives way to a stated one,
// and two different stated facts are an error. Filling, tested last, ranks its two readings
// instead, so the upper one wins and the lower only supplies what is missing. A default effort
// travels beside the facts until the efforts are merged, and is then placed among them and
// checked.
cap::CapabilityScope merge_scope()
{
    cap::CapabilityScope merge_scope = quarnel::test::scope_named("openrouter");
    merge_scope.model = "m-1";
    return merge_scope;
}

// Starts from facts that are all unknown and lets the edit state the few a case needs. The pending
// default is kept outside the facts, since a document may name a default without listing any
// efforts.
NativeCatalogResult document(const std::function<void(NativeFacts&)>& edit,
                             cap::DefaultWord pending = {})
{
    NativeCatalogResult result;
    result.scope = merge_scope();
    edit(result.facts);
    result.pending_effort_default = std::move(pending);
    return result;
}

void output_limit(NativeFacts& facts, uint64_t limit)
{
    facts.output_limit = {State::Known, limit};
}

// The default given here sits inside the efforts and is compared along with them, unlike the
// pending default of a document, which is placed only after merging.
cap::Control<cap::EffortOptions> refresh_efforts(std::vector<std::string> names, cap::DefaultWord default_effort = {})
{
    return {cap::ControlState::Controllable, {std::move(names), std::move(default_effort)}};
}

const cap::DefaultWord HIGH{cap::DefaultWord::State::Known, "high"};

// Returns an empty string when the merge succeeds, so a table can hold successes and failures in
// one column.
std::string merge_message(const std::vector<NativeCatalogResult>& documents)
{
    auto merged = catalog_declarations_merge(merge_scope(), documents);
    return merged ? "" : merged.error().message();
}

// An empty list is a valid input: the result takes the scope that was asked for and states
// nothing.
TEST(CapabilityRefreshMerge, NoDocumentsGiveEveryFactUnknown)
{
    auto merged = catalog_declarations_merge(merge_scope(), {});
    ASSERT_TRUE(merged) << merged.error().message();
    EXPECT_EQ(merged->facts, NativeFacts{});
    EXPECT_EQ(merged->scope, merge_scope());
}

// The two documents state different facts, so the result needs one from each. Running both orders
// shows that a later silent document does not erase an earlier value.
TEST(CapabilityRefreshMerge, UnknownYieldsInEitherOrder)
{
    const NativeCatalogResult stated = document([](NativeFacts& f) { output_limit(f, 64000); });
    const NativeCatalogResult silent = document([](NativeFacts& f) { f.context_window = {State::Known, 200000}; });
    for (const auto& documents : {std::vector{stated, silent}, std::vector{silent, stated}}) {
        auto merged = catalog_declarations_merge(merge_scope(), documents);
        ASSERT_TRUE(merged) << merged.error().message();
        EXPECT_EQ(merged->facts.output_limit.value, 64000u);
        EXPECT_EQ(merged->facts.context_window.value, 200000u);
    }
}

TEST(CapabilityRefreshMerge, StatedFactsMustAgree)
{
    using cap::ThinkingMode;
    // The same two modes in both orders. The lists are compared as sequences, so the order counts
    // as part of the statement.
    const cap::Control<std::vector<ThinkingMode>> enabled_adaptive{
        cap::ControlState::Controllable, {{ThinkingMode::Kind::Enabled, {}}, {ThinkingMode::Kind::Adaptive, {}}}};
    const cap::Control<std::vector<ThinkingMode>> adaptive_enabled{
        cap::ControlState::Controllable, {{ThinkingMode::Kind::Adaptive, {}}, {ThinkingMode::Kind::Enabled, {}}}};
    struct Case {
        const char* name;
        std::function<void(NativeFacts&)> first;
        std::function<void(NativeFacts&)> second;
        std::string message;
    };
    const std::string conflict = "conflicting catalog declarations";
    // An empty message means the pair merges. Unsupported is a statement and clashes with a limit,
    // unlike unknown, and a range of 1 to 8 clashes with itself if one side is fixed and the other
    // controllable. Effort lists are not joined, even when one contains the other. A known
    // continuation is compared whole: 3 rounds against unknown rounds conflicts, because the
    // unknown part is not filled in from the other side.
    const std::vector<Case> cases = {
        {"equal limits", [](NativeFacts& f) { output_limit(f, 64000); }, [](NativeFacts& f) { output_limit(f, 64000); }, ""},
        {"different limits", [](NativeFacts& f) { output_limit(f, 64000); }, [](NativeFacts& f) { output_limit(f, 32000); }, conflict},
        {"limit against unsupported", [](NativeFacts& f) { output_limit(f, 64000); },
         [](NativeFacts& f) { f.output_limit = {State::Unsupported, 0}; }, conflict},
        {"fixed against controllable range", [](NativeFacts& f) { f.output_control = {cap::ControlState::Fixed, {1, 8}}; },
         [](NativeFacts& f) { f.output_control = {cap::ControlState::Controllable, {1, 8}}; }, conflict},
        {"thinking modes in another order", [&](NativeFacts& f) { f.thinking_modes = enabled_adaptive; },
         [&](NativeFacts& f) { f.thinking_modes = adaptive_enabled; }, conflict},
        {"thinking modes against unknown", [&](NativeFacts& f) { f.thinking_modes = enabled_adaptive; },
         [](NativeFacts&) {}, ""},
        {"effort names differ", [](NativeFacts& f) { f.efforts = refresh_efforts({"low", "high"}); },
         [](NativeFacts& f) { f.efforts = refresh_efforts({"low", "high", "xhigh"}); }, conflict},
        {"unsupported efforts against declared", [](NativeFacts& f) { f.efforts = {cap::ControlState::Unsupported, {}}; },
         [](NativeFacts& f) { f.efforts = refresh_efforts({"low"}); }, conflict},
        {"effort defaults differ", [](NativeFacts& f) { f.efforts = refresh_efforts({"low", "high"}, HIGH); },
         [](NativeFacts& f) { f.efforts = refresh_efforts({"low", "high"}, {cap::DefaultWord::State::Known, "low"}); }, conflict},
        {"off words differ", [](NativeFacts& f) { f.off_value = {cap::OffValue::State::Word, "none"}; },
         [](NativeFacts& f) { f.off_value = {cap::OffValue::State::Word, "off"}; }, conflict},
        {"continuation parts differ",
         [](NativeFacts& f) { f.continuation = {cap::FactValue<cap::ContinuationLimit>::State::Known, {{cap::FactValue<uint32_t>::State::Known, 3}, {}}}; },
         [](NativeFacts& f) { f.continuation = {cap::FactValue<cap::ContinuationLimit>::State::Known, {{}, {}}}; }, conflict},
    };
    // Each pair is merged both ways round, since agreement must not depend on which document was
    // read first.
    for (const Case& c : cases) {
        EXPECT_EQ(merge_message({document(c.first), document(c.second)}), c.message) << c.name;
        EXPECT_EQ(merge_message({document(c.second), document(c.first)}), c.message) << c.name << " (reversed)";
    }
}

TEST(CapabilityRefreshMerge, RunningDefaultGoesToDeclaredEffortsOnly)
{
    // Declared efforts take the documents' default.
    auto merged = catalog_declarations_merge(
        merge_scope(), {document([](NativeFacts& f) { f.efforts = refresh_efforts({"low", "high"}); }, HIGH),
                  document([](NativeFacts&) {})});
    ASSERT_TRUE(merged) << merged.error().message();
    // The default arrived as the first document's pending word and now sits in the merged efforts;
    // the silent second document did not disturb it.
    EXPECT_EQ(merged->facts.efforts.payload.default_effort, HIGH);

    // Without declared efforts the default is dropped and the result is valid.
    merged = catalog_declarations_merge(merge_scope(), {document([](NativeFacts&) {}, HIGH)});
    ASSERT_TRUE(merged) << merged.error().message();
    EXPECT_EQ(merged->facts, NativeFacts{});

    // A default that is not among the declared names fails the final check.
    EXPECT_EQ(merge_message({document([](NativeFacts& f) { f.efforts = refresh_efforts({"low", "medium"}); }, HIGH)}),
              "default effort is not declared");

    // Two documents naming different defaults disagree even before the efforts are merged.
    EXPECT_EQ(merge_message({document([](NativeFacts&) {}, HIGH),
                             document([](NativeFacts&) {}, {cap::DefaultWord::State::Known, "low"})}),
              "conflicting catalog declarations");
}

TEST(CapabilityRefreshMerge, DocumentsOfAnotherScopeOrBrokenFactsAreRefused)
{
    NativeCatalogResult other = document([](NativeFacts&) {});
    // Only this identity differs while provider and model stay the same, which is enough to make
    // it another scope.
    other.scope.identity_c = quarnel::test::identity_filled(9);
    EXPECT_EQ(merge_message({document([](NativeFacts&) {}), other}), "catalog documents belong to different scopes");

    // A known limit of zero is invalid even with a single document and nothing to conflict with.
    // The test requires some error without fixing its wording.
    NativeCatalogResult zero = document([](NativeFacts& f) { output_limit(f, 0); });
    EXPECT_NE(merge_message({zero}), "");
}

// Stored provenance entries go through the same merge. Their native_default plays the part of the
// pending default, so the first entry's high lands in the efforts although its own facts name no
// default. This call returns the facts themselves rather than a whole result.
TEST(CapabilityRefreshMerge, KeptDocumentsMergeWithTheirDefaults)
{
    cap::CapabilityProvenance first;
    first.facts.efforts = refresh_efforts({"low", "high"});
    first.native_default = HIGH;
    cap::CapabilityProvenance second;
    output_limit(second.facts, 8192);
    auto merged = catalog_documents_merge_facts(merge_scope(), {first, second});
    ASSERT_TRUE(merged) << merged.error().message();
    EXPECT_EQ(merged->efforts.payload.default_effort, HIGH);
    EXPECT_EQ(merged->output_limit.value, 8192u);
}

TEST(CapabilityRefreshMerge, FillLaysTheOlderReadingUnderTheNewer)
{
    NativeFacts upper;
    upper.output_limit = {State::Known, 100000};
    upper.efforts = refresh_efforts({"low", "high"});
    // The continuation is known but states only its rounds, 2, and leaves the tokens unknown, so
    // it is partly open to filling.
    upper.continuation = {cap::FactValue<cap::ContinuationLimit>::State::Known, {{cap::FactValue<uint32_t>::State::Known, 2}, {}}};
    NativeFacts lower;
    lower.output_limit = {State::Known, 200000};
    lower.context_window = {State::Known, 200000};
    lower.efforts = refresh_efforts({"low", "medium"}, HIGH);
    lower.continuation = {cap::FactValue<cap::ContinuationLimit>::State::Known,
                          {{cap::FactValue<uint32_t>::State::Known, 5}, {State::Known, 4096}}};
    // Differences are no error here, unlike in a merge: 100000 stays although the lower reading
    // says 200000. The upper facts are changed in place, so the order of the arguments decides
    // which reading wins.
    native_facts_fill_unknown(upper, lower);
    EXPECT_EQ(upper.output_limit.value, 100000u);
    EXPECT_EQ(upper.context_window.value, 200000u);
    // The names stay the upper's; only the missing default is taken.
    EXPECT_EQ(upper.efforts.payload.names, (std::vector<std::string>{"low", "high"}));
    // The lower list differs from the upper one, yet its default can be taken because high is
    // among the upper names too.
    EXPECT_EQ(upper.efforts.payload.default_effort, HIGH);
    // Filling reaches inside the continuation: the upper's 2 rounds beat the lower's 5, and the
    // unknown tokens become 4096. A merge would have reported these two values as a conflict.
    EXPECT_EQ(upper.continuation.value.rounds.value, 2u);
    EXPECT_EQ(upper.continuation.value.tokens.value, 4096u);
}

} // namespace
} // namespace quarnel::accounts
