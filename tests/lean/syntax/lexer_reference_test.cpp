// The lexer against a plain one kept here: it decodes every character and tries each spelling
// in the order of the rules, with no tables and no shortcuts. Both run over the corpus texts,
// every line of the checker's own sources and tests, and many random texts built from the
// pieces lexing turns on; tokens (kind, text, value, position, layout facts) and errors must
// agree exactly.
#include "lean/syntax/token.h"

#include "text/unicode_alnum.h"
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace quarnel::lean::syntax {
namespace lexer_reference_tests {

namespace fs = std::filesystem;

// Every text is lexed twice, by the real lexer and by the slow one here, and the first
// disagreement is returned as a string that is empty when there is none. The reference yields
// owned tokens or a single error, and tokens from both sides are flattened to text so that one
// comparison covers every field. Keywords are worked out separately, because the reference token
// does not store them. The two tests only supply texts, one from files on disk and the other from
// a seeded generator.
struct RefToken {
    TokenKind kind = TokenKind::Eof;
    std::string text;
    uint64_t value = 0, line = 1, col = 1, indent = 0;
    bool line_start = false;
};

struct Spelling {
    std::string_view text;
    TokenKind kind;
};

// Entries are tried from the top, so "<->" must come before "<-", which would otherwise take its
// first two characters. The whole table is tried before the single characters, or "<=" would split
// into "<" and "=".
constexpr Spelling OPERATORS[] = {
    {"<->", TokenKind::Iff}, {"<;>", TokenKind::SeqAll}, {"&&", TokenKind::BoolAnd}, {"||", TokenKind::BoolOr},
    {":=", TokenKind::ColonEq}, {"::", TokenKind::ColonColon}, {"++", TokenKind::PlusPlus}, {"=>", TokenKind::FatArrow},
    {"->", TokenKind::Arrow}, {"<-", TokenKind::LArrow}, {"/\\", TokenKind::And}, {"\\/", TokenKind::Or},
    {"<=", TokenKind::Le}, {">=", TokenKind::Ge}, {"!=", TokenKind::Ne},
};

// Each entry is one code point, though it may take several bytes, so a single advance always
// consumes it. λ is found here because both identifier tests turn it away.
constexpr Spelling SINGLES[] = {
    {"(", TokenKind::LParen}, {")", TokenKind::RParen}, {"{", TokenKind::LBrace}, {"}", TokenKind::RBrace},
    {"[", TokenKind::LBracket}, {"]", TokenKind::RBracket}, {"⟨", TokenKind::LAngle}, {"⟩", TokenKind::RAngle},
    {":", TokenKind::Colon}, {",", TokenKind::Comma}, {";", TokenKind::Semi}, {"|", TokenKind::Pipe},
    {".", TokenKind::Dot}, {"·", TokenKind::Bullet}, {"→", TokenKind::Arrow}, {"←", TokenKind::LArrow},
    {"↔", TokenKind::Iff}, {"∧", TokenKind::And}, {"∨", TokenKind::Or}, {"¬", TokenKind::Not}, {"!", TokenKind::Not},
    {"=", TokenKind::Eq}, {"≠", TokenKind::Ne}, {"≤", TokenKind::Le}, {"<", TokenKind::Lt}, {"≥", TokenKind::Ge},
    {">", TokenKind::Gt}, {"+", TokenKind::Plus}, {"-", TokenKind::Minus}, {"*", TokenKind::Star},
    {"#", TokenKind::Hash}, {"@", TokenKind::At}, {"∀", TokenKind::ForallSym}, {"∃", TokenKind::ExistsSym},
    {"λ", TokenKind::LambdaSym},
};

// Subscript digits may continue a name but not begin one, so α₁ is one identifier while a ₁ on its
// own is not. The lower bound keeps ASCII digits out of the Unicode branch; they start numbers
// instead.
bool ref_ident_start(char32_t c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')
        return true;
    if (c == U'λ')
        return false;
    return c >= 0xAA && text::unicode_is_alphanumeric(c) && !(c >= 0x2080 && c <= 0x2089);
}

// Compared with the first character, this also takes digits, primes and subscripts. A dot is
// refused, since whether it belongs to the name depends on what follows it.
bool ref_ident_rest(char32_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'' || c == '_';
    return c != U'λ' && text::unicode_is_alphanumeric(c);
}

// Tokens, or the error as "error LINE:COL MESSAGE".
struct RefResult {
    std::vector<RefToken> tokens;
    // Empty on success. When it is set, the token list has been cleared, so a caller needs to test
    // only this field.
    std::string error;
};

// Each round either skips one blank, line break or comment and starts over, or produces exactly
// one token. The first error ends the run. Lines and columns start at 1, and columns count decoded
// characters, not bytes.
RefResult reference_tokenize(std::string_view src)
{
    RefResult out;
    size_t pos = 0;
    uint64_t line = 1, col = 1, indent = 0;
    // Both flags are set by a newline and cleared by a token; they differ only at the start of the
    // text. There, leading blanks do count as indentation, but the first token is not marked as
    // following a line break.
    bool at_line_start = true, newline_seen = false;
    auto rest_starts = [&](std::string_view s) { return src.substr(pos).starts_with(s); };
    // All movement goes through here, including inside comments, so line, column and indentation
    // stay right everywhere. A carriage return takes up a column and does not end the line; only
    // the newline resets the counters.
    auto advance = [&] {
        if (pos >= src.size())
            return;
        const text::Utf8Step step = text::utf8_decode_at(src, pos);
        pos += step.length;
        if (step.code_point == '\n') {
            ++line;
            col = 1;
            indent = 0;
            at_line_start = newline_seen = true;
        } else {
            ++col;
        }
    };
    // The position is passed in because errors point at the start of the token or comment, while
    // pos may already have moved on.
    auto fail = [&](uint64_t l, uint64_t c, std::string message) {
        out.error = "error " + std::to_string(l) + ":" + std::to_string(c) + " " + message;
        out.tokens.clear();
        return out;
    };
    for (;;) {
        if (pos >= src.size()) {
            // The end marker has indentation 0 whatever the last line had, but it still records
            // whether a line break came before it.
            out.tokens.push_back(RefToken{TokenKind::Eof, "", 0, line, col, 0, newline_seen});
            return out;
        }
        const char32_t c = text::utf8_decode_at(src, pos).code_point;
        if (c == '\n' || c == '\r') {
            advance();
            continue;
        }
        if (c == ' ' || c == '\t') {
            // A tab adds 2 to the indentation but only 1 to the column: after a tab and a space, a
            // token has indent 3 and column 3. Blanks after the first token of a line leave the
            // indentation alone.
            if (at_line_start)
                indent += c == '\t' ? 2 : 1;
            advance();
            continue;
        }
        // Comments are recognised before operators, so "-->" opens a comment and does not yield an
        // arrow. The newline is consumed as part of the comment and still marks the next token as
        // starting a line.
        if (rest_starts("--")) {
            while (pos < src.size()) {
                const bool newline = src[pos] == '\n';
                advance();
                if (newline)
                    break;
            }
            continue;
        }
        if (rest_starts("/-")) {
            // The opening position is kept for the error, which may only be found at the end of
            // the text. Both opening characters are consumed before looking for a closer, so the
            // dash in "/-/" cannot serve twice.
            const uint64_t l = line, k = col;
            advance();
            advance();
            int depth = 1;
            while (depth > 0) {
                // Comments nest: in "/- /- -/" the closer brings the depth from 2 back to 1, and
                // the text then ends with the outer comment unterminated.
                if (rest_starts("/-")) {
                    advance();
                    advance();
                    ++depth;
                } else if (rest_starts("-/")) {
                    advance();
                    advance();
                    --depth;
                } else if (pos >= src.size()) {
                    return fail(l, k, "unterminated block comment `/- ... -/`");
                } else {
                    advance();
                }
            }
            // The line-start flags are left as they are, so a blank after a comment that opens a
            // line still counts: in "/- c -/ x" the x has indent 1 at column 9.
            continue;
        }
        // Position and layout are recorded before anything is consumed. Later tokens on the line
        // keep the same indentation, but clearing the flags means they are no longer line starts.
        RefToken t{TokenKind::Eof, "", 0, line, col, indent, newline_seen};
        at_line_start = newline_seen = false;
        const size_t start = pos;
        if (c >= '0' && c <= '9') {
            // Only digits are taken, so "1.2" becomes a number, a dot and another number.
            while (pos < src.size() && src[pos] >= '0' && src[pos] <= '9')
                advance();
            const std::string digits(src.substr(start, pos - start));
            // Compare the digits with the largest value as texts of equal length.
            const std::string max = "18446744073709551615";
            // Leading zeros go before lengths are compared: "007" becomes "7". For all zeros the
            // search finds nothing, and the minimum turns that into the full length, leaving an
            // empty text.
            const std::string trimmed = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
            // With no leading zeros, a longer text is a larger number, and at equal length text
            // order is number order. So 18446744073709551616 is refused on its last digit, without
            // ever being converted.
            if (trimmed.size() > max.size() || (trimmed.size() == max.size() && trimmed > max))
                return fail(t.line, t.col, "integer literal out of range: `" + digits + "`");
            t.kind = TokenKind::Nat;
            // An empty text here means zero and must not reach stoull, which throws when it finds
            // no digits.
            t.value = trimmed.empty() ? 0 : std::stoull(trimmed);
        } else if (ref_ident_start(c)) {
            advance();
            while (pos < src.size()) {
                const char32_t d = text::utf8_decode_at(src, pos).code_point;
                // A dot joins two parts only when a name can start right after it: "h.mp" is one
                // token, but in "a.1" and "a." the name ends before the dot. The dot is one byte,
                // so pos + 1 is where the next character begins.
                if (d == '.' && pos + 1 < src.size() && ref_ident_start(text::utf8_decode_at(src, pos + 1).code_point)) {
                    advance();
                    advance();
                } else if (d != '.' && ref_ident_rest(d)) {
                    advance();
                } else {
                    break;
                }
            }
            t.text = std::string(src.substr(start, pos - start));
            // Only a lone underscore gets its own kind, and its text is then emptied; "_x" remains
            // an ordinary identifier.
            t.kind = t.text == "_" ? TokenKind::Underscore : TokenKind::Ident;
            if (t.kind == TokenKind::Underscore)
                t.text.clear();
        } else {
            bool found = false;
            for (const Spelling& s : OPERATORS) {
                if (rest_starts(s.text)) {
                    // The spellings in this table are all ASCII, so their byte length is also the
                    // number of characters to move past.
                    for (size_t i = 0; i < s.text.size(); ++i)
                        advance();
                    t.kind = s.kind;
                    found = true;
                    break;
                }
            }
            for (const Spelling& s : SINGLES) {
                // Once an operator has matched, pos is already behind it. Without the check on
                // found, the "(" in "<=(" would be swallowed and would overwrite the operator's
                // kind.
                if (!found && rest_starts(s.text)) {
                    advance();
                    t.kind = s.kind;
                    found = true;
                }
            }
            // A lone "/" or "&" has no entry in either table and ends here, as do quotes.
            if (!found) {
                std::string shown;
                text::utf8_push(shown, c);
                return fail(t.line, t.col, "unexpected character `" + shown + "`");
            }
        }
        out.tokens.push_back(std::move(t));
    }
}

// The whole identifier has to match, including case and dots, so "prop" and "end.x" are not
// keywords.
Keyword reference_keyword(std::string_view word)
{
    static const std::pair<std::string_view, Keyword> table[] = {
        {"import", Keyword::Import}, {"namespace", Keyword::Namespace}, {"end", Keyword::End},
        {"open", Keyword::Open}, {"axiom", Keyword::Axiom}, {"def", Keyword::Def}, {"abbrev", Keyword::Abbrev},
        {"theorem", Keyword::Theorem}, {"lemma", Keyword::Lemma}, {"example", Keyword::Example},
        {"inductive", Keyword::Inductive}, {"structure", Keyword::Structure}, {"then", Keyword::Then},
        {"else", Keyword::Else}, {"with", Keyword::With}, {"where", Keyword::Where}, {"by", Keyword::By},
        {"in", Keyword::In}, {"fun", Keyword::Fun}, {"forall", Keyword::Forall}, {"exists", Keyword::Exists},
        {"let", Keyword::Let}, {"have", Keyword::Have}, {"if", Keyword::If}, {"match", Keyword::Match},
        {"calc", Keyword::Calc}, {"Prop", Keyword::Prop}, {"Type", Keyword::Type}, {"Sort", Keyword::Sort},
        {"sorry", Keyword::Sorry}, {"admit", Keyword::Admit},
    };
    for (const auto& [text, keyword] : table)
        if (text == word)
            return keyword;
    return Keyword::None;
}

// Every field of the token goes into the string, so equal strings mean equal tokens, and the same
// string serves as the message when they differ.
std::string show(const RefToken& t)
{
    return std::string(token_kind_name(t.kind)) + " \"" + t.text + "\" " + std::to_string(t.value) + " @" +
           std::to_string(t.line) + ":" + std::to_string(t.col) + " indent " + std::to_string(t.indent) +
           (t.line_start ? " line_start" : "");
}

// The first difference between the two lexers on a text, or empty when they agree.
std::string difference(std::string_view src)
{
    // The reference result is computed first because each branch below needs it. Two failures
    // agree only if line, column and message are all the same.
    const RefResult want = reference_tokenize(src);
    auto got = lean_tokenize(src);
    if (!got) {
        const std::string e = "error " + std::to_string(got.error().line) + ":" + std::to_string(got.error().col) +
                              " " + got.error().message;
        // If the reference produced tokens, its error is empty and cannot equal e, so a failure on
        // one side alone is always reported.
        return e == want.error ? "" : "lexer: " + e + "; reference: " + (want.error.empty() ? "tokens" : want.error);
    }
    if (!want.error.empty())
        return "lexer: tokens; reference: " + want.error;
    // Equal sizes have to be settled first, since the loop uses one index for both lists.
    if (got->size() != want.tokens.size())
        return "lexer: " + std::to_string(got->size()) + " tokens; reference: " + std::to_string(want.tokens.size());
    for (size_t i = 0; i < got->size(); ++i) {
        const Token& g = (*got)[i];
        // The real token is copied into the reference form so that both pass through the same
        // printing.
        const RefToken shown{g.kind, std::string(g.text), g.value, g.line, g.col, g.indent, g.line_start};
        if (show(shown) != show(want.tokens[i]))
            return "token " + std::to_string(i) + ": lexer " + show(shown) + "; reference " + show(want.tokens[i]);
        // A token that is not an identifier is expected to carry no keyword, which the comparison
        // below checks as well.
        const Keyword k = g.kind == TokenKind::Ident ? reference_keyword(g.text) : Keyword::None;
        if (g.keyword != k)
            return "token " + std::to_string(i) + ": keyword " + std::to_string(int(g.keyword)) + ", want " +
                   std::to_string(int(k));
        // The text is a view into the source itself, never a copy.
        if (g.kind == TokenKind::Ident && (g.text.data() < src.data() || g.text.data() + g.text.size() > src.data() + src.size()))
            return "token " + std::to_string(i) + ": text outside the source";
    }
    return "";
}

// Binary mode keeps carriage returns and byte offsets as they are on disk. A file that cannot be
// opened reads as an empty text.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(LexerReference, AgreesOnTheCorpusAndEveryLineOfTheSources)
{
    // The build has to define this macro as the path of the source tree; the iterator throws if
    // either directory below is absent.
    const fs::path root(QUARNEL_SOURCE_DIR);
    size_t texts = 0;
    for (const fs::path& dir : {root / "tests/lean", root / "lean"}) {
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (!entry.is_regular_file())
                continue;
            const std::string ext = entry.path().extension().string();
            if (ext != ".lean" && ext != ".txt" && ext != ".cpp" && ext != ".h" && ext != ".md")
                continue;
            const std::string whole = read_file(entry.path());
            if (ext == ".lean") {
                EXPECT_EQ(difference(whole), "") << entry.path();
            }
            // Each line alone, and each line with the rest of the file after it, so that the
            // first error of a line does not hide the lines after it.
            std::istringstream lines(whole);
            // This is the byte position in the file where the current line begins.
            size_t offset = 0;
            for (std::string line; std::getline(lines, line);) {
                EXPECT_EQ(difference(line), "") << entry.path() << ": " << line;
                // Lexing the rest of the file from every line takes time quadratic in its length,
                // so it is limited to these two kinds of file.
                if (ext == ".lean" || ext == ".txt") {
                    EXPECT_EQ(difference(std::string_view(whole).substr(offset)), "")
                        << entry.path() << " from " << offset;
                }
                // The 1 stands for the newline that getline removed: for "ab" and then "c", the
                // lines begin at 0 and 3. If the last line has no newline, this goes one past the
                // end, but the loop stops before using it.
                offset += line.size() + 1;
                // This counts lines, not files, so the threshold at the end is a number of lines.
                ++texts;
            }
        }
    }
    EXPECT_GT(texts, 1000u) << "the sources were not found";
}

// Random texts over the pieces that decide lexing: spellings that share a first character,
// comment openers and closers, line breaks, blanks, digits up to the 64-bit edge, identifiers
// with dots, primes, subscripts and other scripts, and bytes that are not UTF-8.
TEST(LexerReference, AgreesOnRandomTexts)
{
    // The pieces are joined with nothing between them, so neighbours can merge: "<", "-" and ">"
    // in a row form one operator, and a digit after the largest number makes it overflow.
    static const std::vector<std::string> pieces = {
        "<", "-", ">", ";", "=", ":", "+", "&", "|", "/", "\\", "!", "(", ")", "{", "}", "[", "]", ",", ".", "*",
        "#", "@", "_", "'", "x", "Nat", "h.mp", "a.", ".b", "a.1", "α", "α₁", "₁", "x'", "λ", "λx", "Σ", "ℕ", "Ж",
        "٣", "⟨", "⟩", "·", "→", "←", "↔", "∧", "∨", "¬", "≠", "≤", "≥", "∀", "∃", "×", "\xC2\xA0", "\f", "^",
        "\"", "--", "/-", "-/", "/--", "\n", "\r\n", "\r", " ", "  ", "\t", "0", "7", "42", "007",
        "18446744073709551615", "18446744073709551616", "99999999999999999999", "\x80", "\xC3", "\xE2\x88",
        "\xF0\x9F\x98\x80", "\xED\xA0\x80", "\xFF", "theorem", "by", "fun", "end", "Type", "sorry", "where",
    };
    // The fixed seed makes a failure repeatable with the same standard library; the distributions
    // may pick other texts under another one.
    std::mt19937 rng(20261220);
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1), length(1, 24);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const size_t n = length(rng);
        for (size_t i = 0; i < n; ++i)
            text += pieces[pick(rng)];
        const std::string d = difference(text);
        // The run stops at the first disagreement and prints the whole text, which is enough to
        // reproduce it alone.
        ASSERT_EQ(d, "") << "text: " << text;
    }
}

} // namespace lexer_reference_tests
} // namespace quarnel::lean::syntax
