// The number steps of the pull reader.
#include "json/number_token.h"
#include "json/reader.h"
#include "json/scan.h"
#include "platform/error.h"
#include "text/char_class.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

namespace quarnel::json {

namespace {

std::unexpected<JsonError> fail(JsonErrorKind kind, size_t offset) { return std::unexpected(JsonError{kind, offset}); }

// For a valid run that does not fit a double: whether its magnitude is at least 1
// (so it overflowed) rather than below 1 (so it underflowed).
bool run_magnitude_at_least_one(std::string_view run)
{
    size_t i = run[0] == '-' ? 1 : 0;
    long long order = 0;
    bool found = false;
    size_t integer_digits = 0;
    while (i < run.size() && text::is_ascii_digit(run[i])) {
        if (!found && run[i] != '0') {
            found = true;
            integer_digits = 0;
        }
        if (found)
            ++integer_digits;
        ++i;
    }
    if (found) {
        order = static_cast<long long>(integer_digits) - 1;
    } else if (i < run.size() && run[i] == '.') {
        ++i;
        long long place = -1;
        while (i < run.size() && text::is_ascii_digit(run[i]) && run[i] == '0')
            ++i, --place;
        order = place;
    }
    while (i < run.size() && run[i] != 'e' && run[i] != 'E')
        ++i;
    if (i < run.size()) {
        ++i;
        bool negative = false;
        if (run[i] == '+' || run[i] == '-')
            negative = run[i++] == '-';
        long long exponent = 0;
        for (; i < run.size(); ++i)
            exponent = std::min(exponent * 10 + (run[i] - '0'), 1'000'000'000'000LL);
        order += negative ? -exponent : exponent;
    }
    return order >= 0;
}

// Skips white space; the offset of the number's first byte ("-" or a digit).
JsonResult<size_t> number_start(JsonReader& reader)
{
    int c = reader.peek();
    if (c < 0)
        return fail(JsonErrorKind::UnexpectedEnd, reader.text().size());
    if (c != '-' && !text::is_ascii_digit(static_cast<char>(c)))
        return fail(JsonErrorKind::UnexpectedByte, reader.position());
    return reader.position();
}

} // namespace

JsonResult<int64_t> json_read_i64(JsonReader& reader)
{
    const size_t start = QUARNEL_TRY(number_start(reader));
    std::string_view text = reader.text();
    size_t i = start;
    bool negative = text[i] == '-';
    if (negative)
        ++i;
    const size_t first_digit = i;
#if QUARNEL_JSON_SCAN_SSE2
    // Nearly every integer a record holds is short and followed by more text in the same block: one
    // look at its digits reads it. Longer ones, those near the text's end and a run with no digit
    // are read byte by byte below, the same way. Answered in place, not through a helper's optional
    // answer: copying one out costs a stalled load.
    if (first_digit + 16 <= text.size()) {
        const char* const p = text.data() + first_digit;
        const scan::DigitRun run = scan::digit_run16(p);
        if (run.count != 0 && run.count < 16) {
            if ((run.count > 1 && p[0] == '0') || p[run.count] == '.' || p[run.count] == 'e' || p[run.count] == 'E')
                return fail(JsonErrorKind::InvalidNumber, start);
            ReaderAccess::pos(reader) = first_digit + run.count;
            return negative ? static_cast<int64_t>(0 - run.value) : static_cast<int64_t>(run.value);
        }
    }
#endif
    uint64_t magnitude = 0;
    bool overflow = false;
    // Times and counts run to a dozen digits or more: eight at a step while sixteen digits, far
    // below the 64-bit bound, are not passed; the rest one by one with the carry checks.
    if constexpr (std::endian::native == std::endian::little) {
        while (i + 8 <= text.size() && i - first_digit <= 8) {
            const uint64_t word = text::scan::load8(text.data() + i);
            if (!scan::eight_digits(word))
                break;
            magnitude = magnitude * 100000000u + scan::eight_digits_value(word);
            i += 8;
        }
    }
    for (; i < text.size(); ++i) {
        const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(text[i])) - '0';
        if (digit > 9)
            break;
        // Eighteen digits stay below 10^18, far inside 64 bits; past them the processor's own
        // carry says when the value passes 64 bits (no division per digit).
        if (i - first_digit < 18) {
            magnitude = magnitude * 10 + digit;
        } else {
            overflow |= __builtin_mul_overflow(magnitude, uint64_t{10}, &magnitude);
            overflow |= __builtin_add_overflow(magnitude, uint64_t{digit}, &magnitude);
        }
    }
    size_t digits = i - first_digit;
    if (digits == 0 || (digits > 1 && text[first_digit] == '0'))
        return fail(JsonErrorKind::InvalidNumber, start);
    if (i < text.size() && (text[i] == '.' || text[i] == 'e' || text[i] == 'E'))
        return fail(JsonErrorKind::InvalidNumber, start);
    constexpr uint64_t max_positive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (overflow || magnitude > max_positive + (negative ? 1 : 0))
        return fail(JsonErrorKind::InvalidNumber, start);
    ReaderAccess::pos(reader) = i;
    if (negative)
        return static_cast<int64_t>(0 - magnitude);
    return static_cast<int64_t>(magnitude);
}

JsonResult<double> json_read_f64(JsonReader& reader)
{
    const size_t start = QUARNEL_TRY(number_start(reader));
    std::string_view text = reader.text();
    const size_t end = number_run_end(text, start);
    std::string_view run = text.substr(start, end - start);
    if (!number_run_valid(run))
        return fail(JsonErrorKind::InvalidNumber, start);
    double value = 0;
    auto [ptr, ec] = std::from_chars(run.data(), run.data() + run.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        value = run_magnitude_at_least_one(run) ? std::numeric_limits<double>::infinity() : 0.0;
        if (run[0] == '-')
            value = -value;
    } else if (ec != std::errc{} || ptr != run.data() + run.size()) {
        return fail(JsonErrorKind::InvalidNumber, start);
    }
    ReaderAccess::pos(reader) = end;
    return value;
}

} // namespace quarnel::json
