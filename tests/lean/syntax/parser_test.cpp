// The parser: commands, terms with operators and layout, patterns, tactic blocks, and the
// first error with its position.
#include "lean/syntax/parser.h"

#include <gtest/gtest.h>

namespace quarnel::lean::syntax {
namespace parser_tests {

// Parses short Lean texts and compares the resulting tree, written out as a string whose brackets
// expose the nesting, with the expected one. The show functions call each other down the tree, and
// this one is declared ahead because binders and tactics hold terms, which hold binders and
// tactics again. Two helpers wrap a fragment in an `example` and show its statement or its proof,
// while parse_error takes a whole source and reports just the outcome. Errors come back as text
// with line and column, so tables can mix good and bad input.
std::string show(const Term& t);

std::string show_binders(const std::vector<BinderGroup>& groups)
{
    std::string out;
    for (const BinderGroup& g : groups) {
        // Groups are written with nothing between them, so `(a b : Nat) c` shows as "(a b :
        // Nat)(c)". A kind that is neither explicit nor implicit gets square brackets.
        out += g.kind == BinderKind::Explicit ? "(" : g.kind == BinderKind::Implicit ? "{" : "[";
        for (size_t i = 0; i < g.names.size(); ++i)
            out += (i ? " " : "") + g.names[i];
        // The type is null for a binder written without one, as in `fun x y => e`, which shows as
        // "(x y)".
        if (g.type)
            out += " : " + show(*g.type);
        out += g.kind == BinderKind::Explicit ? ")" : g.kind == BinderKind::Implicit ? "}" : "]";
    }
    return out;
}

std::string show_pattern(const Pattern& p)
{
    switch (p.kind) {
    case PatternKind::PatWildcard: return "_";
    case PatternKind::PatNumber: return std::to_string(p.value);
    case PatternKind::PatNil: return "[]";
    case PatternKind::PatCons: return "(cons " + show_pattern(p.args[0]) + " " + show_pattern(p.args[1]) + ")";
    case PatternKind::PatPair: return "(pair " + show_pattern(p.args[0]) + " " + show_pattern(p.args[1]) + ")";
    // Without arguments the bare name is printed, so a variable such as `x` and a constructor such
    // as `leaf` look the same here. With arguments, `some x` becomes "(some x)".
    case PatternKind::PatCtor: {
        std::string out = p.args.empty() ? p.name : "(" + p.name;
        for (const Pattern& a : p.args)
            out += " " + show_pattern(a);
        return p.args.empty() ? out : out + ")";
    }
    }
    return "?";
}

std::string show_tactic(const Tactic& t)
{
    // Indexed by the numeric value of the tactic kind, so the order must follow the enum; a kind
    // added in the middle shifts each later name. The "all_goals" entry is looked up but not
    // printed, because `<;>` returns early with its own form.
    static const char* names[] = {"intro", "exact", "apply", "rfl", "constructor", "left", "right", "assumption",
                                  "contradiction", "trivial", "decide", "omega", "exfalso", "done", "sorry",
                                  "by_contra", "push_neg", "calc", "cases", "induction", "rw", "simp", "have",
                                  "obtain", "all_goals"};
    std::string out = names[size_t(t.kind)];
    if (t.kind == TacticKind::TacAllGoals)
        return "(" + show_tactic(*t.first) + " <;> " + show_tactic(*t.then) + ")";
    for (const std::string& n : t.names)
        out += " " + n;
    // A `have` prints its name even when has_name is unset, which reveals the name the parser
    // fills in: `have : P := p` shows as "have this P".
    if (t.has_name || t.kind == TacticKind::TacHave)
        out += " " + t.name;
    if (t.term)
        out += " " + show(*t.term);
    for (const RwRule& r : t.rules)
        out += std::string(" ") + (r.reverse ? "←" : "") + show(*r.term);
    return out;
}

std::string show(const Term& t)
{
    // Indexed by the operator's enum value, so both orders must stay in step. The relations of
    // `calc` steps have an enum of their own and a separate table further down.
    static const char* ops[] = {"↔", "∨", "∧", "||", "&&", "=", "≠", "≤", "<", "≥", ">", "::", "++", "+", "-", "*"};
    switch (t.kind) {
    case TermKind::NameRef: return t.name;
    case TermKind::ExplicitRef: return "@" + t.name;
    case TermKind::Number: return std::to_string(t.value);
    // Prints the raw number of the sort's tag, then the level: `Type 1` is "Sort1/1" and `Prop` is
    // "Sort2/0". Reordering the tag enum changes the expected strings.
    case TermKind::SortLit: return "Sort" + std::to_string(int(t.sort.tag)) + "/" + std::to_string(t.sort.level);
    case TermKind::Hole: return "_";
    case TermKind::Sorry: return "sorry";
    case TermKind::Application: return "(" + show(*t.a) + " " + show(*t.b) + ")";
    case TermKind::Fun: return "(fun " + show_binders(t.binders) + " => " + show(*t.a) + ")";
    case TermKind::Forall: return "(∀ " + show_binders(t.binders) + ", " + show(*t.a) + ")";
    case TermKind::Exists: return "(∃ " + show_binders(t.binders) + ", " + show(*t.a) + ")";
    case TermKind::ArrowType: return "(" + show(*t.a) + " → " + show(*t.b) + ")";
    // The type of a `let` may be missing and is tested for null. The `have` below dereferences its
    // type without a test, so the parser has to supply one.
    case TermKind::LetIn:
        return "(let " + t.name + (t.a ? " : " + show(*t.a) : "") + " := " + show(*t.b) + "; " + show(*t.c) + ")";
    case TermKind::HaveIn: return "(have " + t.name + " : " + show(*t.a) + " := " + show(*t.b) + "; " + show(*t.c) + ")";
    case TermKind::IfThenElse: return "(if " + show(*t.a) + " then " + show(*t.b) + " else " + show(*t.c) + ")";
    case TermKind::MatchWith: {
        std::string out = "(match " + show(*t.a) + " with";
        for (const MatchArm& arm : t.arms)
            out += " | " + show_pattern(arm.pattern) + " => " + show(*arm.rhs);
        return out + ")";
    }
    case TermKind::BinaryOp: return "(" + show(*t.a) + " " + ops[size_t(t.op)] + " " + show(*t.b) + ")";
    case TermKind::NotOp: return "(¬ " + show(*t.a) + ")";
    case TermKind::Negate: return "(- " + show(*t.a) + ")";
    case TermKind::ListLit:
    case TermKind::AnonCtor: {
        std::string out = t.kind == TermKind::ListLit ? "[" : "⟨";
        for (size_t i = 0; i < t.elems.size(); ++i)
            out += (i ? ", " : "") + show(*t.elems[i]);
        return out + (t.kind == TermKind::ListLit ? "]" : "⟩");
    }
    case TermKind::PairLit: return "(pair " + show(*t.a) + " " + show(*t.b) + ")";
    // No brackets are added, so `h.1.2` comes out as written although it is one access nested in
    // another.
    case TermKind::FieldAccess: return show(*t.a) + "." + t.name;
    case TermKind::ByTactics: {
        std::string out = "(by";
        for (const Tactic& tac : t.tactics)
            out += "; " + show_tactic(tac);
        return out + ")";
    }
    // A step with no left side prints "_", which is also what a hole prints, so the expected
    // strings cannot tell the two apart.
    case TermKind::CalcChain: {
        std::string out = "(calc";
        static const char* rels[] = {"=", "≤", "<", "≥", ">"};
        for (const CalcStep& s : t.steps)
            out += " [" + (s.lhs ? show(*s.lhs) : std::string("_")) + " " + rels[size_t(s.rel)] + " " + show(*s.rhs) +
                   " := " + show(*s.proof) + "]";
        return out + ")";
    }
    case TermKind::TypeAscription: return "(" + show(*t.a) + " : " + show(*t.b) + ")";
    }
    return "?";
}

std::string parse_error(std::string_view text)
{
    auto r = parse_source(text);
    if (r)
        return "ok";
    return std::to_string(r.error().line) + ":" + std::to_string(r.error().col) + ": " + r.error().message;
}

// The statement of "example : TERM := x", shown.
std::string term(std::string_view text)
{
    // The prefix is ten characters long, so the text begins at column 11 and the error columns in
    // the tables are offset by that much. In `p → ∀ x, q x` the `∀` is the fifth character and is
    // reported at column 15, which also shows that columns count characters, not bytes.
    std::string src = "example : " + std::string(text) + " := x";
    auto r = parse_source(src);
    if (!r)
        return "error " + std::to_string(r.error().line) + ":" + std::to_string(r.error().col) + ": " + r.error().message;
    // Catches a fragment whose remainder was read as further commands; showing just the first
    // would hide that.
    if (r->size() != 1)
        return "commands: " + std::to_string(r->size());
    return show(*(*r)[0].type);
}

// The proof of "example : P := TERM".
std::string proof(std::string_view text)
{
    std::string src = "example : P := " + std::string(text);
    auto r = parse_source(src);
    if (!r)
        return "error " + std::to_string(r.error().line) + ":" + std::to_string(r.error().col) + ": " + r.error().message;
    // Shows the last command and adds how many came before it, so "q +1" means that the text went
    // on into a second command and `q` is the body of that one.
    return show(*(*r).back().body) + (r->size() == 1 ? "" : " +" + std::to_string(r->size() - 1));
}

TEST(ParserTerms, OperatorsBindAsTheTableSays)
{
    // The brackets in the result tell the grouping: `a - b - c` nests to the left, while `→` and
    // `::` nest to the right. Negation takes just the next operand, so `¬ a = b` is "((¬ a) = b)".
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"a → b → c", "(a → (b → c))"},
        {"a ∧ b ∨ c", "((a ∧ b) ∨ c)"},
        {"a ∨ b ∧ c", "(a ∨ (b ∧ c))"},
        {"a ↔ b ↔ c", "((a ↔ b) ↔ c)"},
        {"a = b = c", "((a = b) = c)"},
        {"a - b - c", "((a - b) - c)"},
        {"x :: y :: l", "(x :: (y :: l))"},
        {"a + b * c = d", "((a + (b * c)) = d)"},
        {"p → q ↔ r", "((p → q) ↔ r)"},
        {"¬ a = b", "((¬ a) = b)"},
        {"- x * y", "((- x) * y)"},
        {"f (g x) [1, 2] ⟨a, b⟩ @h _ 3", "((((((f (g x)) [1, 2]) ⟨a, b⟩) @h) _) 3)"},
        {"Type 1", "Sort1/1"},
        {"Type", "Sort0/0"},
        {"Sort", "Sort4/0"},
        {"Prop", "Sort2/0"},
        {"h.1.2", "h.1.2"},
        {"(p).snd", "p.snd"},
        {"(a)", "a"},
        {"(a, b)", "(pair a b)"},
        {"(a : T)", "(a : T)"},
        {"[]", "[]"},
        {"⟨⟩", "⟨⟩"},
        {"∀ x : Nat, P x", "(∀ (x : Nat), (P x))"},
        {"∃ (a b : Nat) c, Q", "(∃ (a b : Nat)(c), Q)"},
        {"fun x y => e", "(fun (x y) => e)"},
        {"λ x => x", "(fun (x) => x)"},
        {"if c then a else b", "(if c then a else b)"},
        {"[x, y,]", "[x, y]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(term(c.text), c.want) << c.text;
}

TEST(ParserTerms, KeywordFormsLayoutAndTheirErrors)
{
    // Some errors fall on the `:=` added by the helper: `if c then a` ends at column 21, so the
    // missing `else` is reported at column 23. A pair holds exactly two parts, hence the error at
    // the second comma of `(a, b, c)`.
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"p → ∀ x, q x", "error 1:15: expected expression, found `ForallSym`"},
        {"¬ ∃ x, P x", "error 1:13: expected expression, found `ExistsSym`"},
        {"(a, b, c)", "error 1:16: expected `)`, found `Comma`"},
        {"x.(y)", "error 1:13: expected field name or tuple index after `.`"},
        {"if c then a", "error 1:23: expected `else` in `if` expression"},
        {"match n with | 0 => a | k + 1 => b", "error 1:37: expected `=>`, found `Plus`"},
        {"fun ⟨a, b⟩ => e", "error 1:15: expected identifier, found `LAngle`"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(term(c.text), c.want) << c.text;
    // An application does not take arguments from the next line, even an indented one, so `y` is
    // read as a new command.
    EXPECT_EQ(proof("f x\n  y"), "error 2:3: unexpected top-level command `y`");
    EXPECT_EQ(proof("have h : P := p; q"), "(have h : P := p; q)");
    // A line break can stand in for the `;`. The two spaces after `have` come from an empty name;
    // the term form leaves it empty, unlike the tactic form, which uses `this`.
    EXPECT_EQ(proof("have : P := p\n q"), "(have  : P := p; q)");
    EXPECT_EQ(proof("have P := p; q"), "(have  : P := p; q)");
    EXPECT_EQ(proof("let x := 1\n  x"), "(let x := 1; x)");
    // `Type` takes a level from its own line only, while `Sort` in the next check accepts one
    // across the line break.
    EXPECT_EQ(proof("Type\n1"), "error 2:1: expected identifier, found `Nat(1)`");
    EXPECT_EQ(proof("Sort\n1"), "Sort4/1");
    // The error falls on the `=>` at column 24, not on `fun` at column 18.
    EXPECT_EQ(proof("f fun x => x"), "error 1:24: expected identifier, found `FatArrow`");
}

TEST(ParserTerms, CalcChainsEndAtTheirLastStep)
{
    EXPECT_EQ(proof("calc a = b := p\n  _ = c := q\n  _ < d := r"), "(calc [a = b := p] [_ = c := q] [_ < d := r])");
    EXPECT_EQ(proof("calc a = b := p\n  b = c := q"), "(calc [a = b := p] [b = c := q])");
    EXPECT_EQ(proof("calc a ≠ b := p"), "error 1:23: expected `=`, `≤`, `<`, `≥`, or `>` in `calc` step, found `Ne`");
    // The chain must stop at the `theorem` on the next line instead of reading it as another step.
    // The helper then shows the body of that theorem, with one command before it.
    EXPECT_EQ(proof("calc a = b := p\ntheorem t : Q := q"), "q +1");
}

TEST(ParserPatterns, ArmsAndPatterns)
{
    // `::` nests to the right, and a constructor takes its arguments first, so `some x :: xs` is a
    // cons whose head is `some x`.
    EXPECT_EQ(proof("match l with | x :: y :: rest => e | [] => f | (a, b) => g | some x :: xs => h | _ => i"),
              "(match l with | (cons x (cons y rest)) => e | [] => f | (pair a b) => g | (cons (some x) xs) => h | _ => i)");
    // Of the bracket patterns just the empty list is accepted; a list with elements has to be
    // written with `::`.
    EXPECT_EQ(proof("match l with | [x] => e"), "error 1:32: expected `]`, found `Ident(\"x\")`");
    EXPECT_EQ(proof("match n with | .succ m => e"), "error 1:31: unexpected token in pattern: `Dot`");
    EXPECT_EQ(proof("match n with | a, b => e"), "error 1:32: expected `=>`, found `Comma`");
}

TEST(ParserTactics, BlocksEndByLayout)
{
    // A block takes its column from its first tactic. In `by exact h` that is column 19, so `exact
    // g` at column 3 of the next line falls outside and is read as a command. When the first
    // tactic stands on a new line, later ones at the same column join it. Bullets and the arms of
    // `cases` are flattened into the same list, which is why their tactics follow each other in
    // the expected string.
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"by exact h\n  exact g", "error 2:3: unexpected top-level command `exact`"},
        {"by", "(by)"},
        {"(by)", "(by)"},
        {"by\n  intro h\n  exact h\ntheorem t2 : P := x", "x +1"},
        {"by\n  constructor\n  · exact a\n  · exact b", "(by; constructor; exact a; exact b)"},
        {"by simp; exact h", "(by; simp; exact h)"},
        {"by simp <;> simp", "(by; (simp <;> simp))"},
        {"by\n    exact a\n  exact b", "error 3:3: unexpected top-level command `exact`"},
        {"[by simp, h]", "error 1:24: expected identifier, found `Comma`"},
        {"by simp only [h] at h2", "error 1:33: unknown tactic `at`"},
        {"by\n  simp\n  exact h", "(by; simp; exact h)"},
        {"by rw h", "error 1:22: expected `[`, found `Ident(\"h\")`"},
        {"by rw [← h, g,]", "(by; rw ←h g)"},
        {"by have : P := p", "(by; have this P)"},
        {"by have P := p", "error 1:24: expected `:`, found `Ident(\"P\")`"},
        {"by obtain ⟨a, b⟩ := h", "(by; obtain a b h)"},
        {"by obtain ⟨a b⟩ := h", "(by; obtain a b h)"},
        {"by obtain ⟨a, ⟨b, c⟩⟩ := h", "error 1:30: expected identifier, found `LAngle`"},
        {"by cases h with | inl a => exact a | inr b => exact b", "(by; cases a b h; exact a; exact b)"},
        {"by cases f x", "error 1:27: unknown tactic `x`"},
        {"by intro x y\n  push_neg at h", "error 2:3: unexpected top-level command `push_neg`"},
        {"by\n  intro x y\n  push_neg at h\n  by_contra hc", "(by; intro x y; push_neg h; by_contra hc)"},
        {"by frobnicate", "error 1:19: unknown tactic `frobnicate`"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(proof(c.text), c.want) << c.text;
}

TEST(ParserCommands, EveryCommandAndItsErrors)
{
    // The source is well formed up to the stray `X` on its last line; that one line must make the
    // whole parse fail, with no partial list of commands returned.
    auto r = parse_source(
        "import Foo.Bar\nnamespace A\nopen B C\nopen D theorem t.{u, v} (n : Nat) {α : Type} [h : P] (x) : n = n := rfl\n"
        "lemma l : True := trivial\nend A\nend\nX\n");
    EXPECT_FALSE(r.has_value());
    // A name on the line after `end` does not belong to it, so `Foo` is read as a command of its
    // own.
    EXPECT_EQ(parse_error("end\nFoo"), "2:1: unexpected top-level command `Foo`");
    EXPECT_EQ(parse_error("import A B"), "1:10: unexpected top-level command `B`");
    EXPECT_EQ(parse_error("#eval 1"), "1:1: unsupported `#` command `#eval`");
    // The text has eleven characters, so the end of input is reported one column past them, at 12.
    EXPECT_EQ(parse_error("def f : Nat"), "1:12: expected `:=` or pattern match `|` in `def`");
    EXPECT_EQ(parse_error("theorem t (x : Nat"), "1:19: expected closing bracket, found `Eof`");
    // Fields take no default value: after the type the parser wants the next field's name and
    // meets `:=` instead.
    EXPECT_EQ(parse_error("structure S where\n  x : Nat := 0\n"), "2:11: expected identifier, found `ColonEq`");
    EXPECT_EQ(parse_error("axiom a : P\n@[simp] theorem t : P := a"), "2:1: expected identifier, found `At`");
    EXPECT_EQ(parse_error("structure S where mk :: x : Nat"), "1:22: expected `:`, found `ColonColon`");
    EXPECT_EQ(parse_error("theorem a : 1 = 1 := rfl\n;"), "2:1: expected identifier, found `Semi`");
    EXPECT_EQ(parse_error("variable (x : Nat)"), "1:1: unexpected top-level command `variable`");
    EXPECT_EQ(parse_error("-- nothing\n/- at all -/"), "ok");

    // Gives thirteen commands, and the indexes below follow their order in the source. A command
    // inserted in the middle moves all later indexes.
    auto cmds = parse_source(
        "import Foo.Bar\nnamespace A\nopen B C\nopen D theorem t.{u, v} (n : Nat) {α : Type} [h : P] (x) : n = n := rfl\n"
        "abbrev f : Nat → Nat\n  | 0 => 1\n  | _ => 2\nexample : True := trivial\n"
        "inductive T (α : Type) : Type where\n  | leaf\n  | node (l r : T α) : T α\n"
        "structure S : Type where\n  x : Nat\n  y : Nat\naxiom ax.{u} : Sort u\nend A\nend\n#check f");
    ASSERT_TRUE(cmds.has_value()) << cmds.error().message;
    const auto& c = *cmds;
    ASSERT_EQ(c.size(), 13u);
    EXPECT_EQ(c[0].name, "Foo.Bar");
    EXPECT_EQ(c[2].names, (std::vector<std::string>{"B", "C"}));
    // `open D` shares its line with `theorem`, so the list of names has to stop at the command
    // keyword as well as at a line end.
    EXPECT_EQ(c[3].names, (std::vector<std::string>{"D"}));
    EXPECT_EQ(c[4].kind, CommandKind::TheoremDecl);
    EXPECT_EQ(c[4].univ_params, (std::vector<std::string>{"u", "v"}));
    EXPECT_EQ(show_binders(c[4].binders), "(n : Nat){α : Sort0/0}[h : P](x)");
    EXPECT_EQ(c[4].line, 4u);
    // The position is that of the `theorem` keyword, which follows `open D` and a space, not that
    // of the name.
    EXPECT_EQ(c[4].col, 8u);
    EXPECT_EQ(c[5].kind, CommandKind::DefDecl);
    // A definition written with arms has no scrutinee in the source, so its body becomes a match
    // on the made-up name `__match_arg`.
    EXPECT_EQ(show(*c[5].body), "(match __match_arg with | 0 => 1 | _ => 2)");
    EXPECT_EQ(c[6].kind, CommandKind::ExampleDecl);
    EXPECT_EQ(c[7].ctors.size(), 2u);
    EXPECT_EQ(show_binders(c[7].ctors[1].binders), "(l r : (T α))");
    EXPECT_EQ(c[8].fields.size(), 2u);
    EXPECT_EQ(c[9].kind, CommandKind::AxiomDecl);
    EXPECT_TRUE(c[10].has_name);
    EXPECT_FALSE(c[11].has_name);
    EXPECT_EQ(c[12].kind, CommandKind::CheckCmd);
}

TEST(ParserLimits, DeepNestingIsAPositionedErrorNotACrash)
{
    // The first parenthesis stands at column 13, so columns 13 to 524 hold the 512 that are
    // allowed and the next one, at 525, is refused.
    std::string parens(5000, '(');
    EXPECT_EQ(parse_error("theorem t : " + parens), "1:525: nesting too deep (more than 512 levels)");
    // Operators at one level nest to the left, so each `+` makes the tree one deeper although
    // nothing is bracketed. The n-th `+` stands at column 11 + 4n, which puts the 512th at 2059,
    // where the error is expected. Just the position is compared here.
    std::string chain = "theorem t : 1";
    for (int i = 0; i < 100000; ++i)
        chain += " + 1";
    EXPECT_EQ(parse_error(chain).substr(0, 6), "1:2059");
    std::string negs = "theorem t : " + std::string(3000, '!') + "x";
    EXPECT_NE(parse_error(negs).find("nesting too deep"), std::string::npos);
    // Arrows nest to the right, so each one opens a further level, and 3000 of them must hit the
    // limit too.
    std::string arrows = "theorem t : ";
    for (int i = 0; i < 3000; ++i)
        arrows += "a → ";
    arrows += "a";
    EXPECT_NE(parse_error(arrows).find("nesting too deep"), std::string::npos);
    // Patterns nest apart from terms, so they need a check of their own.
    std::string pats = "def f : Nat → Nat\n  | " + std::string(3000, '(') + "x";
    EXPECT_NE(parse_error(pats).find("nesting too deep"), std::string::npos);
    // A hundred levels stay well under the limit and must still parse, so the limit cannot be
    // lowered too far without notice.
    std::string shallow = "theorem t : " + std::string(100, '(') + "x" + std::string(100, ')') + " := x";
    EXPECT_EQ(parse_error(shallow), "ok");
}

} // namespace parser_tests
} // namespace quarnel::lean::syntax
