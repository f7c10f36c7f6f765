#include "json/reader.h"
#include "json/scan.h"

#include <gtest/gtest.h>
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
                EXPECT_EQ(scan::find_quote_or_backslash(text, lead), lead) << lead << " " << at;
                const std::string plain(lead + at + trail, 'z');
                EXPECT_EQ(scan::find_backslash(plain, lead), plain.size());
                EXPECT_EQ(scan::find_quote_or_backslash(plain, lead), plain.size());
                EXPECT_EQ(scan::find_quote_or_backslash_portable(plain, lead), plain.size());
            }
        }
    }
}

} // namespace
} // namespace quarnel::json
