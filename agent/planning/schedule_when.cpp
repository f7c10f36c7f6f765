/*
 * Reads a when-expression from the front of a user's text into a time rule, steps that rule to its
 * next slot, and writes instants and durations for display. Parsing goes through one reader: the
 * first word picks a branch, and the branch consumes words until its form is complete. What was
 * consumed becomes the expression as said, and what follows is handed back as the rest. Clock
 * times on named days become cron rules, so they share the cron stepping instead of having their
 * own. A failed attempt puts the reader back where another form will be tried, since the order of
 * attempts decides how an ambiguous text reads.
 */
#include "agent/planning/schedule_when.h"

#include "state/lang/lang.h"
#include "state/lang/ui_text.h"
#include "state/zone/local_date.h"
#include "text/ascii.h"
#include "text/char_class.h"
#include "text/lines.h"
#include "text/number.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace quarnel::agent {

namespace {

// The index of a name is its weekday number with Sunday 0, the same number that the day bits and
// the cron day field use, so the order must stay.
constexpr auto DAY_NAMES = text::pack_texts([] {
    return std::array<std::string_view, 7>{"sunday",   "monday", "tuesday", "wednesday",
                                           "thursday", "friday", "saturday"};
});
// 2^62 - 1, which fits a signed 64-bit integer, so a capped duration can be cast without changing
// sign.
constexpr uint64_t TOTAL_CAP = (uint64_t{1} << 62) - 1;

// Reads the expression word by word; a word is consumed by moving `at` past it.
struct WhenReader {
    std::string_view text;
    size_t at = 0;
    // Marks where the expression ends and the prompt begins, so it must move together with `at`.
    size_t said_end = 0; // the end of the last consumed word

