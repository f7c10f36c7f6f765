// The preferences table: value texts, the values read back from the settings, the search
// matcher, and the typed values' reading, bounds and steps.
#include "app/models/settings_prefs.h"
#include "app/models/settings_prefs_edit.h"
#include "app/models/settings_window.h"
#include "app/app_state.h"
#include "session/run/setup/agent_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "state/lang/lang.h"

namespace quarnel::app {
namespace {

// One expected text: the stored number is in the preference's own unit, so 250 for id 16 reads
// "$2.50", while 90 reads "90 s" for id 21 and "1 h 30 min" for id 15.
struct ValueCase {
    uint8_t id;
    uint64_t value;
    std::string_view text;
};

TEST(SettingsPrefs, ValueTextsFollowTheirKindsAndTheirZeroWords)
{
    // Zero has its own word per preference, and id 5 has a word at both ends: 0 is "no waking",
    // 4294967295 "no limit". A number is shortened only when nothing is lost: 250000 gives "250k",
    // but 250500 stays in full, as 1000 bytes do. Value 7 of id 20 and the id 49 have no text, so
    // both give an empty string.
    const ValueCase cases[] = {
        {9, 0, "no limit"},          {25, 0, "never"},           {0, 0, "no ceiling"},      {5, 0, "no waking"},
        {5, 4294967295u, "no limit"}, {14, 0, "off"},             {10, 1048576, "1 MiB"},    {10, 65536, "64 KiB"},
        {10, 1000, "1000 B"},        {21, 90, "90 s"},           {21, 120, "2 min"},        {21, 7200, "2 h"},
        {7, 1000000, "1M"},          {7, 250000, "250k"},        {7, 250500, "250500"},     {15, 90, "1 h 30 min"},
        {15, 60, "1 h"},             {15, 45, "45 min"},         {16, 250, "$2.50"},        {16, 205, "$2.05"},
        {16, 500, "$5"},             {1, 9, "max"},              {2, 1, "off"},             {2, 0, "usual"},
        {12, 60, "1 h"},             {3, 1, "[\u221a] on"},     {13, 0, "[ ] off"},        {6, 80, "80%"},
        {26, 3, "off"},              {34, 2, "context.dev"},     {20, 7, ""},               {49, 1, ""},
    };
    for (const ValueCase& c : cases)
        EXPECT_EQ(preference_value_text(c.id, c.value), c.text) << "id " << int(c.id) << " value " << c.value;
}

// In the Russian UI the value words and units are Russian; numbers stay, and only the values
// that are names (effort levels, the settings file's choices) keep their Latin letters.
TEST(SettingsPrefs, RussianValueTextsHaveNoEnglishWord)
{
    // The language is shared by the whole process and is set back at the end. The checks in
    // between are EXPECT, which go on after a failure; an ASSERT here would return early and leave
    // the later tests in Russian.
    state::set_ui_language(state::UiLanguage::Russian);
    const ValueCase cases[] = {
        {9, 0, "\u0431\u0435\u0437 \u043b\u0438\u043c\u0438\u0442\u0430"},
        {25, 0, "\u043d\u0438\u043a\u043e\u0433\u0434\u0430"},
        {2, 0, "\u043e\u0431\u044b\u0447\u043d\u044b\u0439"},
        {15, 90, "1 \u0447 30 \u043c\u0438\u043d"},
        {10, 65536, "64 \u041a\u0438\u0411"},
        {3, 1, "[\u221a] \u0432\u043a\u043b."},
        {2, 3, "medium"},
    };
    for (const ValueCase& c : cases)
        EXPECT_EQ(preference_value_text(c.id, c.value), c.text) << "id " << int(c.id) << " value " << c.value;
    // Two ASCII letters side by side count as a word, so a lone letter after a number passes. The
    // bound is written i + 1 < size because size() - 1 would wrap on an empty text, and the casts
    // are there because isalpha is undefined for negative values.
    const auto english_word = [](std::string_view text) {
        for (size_t i = 0; i + 1 < text.size(); ++i)
            if (std::isalpha(static_cast<unsigned char>(text[i])) && std::isalpha(static_cast<unsigned char>(text[i + 1])))
                return true;
        return false;
    };
    // Each number is tried on every remaining id, whatever its unit: 0 brings out the zero words,
    // 1 a switch that is on, the others the time and size units.
    const uint64_t values[] = {0, 1, 90, 4096, 7200};
    for (uint8_t id = 0; id < PREFERENCE_COUNT; ++id) {
        const PreferenceKind kind = preference_kind(id);
        if (kind == PreferenceKind::Choice || kind == PreferenceKind::Level || kind == PreferenceKind::LevelOrUsual)
            continue;
        for (uint64_t value : values)
            EXPECT_FALSE(english_word(preference_value_text(id, value)))
                << "id " << int(id) << " value " << value << ": " << preference_value_text(id, value);
    }
    state::set_ui_language(state::UiLanguage::English);
}

TEST(SettingsPrefs, EveryPreferenceBarTheSidebarHasOneRowOnOnePage)
{
    // A multiset keeps duplicates, so a preference listed on two pages counts 2 and fails; a plain
    // set would hide it.
    std::multiset<uint8_t> listed;
    // The walk relies on the section constants from SETTINGS_SESSION to SETTINGS_GOAL being
    // consecutive.
    for (uint8_t section = SETTINGS_SESSION; section <= SETTINGS_GOAL; ++section)
        for (uint8_t id : settings_section_preferences(section))
            listed.insert(id);
    // The total also catches a listed id beyond the table, which the loop below never looks up.
    EXPECT_EQ(listed.size(), 48u);
    for (uint8_t id = 0; id < PREFERENCE_COUNT; ++id)
        EXPECT_EQ(listed.count(id), id == PREFERENCE_SIDEBAR ? 0u : 1u) << int(id);
    EXPECT_EQ(preference_key(49), "");
    EXPECT_EQ(preference_key(12), "task_minutes");
    EXPECT_EQ(preference_default(12), 60u);
}

// A typed value equal to the window's default is not written, so the runner must fall back to
// that same value, and the help must name it.
TEST(SettingsPrefs, SubagentTimeLimitHasOneDefaultForWindowHelpAndRunner)
{
    const std::shared_ptr<session::TaskLanes> lanes = session::task_lanes_new(state::Settings{});
    // The preference is kept in minutes and the lanes in seconds: 60 * 60 = 3600.
    EXPECT_EQ(lanes->seconds, preference_default(12) * 60);
    EXPECT_EQ(preference_value_text(12, preference_default(12)), "1 h");
    // The comma belongs to the search: without it a help text saying "Default 1 h 30 min" would
    // pass too.
    EXPECT_NE(preference_help(12).find("Default 1 h,"), std::string_view::npos);
}

bool has_cyrillic(std::string_view text)
{
    // Cyrillic letters are U+0400..U+04FF: lead bytes D0..D3.
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Without the cast a signed char would hold these bytes as negative numbers and the
        // comparison would never be true. Continuation bytes lie in 80..BF, so they cannot be
        // taken for lead bytes.
        const auto b = static_cast<unsigned char>(c);
        return b >= 0xD0 && b <= 0xD3;
    });
}

