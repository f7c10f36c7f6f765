/*
 * Turns a five-field cron text into one bit mask per field and finds the next instant that matches
 * those masks. cron_parse splits the text at white space and has field_bits read each field
 * against its table of limits and names; schedule_cron_compile gives the same result but drops the
 * error. cron_next_after then walks local days, hours and minutes through the masks and converts
 * each candidate to UTC before comparing it. The functions keep nothing between calls, though the
 * error texts follow the UI language.
 */
#include "agent/planning/schedule_cron.h"

#include "state/lang/lang.h"
#include "state/lang/ui_text.h"
#include "text/ascii.h"
#include "text/number.h"
#include "text/white_space.h"

#include <array>
#include <span>
#include <string>
#include <vector>

namespace quarnel::agent {

namespace {

// The order is the meaning: "aug" sits at index 7 and the month field starts at 1, so it reads as
// 8.
constexpr std::array<std::string_view, 12> MONTH_NAMES = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> WEEKDAY_NAMES = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

struct CronField {
    std::string_view word;    // as the field error names it
    std::string_view word_ru; // the same in a Russian UI
    unsigned low;
    unsigned high;
    std::span<const std::string_view> names; // names[i] stands for low + i
};

constexpr CronField MINUTE_FIELD{"minute", "минут", 0, 59, {}};
constexpr CronField HOUR_FIELD{"hour", "часов", 0, 23, {}};
constexpr CronField DAY_FIELD{"day", "дня", 1, 31, {}};
constexpr CronField MONTH_FIELD{"month", "месяца", 1, 12, MONTH_NAMES};
// The range runs to 7 so that Sunday can be written either way; cron_parse folds bit 7 into bit 0.
constexpr CronField WEEKDAY_FIELD{"weekday", "дня недели", 0, 7, WEEKDAY_NAMES};

std::optional<unsigned> field_value(std::string_view text, const CronField& field)
{
    if (const auto number = text::parse_u64(text)) {
        // Compared while still 64 bits wide: narrowed first, 4294967296 would turn into 0 and
        // pass.
        if (*number < field.low || *number > field.high)
            return std::nullopt;
        return static_cast<unsigned>(*number);
    }
    for (size_t i = 0; i < field.names.size(); ++i)
        if (text::ascii_equal_nocase(text, field.names[i]))
            return field.low + static_cast<unsigned>(i);
    return std::nullopt;
}

Error field_error(const CronField& field, std::string_view text)
{
    const std::string low = std::to_string(field.low);
    const std::string high = std::to_string(field.high);
    const std::string_view word = state::lang_translates_now() ? field.word_ru : field.word;
    return Error::invalid(state::translate_filled("cron's {} field «{}» is not {}-{}, `*`, `*/n` or a list",
                                                  {word, text, low, high}));
}

// The bits one field allows; the field error when a part does not read.
Result<uint64_t> field_bits(std::string_view whole, const CronField& field)
{
    uint64_t bits = 0;
    std::string_view text = whole;
    for (;;) {
        const size_t comma = text.find(',');
        std::string_view part = text.substr(0, comma);
        uint64_t step = 1;
        bool stepped = false;
        if (const size_t slash = part.find('/'); slash != std::string_view::npos) {
            const std::string_view digits = part.substr(slash + 1);
            const auto parsed = text::parse_u64(digits);
            // A step of 0 would keep the loop below on the same value forever.
            if (!parsed || *parsed == 0)
                return std::unexpected(field_error(field, whole));
            step = *parsed;
            stepped = true;
            part = part.substr(0, slash);
        }
        unsigned from = field.low;
        unsigned to = field.high;
        if (part != "*") {
            const size_t dash = part.find('-');
            const auto first = field_value(part.substr(0, dash), field);
            if (!first)
                return std::unexpected(field_error(field, whole));
            from = to = *first;
            if (dash != std::string_view::npos) {
                const auto last = field_value(part.substr(dash + 1), field);
                // Ranges do not wrap: "sat-sun" is 6 to 0 and is refused, while "sat-7" gives
                // Saturday and Sunday.
                if (!last || *last < *first)
                    return std::unexpected(field_error(field, whole));
                to = *last;
            } else if (stepped) {
                to = field.high; // "5/15": from 5 to the end in steps
            }
        }
        // For minutes, "5/15" sets bits 5, 20, 35 and 50. The highest limit of any field is 59, so
        // the shift stays inside 64 bits.
        for (uint64_t value = from; value <= to; value += step) {
            bits |= uint64_t{1} << value;
            if (step > to - value)
                break; // a huge step must not wrap around
        }
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return bits;
}

// The range test comes first because shifting by a negative count or by 64 and more is undefined.
bool has_bit(uint64_t bits, int64_t n) { return n >= 0 && n < 64 && ((bits >> n) & 1) != 0; }

} // namespace

std::string cron_five_fields_error()
{
    return state::ui_text("cron takes five fields: minute hour day month weekday");
}

Result<CronSpec> cron_parse(std::string_view text)
{
    const std::vector<std::string_view> fields = text::split_unicode_words(text);
    if (fields.size() != 5)
        return std::unexpected(Error::invalid(cron_five_fields_error()));
    // The weekday field is checked first: it is the one most often mistyped.
    const Result<uint64_t> weekdays = field_bits(fields[4], WEEKDAY_FIELD);
    if (!weekdays)
        return std::unexpected(weekdays.error());
    const Result<uint64_t> minutes = field_bits(fields[0], MINUTE_FIELD);
    if (!minutes)
        return std::unexpected(minutes.error());
    const Result<uint64_t> hours = field_bits(fields[1], HOUR_FIELD);
    if (!hours)
        return std::unexpected(hours.error());
    const Result<uint64_t> days = field_bits(fields[2], DAY_FIELD);
    if (!days)
        return std::unexpected(days.error());
    const Result<uint64_t> months = field_bits(fields[3], MONTH_FIELD);
    if (!months)
        return std::unexpected(months.error());
    CronSpec spec;
    spec.minutes = *minutes;
    // The narrowing casts lose nothing, since field_bits sets no bit above the field's upper
    // limit: 23, 31 and 12 here.
    spec.hours = static_cast<uint32_t>(*hours);
    spec.days = static_cast<uint32_t>(*days);
    spec.months = static_cast<uint16_t>(*months);
    // For example "5-7" gives 0xe0; shifting bit 7 down adds 0x01 and the mask leaves 0x61:
    // Friday, Saturday and Sunday.
    spec.weekdays = static_cast<uint8_t>((*weekdays | (*weekdays >> 7)) & 0x7f); // 7 is Sunday too
    spec.day_any = fields[2].starts_with('*');
    spec.weekday_any = fields[4].starts_with('*');
    return spec;
}

std::optional<CronSpec> schedule_cron_compile(std::string_view text)
{
    Result<CronSpec> spec = cron_parse(text);
    if (!spec)
        return std::nullopt;
    return *spec;
}

std::optional<int64_t> cron_next_after(const CronSpec& spec, int64_t after, const state::Zone& zone)
{
    if (!schedule_instant_in_range(after))
        return std::nullopt;
    // This is the offset at `after` only. A candidate across a zone change may have another, which
    // is why the pruning below leaves hours of slack.
    const int64_t offset = state::zone_offset(zone, after);
    const int64_t local_after = after + offset;
    // Floor division keeps instants before 1970 on the right day: -1 belongs to day -1, not day 0.
    const int64_t today = text::floor_div(local_after, 86400);
    // The day before is included so that the slack can reach back over midnight. The window is
    // long enough for the eight years between leap days around 2100, and it ends the search for
    // dates such as 31 February.
    for (int64_t d = today - 1; d <= today + 3292; ++d) {
        const text::CivilDate date = text::civil_from_days(d);
        if (!has_bit(spec.months, date.month))
            continue;
        const bool dm = has_bit(spec.days, date.day);
        // Day 0 gives 11 % 7 = 4, Thursday. Adding 11 rather than 4 keeps the sum positive for
        // negative days: day -1 gives 10 % 7 = 3, Wednesday.
        const bool wm = has_bit(spec.weekdays, ((d % 7) + 11) % 7); // day 0 was a Thursday
        if ((spec.day_any || spec.weekday_any) ? !(dm && wm) : !(dm || wm))
            continue;
        for (int64_t h = 0; h < 24; ++h) {
            if (!has_bit(spec.hours, h))
                continue;
            const int64_t base = d * 86400 + h * 3600;
            // The margins only prune; the converted instant decides.
            if (base + 14400 < local_after)
                continue;
            for (int64_t m = 0; m < 60; ++m) {
                // Minutes more than three hours behind are skipped. The hour test above uses four
                // hours, so it drops only hours whose minutes would all fail here.
                if (!has_bit(spec.minutes, m) || base + 60 * m + 10800 < local_after)
                    continue;
                const int64_t at = state::zone_local_to_utc(base + 60 * m, zone);
                if (at > after)
                    return at;
            }
        }
    }
    return std::nullopt;
}

} // namespace quarnel::agent
