/*
 * Checks how the effort for a model call is settled in two stages. First a wanted level is found:
 * the model's own entry, then the suffix in its name, then the effort key, then the caller's
 * fallback. That level is then fitted to what the model offers, taken from the given set, the
 * [levels] entry or a built-in list.
 */
#include "state/settings/effort_choice.h"

#include <gtest/gtest.h>

namespace quarnel::state {
namespace {

using L = ai::EffortLevel;

// Sets one bit per level on top of the known flag. choice_set({}) therefore means "known to have
// no levels", which gives Off, while a plain 0 means no set was given and the levels are looked up
// elsewhere.
constexpr ai::EffortSet choice_set(std::initializer_list<L> levels)
{
    ai::EffortSet set = ai::EFFORT_SET_KNOWN;
    for (L level : levels)
        set |= ai::EffortSet(1u << uint8_t(level));
    return set;
}

TEST(EffortChoose, TheWantedLevelIsSnappedToTheModelsLevels)
{
    // A missing level usually falls to the nearest one below, as medium does to low. Wanting high
    // where only low and xhigh exist goes up to xhigh instead, and off, with nothing below it,
    // takes the lowest level.
    const struct {
        const char* what;
        std::string reference;
        L fallback;
        ai::EffortSet set;
        L chosen;
    } cases[] = {
        {"default list, high wanted", "m@openai", L::High, 0, L::High},
        {"default list, max wanted: its highest", "m@openai", L::Max, 0, L::High},
        {"medium below high and max", "ultramarine-1-large@openai", L::Medium, 0, L::Low},
        {"off below every level: the first", "vendor/ultramarine-1-large@openai", L::Off, 0, L::Low},
        {"high wanted, only xhigh", "m@openai", L::High, choice_set({L::Low, L::Xhigh}), L::Xhigh},
        {"the name's suffix before the fallback", "m-low@openai", L::High, 0, L::Low},
        {"a known set with no level", "m@openai", L::High, choice_set({}), L::Off},
    };
    for (const auto& c : cases)
        EXPECT_EQ(effort_choose(Settings{}, c.reference, c.fallback, c.set), c.chosen) << c.what;
}

TEST(EffortChoose, ThePersonsLevelsComeBeforeTheNameAndTheDefault)
{
    Settings settings;
    settings.effort = L::Medium;
    // tuned-low has an entry that contradicts its suffix, to show which one counts. quick-fast and
    // slow both ask for max, but only the fast one may go past the default list's highest level,
    // high.
    settings.model_efforts = {{"tuned", L::Low}, {"tuned-low", L::High}, {"quick-fast", L::Max}, {"slow", L::Max}};
    // g is listed without a suffix, so g-medium on antigravity must be looked up as g. Its medium
    // is not among low and high and falls to low.
    settings.model_levels = {{"narrow", choice_set({L::Low, L::Medium})}, {"g", choice_set({L::Low, L::High})}};
    const struct {
        const char* what;
        std::string reference;
        ai::EffortSet set;
        L chosen;
    } cases[] = {
        {"the model's own entry", "tuned@openai", 0, L::Low},
        {"the entry over the suffix", "tuned-low@openai", 0, L::High},
        {"the suffix over the effort key", "other-low@openai", 0, L::Low},
        {"the effort key over the fallback", "other@openai", 0, L::Medium},
        {"a fast model keeps its extended level", "quick-fast@openai", 0, L::Max},
        {"another model's max is snapped", "slow@openai", 0, L::High},
        {"the [levels] entry when no set is given", "narrow@openai", 0, L::Medium},
        {"an antigravity model's levels under its bare name", "g-medium@antigravity", 0, L::Low},
        {"a given set over the [levels] entry", "narrow@openai", choice_set({L::Low}), L::Low},
    };
    for (const auto& c : cases)
        EXPECT_EQ(effort_choose(settings, c.reference, L::High, c.set), c.chosen) << c.what;
}

} // namespace
} // namespace quarnel::state
