#include "json/reader.h"
#include "json/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quarnel::json {
namespace {

// The closing quote by the plainest reading: a backslash passes over the byte after it.
size_t reference_string_end(std::string_view s, size_t from, bool& has_backslash)
{
    for (size_t i = from; i < s.size(); ++i) {
        if (s[i] == '"')
            return i;
        if (s[i] == '\\') {
            has_backslash = true;
            ++i;
        }
    }
    return s.size();
}

// A string body whose quotes and backslashes fall at every offset of the 16-byte blocks the
// search reads: `lead` bytes before the body (where the search starts), `offset` plain bytes
// into the body, the case's bytes, then `trail` plain bytes to the end of the text. Each case
// says where its closing quote stands within its bytes, or none when the text ends inside the
// string.
TEST(JsonScan, QuotesAndBackslashesAtEveryOffsetOfABlock)
{
    constexpr size_t NONE = std::string_view::npos;
    struct Case {
        std::string_view bytes;
        size_t quote; // within `bytes`, or NONE: the string runs to the end of the text
        bool has_backslash;
    };
    const Case cases[] = {
        {"\"", 0, false},
        {"\"\"", 0, false},
        {"\\\"\"", 2, true},             // an escaped quote, then the closing one
        {"\\\\\"", 2, true},             // an escaped backslash: the quote after it closes
        {"\\\\\\\"x\"", 5, true},        // \\ then \" then x"
        {"\\x\\y\\z\"", 6, true},        // escapes one after another
        {"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\"", 18, true}, // escaped quotes across a whole block
        {"\\", NONE, true},              // a backslash as the text's last byte
        {"\\\"", NONE, true},            // the text ends on an escaped quote
        {"\\\\", NONE, true},
        {"x", NONE, false},
        {"\x80\xFF\x22", 2, false},      // high bytes beside the quote are not quotes
        {"\x5C\x5C\x22", 2, true},
        {std::string_view("\0\"", 2), 1, false},
    };
    for (const Case& c : cases) {
        for (size_t lead = 0; lead <= 17; ++lead) {
            for (size_t offset = 0; offset <= 33; ++offset) {
                for (const size_t trail : {0, 1, 7, 15, 16, 17, 40}) {
                    if (c.quote == NONE && trail != 0)
                        continue; // the case's bytes must end the text
                    std::string text(lead, 'a');
                    text.append(offset, 'x');
                    text.append(c.bytes);
                    text.append(trail, 'y');
                    const size_t want = c.quote == NONE ? text.size() : lead + offset + c.quote;
                    bool reference_backslash = false;
                    ASSERT_EQ(reference_string_end(text, lead, reference_backslash), want);
                    bool portable_backslash = false, chosen_backslash = false;
                    EXPECT_EQ(scan::string_end_portable(text, lead, portable_backslash), want)
                        << c.bytes << " lead " << lead << " offset " << offset << " trail " << trail;
                    EXPECT_EQ(scan::string_end(text, lead, chosen_backslash), want)
                        << c.bytes << " lead " << lead << " offset " << offset << " trail " << trail;
                    EXPECT_EQ(portable_backslash, c.has_backslash) << c.bytes;
                    EXPECT_EQ(chosen_backslash, c.has_backslash) << c.bytes;
#if QUARNEL_JSON_SCAN_SSE2
                    bool sse2_backslash = false;
                    EXPECT_EQ(scan::string_end_sse2(text, lead, sse2_backslash), want);
                    EXPECT_EQ(sse2_backslash, c.has_backslash);
#endif
                }
            }
        }
    }
}

// Every text of up to eight quotes, backslashes and plain bytes, set at each place of the 32-byte
// blocks and on both sides of a block's edge: the block searches that tell every escape of a block
// at once (runs of backslashes carried from one block into the next) find the closing quote the
// plain reading finds, and say the same of backslashes.
TEST(JsonScan, BlockSearchesAgreeWithThePlainReadingOnEveryShortText)
{
    constexpr char LETTERS[] = {'"', '\\', 'x'};
    std::string pattern;
    for (size_t length = 1; length <= 8; ++length) {
        size_t count = 1;
        for (size_t i = 0; i < length; ++i)
            count *= 3;
        for (size_t code = 0; code < count; ++code) {
            pattern.clear();
            for (size_t rest = code, i = 0; i < length; ++i, rest /= 3)
                pattern.push_back(LETTERS[rest % 3]);
            for (const size_t at : {0, 1, 15, 24, 27, 30, 31, 32, 33, 40, 57, 63}) {
                for (const size_t trail : {0, 5, 40}) {
                    std::string text = "\"" + std::string(at, 'a') + pattern + std::string(trail, 'z');
                    text.resize(std::max<size_t>(text.size(), 32), 'z');
                    bool reference_backslash = false;
                    const size_t want = reference_string_end(text, 1, reference_backslash);
                    bool wide_backslash = false;
                    ASSERT_EQ(scan::string_end_wide_sse2(text, 1, wide_backslash), want) << text;
                    ASSERT_EQ(wide_backslash, reference_backslash) << text;
#if QUARNEL_JSON_SCAN_AVX2
                    if (scan::HAS_AVX2) {
                        bool avx2_backslash = false;
                        ASSERT_EQ(scan::string_end_avx2(text, 1, avx2_backslash), want) << text;
                        ASSERT_EQ(avx2_backslash, reference_backslash) << text;
                    }
#endif
                    bool chosen_backslash = false;
                    ASSERT_EQ(scan::string_end(text, 1, chosen_backslash), want) << text;
                    ASSERT_EQ(chosen_backslash, reference_backslash) << text;
                }
            }
        }
    }
}

// Runs of backslashes longer than a block, ending on each side of a block's edge, with a quote
// after them: a run of even length leaves the quote closing, one of odd length escapes it.
TEST(JsonScan, BackslashRunsLongerThanABlockCarryAcrossItsEdge)
{
    for (size_t lead = 0; lead <= 33; ++lead) {
        for (size_t run = 30; run <= 70; ++run) {
            const std::string text = "\"" + std::string(lead, 'a') + std::string(run, '\\') + "\"" + std::string(33, 'z') + "\"";
            bool reference_backslash = false, wide_backslash = false, chosen_backslash = false;
            const size_t want = reference_string_end(text, 1, reference_backslash);
            ASSERT_EQ(want, run % 2 == 0 ? 1 + lead + run : text.size() - 1) << lead << " " << run;
            EXPECT_EQ(scan::string_end_wide_sse2(text, 1, wide_backslash), want) << lead << " " << run;
            EXPECT_EQ(scan::string_end(text, 1, chosen_backslash), want) << lead << " " << run;
            EXPECT_TRUE(wide_backslash && chosen_backslash);
#if QUARNEL_JSON_SCAN_AVX2
            if (scan::HAS_AVX2) {
                bool avx2_backslash = false;
                EXPECT_EQ(scan::string_end_avx2(text, 1, avx2_backslash), want) << lead << " " << run;
                EXPECT_TRUE(avx2_backslash);
            }
#endif
        }
    }
}

// The same bodies through the reader's steps: the fast string read, the skipper and the raw
// value agree with the plain string read, in place and in error.
TEST(JsonScan, ReaderStepsAgreeAtEveryOffsetOfABlock)
{
    const std::string_view bodies[] = {"", "\\\"", "\\\\", "\\\\\\\"", "\\u00e9", "abc\\n"};
    for (const std::string_view body : bodies) {
        for (size_t offset = 0; offset <= 33; ++offset) {
            for (const std::string_view after : {"\"", "\"]", "\"}}}}}}}}}}}}}}}}}}", ""}) {
                std::string text = "[\"";
                text.append(offset, 'x');
                text.append(body);
                text.append(after);
                JsonReader plain(std::string_view(text).substr(1)), fast(std::string_view(text).substr(1));
                const auto want = json_read_string(plain);
                EXPECT_EQ(json_read_string_fast(fast), want) << text;
                EXPECT_EQ(fast.position(), plain.position()) << text;

                JsonReader skipped(std::string_view(text).substr(1)), raw(std::string_view(text).substr(1));
                const auto skip = json_skip_value(skipped);
                EXPECT_EQ(skip.has_value(), want.has_value()) << text;
                EXPECT_EQ(skipped.position(), plain.position()) << text;
                const auto value = json_read_raw_value(raw);
                if (want) {
                    EXPECT_EQ(value, std::string_view(text).substr(1, plain.position())) << text;
                }
            }
        }
    }
}

// Backslashes at every offset of a block, for the unescaping search.
TEST(JsonScan, BackslashSearchAtEveryOffsetOfABlock)
{
    for (size_t lead = 0; lead <= 17; ++lead) {
        for (size_t at = 0; at <= 40; ++at) {
            for (const size_t trail : {0, 1, 15, 16, 17}) {
                std::string text(lead + at, '"'); // quotes are not what this search looks for
                text.push_back('\\');
                text.append(trail, '\\');
                const size_t want = lead + at;
                EXPECT_EQ(scan::find_backslash_portable(text, lead), want) << lead << " " << at;
                EXPECT_EQ(scan::find_backslash(text, lead), want) << lead << " " << at;
                const std::string plain(lead + at + trail, 'z');
                EXPECT_EQ(scan::find_backslash(plain, lead), plain.size());
                EXPECT_EQ(scan::find_quote_or_backslash_portable(plain, lead), plain.size());
            }
        }
    }
}

} // namespace
} // namespace quarnel::json
