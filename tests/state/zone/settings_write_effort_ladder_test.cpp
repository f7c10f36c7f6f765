/*
 * Pins the exact wording given to effort ladders, short dates and control states. Tables of inputs
 * and expected texts drive the checks, and the functions under test write into a string the caller
 * passes in. The current time is an argument in plain seconds, so no result depends on the day the
 * tests run. The last test also switches the interface language, which is shared state, and puts
 * it back after each Russian text.
 */
#include "state/zone/local_date.h"
#include "state/lang/lang.h"
#include "state/settings/effort_ladder.h"

#include <gtest/gtest.h>

namespace quarnel::state {
namespace {

using ai::EffortLevel;

// Starts from EFFORT_SET_KNOWN rather than 0, because the cases below use a plain 0 where no
// levels are listed and still expect off..high. Each level sets the bit at its enum value, so
// order and repeats do not matter.
ai::EffortSet set_of(std::initializer_list<EffortLevel> levels)
{
    ai::EffortSet set = ai::EFFORT_SET_KNOWN;
    for (EffortLevel level : levels)
        set |= static_cast<ai::EffortSet>(1u << static_cast<unsigned>(level));
    return set;
}

// 2026-12-03 12:00 UTC and 2026-06-01 UTC.
constexpr uint64_t DEC_3_2026 = 1796299200;
constexpr uint64_t NOW_2026 = 1780272000;

TEST(EffortLadder, DescribesRangesListsAndSources)
{
    struct Case {
        EffortLadderInfo info;
        std::string_view model;
        std::string_view text;
    };
    // Three or more neighbouring levels collapse to first..last, as low to max does. A gap (low,
    // high, max) or a mere pair (off, low) stays a dotted list. With an Unknown source the
    // expected levels follow the model name and not the set given. A refusal time of 0 leaves the
    // date out.
    const Case cases[] = {
        {{EffortSource::Provider, EffortLevel::Off, 0, 0}, "gpt-x", "off..high (provider)"},
        {{EffortSource::Settings, EffortLevel::Off, 0,
             set_of({EffortLevel::Low, EffortLevel::Medium, EffortLevel::High, EffortLevel::Xhigh, EffortLevel::Max})},
            "gpt-x", "low..max (your settings)"},
        {{EffortSource::Documentation, EffortLevel::Off, 0, set_of({EffortLevel::Low, EffortLevel::High, EffortLevel::Max})},
            "gpt-x", "low\xC2\xB7high\xC2\xB7max (documentation)"},
        {{EffortSource::Provider, EffortLevel::Off, 0, set_of({EffortLevel::Off, EffortLevel::Low})}, "gpt-x",
            "off\xC2\xB7low (provider)"},
        {{EffortSource::Unknown, EffortLevel::Off, 0, set_of({EffortLevel::Off, EffortLevel::Low, EffortLevel::Medium})},
            "provider/ultramarine-1-pro", "low\xC2\xB7high\xC2\xB7max (unknown)"},
        {{EffortSource::Learned, EffortLevel::Xhigh, DEC_3_2026, 0}, "m", "off..high (learned: xhigh refused 03.12)"},
        {{EffortSource::Learned, EffortLevel::Max, 0, 0}, "m", "off..high (learned: max refused)"},
    };
    for (const Case& c : cases) {
        // The bracket already in the string must survive, which proves that the text is appended
        // and does not replace what was there.
        std::string out = "[";
        effort_ladder_describe(c.info, c.model, NOW_2026, out);
        EXPECT_EQ(out, "[" + std::string(c.text)) << c.text;
    }
}

TEST(EffortLadder, ListFormNeverCollapsesARange)
{
    // The same input reads off..high in the test above; here all four levels must be spelled out.
    EffortLadderInfo info{EffortSource::Provider, EffortLevel::Off, 0, 0};
    std::string out;
    effort_ladder_describe_list(info, "gpt-x", NOW_2026, out);
    EXPECT_EQ(out, "off\xC2\xB7low\xC2\xB7medium\xC2\xB7high (provider)");
    // Only the last path part counts: a provider named like the model changes nothing.
    EXPECT_EQ(effort_ladder_for_model(0, "ultramarine-1/gpt").size(), 4u);
}

TEST(EffortLadder, RefusalDateCarriesTheYearOnlyWhenItDiffers)
{
    struct Case {
        uint64_t time;
        uint64_t now;
        std::string_view text;
    };
    // The year is shown as its last two digits, so 2000 against 1970 gives "00" and 2099 against
    // 2100 gives "99".
    const Case cases[] = {
        {1764763200, 1796299200, "03.12.25"}, // 2025-12-03 against 2026
        {1796299200, 1780272000, "03.12"},
        {0, 0, "01.01"},
        {951782400, 0, "29.02.00"},        // a leap day
        {4102444799, 4102444800, "31.12.99"}, // the last second of 2099
    };
    for (const Case& c : cases) {
        std::string out;
        format_date_short(out, c.time, c.now);
        EXPECT_EQ(out, c.text) << c.time;
    }
}

TEST(EffortLadder, ControlStatesAndTheirTranslatedWords)
{
    using Shape = ControlDescription::Shape;
    struct Case {
        ControlDescription control;
        std::string_view english;
        std::string_view russian;
    };
    // Only the fixed words "unknown" and "not controlled" change with the language; defaults,
    // reasons, level names and the refused list read the same in both. A missing reason falls back
    // to the plain "not controlled", without a colon.
    const Case cases[] = {
        {{Shape::NotKnown, std::nullopt, {}, {}}, "unknown", "неизвестно"},
        {{Shape::NotKnown, "medium", {}, {}}, "unknown (default: medium)", "неизвестно (default: medium)"},
        {{Shape::NotControlled, std::nullopt, {}, {}}, "not controlled", "не управляется"},
        {{Shape::NotControlledBecause, "the model has no such field", {}, {}},
            "not controlled: the model has no such field", "не управляется: the model has no such field"},
        {{Shape::NotControlledBecause, std::nullopt, {}, {}}, "not controlled", "не управляется"},
        {{Shape::Values, std::nullopt, {}, {"max"}}, "none available (refused: max)", "none available (refused: max)"},
        {{Shape::Values, std::nullopt, {"low", "high"}, {"max", "xhigh"}}, "low\xC2\xB7high (refused: max, xhigh)",
            "low\xC2\xB7high (refused: max, xhigh)"},
        {{Shape::Values, std::nullopt, {"auto"}, {}}, "auto", "auto"},
    };
    for (const Case& c : cases) {
        std::string english;
        control_value_describe(c.control, english);
        EXPECT_EQ(english, c.english);
        set_ui_language(UiLanguage::Russian);
        std::string russian;
        control_value_describe(c.control, russian);
        // Restored before the comparison, so the next case's English text and later tests do not
        // run in Russian.
        set_ui_language(UiLanguage::English);
        EXPECT_EQ(russian, c.russian);
    }
}

} // namespace
} // namespace quarnel::state
