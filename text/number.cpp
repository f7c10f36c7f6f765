/*
 * Builds the value digit by digit and gives nothing at the first character or step that does not
 * fit.
 */
#include "text/number.h"

namespace quarnel::text {

std::optional<uint64_t> parse_u64(std::string_view text, LeadingPlus plus)
{
    if (plus == LeadingPlus::allowed && text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Both builtins return true on overflow: 18446744073709551615 is accepted, while
        // 18446744073709551616 fails when its last 6 is added.
        if (__builtin_mul_overflow(value, uint64_t{10}, &value)
            || __builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value))
            return std::nullopt;
    }
    return value;
}

} // namespace quarnel::text
