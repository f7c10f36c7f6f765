// render/code_highlight_languages.cpp: the fifteen language records and the fence words that
// choose them.

#include "render/code_highlight.h"

#include "text/ascii.h"

namespace quarnel::render {
namespace {

// Holds the lexical rules of each language as constant records and finds the record for the word
// after a code fence. Every record passes through highlight_language_filtered, so its keyword
// filter is computed at compile time from the list beside it and follows any change to that list.
// A lookup cuts the word out of the fence text, folds it to lower case and searches the table in
// order. The result points at a static record, which stays valid for the whole run, or is null for
// an unknown word.
constexpr std::string_view QUOTES_PLAIN = "\"'";
constexpr std::string_view QUOTES_BACKTICK = "\"'`";

// The fields must be named in the order HighlightLanguage declares them, as C++ demands; those
// left out keep their defaults. The character-literal rule keeps the quote of a lifetime such as
// 'a from opening a string. Case counts, so self and Self are both listed.
constexpr HighlightLanguage RUST = highlight_language_filtered({
    .name = "rust",
    .block_open = "/*",
    .block_close = "*/",
    .line_comments = "//",
    .keywords = "as async await break const continue crate dyn else enum extern false fn for if impl in let loop "
                "match mod move mut pub ref return self Self static struct super trait true type unsafe use where "
                "while Some None Ok Err",
    .quotes = QUOTES_PLAIN,
    .char_literal_form = true,
});
// With no block comment, only a triple-quoted string can carry over to the next line. True is a
// keyword here, but true is not.
constexpr HighlightLanguage PYTHON = highlight_language_filtered({
    .name = "python",
    .line_comments = "#",
    .keywords = "and as assert async await break class continue def del elif else except False finally for from "
                "global if import in is lambda None nonlocal not or pass raise return True try while with yield self",
    .quotes = QUOTES_PLAIN,
    .triple_quotes = true,
});
// Also serves the TypeScript fence words, hence type, interface and implements in the list.
constexpr HighlightLanguage JAVASCRIPT = highlight_language_filtered({
    .name = "javascript",
    .block_open = "/*",
    .block_close = "*/",
    .line_comments = "//",
    .keywords = "async await break case catch class const continue default delete do else enum export extends "
                "false finally for from function if implements import in instanceof interface let new null of "
                "return static switch this throw true try type typeof undefined var void while yield",
    .quotes = QUOTES_BACKTICK,
});
constexpr HighlightLanguage GO = highlight_language_filtered({
    .name = "go",
    .block_open = "/*",
    .block_close = "*/",
    .line_comments = "//",
    .keywords = "break case chan const continue default defer else false fallthrough for func go goto if import "
                "interface map nil package range return select struct switch true type var",
    .quotes = QUOTES_BACKTICK,
});
// One list for many languages: fun, func, val and let are coloured in C as well. A '#' starts no
// comment here, so #include stays code.
constexpr HighlightLanguage C_LIKE = highlight_language_filtered({
    .name = "c-like",
    .block_open = "/*",
    .block_close = "*/",
    .line_comments = "//",
    .keywords = "auto bool break case catch char class const continue default delete do double else enum extends "
                "extern false final finally float for fun func if implements import int interface let long "
                "namespace new null nullptr override package private protected public return short signed sizeof "
                "static struct switch template this throw throws true try typedef typename union unsigned using "
                "val var virtual void while",
    .quotes = QUOTES_PLAIN,
});
// The gap rule for '#' matters here: in "$#" or "a#b" it starts no comment.
constexpr HighlightLanguage SHELL = highlight_language_filtered({
    .name = "shell",
    .line_comments = "#",
    .keywords = "case do done elif else esac exit export fi for function if in local return source then until while",
    .quotes = QUOTES_PLAIN,
});
// Keywords must be written in lower case, because the word is folded before the search: ForEach is
// looked up as foreach.
constexpr HighlightLanguage POWERSHELL = highlight_language_filtered({
    .name = "powershell",
    .block_open = "<#",
    .block_close = "#>",
    .line_comments = "#",
    .keywords = "begin break catch class continue data do dynamicparam else elseif end enum exit false filter "
                "finally for foreach from function hidden if in null param process return static switch throw "
                "trap true try until using while",
    .quotes = QUOTES_PLAIN,
    .ignore_case = true,
    .powershell_rules = true,
});
// Tags are not parsed, so an element name is coloured wherever it stands as a word, even in
// running text. Without line markers, only the block form gives comments.
constexpr HighlightLanguage MARKUP = highlight_language_filtered({
    .name = "markup",
    .block_open = "<!--",
    .block_close = "-->",
    .keywords = "a article aside body button circle defs div doctype form footer g h1 h2 h3 head header html img "
                "input label li link main meta nav ol option p path rect script section select slot span style svg "
                "table tbody td template th thead title tr ul use",
    .quotes = QUOTES_PLAIN,
    .ignore_case = true,
});
// '#' is no marker, so the colour #fff does not turn the rest of its line into a comment.
constexpr HighlightLanguage CSS = highlight_language_filtered({
    .name = "css",
    .block_open = "/*",
    .block_close = "*/",
    .line_comments = "//",
    .keywords = "and auto block calc clamp container flex font-face from grid hsl import important inherit initial "
                "inline keyframes layer max media min none not oklch only rgb rgba supports to unset var",
    .quotes = QUOTES_PLAIN,
    .ignore_case = true,
});
// The two openers share "--"; the lexer tries the block form first, so "--[[ a ]] x" leaves x as
// code.
constexpr HighlightLanguage LUA = highlight_language_filtered({
    .name = "lua",
    .block_open = "--[[",
    .block_close = "]]",
    .line_comments = "--",
    .keywords = "and break do else elseif end false for function goto if in local nil not or repeat return then "
                "true until while",
    .quotes = QUOTES_PLAIN,
});
// Two markers with different reach: ';' starts a comment anywhere outside a string, '#' only at
// the line's start or after white space.
constexpr HighlightLanguage CONFIG = highlight_language_filtered({
    .name = "config",
    .line_comments = "# ;",
    .keywords = "true false null yes no on off",
    .quotes = QUOTES_PLAIN,
});
// Names and string values are both quoted, so they take the same colour.
constexpr HighlightLanguage JSON = highlight_language_filtered({
    .name = "json",
    .line_comments = "//",
    .keywords = "true false null",
    .quotes = QUOTES_PLAIN,
});
// The doubled quote in 'it''s' is read as two strings side by side, 'it' and 's'. Both are
// literals, so the whole still has one colour.
constexpr HighlightLanguage SQL = highlight_language_filtered({
    .name = "sql",
    .block_open = "/*",
    .block_close = "*/",
    .line_comments = "--",
    .keywords = "alter and as asc by create delete desc distinct drop from group having in index inner insert into "
                "join key left limit not null on or order outer primary right select set table union update values "
                "where with",
    .quotes = QUOTES_PLAIN,
    .ignore_case = true,
});
// A "#{" inside a double-quoted string belongs to the string, which is consumed whole before a
// comment could be looked for.
constexpr HighlightLanguage RUBY = highlight_language_filtered({
    .name = "ruby",
    .line_comments = "#",
    .keywords = "begin class def do else elsif end ensure false if module nil require rescue return self true "
                "unless while yield",
    .quotes = QUOTES_PLAIN,
});
// No other rule is needed: with diff_lines set, the line is coloured before any lexer is built.
constexpr HighlightLanguage DIFF = highlight_language_filtered({
    .name = "diff",
    .diff_lines = true,
});

// Ties the spellings of a fence word to one record. A new word must be in lower case and at most
// 16 bytes long, or the lookup cannot reach it.
struct FenceWords {
    std::string_view words; // space-separated, lower case
    const HighlightLanguage* language;
};

// The first entry that holds the word wins, so a word listed twice would always choose the earlier
// record.
constexpr FenceWords FENCE_WORDS[] = {
    {"rs rust", &RUST},
    {"py python python3", &PYTHON},
    {"js ts jsx mjs cjs tsx javascript typescript", &JAVASCRIPT},
    {"go golang", &GO},
    {"c h cc kt cs cpp c++ cxx hpp zig java dart swift scala kotlin csharp", &C_LIKE},
    {"sh zsh bash fish shell console", &SHELL},
    {"ps1 pwsh psm1 psd1 powershell", &POWERSHELL},
    {"htm xml svg html", &MARKUP},
    {"css scss less", &CSS},
    {"lua", &LUA},
    {"ini yml toml yaml conf make makefile dockerfile", &CONFIG},
    {"json jsonc json5", &JSON},
    {"sql sqlite postgres", &SQL},
    {"rb ruby", &RUBY},
    {"diff patch", &DIFF},
};

// Compares whole entries, so "c" does not match inside "cc", and "c++" needs no special treatment.
bool word_in_list(std::string_view list, std::string_view word)
{
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end = list.find(' ', pos);
        if (end == std::string_view::npos)
            end = list.size();
        if (list.substr(pos, end - pos) == word)
            return true;
        pos = end + 1;
    }
    return false;
}

} // namespace

const HighlightLanguage* highlight_language_for_word(std::string_view text)
{
    // "rust,ignore" is cut at 4 and gives "rust". Text that begins with a separator, such as
    // "{.python}", has no word and gives null. Empty text finds no separator either, so it needs
    // its own test.
    const size_t cut = text.find_first_of(" {,");
    if (cut == 0 || text.empty())
        return nullptr;
    const std::string_view word = cut == std::string_view::npos ? text : text.substr(0, cut);
    // Longer than any fence word: no need to fold it.
    if (word.size() > 16)
        return nullptr;
    // Must hold as many bytes as the length limit above admits, or the loop would write past its
    // end.
    char folded[16];
    for (size_t i = 0; i < word.size(); ++i)
        folded[i] = text::ascii_lower(word[i]);
    const std::string_view lower(folded, word.size());
    for (const FenceWords& entry : FENCE_WORDS)
        if (word_in_list(entry.words, lower))
            return entry.language;
    // A normal answer for a language without a record, so callers must test the pointer before
    // using it.
    return nullptr;
}

} // namespace quarnel::render
