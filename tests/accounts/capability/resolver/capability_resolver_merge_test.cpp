/*
 * Checks how capability_facts_merge folds incoming native facts into an accumulated set, which it
 * changes in place while appending notes. A table pairs conflicting descriptions with the exact
 * refusal text, beside two pairs that must merge. The later tests compare the whole accumulated
 * result after a successful merge, then the order of the notes. Small builders set one fact on
 * otherwise default facts, so that a row's outcome can be traced to the fact it names.
 */
#include <gtest/gtest.h>

#include "accounts/capability/resolver/merge.h"
#include "tests/accounts/capability_resolver_fixture.h"

namespace quarnel::accounts {
namespace {

using namespace resolver_test;

// The merge runs in one direction, incoming into accumulated, so a row makes no statement about
// the swapped pair.
struct MergeCase {
    const char* name;
    NativeFacts accumulated;
    NativeFacts incoming;
    const char* refusal; // null: merges
};

// The other facts stay at their defaults, which do not conflict with anything: two sides built
// this way can only disagree over the one fact that was set.
NativeFacts with_output_limit(TokenLimit value) { NativeFacts f; f.output_limit = value; return f; }
NativeFacts with_output_control(ControlRange value) { NativeFacts f; f.output_control = value; return f; }
NativeFacts with_off(OffValue value) { NativeFacts f; f.off_value = value; return f; }
NativeFacts merge_with_efforts(Control<EffortOptions> value) { NativeFacts f; f.efforts = value; return f; }
NativeFacts with_modes(ControlState state, std::vector<ThinkingMode> modes) { NativeFacts f; f.thinking_modes = {state, modes}; return f; }
NativeFacts with_verbosity(ControlState state, DefaultWord def) { NativeFacts f; f.verbosity = {state, def}; return f; }
NativeFacts with_accounting(FactValue<bool> value) { NativeFacts f; f.budget_accounting = value; return f; }

TEST(CapabilityFactsMerge, RefusesDescriptionsThatCannotBothHold) {
    const auto known_true = FactValue<bool>{FactValue<bool>::State::Known, true};
    const auto known_false = FactValue<bool>{FactValue<bool>::State::Known, false};
    // This side declares a control range of 1024 to 64000 and no output limit. The incoming limit
    // of 1000 is valid by itself and conflicts only with the minimum of 1024, so the refusal
    // depends on comparing two different facts once they are combined.
    NativeFacts limit_below_minimum = with_output_control(controllable(1024, 64000));
    NativeFacts zero;
    // A known limit of zero is refused even against an empty accumulated side. The row therefore
    // covers the rules for a single record, not a disagreement between two.
    zero.input_limit = known_limit(0);
    // Equality is strict in these rows: the Enabled mode does not match a Native mode spelled
    // "enabled", and Omit does not match DisabledMode although both describe a way to turn
    // thinking off. Unsupported limits on both sides agree and merge, while unsupported against
    // 64000 is a contradiction.
    const MergeCase cases[] = {
        {"a limit against an unsupported claim", with_output_limit(known_limit(64000)), with_output_limit(unsupported_limit()),
         "incompatible supported and unsupported limit claims"},
        {"ranges that do not overlap", with_output_control(controllable(1, 100)), with_output_control(controllable(200, 300)),
         "independent token ranges have an empty intersection"},
        {"different off words", with_off(off(OffValue::State::Word, "none")), with_off(off(OffValue::State::Word, "off")),
         "incompatible descriptions of the same capability fact"},
        {"omit against the disabled mode", with_off(off(OffValue::State::Omit)), with_off(off(OffValue::State::DisabledMode)),
         "incompatible descriptions of the same capability fact"},
        {"off against unsupported off", with_off(off(OffValue::State::Omit)), with_off(off(OffValue::State::Unsupported)),
         "incompatible descriptions of the same capability fact"},
        {"different budget accounting", with_accounting(known_true), with_accounting(known_false),
         "incompatible descriptions of the same capability fact"},
        {"no common effort", merge_with_efforts(efforts(ControlState::Controllable, {"low"})),
         merge_with_efforts(efforts(ControlState::Controllable, {"high"})),
         "applicable capabilities have no common value; select another route or model"},
        {"no common thinking mode", with_modes(ControlState::Controllable, {mode(ThinkingMode::Kind::Enabled)}),
         with_modes(ControlState::Controllable, {mode(ThinkingMode::Kind::Native, "enabled")}),
         "applicable capabilities have no common value; select another route or model"},
        {"fixed verbosity with different defaults", with_verbosity(ControlState::Fixed, default_word("low")),
         with_verbosity(ControlState::Fixed, default_word("high")), "independent verbosity declarations disagree"},
        {"fixed against controllable verbosity", with_verbosity(ControlState::Fixed, default_word("low")),
         with_verbosity(ControlState::Controllable, default_word("low")), "independent verbosity declarations disagree"},
        {"controllable verbosity defaults of different kinds", with_verbosity(ControlState::Controllable, default_word("low")),
         with_verbosity(ControlState::Controllable, no_default()),
         "conflicting native defaults for the same fact; refresh catalog"},
        {"an incoming side that breaks the record rules", NativeFacts{}, zero, "zero token limit"},
        {"a merged limit below the control's minimum", limit_below_minimum, with_output_limit(known_limit(1000)),
         "independent token limits have an empty intersection"},
        {"omit against omit", with_off(off(OffValue::State::Omit)), with_off(off(OffValue::State::Omit)), nullptr},
        {"unsupported limits", with_output_limit(unsupported_limit()), with_output_limit(unsupported_limit()), nullptr},
    };
    for (const auto& c : cases) {
        // The merge writes into its first argument and the row is const, so it works on a copy.
        NativeFacts accumulated = c.accumulated;
        ResolutionNotes notes;
        auto merged = capability_facts_merge(accumulated, c.incoming, notes);
        if (c.refusal) {
            // Stops before error() is read, since a merge that succeeded has no refusal to
            // compare.
            ASSERT_FALSE(merged) << c.name;
            EXPECT_EQ(merged.error().message(), c.refusal) << c.name;
        } else {
            // GoogleTest evaluates the streamed operands only when the expectation fails, so
            // error() is not touched after a successful merge.
            EXPECT_TRUE(merged) << c.name << ": " << merged.error().message();
        }
    }
}

// Overlapping facts are reduced to what both sides allow. The limits 64000 and 32000 give 32000,
// and the ranges 1 to 64000 and 1024 to 128000 give 1024 to 64000.
TEST(CapabilityFactsMerge, IntersectsLimitsRangesAndOptions) {
    NativeFacts acc;
    acc.output_limit = known_limit(64000);
    acc.output_control = controllable(1, 64000);
    acc.efforts = efforts(ControlState::Controllable, {"low", "medium", "high"}, default_word("medium"));
    acc.thinking_modes = {ControlState::Controllable,
                          {mode(ThinkingMode::Kind::Enabled), mode(ThinkingMode::Kind::Adaptive)}};
    NativeFacts in;
    in.output_limit = known_limit(32000);
    in.output_control = fixed(1024, 128000);
    // Only "high" is common to both lists. The accumulated default "medium" falls outside it just
    // as the incoming "max" does, so neither default survives.
    in.efforts = efforts(ControlState::Controllable, {"high", "max"}, default_word("max"));
    in.thinking_modes = {ControlState::Fixed, {mode(ThinkingMode::Kind::Adaptive)}};
    ResolutionNotes notes;
    ASSERT_TRUE(capability_facts_merge(acc, in, notes));

    NativeFacts expected;
    expected.output_limit = known_limit(32000);
    // Fixed wins over Controllable, whichever range was wider. The maximum stays at 64000 although
    // the merged output limit is 32000: the limit does not cut the range.
    expected.output_control = fixed(1024, 64000);
    // The incoming default names an option that is not common: it is dropped.
    expected.efforts = efforts(ControlState::Controllable, {"high"});
    expected.thinking_modes = {ControlState::Fixed, {mode(ThinkingMode::Kind::Adaptive)}};
    EXPECT_EQ(acc, expected);
    std::vector<FactKind> kinds;
    for (const auto& n : notes) {
        EXPECT_EQ(n.tag, ResolutionNote::Tag::Narrowed);
        kinds.push_back(n.kind);
    }
    // Notes follow the order in which facts are merged, with thinking modes ahead of efforts, so
    // this comparison fails if the merge steps are reordered.
    EXPECT_EQ(kinds, (std::vector<FactKind>{FactKind::OutputLimit, FactKind::OutputControl, FactKind::ThinkingModes,
                                            FactKind::Efforts}));
}

// An unsupported control replaces a controllable one, unlike an unsupported token limit, which the
// refusal table rejects against a known limit.
TEST(CapabilityFactsMerge, UnsupportedControlWinsAndLimitsComeFirst) {
    NativeFacts acc = merge_with_efforts(efforts(ControlState::Controllable, {"low"}));
    NativeFacts in;
    in.efforts = {ControlState::Unsupported, {}};
    // Efforts, accounting and answer limit are set in the reverse of the expected note order,
    // which shows that the order comes from the merge and not from the caller.
    in.budget_accounting = {FactValue<bool>::State::Known, true};
    in.answer_limit = known_limit(100);
    ResolutionNotes notes;
    ASSERT_TRUE(capability_facts_merge(acc, in, notes));
    EXPECT_EQ(acc.efforts.state, ControlState::Unsupported);
    // Must stop the test on a wrong size, because the next lines index the notes.
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].kind, FactKind::AnswerLimit);
    EXPECT_EQ(notes[1].kind, FactKind::BudgetAccounting);
    EXPECT_EQ(notes[2].kind, FactKind::Efforts);

    // Only a verbosity fact: exactly one note.
    notes.clear();
    // The accumulated side has no verbosity yet, and taking over a first declaration still counts
    // as Narrowed. The note has zero counts and no text.
    ASSERT_TRUE(capability_facts_merge(acc, with_verbosity(ControlState::Controllable, default_word("low")), notes));
    EXPECT_EQ(notes, (ResolutionNotes{{ResolutionNote::Tag::Narrowed, FactKind::Verbosity, 0, 0, {}}}));
}

} // namespace
} // namespace quarnel::accounts