    static bool white_at(std::string_view text, size_t pos, size_t& length)
    {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        // At least one byte is reported even for input that does not decode, so the loops in
        // `word_at` move on and end. A malformed byte counts as part of a word, not as white
        // space.
        length = std::max<size_t>(1, step.length);
        return step.valid && text::is_unicode_white_space(step.code_point);
    }
    // The next word from `from`: its start and end; an empty view at the end of the text.
    std::pair<size_t, size_t> word_at(size_t from) const
    {
        size_t length = 0;
        while (from < text.size() && white_at(text, from, length))
            from += length;
        size_t end = from;
        // `white_at` sets `length` also when it answers false, and the step below relies on that.
        while (end < text.size() && !white_at(text, end, length))
            end += length;
        return {from, end};
    }
    std::string_view peek(size_t from) const
    {
        const auto [start, end] = word_at(from);
        return text.substr(start, end - start);
    }
    std::string_view peek() const { return peek(at); }
    // The lowercased next word.
    std::string peek_lower() const { return text::ascii_lower(peek()); }
    // At the end of the text this moves to the end and stays there, so a surplus take does no
    // harm.
    void take()
    {
        at = word_at(at).second;
        said_end = at;
    }
    // Moves back to a position taken earlier.
    void restore(size_t position)
    {
        at = position;
        said_end = position;
    }
};

// Expects a lowercased word. One plural "s" is dropped first, so "hrs" becomes "hr" and gives
// 3600; the size test keeps a lone "s" as seconds.
std::optional<uint64_t> unit_seconds(std::string_view word)
{
    if (word.size() >= 2 && word.back() == 's')
        word.remove_suffix(1);
    if (word == "s" || word == "sec" || word == "second")
        return 1;
    if (word == "m" || word == "min" || word == "minute")
        return 60;
    if (word == "h" || word == "hr" || word == "hour")
        return 3600;
    if (word == "d" || word == "day")
        return 86400;
    return std::nullopt;
}

bool add_checked(uint64_t& sum, uint64_t value)
{
    if (value > std::numeric_limits<uint64_t>::max() - sum)
        return false;
    sum += value;
    return true;
}

bool mul_checked(uint64_t a, uint64_t b, uint64_t& out)
{
    // The zero test comes first because the limit is found by dividing by `a`. On failure `out`
    // keeps its old value.
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
        return false;
    out = a * b;
    return true;
}

// "90s", "1h30m", "2days": digit runs each followed by a unit; none when the word is not one.
std::optional<uint64_t> compact_duration(std::string_view word)
{
    // Without this an empty word would skip the loop and read as a duration of 0.
    if (word.empty())
        return std::nullopt;
    uint64_t sum = 0;
    size_t at = 0;
    while (at < word.size()) {
        const size_t digits = at;
        while (at < word.size() && text::is_ascii_digit(word[at]))
            ++at;
        const size_t letters = at;
        while (at < word.size() && text::is_ascii_letter(word[at]))
            ++at;
        // Both a number and a unit are required in each round: "30" has no letters and "h30" no
        // digits, so neither is a compact duration. "1h30m" goes round twice, 3600 and then 1800,
        // and gives 5400.
        if (digits == letters || letters == at)
            return std::nullopt;
        const auto number = text::parse_u64(word.substr(digits, letters - digits));
        const auto unit = unit_seconds(text::ascii_lower(word.substr(letters, at - letters)));
        uint64_t product = 0;
        if (!number || !unit || !mul_checked(*number, *unit, product) || !add_checked(sum, product))
            return std::nullopt;
    }
    return sum;
}

// One duration piece at the reader's position: the compact form, or a number and a unit word.
std::optional<uint64_t> duration_piece(WhenReader& reader)
{
    const std::string word = reader.peek_lower();
    if (word.empty())
        return std::nullopt;
    // The compact form goes first; a bare "45" fails it and then needs a unit in the following
    // word, as in "45 min".
    if (const auto compact = compact_duration(word)) {
        reader.take();
        return compact;
    }
    const auto number = text::parse_u64(word);
    if (!number)
        return std::nullopt;
    // Looks past the number without consuming it, so "5 apples" leaves the reader before the 5 and
    // both words stay available to another form or to the prompt.
    const size_t after_number = reader.word_at(reader.at).second;
    const auto unit = unit_seconds(text::ascii_lower(reader.peek(after_number)));
    uint64_t product = 0;
    if (!unit || !mul_checked(*number, *unit, product))
        return std::nullopt;
    // Number and unit are consumed together, once both are known to read and their product fits.
    reader.take();
    reader.take();
    return product;
}

// Pieces while they read, summed; none when no piece reads or the sum leaves 64 bits.
std::optional<uint64_t> duration_pieces(WhenReader& reader)
{
    uint64_t total = 0;
    bool any = false;
    for (;;) {
        const size_t before = reader.at;
        const std::optional<uint64_t> piece = duration_piece(reader);
        // The first word that is no piece ends the duration and stays unread: "1h 30m check the
        // build" sums to 5400 and leaves "check the build".
        if (!piece)
            break;
        if (!add_checked(total, *piece)) {
            reader.restore(before);
            return std::nullopt;
        }
        any = true;
    }
    if (!any)
        return std::nullopt;
    return total;
}

// Accepts a prefix of at least three letters; the first three differ between the seven names, so
// at most one can match. The plural is cut from five letters on: "mondays" becomes "monday", while
// "tues" stays whole and still matches as a prefix.
std::optional<unsigned> weekday_name_parse(std::string word)
{
    if (word.size() >= 5 && word.back() == 's')
        word.pop_back();
    if (word.size() < 3)
        return std::nullopt;
    for (size_t i = 0; i < DAY_NAMES.size(); ++i)
        if (DAY_NAMES[i].starts_with(word))
            return static_cast<unsigned>(i);
    return std::nullopt;
}

// The days a word names, one bit per weekday (Sunday 0); none when it is no day set.
std::optional<uint8_t> day_set(std::string_view lowered)
{
    if (lowered == "weekday" || lowered == "weekdays")
        return uint8_t{0x7e}; // Monday to Saturday
    if (lowered == "weekend" || lowered == "weekends")
        return uint8_t{0x01}; // Sunday
    uint8_t days = 0;
    for (std::string_view item : text::split_at(lowered, ',')) {
        // An empty item, as in "mon,,thu" or after a trailing comma, rejects the whole word rather
        // than being skipped.
        if (item.empty())
            return std::nullopt;
        const size_t dash = item.find('-');
        // Without a dash the length is npos and the whole item is the name. With two dashes the
        // second name still holds a dash, matches no weekday, and the item is refused.
        const auto first = weekday_name_parse(std::string(item.substr(0, dash)));
        if (!first)
            return std::nullopt;
        unsigned last = *first;
        if (dash != std::string_view::npos) {
            const auto second = weekday_name_parse(std::string(item.substr(dash + 1)));
            if (!second)
                return std::nullopt;
            last = *second;
        }
        // The bit is set before the end test, so a range of one day works and a range may wrap
        // past Saturday: "fri-mon" takes 5, 6, 0, 1 and gives 0x63.
        for (unsigned day = *first;; day = (day + 1) % 7) {
            days = static_cast<uint8_t>(days | (1u << day));
            if (day == last)
                break;
        }
    }
    if (days == 0)
        return std::nullopt;
    return days;
}

struct ClockTime {
    unsigned hour = 0;
    unsigned minute = 0;
};

// Reads "18:00", "9am", "6:30pm" or "6:30 pm". A bare number without a colon or am/pm is no time,
// so "18" is refused. On failure the reader goes back to where it stood, including a separate
// am/pm word.
std::optional<ClockTime> clock_time(WhenReader& reader)
{
    const size_t before = reader.at;
    std::string word = reader.peek_lower();
    if (word.empty())
        return std::nullopt;
    reader.take();
    std::string meridiem;
    if (word.size() >= 2 && (word.ends_with("am") || word.ends_with("pm"))) {
        meridiem = word.substr(word.size() - 2);
        word.resize(word.size() - 2);
    } else if (const std::string next = reader.peek_lower(); next == "am" || next == "pm") {
        meridiem = next;
        reader.take();
    }
    std::optional<uint64_t> hour;
    std::optional<uint64_t> minute;
    if (const size_t colon = word.find(':'); colon != std::string::npos) {
        hour = text::parse_u64(std::string_view(word).substr(0, colon));
        const std::string_view after = std::string_view(word).substr(colon + 1);
        // Minutes need exactly two characters: "9:05" reads and "9:5" does not.
        if (after.size() == 2)
            minute = text::parse_u64(after);
    } else if (!meridiem.empty()) {
        hour = text::parse_u64(word);
        minute = 0;
    }
    bool ok = hour && minute;
    if (ok && !meridiem.empty()) {
        ok = *hour >= 1 && *hour <= 12;
        // Twelve wraps to 0 before the afternoon is added: "12am" gives 0, "12pm" 12 and "6pm" 18.
        if (ok)
            hour = (*hour % 12) + (meridiem == "pm" ? 12 : 0);
    }
    ok = ok && *hour <= 23 && *minute <= 59;
    if (!ok) {
        reader.restore(before);
        return std::nullopt;
    }
    return ClockTime{static_cast<unsigned>(*hour), static_cast<unsigned>(*minute)};
}

// Quotes at most 40 characters of the input, stepping by whole UTF-8 sequences so that the cut
// does not fall inside a character.
Error not_a_time(std::string_view whole)
{
    size_t at = 0;
    for (size_t chars = 0; at < whole.size() && chars < 40; ++chars)
        at += std::max<size_t>(1, text::utf8_decode_at(whole, at).length);
    return Error::invalid(state::translate_filled("«{}» is not a time: {}", {whole.substr(0, at), WHEN_FORMS}));
}

// Writes the five fields as text and sends them through the ordinary cron parser, so the stored
// text and the compiled rule agree. 9:30 with the bits for Monday and Thursday (0x12) becomes "30
// 9 * * 1,4"; 18:00 without days becomes "0 18 * * *".
Result<When> cron_from_clock(ClockTime time, std::optional<uint8_t> days)
{
    std::string text = std::to_string(time.minute) + " " + std::to_string(time.hour) + " * * ";
    if (!days) {
        text += '*';
    } else {
        bool first = true;
        for (unsigned day = 0; day < 7; ++day)
            if (*days & (1u << day)) {
                text += first ? "" : ",";
                text += std::to_string(day);
                first = false;
            }
    }
    Result<ScheduleCron> rule = schedule_cron_rule(text);
    if (!rule)
        return std::unexpected(rule.error());
    return When(std::move(*rule));
}

std::string two_digit_clock(unsigned hour, unsigned minute)
{
    std::string out;
    state::push_two_digits(out, hour);
    out += ':';
    state::push_two_digits(out, minute);
    return out;
}

Result<When> when_absolute(WhenReader& reader, std::string_view whole, int64_t now, const state::Zone& zone)
{
    // A day set makes a repeating rule: "mon 9:30" means each Monday, not the coming one. Once a
    // day set is taken a clock time must follow, or the expression is refused.
    if (const std::optional<uint8_t> days = day_set(reader.peek_lower())) {
        reader.take();
        const std::optional<ClockTime> time = clock_time(reader);
        if (!time)
            return std::unexpected(not_a_time(whole));
        return cron_from_clock(*time, days);
    }
    bool day_word = false;
    bool tomorrow = false;
    if (reader.peek_lower() == "today") {
        reader.take();
        day_word = true;
    }
    if (reader.peek_lower() == "tomorrow") {
        reader.take();
        day_word = tomorrow = true;
    }
    const std::optional<ClockTime> time = clock_time(reader);
    if (!time)
        return std::unexpected(not_a_time(whole));
    // The day word may also follow the time, as in "18:00 tomorrow"; it is looked for here when
    // none came before.
    if (!day_word) {
        const std::string after = reader.peek_lower();
        if (after == "today" || after == "tomorrow") {
            reader.take();
            day_word = true;
            tomorrow = after == "tomorrow";
        }
    }
    // The current offset only finds today's local date. The target is converted from local time by
    // itself, since its own offset may differ from the one at `now`.
    const int64_t offset = state::zone_offset(zone, now);
    int64_t local = text::floor_div(now + offset, SCHEDULE_DAY) * SCHEDULE_DAY + time->hour * 3600 + time->minute * 60 +
                    (tomorrow ? SCHEDULE_DAY : 0);
    // A time equal to `now` already counts as passed. At 19:00 a plain "18:00" moves to the next
    // day, while "18:00 today" is an error because the person named the day.
    if (now >= state::zone_local_to_utc(local, zone)) {
        if (day_word)
            return std::unexpected(Error::invalid(
                state::translate_filled("{} today has passed", {two_digit_clock(time->hour, time->minute)})));
        // The day is added to the local time before conversion, so the clock reading stays the
        // same when the zone's offset changes overnight.
        local += SCHEDULE_DAY;
    }
    return When(ScheduleAt{state::zone_local_to_utc(local, zone)});
}

// Adds without overflow: the duration is capped first so the cast holds, and a sum beyond the
// signed 64-bit range becomes its largest value.
int64_t at_after(int64_t now, uint64_t total)
{
    const uint64_t capped = total > TOTAL_CAP ? TOTAL_CAP : total;
    const int64_t seconds = static_cast<int64_t>(capped);
    return now > std::numeric_limits<int64_t>::max() - seconds ? std::numeric_limits<int64_t>::max() : now + seconds;
}

// Tries the forms by their first word: a delay, a repetition, "daily", "cron", and last a plain
// clock time. Loop mode adds a bare interval before the clock time and bare cron fields after it.
// `whole` serves only the error texts.
Result<When> when_rule(WhenReader& reader, std::string_view whole, int64_t now, const state::Zone& zone, bool loop_mode)
{
    const std::string first = reader.peek_lower();
    if (first == "in" || first == "after") {
        reader.take();
        const std::optional<uint64_t> total = duration_pieces(reader);
        if (!total)
            return std::unexpected(not_a_time(whole));
        return When(ScheduleAt{at_after(now, *total)});
    }
    if (first == "every" || first == "each") {
        reader.take();
        // The interval counts from `now`, so the first slot falls one interval later: "every 10m"
        // read at 1000 gives 1600. A count above the signed range is clamped before the cast.
        if (const std::optional<uint64_t> total = duration_pieces(reader))
            return When(ScheduleEvery{static_cast<int64_t>(std::min<uint64_t>(*total, INT64_MAX)), now});
        const std::string word = reader.peek_lower();
        // Left unset for "day", which becomes "*" in the cron day field.
        std::optional<uint8_t> days;
        if (word != "day" && word != "days") {
            days = day_set(word);
            if (!days)
                return std::unexpected(not_a_time(whole));
        }
        reader.take();
        // "at" is optional here: "every mon at 9:30" and "every mon 9:30" give the same rule.
        if (reader.peek_lower() == "at")
            reader.take();
        const std::optional<ClockTime> time = clock_time(reader);
        if (!time)
            return std::unexpected(not_a_time(whole));
        return cron_from_clock(*time, days);
    }
    if (first == "daily") {
        reader.take();
        const std::optional<ClockTime> time = clock_time(reader);
        if (!time)
            return std::unexpected(not_a_time(whole));
        return cron_from_clock(*time, std::nullopt);
    }
    if (first == "cron") {
        reader.take();
        // The start of the first field, past the white space after "cron", so the slice below
        // covers just the five fields and later words remain the prompt.
        const size_t fields_start = reader.word_at(reader.at).first;
        for (int i = 0; i < 5; ++i) {
            if (reader.peek().empty())
                return std::unexpected(Error::invalid(cron_five_fields_error()));
            reader.take();
        }
        Result<ScheduleCron> rule = schedule_cron_rule(reader.text.substr(fields_start, reader.at - fields_start));
        if (!rule)
            return std::unexpected(rule.error());
        return When(std::move(*rule));
    }
    if (loop_mode) {
        if (const std::optional<uint64_t> total = duration_pieces(reader))
            return When(ScheduleEvery{static_cast<int64_t>(std::min<uint64_t>(*total, INT64_MAX)), now});
    }
    const size_t start = reader.at;
    Result<When> absolute = when_absolute(reader, whole, now, zone);
    // Outside loop mode the clock error is final; bare cron fields are accepted in loop mode
    // alone.
    if (absolute || !loop_mode)
        return absolute;
    // The failed clock attempt may have consumed words, so the cron attempt starts again from the
    // same place. "30 9 * * 1" gets here because 30 is followed by no unit and is no clock time.
    reader.restore(start);
    for (int i = 0; i < 5; ++i) {
        if (reader.peek().empty()) {
            reader.restore(start);
            return absolute;
        }
        reader.take();
    }
    Result<ScheduleCron> rule = schedule_cron_rule(reader.text.substr(start, reader.at - start));
    if (!rule) {
        reader.restore(start);
        // Reports the clock-time error rather than the cron one, since the text did not say that
        // it was meant as cron.
        return absolute;
    }
    return When(std::move(*rule));
}

// Days from the local day of `now` to the local day of `instant`.
int64_t local_day(int64_t instant, const state::Zone& zone)
{
    // A day number counted from 1970 in local time, using the offset in force at that instant. Two
    // such numbers subtract to calendar days; the floor division keeps this right for instants
    // before 1970.
    return text::floor_div(instant + state::zone_offset(zone, instant), SCHEDULE_DAY);
}

} // namespace

