// The kernel against the built-in prelude: reduction, inference, definitional equality,
// inductive types, the environment and the axioms a declaration depends on.
#include "lean/kernel/check.h"
#include "lean/kernel/inductive.h"
#include "lean/prelude/prelude.h"
#include "lean/prelude/prelude_terms.h"

#include <gtest/gtest.h>

namespace quarnel::lean {
namespace kernel_tests {

// The kernel is driven here through the built-in prelude, and its answers are compared as printed
// terms or error texts. The fixture gives each of its tests a new environment layered over the
// prelude, an empty local context and a checker, so declarations and locals made by one test do
// not reach the next. Its helpers turn a checker result into a string or a boolean, which lets one
// table mix successes and failures. The inductive tests add types to that layer and then look up
// the generated recursors in it, so the adding has to come first.
Expr c(const char* name) { return mk_const(name); }
// Applications nest to the left: f with arguments a and b becomes (f a) b. The elements of an
// initializer_list are const, so only the growing head can be moved.
Expr ap(Expr f, std::initializer_list<Expr> args)
{
    for (const Expr& a : args)
        f = mk_app(std::move(f), a);
    return f;
}
Expr nat() { return c("Nat"); }

struct KernelFixture : ::testing::Test {
    Environment env{prelude_env()};
    LocalContext lctx;
    // Members are initialised in the order they are declared, so env has to stand above the
    // checker built from it.
    TypeChecker tc{env, KernelLimits{}};

