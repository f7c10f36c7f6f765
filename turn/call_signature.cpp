/*
 * Feeds the parts of a call into one hash and leaves digits out of results, so a changing time or
 * count does not make a repeat look new.
 */
#include "turn/call_signature.h"

#include "text/char_class.h"

namespace quarnel::turn {

uint64_t call_signature(std::string_view name, std::optional<std::string_view> arguments,
                        std::optional<std::string_view> result)
{
    state::SipHash13 hash;
    hash.update(name);
    // Valid UTF-8 never holds 0xFF, so it marks the end of the name: `ab` with `c` hashes other
    // bytes than `a` with `bc`.
    hash.update_byte(0xFF);
    if (arguments) {
        hash.update(*arguments);
        hash.update_byte(0xFF);
    }
    if (result)
        for (char c : *result)
            if (!text::is_ascii_digit(c))
                hash.update_byte(static_cast<uint8_t>(c));
    return hash.digest();
}

uint64_t failure_signature(std::string_view name, std::string_view result)
{
    state::SipHash13 hash;
    hash.update(name);
    hash.update_byte(0xFF);
    size_t taken = 0;
    for (size_t i = 0; i < result.size() && taken < 2048; ++i)
        if (!text::is_ascii_digit(result[i])) {
            hash.update_byte(static_cast<uint8_t>(result[i]));
            // Only hashed bytes use up the limit; skipped digits are free.
            ++taken;
        }
    return hash.digest();
}

} // namespace quarnel::turn