Result<ScheduleCron> schedule_cron_rule(std::string_view text)
{
    Result<CronSpec> spec = cron_parse(text);
    if (!spec)
        return std::unexpected(spec.error());
    ScheduleCron rule;
    // Joining the words by one space makes the stored text independent of how the fields were
    // spaced, so rules that differ only in spacing compare equal in their text.
    for (std::string_view field : text::split_unicode_words(text))
        rule.text += (rule.text.empty() ? "" : " ") + std::string(field);
    rule.compiled = *spec;
    return rule;
}

Result<ParsedWhen> schedule_parse_when(std::string_view text, int64_t now, const state::Zone& zone, bool loop_mode)
{
    WhenReader reader{text};
    if (reader.peek().empty())
        return std::unexpected(Error::invalid(state::translate_filled("say when: {}", {WHEN_FORMS})));
    const std::string_view whole = text::trim_unicode_white_space(text);
    Result<When> when = when_rule(reader, whole, now, zone, loop_mode);
    if (!when)
        return std::unexpected(when.error());
    ParsedWhen parsed;
    // `said_end` stands after the last consumed word. "in 45m check the build" gives "in 45m" here
    // and "check the build" as the rest, which is a view and needs the caller's text to stay
    // alive.
    parsed.said = std::string(text::trim_unicode_white_space(text.substr(0, reader.said_end)));
    parsed.when = std::move(*when);
    parsed.rest = text::trim_unicode_white_space(text.substr(reader.said_end));
    return parsed;
}

