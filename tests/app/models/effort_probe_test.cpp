// A model's answer to an effort probe: the set each form gives, the probe kept only for the
// current model and account, and the levels the current model then accepts.
#include "app/models/effort_probe.h"
#include "app/models/effort_rules.h"
#include "session/app_event.h"
#include "app/models/models_state.h"

#include <gtest/gtest.h>

namespace quarnel::app {
namespace {

using L = ai::EffortLevel;
using Kind = session::EffortProbeKind;

// Gives the level's bit alone, without the known mark, so the expected sets below have to add that
// mark themselves.
constexpr ai::EffortSet bit(L level) { return ai::EffortSet(1u << uint8_t(level)); }

// The defaults let a case spell out only what its kind uses: a word for NativeWord, a list for
// Names, flags where they matter.
session::EffortProbeRecord probe(Kind kind, std::string word = {}, std::vector<std::string> names = {},
                                 uint8_t flags = 0)
{
    return session::EffortProbeRecord{kind, std::move(word), std::move(names), flags};
}

TEST(EffortProbe, EachFormGivesItsSet)
{
    const ai::EffortSet KNOWN = ai::EFFORT_SET_KNOWN;
    struct Case {
        const char* name;
        session::EffortProbeRecord record;
        ai::EffortSet set;
    };
    // The known mark separates an answer without a usable level from no answer at all. The word
    // "turbo" gives the mark alone, while Unknown gives 0, or just the 0x40 it came with. Several
    // words may share a level, as "minimal" and "low" both set Low, and a missing control counts
    // as Off.
    const Case cases[] = {
        {"none is off", probe(Kind::NativeWord, "none"), ai::EffortSet(KNOWN | bit(L::Off))},
        {"low", probe(Kind::NativeWord, "low"), ai::EffortSet(KNOWN | bit(L::Low))},
        {"minimal is low", probe(Kind::NativeWord, "minimal"), ai::EffortSet(KNOWN | bit(L::Low))},
        {"medium", probe(Kind::NativeWord, "medium"), ai::EffortSet(KNOWN | bit(L::Medium))},
        {"high", probe(Kind::NativeWord, "high"), ai::EffortSet(KNOWN | bit(L::High))},
        {"xhigh", probe(Kind::NativeWord, "xhigh"), ai::EffortSet(KNOWN | bit(L::Xhigh))},
        {"max", probe(Kind::NativeWord, "max"), ai::EffortSet(KNOWN | bit(L::Max))},
        {"an unknown word", probe(Kind::NativeWord, "turbo"), KNOWN},
        {"no word", probe(Kind::NativeWord), KNOWN},
        {"no control", probe(Kind::NoControl), ai::EffortSet(KNOWN | bit(L::Off))},
        {"no control, other form", probe(Kind::NoControlAlt), ai::EffortSet(KNOWN | bit(L::Off))},
        {"a list of names", probe(Kind::Names, {}, {"low", "high", "max"}),
         ai::EffortSet(KNOWN | bit(L::Low) | bit(L::High) | bit(L::Max))},
        {"the probe's flags stay", probe(Kind::Names, {}, {"high"}, 0x40), ai::EffortSet(KNOWN | 0x40 | bit(L::High))},
        {"nothing known keeps the flags alone", probe(Kind::Unknown, {}, {}, 0x40), 0x40},
        {"nothing known, no flags", probe(Kind::Unknown), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(effort_probe_set(c.record), c.set) << c.name;
}

// The model and account that a probe has to match in the tests below. The effort level stays at
// its default until a test sets it.
AppState current_state()
{
    AppState state;
    state.current_model = "gpt-6";
    state.current_account = "openai";
    return state;
}

session::AppEventModelEffortsLoaded loaded(std::string model, std::string account, session::EffortProbeRecord record,
                                           uint8_t tier_mode)
{
    return session::AppEventModelEffortsLoaded{std::move(model), std::move(account), std::move(record), tier_mode};
}

TEST(EffortProbe, AProbeOfAnotherModelOrAccountStoresNothing)
{
    // Each pair differs from the current one in a single part, so both comparisons are exercised
    // alone. The second shows that the account is compared whole: "openai/work" is not "openai".
    for (const auto& [model, account] : {std::pair{"gpt-5", "openai"}, std::pair{"gpt-6", "openai/work"}}) {
        AppState state = current_state();
        // The list is held in a variable because begin and end must come from the same object. Its
        // levels are copied before the probe arrives, so the later comparison is with the old
        // values.
        const ai::EffortList list = app_effort_levels(state);
        const std::vector<L> before(list.levels().begin(), list.levels().end());
        effort_probe_apply(state, loaded(model, account, probe(Kind::NativeWord, "high"), 3));
        EXPECT_FALSE(state.models->effort_probe) << model << " " << account;
        // The ignored probe carried tier mode 3. Asking for the current pair must still give the
        // unknown value, which shows that the mode is dropped together with the set.
        EXPECT_EQ(effort_probe_tier_mode(state, "openai", "gpt-6"), TIER_MODE_UNKNOWN);
        const ai::EffortList after = app_effort_levels(state);
        EXPECT_EQ(std::vector<L>(after.levels().begin(), after.levels().end()), before);
    }
}

TEST(EffortProbe, TheCurrentModelsProbeDecidesItsLevels)
{
    AppState state = current_state();
    // "minimal" counts as Low, so the three names become Low, Medium and Xhigh, and the tier mode
    // 3 is stored beside them.
    effort_probe_apply(state, loaded("gpt-6", "openai", probe(Kind::Names, {}, {"minimal", "medium", "xhigh"}), 3));
    ASSERT_TRUE(state.models->effort_probe);
    EXPECT_EQ(state.models->effort_probe->state, EffortProbeState::HoldsSet);
    EXPECT_FALSE(state.models->effort_probe->single_word_declaration);
    EXPECT_EQ(effort_probe_tier_mode(state, "openai", "gpt-6"), 3);
    const ai::EffortList levels = app_effort_levels(state);
    EXPECT_EQ(std::vector<L>(levels.levels().begin(), levels.levels().end()),
              (std::vector<L>{L::Low, L::Medium, L::Xhigh}));

    // A probe that learned nothing holds no set, and the model's ladder stands again.
    effort_probe_apply(state, loaded("gpt-6", "openai", probe(Kind::Unknown), 8));
    // The record's set is 0, without the known mark. It replaces the earlier answer instead of
    // leaving the three named levels in place, so the count goes from three to four.
    EXPECT_EQ(state.models->effort_probe->state, EffortProbeState::HoldsNoSet);
    EXPECT_EQ(app_effort_levels(state).size(), 4u);

    // A native word holds a set always, and one level that is not Off is the level in use.
    state.effort_level = L::Medium;
    // Applying the probe writes the level in use as well as the stored answer: Medium, set just
    // above, becomes High without a further call.
    effort_probe_apply(state, loaded("gpt-6", "openai", probe(Kind::NativeWord, "high"), 8));
    EXPECT_EQ(state.models->effort_probe->state, EffortProbeState::HoldsSet);
    EXPECT_TRUE(state.models->effort_probe->single_word_declaration);
    EXPECT_EQ(state.effort_level, L::High);
}

} // namespace
} // namespace quarnel::app
