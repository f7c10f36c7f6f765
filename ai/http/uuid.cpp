// ai/http/uuid.cpp: version-4 UUID text.
#include "ai/http/uuid.h"

#include <array>

#include "platform/random.h"
#include "text/hex.h"

namespace quarnel::ai::http {

Result<std::string> uuid_v4_string()
{
    std::array<uint8_t, 16> bytes;
    QUARNEL_TRY(platform::random_fill(bytes));
    // The high half of byte 6 becomes the version: 0xAB turns into 0x4B.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    // The top two bits become 10, so 0xFF turns into 0xBF.
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before these bytes give groups of 8-4-4-4-12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        text::hex_push_byte(out, bytes[i]);
    }
    return out;
}

} // namespace quarnel::ai::http
