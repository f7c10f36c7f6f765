/*
 * Builds the commands of one text from its tokens. parse_source tokenizes the text, then
 * parse_commands calls parse_command until the end token, and parse_command chooses by the first
 * word which pieces to read: names, universe parameters, binders, types and terms. These readers
 * share one token index, so each choice is made by peeking before a token is taken. Errors travel
 * back as std::unexpected values carrying a line and column. Nesting is bounded in two ways:
 * enter() counts live recursion, while finish() derives a node's depth from its children, which
 * must therefore be finished first.
 */
#include "lean/syntax/parser.h"

#include "lean/syntax/node_pool.h"

#include <algorithm>

namespace quarnel::lean::syntax {

Term::Term() = default;
Term::~Term() = default;
Term::Term(Term&&) noexcept = default;
Term& Term::operator=(Term&&) noexcept = default;

// std::make_unique<Term> also takes its memory here. The size check sits in the body, where Term
// is a complete type, so a Term grown past 1024 bytes stops the build instead of throwing
// std::bad_alloc at run time.
void* Term::operator new(size_t size)
{
    static_assert(sizeof(Term) <= NODE_POOL_MAX_BLOCK);
    return node_pool_allocate(size);
}

// The language passes in the object's size, which the pool needs because its blocks carry no size
// of their own.
void Term::operator delete(void* node, size_t size) noexcept { node_pool_release(node, size); }

// Command and tactic words arrive as Ident tokens, which parser_eat refuses, so they are matched
// by text here. On a mismatch nothing is consumed and the caller can try another word.
bool Parser::parser_eat_keyword(std::string_view word)
{
    const Token& t = parser_peek();
    if (t.kind != TokenKind::Ident || t.text != word)
        return false;
    parser_advance();
    return true;
}

// The position is that of the next token not yet taken, so call this before advancing past the
// token at fault.
ParseError Parser::error_here(std::string message) const
{
    const Token& t = parser_peek();
    return ParseError{std::move(message), t.line, t.col};
}

// `what` is inserted as it stands: literal tokens bring their own backticks, as in "`:=`", while
// descriptions such as "identifier" come without them.
ParseError Parser::expected_error(std::string_view what) const
{
    return error_here("expected " + std::string(what) + ", found `" + token_kind_debug(parser_peek()) + "`");
}

// Compares the kind alone, so unlike parser_eat it would also accept Ident or Nat. On failure the
// token stays in place and the error points at it.
ParseResult<Token> Parser::parser_expect(TokenKind kind, std::string_view what)
{
    if (parser_peek().kind != kind)
        return std::unexpected(expected_error(what));
    return parser_advance();
}

// Accepts `_` as the name "_", so binders and introduced names can be left anonymous. Reserved
// words are not rejected: parse_command reads its own command word through this method.
ParseResult<std::string> Parser::parser_expect_ident()
{
    const Token& t = parser_peek();
    if (t.kind == TokenKind::Ident)
        return std::string(parser_advance().text);
    if (t.kind == TokenKind::Underscore) {
        parser_advance();
        return std::string("_");
    }
    return std::unexpected(expected_error("identifier"));
}

// Looks at the token only, not at its place on the line; parser_at_tactic_block_end adds the line
// start and indentation tests itself.
bool Parser::parser_at_command_start() const
{
    const Token& t = parser_peek();
    return t.kind == TokenKind::Hash || keyword_starts_command(t.keyword);
}

// Admits 512 open levels; the next call fails and leaves the count as it was. A caller must
// therefore pair leave() with a successful enter() only, or the count would drop below the real
// nesting.
ParseResult<void> Parser::enter()
{
    if (m_nesting >= SYNTAX_NESTING_LIMIT)
        return std::unexpected(error_here("nesting too deep (more than 512 levels)"));
    ++m_nesting;
    return {};
}

namespace {

// An absent child counts as 0, so callers need no null checks. For a present one the stored depth
// is read without walking the subtree, which is right only once finish() has set it.
uint32_t term_depth(const TermPtr& t) { return t ? t->depth : 0; }

uint32_t binders_depth(const std::vector<BinderGroup>& groups)
{
    uint32_t d = 0;
    for (const BinderGroup& g : groups)
        d = std::max(d, term_depth(g.type));
    return d;
}

uint32_t steps_depth(const std::vector<CalcStep>& steps)
{
    uint32_t d = 0;
    for (const CalcStep& s : steps)
        d = std::max({d, term_depth(s.lhs), term_depth(s.rhs), term_depth(s.proof)});
    return d;
}

// Recurses through `first` and `then`, the two halves of a combined tactic, because its depth is
// worked out here and not read from a field.
uint32_t tactic_depth(const Tactic& t)
{
    uint32_t d = std::max({term_depth(t.term), term_depth(t.proof), steps_depth(t.steps)});
    for (const RwRule& r : t.rules)
        d = std::max(d, term_depth(r.term));
    if (t.first)
        d = std::max(d, tactic_depth(*t.first));
    if (t.then)
        d = std::max(d, tactic_depth(*t.then));
    return d;
}

} // namespace

// A node is one deeper than its deepest child: children of depth 3 and 5 give 6, and a child of
// depth 512 gives 513, which is rejected. The node must not be null. A new field of Term that
// holds subterms has to join this maximum, or the limit would miss it. Patterns of match arms are
// not measured here; parse_pattern bounds them through enter().
ParseResult<TermPtr> Parser::finish(TermPtr node)
{
    Term& term = *node;
    uint32_t d = std::max({term_depth(term.a), term_depth(term.b), term_depth(term.c), binders_depth(term.binders),
                           steps_depth(term.steps)});
    for (const MatchArm& arm : term.arms)
        d = std::max(d, term_depth(arm.rhs));
    for (const TermPtr& e : term.elems)
        d = std::max(d, term_depth(e));
    for (const Tactic& t : term.tactics)
        d = std::max(d, tactic_depth(t));
    term.depth = d + 1;
    if (term.depth > SYNTAX_NESTING_LIMIT)
        return std::unexpected(ParseError{"nesting too deep (more than 512 levels)", term.line, term.col});
    return node;
}

// Without a dot the list is empty and nothing is consumed; after a dot the brace is required.
// Commas are optional, so `.{u, v}` and `.{u v}` both give u and v. If the text ends early,
// parser_expect_ident fails and so ends the loop.
ParseResult<std::vector<std::string>> Parser::parse_universe_params()
{
    std::vector<std::string> names;
    if (!parser_eat(TokenKind::Dot))
        return names;
    if (auto ok = parser_expect(TokenKind::LBrace, "`{`"); !ok)
        return std::unexpected(std::move(ok.error()));
    while (!parser_eat(TokenKind::RBrace)) {
        auto name = parser_expect_ident();
        if (!name)
            return std::unexpected(std::move(name.error()));
        names.push_back(std::move(*name));
        parser_eat(TokenKind::Comma);
    }
    return names;
}

// Reads names until a colon or the closing bracket: `(x y : T)` gives two names sharing one type,
// `{x}` one name with a null type. The opening bracket fixes both the binder kind and the bracket
// that must close it, so `(x]` is an error.
ParseResult<BinderGroup> Parser::parse_bracket_binder()
{
    BinderGroup group;
    group.line = parser_peek().line;
    group.col = parser_peek().col;
    TokenKind close;
    switch (parser_peek().kind) {
    case TokenKind::LParen: close = TokenKind::RParen; group.kind = BinderKind::Explicit; break;
    case TokenKind::LBrace: close = TokenKind::RBrace; group.kind = BinderKind::Implicit; break;
    case TokenKind::LBracket: close = TokenKind::RBracket; group.kind = BinderKind::InstImplicit; break;
    default: return std::unexpected(expected_error("opening bracket"));
    }
    parser_advance();
    for (;;) {
        if (parser_eat(TokenKind::Colon)) {
            auto type = parse_term();
            if (!type)
                return std::unexpected(std::move(type.error()));
            group.type = std::move(*type);
            if (auto ok = parser_expect(close, "closing bracket"); !ok)
                return std::unexpected(std::move(ok.error()));
            return group;
        }
        if (parser_eat(close))
            return group;
        auto name = parser_expect_ident();
        if (!name)
            return std::unexpected(std::move(name.error()));
        group.names.push_back(std::move(*name));
    }
}

// Having no group at all is a success with an empty list; the first token that opens no bracket is
// left for the caller.
ParseResult<std::vector<BinderGroup>> Parser::parse_binder_groups()
{
    std::vector<BinderGroup> groups;
    for (;;) {
        TokenKind k = parser_peek().kind;
        if (k != TokenKind::LParen && k != TokenKind::LBrace && k != TokenKind::LBracket)
            return groups;
        auto g = parse_bracket_binder();
        if (!g)
            return std::unexpected(std::move(g.error()));
        groups.push_back(std::move(*g));
    }
}

namespace {

// ":" TYPE when a colon follows; null otherwise.
ParseResult<TermPtr> optional_type(Parser& p)
{
    if (!p.parser_eat(TokenKind::Colon))
        return TermPtr();
    return p.parse_term();
}

} // namespace

ParseResult<Command> Parser::parse_command()
{
    Command cmd;
    cmd.line = parser_peek().line;
    cmd.col = parser_peek().col;
// Declares `var` in the enclosing scope and returns from the method on error. Names must differ
// within a scope, and the macro cannot stand as the unbraced body of an `if`.
#define PARSE_TRY(var, expr)                                                                                          \
    auto var = (expr);                                                                                                \
    if (!var)                                                                                                         \
        return std::unexpected(std::move(var.error()));
    if (parser_eat(TokenKind::Hash)) {
        PARSE_TRY(word, parser_expect_ident());
        // The word is already consumed, so the error uses the saved start of the command instead
        // of error_here.
        if (*word != "check")
            return std::unexpected(ParseError{"unsupported `#` command `#" + *word + "`", cmd.line, cmd.col});
        PARSE_TRY(term, parse_term());
        cmd.kind = CommandKind::CheckCmd;
        cmd.body = std::move(*term);
        return cmd;
    }
    PARSE_TRY(word, parser_expect_ident());
    const std::string& w = *word;
    if (w == "import" || w == "namespace") {
        PARSE_TRY(name, parser_expect_ident());
        cmd.kind = w == "import" ? CommandKind::Import : CommandKind::Namespace;
        cmd.name = std::move(*name);
        return cmd;
    }
    if (w == "end") {
        cmd.kind = CommandKind::End;
        // The name must stand on the same line. With `end` alone on its line and `theorem` on the
        // next, `theorem` stays untaken and starts the next command.
        if (parser_peek().kind == TokenKind::Ident && !parser_peek().line_start) {
            cmd.name = parser_advance().text;
            cmd.has_name = true;
        }
        return cmd;
    }
    if (w == "open") {
        cmd.kind = CommandKind::Open;
        PARSE_TRY(first, parser_expect_ident());
        cmd.names.push_back(std::move(*first));
        // The first name is required; more are taken up to the line's end or a word that starts a
        // command.
        while (parser_peek().kind == TokenKind::Ident && !parser_peek().line_start && !parser_at_command_start())
            cmd.names.emplace_back(parser_advance().text);
        return cmd;
    }
    const bool named = w == "axiom" || w == "def" || w == "abbrev" || w == "theorem" || w == "lemma" ||
                       w == "inductive" || w == "structure";
    if (!named && w != "example")
        return std::unexpected(ParseError{"unexpected top-level command `" + w + "`", cmd.line, cmd.col});
    // `example` is the one declaration here with neither a name nor universe parameters; both are
    // skipped for it, while binders are read for all of them.
    if (named) {
        PARSE_TRY(name, parser_expect_ident());
        cmd.name = std::move(*name);
        PARSE_TRY(univ, parse_universe_params());
        cmd.univ_params = std::move(*univ);
    }
    PARSE_TRY(groups, parse_binder_groups());
    cmd.binders = std::move(*groups);
    // These forms need a type; an axiom stops there, and the others also need `:=` and a proof.
    // `lemma` yields the same kind as `theorem`.
    if (w == "axiom" || w == "theorem" || w == "lemma" || w == "example") {
        PARSE_TRY(colon, parser_expect(TokenKind::Colon, "`:`"));
        PARSE_TRY(type, parse_term());
        cmd.type = std::move(*type);
        if (w == "axiom") {
            cmd.kind = CommandKind::AxiomDecl;
            return cmd;
        }
        PARSE_TRY(assign, parser_expect(TokenKind::ColonEq, "`:=`"));
        PARSE_TRY(proof, parse_term());
        cmd.body = std::move(*proof);
        cmd.kind = w == "example" ? CommandKind::ExampleDecl : CommandKind::TheoremDecl;
        return cmd;
    }
    if (w == "def" || w == "abbrev") {
        cmd.kind = CommandKind::DefDecl;
        PARSE_TRY(type, optional_type(*this));
        cmd.type = std::move(*type);
        if (parser_eat(TokenKind::ColonEq)) {
            PARSE_TRY(body, parse_term());
            cmd.body = std::move(*body);
            return cmd;
        }
        // A `def` may give match arms directly in place of `:=`. They are wrapped in a match on
        // the name `__match_arg`: `def f : T | 0 => a | n => b` gets a MatchWith body with that
        // name as scrutinee and two arms. Code that reads the tree has to know this name. Since a
        // pipe was just seen, a successful parse has at least one arm.
        if (parser_peek().kind != TokenKind::Pipe)
            return std::unexpected(error_here("expected `:=` or pattern match `|` in `def`"));
        TermPtr match = std::make_unique<Term>();
        match->kind = TermKind::MatchWith;
        match->line = parser_peek().line;
        match->col = parser_peek().col;
        match->a = std::make_unique<Term>();
        Term& scrutinee = *match->a;
        scrutinee.kind = TermKind::NameRef;
        scrutinee.name = "__match_arg";
        scrutinee.line = match->line;
        scrutinee.col = match->col;
        PARSE_TRY(arms, parse_match_arms());
        match->arms = std::move(*arms);
        PARSE_TRY(body, finish(std::move(match)));
        cmd.body = std::move(*body);
        return cmd;
    }
    if (w == "inductive") {
        cmd.kind = CommandKind::InductiveDecl;
        PARSE_TRY(type, optional_type(*this));
        cmd.type = std::move(*type);
        // `where` is optional, and an inductive type without constructors is accepted, as the loop
        // simply finds no pipe.
        parser_eat_keyword("where");
        while (parser_eat(TokenKind::Pipe)) {
            CtorDecl ctor;
            ctor.line = parser_peek().line;
            ctor.col = parser_peek().col;
            PARSE_TRY(name, parser_expect_ident());
            ctor.name = std::move(*name);
            PARSE_TRY(cgroups, parse_binder_groups());
            ctor.binders = std::move(*cgroups);
            PARSE_TRY(ctype, optional_type(*this));
            ctor.type = std::move(*ctype);
            cmd.ctors.push_back(std::move(ctor));
        }
        return cmd;
    }
    // structure
    cmd.kind = CommandKind::StructureDecl;
    PARSE_TRY(dropped, optional_type(*this));
    parser_eat_keyword("where");
    // Fields have no closing token, so the list runs until the text ends or a command starts. Each
    // pass takes a field name or fails, which keeps the loop moving.
    while (!parser_at_eof() && !parser_at_command_start()) {
        FieldDecl field;
        field.line = parser_peek().line;
        field.col = parser_peek().col;
        PARSE_TRY(name, parser_expect_ident());
        field.name = std::move(*name);
        PARSE_TRY(colon, parser_expect(TokenKind::Colon, "`:`"));
        PARSE_TRY(ftype, parse_term());
        field.type = std::move(*ftype);
        cmd.fields.push_back(std::move(field));
    }
    return cmd;
#undef PARSE_TRY
}

// parse_command consumes at least one token or fails, so this loop makes progress. It relies on
// the token list ending in Eof, since parser_peek keeps returning the last token once the index
// reaches it.
ParseResult<std::vector<Command>> Parser::parse_commands()
{
    std::vector<Command> commands;
    while (!parser_at_eof()) {
        auto cmd = parse_command();
        if (!cmd)
            return std::unexpected(std::move(cmd.error()));
        commands.push_back(std::move(*cmd));
    }
    return commands;
}

// The whole text is tokenized before parsing begins, so a tokenizing error near the end is
// reported ahead of a syntax error near the start.
ParseResult<std::vector<Command>> parse_source(std::string_view text)
{
    auto tokens = lean_tokenize(text);
    if (!tokens)
        return std::unexpected(std::move(tokens.error()));
    Parser parser(std::move(*tokens));
    return parser.parse_commands();
}

} // namespace quarnel::lean::syntax