std::optional<int64_t> schedule_slot_after(const When& when, int64_t after, const state::Zone& zone)
{
    if (const auto* at = std::get_if<ScheduleAt>(&when))
        return at->at > after ? std::optional<int64_t>(at->at) : std::nullopt;
    if (const auto* every = std::get_if<ScheduleEvery>(&when)) {
        if (after < every->anchor)
            return every->anchor;
        // An interval of 0 or less would break the division below, so it steps by one second.
        const int64_t step = std::max<int64_t>(every->every, 1);
        // anchor + step × (floor((after − anchor) / step) + 1), refused when it leaves 64 bits.
        const uint64_t gone = static_cast<uint64_t>(after) - static_cast<uint64_t>(every->anchor);
        // The added one makes the slot strictly later than `after`, also when `after` is itself a
        // slot. With anchor 1000 and step 600, `after` 2300 gives 1300 / 600 + 1 = 3 steps and
        // slot 2800; `after` 1600 gives 2200. The distance is taken unsigned because a signed
        // difference could overflow when the anchor is far below zero.
        const uint64_t steps = gone / static_cast<uint64_t>(step) + 1;
        uint64_t span = 0;
        if (!mul_checked(steps, static_cast<uint64_t>(step), span) ||
            span > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
            every->anchor > std::numeric_limits<int64_t>::max() - static_cast<int64_t>(span))
            return std::nullopt;
        return every->anchor + static_cast<int64_t>(span);
    }
    if (const auto* cron = std::get_if<ScheduleCron>(&when))
        return cron_next_after(cron->compiled, after, zone);
    // A paced loop has no slot of its own; its next wake comes from the model's answer.
    return std::nullopt;
}

