/*
 * Turns the text of one settings value into a number, word, list or reference; unreadable text
 * gives none or Unset, and a name list just loses the bad items. The image model, model reference
 * and name list readers strip outer quotes and blanks themselves, while the others expect a value
 * that has already been through that step. In the number readers that know the word off, it gives
 * 0, the same as a written zero. Money goes through two passes: a floating-point parse that only
 * judges the form and sign, then decimal arithmetic on the digits that yields the amount.
 */
#include "state/settings/value_forms.h"

#include "state/models/model_ref.h"
#include "state/settings/check/chars.h"
#include "text/ascii.h"
#include "text/number.h"
#include "text/white_space.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace quarnel::state {

namespace {

constexpr uint64_t U32_MAX = std::numeric_limits<uint32_t>::max();

// Drops underscores wherever they stand, so 10_000 and 1__0000 both read as 10000.
std::string without_underscores(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '_')
            out.push_back(c);
    return out;
}

std::optional<uint64_t> times(uint64_t value, uint64_t factor)
{
    // Dividing the maximum by the factor finds an overflow before the multiplication could wrap;
    // the test for 0 protects that division.
    if (factor != 0 && value > std::numeric_limits<uint64_t>::max() / factor)
        return std::nullopt;
    return value * factor;
}

// A decimal number as a standard reader takes it (an optional '+', digits, a point, an
// exponent); words such as inf and nan end up refused by the finiteness check.
std::optional<double> parse_decimal(std::string_view text)
{
    // std::from_chars takes a minus but no plus, so the plus is removed by hand.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The parse must use up the whole text, so 5x is refused, as is 1e999, which is out of a
    // double's range.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string_view drop_leading_dollars(std::string_view text)
{
    while (text.starts_with('$'))
        text.remove_prefix(1);
    return text;
}

// A decimal text times a whole number, worked out on its digits: the whole part and what is
// left after the point. Money is read this way so that 1.005 is a half cent above 1 and the
// largest amount the file holds is not above the limit, as a binary fraction would have them.
struct DecimalProduct {
    std::optional<uint64_t> whole; // none past 64 bits
    bool fraction = false;         // a digit other than 0 is left after the point
    bool half_or_more = false;     // what is left is one half or more
};

// Only for a text parse_decimal took: an optional sign, digits with at most one point, and an
// optional exponent.
DecimalProduct decimal_times(std::string_view text, uint32_t factor)
{
    // Far past every exponent a finite double has; it keeps the arithmetic below in range.
    constexpr int64_t EXPONENT_LIMIT = 100000;
    // Both callers refuse amounts below zero first, so dropping the sign loses nothing.
    if (text.starts_with('+') || text.starts_with('-'))
        text.remove_prefix(1);
    std::string digits;
    int64_t after_point = 0;
    bool point = false;
    size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits.push_back(c);
            after_point += point ? 1 : 0;
        } else {
            break;
        }
    }
    int64_t exponent = 0;
    if (i < text.size()) {
        // text[i] is the exponent letter, so the sign, if there is one, is the character after it.
        const bool negative = i + 1 < text.size() && text[i + 1] == '-';
        for (size_t k = i + 1; k < text.size(); ++k)
            if (text[k] >= '0' && text[k] <= '9')
                exponent = std::min(exponent * 10 + (text[k] - '0'), EXPONENT_LIMIT);
        exponent = negative ? -exponent : exponent;
    }
    // The digits times the factor, from the last digit up.
    uint64_t carry = 0;
    // Long multiplication in place: 1.005 times 100 has the digits 1005, which become 0500 with a
    // carry of 10, then 100500. The carry never exceeds the factor, so 64 bits are ample.
    for (size_t k = digits.size(); k-- > 0;) {
        carry += uint64_t(digits[k] - '0') * factor;
        digits[k] = char('0' + carry % 10);
        carry /= 10;
    }
    if (carry != 0)
        digits.insert(0, std::to_string(carry));
    // The product is digits × 10^(exponent - after_point): the point stands before digits[at].
    const int64_t at = int64_t(digits.size()) + exponent - after_point;
    DecimalProduct out;
    uint64_t whole = 0;
    for (int64_t k = 0; k < at; ++k) {
        // Places beyond the last digit count as 0, which is how a positive exponent pads the
        // number: 5e2 times 100 has the digits 500 and at = 5, giving 50000.
        const uint64_t digit = k < int64_t(digits.size()) ? uint64_t(digits[size_t(k)] - '0') : 0;
        // Tested before the step so that it cannot wrap; returning here leaves whole empty, which
        // the rounding step treats as above its limit.
        if (whole > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return out;
        whole = whole * 10 + digit;
    }
    out.whole = whole;
    // A negative position means zeros stand between the point and the first digit, so all the
    // digits belong to the fraction.
    const size_t first = size_t(std::clamp<int64_t>(at, 0, int64_t(digits.size())));
    out.fraction = digits.find_first_not_of('0', first) != std::string::npos;
    // Only the digit right after the point decides. 5e-4 times 100 has the digits 500 and at = -1,
    // which is 0.05, so its leading 5 must not count as a half.
    out.half_or_more = at >= 0 && first < digits.size() && digits[first] >= '5';
    return out;
}

