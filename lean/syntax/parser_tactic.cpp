// Patterns and match arms, and the tactic scripts of `by` blocks, whose extent is decided by
// layout (line breaks, indentation) and a few closing tokens.
#include "lean/syntax/parser.h"
#include "text/packed_rows.h"

namespace quarnel::lean::syntax {

namespace {

// Gives back one nesting level on any return, including the early ones inside TAC_TRY. Create it
// only after enter() has succeeded, since a failed enter() adds no level to give back.
// parse_by_block uses it too.
struct PatternNesting {
    Parser& p;
    ~PatternNesting() { p.leave(); }
};

// Tests a word without consuming it, which suits the places that must check the line layout first.
bool token_is_word(const Token& t, std::string_view w) { return t.kind == TokenKind::Ident && t.text == w; }

// Pairs a tactic's spelling with its kind; several spellings may share a kind.
struct TacticWord {
    std::string_view word;
    TacticKind kind;
};

constexpr auto each_plain_tactics_text = [](auto& row, auto&& text) { text(row.word); };
// Tactics that are complete with their single word. parse_tactic returns as soon as it finds a
// word here, so a tactic that takes arguments must not be listed or those would be left unread.
// `linarith` shares its kind with `omega`, and `admit` with `sorry`.
constexpr auto PLAIN_TACTICS_PACKED = text::pack_rows(
    [] {
        return std::to_array<TacticWord>({
            {"rfl", TacticKind::TacRfl},
            {"constructor", TacticKind::TacConstructor},
            {"left", TacticKind::TacLeft},
            {"right", TacticKind::TacRight},
            {"assumption", TacticKind::TacAssumption},
            {"contradiction", TacticKind::TacContradiction},
            {"trivial", TacticKind::TacTrivial},
            {"decide", TacticKind::TacDecide},
            {"exfalso", TacticKind::TacExfalso},
            {"done", TacticKind::TacDone},
            {"omega", TacticKind::TacOmega},
            {"linarith", TacticKind::TacOmega},
            {"sorry", TacticKind::TacSorry},
            {"admit", TacticKind::TacSorry},
        });
    },
    each_plain_tactics_text);
constexpr text::RowsView<text::packed_rows<PLAIN_TACTICS_PACKED, decltype(each_plain_tactics_text)>> PLAIN_TACTICS{};

} // namespace

// Returns the error from the enclosing method, otherwise leaves the result in `var`. Because it
// declares a variable, a `case` label that uses it needs its own braces.
#define TAC_TRY(var, expr)                                                                                            \
    auto var = (expr);                                                                                                \
    if (!var)                                                                                                         \
        return std::unexpected(std::move(var.error()));

// Returns an empty list when no pipe follows, so a caller that needs an arm must check for the
// pipe itself, as the `def` branch of parse_command does. An arm's position is that of its
// pattern, not of the pipe.
ParseResult<std::vector<MatchArm>> Parser::parse_match_arms()
{
    std::vector<MatchArm> arms;
    while (parser_eat(TokenKind::Pipe)) {
        MatchArm arm;
        arm.line = parser_peek().line;
        arm.col = parser_peek().col;
        TAC_TRY(pattern, parse_pattern());
        arm.pattern = std::move(*pattern);
        TAC_TRY(arrow, parser_expect(TokenKind::FatArrow, "`=>`"));
        TAC_TRY(rhs, parse_term());
        arm.rhs = std::move(*rhs);
        arms.push_back(std::move(arm));
    }
    return arms;
}

// Reads one pattern by its first token, then looks for `::` and recurses for the tail, so `a :: b
// :: c` becomes cons(a, cons(b, c)). A tail counts as a nesting level: with nothing else open, a
// chain of 512 parts passes and one of 513 fails.
ParseResult<Pattern> Parser::parse_pattern()
{
    TAC_TRY(entered, enter());
    PatternNesting guard{*this};
    // A copy, so kind, text and position stay at hand after the parser has moved on.
    const Token at = parser_peek();
    Pattern p;
    p.line = at.line;
    p.col = at.col;
    switch (at.kind) {
    case TokenKind::Underscore: parser_advance(); p.kind = PatternKind::PatWildcard; break;
    case TokenKind::Nat:
        parser_advance();
        p.kind = PatternKind::PatNumber;
        p.value = at.value;
        break;
    case TokenKind::Ident: {
        parser_advance();
        // A bare name gets this kind too, with no arguments; the parser does not decide whether it
        // is a constructor or a variable.
        p.kind = PatternKind::PatCtor;
        p.name = at.text;
        // Collects arguments until a token that cannot start one. A name in argument position
        // takes no arguments of its own: `cons x xs` is cons with two arguments, and a nested
        // application needs parentheses, as in `cons (succ n) xs`.
        for (;;) {
            const Token a = parser_peek();
            Pattern arg;
            arg.line = a.line;
            arg.col = a.col;
            if (a.kind == TokenKind::Underscore) {
                parser_advance();
                arg.kind = PatternKind::PatWildcard;
            } else if (a.kind == TokenKind::Ident) {
                parser_advance();
                arg.kind = PatternKind::PatCtor;
                arg.name = a.text;
            } else if (a.kind == TokenKind::Nat) {
                parser_advance();
                arg.kind = PatternKind::PatNumber;
                arg.value = a.value;
            } else if (a.kind == TokenKind::LParen) {
                // The parenthesis is not consumed here, because the recursive call takes it in its
                // own LParen case.
                TAC_TRY(inner, parse_pattern());
                arg = std::move(*inner);
            } else if (a.kind == TokenKind::LBracket) {
                parser_advance();
                TAC_TRY(close, parser_expect(TokenKind::RBracket, "`]`"));
                arg.kind = PatternKind::PatNil;
            } else {
                break;
            }
            p.args.push_back(std::move(arg));
        }
        break;
    }
    case TokenKind::LParen: {
        parser_advance();
        TAC_TRY(first, parse_pattern());
        // A comma makes a pair, and a pair has exactly two parts: `(a, b, c)` fails at the second
        // comma, while `(a, (b, c))` nests. Without a comma the parentheses only group, and the
        // inner pattern replaces `p` along with its position.
        if (parser_eat(TokenKind::Comma)) {
            TAC_TRY(second, parse_pattern());
            TAC_TRY(close, parser_expect(TokenKind::RParen, "`)`"));
            p.kind = PatternKind::PatPair;
            p.args.push_back(std::move(*first));
            p.args.push_back(std::move(*second));
        } else {
            TAC_TRY(close, parser_expect(TokenKind::RParen, "`)`"));
            p = std::move(*first);
        }
        break;
    }
    case TokenKind::LBracket: {
        parser_advance();
        // Square brackets stand only for the empty list here; longer lists are written with `::`.
        TAC_TRY(close, parser_expect(TokenKind::RBracket, "`]`"));
        p.kind = PatternKind::PatNil;
        break;
    }
    default: return std::unexpected(error_here("unexpected token in pattern: `" + token_kind_debug(at) + "`"));
    }
    if (parser_eat(TokenKind::ColonColon)) {
        Pattern cons;
        cons.kind = PatternKind::PatCons;
        cons.line = parser_peek().line;
        cons.col = parser_peek().col;
        TAC_TRY(tail, parse_pattern());
        cons.args.push_back(std::move(p));
        cons.args.push_back(std::move(*tail));
        return cons;
    }
    return p;
}

// Only peeks, so the closing token stays for whoever opened the bracket, or for the next arm in
// the case of a pipe. An `_` counts only at the start of a line, the form in which a calc chain
// continues. A command word ends the block only at the start of a line with indentation 0, so the
// same word further in does not cut a script short.
bool Parser::parser_at_tactic_block_end() const
{
    const Token& t = parser_peek();
    switch (t.kind) {
    case TokenKind::Eof:
    case TokenKind::RParen:
    case TokenKind::RBrace:
    case TokenKind::RBracket:
    case TokenKind::Pipe: return true;
    case TokenKind::Underscore: return t.line_start;
    default: return t.line_start && t.indent == 0 && parser_at_command_start();
    }
}

// The caller must be standing on `by`, which is taken without a check. The result holds a flat
// list of tactics; an empty block is accepted and gives an empty list.
ParseResult<TermPtr> Parser::parse_by_block()
{
    TAC_TRY(entered, enter());
    PatternNesting guard{*this};
    const Token at = parser_advance();
    TermPtr t = std::make_unique<Term>();
    t->kind = TermKind::ByTactics;
    t->line = at.line;
    t->col = at.col;
    const Token& first = parser_peek();
    // The first token sets the layout rule. If it starts a line, its indentation becomes the
    // limit: with a first tactic at indentation 4, later lines at 4 or more belong to the block
    // and one at 2 ends it. If it shares the line with `by`, the block is not `limited` and ends
    // at the next line break between tactics.
    const bool limited = first.kind == TokenKind::Eof || first.line_start;
    const uint64_t limit = first.kind == TokenKind::Eof ? 0 : first.indent;
    bool first_pass = true;
    while (!parser_at_tactic_block_end()) {
        const Token& cur = parser_peek();
        if (!first_pass && cur.line_start && (!limited || cur.indent < limit))
            break;
        first_pass = false;
        // Separators and bullets are skipped and leave no trace in the tree.
        if (parser_eat(TokenKind::Semi) || parser_eat(TokenKind::Bullet))
            continue;
        TAC_TRY(item, parse_tactic_item(t->tactics));
        parser_eat(TokenKind::Semi);
    }
    return finish(std::move(t));
}

// Appends to `list` instead of returning a tactic, because `cases` and `induction` can add several
// entries at once.
ParseResult<void> Parser::parse_tactic_item(std::vector<Tactic>& list)
{
    const Token at = parser_peek();
    if (token_is_word(at, "cases") || token_is_word(at, "induction")) {
        parser_advance();
        Tactic tac;
        tac.kind = at.text == "cases" ? TacticKind::TacCases : TacticKind::TacInduction;
        tac.line = at.line;
        tac.col = at.col;
        TAC_TRY(ok, parse_cases_tactic(std::move(tac), list));
    } else {
        TAC_TRY(tac, parse_tactic());
        list.push_back(std::move(*tac));
    }
    // Both branches above have added an entry, so list.back() exists. Each round wraps it as the
    // left side, so t1, t2 and t3 joined by SeqAll become all(all(t1, t2), t3). The right side is
    // parsed before anything is moved, so an error leaves the entry intact.
    while (parser_eat(TokenKind::SeqAll)) {
        const Token next_at = parser_peek();
        TAC_TRY(next, parse_tactic());
        Tactic all;
        all.kind = TacticKind::TacAllGoals;
        all.line = next_at.line;
        all.col = next_at.col;
        all.first = std::make_unique<Tactic>(std::move(list.back()));
        all.then = std::make_unique<Tactic>(std::move(*next));
        list.back() = std::move(all);
    }
    return {};
}

// Flattens the arms into the surrounding list: `cases h with | inl a => t1 | inr b => t2` adds the
// cases tactic with names a and b, then t1, then t2.
ParseResult<void> Parser::parse_cases_tactic(Tactic tac, std::vector<Tactic>& list)
{
    TAC_TRY(target, parse_atom());
    tac.term = std::move(*target);
    // Kept apart because `tac` must come first in `list`, yet it goes on gathering names until the
    // last arm is read.
    std::vector<Tactic> arm_tactics;
    if (parser_eat_keyword("with")) {
        while (parser_eat(TokenKind::Pipe)) {
            const uint64_t line = parser_peek().line;
            TAC_TRY(ctor, parser_expect_ident());
            // Names end at the line break, so a tactic on the following line is not mistaken for
            // one.
            while ((parser_peek().kind == TokenKind::Ident || parser_peek().kind == TokenKind::Underscore) &&
                   parser_peek().line == line && !parser_peek().line_start) {
                TAC_TRY(name, parser_expect_ident());
                tac.names.push_back(std::move(*name));
            }
            // The arrow is optional; an arm without it contributes only names.
            if (parser_eat(TokenKind::FatArrow)) {
                while (!parser_at_tactic_block_end()) {
                    if (parser_eat(TokenKind::Semi) || parser_eat(TokenKind::Bullet))
                        continue;
                    TAC_TRY(item, parse_tactic_item(arm_tactics));
                    parser_eat(TokenKind::Semi);
                }
            }
        }
    }
    list.push_back(std::move(tac));
    for (Tactic& t : arm_tactics)
        list.push_back(std::move(t));
    return {};
}

// Accepts an empty list and a trailing comma, since the closing bracket is tested before each
// rule. `[a, ← b]` gives a as written and b with `reverse` set.
ParseResult<std::vector<RwRule>> Parser::parse_rw_rules()
{
    std::vector<RwRule> rules;
    TAC_TRY(open, parser_expect(TokenKind::LBracket, "`[`"));
    for (;;) {
        if (parser_eat(TokenKind::RBracket))
            return rules;
        RwRule rule;
        rule.reverse = parser_eat(TokenKind::LArrow);
        TAC_TRY(term, parse_term());
        rule.term = std::move(*term);
        rules.push_back(std::move(rule));
        if (!parser_eat(TokenKind::Comma))
            break;
    }
    TAC_TRY(close, parser_expect(TokenKind::RBracket, "`]`"));
    return rules;
}

// Takes the tactic's word, tries the argument-free table, then the forms with arguments. `cases`
// and `induction` are handled earlier, in parse_tactic_item.
ParseResult<Tactic> Parser::parse_tactic()
{
    const Token at = parser_peek();
    TAC_TRY(word, parser_expect_ident());
    Tactic tac;
    tac.line = at.line;
    tac.col = at.col;
    const std::string& w = *word;
    for (const TacticWord& plain : PLAIN_TACTICS) {
        if (plain.word == w) {
            tac.kind = plain.kind;
            return tac;
        }
    }
    // True while the next token does not start a line. Optional parts need this test, or a
    // script's next line would be read as an argument of the current tactic.
    auto same_line = [&] { return !parser_peek().line_start; };
    if (w == "intro" || w == "intros") {
        tac.kind = TacticKind::TacIntro;
        while ((parser_peek().kind == TokenKind::Ident || parser_peek().kind == TokenKind::Underscore) && same_line()) {
            TAC_TRY(name, parser_expect_ident());
            tac.names.push_back(std::move(*name));
        }
        return tac;
    }
    // The term is required, so there is no line test and it may begin on the next line.
    if (w == "exact" || w == "apply") {
        tac.kind = w == "exact" ? TacticKind::TacExact : TacticKind::TacApply;
        TAC_TRY(term, parse_term());
        tac.term = std::move(*term);
        return tac;
    }
    if (w == "by_contra") {
        tac.kind = TacticKind::TacByContra;
        // The name is optional; `has_name` records whether one was written.
        if ((parser_peek().kind == TokenKind::Ident || parser_peek().kind == TokenKind::Underscore) && same_line()) {
            TAC_TRY(name, parser_expect_ident());
            tac.name = std::move(*name);
            tac.has_name = true;
        }
        return tac;
    }
    if (w == "push_neg") {
        tac.kind = TacticKind::TacPushNeg;
        if (same_line() && token_is_word(parser_peek(), "at")) {
            parser_advance();
            TAC_TRY(name, parser_expect_ident());
            tac.name = std::move(*name);
            tac.has_name = true;
        }
        return tac;
    }
    if (w == "calc") {
        tac.kind = TacticKind::TacCalc;
        // The steps are parsed with the position of the word `calc` itself.
        TAC_TRY(steps, parse_calc_steps(at.line, at.col));
        tac.steps = std::move(*steps);
        return tac;
    }
    if (w == "rw") {
        tac.kind = TacticKind::TacRw;
        TAC_TRY(rules, parse_rw_rules());
        tac.rules = std::move(*rules);
        return tac;
    }
    if (w == "simp") {
        tac.kind = TacticKind::TacSimp;
        if (same_line() && token_is_word(parser_peek(), "only"))
            parser_advance();
        // A bracket that opens the next line is not taken as this tactic's rules.
        if (same_line() && parser_peek().kind == TokenKind::LBracket) {
            TAC_TRY(rules, parse_rw_rules());
            tac.rules = std::move(*rules);
        }
        return tac;
    }
    if (w == "have") {
        tac.kind = TacticKind::TacHave;
        tac.name = "this";
        // Looks two tokens ahead: `have h : T := p` is named h, while `have : T := p` keeps the
        // name "this". The statement goes to `term` and its proof to `proof`.
        if (parser_peek().kind == TokenKind::Ident && parser_peek_at(1).kind == TokenKind::Colon)
            tac.name = parser_advance().text;
        TAC_TRY(colon, parser_expect(TokenKind::Colon, "`:`"));
        TAC_TRY(type, parse_term());
        tac.term = std::move(*type);
        TAC_TRY(assign, parser_expect(TokenKind::ColonEq, "`:=`"));
        TAC_TRY(proof, parse_term());
        tac.proof = std::move(*proof);
        return tac;
    }
    if (w == "obtain" || w == "rcases") {
        tac.kind = TacticKind::TacObtain;
        TAC_TRY(open, parser_expect(TokenKind::LAngle, "`⟨`"));
        // Names are flat and commas optional: `obtain ⟨x, hx⟩ := h` gives names x and hx with h as
        // the term. A nested bracket fails in parser_expect_ident.
        while (!parser_eat(TokenKind::RAngle)) {
            TAC_TRY(name, parser_expect_ident());
            tac.names.push_back(std::move(*name));
            parser_eat(TokenKind::Comma);
        }
        TAC_TRY(assign, parser_expect(TokenKind::ColonEq, "`:=`"));
        TAC_TRY(term, parse_term());
        tac.term = std::move(*term);
        return tac;
    }
    // Reported at the saved position, because the word has already been consumed.
    return std::unexpected(ParseError{"unknown tactic `" + w + "`", at.line, at.col});
}

#undef TAC_TRY

} // namespace quarnel::lean::syntax
