/*
 * Writes a number as hex by filling a buffer from its right end, then putting the missing zeros in
 * front.
 */
#include "text/hex.h"

namespace quarnel::text {

std::string hex_number(uint64_t value, size_t min_digits, HexCase letters)
{
    char digits[16];
    size_t count = 0;
    // Runs at least once, so 0 gets a digit; sixteen places hold any 64-bit value.
    do {
        digits[15 - count++] = hex_digit(static_cast<unsigned>(value & 15), letters);
        value >>= 4;
    } while (value != 0);
    std::string out;
    if (min_digits > count)
        out.append(min_digits - count, '0');
    out.append(digits + 16 - count, count);
    return out;
}

} // namespace quarnel::text