// Every help card of the settings window has its Russian twin in the message tables; the update
// watch's names the release site in both languages.
TEST(SettingsPrefs, EveryHelpCardSpeaksRussianInTheRussianUi)
{
    // The texts are copied before the switch to Russian, as preference_help answers in the current
    // language. The test expects English to be in force when it starts; the last check, with its
    // "asks ", needs it as well.
    std::vector<std::string> english;
    for (uint8_t id = 0; id < PREFERENCE_COUNT; ++id)
        english.emplace_back(preference_help(id));
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian);
    for (uint8_t id = 0; id < PREFERENCE_COUNT; ++id) {
        const std::string_view russian = preference_help(id);
        EXPECT_NE(russian, english[id]) << int(id);
        EXPECT_TRUE(has_cyrillic(russian)) << int(id) << ": " << russian;
    }
    EXPECT_NE(preference_help(26).find(RELEASE_SITE_HOST), std::string_view::npos) << preference_help(26);
    state::set_ui_language(before);
    EXPECT_NE(preference_help(26).find(std::string("asks ") + std::string(RELEASE_SITE_HOST)), std::string_view::npos);
}

TEST(SettingsPrefs, SearchWordsStandInTheKeyOrTheLabel)
{
    // Each search gets a fresh state, so no selection or earlier search carries over. The rows
    // become words, and "other" makes an unexpected kind of row fail the comparison.
    const auto found = [](std::string_view search) {
        std::vector<std::string> names;
        AppState state;
        state.accounts_window.section = SETTINGS_SESSION;
        state.accounts_window.search = std::string(search);
        for (const SettingsRow& row : settings_page_rows(state)) {
            if (row.kind == SettingsRowKind::Preference)
                names.push_back(std::string(preference_key(uint8_t(row.sub))));
            else if (row.kind == SettingsRowKind::PermissionMode)
                names.push_back("mode " + std::to_string(row.sub));
            else if (row.kind == SettingsRowKind::Appearance)
                names.push_back("sidebar " + std::to_string(row.sub));
            else if (row.kind == SettingsRowKind::NothingFound)
                names.push_back("nothing");
            else
                names.push_back("other");
        }
        return names;
    };
    // Neither key contains "fold", so both rows are found by their labels. "bell goal" finds
    // goal_bell: the words may come in any order.
    EXPECT_EQ(found("fold"), (std::vector<std::string>{"compact_at", "context_max"}));
    EXPECT_EQ(found("bell goal"), (std::vector<std::string>{"goal_bell"}));
    EXPECT_EQ(found("YOLO"), (std::vector<std::string>{"mode 2"}));
    EXPECT_EQ(found("wide"), (std::vector<std::string>{"sidebar 3"}));
    EXPECT_EQ(found("zzz"), (std::vector<std::string>{"nothing"}));
}

struct TypedCase {
    uint8_t id;
    std::string_view typed;
    std::optional<uint64_t> value; // none: back to the default
    // When true, the loop checks only that the text is refused and ignores the value.
    bool refused = false;
};

