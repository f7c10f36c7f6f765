#include "json/reader.h"
#include "json/skip_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace quarnel::json {
namespace {

// The walks this processor runs, besides the byte-wise skipper they are held to.
std::vector<ScanForm> block_walks()
{
    std::vector<ScanForm> walks;
    for (const ScanForm walk : {ScanForm::Sse2, ScanForm::Avx2})
        if (walk <= scan_form_widest() && walk != ScanForm::Bytes)
            walks.push_back(walk);
    return walks;
}

const char* walk_name(ScanForm walk) { return walk == ScanForm::Avx2 ? "avx2" : walk == ScanForm::Sse2 ? "sse2" : "bytes"; }

// json_skip_value walking in `walk` (a walk the processor does not run gives way to its widest).
JsonResult<void> skip_walking(JsonReader& reader, ScanForm walk)
{
    const ScanForm kept = scan_form_limit;
    scan_form_limit = walk;
    const JsonResult<void> result = json_skip_value(reader);
    scan_form_limit = kept;
    return result;
}

// Skips `text` with every walk: each gives the byte-wise skipper's answer and leaves the cursor
// where it does. Answers that answer, for the caller's own checks.
JsonResult<void> expect_walks_agree(std::string_view text)
{
    JsonReader bytes(text);
    const JsonResult<void> want = skip_walking(bytes, ScanForm::Bytes);
    for (const ScanForm walk : block_walks()) {
        JsonReader walked(text);
        EXPECT_EQ(skip_walking(walked, walk), want) << walk_name(walk) << ": " << text;
        EXPECT_EQ(walked.position(), bytes.position()) << walk_name(walk) << ": " << text;
    }
    JsonReader chosen(text);
    EXPECT_EQ(json_skip_value(chosen), want) << text;
    EXPECT_EQ(chosen.position(), bytes.position()) << text;
    return want;
}

TEST(JsonScanForm, TheWidestWalkIsTheOneTheProcessorRuns)
{
#if QUARNEL_JSON_SCAN_AVX2
    EXPECT_EQ(scan_form_widest(), scan::HAS_AVX2 ? ScanForm::Avx2 : ScanForm::Sse2);
#elif QUARNEL_JSON_SCAN_SSE2
    EXPECT_EQ(scan_form_widest(), ScanForm::Sse2);
#else
    EXPECT_EQ(scan_form_widest(), ScanForm::Bytes);
#endif
    // A walk asked for beyond what the processor runs gives way: the answer is still the same.
    const std::string nested = std::string(70, '[') + std::string(70, ']');
    JsonReader reader(nested);
    EXPECT_TRUE(skip_walking(reader, ScanForm::Avx2));
    EXPECT_EQ(reader.position(), 140u);
}

#if QUARNEL_JSON_SCAN_SSE2
// Each byte value at each place of a block is told as the plain reading tells it, by both forms.
// (A byte wrongly taken as not plain would only slow the walk, so no skipping test could see it.)
TEST(JsonScanForm, BlockFlagsTellEveryByteAsThePlainReadingDoes)
{
    const auto want_flags = [](std::string_view block) {
        scan::SkipFlags<uint64_t> f{};
        for (size_t j = 0; j < 64; ++j) {
            const char c = block[j];
            const uint64_t bit = uint64_t{1} << j;
            const bool open = c == '[' || c == '{', close = c == ']' || c == '}';
            const bool stop = open || close || c == '"' || c == ',' || c == ':' || json_is_whitespace(c);
            f.quotes |= c == '"' ? bit : 0;
            f.backslashes |= c == '\\' ? bit : 0;
            f.opens |= open ? bit : 0;
            f.closes |= close ? bit : 0;
            f.stops |= stop ? bit : 0;
            f.plain |= stop || (c >= '0' && c <= '9') ? bit : 0;
        }
        return f;
    };
    const auto same = [](const scan::SkipFlags<uint64_t>& a, const scan::SkipFlags<uint64_t>& b) {
        return a.quotes == b.quotes && a.backslashes == b.backslashes && a.opens == b.opens && a.closes == b.closes
            && a.stops == b.stops && a.plain == b.plain;
    };
    for (unsigned value = 0; value < 256; ++value) {
        for (size_t place = 0; place < 64; ++place) {
            std::string block(64, 'a');
            block[place] = static_cast<char>(value);
            block[(place + 17) % 64] = '"';
            const scan::SkipFlags<uint64_t> want = want_flags(block);
            EXPECT_TRUE(same(scan::skip_flags_sse2(block.data()), want)) << value << " at " << place;
#if QUARNEL_JSON_SCAN_AVX2
            if (scan::HAS_AVX2) {
                EXPECT_TRUE(same(scan::skip_flags_avx2(block.data()), want)) << value << " at " << place;
            }
#endif
        }
    }
}
#endif

// Every token the skipper tells, good and bad, at every place of the first two blocks the walk
// reads (it starts just past the bracket), after filler of each kind the walk passes.
TEST(JsonScanForm, TokensAtEveryPlaceOfABlockAgreeWithTheByteWiseSkipper)
{
    const std::string_view tokens[] = {
        "null", "true", "false", "nul", "tru", "truex", "-1", "-", "1.5", "1.", ".5", "1e5", "1e+", "007", "-0.5e+3",
        "\"\"", "\"a\\\"b\"", "\"\\\\\"", "\"\\\\\\\"\"", "\"\\u00e9\"", "\"tab\\there\"", "\"\x01\x1f\"", // control bytes in a string
        "\"caf\xC3\xA9\"", "\"\xFF\xFE\"", "\xC3\xA9", "\xFF", "\\", "\\\"", "x", "+1", "\x01", "\x0C", // outside strings
        "{}", "[]", "[}", "{]", "]", "}", "[[[]]]", "{\"k\":{\"k\":[1,2,{}]}}", ",,", "::", " \t\r\n ",
    };
    const std::string_view fillers[] = {" ", "1,", "\"s\",", "[],", "\"\\\\\",", ":"};
    const std::string_view afters[] = {"]", ",2]", "", "\"", " ]]", "          ]"};
    for (const std::string_view token : tokens) {
        for (const std::string_view filler : fillers) {
            for (size_t place = 0; place <= 140; ++place) {
                std::string text = "[";
                while (text.size() < 1 + place)
                    text += filler;
                text.resize(1 + place, ' ');
                text += token;
                for (const std::string_view after : afters) {
                    std::string whole = text;
                    whole += after;
                    whole.resize(std::max<size_t>(whole.size(), 64), ' '); // the walk reads texts of a block or more
                    expect_walks_agree(whole);
                }
            }
        }
    }
}

// A string whose quotes and backslashes fall on every place of a block, closing on each side of
// a block's edge and exactly at its end.
TEST(JsonScanForm, StringsEndingOnEverySideOfABlocksEdge)
{
    const std::string_view bodies[] = {"", "\\\"", "\\\\", "\\\\\\\"", "\\\\\\\\", "a\\\"\\\"b", std::string_view("\\\\\\", 3)};
    for (const std::string_view body : bodies) {
        for (size_t before = 0; before <= 130; ++before) {
            for (const std::string_view after : {"\"]", "\"", "\",\"x\"]", "\"x]", ""}) {
                std::string text = "[\"" + std::string(before, 'a');
                text += body;
                text += after;
                text.resize(std::max<size_t>(text.size(), 64), ' ');
                expect_walks_agree(text);
                std::string closed = text + "]";
                expect_walks_agree(closed);
            }
        }
    }
    // The closing quote as the last byte of the first block, then of the second.
    for (const size_t end : {64u, 128u}) {
        std::string text = "[\"" + std::string(end - 3, 'a') + "\"]" + std::string(70, ' ');
        ASSERT_EQ(text[end - 1], '"');
        JsonReader reader(text);
        EXPECT_EQ(expect_walks_agree(text), JsonResult<void>{});
        (void)json_skip_value(reader);
        EXPECT_EQ(reader.position(), end + 1);
    }
}

// Every prefix of a record: the text ends inside a string, a number, a literal, a run of
// backslashes, at each place of a block.
TEST(JsonScanForm, ATextEndingAnywhereInsideARecord)
{
    const std::string record =
        R"({"t":"msg","ts":1765900000123,"role":"assistant","content":[{"type":"text","text":"the \"quoted\" )"
        R"(path\\to\\file line\n tab\t caf\u00e9 {braces} [1, 2] done."},{"type":"tool_use","id":"toolu_01","name":"bash",)"
        R"("input":{"command":"ls -la \\\\ \"x\"","timeout":120,"ok":true,"none":null,"rate":-0.5e3}}],)"
        R"("usage":{"input_tokens":23456,"output_tokens":789}})";
    ASSERT_EQ(expect_walks_agree(record), JsonResult<void>{});
    for (size_t length = 0; length < record.size(); ++length) {
        // Cut inside a literal or a number, it fails on that token instead, as the byte-wise skipper says.
        EXPECT_FALSE(expect_walks_agree(std::string_view(record).substr(0, length))) << length;
    }
}

