// Code lines coloured by language record, with the state carried between lines.

#include "render/code_highlight.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "style_fixture.h"
#include "text/ascii.h"

namespace quarnel::render {
namespace {

using test::colour_roles;
using test::tagged;

const HighlightLanguage& language(std::string_view word)
{
    const HighlightLanguage* found = highlight_language_for_word(word);
    EXPECT_NE(found, nullptr) << word;
    return *found;
}

// Colours the lines of one block, each tagged, with the base style "{code}".
std::vector<std::string> block(std::string_view word, std::initializer_list<std::string_view> lines)
{
    const StyleRoles roles = colour_roles();
    const HighlightLanguage& lang = language(word);
    // One state serves all lines of the block, so a construct left open on one line is still open
    // at the start of the next.
    HighlightState state;
    std::vector<std::string> out;
    for (std::string_view line : lines) {
        std::string styled;
        highlight_code_line(line, lang, state, roles, roles.code, styled);
        out.push_back(tagged(styled));
    }
    return out;
}

// Starts from a fresh state on each call, so the single-line cases cannot influence one another.
std::string one(std::string_view word, std::string_view line) { return block(word, {line})[0]; }

TEST(HighlightLanguageForWord, ChoosesByTheFirstWord)
{
    struct Case {
        std::string_view text;
        std::string_view name; // empty: no record
    };
    // The word is matched without regard to case and ends at a comma, a blank or a brace:
    // "sqlite{x}" is looked up as "sqlite". "{.python}" begins with a brace, so its first word is
    // empty and finds no record.
    const Case cases[] = {
        {"Python3", "python"},  {"rust,ignore", "rust"}, {"ts title=\"a.ts\"", "javascript"},
        {"C++", "c-like"},      {"console", "shell"},    {"PS1", "powershell"},
        {"Dockerfile", "config"}, {"patch", "diff"},     {"{.python}", ""},
        {"", ""},               {"brainfuck", ""},       {"sqlite{x}", "sql"},
    };
    for (const Case& c : cases) {
        const HighlightLanguage* found = highlight_language_for_word(c.text);
        EXPECT_EQ(found ? found->name : std::string_view(), c.name) << c.text;
    }
}

// Each coloured token closes with a reset followed by the base style, shown as {/}{code}, because
// the reset would otherwise strip the base style from the rest of the line.
TEST(HighlightCodeLine, TokensOfOneLine)
{
    struct Case {
        std::string_view word;
        std::string_view line;
        std::string_view shown;
    };
    // A quote in Rust opens a literal only when it closes as a character, so the lifetime in <'a>
    // stays plain. The digit in "x2" belongs to the name, and "1.5e-3" is two numbers around a
    // plain minus. In shell a # inside a word starts no comment, while in ini a semicolon does so
    // even without a blank before it. Keywords match by case in JavaScript but not in SQL or
    // PowerShell. A tab comes out as four blanks and an escape byte as ^[.
    const Case cases[] = {
        {"rust", "let x = 0x1F_u8; // hi",
         "{keyword}let{/}{code} x = {literal}0x1F_u8{/}{code}; {comment}// hi{/}{code}"},
        {"rust", "fn f<'a>(c: char) -> &'a str { 'x' }",
         "{keyword}fn{/}{code} f<'a>(c: char) -> &'a str { {literal}'x'{/}{code} }"},
        {"rust", "let q = '\\'';", "{keyword}let{/}{code} q = {literal}'\\''{/}{code};"},
        {"python", "x2 = 1.5e-3", "x2 = {literal}1.5e{/}{code}-{literal}3{/}{code}"},
        {"javascript", "const s = `a${b}`;", "{keyword}const{/}{code} s = {literal}`a${b}`{/}{code};"},
        {"javascript", "Const NULL null", "Const NULL {keyword}null{/}{code}"},
        {"sql", "SELECT * from t", "{keyword}SELECT{/}{code} * {keyword}from{/}{code} t"},
        {"shell", "echo a#b # note", "echo a#b {comment}# note{/}{code}"},
        {"ini", "key = on ; note", "key = {keyword}on{/}{code} {comment}; note{/}{code}"},
        {"ini", "x=1;y", "x={literal}1{/}{code}{comment};y{/}{code}"},
        {"lua", "x = 1 -- note", "x = {literal}1{/}{code} {comment}-- note{/}{code}"},
        {"json", "{\"a\": \"b\\\"c\"}", "{{literal}\"a\"{/}{code}: {literal}\"b\\\"c\"{/}{code}}"},
        {"powershell", "$True $x $env:PATH ${a b}",
         "{keyword}$True{/}{code} {heading}$x{/}{code} {heading}$env:PATH{/}{code} {heading}${a b}{/}{code}"},
        {"powershell", "'it''s' \"a`\"b\"", "{literal}'it''s'{/}{code} {literal}\"a`\"b\"{/}{code}"},
        {"powershell", "If ($x) {}", "{keyword}If{/}{code} ({heading}$x{/}{code}) {}"},
        {"c", "a /* b */ c", "a {comment}/* b */{/}{code} c"},
        {"js", "x = \"open", "x = {literal}\"open{/}{code}"},
        {"go", "\u00e9t\u00e9 := 1", "\u00e9t\u00e9 := {literal}1{/}{code}"},
        {"diff", "@@ -1 +1 @@", "{keyword}@@ -1 +1 @@{/}{code}"},
        {"diff", "+added", "{added}+added{/}{code}"},
        {"diff", "-gone", "{removed}-gone{/}{code}"},
        {"diff", " same", " same"},
        {"diff", "", ""},
        {"rust", "a\tb\x1b", "a    b^["},
    };
    for (const Case& c : cases)
        EXPECT_EQ(one(c.word, c.line), c.shown) << c.word << ": " << c.line;
}

TEST(HighlightCodeLine, ConstructsThatSpanLines)
{
    // The second line begins inside the string, closes it, and is then read as code again, so its
    // # starts a comment. The third line shows that the state was cleared.
    EXPECT_EQ(block("python", {"s = \"\"\"doc", "end\"\"\" # c", "x"}),
              (std::vector<std::string>{"s = {literal}\"\"\"doc{/}{code}", "{literal}end\"\"\"{/}{code} {comment}# c{/}{code}",
                                        "x"}));
    // The long comment has to be recognised before the plain one, as both begin with two dashes;
    // "--x" ends with its line.
    EXPECT_EQ(block("lua", {"--[[ a", "b ]] c", "--x"}),
              (std::vector<std::string>{"{comment}--[[ a{/}{code}", "{comment}b ]]{/}{code} c",
                                        "{comment}--x{/}{code}"}));
    // Inside the single-quoted here-string $x is plain text, so it gets no variable colour.
    EXPECT_EQ(block("powershell", {"$s = @'", "text $x", "'@"}),
              (std::vector<std::string>{"{heading}$s{/}{code} = {literal}@'{/}{code}", "{literal}text $x{/}{code}",
                                        "{literal}'@{/}{code}"}));
    // A one-line string left open does not carry over.
    EXPECT_EQ(block("js", {"x = 'a", "y"}), (std::vector<std::string>{"x = {literal}'a{/}{code}", "y"}));
}

TEST(HighlightCodeLine, StateRecordsTheOpenConstruct)
{
    const StyleRoles roles = colour_roles();
    HighlightState state;
    std::string out;
    highlight_code_line("x = '''a", language("py"), state, roles, {}, out);
    // The quote character is part of the state, because a triple string opened with one kind of
    // quote may contain three of the other without ending.
    EXPECT_EQ(state, (HighlightState{HIGHLIGHT_TRIPLE_STRING, '\''}));
    // The argument resets the state and then passes the same object on; otherwise the line would
    // be read as the inside of the string left open above.
    highlight_code_line("/* a", language("c"), state = {}, roles, {}, out);
    EXPECT_EQ(state.mode, HIGHLIGHT_BLOCK_COMMENT);
}

TEST(HighlightCodeLine, ColoursOffGivesTheLineAsIs)
{
    const StyleRoles plain = test::plain_roles();
    HighlightState state;
    std::string out;
    // With plain roles neither token colours nor resets may be added, although the line holds a
    // keyword, a string and a comment.
    highlight_code_line("let x = \"s\"; // c", language("rust"), state, plain, {}, out);
    EXPECT_EQ(out, "let x = \"s\"; // c");
}

TEST(HighlightKeywordListed, ExactLengthAndCase)
{
    // The whole word has to match: neither a shorter nor a longer one passes. Case counts too,
    // except in a record that ignores it, such as the one for SQL.
    EXPECT_TRUE(highlight_keyword_listed(language("rust"), "Self"));
    EXPECT_FALSE(highlight_keyword_listed(language("rust"), "sel"));
    EXPECT_FALSE(highlight_keyword_listed(language("rust"), "self_"));
    EXPECT_TRUE(highlight_keyword_listed(language("sql"), "WHERE"));
    EXPECT_FALSE(highlight_keyword_listed(language("js"), "IF"));
}

// The quick filter before the search never turns a keyword away, in any record, and the words
// around a keyword (a longer word, its tail) are listed exactly when they are entries themselves.
TEST(HighlightKeywordListed, EveryKeywordOfEveryRecordIsFound)
{
    for (std::string_view word : {"rust", "python", "javascript", "go", "cpp", "bash", "powershell", "html", "css",
                                  "lua", "toml", "json", "sql", "ruby", "diff"}) {
        const HighlightLanguage& lang = language(word);
        std::set<std::string> entries;
        const std::string_view list = lang.keywords;
        // The list is one string with words parted by blanks. The last word has no blank after it,
        // so its end is the list's end, and pos then steps past the size and stops the loop: "fn
        // let" gives 0 to 2, then 3 to 6.
        for (size_t pos = 0; pos < list.size();) {
            size_t end = list.find(' ', pos);
            if (end == std::string_view::npos)
                end = list.size();
            entries.emplace(list.substr(pos, end - pos));
            pos = end + 1;
        }
        for (const std::string& keyword : entries) {
            EXPECT_TRUE(highlight_keyword_listed(lang, keyword)) << word << ": " << keyword;
            // A changed word can itself be a keyword, as "for" without its first letter is "or" in
            // Python, so the answer is compared with the set instead of being expected false.
            for (const std::string& near : {keyword + "x", keyword.substr(1)})
                EXPECT_EQ(highlight_keyword_listed(lang, near), entries.contains(near)) << word << ": " << near;
            // In these records the upper-case spelling has to be found through the lower-case
            // entry, so the quick filter must let capitals through as well.
            if (lang.ignore_case) {
                EXPECT_EQ(keyword, text::ascii_lower(keyword)) << word << " writes its case-blind keywords in lower case";
                EXPECT_TRUE(highlight_keyword_listed(lang, text::ascii_upper(keyword))) << word << ": " << keyword;
            }
        }
    }
}

TEST(HighlightKeywordListed, ARecordWithoutItsFilterStillSearches)
{
    // Built by hand with nothing but its keywords. A record whose filter was never filled in must
    // fall back to the search, not turn every word away.
    HighlightLanguage plain;
    plain.keywords = "fn let";
    EXPECT_TRUE(highlight_keyword_listed(plain, "let"));
    EXPECT_FALSE(highlight_keyword_listed(plain, "le"));
    EXPECT_TRUE(highlight_keyword_listed(highlight_language_filtered(plain), "fn"));
    // "fun" has the length of "let" and the first letter of "fn", yet is no entry, so it must
    // still be refused once the filter is in place.
    EXPECT_FALSE(highlight_keyword_listed(highlight_language_filtered(plain), "fun"));
}

} // namespace
} // namespace quarnel::render
