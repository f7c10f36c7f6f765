/*
 * Pins down which characters count as white space and how text is trimmed, split and joined around
 * them. Two notions are kept apart: the Unicode property, and an ASCII set that leaves out the
 * vertical tab. Tables pair each input with its exact result, and many inputs hold malformed
 * UTF-8, since bytes that decode to no character must survive every operation as ordinary content.
 */
#include "text/white_space.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace quarnel::text {
namespace {

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnlyAtTheEnds)
{
    // A lone A0 or C2 byte at the end is only a piece of an encoded no-break space, so it stays.
    // In the last case U+1680 goes and trimming stops at U+180E, which lacks the property.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"  word\t\n", "word"},
        {"\u00a0\u2003\u3000слово\u2028\u2029\u202f\u205f\u0085", "слово"},
        {"a b", "a b"},
        {"\u200bzero width\u200b", "\u200bzero width\u200b"},
        {"   ", ""},
        {"", ""},
        {"\x0b\x0c\r x", "x"},
        {"x\xa0", "x\xa0"},
        {"x\xc2", "x\xc2"},
        {"\u1680\u180e", "\u180e"},
    };
    for (const auto& [text, trimmed] : cases)
        EXPECT_EQ(trim_unicode_white_space(text), trimmed) << '"' << text << '"';
}

TEST(WhiteSpace, EachHalfTrimsOneEnd)
{
    // The last case shows why the two ends differ. From the back, E2 80 80 is U+2000 and is
    // removed, leaving the stray E2. From the front, the first E2 is malformed because another E2
    // follows it, so nothing is trimmed.
    const struct {
        std::string_view text, start_trimmed, end_trimmed;
    } cases[] = {
        {"  word\t\n", "word\t\n", "  word"},
        {"\u3000слово\u2028", "слово\u2028", "\u3000слово"},
        {"   ", "", ""},
        {"", "", ""},
        {"\xc2 x \x80", "\xc2 x \x80", "\xc2 x \x80"},
        {" \x80 ", "\x80 ", " \x80"},
        {"\xe2\xe2\x80\x80", "\xe2\xe2\x80\x80", "\xe2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_unicode_white_space_start(c.text), c.start_trimmed) << '"' << c.text << '"';
        EXPECT_EQ(trim_unicode_white_space_end(c.text), c.end_trimmed) << '"' << c.text << '"';
    }
}

TEST(WhiteSpace, AsciiTrimTakesSpaceTabLineBreaksAndFormFeedButNotVerticalTab)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {" \t\r\n\fword \t", "word"}, {"a b", "a b"}, {"", ""}, {" \n ", ""},
        {"\vx\v", "\vx\v"},           {"\xC2\xA0x", "\xC2\xA0x"},
    };
    for (const auto& [text, trimmed] : cases)
        EXPECT_EQ(trim_ascii_white_space(text), trimmed) << '"' << text << '"';
}

TEST(WhiteSpace, UnicodePredicateHoldsExactlyTheWhiteSpaceProperty)
{
    const char32_t space[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000,
                              0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    // Neighbours of the ranges, and look-alikes that are no white space (zero-width space,
    // Mongolian vowel separator, byte-order mark).
    const char32_t not_space[] = {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0xA1, 0x167F, 0x1681,
                                  0x180E, 0x1FFF, 0x200B, 0x2027, 0x202A, 0x202E, 0x2060, 0x2FFF,
                                  0x3001, 0xFEFF, 0x110000};
    for (const char32_t cp : space)
        EXPECT_TRUE(is_unicode_white_space(cp)) << static_cast<unsigned>(cp);
    for (const char32_t cp : not_space)
        EXPECT_FALSE(is_unicode_white_space(cp)) << static_cast<unsigned>(cp);
    // Over all of ASCII the two predicates may differ at 0x0B alone.
    for (int c = 0; c < 0x80; ++c)
        EXPECT_EQ(is_ascii_white_space(static_cast<char>(c)), c != 0x0B && is_unicode_white_space(c)) << c;
}

TEST(WhiteSpace, TrimsAByteSetOfItsOwn)
{
    const auto json_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    EXPECT_EQ(trim_bytes_if(" \t\r\nx y\n", json_space), "x y");
    // A form feed is outside the caller's set, so the built-in notions of white space must not
    // leak in.
    EXPECT_EQ(trim_bytes_if("\fx\f", json_space), "\fx\f");
    EXPECT_EQ(trim_bytes_if("\n\n", json_space), "");
    // Checked while compiling, so the build breaks if the ASCII trim stops being usable in
    // constant expressions.
    static_assert(trim_ascii_white_space(" a ") == "a");
}

} // namespace
TEST(WhiteSpace, JoinsWordsWithSingleSpaces)
{
    // Blanks at the ends vanish and each inner run becomes one space, whatever characters it was
    // made of.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {" \t\n ", ""},
        {"  rm   -rf\tbuild\n", "rm -rf build"},
        {"a\u00a0b\u2003\u2003c", "a b c"}, // no-break and em spaces count
        {"git\u00adconfig", "git\u00adconfig"},  // a soft hyphen is no space
        {"x \xff\xfe y", "x \xff\xfe y"},       // invalid bytes are kept
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(join_unicode_words(input), expected) << input;
}

} // namespace quarnel::text

namespace quarnel::text {
namespace {

TEST(WhiteSpace, SplitsWordsAtRunsOfBlanks)
{
    using Words = std::vector<std::string_view>;
    EXPECT_EQ(split_unicode_words(""), Words{});
    // Blanks alone give no words at all, not a list of empty ones.
    EXPECT_EQ(split_unicode_words(" \t\u3000 "), Words{});
    EXPECT_EQ(split_unicode_words("  lanes\u00A0 9\n"), (Words{"lanes", "9"}));
    EXPECT_EQ(split_unicode_words("a\xff b"), (Words{"a\xff", "b"})); // a bad byte stays in its word
}

TEST(WhiteSpace, FirstWordEndsAtTheFirstUnicodeBlank)
{
    EXPECT_EQ(split_first_unicode_word(""), (FirstWord{"", ""}));
    EXPECT_EQ(split_first_unicode_word("stop"), (FirstWord{"stop", ""}));
    // The whole run of blanks after the first word is dropped, here an ideographic space and a
    // plain one, and so is the blank at the end of the rest.
    EXPECT_EQ(split_first_unicode_word("stop　 s-1 "), (FirstWord{"stop", "s-1"}));
    // Blanks inside the rest are kept as they are, so the double space survives.
    EXPECT_EQ(split_first_unicode_word("10m	check  the build"), (FirstWord{"10m", "check  the build"}));
    EXPECT_EQ(split_first_unicode_word("a\xff b"), (FirstWord{"a\xff", "b"}));
}

} // namespace
} // namespace quarnel::text