// Brackets to the depth bound and one past it, starting at every place of a block, with strings
// and numbers between them; and a value closing in the block that opened it.
TEST(JsonScanForm, NestingToTheBoundAndPastIt)
{
    for (size_t lead = 0; lead <= 70; ++lead) {
        for (const uint32_t depth : {JSON_MAX_DEPTH - 1, JSON_MAX_DEPTH, JSON_MAX_DEPTH + 1}) {
            for (const std::string_view inner : {"", "1", "\"]]\"", "{\"a\":[", "[1,{}]"}) {
                std::string text = "[" + std::string(lead, ' ') + "\"lead\"," + std::string(depth - 1, '[');
                text += inner;
                text += std::string(depth - 1, ']') + "]";
                const JsonResult<void> got = expect_walks_agree(text);
                if (depth > JSON_MAX_DEPTH) {
                    EXPECT_EQ(got.error().kind, JsonErrorKind::DepthLimit) << text;
                }
            }
        }
        expect_walks_agree("[" + std::string(lead, ' ') + "[[[{}]]]]" + std::string(70, ' '));
    }
}

// Texts made of every kind of token, strung together at random: both walks find what the
// byte-wise skipper finds, in answer and in place.
TEST(JsonScanForm, RandomTokenRunsAgreeWithTheByteWiseSkipper)
{
    // The tokens a record holds, then ones that break it.
    const std::string_view usual[] = {"{", "}", "[", "]", ",", ":", " ", "\n", "\"key\"", "\"a\\\"b\"", "\"\\\\\"",
                                      "\"\\\\\\\\\"", "12345", "0", "\"caf\xC3\xA9\"",
                                      "\"long string of plain words, no escapes\""};
    const std::string_view unusual[] = {"\"", "\\", "-7", "3.25", "1e9", "null", "true", "false", "x", "\xFF", "\t", "\x01"};
    std::mt19937 random(20261231);
    for (int round = 0; round < 20000; ++round) {
        std::string text = random() % 2 ? "{" : "[";
        const size_t pieces = 10 + random() % 80;
        for (size_t k = 0; k < pieces; ++k)
            text += random() % 8 != 0 ? usual[random() % std::size(usual)] : unusual[random() % std::size(unusual)];
        if (random() % 2)
            text += std::string(random() % 20, ']');
        expect_walks_agree(text);
    }
}

} // namespace
} // namespace quarnel::json
