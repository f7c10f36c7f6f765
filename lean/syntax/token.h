// lean/syntax/token.h: the tokens of the proof language and the lexer that cuts a whole source
// text into them in one pass; pure functions, any thread. A token's text is a view into the
// source, so the token list lives no longer than the text it was cut from.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::lean::syntax {

enum class TokenKind : uint8_t {
    Ident, Nat, LParen, RParen, LBrace, RBrace, LBracket, RBracket, LAngle, RAngle,
    Colon, ColonEq, Comma, Semi, Pipe, Dot, Bullet, FatArrow, Arrow, LArrow, Iff, And, Or,
    BoolAnd, BoolOr, SeqAll, Not, Eq, Ne, Le, Lt, Ge, Gt, Plus, Minus, Star, ColonColon,
    PlusPlus, Hash, At, Underscore, ForallSym, ExistsSym, LambdaSym, Eof,
};

// The identifiers the parser decides by: worked out once as an identifier is read, so the parser
// compares a byte instead of texts. Every other identifier is None.
enum class Keyword : uint8_t {
    None, Import, Namespace, End, Open, Axiom, Def, Abbrev, Theorem, Lemma, Example, Inductive, Structure,
    Then, Else, With, Where, By, In, Fun, Forall, Exists, Let, Have, If, Match, Calc, Prop, Type, Sort,
    Sorry, Admit,
};

// The keyword an identifier's text spells, or None.
Keyword keyword_of(std::string_view text);
// Words that begin a top-level command ("import" ... "structure", "lemma" and "abbrev" included).
inline bool keyword_starts_command(Keyword k) { return k >= Keyword::Import && k <= Keyword::Structure; }
// Words that end an application's arguments: the command words, "then", "else", "with",
// "where", "by" and "in".
inline bool keyword_stops_argument(Keyword k) { return k >= Keyword::Import && k <= Keyword::In; }

struct Token {
    TokenKind kind = TokenKind::Eof;
    std::string_view text; // Ident: the identifier as written, a view into the source
    uint64_t value = 0;  // Nat
    uint64_t line = 1;
    uint64_t col = 1;    // in characters; a tab counts one
    uint64_t indent = 0; // blanks before the line's first token: space 1, tab 2
    bool line_start = false; // a line break lies between the previous token and this one
    Keyword keyword = Keyword::None; // Ident: keyword_of(text)
};

// The first error of lexing or parsing, with the place it names.
struct ParseError {
    std::string message;
    uint64_t line = 1;
    uint64_t col = 1;
};

template <class T>
using ParseResult = std::expected<T, ParseError>;

// Same kind and, for Ident and Nat, same text or value; positions are ignored. Inline: the
// parser asks it of nearly every token it takes.
inline bool token_kind_eq(const Token& a, const Token& b)
{
    if (a.kind != b.kind)
        return false;
    if (a.kind == TokenKind::Ident)
        return a.text == b.text;
    if (a.kind == TokenKind::Nat)
        return a.value == b.value;
    return true;
}
// "LParen", "Ident(\"x\")", "Nat(3)".
std::string token_kind_debug(const Token& token);
std::string_view token_kind_name(TokenKind kind);

// The tokens of the whole text, ending with one Eof token; their texts point into `text`.
ParseResult<std::vector<Token>> lean_tokenize(std::string_view text);

} // namespace quarnel::lean::syntax
