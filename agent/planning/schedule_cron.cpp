#include "agent/planning/schedule_cron.h"

#include "text/ascii.h"
#include "text/number.h"

#include <array>
#include <span>
#include <vector>

namespace quarnel::agent {

namespace {

constexpr std::array<std::string_view, 12> MONTH_NAMES = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> WEEKDAY_NAMES = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

struct CronField {
    unsigned low;
    unsigned high;
    std::span<const std::string_view> names; // names[i] stands for low + i
};

std::optional<unsigned> field_value(std::string_view text, const CronField& field)
{
    if (auto number = text::parse_u64(text); number) {
        if (*number < field.low || *number > field.high)
            return std::nullopt;
        return static_cast<unsigned>(*number);
    }
    for (size_t i = 0; i < field.names.size(); ++i)
        if (text::ascii_equal_nocase(text, field.names[i]))
            return field.low + static_cast<unsigned>(i);
    return std::nullopt;
}

// The bits one field allows; none when a part does not read or allows nothing.
std::optional<uint64_t> field_bits(std::string_view text, const CronField& field)
{
    uint64_t bits = 0;
    for (;;) {
        const size_t comma = text.find(',');
        std::string_view part = text.substr(0, comma);
        unsigned step = 1;
        if (const size_t slash = part.find('/'); slash != std::string_view::npos) {
            const auto parsed = text::parse_u64(part.substr(slash + 1));
            if (!parsed || *parsed == 0 || *parsed > field.high)
                return std::nullopt;
            step = static_cast<unsigned>(*parsed);
            part = part.substr(0, slash);
        }
        unsigned from = field.low;
        unsigned to = field.high;
        if (part != "*") {
            const size_t dash = part.find('-');
            const auto first = field_value(part.substr(0, dash), field);
            if (!first)
                return std::nullopt;
            from = to = *first;
            if (dash != std::string_view::npos) {
                const auto last = field_value(part.substr(dash + 1), field);
                if (!last || *last < *first)
                    return std::nullopt;
                to = *last;
            } else if (step != 1) {
                to = field.high; // "5/15": from 5 to the end in steps
            }
        }
        for (unsigned value = from; value <= to; value += step)
            bits |= uint64_t{1} << value;
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return bits;
}

} // namespace

std::optional<CronSpec> schedule_cron_compile(std::string_view text)
{
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        const size_t start = at;
        while (at < text.size() && text[at] != ' ' && text[at] != '\t')
            ++at;
        if (at > start)
            fields.push_back(text.substr(start, at - start));
    }
    if (fields.size() != 5)
        return std::nullopt;
    const CronField minute{0, 59, {}};
    const CronField hour{0, 23, {}};
    const CronField day{1, 31, {}};
    const CronField month{1, 12, MONTH_NAMES};
    const CronField weekday{0, 7, WEEKDAY_NAMES};
    const auto minutes = field_bits(fields[0], minute);
    const auto hours = field_bits(fields[1], hour);
    const auto days = field_bits(fields[2], day);
    const auto months = field_bits(fields[3], month);
    auto weekdays = field_bits(fields[4], weekday);
    if (!minutes || !hours || !days || !months || !weekdays)
        return std::nullopt;
    if (*weekdays & (uint64_t{1} << 7))
        *weekdays = (*weekdays | 1) & 0x7f; // 7 is Sunday too
    CronSpec spec;
    spec.minutes = *minutes;
    spec.hours = static_cast<uint32_t>(*hours);
    spec.days = static_cast<uint32_t>(*days);
    spec.months = static_cast<uint16_t>(*months);
    spec.weekdays = static_cast<uint8_t>(*weekdays);
    return spec;
}

} // namespace quarnel::agent
