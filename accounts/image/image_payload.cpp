// accounts/image/image_payload.cpp: Base64 and dollar amounts of the image exchanges.
#include "accounts/image/image_payload.h"

#include "text/base64.h"

#include <charconv>
#include <cmath>

namespace quarnel::accounts {

namespace {

// Converts image bytes to and from Base64 text and reads a dollar amount as a whole number of
// 1e-12 dollar units. The Base64 pair hands the work to the text library and turns its fault codes
// into fixed messages. An amount takes one of two paths: text with an exponent goes through a
// double, while plain decimal text stays in integers, so floating point cannot disturb its digits.
constexpr uint64_t PICOS_PER_DOLLAR = 1000000000000ull;
constexpr size_t FRACTION_DIGITS = 12;

bool all_digits(std::string_view text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The whole text must be one finite number that is not below zero; "1e-3" becomes 0.001 and then
// 1000000000 units. The check for a negative value also catches "+-1e3", whose "+" the caller has
// already removed.
std::optional<uint64_t> exponent_amount(std::string_view text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0)
        return std::nullopt;
    const double picos = value * double(PICOS_PER_DOLLAR);
    constexpr double TWO_TO_64 = 18446744073709551616.0;
    if (picos > TWO_TO_64)
        return std::nullopt;
    const double rounded = std::round(picos);
    // Only a product of exactly 2^64 gets here. Converting it to uint64_t would be undefined, so
    // it becomes the largest integer.
    if (rounded >= TWO_TO_64)
        return UINT64_MAX;
    return uint64_t(rounded);
}

} // namespace

std::string image_base64_encode(std::string_view bytes)
{
    std::string out;
    text::base64_encode(out, bytes);
    return out;
}

std::expected<std::string, std::string_view> image_base64_decode(std::string_view text)
{
    std::expected<std::string, text::Base64Fault> bytes = text::base64_decode_lenient(text);
    if (bytes)
        return std::move(*bytes);
    // Every fault other than padding is reported as a bad character.
    return std::unexpected(bytes.error() == text::Base64Fault::Padding ? TEXT_BASE64_PADDING : TEXT_BASE64_CHARACTER);
}

std::optional<uint64_t> cost_dollars_to_picos(std::string_view text)
{
    if (text.empty() || text.front() == '-')
        return std::nullopt;
    if (text.front() == '+')
        text.remove_prefix(1);
    if (text.find_first_of("eE") != std::string_view::npos)
        return exponent_amount(text);
    const size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // Rejects "." and a lone "+", which leave no digit on either side of the point.
    if (!all_digits(whole) || !all_digits(fraction) || (whole.empty() && fraction.empty()))
        return std::nullopt;
    uint64_t units = 0;
    if (!whole.empty()) {
        const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), units);
        if (error != std::errc() || end != whole.data() + whole.size())
            return std::nullopt;
        // The quotient is 18446744, the most whole dollars that can be multiplied without wrapping
        // around.
        if (units > UINT64_MAX / PICOS_PER_DOLLAR)
            return std::nullopt;
        units *= PICOS_PER_DOLLAR;
    }
    uint64_t part = 0;
    // Missing digits count as zeros and digits after the twelfth are ignored: ".5" gives
    // 500000000000.
    for (size_t i = 0; i < FRACTION_DIGITS; ++i)
        part = part * 10 + (i < fraction.size() ? uint64_t(fraction[i] - '0') : 0);
    // Catches an overflow that only the fraction causes: 18446744 dollars fit, 18446744.08 do not.
    if (units > UINT64_MAX - part)
        return std::nullopt;
    return units + part;
}

} // namespace quarnel::accounts
