#include "json/reader.h"
#include "json/unescape_blocks.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace quarnel::json {
namespace {

// The block forms this processor runs, held to the escape-by-escape one.
std::vector<ScanForm> block_forms()
{
    std::vector<ScanForm> forms;
    for (const ScanForm form : {ScanForm::Sse2, ScanForm::Avx2})
        if (form <= scan_form_widest())
            forms.push_back(form);
    return forms;
}

// The unescaping of `body` in `mode`, taking `form` (a form the processor does not run gives way
// to its widest). The strict entry point gives the error's kind alone: its offset reads 0 here.
JsonResult<void> unescape_as(std::string_view body, std::string& out, EscapeMode mode, ScanForm form)
{
    const ScanForm kept = scan_form_limit;
    scan_form_limit = form;
    JsonResult<void> result;
    if (mode == EscapeMode::Lenient) {
        result = json_unescape_into(body, out);
    } else if (auto strict = json_unescape_strict_into(body, out); !strict) {
        result = std::unexpected(JsonError{strict.error(), 0});
    }
    scan_form_limit = kept;
    return result;
}

// Decodes `body` in both modes with every form: each gives the escape-by-escape answer and the same
// bytes out, those before a bad escape included. Answers the lenient answer.
JsonResult<void> expect_forms_agree(std::string_view body)
{
    JsonResult<void> lenient;
    for (const EscapeMode mode : {EscapeMode::Lenient, EscapeMode::Strict}) {
        std::string want_out = "kept:";
        const JsonResult<void> want = unescape_as(body, want_out, mode, ScanForm::Bytes);
        if (mode == EscapeMode::Lenient)
            lenient = want;
        for (const ScanForm form : block_forms()) {
            std::string out = "kept:";
            EXPECT_EQ(unescape_as(body, out, mode, form), want) << static_cast<int>(form) << ": " << body;
            EXPECT_EQ(out, want_out) << static_cast<int>(form) << ": " << body;
        }
        std::string chosen = "kept:";
        if (mode == EscapeMode::Lenient) {
            EXPECT_EQ(json_unescape_into(body, chosen), want) << body;
        } else {
            const auto strict = json_unescape_strict_into(body, chosen);
            EXPECT_EQ(strict.has_value(), want.has_value()) << body;
        }
        EXPECT_EQ(chosen, want_out) << body;
    }
    return lenient;
}

// Each escape, good and bad, at every place of the first chunks, with plain text on both sides,
// ending the body, and opening it; control bytes and bytes that are not UTF-8 pass as they are.
TEST(JsonUnescapeBlocks, EscapesAtEveryPlaceOfAChunkAgreeWithOneAtATime)
{
    const std::string_view escapes[] = {"\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u00e9", "\\uD83D\\uDE00",
                                        "\\uDE00", "\\u12", "\\x", "\\a", "\\N", "\\", "\\\\\\", "\\n\\t\\\"\\\\",
                                        "\x01\x1f", "\xC3\xA9", "\xFF\xFE", std::string_view("\0", 1)};
    for (const std::string_view escape : escapes) {
        for (size_t place = 0; place <= 70; ++place) {
            for (const size_t after : {0, 1, 15, 16, 31, 32, 40}) {
                std::string body(place, 'a');
                body += escape;
                body.append(after, 'z');
                expect_forms_agree(body);
            }
        }
    }
    std::string out;
    EXPECT_EQ(unescape_as(std::string(40, 'a') + "\\n\\\"" + std::string(30, 'b'), out, EscapeMode::Lenient, scan_form_widest()),
              JsonResult<void>{});
    EXPECT_EQ(out, std::string(40, 'a') + "\n\"" + std::string(30, 'b'));
}

#if QUARNEL_JSON_SCAN_AVX2
// The vector step itself takes every one-letter escape at every place of a chunk, and stops before
// a chunk holding any other (a slip there would only slow it, so no decoding test would see it).
TEST(JsonUnescapeBlocks, TheVectorStepTakesEveryOneLetterEscapeAndNoOther)
{
    if (!scan::HAS_AVX2)
        GTEST_SKIP() << "the processor does not run AVX2";
    const std::pair<std::string_view, char> one_letter[] = {{"\\\"", '"'}, {"\\\\", '\\'}, {"\\/", '/'}, {"\\b", '\b'},
                                                            {"\\f", '\f'}, {"\\n", '\n'},  {"\\r", '\r'}, {"\\t", '\t'}};
    for (const auto& [escape, byte] : one_letter) {
        for (size_t place = 0; place < 32; ++place) {
            std::string body(place, 'a');
            body += escape;
            body.resize(64, 'z');
            std::string out(body.size(), '\0');
            size_t from = 0;
            char* to = out.data();
            scan::unescape_chunks_avx2(body.data(), body.size(), from, to);
            EXPECT_GE(from, place + 2) << escape << " at " << place;
            EXPECT_EQ(out.substr(0, place + 1), std::string(place, 'a') + byte) << escape << " at " << place;
        }
    }
    for (const std::string_view other : {"\\u0041", "\\x", "\\a", "\\N"}) {
        std::string body = std::string(40, 'a') + std::string(other);
        body.resize(96, 'z');
        std::string out(body.size(), '\0');
        size_t from = 0;
        char* to = out.data();
        scan::unescape_chunks_avx2(body.data(), body.size(), from, to);
        EXPECT_EQ(from, 32u) << other; // the chunk before it, whole; none holding it
        EXPECT_EQ(to - out.data(), 32) << other;
    }
}
#endif

// Runs of backslashes of every length ending at every place: an odd run's last backslash opens an
// escape, which may be the chunk's last byte, its letter in the next chunk.
TEST(JsonUnescapeBlocks, BackslashRunsEndingOnEverySideOfAChunksEdge)
{
    for (size_t place = 0; place <= 66; ++place) {
        for (size_t run = 1; run <= 40; ++run) {
            for (const std::string_view letter : {"n", "u0041", "q", ""}) {
                std::string body(place, 'a');
                body.append(run, '\\');
                body += letter;
                body.append(35, 'z');
                const JsonResult<void> got = expect_forms_agree(body);
                if (run % 2 == 0 || letter == "n" || letter == "u0041") {
                    EXPECT_TRUE(got) << body;
                }
            }
        }
    }
}

// Bodies of escapes, letters and other bytes strung together at random.
TEST(JsonUnescapeBlocks, RandomBodiesAgreeWithOneAtATime)
{
    const std::string_view pieces[] = {"a", "word ", "\\n", "\\\"", "\\\\", "\\t", "\\/", "\\b", "\\f", "\\r", "n", "\"",
                                       "/", "\xC3\xA9", "\xE2\x80\x94", "\x01", "\\u0041", "\\uD83D\\uDE00", "\\", "\\x",
                                       "\\uZZZZ", "bfnrt"};
    std::mt19937 random(20261231);
    for (int round = 0; round < 20000; ++round) {
        std::string body;
        const size_t count = random() % 60;
        for (size_t k = 0; k < count; ++k)
            body += pieces[random() % 8 != 0 ? random() % 16 : random() % std::size(pieces)];
        expect_forms_agree(body);
    }
}

} // namespace
} // namespace quarnel::json
