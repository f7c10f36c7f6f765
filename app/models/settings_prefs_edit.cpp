// app/models/settings_prefs_edit.cpp: typed preference values read, bounded and stepped.
#include "app/models/settings_prefs_edit.h"

#include <algorithm>
#include <limits>

#include "app/models/settings_prefs.h"
#include "text/ascii.h"
#include "text/white_space.h"

namespace quarnel::app {

namespace {

using K = PreferenceKind;

constexpr uint64_t U32_MAX = std::numeric_limits<uint32_t>::max();
constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();

// A word's position is the level value itself, "off" being 0 and "max" 5, so moving or inserting a
// word changes what every level number means. preference_value_step counts these six on its own
// and has to be changed along with the list.
constexpr std::string_view LEVEL_WORDS[] = {"off", "low", "medium", "high", "xhigh", "max"};

constexpr NumberUnit SECONDS_UNITS[] = {{"min", 60}, {"h", 3600}, {"m", 60}, {"s", 1}};
// number_with_unit_parse stops at the first suffix that matches, so the bare "b" has to stay last:
// placed ahead of "kb" it would cut 64kb to 64k, and the digit reader refuses the k. The
// multipliers are binary, 64k giving 65536.
constexpr NumberUnit BYTES_UNITS[] = {{"kib", 1024},    {"kb", 1024},    {"k", 1024}, {"mib", 1048576},
                                      {"mb", 1048576}, {"m", 1048576}, {"b", 1}};

// One preference's editing rules: its bounds, its Left/Right values and its refusal.
struct PreferenceRule {
    uint8_t id;
    // Both bounds are inclusive and apply to the value after its unit is multiplied in: for id 10,
    // 16m becomes 16777216 and passes, while 1023 is refused. Id 7 has a further gap above 0 that
    // preference_value_validate checks by itself.
    uint64_t low;
    uint64_t high;
    // preference_value_step compares the values rather than their positions, so the order here is
    // for the reader only.
    std::initializer_list<uint64_t> steps;
    // Ranks 0 above the other steps: for id 0, going forward from 1000 reaches 0 and stops there.
    bool zero_last;
    std::string_view message;
};

// The ids with a step list of their own (the rest step through their choices or 0, 1).
constinit const PreferenceRule RULES[] = {
    {0, 0, U32_MAX, {25, 50, 100, 200, 300, 500, 1000, 0}, true,
     "not a number of turns: type 300, or 0 for no ceiling"},
    {5, 0, U32_MAX, {1, 2, 4, 8, 16, 32, 4294967295u, 0}, true,
     "not a number of turns: type 4, off for no waking, or default for no limit"},
    {6, 0, 100, {50, 60, 70, 75, 80, 85, 90, 95, 0}, true, "a share is 1 to 100 percent, or off"},
    {7, 0, U64_MAX, {100000, 150000, 200000, 250000, 300000, 400000, 500000, 0}, true,
     "a ceiling is 50k tokens or more: type 250000, 250k, or off"},
    {8, 0, U64_MAX, {60000, 80000, 100000, 120000, 150000, 200000, 300000, 500000, 0}, true,
     "not a number of tokens: type 150000, 150k, or off"},
    {9, 0, U32_MAX, {10, 30, 60, 120, 300, 600, 1800, 3600, 0}, true,
     "not a time: type 300, 5m, 1h, or off for no limit"},
    {10, 1024, 16777216, {8192, 16384, 32768, 65536, 131072, 262144, 1048576}, true,
     "a size from 1k to 16m: type 65536, 64k or 1m"},
    {11, 1, 8, {1, 2, 3, 4, 6, 8}, true, "a number from 1 to 8"},
    {12, 1, 120, {2, 5, 10, 15, 20, 30, 60, 120}, true, "a time from 1 to 120 minutes: type 10, 30m or 1h"},
    {14, 0, U32_MAX, {5, 10, 20, 30, 40, 50, 100, 200, 0}, true, "not a number of turns: type 40, or off"},
    {15, 0, U32_MAX, {15, 30, 60, 90, 120, 180, 240, 480, 0}, true, "not a time: type 90, 90m, 3h, or off"},
    {16, 0, U32_MAX, {100, 200, 500, 1000, 2000, 5000, 10000, 0}, true, "not an amount: type 5, $2.50, or off"},
    {21, 0, U32_MAX, {10, 20, 30, 60, 120, 300, 0}, true,
     "not a time: type 20, 90s, 2m, or off for no look by itself"},
    {25, 0, U32_MAX, {60, 300, 600, 1800, 3600, 14400, 0}, true,
     "not a time: type 10m, 90s, 1h, or off to keep ended jobs"},
    {37, 1, 1440, {5, 10, 15, 30, 60, 120, 240, 480}, true, "a time from 1 to 1440 minutes: type 10, 30m or 2h"},
    {38, 0, 365, {3, 7, 14, 30, 60, 90, 0}, true, "a number of days from 1 to 365, or off for no cleanup"},
    {39, 2000, 2000000, {20000, 40000, 60000, 80000, 120000, 200000, 400000}, true,
     "a number of tokens from 2k to 2m: type 60000, 60k or 1m"},
};

// The result points into the static table. Null means the id has no rule, and callers then fall
// back to other_message, the bounds 0 to U32_MAX and steps counted up from 0.
const PreferenceRule* rule_of(uint8_t id)
{
    for (const PreferenceRule& rule : RULES)
        if (rule.id == id)
            return &rule;
    return nullptr;
}

// The refusal of the ids without a numeric rule.
std::string_view other_message(uint8_t id)
{
    // The words named in these texts are not what is matched: preference_value_validate compares
    // with the names from preference_choices, so a renamed choice needs its text changed here as
    // well.
    switch (id) {
    case 1: return "not a level: off, low, medium, high, xhigh or max";
    case 2: return "not a level: off, low, medium, high, xhigh, max, or usual";
    case 20: return "type on, manual or off, or \u2190/\u2192";
    case 22: return "type session, all or staged, or \u2190/\u2192";
    case 24: return "type off, ring or list, or \u2190/\u2192";
    case 26: return "type local, site, auto or off, or \u2190/\u2192";
    case 27: return "type ask, idle, seamless or off, or \u2190/\u2192";
    case 30: return "type en or ru, or \u2190/\u2192";
    case 31: return "type auto, off or a TOML array of engines";
    case 32: return "type auto or off, or \u2190/\u2192";
    case 33: return "type a model id or leave empty for provider default";
    case 34: return "type onion, firecrawl, context.dev, rucaptcha or off, or \u2190/\u2192";
    case 35: return "type off, observe or auto, or \u2190/\u2192";
    case 36: return "type daily or off, or \u2190/\u2192";
    case 40: return "type auto, milestones or off, or \u2190/\u2192";
    case 41: return "type nudge or off, or \u2190/\u2192";
    case 43: return "type drovik, custom or off, or \u2190/\u2192";
    default: return "Enter switches it";
    }
}

std::optional<uint64_t> level_word(std::string_view text)
{
    for (size_t i = 0; i < std::size(LEVEL_WORDS); ++i)
        if (text::ascii_equal_nocase(text, LEVEL_WORDS[i]))
            return i;
    return std::nullopt;
}

// Digits with '_' skipped anywhere; none without a digit or past 64 bits. `digits` counts them.
std::optional<uint64_t> digits_value(std::string_view text, size_t& digits)
{
    uint64_t value = 0;
    digits = 0;
    for (char c : text) {
        if (c == '_')
            continue;
        if (c < '0' || c > '9')
            return std::nullopt;
        // Tests value * 10 + digit against the 64-bit limit before computing it, since unsigned
        // arithmetic would wrap silently. At 1844674407370955161 a following 5 still fits and a 6
        // does not.
        if (value > (U64_MAX - uint64_t(c - '0')) / 10)
            return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
        // Underscores are left out of the count because decimal_scaled_parse takes the fraction's
        // scale from it: "5_0" is two digits, hence hundredths.
        ++digits;
    }
    // An empty part ends here, which is why both ".5" and "3." are refused.
    if (digits == 0)
        return std::nullopt;
    return value;
}

bool ends_with_char(std::string_view text, char lower)
{
    return !text.empty() && text::ascii_lower(text.back()) == lower;
}

// A typed number by the preference's input form; none when it cannot be read.
std::optional<uint64_t> number_of_form(uint8_t id, PreferenceKind kind, std::string_view t)
{
    // Accepted for every numeric kind; where 0 is not allowed, as for id 10 with its low of 1024,
    // the bounds check in preference_value_validate turns it down afterwards.
    if (text::ascii_equal_nocase(t, "off"))
        return 0;
    switch (kind) {
    case K::Count: return decimal_scaled_parse(t, 1);
    case K::Percent:
        if (t.ends_with('%'))
            t.remove_suffix(1);
        return decimal_scaled_parse(t, 1);
    case K::Tokens:
        // The suffix is cut and the rest trimmed again by decimal_scaled_parse, so "250 k" reads
        // as 250000 just like "250k".
        if (ends_with_char(t, 'k'))
            return decimal_scaled_parse(t.substr(0, t.size() - 1), 1000);
        if (ends_with_char(t, 'm'))
            return decimal_scaled_parse(t.substr(0, t.size() - 1), 1000000);
        return decimal_scaled_parse(t, 1);
    // The value is held in minutes, so m multiplies by 1 and h by 60: "1.5h" gives 60 + 30 = 90.
    case K::Minutes:
        if (t.ends_with("min"))
            return decimal_scaled_parse(t.substr(0, t.size() - 3), 1);
        if (ends_with_char(t, 'm'))
            return decimal_scaled_parse(t.substr(0, t.size() - 1), 1);
        if (ends_with_char(t, 'h'))
            return decimal_scaled_parse(t.substr(0, t.size() - 1), 60);
        return decimal_scaled_parse(t, 1);
    case K::Money:
        if (t.starts_with('$'))
            t.remove_prefix(1);
        // Dollars become cents: "$2.50" gives 200 + 50 = 250, and a third decimal is refused
        // rather than rounded.
        return decimal_scaled_parse(t, 100);
    case K::Seconds: return number_with_unit_parse(t, SECONDS_UNITS);
    case K::Bytes: return number_with_unit_parse(t, BYTES_UNITS);
    default: (void)id; return std::nullopt;
    }
}

// The key a value is compared by when stepping: 0 above everything where it means off.
uint64_t step_key(uint64_t value, bool zero_last) { return zero_last && value == 0 ? U64_MAX : value; }

} // namespace

// Scales the whole part and the fraction separately in integers, so no floating-point rounding
// enters. With multiplier 1 a fraction is accepted but adds nothing: "2.5" reads as 2.
std::optional<uint64_t> decimal_scaled_parse(std::string_view text, uint64_t multiplier)
{
    text = text::trim_unicode_white_space(text);
    const size_t dot = text.find('.');
    size_t whole_digits = 0;
    const std::optional<uint64_t> whole = digits_value(text.substr(0, dot), whole_digits);
    if (!whole)
        return std::nullopt;
    // The division tests the product before it is made; the check for 0 keeps it from dividing by
    // zero.
    if (*whole != 0 && multiplier > U64_MAX / *whole)
        return std::nullopt;
    uint64_t value = *whole * multiplier;
    if (dot == std::string_view::npos)
        return value;
    size_t fraction_digits = 0;
    const std::optional<uint64_t> fraction = digits_value(text.substr(dot + 1), fraction_digits);
    if (!fraction || fraction_digits > 2)
        return std::nullopt;
    // The number of typed digits decides the weight: ".5" is 5/10 and ".05" is 5/100. "2.5" with
    // multiplier 1000 gives 2000 + 1000 / 10 * 5 = 2500.
    const uint64_t scale = fraction_digits == 1 ? 10 : 100;
    // multiplier × fraction fits: the fraction is below 100 and the whole part's product fit.
    const uint64_t part = multiplier / scale * *fraction + multiplier % scale * *fraction / scale;
    // Each part fits on its own, but their sum can still pass 64 bits.
    if (value > U64_MAX - part)
        return std::nullopt;
    return value + part;
}

std::optional<uint64_t> number_with_unit_parse(std::string_view text, std::span<const NumberUnit> units)
{
    text = text::trim_unicode_white_space(text);
    // Only one unit is cut, and what remains must be a plain number: "1h30m" leaves "1h30" and is
    // refused.
    for (const NumberUnit& unit : units)
        if (text::ascii_ends_with_nocase(text, unit.suffix))
            return decimal_scaled_parse(text.substr(0, text.size() - unit.suffix.size()), unit.multiplier);
    return decimal_scaled_parse(text, 1);
}

PreferenceValidation preference_value_validate(uint8_t id, std::string_view text)
{
    const std::string_view t = text::trim_unicode_white_space(text);
    // Comes before any look at the kind, so clearing the text resets even the preferences whose
    // typed values are always refused, such as toggles.
    if (t.empty() || text::ascii_equal_nocase(t, "default"))
        return PreferenceTyped{};
    const PreferenceKind kind = preference_kind(id);
    const PreferenceRule* rule = rule_of(id);
    const std::string_view message = rule ? rule->message : other_message(id);
    std::optional<uint64_t> value;
    switch (kind) {
    case K::Level: value = level_word(t); break;
    case K::LevelOrUsual:
        if (text::ascii_equal_nocase(t, "usual"))
            return PreferenceTyped{};
        // Shifted by one because 0 is taken by "usual": "off" becomes 1 and "low" becomes 2.
        if (const std::optional<uint64_t> level = level_word(t))
            value = *level + 1;
        break;
    case K::Toggle: return PreferenceRefused{message};
    case K::Choice: {
        // The window's own texts and the sidebar rows are not typed into this reader.
        if (id == PREFERENCE_SIDEBAR || id >= PREFERENCE_RELAY_URL)
            return PreferenceRefused{message};
        // The index of the matching name is the value, so the order of a choice list is part of
        // what its numbers mean.
        const std::span<const PreferenceChoice> choices = preference_choices(id);
        for (size_t i = 0; i < choices.size() && !value; ++i)
            if (text::ascii_equal_nocase(t, choices[i].name))
                value = i;
        break;
    }
    default: value = number_of_form(id, kind, t); break;
    }
    if (!value)
        return PreferenceRefused{message};
    // Without a rule the value is a level or a choice index, or a number held only to 32 bits.
    const uint64_t low = rule ? rule->low : 0;
    const uint64_t high = rule ? rule->high : U32_MAX;
    // A fold ceiling is off (0) or at least 50k tokens.
    const bool below = id == 7 ? *value != 0 && *value < 50000 : *value < low;
    // For id 7 this lets 0 and 50000 through and refuses 49999; its rule's low of 0 could not
    // express that gap.
    if (below || *value > high)
        return PreferenceRefused{message};
    if (*value == preference_default(id))
        return PreferenceTyped{};
    return PreferenceTyped{*value};
}

// Picks the nearest step strictly beyond the current value, so a typed value that is not in the
// list still moves sensibly: for id 0, 250 goes forward to 300 and back to 200.
uint64_t preference_value_step(uint8_t id, uint64_t current, bool forward)
{
    std::vector<uint64_t> steps;
    bool zero_last = false;
    if (const PreferenceRule* rule = rule_of(id)) {
        steps.assign(rule->steps.begin(), rule->steps.end());
        zero_last = rule->zero_last;
    } else {
        // Two values, 0 and 1, suit a toggle. Levels have six, and the kind with "usual" in front
        // has seven.
        size_t count = 2;
        switch (preference_kind(id)) {
        case K::Level: count = 6; break;
        case K::LevelOrUsual: count = 7; break;
        // From the relay URL's id on, the choice list is not consulted and the steps are just 0
        // and 1.
        case K::Choice: count = id >= PREFERENCE_RELAY_URL ? 2 : preference_choices(id).size(); break;
        default: break;
        }
        for (uint64_t v = 0; v < count; ++v)
            steps.push_back(v);
    }
    const uint64_t here = step_key(current, zero_last);
    std::optional<uint64_t> found;
    for (uint64_t v : steps) {
        const uint64_t key = step_key(v, zero_last);
        // Keeps the smallest key above the current one going forward, and the largest below it
        // going back. From an off value of 0 in id 0's list, back finds 1000.
        if (forward && key > here && (!found || key < step_key(*found, zero_last)))
            found = v;
        if (!forward && key < here && (!found || key > step_key(*found, zero_last)))
            found = v;
    }
    // At either end nothing is found and the value stays put; stepping does not wrap around.
    return found.value_or(current);
}

size_t preference_edit_limit(uint8_t id)
{
    // The larger limits go to values that are free text, such as the engine array of id 31 and the
    // model id of id 33.
    switch (id) {
    case 31: return 4096;
    case 33: case 45: case 46: return 160;
    case 44: case 47: case 48: return 512;
    default: return 16;
    }
}

} // namespace quarnel::app