TEST(SettingsPrefsEdit, TypedValuesAreReadWithTheirUnitsAndBounds)
{
    // A suffix is read by the preference's unit: "5m" is 300 seconds for id 9, "16m" is 16777216
    // bytes for id 10, "2m" is 2000000 for id 39. Typing the default itself, as "80%" for id 6,
    // gives no value, just like "default". Underscores are skipped, but "___" has no digit and is
    // refused.
    const TypedCase cases[] = {
        {11, "off", {}, true},     {6, "off", 0},             {6, "80%", {}},            {6, "101", {}, true},
        {12, "1.5h", 90},          {12, "2h", 120},           {12, "3h", {}, true},      {12, "30M", 30},
        {16, "$2.50", 250},        {16, "2.5", 250},          {16, "2.505", {}, true},   {9, "5min", 300},
        {9, "5m", 300},            {9, "1h", 3600},           {9, "90S", 90},            {10, "64k", 65536},
        {10, "1.5k", 1536},        {10, "16m", 16777216},     {10, "17m", {}, true},     {10, "off", {}, true},
        {7, "49999", {}, true},    {7, "50k", 50000},         {7, "off", 0},             {0, "2.5", 2},
        {0, "1_000", 1000},        {0, "1__0", 10},           {0, "_5", 5},              {0, "5_", 5},
        {0, "___", {}, true},      {0, ".5", {}, true},       {0, "5.", {}, true},       {0, "default", {}},
        {0, "200", {}},            {2, "usual", {}},          {2, "off", 1},             {2, "MAX", 6},
        {1, "medium", 2},          {1, "loud", {}, true},     {20, "Manual", 1},         {20, "sometimes", {}, true},
        {3, "on", {}, true},       {39, "1k", {}, true},      {39, "2m", 2000000},       {38, "off", 0},
        {38, "366", {}, true},     {0, "99999999999", {}, true}, {8, "99999999999", 99999999999},
    };
    for (const TypedCase& c : cases) {
        const PreferenceValidation read = preference_value_validate(c.id, c.typed);
        if (c.refused) {
            EXPECT_TRUE(std::holds_alternative<PreferenceRefused>(read)) << int(c.id) << " " << c.typed;
            continue;
        }
        // This has to be an ASSERT: std::get below throws when the variant holds a refusal.
        ASSERT_TRUE(std::holds_alternative<PreferenceTyped>(read)) << int(c.id) << " " << c.typed;
        EXPECT_EQ(std::get<PreferenceTyped>(read).value, c.value) << int(c.id) << " " << c.typed;
    }
    EXPECT_EQ(preference_value_validate(11, "9"), PreferenceValidation(PreferenceRefused{"a number from 1 to 8"}));
}

TEST(SettingsPrefsEdit, StepsPassZeroAsTheLargestWhereItMeansOff)
{
    // For id 5 zero stands above the largest value: a step up from 4294967295 gives 0, a step down
    // from 0 returns there, and a further step up stays at 0.
    EXPECT_EQ(preference_value_step(5, 4294967295u, true), 0u);
    EXPECT_EQ(preference_value_step(5, 0, false), 4294967295u);
    EXPECT_EQ(preference_value_step(5, 0, true), 0u);
    EXPECT_EQ(preference_value_step(0, 200, true), 300u);
    // A value between two steps moves to the neighbouring step, 210 down to 200, not by a fixed
    // amount.
    EXPECT_EQ(preference_value_step(0, 210, false), 200u);
    EXPECT_EQ(preference_value_step(0, 1000, true), 0u);
    // The ends hold and do not wrap: id 1 stays at 5 going up, id 26 at 0 going down.
    EXPECT_EQ(preference_value_step(1, 5, true), 5u);
    EXPECT_EQ(preference_value_step(26, 0, false), 0u);
    EXPECT_EQ(preference_value_step(26, 2, true), 3u);
    EXPECT_EQ(preference_value_step(13, 0, true), 1u);
}

TEST(SettingsPrefsEdit, DecimalsKeepTwoFractionDigitsAndRefuseOverflow)
{
    // The result is the decimal times the scale, as a whole number: 1.5 * 60 = 90. Spaces around
    // the text are ignored.
    EXPECT_EQ(decimal_scaled_parse("1.5", 60), 90u);
    EXPECT_EQ(decimal_scaled_parse(" 2.50 ", 100), 250u);
    EXPECT_EQ(decimal_scaled_parse("1.5", 1024), 1536u);
    EXPECT_EQ(decimal_scaled_parse("18446744073709551615", 1), 18446744073709551615u);
    // Overflow is caught in two places: here the digits alone exceed 64 bits, on the next line
    // they fit but doubling them does not. Both give nullopt, not a wrapped number.
    EXPECT_EQ(decimal_scaled_parse("18446744073709551616", 1), std::nullopt);
    EXPECT_EQ(decimal_scaled_parse("18446744073709551615", 2), std::nullopt);
    EXPECT_EQ(decimal_scaled_parse("1e3", 1), std::nullopt);
    EXPECT_EQ(decimal_scaled_parse("", 1), std::nullopt);
}

} // namespace
} // namespace quarnel::app