std::string schedule_format_when(int64_t instant, const state::Zone& zone, int64_t now)
{
    // Callers pass computed instants too: held inside the range, the day arithmetic cannot overflow.
    instant = std::clamp(instant, -SCHEDULE_INSTANT_LIMIT, SCHEDULE_INSTANT_LIMIT);
    now = std::clamp(now, -SCHEDULE_INSTANT_LIMIT, SCHEDULE_INSTANT_LIMIT);
    const int64_t local = instant + state::zone_offset(zone, instant);
    const int64_t day = text::floor_div(local, SCHEDULE_DAY);
    const int64_t seconds = local - day * SCHEDULE_DAY;
    const std::string clock =
        two_digit_clock(static_cast<unsigned>(seconds / 3600), static_cast<unsigned>(seconds % 3600 / 60));
    // Counts calendar days, not spans of 24 hours: at 23:50 an instant twenty minutes away is
    // already one day ahead and shows its weekday.
    const int64_t ahead = day - local_day(now, zone);
    if (ahead == 0)
        return clock;
    // Stops at six because seven days ahead has today's weekday name and would be ambiguous. Past
    // days fall through to the date form too.
    if (ahead >= 1 && ahead <= 6) {
        static constexpr auto WEEKDAY_WORDS = text::pack_texts(
            [] { return std::array<std::string_view, 7>{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}; });
        // 11 is 4 for Thursday plus 7, which keeps the sum positive when `day % 7` is negative.
        // Day 0 gives 11 % 7 = 4, "Thu"; day 3 gives 0, "Sun".
        const size_t weekday = static_cast<size_t>(((day % 7) + 11) % 7); // day 0 was a Thursday
        return state::ui_text(WEEKDAY_WORDS[weekday]) + " " + clock;
    }
    const text::CivilDate date = text::civil_from_days(day);
    std::string out;
    state::push_two_digits(out, date.day);
    out += '.';
    state::push_two_digits(out, date.month);
    return out + " " + clock;
}

