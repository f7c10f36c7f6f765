// Terms: keyword forms, binary operators by binding power, prefix signs with application,
// projections over atoms, binders of fun/forall/exists, and calc chains.
#include "lean/syntax/parser.h"

namespace quarnel::lean::syntax {

namespace {

// Turns the parser's token stream into a tree of Term nodes by recursive descent, with precedence
// climbing for the infix operators. parse_term picks between a keyword form and parse_binary. From
// there control runs down through parse_application, parse_postfix and parse_atom, and comes back
// to parse_term for whatever stands inside brackets, binder types and bodies. The methods share
// the Parser's token cursor and its nesting count, so each leaves the cursor on the first token it
// did not use, and its caller decides what that token means. An error ends the parse at once and
// is handed up unchanged through TERM_TRY.
struct OperatorRow {
    TokenKind token;
    uint8_t power;
    bool right;
    BinOp op;
};

// A higher power binds tighter, and `right` makes a chain of the same power group to the right.
// The lookup stops at the first match, so a token may have one row only. `→` has no row:
// parse_binary handles it itself with power 20, between IffOp at 15 and OrOp at 30. Calc steps
// parse their sides with minimum 55, so the relations must stay below that value and the operators
// allowed inside a side above it.
constexpr OperatorRow OPERATOR_TABLE[] = {
    {TokenKind::Iff, 15, false, BinOp::IffOp},       {TokenKind::Or, 30, true, BinOp::OrOp},
    {TokenKind::BoolOr, 30, true, BinOp::BoolOrOp},  {TokenKind::And, 35, true, BinOp::AndOp},
    {TokenKind::BoolAnd, 35, true, BinOp::BoolAndOp}, {TokenKind::Eq, 50, false, BinOp::EqOp},
    {TokenKind::Ne, 50, false, BinOp::NeOp},         {TokenKind::Le, 50, false, BinOp::LeOp},
    {TokenKind::Lt, 50, false, BinOp::LtOp},         {TokenKind::Ge, 50, false, BinOp::GeOp},
    {TokenKind::Gt, 50, false, BinOp::GtOp},         {TokenKind::ColonColon, 60, true, BinOp::ConsOp},
    {TokenKind::PlusPlus, 60, true, BinOp::AppendOp}, {TokenKind::Plus, 65, false, BinOp::AddOp},
    {TokenKind::Minus, 65, false, BinOp::SubOp},     {TokenKind::Star, 70, false, BinOp::MulOp},
};

// Minus and Not are left out on purpose of the grammar: `f - x` has to reach parse_binary as a
// subtraction rather than become `f` applied to `-x`. Identifiers are refused when they are
// command words or words such as `then` and `with`, which is what ends the condition in `if p x
// then`.
bool can_begin_argument(const Token& t)
{
    switch (t.kind) {
    case TokenKind::Nat:
    case TokenKind::LParen:
    case TokenKind::LBracket:
    case TokenKind::LAngle:
    case TokenKind::At:
    case TokenKind::Underscore: return true;
    case TokenKind::Ident: return !keyword_stops_argument(t.keyword);
    default: return false;
    }
}

// Only identifiers carry a keyword.
bool is_word(const Token& t, Keyword w) { return t.keyword == w; }

// A node made where it will live: the tree's nodes are never moved after they are filled.
TermPtr term_node_at(TermKind kind, const Token& at)
{
    TermPtr t = std::make_unique<Term>();
    t->kind = kind;
    t->line = at.line;
    t->col = at.col;
    return t;
}

// Build this only after enter() has succeeded, since the destructor calls leave() on every way
// out, early error returns included. When enter() fails, TERM_TRY returns before the guard exists,
// so no unmatched leave() runs.
struct TermNesting {
    Parser& p;
    ~TermNesting() { p.leave(); }
};

} // namespace

// Declares `var` in the surrounding scope so the code after it can use `*var`. For that reason it
// is several statements and not one: it can't be the body of an `if` without braces, and a name
// can be used once per scope. The `return` leaves the nearest function, which inside a lambda is
// the lambda. Only the error is passed on, so the result types of caller and callee may differ.
#define TERM_TRY(var, expr)                                                                                           \
    auto var = (expr);                                                                                                \
    if (!var)                                                                                                         \
        return std::unexpected(std::move(var.error()));

namespace {

bool starts_keyword_form(const Token& at)
{
    if (at.kind == TokenKind::LambdaSym || at.kind == TokenKind::ForallSym || at.kind == TokenKind::ExistsSym)
        return true;
    // The range test relies on the order of the Keyword enum, where Fun to Calc are exactly the
    // words that open a term. By is tested apart because In stands between By and Fun and must not
    // count.
    return at.keyword == Keyword::By || (at.keyword >= Keyword::Fun && at.keyword <= Keyword::Calc);
}

} // namespace

// Kept small: every bracket of a term passes through here, so its frame sets how deep input may
// nest on a given stack.
ParseResult<TermPtr> Parser::parse_term()
{
    TERM_TRY(entered, enter());
    TermNesting guard{*this};
    if (starts_keyword_form(parser_peek()))
        return parse_keyword_term();
    return parse_binary(0);
}

// Bodies and branches go back to parse_term, so a form reaches as far right as it can: in `fun x
// => x + 1` the body is `x + 1`. `at` is read again after the cursor has moved on, to give the
// node the position of its opening token, so the token behind it must not change while the parse
// continues.
ParseResult<TermPtr> Parser::parse_keyword_term()
{
    const Token& at = parser_peek();
    const bool fun = is_word(at, Keyword::Fun) || at.kind == TokenKind::LambdaSym;
    const bool forall = is_word(at, Keyword::Forall) || at.kind == TokenKind::ForallSym;
    const bool exists = is_word(at, Keyword::Exists) || at.kind == TokenKind::ExistsSym;
    if (fun || forall || exists) {
        parser_advance();
        const TokenKind terminator = fun ? TokenKind::FatArrow : TokenKind::Comma;
        // The binder parser stops in front of the terminator without taking it. It also stops at
        // the end of input, and then the expect on the next line reports the missing `=>` or `,`.
        TERM_TRY(binders, parse_binders_until(terminator));
        TERM_TRY(term_end, parser_expect(terminator, fun ? "`=>`" : "`,`"));
        TERM_TRY(body, parse_term());
        TermPtr t = term_node_at(fun ? TermKind::Fun : forall ? TermKind::Forall : TermKind::Exists, at);
        t->binders = std::move(*binders);
        t->a = std::move(*body);
        return finish(std::move(t));
    }
    if (is_word(at, Keyword::Let)) {
        parser_advance();
        TermPtr t = term_node_at(TermKind::LetIn, at);
        TERM_TRY(name, parser_expect_ident());
        t->name = std::move(*name);
        // The type is optional; without it `a` stays unset, while the value is in `b` and the body
        // in `c` either way.
        if (parser_eat(TokenKind::Colon)) {
            TERM_TRY(type, parse_term());
            t->a = std::move(*type);
        }
        TERM_TRY(assign, parser_expect(TokenKind::ColonEq, "`:=`"));
        TERM_TRY(value, parse_term());
        t->b = std::move(*value);
        // The semicolon may be missing because a line break can separate value and body:
        // parse_application takes no argument that starts a line. In `let x := f` followed by a
        // line `g x`, the value is `f` and the body `g x`.
        parser_eat(TokenKind::Semi);
        TERM_TRY(body, parse_term());
        t->c = std::move(*body);
        return finish(std::move(t));
    }
    if (is_word(at, Keyword::Have)) {
        parser_advance();
        TermPtr t = term_node_at(TermKind::HaveIn, at);
        // Two tokens are needed to tell a name from a type, as both can begin with an identifier.
        // `have h : P := p` stores the name `h`, whereas in `have P := p` the identifier is left
        // for parse_term as the type. `have : P := p` has no name, and the colon is taken by the
        // line below.
        if (parser_peek().kind == TokenKind::Ident && parser_peek_at(1).kind == TokenKind::Colon)
            t->name = parser_advance().text;
        parser_eat(TokenKind::Colon);
        TERM_TRY(type, parse_term());
        t->a = std::move(*type);
        TERM_TRY(assign, parser_expect(TokenKind::ColonEq, "`:=`"));
        TERM_TRY(proof, parse_term());
        t->b = std::move(*proof);
        parser_eat(TokenKind::Semi);
        TERM_TRY(body, parse_term());
        t->c = std::move(*body);
        return finish(std::move(t));
    }
    if (is_word(at, Keyword::If)) {
        parser_advance();
        TermPtr t = term_node_at(TermKind::IfThenElse, at);
        TERM_TRY(cond, parse_term());
        if (!parser_eat_keyword("then"))
            return std::unexpected(error_here("expected `then` in `if` expression"));
        TERM_TRY(then_branch, parse_term());
        if (!parser_eat_keyword("else"))
            return std::unexpected(error_here("expected `else` in `if` expression"));
        TERM_TRY(else_branch, parse_term());
        t->a = std::move(*cond);
        t->b = std::move(*then_branch);
        t->c = std::move(*else_branch);
        return finish(std::move(t));
    }
    if (is_word(at, Keyword::Match)) {
        parser_advance();
        TermPtr t = term_node_at(TermKind::MatchWith, at);
        TERM_TRY(scrutinee, parse_term());
        if (!parser_eat_keyword("with"))
            return std::unexpected(error_here("expected `with` in `match` expression"));
        TERM_TRY(arms, parse_match_arms());
        t->a = std::move(*scrutinee);
        t->arms = std::move(*arms);
        return finish(std::move(t));
    }
    // The word `by` is still unread when parse_by_block is called, unlike the other forms here,
    // which step over their keyword first.
    if (is_word(at, Keyword::By))
        return parse_by_block();
    if (is_word(at, Keyword::Calc)) {
        parser_advance();
        TermPtr t = term_node_at(TermKind::CalcChain, at);
        TERM_TRY(steps, parse_calc_steps(t->line, t->col));
        t->steps = std::move(*steps);
        return finish(std::move(t));
    }
    return parse_binary(0);
}

// Reads an operand, then keeps folding operators whose power is at least min_power into `left`;
// the first weaker or unknown token stays unread for the caller. In `a + b * c` the right side of
// `+` is parsed with minimum 66, so it takes `*` at 70 and gives `a + (b * c)`. No check is made
// for line starts, so an operator at the beginning of a line continues the term above it.
ParseResult<TermPtr> Parser::parse_binary(uint8_t min_power)
{
    TERM_TRY(lhs, parse_application());
    TermPtr left = std::move(*lhs);
    for (;;) {
        const Token& at = parser_peek();
        // Parsing the right side with the same power 20 groups `a → b → c` as `a → (b → c)`. With
        // a minimum above 20 the arrow is not taken here and, having no table row, ends the loop
        // below: `a = b → c` becomes `(a = b) → c`.
        if (min_power <= 20 && at.kind == TokenKind::Arrow) {
            parser_advance();
            TERM_TRY(entered, enter());
            TermNesting guard{*this};
            TERM_TRY(rhs, parse_binary(20));
            TermPtr t = term_node_at(TermKind::ArrowType, at);
            t->a = std::move(left);
            t->b = std::move(*rhs);
            TERM_TRY(node, finish(std::move(t)));
            left = std::move(*node);
            continue;
        }
        const OperatorRow* row = nullptr;
        for (const OperatorRow& r : OPERATOR_TABLE) {
            if (r.token == at.kind) {
                row = &r;
                break;
            }
        }
        if (!row || row->power < min_power)
            return left;
        parser_advance();
        // The right side recurses without passing through parse_term, so it has to count its own
        // nesting. The guard lives for one round of the loop: `a + b + c` gives its level back
        // after each `+`, while a right-grouped chain such as `a :: b :: c` holds one level per
        // operator until it unwinds.
        TERM_TRY(entered, enter());
        TermNesting guard{*this};
        // The minimum for the right side decides the grouping. For `a - b - c` it is 66, so the
        // second `-` at 65 is refused there and folded by this loop into `(a - b) - c`. For `a ::
        // b :: c` it stays 60, the inner call takes the second `::`, and the result is `a :: (b ::
        // c)`.
        TERM_TRY(rhs, parse_binary(uint8_t(row->right ? row->power : row->power + 1)));
        TermPtr t = term_node_at(TermKind::BinaryOp, at);
        t->op = row->op;
        t->a = std::move(left);
        t->b = std::move(*rhs);
        TERM_TRY(node, finish(std::move(t)));
        left = std::move(*node);
    }
}

// A sign covers a whole application but no infix operator: `-f x + y` is read as `(-(f x)) + y`.
// Signs can be stacked, and each one recurses into this method, hence the nesting guard in that
// branch.
ParseResult<TermPtr> Parser::parse_application()
{
    if (parser_peek().kind == TokenKind::Not || parser_peek().kind == TokenKind::Minus) {
        const bool negation = parser_advance().kind == TokenKind::Not;
        TERM_TRY(entered, enter());
        TermNesting guard{*this};
        const Token& at = parser_peek();
        TERM_TRY(operand, parse_application());
        TermPtr t = term_node_at(negation ? TermKind::NotOp : TermKind::Negate, at);
        t->a = std::move(*operand);
        return finish(std::move(t));
    }
    // The position is copied before the head is parsed because each application node in the chain
    // carries it. `f a b` becomes `(f a) b`, and both nodes point at `f`.
    const uint64_t head_line = parser_peek().line, head_col = parser_peek().col;
    TERM_TRY(head, parse_postfix());
    TermPtr fn = std::move(*head);
    // An argument must be on the same line as the token before it. This keeps the next line free
    // for whatever follows the term, such as a `let` body or the next calc step. Arguments are
    // read by parse_postfix, so `f p.1` applies `f` to the projection.
    while (can_begin_argument(parser_peek()) && !parser_peek().line_start) {
        TERM_TRY(arg, parse_postfix());
        TermPtr t = std::make_unique<Term>();
        t->kind = TermKind::Application;
        t->line = head_line;
        t->col = head_col;
        t->a = std::move(fn);
        t->b = std::move(*arg);
        TERM_TRY(node, finish(std::move(t)));
        fn = std::move(*node);
    }
    return fn;
}

ParseResult<TermPtr> Parser::parse_postfix()
{
    TERM_TRY(atom, parse_atom());
    TermPtr base = std::move(*atom);
    // Projections chain to the left, each node wrapping the one before. A tuple index is stored as
    // decimal text in the same field as a field name. The cursor moves only after the token's kind
    // has been checked, so the error is reported while the offending token is still the current
    // one.
    while (parser_eat(TokenKind::Dot)) {
        const Token& at = parser_peek();
        TermPtr t = term_node_at(TermKind::FieldAccess, at);
        if (at.kind == TokenKind::Ident)
            t->name = at.text;
        else if (at.kind == TokenKind::Nat)
            t->name = std::to_string(at.value);
        else
            return std::unexpected(error_here("expected field name or tuple index after `.`"));
        parser_advance();
        t->a = std::move(base);
        TERM_TRY(node, finish(std::move(t)));
        base = std::move(*node);
    }
    return base;
}

ParseResult<TermPtr> Parser::parse_atom()
{
    const Token& at = parser_peek();
    switch (at.kind) {
    case TokenKind::LParen: return parse_paren_atom();
    case TokenKind::LBracket:
    case TokenKind::LAngle: return parse_bracket_atom();
    default: return parse_simple_atom();
    }
}

ParseResult<TermPtr> Parser::parse_simple_atom()
{
    const Token& at = parser_peek();
    switch (at.kind) {
    case TokenKind::At: {
        parser_advance();
        TERM_TRY(name, parser_expect_ident());
        TermPtr t = term_node_at(TermKind::ExplicitRef, at);
        t->name = std::move(*name);
        return finish(std::move(t));
    }
    case TokenKind::Underscore: parser_advance(); return finish(term_node_at(TermKind::Hole, at));
    case TokenKind::Ident: {
        parser_advance();
        if (at.keyword == Keyword::Prop) {
            TermPtr t = term_node_at(TermKind::SortLit, at);
            t->sort = {SortTag::PropSort, 0};
            return finish(std::move(t));
        }
        if (at.keyword == Keyword::Type || at.keyword == Keyword::Sort) {
            TermPtr t = term_node_at(TermKind::SortLit, at);
            const bool type = at.keyword == Keyword::Type;
            // A bare `Type` is TypeBare, kept apart from `Type 0`, which becomes TypeLevel with 0.
            // `Sort` without a number and `Sort 0` both give SortLevel with 0.
            t->sort = {type ? SortTag::TypeBare : SortTag::SortLevel, 0};
            // Saturated, not cut to 32 bits: `Type 4294967296` must stay too large, not become `Type`.
            if (parser_peek().kind == TokenKind::Nat && (!type || !parser_peek().line_start))
                t->sort = {type ? SortTag::TypeLevel : SortTag::SortLevel,
                           uint32_t(std::min<uint64_t>(parser_advance().value, UINT32_MAX))};
            return finish(std::move(t));
        }
        if (at.keyword == Keyword::Sorry || at.keyword == Keyword::Admit)
            return finish(term_node_at(TermKind::Sorry, at));
        TermPtr t = term_node_at(TermKind::NameRef, at);
        t->name = at.text;
        return finish(std::move(t));
    }
    case TokenKind::Nat: {
        parser_advance();
        TermPtr t = term_node_at(TermKind::Number, at);
        t->value = at.value;
        return finish(std::move(t));
    }
    default: return std::unexpected(error_here("expected expression, found `" + token_kind_debug(at) + "`"));
    }
}

// Reads one term and lets the next token choose: a comma makes a pair, a colon a type ascription,
// and a closing parenthesis returns the inner term itself, with no node for the parentheses. A
// pair has exactly two parts, so three values are written `(a, (b, c))`. Empty parentheses are an
// error, because parse_term finds no expression in them.
ParseResult<TermPtr> Parser::parse_paren_atom()
{
    const Token& at = parser_peek();
    const uint64_t line = at.line, col = at.col;
    {
        parser_advance();
        TERM_TRY(inner, parse_term());
        if (parser_eat(TokenKind::Comma)) {
            TERM_TRY(second, parse_term());
            TERM_TRY(close, parser_expect(TokenKind::RParen, "`)`"));
            TermPtr t = std::make_unique<Term>();
            t->kind = TermKind::PairLit;
            t->line = line;
            t->col = col;
            t->a = std::move(*inner);
            t->b = std::move(*second);
            return finish(std::move(t));
        }
        if (parser_eat(TokenKind::Colon)) {
            TERM_TRY(type, parse_term());
            TERM_TRY(close, parser_expect(TokenKind::RParen, "`)`"));
            TermPtr t = std::make_unique<Term>();
            t->kind = TermKind::TypeAscription;
            t->line = line;
            t->col = col;
            t->a = std::move(*inner);
            t->b = std::move(*type);
            return finish(std::move(t));
        }
        TERM_TRY(close, parser_expect(TokenKind::RParen, "`)`"));
        return std::move(*inner);
    }
}

ParseResult<TermPtr> Parser::parse_bracket_atom()
{
    const Token& at = parser_peek();
    {
        const bool list = at.kind == TokenKind::LBracket;
        const TokenKind close = list ? TokenKind::RBracket : TokenKind::RAngle;
        parser_advance();
        TermPtr t = term_node_at(list ? TermKind::ListLit : TermKind::AnonCtor, at);
        // Testing for the closing bracket before each element accepts both an empty literal and a
        // trailing comma: in `[1, 2,]` the loop returns here after the last comma and finds `]`.
        // Without a comma after an element, the closing bracket is required.
        while (!parser_eat(close)) {
            TERM_TRY(elem, parse_term());
            t->elems.push_back(std::move(*elem));
            if (!parser_eat(TokenKind::Comma)) {
                TERM_TRY(end, parser_expect(close, list ? "`]`" : "`⟩`"));
                break;
            }
        }
        return finish(std::move(t));
    }
}

// Collects bracketed groups and bare names in the order written. `x y : Nat` gives one group with
// two names and the type Nat; bare names without a colon get no type. The type of a bare group is
// a full term, so in `x : T (y : U)` the parentheses are read as an argument of `T` and not as a
// second binder group.
ParseResult<std::vector<BinderGroup>> Parser::parse_binders_until(TokenKind terminator)
{
    std::vector<BinderGroup> groups;
    while (parser_peek().kind != terminator && !parser_at_eof()) {
        const TokenKind k = parser_peek().kind;
        if (k == TokenKind::LParen || k == TokenKind::LBrace || k == TokenKind::LBracket) {
            TERM_TRY(bracketed, parse_binder_groups());
            for (BinderGroup& g : *bracketed)
                groups.push_back(std::move(g));
            continue;
        }
        BinderGroup g;
        g.line = parser_peek().line;
        g.col = parser_peek().col;
        TERM_TRY(first, parser_expect_ident());
        g.names.push_back(std::move(*first));
        while (parser_peek().kind == TokenKind::Ident || parser_peek().kind == TokenKind::Underscore) {
            TERM_TRY(more, parser_expect_ident());
            g.names.push_back(std::move(*more));
        }
        if (parser_eat(TokenKind::Colon)) {
            TERM_TRY(type, parse_term());
            g.type = std::move(*type);
        }
        groups.push_back(std::move(g));
    }
    return groups;
}

ParseResult<CalcRel> Parser::parse_calc_relation()
{
    switch (parser_peek().kind) {
    case TokenKind::Eq: parser_advance(); return CalcRel::RelEq;
    case TokenKind::Le: parser_advance(); return CalcRel::RelLe;
    case TokenKind::Lt: parser_advance(); return CalcRel::RelLt;
    case TokenKind::Ge: parser_advance(); return CalcRel::RelGe;
    case TokenKind::Gt: parser_advance(); return CalcRel::RelGt;
    default:
        return std::unexpected(error_here("expected `=`, `≤`, `<`, `≥`, or `>` in `calc` step, found `" +
                                          token_kind_debug(parser_peek()) + "`"));
    }
}

// Completes a step whose left side the caller has already stored, or left unset for `_`. The right
// side is parsed with minimum 55, above the relations at 50, so a second relation is not absorbed:
// `a = b = c := h` fails at the second `=`, where `:=` is expected.
ParseResult<CalcStep> Parser::parse_calc_step_rest(CalcStep step)
{
    TERM_TRY(rel, parse_calc_relation());
    step.rel = *rel;
    TERM_TRY(rhs, parse_binary(55));
    step.rhs = std::move(*rhs);
    TERM_TRY(assign, parser_expect(TokenKind::ColonEq, "`:=`"));
    TERM_TRY(proof, parse_term());
    step.proof = std::move(*proof);
    return step;
}

ParseResult<std::vector<CalcStep>> Parser::parse_calc_steps(uint64_t, uint64_t)
{
    std::vector<CalcStep> steps;
    // TERM_TRY returns from this lambda only, so both callers have to check its result and pass
    // the error on. Minimum 55 makes the left side of `a + b = c` stop at `a + b`, leaving `=` for
    // parse_calc_relation.
    auto full_step = [&]() -> ParseResult<void> {
        CalcStep step;
        step.line = parser_peek().line;
        step.col = parser_peek().col;
        TERM_TRY(lhs, parse_binary(55));
        step.lhs = std::move(*lhs);
        TERM_TRY(done, parse_calc_step_rest(std::move(step)));
        steps.push_back(std::move(*done));
        return {};
    };
    // At least one step is required, and the first goes through full_step even when it starts with
    // `_`, which is then parsed as an ordinary hole and stored as the left side.
    if (auto ok = full_step(); !ok)
        return std::unexpected(std::move(ok.error()));
    for (;;) {
        const Token& t = parser_peek();
        if (t.kind == TokenKind::Eof)
            break;
        // A `_` that begins a line gets here because parse_application does not take it as an
        // argument of the proof above. The step's left side stays unset.
        if (t.kind == TokenKind::Underscore) {
            CalcStep step;
            step.line = t.line;
            step.col = t.col;
            parser_advance();
            TERM_TRY(done, parse_calc_step_rest(std::move(step)));
            steps.push_back(std::move(*done));
            continue;
        }
        if (!t.line_start || parser_at_command_start())
            break;
        // A later line is a step when a relation comes before its ":=".
        bool relation_seen = false, is_step = false;
        // Looks ahead without moving the cursor, so a line that is no step stays unread for the
        // caller. The first `:=` decides: `b = c := h` has seen `=` by then and is a step, while
        // `x := 5` has not and ends the chain. The relation and the `:=` must both be on this line
        // and among its first 32 tokens. The line-start test skips token 0, which itself starts
        // the line.
        for (size_t n = 0; n < 32; ++n) {
            const Token& look = parser_peek_at(n);
            if (n > 0 && look.line_start)
                break;
            if (look.kind == TokenKind::Eof)
                break;
            if (look.kind == TokenKind::Eq || look.kind == TokenKind::Le || look.kind == TokenKind::Lt ||
                look.kind == TokenKind::Ge || look.kind == TokenKind::Gt)
                relation_seen = true;
            if (look.kind == TokenKind::ColonEq) {
                is_step = relation_seen;
                break;
            }
        }
        if (!is_step)
            break;
        if (auto ok = full_step(); !ok)
            return std::unexpected(std::move(ok.error()));
    }
    return steps;
}

#undef TERM_TRY

} // namespace quarnel::lean::syntax