// The product rounded half away from zero, or none when it is above `limit`.
std::optional<uint64_t> decimal_rounded_within(const DecimalProduct& product, uint64_t limit)
{
    if (!product.whole || *product.whole > limit || (*product.whole == limit && product.fraction))
        return std::nullopt;
    // Here whole is either below the limit or exactly on it with nothing left over, so adding 1
    // cannot pass the limit.
    return *product.whole + (product.half_or_more ? 1 : 0);
}

bool is_name_char(char c)
{
    // Plain ASCII ranges, so the locale has no say; a digit may also come first.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Compares exactly, in table order, so case matters unless the caller lowers the text first.
// Several words may share one result.
template <class E, size_t N>
E word_of(std::string_view value, const std::pair<std::string_view, E> (&words)[N], E otherwise)
{
    for (const auto& [word, result] : words)
        if (value == word)
            return result;
    return otherwise;
}

} // namespace

std::string setting_ascii_lower(std::string_view text) { return text::ascii_lower(text); }

// The second trim is needed because removing the quotes can expose blanks that stood inside them.
// Quotes need not be paired. The result is a view, so the raw text must outlive it.
std::string_view setting_value_normalize(std::string_view raw)
{
    std::string_view value = text::trim_unicode_white_space(raw);
    while (value.starts_with('"'))
        value.remove_prefix(1);
    while (value.ends_with('"'))
        value.remove_suffix(1);
    return text::trim_unicode_white_space(value);
}

std::optional<std::string_view> setting_image_model_read(std::string_view raw)
{
    const std::string_view value = setting_value_normalize(raw);
    // A forbidden character refuses the whole value; nothing is cut out of it.
    if (value.empty() || value.find_first_of(SETTING_TEXT_FORBIDDEN) != std::string_view::npos)
        return std::nullopt;
    return value;
}

SettingToggle setting_parse_toggle(std::string_view value)
{
    if (value == "on" || value == "true")
        return SettingToggle::On;
    if (value == "off" || value == "false")
        return SettingToggle::Off;
    // Any other spelling, On with a capital included, leaves the key unset, so its default
    // applies.
    return SettingToggle::Unset;
}