// Rounds down and drops the smaller remainder: 90 gives "1m", 5400 "1h30m", 3659 "1h" and 100000
// "1d".
std::string schedule_duration_text(int64_t seconds)
{
    const bool russian = state::lang_translates_now();
    const auto unit = [&](std::string_view english, std::string_view ru) { return std::string(russian ? ru : english); };
    const int64_t n = std::max<int64_t>(seconds, 0);
    if (n < 60)
        return std::to_string(n) + unit("s", "с");
    if (n < 3600)
        return std::to_string(n / 60) + unit("m", "м");
    if (n < SCHEDULE_DAY) {
        std::string out = std::to_string(n / 3600) + unit("h", "ч");
        if (n % 3600 >= 60)
            out += std::to_string(n % 3600 / 60) + unit("m", "м");
        return out;
    }
    return std::to_string(n / SCHEDULE_DAY) + unit("d", "д");
}

std::string schedule_next_note(const state::Zone& zone, int64_t now, int64_t next)
{
    // Must live until the text is built, since both formatting calls below look up the UI language
    // of the thread.
    const state::LangEnglishOnlyScope english;
    // Both values are clamped here as well, because their difference is taken outside
    // `schedule_format_when`.
    next = std::clamp(next, -SCHEDULE_INSTANT_LIMIT, SCHEDULE_INSTANT_LIMIT);
    now = std::clamp(now, -SCHEDULE_INSTANT_LIMIT, SCHEDULE_INSTANT_LIMIT);
    return ", next " + schedule_format_when(next, zone, now) + " (in " + schedule_duration_text(next - now) + ")";
}

// When no line holds text the last one leaves `line` empty and the result is empty. The limit
// counts code points, not bytes.
std::string first_line_clipped(std::string_view text, size_t limit)
{
    std::string_view line;
    for (std::string_view candidate : text::split_lines_trim_cr(text)) {
        line = text::trim_unicode_white_space(candidate);
        if (!line.empty())
            break;
    }
    size_t at = 0;
    for (size_t chars = 0; at < line.size(); ++chars) {
        // Reached only while text remains, so a line of exactly `limit` characters gets no
        // ellipsis: with limit 3, "abc" stays and "abcd" becomes "abc…".
        if (chars == limit)
            return std::string(line.substr(0, at)) + "…";
        at += std::max<size_t>(1, text::utf8_decode_at(line, at).length);
    }
    return std::string(line);
}

} // namespace quarnel::agent
