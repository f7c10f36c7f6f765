// lean/syntax/parser.h: the parser of the proof language: commands, terms with their operators
// and calc chains, patterns, match arms and tactic scripts, over the token list of one text.
// One parser per text, one thread.
#pragma once

#include "lean/syntax/token.h"
#include "lean/syntax/tree.h"

#include <string_view>
#include <vector>

namespace quarnel::lean::syntax {

// Lexes and parses a whole text; the first error ends the parse and nothing else is returned.
ParseResult<std::vector<Command>> parse_source(std::string_view text);

// Deeper nesting than this (brackets, operators, binders, patterns, by blocks) is an error, so
// no input can exhaust the stack of the parser, the elaborator or the tree's release.
inline constexpr uint32_t SYNTAX_NESTING_LIMIT = 512;

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}

    ParseResult<std::vector<Command>> parse_commands();

    // Token operations shared by the command, term and tactic parsers.
    // Inline: every token of a text passes through these several times.
    const Token& parser_peek() const { return parser_peek_at(0); }
    const Token& parser_peek_at(size_t n) const
    {
        const size_t i = m_index + n;
        return i < m_tokens.size() ? m_tokens[i] : m_tokens.back();
    }
    // The tokens never change while a text is parsed, so the one taken is handed out in place.
    const Token& parser_advance()
    {
        const Token& t = parser_peek();
        if (m_index + 1 < m_tokens.size())
            ++m_index;
        return t;
    }
    // A kind alone names no identifier or number: those are taken by their own readers.
    bool parser_eat(TokenKind kind)
    {
        if (kind == TokenKind::Ident || kind == TokenKind::Nat || !token_kind_eq(parser_peek(), Token{.kind = kind}))
            return false;
        parser_advance();
        return true;
    }
    bool parser_eat_keyword(std::string_view word);
    ParseResult<Token> parser_expect(TokenKind kind, std::string_view what);
    ParseResult<std::string> parser_expect_ident();
    bool parser_at_eof() const { return parser_peek().kind == TokenKind::Eof; }
    bool parser_at_command_start() const;
    bool parser_at_tactic_block_end() const;
    ParseError error_here(std::string message) const;
    ParseError expected_error(std::string_view what) const;

    ParseResult<Command> parse_command();
    ParseResult<std::vector<std::string>> parse_universe_params();
    ParseResult<std::vector<BinderGroup>> parse_binder_groups();
    ParseResult<BinderGroup> parse_bracket_binder();

    ParseResult<TermPtr> parse_term();
    ParseResult<TermPtr> parse_binary(uint8_t min_power);
    ParseResult<TermPtr> parse_application();
    ParseResult<TermPtr> parse_postfix();
    ParseResult<TermPtr> parse_atom();
    [[gnu::noinline]] ParseResult<TermPtr> parse_keyword_term();
    [[gnu::noinline]] ParseResult<TermPtr> parse_simple_atom();
    [[gnu::noinline]] ParseResult<TermPtr> parse_paren_atom();
    [[gnu::noinline]] ParseResult<TermPtr> parse_bracket_atom();
    ParseResult<std::vector<BinderGroup>> parse_binders_until(TokenKind terminator);
    ParseResult<std::vector<CalcStep>> parse_calc_steps(uint64_t line, uint64_t col);
    ParseResult<CalcStep> parse_calc_step_rest(CalcStep step);
    ParseResult<CalcRel> parse_calc_relation();

    ParseResult<std::vector<MatchArm>> parse_match_arms();
    ParseResult<Pattern> parse_pattern();
    ParseResult<TermPtr> parse_by_block();
    ParseResult<void> parse_tactic_item(std::vector<Tactic>& list);
    ParseResult<Tactic> parse_tactic();
    ParseResult<void> parse_cases_tactic(Tactic tactic, std::vector<Tactic>& list);
    ParseResult<std::vector<RwRule>> parse_rw_rules();

    // A finished node: its depth is computed and checked against the nesting limit.
    ParseResult<TermPtr> finish(TermPtr term);

private:
    std::vector<Token> m_tokens;
    size_t m_index = 0;
    uint32_t m_nesting = 0;

public:
    // Counts the parser's own recursion; parentheses leave no node but still nest.
    ParseResult<void> enter();
    void leave() { --m_nesting; }
};

} // namespace quarnel::lean::syntax