    // The fixture's own context is passed on, so variables a test pushed with local_push are known
    // during reduction. A failure comes back as text starting with "error: ".
    std::string reduce(const Expr& e)
    {
        auto r = tc_whnf(tc, lctx, e);
        return r ? expr_to_string(*r) : "error: " + kernel_error_text(r.error());
    }
    std::string infer(const Expr& e)
    {
        auto r = tc_infer(tc, lctx, e);
        return r ? expr_to_string(*r) : "error: " + kernel_error_text(r.error());
    }
    // A checker error fails the test here and also returns false; without the inner expectation,
    // an EXPECT_FALSE around this call would take an error for a proper "not equal".
    bool defeq(const Expr& a, const Expr& b)
    {
        auto r = tc_is_def_eq(tc, lctx, a, b);
        EXPECT_TRUE(r.has_value()) << kernel_error_text(r.error());
        return r && *r;
    }
};

using Whnf = KernelFixture;

TEST_F(Whnf, LiteralArithmeticTakesOneStep)
{
    // Subtraction on naturals stops at zero, so 2 - 3 gives 0. The last row shows that an operand
    // written with constructors, succ (succ zero), counts as the literal 2.
    struct Case {
        Expr term;
        const char* text;
    } cases[] = {
        {ap(c("Nat.add"), {mk_nat_lit(2), mk_nat_lit(3)}), "5"},
        {ap(c("Nat.sub"), {mk_nat_lit(2), mk_nat_lit(3)}), "0"},
        {ap(c("Nat.mul"), {mk_nat_lit(6), mk_nat_lit(7)}), "42"},
        {ap(c("Nat.beq"), {mk_nat_lit(4), mk_nat_lit(4)}), "Bool.true"},
        {ap(c("Nat.ble"), {mk_nat_lit(5), mk_nat_lit(4)}), "Bool.false"},
        {ap(c("Nat.add"), {ap(c("Nat.succ"), {ap(c("Nat.succ"), {c("Nat.zero")})}), mk_nat_lit(1)}), "3"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(reduce(k.term), k.text);
    Expr once = ap(c("Nat.add"), {mk_nat_lit(2), mk_nat_lit(3)});
    // The fuel counter keeps growing over the life of the checker, and the table above has already
    // spent some, so only the difference measures this one sum.
    uint64_t before = tc.reducer.fuel_used;
    (void)tc_whnf(tc, lctx, once);
    EXPECT_LE(tc.reducer.fuel_used - before, 4u);
}

TEST_F(Whnf, OverflowAndVariablesFallBackToTheDefinition)
{
    // The sum does not fit 64 bits, so Nat.add unfolds to its recursion on the second argument.
    // The literal 1 is matched as the successor of 0, which exposes Nat.succ; reduction stops at
    // that constructor and leaves the inner Nat.rec, now over 0, as it is.
    std::string big = reduce(ap(c("Nat.add"), {mk_nat_lit(UINT64_MAX), mk_nat_lit(1)}));
    EXPECT_EQ(big, "(Nat.succ ((((Nat.rec (fun (_ : Nat) => Nat)) 18446744073709551615) "
                   "(fun (_ : Nat) => (fun (ih : Nat) => (Nat.succ #0)))) 0))");
    uint64_t x = local_push(lctx, "x", nat());
    // With x unknown there is no literal result, yet recursion on the second argument can still
    // peel a successor off 3. Finding the prefix at position 0 is all that is asserted.
    std::string open = reduce(ap(c("Nat.add"), {mk_fvar(x), mk_nat_lit(3)}));
    EXPECT_EQ(open.rfind("(Nat.succ", 0), 0u) << open;
}

TEST_F(Whnf, RecursorsMatchLiteralsOneLayerAtATime)
{
    // Nat.rec (fun _ => Nat) z (fun n ih => n) k picks the zero rule for 0 and the succ rule for 3.
    Expr motive = mk_lam("_", BinderKind::Explicit, nat(), nat());
    // Under the two binders #1 is n and #0 is ih, so the step returns the predecessor: 3 gives 2
    // without the recursive result being needed.
    Expr step = mk_lam("n", BinderKind::Explicit, nat(), mk_lam("ih", BinderKind::Explicit, nat(), mk_bvar(1)));
    Expr rec = mk_const("Nat.rec", {level_one()});
    EXPECT_EQ(reduce(ap(rec, {motive, c("z"), step, mk_nat_lit(0)})), "z");
    EXPECT_EQ(reduce(ap(rec, {motive, c("z"), step, mk_nat_lit(3)})), "2");
    // Without the number to recurse on no rule can be chosen, so the term has to come back
    // unchanged.
    Expr partial = ap(rec, {motive, c("z"), step});
    EXPECT_EQ(reduce(partial), expr_to_string(partial));
}

TEST_F(Whnf, BetaProjectionsAndTheoremsAreOpaque)
{
    // Weak head reduction substitutes a for #1 but does not go on inside the remaining lambda. In
    // the next case, an argument beyond the lambda's own is put back on the result, giving (a b).
    Expr k = mk_lam("x", BinderKind::Explicit, nat(), mk_lam("y", BinderKind::Explicit, nat(), mk_bvar(1)));
    EXPECT_EQ(reduce(ap(k, {c("a")})), "(fun (y : Nat) => a)");
    EXPECT_EQ(reduce(ap(mk_lam("x", BinderKind::Explicit, nat(), mk_bvar(0)), {c("a"), c("b")})), "(a b)");
    Expr pair = ap(mk_const("Prod.mk", {level_one(), level_one()}), {nat(), nat(), mk_nat_lit(1), mk_nat_lit(2)});
    // Prod.mk takes two types before its fields, so field 1 is the fourth argument, the literal 2.
    EXPECT_EQ(reduce(mk_proj("Prod", 1, pair)), "2");
    uint64_t p = local_push(lctx, "p", ap(mk_const("Prod", {level_one(), level_one()}), {nat(), nat()}));
    // A projection from a variable cannot proceed. In the printed form the first 0 is the
    // variable's id and the second the field index.
    EXPECT_EQ(reduce(mk_proj("Prod", 0, mk_fvar(p))), "?fv0.0");
    Expr thm = ap(mk_const("Eq.symm", {level_one()}), {nat(), c("a")});
    EXPECT_EQ(reduce(thm), expr_to_string(thm));
}

TEST_F(Whnf, FuelAndDepthLimitsStopReduction)
{
    // The first limit is the fuel and the second the depth. Three units do not suffice for 2 + 3,
    // which the literal test above allows up to four.
    TypeChecker small(env, KernelLimits{3, 512});
    auto r = tc_whnf(small, lctx, ap(c("Nat.add"), {mk_nat_lit(2), mk_nat_lit(3)}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(kernel_error_text(r.error()), "kernel reduction limit (fuel) exceeded");
    // The last argument is the depth at which the call starts. The bound is inclusive: 513 is
    // refused while 512, tried below, still passes.
    auto deep = whnf(tc.reducer, lctx, c("Nat.zero"), 513);
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(kernel_error_text(deep.error()), "kernel recursion depth limit exceeded");
    EXPECT_TRUE(whnf(tc.reducer, lctx, c("Nat.zero"), 512).has_value());
}

TEST_F(Whnf, IntDefinitionsComputeOnConstructors)
{
    // negSucc n stands for -(n + 1), so 2 - 5 = -3 is negSucc 2, and -1 + -1 = -2 is negSucc 1.
    // Zero is always written with ofNat in these cases.
    auto neg_succ = [](uint64_t n) { return ap(c("Int.negSucc"), {mk_nat_lit(n)}); };
    auto of_nat = [](uint64_t n) { return ap(c("Int.ofNat"), {mk_nat_lit(n)}); };
    EXPECT_TRUE(defeq(ap(c("Int.subNatNat"), {mk_nat_lit(2), mk_nat_lit(5)}), neg_succ(2)));
    EXPECT_TRUE(defeq(ap(c("Int.subNatNat"), {mk_nat_lit(5), mk_nat_lit(2)}), of_nat(3)));
    EXPECT_TRUE(defeq(ap(c("Int.subNatNat"), {mk_nat_lit(3), mk_nat_lit(3)}), of_nat(0)));
    EXPECT_TRUE(defeq(ap(c("Int.add"), {neg_succ(0), neg_succ(0)}), neg_succ(1)));
    EXPECT_EQ(reduce(ap(c("Int.le"), {neg_succ(4), of_nat(0)})), "True");
    EXPECT_EQ(reduce(ap(c("Int.le"), {of_nat(0), neg_succ(4)})), "False");
    // Nat.lt unfolds to Nat.le with the left side raised by one. The argument Nat.succ 2 keeps its
    // form because only the head is reduced.
    EXPECT_EQ(reduce(ap(c("Nat.lt"), {mk_nat_lit(2), mk_nat_lit(3)})), "((Nat.le (Nat.succ 2)) 3)");
}

using Infer = KernelFixture;

TEST_F(Infer, BasicTypesAndErrors)
{
    EXPECT_EQ(infer(mk_prop()), "Type");
    EXPECT_EQ(infer(mk_nat_lit(7)), "Nat");
    // A loose index has no binder to take a type from and is reported with the free-variable text,
    // its index standing in the place of an id.
    EXPECT_EQ(infer(mk_bvar(0)), "error: unknown free variable ?fv0");
    EXPECT_EQ(infer(mk_fvar(42)), "error: unknown free variable ?fv42");
    EXPECT_EQ(infer(ap(mk_nat_lit(1), {mk_nat_lit(2)})), "error: expected a function type, got `Nat`");
    EXPECT_EQ(infer(ap(c("Nat.succ"), {c("Bool.true")})), "error: type mismatch: expected `Nat`, got `Bool`");
    // List has one universe parameter and the constant is given none; the count is compared before
    // a type is produced.
    EXPECT_EQ(infer(mk_const("List")), "error: universe level mismatch for `List`: expected 1, got 0");
    // A Pi whose body is a proposition lives in Prop whatever its domain.
    EXPECT_EQ(infer(mk_pi("x", BinderKind::Explicit, mk_type(), c("True"))), "Prop");
    EXPECT_EQ(infer(mk_lam("x", BinderKind::Explicit, nat(), ap(c("Nat.succ"), {mk_bvar(0)}))), "(Nat → Nat)");
    // Going under a binder may add a local, but the context must be empty again afterwards,
    // including after the failed calls above.
    EXPECT_EQ(lctx.entries.size(), 0u);
}

TEST_F(Infer, LetAndProjectionErrorsCarryTheirTexts)
{
    // The value is compared with the annotated type, and a mismatch is an error even though the
    // body is well formed by itself. In the valid case below, the type of the whole let is that of
    // its body.
    EXPECT_EQ(infer(mk_let("x", nat(), c("Bool.true"), mk_bvar(0))), "error: type mismatch: expected `Nat`, got `Bool`");
    EXPECT_EQ(infer(mk_let("x", nat(), mk_nat_lit(1), mk_bvar(0))), "Nat");
    Expr pair = ap(mk_const("Prod.mk", {Level::zero(), Level::zero()}), {nat(), nat(), mk_nat_lit(1), mk_nat_lit(2)});
    EXPECT_EQ(infer(mk_proj("Prod", 1, pair)), "Nat");
    // Field indices start at 0, so a pair has fields 0 and 1, and 2 is the first one out of range.
    EXPECT_EQ(infer(mk_proj("Prod", 2, pair)), "error: invalid projection: field index 2 out of range for `Prod`");
    EXPECT_EQ(infer(mk_proj("Prod", 0, mk_nat_lit(3))), "error: invalid projection: expected `Prod`, got `Nat`");
}

TEST_F(Infer, DefinitionalEquality)
{
    // Both variables are proofs of True, so different ids do not matter. The pair x and y further
    // down also shares a type, but Nat is data and there the ids decide.
    uint64_t p = local_push(lctx, "p", c("True"));
    uint64_t q = local_push(lctx, "q", c("True"));
    EXPECT_TRUE(defeq(mk_fvar(p), mk_fvar(q))); // proof irrelevance
    uint64_t x = local_push(lctx, "x", nat());
    uint64_t y = local_push(lctx, "y", nat());
    EXPECT_FALSE(defeq(mk_fvar(x), mk_fvar(y)));
    uint64_t f = local_push(lctx, "f", mk_pi("_", BinderKind::Explicit, nat(), nat()));
    EXPECT_TRUE(defeq(mk_lam("z", BinderKind::Explicit, nat(), ap(mk_fvar(f), {mk_bvar(0)})), mk_fvar(f))); // eta
    // A literal and a constructor form must meet: 3 is read as the successor of 2. In the line
    // after, x + 1 unfolds until it shows the successor of x.
    EXPECT_TRUE(defeq(mk_nat_lit(3), ap(c("Nat.succ"), {mk_nat_lit(2)})));
    EXPECT_TRUE(defeq(ap(c("Nat.add"), {mk_fvar(x), mk_nat_lit(1)}), ap(c("Nat.succ"), {mk_fvar(x)})));
}

using Inductives = KernelFixture;

// The single constructor is called name.mk and has the type (f : field_type) → name. The field
// type may mention the new type itself, which is what the positivity cases rely on.
InductiveInput one_ctor_type(const char* name, Expr type, Expr field_type)
{
    InductiveInput in;
    in.name = name;
    in.type = std::move(type);
    in.ctors.push_back({std::string(name) + ".mk", mk_pi("f", BinderKind::Explicit, std::move(field_type), mk_const(name))});
    return in;
}

// A successful call leaves the type, its constructor and its recursor in env, so names must differ
// between calls on the same environment.
std::string add_checked(Environment& env, InductiveInput in)
{
    auto r = kernel_add_inductive(env, std::move(in), KernelLimits{}, InductiveCheck::Checked);
    return r ? "ok" : kernel_error_text(r.error());
}

TEST_F(Inductives, PositivityAndUniverseChecks)
{
    // I1 takes a function from I1, putting itself left of an arrow; I2 appears inside List; I3
    // appears only as a function's result and is accepted. I4 stores a Type, which lives in Sort
    // 2, in a type of level 1. I5 stores the same thing but is a proposition, where the size of a
    // field does not count.
    struct Case {
        const char* name;
        Expr type;
        Expr field;
        const char* want;
    } cases[] = {
        {"I1", mk_type(), mk_pi("_", BinderKind::Explicit, mk_pi("_", BinderKind::Explicit, c("I1"), nat()), c("I1")),
         "strict positivity violation: `I1` occurs negatively in constructor `I1.mk`"},
        {"I2", mk_type(), ap(mk_const("List", {Level::zero()}), {c("I2")}),
         "strict positivity violation: `I2` occurs non-strictly-positively in `I2.mk`"},
        {"I3", mk_type(), mk_pi("_", BinderKind::Explicit, nat(), c("I3")), "ok"},
        {"I4", mk_type(), mk_type(),
         "universe error: constructor `I4.mk` field `f` lives in `Sort 2`, exceeding `I4` level `Sort 1`"},
        {"I5", mk_prop(), mk_type(), "ok"},
    };
    for (Case& k : cases)
        EXPECT_EQ(add_checked(env, one_ctor_type(k.name, k.type, k.field)), k.want) << k.name;
    InductiveInput indexed;
    indexed.name = "I6";
    indexed.type = mk_pi("_", BinderKind::Explicit, mk_type(), mk_type());
    // The field has type I6 (I6 Nat), so the type occurs within its own argument, which is refused
    // even though the outer occurrence is a plain field.
    Expr i6_of = ap(c("I6"), {ap(c("I6"), {nat()})});
    indexed.ctors.push_back({"I6.mk", mk_pi("x", BinderKind::Explicit, i6_of, ap(c("I6"), {nat()}))});
    EXPECT_EQ(add_checked(env, indexed), "strict positivity violation: `I6` occurs in an index/arg of `I6.mk`");
    // I3 was accepted in the loop above, so its generated recursor can be examined here.
    const Declaration* rec = env.lookup("I3.rec");
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(rec->rules.size(), 1u);
    ASSERT_EQ(rec->rules[0].rec_fields.size(), 1u);
    // The field is a function Nat → I3, so its induction hypothesis is quantified over one Nat. In
    // the type below, that hypothesis reads #2 (#1 #0): the motive applied to the field applied to
    // that Nat.
    EXPECT_EQ(rec->rules[0].rec_fields[0].num_binders, 1u);
    EXPECT_EQ(expr_to_string(rec->type),
              "(∀ (motive : (I3 → Sort u_m)), ((∀ (f : (Nat → I3)), ((∀ (_ : Nat), (#2 (#1 #0))) → "
              "(#2 (I3.mk #1)))) → (∀ (t : I3), (#2 #0))))");
}

TEST_F(Inductives, EliminationUniverseAndRecursorShape)
{
    const Declaration* nat_rec = env.lookup("Nat.rec");
    ASSERT_NE(nat_rec, nullptr);
    EXPECT_EQ(nat_rec->level_params, std::vector<std::string>{"u_m"});
    // Rule 1 belongs to Nat.succ, whose only field, at position 0, is recursive.
    EXPECT_EQ(nat_rec->rules[1].rec_fields.size(), 1u);
    EXPECT_EQ(nat_rec->rules[1].rec_fields[0].field_pos, 0u);
    std::vector<std::string> binders;
    // The pointer walks inside the recursor's own type, so nat_rec must stay in the environment
    // until the names have been collected.
    for (const Expr* e = &nat_rec->type; e->kind() == ExprKind::Pi; e = &e->binder_body())
        binders.push_back(e->binder_name());
    EXPECT_EQ(binders, (std::vector<std::string>{"motive", "m_zero", "m_succ", "t"}));
    // Or has two constructors and eliminates only into propositions, so no motive level is added.
    // And has one constructor with only proofs as fields and may eliminate into any universe. For
    // List, the motive level comes before the type's own.
    EXPECT_TRUE(env.lookup("Or.rec")->level_params.empty());
    EXPECT_EQ(env.lookup("And.rec")->level_params, std::vector<std::string>{"u_m"});
    EXPECT_EQ(env.lookup("List.rec")->level_params, (std::vector<std::string>{"u_m", "u"}));

    InductiveInput taken;
    taken.name = "UsesUm";
    // The type already uses the name normally given to the motive level, so the recursor has to
    // choose another one, u_m1, and still list it first.
    taken.level_params = {"u_m"};
    taken.type = mk_type();
    taken.ctors.push_back({"UsesUm.mk", mk_const("UsesUm", {Level::param("u_m")})});
    EXPECT_EQ(add_checked(env, taken), "ok");
    EXPECT_EQ(env.lookup("UsesUm.rec")->level_params, (std::vector<std::string>{"u_m1", "u_m"}));
}

TEST_F(Inductives, FailuresLeaveNoTrace)
{
    InductiveInput dup = one_ctor_type("Fresh", mk_type(), nat());
    // The clashing name lives in the prelude below this environment, so the duplicate check has to
    // look through the parent too. The type itself must not stay behind when its constructor is
    // refused.
    dup.ctors[0].first = "Nat.succ";
    EXPECT_EQ(add_checked(env, dup), "duplicate declaration `Nat.succ`");
    EXPECT_FALSE(env.contains("Fresh"));
    InductiveInput params = one_ctor_type("P", mk_type(), nat());
    // The type has no leading Pi, so there are 0 parameters to match the 2 claimed.
    params.num_params = 2;
    EXPECT_EQ(add_checked(env, params), "invalid inductive: `P` declared 2 params, but type has only 0");
    EXPECT_FALSE(env.contains("P"));
}

TEST(Prelude, EveryInductiveChecksAndEveryDefinitionHasItsType)
{
    Environment checked = build_prelude(PreludeOptions{KernelLimits{}, true});
    Environment plain = build_prelude();
    // Checking the inductives must not change what gets declared or in which order.
    EXPECT_EQ(checked.order(), plain.order());
    for (const std::string& name : plain.order()) {
        const Declaration* d = plain.lookup(name);
        if (d->kind != DeclKind::DefDecl)
            continue;
        // Each definition gets its own checker, so fuel spent on one does not count against the
        // next.
        TypeChecker tc(plain, KernelLimits{});
        LocalContext lctx;
        auto ok = tc_check(tc, lctx, d->value, d->type);
        EXPECT_TRUE(ok.has_value()) << name << ": " << kernel_error_text(ok.error());
    }
    // Two calls give the same object, so the prelude is shared rather than rebuilt.
    EXPECT_EQ(prelude_env().get(), prelude_env().get());
}

TEST(Environment, LookupReplaceRemoveAndAxiomCollection)
{
    auto parent = std::make_shared<Environment>();
    Declaration a;
    a.name = "x";
    a.type = mk_const("Parent");
    parent->add(a);
    Environment env(parent);
    // The same name in the child hides the parent's entry without changing it, which the lookup
    // after the removal depends on.
    a.type = mk_const("Child");
    env.add(a);
    EXPECT_EQ(expr_to_string(env.lookup("x")->type), "Child");
    Declaration b;
    b.name = "y";
    b.type = mk_prop();
    env.add(b);
    // Adding a name again replaces its declaration but keeps its place, so the order stays x, y
    // instead of becoming y, x.
    a.type = mk_const("Again");
    env.add(a);
    EXPECT_EQ(env.order(), (std::vector<std::string>{"x", "y"}));
    // Only the child's entry goes away, and the parent's declaration shows through again.
    env.remove("x");
    EXPECT_EQ(expr_to_string(env.lookup("x")->type), "Parent");

    EXPECT_EQ(name_hash("Nat"), 0xeef444c68f88e849ULL); // FNV-1a over "Nat" and 0xFF
    auto u = std::vector<Level>{Level::zero()};
    auto r = const_type(*prelude_env(), "Prod", u);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(kernel_error_text(r.error()), "universe level mismatch for `Prod`: expected 2, got 1");
}

TEST(Environment, AxiomsAreCollectedOnceSortedAndThroughClassicalTheorems)
{
    Environment env(prelude_env());
    auto axiom = [&](const char* name) {
        Declaration d;
        d.kind = DeclKind::AxiomDecl;
        d.name = name;
        d.type = mk_prop();
        d.axiom_class = AxiomClass::Custom;
        env.add(d);
    };
    axiom("zeta");
    axiom("alpha");
    Declaration t;
    t.kind = DeclKind::TheoremDecl;
    t.name = "t";
    t.type = mk_const("True");
    // Only the constants in the value are followed; the term need not be well typed. zeta occurs
    // twice but is listed once, undeclared has no entry and adds nothing, and Classical.em
    // contributes the two standard axioms behind it.
    t.value = ap(c("zeta"), {c("alpha"), c("zeta"), c("Classical.em"), c("undeclared"),
                             mk_const("sorryAx", {Level::zero()})});
    env.add(t);
    AxiomReport report = collect_axioms(env, "t");
    EXPECT_EQ(report.custom, (std::vector<std::string>{"alpha", "zeta"}));
    EXPECT_EQ(report.standard, (std::vector<std::string>{"Classical.choice", "propext"}));
    // sorryAx is reported through this flag and appears in neither list.
    EXPECT_TRUE(report.uses_sorry);
}

TEST(KernelErrorForms, DebugFormNamesTheVariantAndQuotesItsTexts)
{
    KernelError mismatch = KernelError::of(KernelErrorKind::LevelCountMismatch, "List");
    // This is the expected count; the count received keeps its default and prints as 0.
    mismatch.number = 1;
    struct Case {
        KernelError error;
        const char* debug;
    } cases[] = {
        {KernelError::duplicate("Harness.Prefix"), R"(DuplicateDecl("Harness.Prefix"))"},
        {mismatch, R"(LevelCountMismatch { name: "List", expected: 1, got: 0 })"},
        {KernelError::unknown_fvar(42), "UnknownFVar(42)"},
        {KernelError::type_mismatch("Nat", "a \"b\"\n"), R"(TypeMismatch { expected: "Nat", got: "a \"b\"\n" })"},
        {KernelError::of(KernelErrorKind::NonPositive, "x\\y\x1b"), R"(NonPositive("x\\y\u{1b}"))"},
        {KernelError::of(KernelErrorKind::OutOfFuel), "OutOfFuel"},
        {KernelError::of(KernelErrorKind::ClassicalDisallowed, "t"), R"(ClassicalDisallowed("t"))"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kernel_error_debug(c.error), c.debug);
}

using PreludeClashDeathTest = KernelFixture;

// A clash while building the prelude ends the process; the negation and integer groups name the
// error by its display text, the others by its debug form.
TEST_F(PreludeClashDeathTest, AClashStopsWithTheGroupsFormOfTheError)
{
    using namespace prelude_terms;
    // The statement runs in a child process, so env here is unchanged for the second case. The
    // pattern is a regular expression, hence the escaped parentheses.
    EXPECT_DEATH(add_theorem(env, "True", {}, mk_prop()), R"(True: DuplicateDecl\("True"\))");
    EXPECT_DEATH(prelude_int_add_theorem(env, "Nat.succ", mk_prop()), "Nat.succ: duplicate declaration `Nat.succ`");
}

} // namespace tests
} // namespace quarnel::lean
