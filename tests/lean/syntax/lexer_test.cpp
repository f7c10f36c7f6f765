// The lexer: token kinds, positions, layout facts and its three errors.
#include "lean/syntax/token.h"

#include <gtest/gtest.h>

namespace quarnel::lean::syntax {
namespace lexer_tests {

// Checks the lexer mostly by flattening a token list into one string: the debug forms of the
// tokens joined by spaces, or the error as "error line:col message". The sequence test compares
// such strings with a table, so good and bad input share one list and a mismatch prints the whole
// sequence. The position test reads the token fields directly, because the joined string shows no
// line, column or indent.
std::string kinds(std::string_view text)
{
    auto tokens = lean_tokenize(text);
    if (!tokens)
        return "error " + std::to_string(tokens.error().line) + ":" + std::to_string(tokens.error().col) + " " +
               tokens.error().message;
    std::string out;
    for (const Token& t : *tokens) {
        if (!out.empty())
            out += " ";
        out += token_kind_debug(t);
    }
    return out;
}

TEST(Lexer, TokenSequences)
{
    // The ASCII and Unicode spellings of a symbol must give the same kind, as with `<->` and `↔`.
    // 18446744073709551615 is the largest 64-bit unsigned value, so the row after it, one higher,
    // must fail. The literal around `\xA0` is split because a hex escape runs on through hex
    // digits and would swallow the `b`.
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"", "Eof"},
        {"  -- only a comment", "Eof"},
        {"/- a /- b -/ c -/ x", "Ident(\"x\") Eof"},
        {"/- a /- b -/", "error 1:1 unterminated block comment `/- ... -/`"},
        {"x -- note", "Ident(\"x\") Eof"},
        {"a.b.c a.1 (x).y", "Ident(\"a.b.c\") Ident(\"a\") Dot Nat(1) LParen Ident(\"x\") RParen Dot Ident(\"y\") Eof"},
        {"Nat.succ h.mp Nat. 1.5", "Ident(\"Nat.succ\") Ident(\"h.mp\") Ident(\"Nat\") Dot Nat(1) Dot Nat(5) Eof"},
        {"λx α₁ x' _x _", "LambdaSym Ident(\"x\") Ident(\"α₁\") Ident(\"x'\") Ident(\"_x\") Underscore Eof"},
        {"<-> <- <= <;> < ↔ ← ≤", "Iff LArrow Le SeqAll Lt Iff LArrow Le Eof"},
        {"!= ! ¬ == ≠", "Ne Not Not Eq Eq Ne Eof"},
        {"&& || | :: := : ++ + => -> → /\\ \\/ ∧ ∨", "BoolAnd BoolOr Pipe ColonColon ColonEq Colon PlusPlus Plus "
                                                   "FatArrow Arrow Arrow And Or And Or Eof"},
        {"⟨a, b⟩ · # @ ∀ ∃ * ; >= > ≥ - = [ ] { }", "LAngle Ident(\"a\") Comma Ident(\"b\") RAngle Bullet Hash At "
                                                   "ForallSym ExistsSym Star Semi Ge Gt Ge Minus Eq LBracket RBracket "
                                                   "LBrace RBrace Eof"},
        {"18446744073709551615", "Nat(18446744073709551615) Eof"},
        {"x 18446744073709551616", "error 1:3 integer literal out of range: `18446744073709551616`"},
        {"-/", "error 1:2 unexpected character `/`"},
        {"\xEF\xBB\xBFx", "error 1:1 unexpected character `\xEF\xBB\xBF`"},
        {"a\xC2\xA0" "b", "error 1:2 unexpected character `\xC2\xA0`"},
        {"a\fb", "error 1:2 unexpected character `\f`"},
        {"2 ^ 3", "error 1:3 unexpected character `^`"},
        {"\"s\"", "error 1:1 unexpected character `\"`"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kinds(c.text), c.want) << c.text;
}

TEST(Lexer, PositionsIndentationAndLineStarts)
{
    // The tab and two spaces before `y` give an indent of 4, so the tab adds two where a space
    // adds one. The column is also 4, but for another reason: it counts three characters and
    // starts from 1.
    auto tokens = lean_tokenize("x\n\t  y /- two\nlines -/ z\r\nw\n");
    ASSERT_TRUE(tokens.has_value());
    const auto& t = *tokens;
    ASSERT_EQ(t.size(), 5u);
    // No line break comes before the first token, so it does not count as starting a line.
    EXPECT_FALSE(t[0].line_start);
    EXPECT_EQ(t[1].text, "y");
    EXPECT_EQ(t[1].indent, 4u);
    EXPECT_EQ(t[1].col, 4u);
    EXPECT_TRUE(t[1].line_start);
    EXPECT_EQ(t[2].text, "z"); // after a comment that spans a line break
    EXPECT_TRUE(t[2].line_start);
    EXPECT_EQ(t[2].line, 3u);
    EXPECT_EQ(t[3].text, "w");
    EXPECT_EQ(t[3].line, 4u);
    EXPECT_EQ(t[3].col, 1u);
    EXPECT_EQ(t[4].kind, TokenKind::Eof);
    EXPECT_EQ(t[4].line, 5u);
    EXPECT_EQ(t[4].col, 1u);
    EXPECT_TRUE(t[4].line_start);
    // Only the position and layout fields differ between these two, and they must still compare
    // equal; a different text must not.
    Token a{TokenKind::Ident, "x", 0, 1, 1, 0, false};
    Token b{TokenKind::Ident, "x", 0, 9, 9, 4, true};
    EXPECT_TRUE(token_kind_eq(a, b));
    b.text = "y";
    EXPECT_FALSE(token_kind_eq(a, b));
}

} // namespace lexer_tests
} // namespace quarnel::lean::syntax
