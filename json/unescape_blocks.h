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
#include <cstring>
#include <string>
#include <string_view>

namespace quarnel::json {

// json_unescape_into (Lenient) and json_unescape_strict_into (Strict) take one of three forms:
// Bytes, escape by escape after a search for the next backslash; Sse2, 32-byte blocks copied whole
// and their escapes decoded one by one; Avx2, as above. They take the widest the processor runs
// within scan_form_limit.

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

// Decodes 32-byte chunks from `from` on, and then what is left of the body, while every escape of a
// chunk is a one-letter one. Bytes are told by two nibble lookups whose classes meet only on `" /`
// (1), `\\` (2), `b f n` (4) and `r t` (8); the letters of the last two classes turn into their
// bytes by (letter >> 1) & 15, which tells those five apart, the others stand for themselves. A
// chunk whose last byte opens an escape is taken as 31 bytes, so each starts at a byte no backslash
// escapes. Stops before a chunk holding any other escape, `from` and `to` standing there. Each
// eighth is stored whole: the output never runs ahead of the input, so the stores stay within the
// room.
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
    const auto store_eighths = [](char*& out, __m128i packed, uint32_t keep) __attribute__((target("avx2"))) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
        out += std::popcount(keep & 0xFF);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpackhi_epi64(packed, packed));
        out += std::popcount(keep >> 8 & 0xFF);
    };
    const auto pack = [](__m128i bytes, uint32_t keep) __attribute__((target("avx2"))) {
        const uint64_t low = PACK_HALF[keep & 0xFF], high = PACK_HALF[keep >> 8 & 0xFF] + 0x0808080808080808u;
        return _mm_shuffle_epi8(bytes, _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low)));
    };
    // Decodes the chunk at `in`, of which the first `limit` bytes count, into `out` (32 bytes of room
    // there): how many bytes it took, or 0 when it holds an escape of another kind (or one that
    // opens on the last byte counted, short of a whole chunk, which only the caller can tell).
    const auto take = [&](const char* in, unsigned limit, char*& out) __attribute__((target("avx2"), always_inline)) -> unsigned {
        // No branch on whether the chunk holds a backslash: in prose that is as good as random.
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const uint64_t counted = (uint64_t{1} << limit) - 1;
        const uint64_t backslashes = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')))) & counted;
        uint64_t carry = 0;
        const uint64_t escaped_all = escaped_bytes(backslashes, carry); // bit `limit`: the last byte opens one
        unsigned length = limit;
        if ((escaped_all >> limit & 1) != 0) {
            if (limit < 32)
                return 0;
            length = 31;
        }
        const uint32_t escaped = static_cast<uint32_t>(escaped_all & counted);
        const __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(low_classes, _mm256_and_si256(v, nibble)),
                                                 _mm256_shuffle_epi8(high_classes, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
        const uint32_t unknown = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(classes, _mm256_setzero_si256())));
        if ((escaped & unknown) != 0)
            return 0;
        const __m256i escaped_mask = _mm256_cmpeq_epi8(
            _mm256_and_si256(_mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(escaped)), byte_of_bit), bit_of_byte), bit_of_byte);
        const __m256i letters = _mm256_cmpgt_epi8(classes, _mm256_set1_epi8(3));
        const __m256i decoded_letters = _mm256_shuffle_epi8(letter_bytes, _mm256_and_si256(_mm256_srli_epi16(v, 1), nibble));
        const __m256i decoded = _mm256_blendv_epi8(v, decoded_letters, _mm256_and_si256(letters, escaped_mask));
        const uint32_t keep = ~(escaped >> 1) & static_cast<uint32_t>((uint64_t{1} << length) - 1); // the backslashes go
        store_eighths(out, pack(_mm256_castsi256_si128(decoded), keep), keep);
        store_eighths(out, pack(_mm256_extracti128_si256(decoded, 1), keep >> 16), keep >> 16);
        return length;
    };
    while (i + 32 <= n) {
        const unsigned took = take(data + i, 32, at);
        if (took == 0)
            break;
        i += took;
    }
    // The last bytes, short of a chunk, the same way from a copy padded out (the padding not
    // counted), decoded into a room of their own and copied on: the body's own room may end there.
    if (i < n && n - i < 32) {
        const unsigned rest = static_cast<unsigned>(n - i);
        char padded[32] = {}, decoded[32];
        std::memcpy(padded, data + i, rest);
        char* out = decoded;
        if (take(padded, rest, out) == rest) {
            std::memcpy(at, decoded, static_cast<size_t>(out - decoded));
            at += out - decoded;
            i = n;
        }
    }
    from = i;
    to = at;
}

} // namespace scan
#endif

} // namespace quarnel::json
