// Whole checks of small Lean texts: declaration commands, their results and axioms, and the
// driver's namespaces, imports and stopping errors.
#include "lean/verify.h"

#include "tests/support/temp_dir.h"

#include <fstream>
#include <utility>
#include <gtest/gtest.h>

namespace quarnel::lean {
namespace verify_tests {

// One line per result, "name kind status[: message]", then "error: ..." when the run stopped.
std::string run(std::string_view text, VerifyOptions options = {})
{
    // The default options are the strict ones: sorry and custom axioms are reported, no source
    // directory is set.
    LeanVerdict v = lean_verify_text(text, options);
    std::string out;
    for (const DeclResult& r : v.results) {
        out += r.name + " " + r.kind + " " + std::string(decl_status_word(r.status));
        if (r.message)
            out += ": " + *r.message;
        out += "\n";
    }
    // Printed after the results and not instead of them, so a test can see which declarations were
    // finished before the stop.
    if (v.error)
        out += "error: " + *v.error + "\n";
    return out;
}

// `rfl` proves an equation when both sides compute to the same value. Its own type repeats one
// side, so for 2 + 2 = 5 the message expects the stated equation and got 2 + 2 = 2 + 2. Examples
// are reported as theorems and numbered from 1.
TEST(Verify, TheoremsByComputationAndTheirFailures)
{
    EXPECT_EQ(run("theorem a : 2 + 2 = 4 := rfl\n"
                  "theorem b : 2 + 2 = 5 := rfl\n"
                  "example : (10 : Nat) * 10 = 100 := rfl\n"
                  "example : Nat.succ 3 = 4 := rfl\n"),
              "a theorem ok\n"
              "b theorem fail: type mismatch: expected `(((Eq Nat) ((Nat.add (Nat.succ (Nat.succ Nat.zero))) "
              "(Nat.succ (Nat.succ Nat.zero)))) (Nat.succ (Nat.succ (Nat.succ (Nat.succ (Nat.succ Nat.zero))))))`, "
              "got `(((Eq Nat) ((Nat.add (Nat.succ (Nat.succ Nat.zero))) (Nat.succ (Nat.succ Nat.zero)))) ((Nat.add "
              "(Nat.succ (Nat.succ Nat.zero))) (Nat.succ (Nat.succ Nat.zero))))`\n"
              "_example_1 theorem ok\n"
              "_example_2 theorem ok\n");
}

// One annotated numeral is enough to make the others Int, whether it stands on the left (i1) or on
// the far side of the equation (i2). In i4 the comparison of two concrete numbers computes to
// True, so `True.intro` proves it.
TEST(Verify, IntArithmeticAndNumeralsAgainstInt)
{
    EXPECT_EQ(run("theorem i1 : (2 : Int) + 3 = 5 := rfl\n"
                  "theorem i2 : -3 + 5 = (2 : Int) := rfl\n"
                  "theorem i3 (x : Int) : x + 1 = x + 1 := rfl\n"
                  "theorem i4 : (-3 : Int) ≤ 2 := True.intro\n"),
              "i1 theorem ok\ni2 theorem ok\ni3 theorem ok\ni4 theorem ok\n");
}

// Both ways of assuming something unproved are followed through dependencies: a declaration is
// marked for what it uses indirectly as well as for what its own text says.
TEST(Verify, SorryAndCustomAxiomsUnderTheStrictPolicy)
{
    // `td` is proved by a plain `rfl` but speaks about `d`, which rests on `sorry`, so it is
    // marked as well. `mixed` depends on both `ax` and `sorry`; the status can name just one of
    // them, and `sorry` wins.
    const char* text = "axiom ax : 1 = 2\n"
                       "axiom bx : 2 = 3\n"
                       "theorem t : 1 = 2 := ax\n"
                       "theorem both : 1 = 3 := Eq.trans ax bx\n"
                       "theorem s : 1 = 1 := sorry\n"
                       "def d : Nat := sorry\n"
                       "theorem td : d = d := rfl\n"
                       "theorem mixed : 1 = 2 := (fun (_ : 1 = 1) => ax) sorry\n";
    EXPECT_EQ(run(text), "ax axiom axiom: custom `axiom` rejected under strict policy\n"
                         "bx axiom axiom: custom `axiom` rejected under strict policy\n"
                         "t theorem axiom: declaration depends on custom axiom(s): ax\n"
                         "both theorem axiom: declaration depends on custom axiom(s): ax, bx\n"
                         "s theorem sorry: declaration depends on `sorry`/`admit`\n"
                         "d def sorry: declaration depends on `sorry`/`admit`\n"
                         "td theorem sorry: declaration depends on `sorry`/`admit`\n"
                         "mixed theorem sorry: declaration depends on `sorry`/`admit`\n");
    // Each flag lifts one restriction, and the text needs both to come out all ok.
    VerifyOptions lenient;
    lenient.allow_sorry = true;
    lenient.allow_custom_axioms = true;
    EXPECT_EQ(run(text, lenient), "ax axiom ok\nbx axiom ok\nt theorem ok\nboth theorem ok\ns theorem ok\nd def ok\n"
                                  "td theorem ok\nmixed theorem ok\n");
    LeanVerdict v = lean_verify_text(text, {});
    // Index 7 is `mixed`, the eighth declaration. Although its status is sorry, the axiom it uses
    // is still recorded; this reads the verdict directly because `run` does not print the list.
    EXPECT_EQ(v.results[7].custom_axioms, std::vector<std::string>{"ax"});
}

// Standard axioms are reported but do not spoil the status. The theorem names neither of the two;
// they come in through `Classical.em`.
TEST(Verify, ClassicalTheoremsReportTheirStandardAxioms)
{
    LeanVerdict v = lean_verify_text("theorem em' (p : Prop) : p ∨ ¬p := Classical.em p\n", {});
    ASSERT_EQ(v.results.size(), 1u);
    EXPECT_EQ(v.results[0].status, DeclStatus::Ok);
    EXPECT_EQ(v.results[0].standard_axioms, (std::vector<std::string>{"Classical.choice", "propext"}));
}

TEST(Verify, NamesNamespacesAndExamples)
{
    // `foo` becomes A.foo, while the dotted B.foo gets no prefix. Inside C the short name `foo` is
    // still found in the enclosing A. `end B` does not match the open A, so `baz` is still A.baz;
    // the bare `end` after it closes A, and the last one finds nothing open and is ignored. The
    // example counter runs on across namespaces, hence _example_2.
    EXPECT_EQ(run("namespace A\n"
                  "theorem foo : True := True.intro\n"
                  "theorem B.foo : True := True.intro\n"
                  "example : True := True.intro\n"
                  "namespace C\ntheorem bar : True := foo\nend C\n"
                  "end B\n"
                  "theorem baz : True := True.intro\n"
                  "end\n"
                  "example : True := A.C.bar\n"
                  "end\n"),
              "A.foo theorem ok\nB.foo theorem ok\nA._example_1 theorem ok\nA.C.bar theorem ok\nA.baz theorem ok\n"
              "_example_2 theorem ok\n");
}

// A failure stays local: the run goes on, but the failed name is not available later.
TEST(Verify, FailedDeclarationsAreAbsentAndLaterOnesStillRun)
{
    // `u` would have the same false statement proved for it if `failed1` had been kept; instead
    // the name is unknown. The second `dup` fails and leaves the first result as it was.
    EXPECT_EQ(run("theorem failed1 : 1 = 2 := rfl\n"
                  "theorem u : 1 = 2 := failed1\n"
                  "theorem dup : True := True.intro\n"
                  "theorem dup : True := True.intro\n"),
              "failed1 theorem fail: type mismatch: expected `(((Eq Nat) (Nat.succ Nat.zero)) (Nat.succ (Nat.succ "
              "Nat.zero)))`, got `(((Eq Nat) (Nat.succ Nat.zero)) (Nat.succ Nat.zero))`\n"
              "u theorem fail: unknown identifier `failed1`\n"
              "dup theorem ok\n"
              "dup theorem fail: duplicate declaration `dup`\n");
}

// Errors outside a declaration's own proof end the run, with the line and column where they arose.
TEST(Verify, StoppingErrorsKeepEarlierResults)
{
    // The bad type of an axiom stops the run: `a` is kept and `b` is never reached. Column 13 is
    // where `foo` starts.
    EXPECT_EQ(run("theorem a : True := True.intro\naxiom bad : foo\ntheorem b : True := True.intro\n"),
              "a theorem ok\nerror: line 2:13: unknown identifier `foo`\n");
    // A `#check` that succeeds leaves no line in the results, so only the second one shows.
    EXPECT_EQ(run("#check Nat.add\n#check unknownThing\ntheorem b : True := True.intro\n"),
              "error: line 2:8: unknown identifier `unknownThing`\n");
    // Here `a` is missing from the output although it is correct: a syntax error further down
    // leaves no results at all, unlike the error in the axiom above.
    EXPECT_EQ(run("theorem a : 1 = 1 := rfl\n)"), "error: line 2:1: expected identifier, found `RParen`\n");
    // Column 8 is the start of the whole application, not of the argument `true` that causes the
    // mismatch.
    EXPECT_EQ(run("#check Nat.succ true\n"), "error: line 1:8: type mismatch: expected `Nat`, got `Bool`\n");
    EXPECT_EQ(run(""), "");
}

// Each definition is followed by a theorem closed with `rfl`, which can hold only if the
// definition really unfolds and picks the right arm.
TEST(Verify, DefinitionsUnfoldAndMatchOnTheFirstArgument)
{
    // Arms may name a constructor in full, in short or as the numeral 0, and may come in either
    // order, as in pred', where 7 is taken as succ 6 and gives 6. `_` covers whatever is left, so
    // f 4 gives 2. `k` and `sq` leave types out; they are found from the body.
    EXPECT_EQ(run("def double (n : Nat) : Nat := n + n\n"
                  "theorem d2 : double 2 = 4 := rfl\n"
                  "def isZero : Nat → Bool\n  | 0 => true\n  | _ => false\n"
                  "theorem z0 : isZero 0 = true := rfl\n"
                  "theorem z5 : isZero 5 = false := rfl\n"
                  "def pred' : Nat → Nat\n  | Nat.succ m => m\n  | zero => 0\n"
                  "theorem p : pred' 7 = 6 := rfl\n"
                  "abbrev k := 3\n"
                  "theorem k3 : k = 3 := rfl\n"
                  "def f (__match_arg : Nat) : Nat\n  | 0 => 1\n  | _ => 2\n"
                  "theorem f1 : f 4 = 2 := rfl\n"
                  "def sq (n) := n * n\n"
                  "theorem sq3 : sq 3 = 9 := rfl\n"),
              "double def ok\nd2 theorem ok\nisZero def ok\nz0 theorem ok\nz5 theorem ok\npred' def ok\np theorem ok\n"
              "k def ok\nk3 theorem ok\nf def ok\nf1 theorem ok\nsq def ok\nsq3 theorem ok\n");
}

// Inside an arm the recursive result for a variable m is written `_ih_m`; the definition does not
// call itself by name.
TEST(Verify, MatchRecursionThroughTheInductionHypothesis)
{
    // sum 3 is 3 + (2 + (1 + 0)) = 6, and len [5, 6] is 1 + (1 + 0) = 2. For a list the recursive
    // result belongs to the tail, hence `_ih_t`. In `bad` the plain name k does not cover the
    // remaining case, as `_` would, so the match is reported with the constructor it lacks.
    EXPECT_EQ(run("def sum : Nat → Nat\n  | 0 => 0\n  | succ m => (m + 1) + _ih_m\n"
                  "theorem s3 : sum 3 = 6 := rfl\n"
                  "def len (l : List Nat) : Nat := match l with | [] => 0 | _ :: t => 1 + _ih_t\n"
                  "theorem l2 : len [5, 6] = 2 := rfl\n"
                  "def neg (b : Bool) : Bool := match b with | true => false | false => true\n"
                  "theorem nb : neg true = false := rfl\n"
                  "def bad (n : Nat) : Nat := match n with | zero => 1 | k => 2\n"),
              "sum def ok\ns3 theorem ok\nlen def ok\nl2 theorem ok\nneg def ok\nnb theorem ok\n"
              "bad def fail: non-exhaustive `match`: missing `Nat.succ`\n");
}

// A type is rejected as a whole when one constructor breaks the rules, and the declarations after
// it are still checked.
TEST(Verify, InductiveTypesAndStructures)
{
    // `Bad` takes a function from Bad itself, which puts the type to the left of an arrow;
    // accepting such types can make the logic inconsistent. Patterns may use the short name `red`,
    // whereas the results are written Color.green. A structure is reported as an inductive type,
    // and p.2 means the same as p.y because fields are numbered from 1.
    EXPECT_EQ(run("inductive Color where\n  | red\n  | green\n"
                  "def Color.swap (c : Color) : Color := match c with | red => Color.green | green => Color.red\n"
                  "theorem sw : Color.swap Color.red = Color.green := rfl\n"
                  "inductive Tree (α : Type) where\n  | leaf\n  | node (l : Tree α) (v : α) (r : Tree α)\n"
                  "inductive Bad where\n  | mk (f : Bad → Nat)\n"
                  "structure Point where\n  x : Nat\n  y : Nat\n"
                  "theorem px : Point.x ⟨1, 2⟩ = 1 := rfl\n"
                  "theorem py (p : Point) : (p).y = (p).2 := rfl\n"),
              "Color inductive ok\nColor.swap def ok\nsw theorem ok\nTree inductive ok\n"
              "Bad inductive fail: strict positivity violation: `Bad` occurs negatively in constructor `Bad.mk`\n"
              "Point inductive ok\npx theorem ok\npy theorem ok\n");
}

// Constructors, earlier declarations and the generated recursor share one set of names. The last
// case comes from the other side: an ordinary definition already holds Baz.rec, so the inductive
// type that needs this name is refused and the definition stays.
TEST(Verify, ConstructorNamesStayApartFromEachOtherAndTheRecursor)
{
    // A constructor named `rec` was replaced by the recursor, whose stuck applications then
    // reduced as that constructor: `False` followed without an axiom.
    EXPECT_EQ(run("inductive Foo : Type where\n  | rec : Foo\n  | other : Foo\n"
                  "inductive Bad : Type where\n  | mk : Bad\n  | mk : Bool → Bad\n"
                  "def Baz.rec : Nat := 0\n"
                  "inductive Baz : Type where\n  | a : Baz\n"),
              "Foo inductive fail: duplicate declaration `Foo.rec`\n"
              "Bad inductive fail: duplicate declaration `Bad.mk`\n"
              "Baz.rec def ok\n"
              "Baz inductive fail: duplicate declaration `Baz.rec`\n");
}

// The texts write 4294967296, which is 2^32, but the message shows 4294967295, the largest 32-bit
// value, for both theorems. The number reported is therefore not always the one in the source.
TEST(Verify, AUniverseLevelPastThirtyTwoBitsIsTooLargeNotWrapped)
{
    // Cut to 32 bits, 2^32 read as level 0 and `Sort 4294967296 = Prop` went through.
    EXPECT_EQ(run("theorem t1 : (Sort 4294967296) = Prop := rfl\n"
                  "theorem t2 : (Type 4294967296) = Type := rfl\n"),
              "t1 theorem fail: universe level 4294967295 is too large\n"
              "t2 theorem fail: universe level 4294967295 is too large\n");
}

// A binder without a type takes it from the statement, so the statement has to be read before the
// binder's type is settled.
TEST(Verify, UntypedBindersAreInferredFromUse)
{
    // In t2 the Int on the other operand fixes x, in t3 the connective asks for propositions, in
    // t4 `&&` asks for Bool, and in t5 f is seen to be a function because it is applied to x.
    // Nothing in t6 says what n is, and it is accepted all the same.
    EXPECT_EQ(run("theorem t1 (x) : x + 1 = x + 1 := rfl\n"
                  "theorem t2 (x) : x + (1 : Int) = x + 1 := rfl\n"
                  "theorem t3 (a b) : a ∧ b → a := fun h => h.1\n"
                  "theorem t4 (p) : (p && true) = (p && true) := rfl\n"
                  "theorem t5 (f) (x : Int) : f x = f x := rfl\n"
                  "theorem t6 (n) : n = n := rfl\n"),
              "t1 theorem ok\nt2 theorem ok\nt3 theorem ok\nt4 theorem ok\nt5 theorem ok\nt6 theorem ok\n");
}

TEST(Verify, CalcChainsOfEqualities)
{
    // `_` carries b over from the first step, so the chain proves a = c. In c2 the step claims a =
    // b with `rfl`, which gives only a = a; two variables do not compute to each other, and the
    // hypothesis h that would prove it is not looked up. The message names the step, not the
    // finished chain.
    EXPECT_EQ(run("theorem c (a b c : Nat) (h1 : a = b) (h2 : b = c) : a = c :=\n"
                  "  calc a = b := h1\n    _ = c := h2\n"
                  "theorem c1 (a : Nat) : a = a := calc a = a := rfl\n"
                  "theorem c2 (a b : Nat) (h : a = b) : a = b := calc a = b := rfl\n"),
              "c theorem ok\nc1 theorem ok\n"
              "c2 theorem fail: `calc` step failed: type mismatch: expected `(((Eq Nat) ?fv0) ?fv1)`, got `(((Eq Nat) "
              "?fv0) ?fv0)`\n");
}

TEST(Verify, TacticBlocksRunThroughTheEngineOrTheGivenRunner)
{
    // No runner is passed here, so the built-in engine does the proof.
    EXPECT_EQ(run("theorem t : True := by trivial\n"), "t theorem ok\n");
    // The given runner ignores the block and returns a fixed term. This time it fits the goal, so
    // the declaration passes the check.
    LeanVerdict v = lean_verify_text("theorem t : True := by simp\n", {},
                                     [](const ElabContext&, LocalContext&, const syntax::Term&, const Expr&) -> ElabResult<Expr> {
                                         return mk_const("True.intro");
                                     });
    ASSERT_EQ(v.results.size(), 1u);
    EXPECT_EQ(v.results[0].status, DeclStatus::Ok);
}

TEST(Verify, BudgetIsCountedPerDeclaration)
{
    // The steps needed are not written down as a number, which would change with the kernel; the
    // test looks for the limit first and then checks just at it and just below it.
    const std::string one = "theorem a : 10 + 10 = 20 := rfl\n";
    VerifyOptions tight;
    uint64_t enough = 0;
    // Tries budgets upwards from 1 and stops at the first that works, so `enough` is the smallest
    // one. If none below 5000 works, it stays 0 and the assertion after the loop fails.
    for (uint64_t budget = 1; budget < 5000 && !enough; ++budget) {
        tight.step_budget = budget;
        if (run(one, tight) == "a theorem ok\n")
            enough = budget;
    }
    // Ensures that `enough - 1` below is still a budget of at least 1.
    ASSERT_GT(enough, 1u);
    // Three equal theorems with the budget of one: if they shared it, `b` and `c` would run out.
    tight.step_budget = enough;
    EXPECT_EQ(run(one + "theorem b : 10 + 10 = 20 := rfl\ntheorem c : 10 + 10 = 20 := rfl\n", tight),
              "a theorem ok\nb theorem ok\nc theorem ok\n");
    // One step less makes the first theorem fail, and the second fails in the same way on its own
    // budget; the run itself is not stopped.
    tight.step_budget = enough - 1;
    EXPECT_EQ(run(one + "theorem b : 10 + 10 = 20 := rfl\n", tight),
              "a theorem fail: kernel reduction limit (fuel) exceeded\nb theorem fail: kernel reduction limit (fuel) exceeded\n");
}

TEST(Verify, ImportsOfLocalFilesAndBuiltinModules)
{
    // These modules are known without a source directory and add no lines to the results.
    EXPECT_EQ(run("import Init\nimport Std\nimport Lean\nimport Init.Prelude\nimport Harness\nimport Quarnel.Harness\n"), "");
    // Any other module needs a directory to be looked up in, and the error points at the import.
    EXPECT_EQ(run("import Mathlib\n"), "error: line 1:1: cannot resolve local import `Mathlib` without a base directory\n");
    quarnel::test::TempDir dir;
    // Creates the parent directories first, since a stream does not. The stream is a temporary, so
    // the file is flushed and closed before the next statement runs.
    auto write = [&](const std::string& rel, const std::string& text) {
        std::filesystem::create_directories((dir.path() / rel).parent_path());
        std::ofstream(dir.path() / rel) << text;
    };
    // A and B import each other, and A leaves its namespace open. Reading A leads to B first; B's
    // import of A is already under way and is not entered again, so `tb` comes before `Left.ta`.
    // The later `import B` adds nothing, and `own` gets no `Left` prefix.
    write("A.lean", "import B\nnamespace Left\ntheorem ta : True := True.intro\n");
    write("B.lean", "import A\ntheorem tb : True := True.intro\n");
    write("Bad.lean", "theorem x : True :=\n)");
    VerifyOptions options;
    options.source_dir = dir.path();
    EXPECT_EQ(run("import A\nimport B\ntheorem own : True := True.intro\n", options),
              "tb theorem ok\nLeft.ta theorem ok\nown theorem ok\n");
    // Two places are named: 1:1 is the import in the main text, and the 2 after the module name is
    // the line inside Bad.
    EXPECT_EQ(run("import Bad\n", options), "error: line 1:1: parse error in imported `Bad`:2: expected expression, found `RParen`\n");
    // A module that cannot be read as UTF-8 text stops the run; the reason names no path again.
    write("Latin.lean", "theorem t : True := \xff\n");
    // The byte 0xff in Latin never occurs in valid UTF-8, while Missing was never written; each
    // has its own reason text.
    const std::pair<const char*, const char*> unreadable[] = {
        {"Missing", "no such file"},
        {"Latin", "stream did not contain valid UTF-8"},
    };
    for (const auto& [module, why] : unreadable)
        EXPECT_EQ(run("import " + std::string(module) + "\n", options),
                  "error: line 1:1: failed to import `" + std::string(module) + "` (" +
                      (dir.path() / (std::string(module) + ".lean")).string() + "): " + why + "\n");
}

// A module is read from below the source directory only: a link that leads out of it is refused,
// one that stays inside is followed.
TEST(Verify, AnImportNeverFollowsALinkOutOfTheSourceDirectory)
{
    // `src` is the source directory; outside.lean lies next to it, within the same temporary
    // directory but not below the root that imports may use.
    quarnel::test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "src" / "Sub");
    std::ofstream(dir.path() / "outside.lean") << "theorem leaked : True := True.intro\n";
    std::ofstream(dir.path() / "src" / "Sub" / "Real.lean") << "theorem real : True := True.intro\n";
    // Both links have ordinary module names inside `src`; they differ only in where they lead.
    std::filesystem::create_symlink(dir.path() / "outside.lean", dir.path() / "src" / "Out.lean");
    std::filesystem::create_symlink(dir.path() / "src" / "Sub" / "Real.lean", dir.path() / "src" / "In.lean");
    VerifyOptions options;
    options.source_dir = dir.path() / "src";
    // The message gives the path of the link, not of its target, and `leaked` does not appear
    // among the results.
    EXPECT_EQ(run("import Out\n", options),
              "error: line 1:1: failed to import `Out` (" + (dir.path() / "src" / "Out.lean").string() +
                  "): the module lies outside the source directory\n");
    // `In` and `Sub.Real` are two names for one file. Reading it twice would add a duplicate
    // declaration failure for `real`.
    EXPECT_EQ(run("import In\nimport Sub.Real\n", options), "real theorem ok\n") << "one module, read once";
}

// The driver's name rules: an `end` naming another namespace closes nothing, a dotted name stays
// as written, the kinds of `lemma`, `abbrev` and `structure`, and harness names without prefix.
TEST(Verify, NamespaceEndsKindsAndHarnessNames)
{
    struct Case {
        const char* text;
        const char* results;
    };
    // In the first row `end B` leaves A open, so `t` is A.t, and the next `end` closes it before
    // `u`. The last two rows prove the same statement with and without the `Harness.` prefix; the
    // harness declarations themselves add no results.
    const Case cases[] = {
        {"namespace A\nend B\ntheorem t : True := True.intro\nend\ntheorem u : True := True.intro\nend\n",
         "A.t theorem ok\nu theorem ok\n"},
        {"namespace A\ntheorem X.y : True := True.intro\n", "X.y theorem ok\n"},
        {"lemma l : True := True.intro\nabbrev k : Nat := 1\nstructure P where\n  x : Nat\n",
         "l theorem ok\nk def ok\nP inductive ok\n"},
        {"theorem r : Ratchet 5 5 := ratchet_refl 5\n", "r theorem ok\n"},
        {"theorem r : Harness.Ratchet 5 5 := Harness.ratchet_refl 5\n", "r theorem ok\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.text), c.results) << c.text;
}

// Diamond imports check the shared module once, before its importer; a module that leaves a
// namespace open does not change the names of the text that imported it.
TEST(Verify, DiamondImportsAndAnImportedOpenNamespace)
{
    // A imports B, so B's theorem is checked first, and the second `import B` is skipped. The
    // namespace that B leaves open affects neither A's `ta` nor the main text's `own`.
    quarnel::test::TempDir dir;
    std::ofstream(dir.path() / "A.lean") << "import B\ntheorem ta : True := True.intro\n";
    std::ofstream(dir.path() / "B.lean") << "namespace Open\ntheorem tb : True := True.intro\n";
    VerifyOptions options;
    options.source_dir = dir.path();
    EXPECT_EQ(run("import A\nimport B\ntheorem own : True := True.intro\n", options),
              "Open.tb theorem ok\nta theorem ok\nown theorem ok\n");
}

// Depth is tried in three forms, because parentheses, operator chains and nested functions burden
// the parser and the later passes in different ways.
TEST(Verify, DeeplyNestedInputIsAnErrorNotACrash)
{
    // 400 pairs of parentheses are still accepted.
    std::string deep = "theorem t : " + std::string(400, '(') + "1 = 1" + std::string(400, ')') + " := rfl\n";
    EXPECT_EQ(run(deep), "t theorem ok\n");
    // A sum groups to the left, so 600 additions make a term about 600 levels deep without one
    // parenthesis. This must end in an error message; just its key phrase is checked, since the
    // rest is not the point here.
    std::string chain = "theorem c : 0";
    for (int i = 0; i < 600; ++i)
        chain += " + 0";
    chain += " = 0 := rfl\n";
    std::string out = run(chain);
    EXPECT_NE(out.find("nesting too deep"), std::string::npos) << out;
    // 500 functions, each inside the one before. Whether the definition is accepted is left open:
    // the result is thrown away and the test asks only that the run comes back.
    std::string funs = "def f := ";
    for (int i = 0; i < 500; ++i)
        funs += "fun (x" + std::to_string(i) + " : Nat) => ";
    funs += "0\n";
    EXPECT_NO_FATAL_FAILURE((void)run(funs));
}

} // namespace verify_tests
} // namespace quarnel::lean
