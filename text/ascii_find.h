// text/ascii_find.h: searching a text for a word, with ASCII case ignored (without a lower-cased
// copy) or byte for byte, and counting a byte; pure, any thread.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quarnel::text {

// Offset of the first place at or after `from` where `word` stands, ASCII case ignored, or npos:
// what `ascii_lower(text).find(word, from)` gives for a word written in lower case. 16 or 32 bytes
// a step where the processor allows.
size_t ascii_find_nocase(std::string_view text, std::string_view lower_word, size_t from = 0);

// Offset of the first place at or after `from` where `word` stands byte for byte, or npos: what
// `text.find(word, from)` gives, found by the word's first and last bytes 16 or 32 places a step
// where the processor allows (the library's find steps from one first byte to the next).
size_t bytes_find(std::string_view text, std::string_view word, size_t from = 0);

// How many times `byte` stands in the text, 16 or 32 bytes a step where the processor allows.
size_t byte_count(std::string_view text, char byte);

// A few words (written in lower case, each of at least one byte, at most 16) looked for in one
// reading of a text, ASCII case ignored: a text is read once for all of them, not once for each.
// Places are picked by the words' first two bytes, 32 places a step where the processor allows,
// then compared whole. Made once (it can be a constant), then used from any thread.
class AsciiWordsNocase {
public:
    static constexpr size_t MAX_WORDS = 16;
    static constexpr size_t MAX_WORD_BYTES = 16;

    struct Found {
        size_t at = std::string_view::npos; // npos: none of the words stands in the text
        size_t word = 0;                    // which word, by its place in the list
    };

    constexpr explicit AsciiWordsNocase(std::span<const std::string_view> lower_words);

    // The first place at or after `from` where one of the words stands, and the first word in the
    // list standing there: what the smallest of `ascii_find_nocase(text, word, from)` gives.
    Found find(std::string_view text, size_t from = 0) const;

private:
    // Each word's first and second bytes pick a bucket (one bit); a byte's low and high half each
    // give the buckets it may open (first) or go on (second), both cases of a letter included.
    std::array<uint8_t, 16> m_low0{}, m_high0{}, m_low1{}, m_high1{};
    // The words' bytes are held here, not viewed, so a constant set holds no pointer the loader
    // would have to write at start.
    std::array<std::array<char, MAX_WORD_BYTES>, MAX_WORDS> m_word_bytes{};
    std::array<uint8_t, MAX_WORDS> m_word_sizes{};
    std::array<uint16_t, 8> m_words_of{}; // the words of each bucket, a bit for each
    // Each word's first eight bytes (as many as it has) as one load of the text compares them:
    // `(load | m_fold) & m_keep == m_head`, the case bit set on the text's bytes where the word has
    // a letter.
    std::array<uint64_t, MAX_WORDS> m_head{}, m_fold{}, m_keep{};
    size_t m_count = 0;

    // Whether a word of the buckets `open` stands at the place; the first such word in `found`.
    bool word_at(std::string_view text, size_t at, uint8_t open, Found& found) const;
    Found find_avx2(std::string_view text, size_t from) const;
};

constexpr AsciiWordsNocase::AsciiWordsNocase(std::span<const std::string_view> lower_words)
{
    // Distinct pairs of first bytes get their own bucket while there are buckets; more share them
    // (a place is then looked at without cause, never missed).
    std::array<uint32_t, 8> pairs{};
    size_t pair_count = 0;
    for (const std::string_view word : lower_words) {
        if (m_count == MAX_WORDS || word.empty() || word.size() > MAX_WORD_BYTES)
            break;
        for (size_t j = 0; j < word.size(); ++j)
            m_word_bytes[m_count][j] = word[j];
        m_word_sizes[m_count++] = static_cast<uint8_t>(word.size());
        const auto byte = [](char c) { return static_cast<uint8_t>(c); };
        const uint8_t first = byte(word[0]);
        // A one-byte word goes on after any byte (256: no second byte).
        const uint16_t second = word.size() > 1 ? byte(word[1]) : 256;
        const uint32_t pair = (uint32_t{first} << 9) | second;
        size_t bucket = 0;
        while (bucket < pair_count && pairs[bucket] != pair)
            ++bucket;
        if (bucket == pair_count) {
            if (pair_count < pairs.size())
                pairs[pair_count++] = pair;
            else
                bucket = (m_count - 1) % pairs.size();
        }
        const uint8_t bit = static_cast<uint8_t>(1u << bucket);
        m_words_of[bucket] |= static_cast<uint16_t>(1u << (m_count - 1));
        std::array<uint8_t, 8> head{}, fold{}, keep{};
        for (size_t j = 0; j < word.size() && j < head.size(); ++j) {
            const uint8_t b = byte(word[j]);
            const bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
            head[j] = letter ? b | 0x20 : b;
            fold[j] = letter ? 0x20 : 0;
            keep[j] = 0xff;
        }
        m_head[m_count - 1] = std::bit_cast<uint64_t>(head);
        m_fold[m_count - 1] = std::bit_cast<uint64_t>(fold);
        m_keep[m_count - 1] = std::bit_cast<uint64_t>(keep);
        const auto mark = [&](std::array<uint8_t, 16>& low, std::array<uint8_t, 16>& high, uint8_t b) {
            low[b & 15] |= bit;
            high[b >> 4] |= bit;
            if (b >= 'a' && b <= 'z')
                high[(b - 0x20) >> 4] |= bit; // the capital: the same low half
        };
        mark(m_low0, m_high0, first);
        if (second == 256)
            for (size_t half = 0; half < 16; ++half) {
                m_low1[half] |= bit;
                m_high1[half] |= bit;
            }
        else
            mark(m_low1, m_high1, static_cast<uint8_t>(second));
    }
}

inline bool ascii_contains_nocase(std::string_view text, std::string_view lower_word)
{
    return ascii_find_nocase(text, lower_word) != std::string_view::npos;
}

} // namespace quarnel::text
