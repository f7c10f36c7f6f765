/*
 * Checks the word index from single words up to postings. A word is lower-cased, stemmed and
 * hashed to a 32-bit key, and stop words get no key. In the tables, index_words_of_text gathers
 * weights for the current file and file_words_fold closes that file under its number. The newest
 * posting of a term stays pending until a later file or term_postings_flush writes it, so the
 * tests flush a copy before they read the last one.
 */
#include "tools/index/words.h"

#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quarnel::tools {
namespace {

// Scratch can be local because the result is a number and keeps no view into it.
std::optional<uint32_t> words_key(std::string_view word)
{
    std::string scratch;
    return word_term_key(word, scratch);
}

// Builds the expected key straight from the bytes, with no lower-casing, stemming or stop-word
// check, so callers pass the finished stem.
uint32_t words_fnv_folded(std::string_view bytes) { return fold64to32(fnv1a64(bytes)); }

// Every assigned character Python knows (outside surrogates and private use), one per line,
// and ICU's lower-casing of the same lines (`uconv -x Lower`, full mappings; a lone character has
// no context, so its final-sigma rule never applies).
struct LowerPeer {
    std::string text;
    std::string lowered;
};
LowerPeer lower_peer()
{
    // The range starts at 0x80, so the newline that separates the lines is not itself a tested
    // character. Surrogates have no UTF-8 form and could not be written out.
    const test::ProgramOutput chars = test::run_python(
        "import sys, unicodedata\n"
        "sys.stdout.write(''.join(chr(c) + '\\n' for c in range(0x80, 0x110000)\n"
        "    if unicodedata.category(chr(c)) not in ('Cn', 'Cs', 'Co')))\n",
        "");
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and this
    // function returns one.
    EXPECT_EQ(chars.exit_code, 0) << chars.err;
    test::ProgramRun run;
    run.args = {"-x", "Lower"};
    run.stdin_text = chars.out;
    const test::ProgramOutput lowered = test::run_program("/usr/bin/uconv", run);
    EXPECT_EQ(lowered.exit_code, 0) << "uconv missing? run scripts/setup-deps.sh --tests: " << lowered.err;
    return {chars.out, lowered.out};
}

TEST(IndexWords, LowerCaseMappingAgreesWithIcu)
{
    const LowerPeer peer = lower_peer();
    // Stops here if Python gave little or nothing, as a comparison of two empty texts would pass.
    ASSERT_GT(peer.text.size(), 400000u);
    std::string ours;
    word_lowercase_chars(peer.text, ours);
    ASSERT_FALSE(peer.lowered.empty());
    // Line by line, so a difference names its character.
    const std::vector<std::string> mine = test::output_lines(ours);
    const std::vector<std::string> icu = test::output_lines(peer.lowered);
    const std::vector<std::string> input = test::output_lines(peer.text);
    // The loop below indexes both lists with one counter, so unequal lengths have to end the test
    // first.
    ASSERT_EQ(mine.size(), icu.size());
    // Counts every difference, but only the first ten are printed in full.
    size_t differ = 0;
    for (size_t i = 0; i < mine.size(); ++i)
        if (mine[i] != icu[i] && ++differ <= 10)
            ADD_FAILURE() << "'" << input[i] << "' lowers to '" << mine[i] << "', ICU gives '" << icu[i] << "'";
    EXPECT_EQ(differ, 0u);
}

TEST(IndexWords, StemmingFoldsInflectionsToOneTerm)
{
    // Words in one family must meet at one stem: "Parsers", "parser" and "parse" all give "pars"
    // and so share a key. "class" and "status" keep their final s, and "libraries" turns into
    // "library" rather than losing its ending.
    const struct {
        const char* word;
        const char* stem;
    } cases[] = {
        {"Parsers", "pars"}, {"parser", "pars"}, {"parse", "pars"}, {"indexing", "index"}, {"indexes", "index"},
        {"generating", "gener"}, {"generate", "gener"}, {"validation", "valid"}, {"validate", "valid"},
        {"stopping", "stop"}, {"class", "class"}, {"status", "status"}, {"libraries", "library"},
        {"abc", "abc"}, {"filed", "fil"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(words_key(c.word), words_fnv_folded(c.stem)) << c.word;
    // Stop words are matched after lower-casing, and they give no key at all rather than a special
    // value.
    EXPECT_EQ(words_key("The"), std::nullopt);
    EXPECT_EQ(words_key("SELF"), std::nullopt);
    // Non-ASCII words keep their letters: no suffix is stripped.
    EXPECT_EQ(words_key("\xD0\xB8\xD0\xBD\xD0\xB3s"), words_fnv_folded("\xD0\xB8\xD0\xBD\xD0\xB3s"));
}

TEST(IndexWords, EmptyWordKeyIsTheFoldedOffsetBasis)
{
    // With no bytes to hash, FNV-1a stays at its offset basis 0xcbf29ce484222325; its halves
    // combine as 0xcbf29ce4 ^ 0x84222325 = 0x4fd0bfc1.
    EXPECT_EQ(EMPTY_WORD_TERM_KEY, 0x4fd0bfc1u);
    EXPECT_EQ(words_key(""), EMPTY_WORD_TERM_KEY);
}

TEST(IndexWords, StopWordsAreSortedForBisection)
{
    EXPECT_TRUE(std::is_sorted(STOP_WORDS.begin(), STOP_WORDS.end()));
    // is_sorted accepts equal neighbours, so this second check is what rules out duplicates.
    EXPECT_EQ(std::adjacent_find(STOP_WORDS.begin(), STOP_WORDS.end()), STOP_WORDS.end());
}

TEST(IndexWords, LeadingCommentBlockEndsAtTheFirstCodeLine)
{
    // Blank lines and lines starting with # or * continue the block; "int x;" ends it, so the
    // later "// d" is left out.
    EXPECT_EQ(leading_comment_block("// a\n\n# b\n  * c\nint x;\n// d\n"), "// a\n\n# b\n  * c\n");
    EXPECT_EQ(leading_comment_block("code\n"), "");
    // The line that opens a docstring counts, but its next line has no comment mark and ends the
    // block.
    EXPECT_EQ(leading_comment_block("\"\"\"doc\nmore\n"), "\"\"\"doc\n");
    // One long line is cut at 1024 bytes, so the limit does not wait for a line end.
    const std::string long_comment = std::string(2000, '#');
    EXPECT_EQ(leading_comment_block(long_comment).size(), 1024u);
}

// One file through the tables: the decoded postings give each term's weight class.
struct WordsFixture {
    WordTables tables;
    // The weight class written for `word` in file 0, after a second file flushed it.
    std::optional<uint8_t> class_of(std::string_view word)
    {
        std::string scratch;
        const std::optional<uint32_t> key = word_term_key(word, scratch);
        if (!key)
            return std::nullopt;
        // Terms and postings run in parallel: a key's position in one is the index of its postings
        // in the other.
        const auto& terms = tables.terms();
        const auto at = std::find(terms.begin(), terms.end(), *key);
        if (at == terms.end())
            return std::nullopt;
        // Works on a copy, so the flush leaves the tables as they were and class_of can be called
        // again for other words.
        TermPostings postings = tables.postings()[size_t(at - terms.begin())];
        term_postings_flush(postings);
        if (postings.bytes.empty())
            return std::nullopt;
        // The low three bits hold the class and the bits above them the file step. File 0 with
        // class 5 is the byte 1 << 3 | 5 = 13.
        const uint8_t v = static_cast<uint8_t>(postings.bytes[0]);
        EXPECT_EQ(v >> 3, 1) << word; // file 0 coded as 1
        return v & 7;
    }
};

TEST(IndexWords, WeightsOfTextCommentSymbolAndPathAddUp)
{
    // The four calls below add to the same file's weights, and nothing becomes a posting until the
    // fold.
    WordsFixture f;
    const std::string text = "// widget maker\nwidget here\n";
    f.tables.index_words_of_text("Gadget", WORD_WEIGHT_SYMBOL);
    f.tables.index_words_of_text(text, WORD_WEIGHT_TEXT);
    f.tables.index_words_of_text(leading_comment_block(text), WORD_WEIGHT_LEADING_COMMENT);
    f.tables.index_words_of_text("src/widget.rs", WORD_WEIGHT_PATH);
    f.tables.file_words_fold(0);
    // widget: text twice (2), comment once (2), path (6) = 10, class 5.
    EXPECT_EQ(f.class_of("widget"), 5);
    // gadget: symbol 4, class 3; here: 1, class 0; maker: 1 + 2 = 3, class 2.
    EXPECT_EQ(f.class_of("gadget"), 3);
    EXPECT_EQ(f.class_of("here"), 0);
    EXPECT_EQ(f.class_of("maker"), 2);
    // A stop word has no key, so class_of returns before it searches the terms.
    EXPECT_EQ(f.class_of("the"), std::nullopt);
}

TEST(IndexWords, IdentifiersAreCutAtCaseAndDigitChanges)
{
    // The last capital of a run starts the next word when a small letter follows: "XMLParser"
    // gives "xml" and "parser", and by the same rule "URLs" gives "ur" and "ls". Single letters
    // are dropped, such as the x after the 2 and the v of "v2beta".
    const struct {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"parseJSONValue2x", {"parse", "json", "value"}},
        {"9lives", {"lives"}},
        {"v2beta", {"beta"}},
        {"ab", {"ab"}},
        {"XMLParser", {"xml", "parser"}},
        {"getURL", {"get", "url"}},
        {"URLs", {"ur", "ls"}},
        {"snake_case", {"snake", "case"}},
        {"na\xC3\xAFve", {"na", "ve"}},
        {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2", {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"}},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", {}},
    };
    for (const auto& c : cases) {
        // Fresh tables for each case, so terms() holds just this text's words in the order they
        // first appear.
        WordTables tables;
        tables.index_words_of_text(c.text, 1);
        std::vector<uint32_t> expected;
        std::string scratch;
        for (const std::string& w : c.words)
            expected.push_back(*word_term_key(w, scratch));
        EXPECT_EQ(tables.terms(), expected) << c.text;
    }
}

TEST(IndexWords, PostingsCarryFileDeltasAndOnlyTheLastFileStaysPending)
{
    WordTables tables;
    // The steps are taken between file numbers plus one: 1, 4, 5 give 1, 3 and 1. Weight 1 is
    // class 0, so each byte is simply the step << 3.
    for (uint32_t file : {0u, 3u, 4u}) {
        tables.index_words_of_text("alpha", 1);
        tables.file_words_fold(file);
    }
    ASSERT_EQ(tables.terms().size(), 1u);
    TermPostings postings = tables.postings()[0];
    EXPECT_EQ(postings.bytes, std::string({char(1 << 3), char(3 << 3)}));
    // File 4 is held as 5 and has no byte yet, which is why two postings are written for three
    // files.
    EXPECT_EQ(postings.pending_file, 5u);
    EXPECT_EQ(postings.written, 2u);
    term_postings_flush(postings);
    EXPECT_EQ(postings.bytes.back(), char(1 << 3));
    EXPECT_EQ(postings.written, 3u);
}

TEST(IndexWords, TermTableGrowsPastItsFirstSlots)
{
    WordTables tables;
    std::string text;
    // The three letters are the base-26 digits of i, lowest first, so all 5000 words differ: i =
    // 27 gives "wbba".
    for (int i = 0; i < 5000; ++i)
        text += "w" + std::string(1, char('a' + i % 26)) + std::string(1, char('a' + (i / 26) % 26)) +
                std::string(1, char('a' + (i / 676) % 26)) + " ";
    tables.index_words_of_text(text, 1);
    tables.file_words_fold(0);
    // The second pass must find the same terms again in the grown table; each then has file 0
    // written and file 1 pending.
    tables.index_words_of_text(text, 1);
    tables.file_words_fold(1);
    const size_t terms = tables.terms().size();
    // A loose bound, since stemming may bring some of the made-up words together.
    EXPECT_GT(terms, 4000u);
    for (const TermPostings& p : tables.postings())
        EXPECT_EQ(p.written, 1u);
}

TEST(IndexWords, Leb128)
{
    std::string out;
    leb128_append(out, 0);
    leb128_append(out, 127);
    leb128_append(out, 128);
    leb128_append(out, 300);
    // The length is given because the first byte is zero, which would otherwise end the literal.
    // 300 becomes 0xac 0x02: its low seven bits, 0x2c, with the continue bit, then 2.
    EXPECT_EQ(out, std::string("\x00\x7f\x80\x01\xac\x02", 6));
}

} // namespace
} // namespace quarnel::tools
