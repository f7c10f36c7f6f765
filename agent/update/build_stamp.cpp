/*
 * Formats a build stamp as the one-line text that reports version, commit and build time. One
 * method writes into memory the caller owns and signals a lack of room with an empty view; the
 * other makes a string that is large enough, lets the first fill it, and cuts it to the length
 * written.
 */
#include "agent/update/build_stamp.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "text/dates.h"

namespace quarnel::agent {

namespace {

void put_two_digits(char* at, int64_t value)
{
    at[0] = char('0' + value / 10);
    at[1] = char('0' + value % 10);
}

} // namespace

std::string_view version_line_into(const StampLineTexts& stamp, std::span<char> room)
{
    // "DD.MM HH:MM UTC\n": each field is two digits by the calendar's own ranges.
    const int64_t at = static_cast<int64_t>(stamp.build_time);
    const text::CivilDate date = text::civil_from_time(at);
    // Whole minutes since the epoch less those of the whole days: 90061 seconds give 1501 - 1 *
    // 1440 = 61, printed as 01:01.
    const int64_t minute_of_day = text::floor_div(at, 60) - text::floor_div(at, 86400) * 1440;
    std::array<char, 16> when{'0', '0', '.', '0', '0', ' ', '0', '0', ':', '0', '0', ' ', 'U', 'T', 'C', '\n'};
    put_two_digits(&when[0], date.day);
    put_two_digits(&when[3], date.month);
    put_two_digits(&when[6], minute_of_day / 60);
    put_two_digits(&when[9], minute_of_day % 60);
    const std::string_view parts[] = {"quarnel ", stamp.version, " \u00b7 ", stamp.short_commit.substr(0, 7),
                                      " \u00b7 ", std::string_view(when.data(), when.size())};
    size_t size = 0;
    for (const std::string_view part : parts)
        size += part.size();
    // The total is checked before the first byte is copied, so a `room` that is too small stays
    // untouched.
    if (size > room.size())
        return {};
    char* out = room.data();
    for (const std::string_view part : parts)
        out = std::copy(part.begin(), part.end(), out);
    return {room.data(), size};
}

std::string version_line(const BuildStamp& stamp)
{
    // Room for the version and the commit, and 64 bytes for the fixed parts (30 of them).
    std::string line(stamp.version.size() + stamp.short_commit.size() + 64, '\0');
    line.resize(version_line_into({stamp.version, stamp.short_commit, stamp.build_time}, line).size());
    return line;
}

} // namespace quarnel::agent
