// The elaborator's term shapes, construct by construct, against the built-in prelude.
#include "lean/elab/elab.h"
#include "lean/prelude/prelude.h"
#include "lean/syntax/parser.h"

#include <gtest/gtest.h>

namespace quarnel::lean {
namespace elab_tests {

// GoogleTest builds a new fixture for each test, so every test has its own copy of the prelude and
// may add or remove declarations without touching the others. Local ids start again from 0 as
// well, which the expected `?fv` numbers rely on.
struct ElabFixture : ::testing::Test {
    Environment env{prelude_env()};
    ElabContext ctx;
    LocalContext lctx;
    std::vector<std::vector<syntax::Command>> keep; // parsed terms stay alive for the test

    ElabFixture()
    {
        // The context points at the member, so declarations a test adds to `env` later are seen by
        // the next elaboration.
        ctx.env = &env;
        ctx.open = {"Nat", "List", "Bool", "Harness"};
    }

    // The term is parsed as the body of a `#check`. That prefix is 7 characters long, so the text
    // begins at column 8, the column in most expected errors. The returned reference points into
    // `keep` and stays valid as `keep` grows.
    const syntax::Term& parse(const std::string& text)
    {
        auto cmds = syntax::parse_source("#check " + text);
        EXPECT_TRUE(cmds.has_value()) << text << ": " << (cmds ? "" : cmds.error().message);
        keep.push_back(std::move(*cmds));
        return *keep.back()[0].body;
    }
    // On failure the test is marked as failed and the constant `error` is returned, so that the
    // remaining checks still run.
    Expr must(const std::string& text, const std::optional<Expr>& expected = std::nullopt)
    {
        auto e = elaborate_term(ctx, lctx, parse(text), expected);
        EXPECT_TRUE(e.has_value()) << text << ": " << (e ? "" : e.error().message);
        return e ? *e : mk_const("error");
    }
    // The expected type is given as source too and elaborated first, with no expected type of its
    // own. An elaboration error becomes text with its position, so that terms and errors can be
    // compared in the same way.
    std::string show(const std::string& text, const std::optional<std::string>& expected = std::nullopt)
    {
        std::optional<Expr> exp;
        if (expected)
            exp = must(*expected);
        auto e = elaborate_term(ctx, lctx, parse(text), exp);
        if (!e)
            return "error " + std::to_string(e.error().line) + ":" + std::to_string(e.error().col) + ": " + e.error().message;
        return expr_to_string(*e);
    }
    uint64_t local(const std::string& name, const std::string& type) { return local_push(lctx, name, must(type)); }
};

const std::string ONE = "(Nat.succ Nat.zero)";
const std::string TWO = "(Nat.succ (Nat.succ Nat.zero))";

using Hub = ElabFixture;

TEST_F(Hub, RflNumeralsSortsSorryAndPlaceholders)
{
    // The proof is built on the left side as written, `2 + 2`, neither reduced nor replaced by 4.
    // When the goal is not an equation the constant is left bare.
    EXPECT_EQ(show("rfl", "2 + 2 = 4"), "((Eq.refl Nat) ((Nat.add " + TWO + ") " + TWO + "))");
    EXPECT_EQ(show("rfl", "True"), "Eq.refl");
    EXPECT_EQ(show("3", "Int"), "(Int.ofNat (Nat.succ " + TWO + "))");
    EXPECT_EQ(show("3", "Nat"), "(Nat.succ " + TWO + ")");
    // 32 is the last numeral spelled out in constructors; 33 stays a literal. The next line
    // compares lengths only: 8 for `Nat.zero` and 11 for each of the 32 `(Nat.succ )` make 360.
    EXPECT_EQ(show("33"), "33");
    EXPECT_EQ(show("32").size(), std::string("Nat.zero").size() + 32 * std::string("(Nat.succ )").size());
    EXPECT_EQ(show("Sort 0"), show("Prop"));
    EXPECT_EQ(show("Type 2"), "Type 2");
    EXPECT_EQ(show("Type 4000000000"), "error 1:8: universe level 4000000000 is too large");
    EXPECT_EQ(show("sorry"), "(sorryAx False)");
    EXPECT_EQ(show("_"), "error 1:8: cannot infer `_` placeholder here");
    // The type of `x` is found from its use. `>` becomes `Nat.lt` with its operands swapped, and
    // `#0` is the innermost bound variable.
    EXPECT_EQ(show("∀ x, x + 1 > 0"), "(∀ (x : Nat), ((Nat.lt Nat.zero) ((Nat.add #0) " + ONE + ")))");
    EXPECT_EQ(show("frob"), "error 1:8: unknown identifier `frob`");
    // Each binder opened on the way, such as that of `∀ x`, must have been taken out of the local
    // context again.
    EXPECT_EQ(lctx.entries.size(), 0u);
}

TEST_F(Hub, NamesResolveThroughNamespacesThenOpensThenShorthands)
{
    // All candidates exist at first and are removed one by one, so each lookup shows which comes
    // next: `f` itself, then the inner namespace `A.B.f`, then `A.f`, then the opened `C.f`.
    for (const char* name : {"f", "A.B.f", "A.f", "C.f", "nil"}) {
        Declaration d;
        d.kind = DeclKind::AxiomDecl;
        d.name = name;
        d.type = mk_const("Nat");
        env.add(d);
    }
    ctx.namespaces = {"A", "B"};
    // The fixture opens `List`, which would find `nil` by itself. With only `C` open, the last
    // check shows that the shorthand works without it.
    ctx.open = {"C"};
    EXPECT_EQ(resolve_global_name(ctx, "f"), "f");
    env.remove("f");
    EXPECT_EQ(resolve_global_name(ctx, "f"), "A.B.f");
    env.remove("A.B.f");
    EXPECT_EQ(resolve_global_name(ctx, "f"), "A.f");
    env.remove("A.f");
    EXPECT_EQ(resolve_global_name(ctx, "f"), "C.f");
    EXPECT_EQ(resolve_global_name(ctx, "nil"), "nil");
    env.remove("nil");
    EXPECT_EQ(resolve_global_name(ctx, "nil"), "List.nil");
}

using Constructs = ElabFixture;

TEST_F(Constructs, IntAndNatOperators)
{
    // The order of these calls fixes the ids used below: `x` is 0, `a` 1, `b` 2 and `i` 3.
    local("x", "Int");
    local("a", "Nat");
    local("b", "Nat");
    local("i", "Int");
    EXPECT_EQ(show("-0"), "(Int.ofNat Nat.zero)");
    // `Int.negSucc n` means -(n + 1), so -3 holds a 2. Zero has no such form, which is why `-0` is
    // an `Int.ofNat`.
    EXPECT_EQ(show("-3"), "(Int.negSucc " + TWO + ")");
    // The `Int` operand makes the numeral an `Int` as well, whichever side it stands on.
    EXPECT_EQ(show("x + 1"), "((Int.add ?fv0) (Int.ofNat " + ONE + "))");
    EXPECT_EQ(show("1 + x"), "((Int.add (Int.ofNat " + ONE + ")) ?fv0)");
    // There is no separate term for `≥` or `>`: `a ≥ b` is `b ≤ a`, so `?fv2` comes first.
    EXPECT_EQ(show("a ≥ b"), "((Nat.le ?fv2) ?fv1)");
    EXPECT_EQ(show("x > i"), "((Int.lt ?fv3) ?fv0)");
    EXPECT_EQ(show("x * i"), "((Nat.mul ?fv0) ?fv3)");
    EXPECT_EQ(show("a - b"), "((Nat.sub ?fv1) ?fv2)");
    EXPECT_EQ(show("-x"), "(Int.neg ?fv0)");
}

TEST_F(Constructs, ListsPairsAndIf)
{
    local("xs", "List Bool");
    // The element type of `[]` comes from the other side of the equation; with no hint, on the
    // next line, it is `Nat`.
    EXPECT_EQ(show("xs = []"), "(((Eq (List Bool)) ?fv0) (List.nil Bool))");
    EXPECT_EQ(show("[]"), "(List.nil Nat)");
    // An expected type that is not a list does not steer the elements and raises no error here:
    // they stay `Nat`.
    EXPECT_EQ(show("[1, 2]", "Bool"), "(((List.cons Nat) " + ONE + ") (((List.cons Nat) " + TWO + ") (List.nil Nat)))");
    EXPECT_EQ(show("xs ++ xs"), "(((List.append Bool) ?fv0) ?fv0)");
    EXPECT_EQ(show("1 :: []"), "(((List.cons Nat) " + ONE + ") (List.nil Nat))");
    EXPECT_EQ(show("(1, true)"), "((((Prod.mk Nat) Bool) " + ONE + ") Bool.true)");
    // `Bool.rec` takes its cases in constructor order, false before true, so the `else` value 2
    // stands ahead of the `then` value 1.
    EXPECT_EQ(show("if true then 1 else 2"),
              "((((Bool.rec (fun (_ : Bool) => Nat)) " + TWO + ") " + ONE + ") Bool.true)");
    EXPECT_EQ(show("1 ++ 2"), "error 1:10: `++` expects `List` operands");
    Expr e = must("have : True := True.intro; 0");
    EXPECT_EQ(e.binder_name(), "this");
}

TEST_F(Constructs, ProjectionsAnonymousConstructorsAndBy)
{
    local("p", "Prod Nat Nat");
    // Source indices start at 1 and those in the term at 0, so `.1` prints as `.0`, and a written
    // `.0` is refused.
    EXPECT_EQ(show("(p).1"), "?fv0.0");
    EXPECT_EQ(show("(p).0"), "error 1:12: unknown projection `.0` on `Prod`");
    // A field given by name becomes a call of the function `Prod.fst` with its type arguments, not
    // a projection by index.
    EXPECT_EQ(show("(p).fst"), "(((Prod.fst Nat) Nat) ?fv0)");
    EXPECT_EQ(show("(fun x => x).1"), "error 1:21: cannot project `.1` from `(Nat → Nat)`");
    // The id is 2, not 1, because the `fun x` just above used one up. Ids are not given out again
    // once a binder closes.
    local("hp", "True");
    local("hq", "True");
    EXPECT_EQ(show("⟨hp, hq⟩", "True ∧ True"), "((((And.intro True) True) ?fv2) ?fv3)");
    // Iff is a definition, so the normalised expected type is the conjunction it unfolds to.
    EXPECT_EQ(show("⟨fun h => h, fun h => h⟩", "True ↔ True"),
              "((((And.intro (True → True)) (True → True)) (fun (h : True) => #0)) (fun (h : True) => #0))");
    EXPECT_EQ(show("⟨hp⟩"), "error 1:8: anonymous constructor `⟨...⟩` requires an expected type");
    // A function type has no constructor to pick. `Not True` meets the same error because it
    // unfolds to `True → False`. `False` is inductive but has no constructors, and so gets a
    // message of its own.
    EXPECT_EQ(show("⟨hp⟩", "Nat → Nat"), "error 1:8: expected inductive type for `⟨...⟩`");
    EXPECT_EQ(show("⟨hp⟩", "Not True"), "error 1:8: expected inductive type for `⟨...⟩`");
    EXPECT_EQ(show("⟨⟩", "False"), "error 1:8: `False` has no constructor");
    EXPECT_EQ(show("by trivial"), "error 1:8: `by` tactic block requires a known goal type");
}

TEST_F(Constructs, FunctionsAndExists)
{
    // The binder takes its type from the expected type here and from its use in the body on the
    // next line.
    EXPECT_EQ(show("fun x => x", "Bool → Bool"), "(fun (x : Bool) => #0)");
    EXPECT_EQ(show("fun x => x + 1"), "(fun (x : Nat) => ((Nat.add #0) " + ONE + "))");
    // Several names after one `∃` nest, one `Exists` for each. Indices count from the inside, so
    // `x` is `#1` and `y` is `#0`.
    EXPECT_EQ(show("∃ x y, x = y"),
              "((Exists Nat) (fun (x : Nat) => ((Exists Nat) (fun (y : Nat) => (((Eq Nat) #1) #0)))))");
}

using Application = ElabFixture;

TEST_F(Application, LocalsShadowAndLevelsAreChosen)
{
    Declaration x;
    x.kind = DeclKind::AxiomDecl;
    x.name = "x";
    x.type = mk_const("Bool");
    env.add(x);
    EXPECT_EQ(show("x"), "x");
    // Both locals hide the global `x`, and the later one hides the earlier, hence `?fv1`.
    local("x", "Nat");
    local("x", "Int");
    EXPECT_EQ(show("x"), "?fv1");
    Expr rec = must("Nat.rec");
    // With nothing to fix it, the level of the recursor's motive is zero, whereas that of
    // `Eq.symm` below is 1 even without an argument, which is the level of `Nat` as a `Sort`.
    EXPECT_TRUE(rec.const_levels()[0].is_zero());
    local("h", "(3 : Nat) = 4");
    Expr symm = must("Eq.symm h", std::optional<Expr>(must("(4 : Nat) = 3")));
    EXPECT_EQ(level_to_string(expr_app_spine(symm).head.const_levels()[0]), "1");
    EXPECT_EQ(level_to_string(must("Eq.symm").const_levels()[0]), "1");
}

TEST_F(Application, ImplicitArgumentsComeFromMatching)
{
    local("n", "Nat");
    EXPECT_EQ(show("Option.some n"), "((Option.some Nat) ?fv0)");
    // `@` turns off the filling in of implicit arguments, so the type has to be written; its `_`
    // is then worked out from the argument that follows.
    EXPECT_EQ(show("@Option.some _ n"), "((Option.some Nat) ?fv0)");
    EXPECT_EQ(show("@Option.some _ true"), "((Option.some Bool) Bool.true)");
    EXPECT_EQ(show("Option.none", "Option Bool"), "(Option.none Bool)");
    // With neither an argument nor an expected type the constant comes back without its type
    // argument, and no error is raised.
    EXPECT_EQ(show("Option.none"), "Option.none");
    // The position is that of the surplus argument, the second `n`, not the start of the
    // application.
    EXPECT_EQ(show("Nat.succ n n"), "error 1:19: cannot apply non-function `(Nat.succ ?fv0)` of type `Nat`");
    EXPECT_EQ(show("Eq.refl n"), "((Eq.refl Nat) ?fv0)");
}

TEST(Placeholders, MatchingSubstitutionAndPropagation)
{
    Environment env(prelude_env());
    ElabContext ctx;
    ctx.env = &env;
    LocalContext lctx;
    const uint64_t a = local_push(lctx, "a", mk_type());
    const uint64_t b = local_push(lctx, "b", mk_type());
    // Only the ids listed here may be assigned; other variables must match as they are.
    const std::vector<uint64_t> ids = {a, b};
    auto list = [](Expr e) { return mk_app(mk_const("List", {Level::zero()}), std::move(e)); };
    PlaceholderAssignment m;
    EXPECT_TRUE(placeholders_match(ctx, lctx, list(mk_fvar(a)), list(mk_const("Nat")), ids, m));
    EXPECT_EQ(expr_to_string(m.at(a)), "Nat");
    PlaceholderAssignment m2;
    // `a` would have to be both `Nat` and `Int`. The match fails and leaves the assignment empty,
    // without the first half.
    EXPECT_FALSE(placeholders_match(ctx, lctx, mk_arrow(mk_fvar(a), mk_fvar(a)), mk_arrow(mk_const("Nat"), mk_const("Int")), ids, m2));
    EXPECT_TRUE(m2.empty());
    PlaceholderAssignment m3;
    // Universe levels are not compared, so `u` and `v` do not stand in the way. Two lines down a
    // lambda does not match even itself, as this form does not go into binders.
    EXPECT_TRUE(placeholders_match_first_order(mk_const("f", {Level::param("u")}), mk_const("f", {Level::param("v")}), ids, m3));
    Expr lam = mk_lam("x", BinderKind::Explicit, mk_const("Nat"), mk_bvar(0));
    EXPECT_FALSE(placeholders_match_first_order(lam, lam, ids, m3));
    // A definition that unfolds to List Nat matches only after normalisation.
    Declaration d;
    d.kind = DeclKind::DefDecl;
    d.name = "NatList";
    d.type = mk_type();
    d.value = list(mk_const("Nat"));
    env.add(d);
    PlaceholderAssignment m4;
    EXPECT_FALSE(placeholders_match_first_order(list(mk_fvar(a)), mk_const("NatList"), ids, m4));
    PlaceholderAssignment m5;
    EXPECT_TRUE(placeholders_match(ctx, lctx, list(mk_fvar(a)), mk_const("NatList"), ids, m5));
    // `a` leads to `b` and `b` to `Nat`; propagation replaces the variables inside assigned
    // values, so `a` ends as `Nat` too.
    PlaceholderAssignment chain = {{a, mk_fvar(b)}, {b, mk_const("Nat")}};
    placeholders_propagate(chain);
    EXPECT_EQ(expr_to_string(chain.at(a)), "Nat");
    EXPECT_TRUE(placeholders_mentioned(list(mk_fvar(b)), ids));
    EXPECT_FALSE(placeholders_mentioned(list(mk_fvar(99)), ids));
}

using Helpers = ElabFixture;

TEST_F(Helpers, LevelsOfTypesAndPredecessors)
{
    // `Nat` lives in `Type`, which is `Sort 1`, and `True` in `Prop`, which is `Sort 0`.
    // `Nat.zero` is a value, so its type `Nat` is no sort and the call fails.
    EXPECT_EQ(level_to_string(*sort_level_of(ctx, lctx, mk_const("Nat"))), "1");
    EXPECT_TRUE(sort_level_of(ctx, lctx, mk_const("True"))->is_zero());
    auto bad = sort_level_of(ctx, lctx, mk_const("Nat.zero"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(kernel_error_text(bad.error()), "expected a Sort/Type, got `Nat`");
    EXPECT_EQ(expr_to_string(nat_term(0)), "Nat.zero");
    EXPECT_EQ(expr_to_string(nat_term(33)), "33");
    EXPECT_EQ(expr_to_string(mk_app3(mk_const("List.cons"), mk_const("α"), mk_const("a"), mk_const("l"))),
              "(((List.cons α) a) l)");
}

using Match = ElabFixture;

TEST_F(Match, MinorPremisesFollowTheConstructors)
{
    local("n", "Nat");
    local("b", "Bool");
    // The result is the recursor applied to a motive, then one premise for each constructor in
    // declared order, then the scrutinee. The successor premise takes the predecessor and an
    // induction hypothesis, even when the arm uses neither.
    EXPECT_EQ(show("match n with | 0 => 1 | 5 => 2"),
              "((((Nat.rec (fun (_ : Nat) => Nat)) " + ONE + ") (fun (_ : Nat) => (fun (_ih__ : Nat) => " + TWO +
                  "))) ?fv0)");
    // The first arm for a constructor wins, so `Nat.succ k` is ignored, and the `zero` arm moves
    // to the front although written last. `m` is `#1` because the hypothesis is bound inside it.
    EXPECT_EQ(show("match n with | succ m => m | Nat.succ k => 0 | zero => 0"),
              "((((Nat.rec (fun (_ : Nat) => Nat)) Nat.zero) (fun (m : Nat) => (fun (_ih_m : Nat) => #1))) ?fv0)");
    EXPECT_EQ(show("match n with | zero => 1 | k => 2"), "error 1:8: non-exhaustive `match`: missing `Nat.succ`");
    EXPECT_EQ(show("match b with | true => 1 | false => 0"),
              "((((Bool.rec (fun (_ : Bool) => Nat)) Nat.zero) " + ONE + ") ?fv1)");
    local("h", "False");
    // `False` has no constructors, so no arm can give the result type and it must come from the
    // expected type; without one, the next call is an error. The id is 6 because the matches above
    // used up the ones between.
    EXPECT_EQ(show("match h with | _ => 0", "True"), "((False.rec (fun (_ : False) => True)) ?fv6)");
    EXPECT_EQ(show("match h with | _ => 0"), "error 1:8: empty match");
    EXPECT_EQ(show("match 3 with | _ => 0").substr(0, 9), "((((Nat.r");
    EXPECT_EQ(show("match (fun x => x) with | _ => 0"),
              "error 1:8: `match` scrutinee `(Nat → Nat)` is not an inductive type");
}

using Calc = ElabFixture;

// Parses a `calc` term but hands its steps straight to elab_calc, so the relation's number can be
// shown before the proof. In the rows below 0 goes with `=`, 1 with `≤` and 2 with `<` on `Nat`.
std::string show_calc(ElabFixture& f, const std::string& text)
{
    const syntax::Term& t = f.parse(text);
    auto r = elab_calc(f.ctx, f.lctx, t.line, t.col, t.steps);
    if (!r)
        return "error " + std::to_string(r.error().line) + ":" + std::to_string(r.error().col) + ": " + r.error().message;
    return std::to_string(r->kind) + " " + expr_to_string(r->proof);
}

TEST_F(Calc, OrdersComposeWithTheirTransitivityLemmas)
{
    // The ids run on from here: `a` to `c` are 0 to 2 and the five hypotheses 3 to 7, in the order
    // they are added.
    for (const char* v : {"a", "b", "c"})
        local(v, "Nat");
    local("ab", "a ≤ b");
    local("bc", "b < c");
    local("bc2", "b ≥ c");
    local("eq", "b = c");
    local("ab_eq", "a = b");
    // `_` takes the right side of the step before, here `b`. Joining `≤` with `<` gives the strict
    // relation, proved by one lemma that takes the three terms and then the two proofs.
    EXPECT_EQ(show_calc(*this, "calc a ≤ b := ab\n  _ < c := bc"),
              "2 (((((Nat.lt_of_le_of_lt ?fv0) ?fv1) ?fv2) ?fv3) ?fv4)");
    EXPECT_EQ(show_calc(*this, "calc a ≤ b := ab\n  _ ≥ c := bc2"),
              "error 2:3: cannot combine incompatible relations in `calc` chain");
    // An equality joined to an order keeps the order, 1 here and 2 on the next line, and is
    // carried by `Eq.subst`. Only the first 20 characters are compared, enough for the number and
    // the lemma.
    EXPECT_EQ(show_calc(*this, "calc a ≤ b := ab\n  _ = c := eq").substr(0, 20), "1 ((((((Eq.subst Nat");
    EXPECT_EQ(show_calc(*this, "calc a = b := ab_eq\n  _ < c := bc").substr(0, 20), "2 ((((((Eq.subst Nat");
    EXPECT_EQ(show_calc(*this, "calc a = b := ab_eq\n  _ = c := eq"), "0 ((((((Eq.trans Nat) ?fv0) ?fv1) ?fv2) ?fv7) ?fv6)");
    EXPECT_EQ(show_calc(*this, "calc a = a := rfl"), "0 ((Eq.refl Nat) ?fv0)");
    // A step may write out its left side, but it must then agree with the previous right side: `c`
    // is not `b`.
    EXPECT_EQ(show_calc(*this, "calc a ≤ b := ab\n  c < c := bc"),
              "error 2:3: `calc` step LHS `?fv2` does not match previous RHS `?fv1`");
    EXPECT_EQ(show_calc(*this, "calc a ≤ b := bc"),
              "error 1:13: `calc` step failed: type mismatch: expected `((Nat.le ?fv0) ?fv1)`, got `((Nat.lt ?fv1) ?fv2)`");
    EXPECT_EQ(show_calc(*this, "calc [1] ≤ [2] := ab"),
              "error 1:13: `calc` order relation expects `Nat` or `Int`, got `(List Nat)`");
}

TEST_F(Calc, ReversedIntOrdersSwapTheirOperands)
{
    for (const char* v : {"a", "b", "c"})
        local(v, "Int");
    local("p", "a ≥ b");
    local("q", "b > c");
    // `a ≥ b` is stored as `b ≤ a` and `b > c` as `c < b`, so the chain is proved from `c` up to
    // `a`: the terms appear as 2, 1, 0 and the second step's proof precedes the first's.
    EXPECT_EQ(show_calc(*this, "calc a ≥ b := p\n  _ > c := q"),
              "8 (((((Int.lt_of_lt_of_le ?fv2) ?fv1) ?fv0) ?fv4) ?fv3)");
}

// Runs the inference on the binders and statement of a whole theorem; the proof after `:=` has to
// parse but is not looked at. Each type found is printed as "name : type; ".
struct Inference : ElabFixture {
    std::string infer(const std::string& theorem)
    {
        auto cmds = syntax::parse_source(theorem);
        EXPECT_TRUE(cmds.has_value());
        const syntax::Command& c = (*cmds)[0];
        InferredTypes t = infer_untyped_binder_types(ctx, lctx, c.binders, *c.type, mk_prop());
        std::string out;
        for (const auto& [name, type] : t)
            out += name + " : " + expr_to_string(type) + "; ";
        return out;
    }
};

TEST_F(Inference, TypesComeFromUse)
{
    EXPECT_EQ(infer("theorem t (x) : x + 1 = 1 + x := rfl"), "x : Nat; ");
    EXPECT_EQ(infer("theorem t (x) : x + (1 : Int) = 0 := rfl"), "x : Int; ");
    EXPECT_EQ(infer("theorem t (a b) : a ∧ b → a := rfl"), "a : Prop; b : Prop; ");
    EXPECT_EQ(infer("theorem t (p) : (p && true) = true := rfl"), "p : Bool; ");
    // The result type of `f` is read from the other side of the equation. When both sides are `f
    // x`, as on the next line, nothing fixes it and `Nat` is used.
    EXPECT_EQ(infer("theorem t (f) (x : Int) : f x = x := rfl"), "f : (Int → Int); ");
    EXPECT_EQ(infer("theorem t (f) (x : Int) : f x = f x := rfl"), "f : (Int → Nat); ");
    // The inner `∀ x` hides the outer one, so its use as a proposition says nothing about the
    // binder, whose type comes from the second half.
    EXPECT_EQ(infer("theorem t (x) : (∀ x, x ∧ True) ∧ x = (3 : Int) := rfl"), "x : Int; ");
    // The first use decides: `x + 1 = 2` gives `Nat`, and the later `Int` does not change it.
    EXPECT_EQ(infer("theorem t (x) : x + 1 = 2 ∧ x = (3 : Int) := rfl"), "x : Nat; ");
    // Binders whose use tells nothing are left out of the result instead of being given a default.
    EXPECT_EQ(infer("theorem t (_) (y) : y = y := rfl"), "");
}

} // namespace elab_tests
} // namespace quarnel::lean