std::optional<uint32_t> setting_parse_whole(std::string_view value)
{
    const auto number = text::parse_u64(value, text::LeadingPlus::allowed);
    // Parsing at 64 bits first means 4294967296 is refused instead of wrapping to 0.
    if (!number || *number > U32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(*number);
}

std::optional<uint32_t> setting_parse_count(std::string_view value)
{
    return setting_parse_whole(without_underscores(value));
}

std::optional<uint32_t> setting_parse_whole_or_off(std::string_view value)
{
    // The word and a written 0 give the same result, so a caller cannot tell them apart.
    if (value == "off")
        return 0;
    return setting_parse_whole(value);
}

std::optional<uint32_t> setting_parse_duration(std::string_view value)
{
    const std::string lower = setting_ascii_lower(value);
    if (lower == "off")
        return 0;
    std::string_view rest = lower;
    uint64_t factor = 1;
    // The factor is picked while the unit letter is still there. A bare number or an s means
    // seconds, so 2H gives 7200 and 90 gives 90. Only one letter is removed, which leaves 5ms as
    // 5m and gets it refused.
    if (rest.ends_with('h'))
        factor = 3600;
    else if (rest.ends_with('m'))
        factor = 60;
    if (rest.ends_with('h') || rest.ends_with('m') || rest.ends_with('s'))
        rest.remove_suffix(1);
    const auto number =
        text::parse_u64(without_underscores(text::trim_unicode_white_space(rest)), text::LeadingPlus::allowed);
    if (!number)
        return std::nullopt;
    const auto product = times(*number, factor);
    // The seconds must fit 32 bits after scaling: 1193046h is 4294965600 and passes, 1193047h is
    // 4294969200 and does not.
    if (!product || *product > U32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(*product);
}

std::optional<uint64_t> setting_parse_token_count(std::string_view value)
{
    const std::string lower = setting_ascii_lower(value);
    std::string_view rest = lower;
    // Units are decimal here, unlike in the byte sizes below: 200k is 200000 and 1m is 1000000.
    // The number before the unit must be whole, so 1.5m is refused.
    uint64_t factor = 1;
    if (rest.ends_with('k')) {
        factor = 1000;
        rest.remove_suffix(1);
    } else if (rest.ends_with('m')) {
        factor = 1000000;
        rest.remove_suffix(1);
    }
    const auto number =
        text::parse_u64(without_underscores(text::trim_unicode_white_space(rest)), text::LeadingPlus::allowed);
    if (!number)
        return std::nullopt;
    return times(*number, factor);
}

std::optional<uint64_t> setting_parse_count_or_off(std::string_view value)
{
    if (value == "off")
        return 0;
    return text::parse_u64(without_underscores(value), text::LeadingPlus::allowed);
}

std::optional<uint64_t> setting_parse_byte_size(std::string_view value)
{
    const std::string lower = setting_ascii_lower(value);
    std::string_view rest = lower;
    // The ending ib has to go before the single b; otherwise 64kib would shrink to 64ki and be
    // refused. With this order 64KiB becomes 64k and gives 65536, and 2MB becomes 2m and gives
    // 2097152.
    while (rest.ends_with("ib"))
        rest.remove_suffix(2);
    while (rest.ends_with('b'))
        rest.remove_suffix(1);
    // KB and KiB both count 1024, since the endings are gone by now and only the letter is left to
    // choose the factor.
    uint64_t factor = 1;
    if (rest.ends_with('m')) {
        factor = 1048576;
        rest.remove_suffix(1);
    } else if (rest.ends_with('k')) {
        factor = 1024;
        rest.remove_suffix(1);
    }
    const auto number =
        text::parse_u64(without_underscores(text::trim_unicode_white_space(rest)), text::LeadingPlus::allowed);
    if (!number)
        return std::nullopt;
    return times(*number, factor);
}

std::optional<uint8_t> setting_parse_percent(std::string_view value)
{
    if (value == "off")
        return 0;
    const auto number = text::parse_u64(value, text::LeadingPlus::allowed);
    // The bound of 100 also makes the narrowing to 8 bits lossless.
    if (!number || *number > 100)
        return std::nullopt;
    return static_cast<uint8_t>(*number);
}

std::optional<uint32_t> setting_parse_scaled_amount(std::string_view value, uint32_t scale)
{
    if (value == "off")
        return 0;
    const std::string_view text = drop_leading_dollars(value);
    const auto amount = parse_decimal(text);
    // The double serves only to check form and sign; the result comes from the digits, so $2.5
    // with a scale of 60 gives exactly 150.
    if (!amount || *amount < 0)
        return std::nullopt;
    const auto product = decimal_rounded_within(decimal_times(text, scale), U32_MAX);
    if (!product)
        return std::nullopt;
    return static_cast<uint32_t>(*product);
}

std::optional<uint32_t> setting_parse_dollars(std::string_view value)
{
    // The most accepted is 10000 dollars. 10000.001 is refused even though it would round to the
    // limit, because a fraction is left over. The word off is not taken here.
    constexpr uint64_t MOST_CENTS = 1000000;
    const std::string_view text = drop_leading_dollars(value);
    const auto amount = parse_decimal(text);
    if (!amount || *amount < 0)
        return std::nullopt;
    const auto cents = decimal_rounded_within(decimal_times(text, 100), MOST_CENTS);
    if (!cents)
        return std::nullopt;
    return static_cast<uint32_t>(*cents);
}

std::optional<std::string> setting_model_ref_text(std::string_view item)
{
    const std::string_view text = setting_value_normalize(item);
    if (text.empty() || text.find_first_of(SETTING_TEXT_FORBIDDEN) != std::string_view::npos)
        return std::nullopt;
    auto parsed = model_ref_parse(text);
    if (!parsed)
        return std::nullopt;
    // The text is rebuilt from the parsed parts, so what is returned is the parser's reading and
    // not the input's spelling. With an account alone it starts at the '@'.
    std::string out = parsed->model.value_or(std::string());
    if (parsed->account) {
        out += '@';
        out += account_address_text(*parsed->account);
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

std::vector<std::string> setting_parse_name_list(std::string_view value)
{
    // A bracketed list keeps the quotes of its items through this step, as the bracket shields
    // them; the loop below strips them from each piece.
    std::string_view text = setting_value_normalize(value);
    if (text.starts_with('[') && text.ends_with(']') && text.size() >= 2)
        text = text.substr(1, text.size() - 2);
    std::vector<std::string> names;
    size_t start = 0;
    // Equality lets the piece after the last comma be read too. An empty text gives one empty
    // piece, which is dropped.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos)
            comma = text.size();
        std::string_view piece = text::trim_unicode_white_space(text.substr(start, comma - start));
        while (!piece.empty() && (piece.front() == '\'' || piece.front() == '"'))
            piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == '\'' || piece.back() == '"'))
            piece.remove_suffix(1);
        // A lone * is the one item allowed outside the name characters. A bad item is dropped
        // whole and the rest stay, in order and with duplicates: PATH, A-B, * gives PATH and *.
        bool keep = piece == "*";
        if (!piece.empty() && !keep) {
            keep = true;
            for (char c : piece)
                keep = keep && is_name_char(c);
        }
        if (keep)
            names.emplace_back(piece);
        start = comma + 1;
    }
    return names;
}

Autonomy setting_parse_autonomy(std::string_view value)
{
    static constexpr std::pair<std::string_view, Autonomy> WORDS[] = {
        {"off", Autonomy::Off}, {"observe", Autonomy::Observe}, {"auto", Autonomy::Auto}};
    return word_of(value, WORDS, Autonomy::Unset);
}

NotesMode setting_parse_notes(std::string_view value)
{
    // The words on and false are accepted as other spellings of auto and off, but true has no
    // entry and gives Unset.
    static constexpr std::pair<std::string_view, NotesMode> WORDS[] = {{"auto", NotesMode::Auto},
                                                                       {"on", NotesMode::Auto},
                                                                       {"milestones", NotesMode::Milestones},
                                                                       {"off", NotesMode::Off},
                                                                       {"false", NotesMode::Off}};
    return word_of(value, WORDS, NotesMode::Unset);
}

Verbosity setting_parse_verbosity(std::string_view value)
{
    static constexpr std::pair<std::string_view, Verbosity> WORDS[] = {
        {"low", Verbosity::Low}, {"medium", Verbosity::Medium}, {"high", Verbosity::High}};
    // The only word reader here that ignores case: High and HIGH both give High. The lowered copy
    // lives until the lookup has returned its enum value.
    return word_of(setting_ascii_lower(value), WORDS, Verbosity::Unset);
}

RestartMode setting_parse_restart_mode(std::string_view value)
{
    static constexpr std::pair<std::string_view, RestartMode> WORDS[] = {{"ask", RestartMode::Ask},
                                                                         {"idle", RestartMode::Idle},
                                                                         {"seamless", RestartMode::Seamless},
                                                                         {"off", RestartMode::Off}};
    // An unknown word gives Unset and not Off, so a typing error does not switch restarts off.
    return word_of(value, WORDS, RestartMode::Unset);
}

UpdateSource setting_parse_update_source(std::string_view value)
{
    static constexpr std::pair<std::string_view, UpdateSource> WORDS[] = {{"local", UpdateSource::Local},
                                                                          {"site", UpdateSource::Site},
                                                                          {"auto", UpdateSource::Auto},
                                                                          {"off", UpdateSource::Off}};
    return word_of(value, WORDS, UpdateSource::Unset);
}

LimitsSwitch setting_parse_limits_switch(std::string_view value)
{
    static constexpr std::pair<std::string_view, LimitsSwitch> WORDS[] = {
        {"off", LimitsSwitch::Off}, {"ask", LimitsSwitch::Ask}, {"auto", LimitsSwitch::Auto}};
    // There is no entry for on, so that word gives Unset; ask or auto has to be written.
    return word_of(value, WORDS, LimitsSwitch::Unset);
}

} // namespace quarnel::state
