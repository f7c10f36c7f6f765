// json/unescape_blocks.h: unescaping 32 bytes a step with no branch per escape, where the processor
// runs AVX2; internal, any thread.
//
// Prose holds an escape every few words (quotes, line ends, paths), and a step per escape costs a
// branch whose count per block is as good as random. Here a block's one-letter escapes are decoded
// in the vector and their backslashes packed out with one shuffle; any other escape (\u, or a bad
// one) is left to the escape-by-escape steps.
#pragma once

#include "json/reader.h"
#include "json/scan.h"

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::json {

// json_unescape_into (Lenient) or json_unescape_strict_into (Strict, its error's kind) in the form
// given: Bytes, escape by escape after a search for the next backslash; Sse2, 32-byte blocks
// copied whole and their escapes decoded one by one; Avx2, as above. The two entry points take
// the widest the processor runs; a form it does not run gives way to that one.
JsonResult<void> json_unescape_as(std::string_view body, std::string& out, EscapeMode mode, ScanForm form);

#if QUARNEL_JSON_SCAN_AVX2
namespace scan {

// For each set of bytes of an 8-byte half to keep (bit j for byte j), the shuffle that packs them
// to the half's front (0x80: a byte left zero).
inline constexpr std::array<uint64_t, 256> PACK_HALF = [] {
    std::array<uint64_t, 256> table{};
    for (unsigned keep = 0; keep < 256; ++keep) {
        uint64_t shuffle = 0x8080808080808080u;
        unsigned to = 0;
        for (unsigned j = 0; j < 8; ++j) {
            if ((keep >> j & 1) == 0)
                continue;
            shuffle = (shuffle & ~(uint64_t{0xFF} << (8 * to))) | uint64_t{j} << (8 * to);
            ++to;
        }
        table[keep] = shuffle;
    }
    return table;
}();

// Decodes 32-byte chunks from `from` on while 32 bytes are left and every escape of the chunk is a
// one-letter one. Bytes are told by two nibble lookups whose classes meet only on `" /` (1), `\\`
// (2), `b f n` (4) and `r t` (8); the letters of the last two classes turn into their bytes by
// (letter >> 1) & 15, which tells those five apart, the others stand for themselves. A chunk whose
// last byte opens an escape is taken as 31 bytes, so each starts at a byte no backslash escapes.
// Stops before a chunk holding any other escape, `from` and `to` standing there. Each eighth is
// stored whole: the output never runs ahead of the input, so the stores stay within the room.
__attribute__((target("avx2"))) inline void unescape_chunks_avx2(const char* data, size_t n, size_t& from, char*& to)
{
    // Kept local: a byte stored through a char pointer could be the cursor itself, so cursors held
    // by reference would be read back from memory after every store.
    size_t i = from;
    char* at = to;
    const __m256i low_classes = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 0, 1 | 4 | 8, 0, 8, 0, 4, 0, 0, 0, 0, 0, 2, 0, 4, 1));
    const __m256i high_classes = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 0, 1, 0, 0, 2, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0));
    const __m256i letter_bytes = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 0x08, 0, 0x0C, 0, 0, 0, 0x0A, 0, 0x0D, 0x09, 0, 0, 0, 0, 0));
    const __m256i bit_of_byte = _mm256_broadcastsi128_si256(_mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128));
    const __m256i byte_of_bit = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, //
                                                 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const auto store_eighths = [&at](__m128i packed, uint32_t keep) __attribute__((target("avx2"))) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), packed);
        at += std::popcount(keep & 0xFF);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_unpackhi_epi64(packed, packed));
        at += std::popcount(keep >> 8 & 0xFF);
    };
    const auto pack = [](__m128i bytes, uint32_t keep) __attribute__((target("avx2"))) {
        const uint64_t low = PACK_HALF[keep & 0xFF], high = PACK_HALF[keep >> 8 & 0xFF] + 0x0808080808080808u;
        return _mm_shuffle_epi8(bytes, _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low)));
    };
    while (i + 32 <= n) {
        // No branch on whether the chunk holds a backslash: in prose that is as good as random.
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const uint64_t backslashes = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))));
        uint64_t carry = 0;
        const uint64_t escaped_all = escaped_bytes(backslashes, carry); // bit 32: the last byte opens one
        const unsigned length = (escaped_all >> 32 & 1) != 0 ? 31 : 32;
        const uint32_t escaped = static_cast<uint32_t>(escaped_all);
        const __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(low_classes, _mm256_and_si256(v, nibble)),
                                                 _mm256_shuffle_epi8(high_classes, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
        const uint32_t unknown = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(classes, _mm256_setzero_si256())));
        if ((escaped & unknown) != 0)
            break;
        const __m256i escaped_mask = _mm256_cmpeq_epi8(
            _mm256_and_si256(_mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(escaped)), byte_of_bit), bit_of_byte), bit_of_byte);
        const __m256i letters = _mm256_cmpgt_epi8(classes, _mm256_set1_epi8(3));
        const __m256i decoded_letters = _mm256_shuffle_epi8(letter_bytes, _mm256_and_si256(_mm256_srli_epi16(v, 1), nibble));
        const __m256i decoded = _mm256_blendv_epi8(v, decoded_letters, _mm256_and_si256(letters, escaped_mask));
        const uint32_t keep = ~(escaped >> 1) & (length == 32 ? ~uint32_t{0} : 0x7FFFFFFFu); // the backslashes go
        store_eighths(pack(_mm256_castsi256_si128(decoded), keep), keep);
        store_eighths(pack(_mm256_extracti128_si256(decoded, 1), keep >> 16), keep >> 16);
        i += length;
    }
    from = i;
    to = at;
}

} // namespace scan
#endif

} // namespace quarnel::json
