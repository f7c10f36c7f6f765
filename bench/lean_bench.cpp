// The proof checker's costs: weak-head normalisation until the whole fuel of one declaration is
// spent, releasing a term of a million nodes, lexing and parsing, checking a file of a thousand
// declarations, building the prelude, `omega` over fifty hypotheses, and the audit of a thousand
// journals that hold no Lean.
#include "lean/audit.h"
#include "lean/kernel/check.h"
#include "lean/prelude/prelude.h"
#include "lean/syntax/parser.h"
#include "lean/syntax/token.h"
#include "lean/verify.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace quarnel::lean;

// Nat.rec (fun _ => Nat) 0 (fun _ ih => ih) 10^9 reduces one layer per few units of fuel and
// never finishes within the budget, so every run spends the full 200000.
void BM_WhnfSpendsTheFullFuel(benchmark::State& state)
{
    auto env = prelude_env();
    Expr motive = mk_lam("_", BinderKind::Explicit, mk_const("Nat"), mk_const("Nat"));
    Expr step = mk_lam("_", BinderKind::Explicit, mk_const("Nat"), mk_lam("ih", BinderKind::Explicit, mk_const("Nat"), mk_bvar(0)));
    Expr rec = mk_app(mk_app(mk_app(mk_app(mk_const("Nat.rec", {level_one()}), motive), mk_nat_lit(0)), step),
                      mk_nat_lit(1000000000));
    for (auto _ : state) {
        TypeChecker tc(*env, KernelLimits{200000, 512});
        LocalContext lctx;
        auto r = tc_whnf(tc, lctx, rec);
        benchmark::DoNotOptimize(r);
        if (r || tc.reducer.fuel_used <= 200000)
            state.SkipWithError("the reduction did not run out of fuel");
    }
}
BENCHMARK(BM_WhnfSpendsTheFullFuel)->Unit(benchmark::kMillisecond);

void BM_ReleaseMillionNodeTerm(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Expr e = mk_const("z");
        for (int i = 0; i < 1000000; ++i)
            e = mk_app(mk_const("s"), std::move(e));
        state.ResumeTiming();
        e = Expr();
    }
}
BENCHMARK(BM_ReleaseMillionNodeTerm)->Unit(benchmark::kMillisecond);

// About 1 MB of declarations of the kinds models write: computations, tactic blocks, calc chains,
// structures and matches.
std::string lean_corpus(size_t bytes)
{
    std::string text = "namespace Bench\n";
    for (size_t i = 0; text.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        text += "theorem add_" + n + " : " + n + " + 1 = Nat.succ " + n + " := rfl\n";
        text += "theorem le_" + n + " (a b : Nat) (h : a ≤ b) : a ≤ b + " + n + " := by\n  omega\n";
        text += "def f_" + n + " : Nat → Nat\n  | 0 => " + n + "\n  | Nat.succ k => f_" + n + " k + 2\n";
        text += "theorem calc_" + n + " (a b c : Nat) (h1 : a = b) (h2 : b = c) : a = c :=\n  calc a = b := h1\n    _ = c := h2\n";
        text += "structure S_" + n + " where\n  x : Nat\n  y : Bool\n";
    }
    return text + "end Bench\n";
}

void BM_LexAndParse(benchmark::State& state)
{
    const std::string text = lean_corpus(1 << 20);
    for (auto _ : state) {
        auto parsed = syntax::parse_source(text);
        if (!parsed) {
            state.SkipWithError(parsed.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_LexAndParse)->Unit(benchmark::kMillisecond);

// The lexer's share of the above.
void BM_Lex(benchmark::State& state)
{
    const std::string text = lean_corpus(1 << 20);
    for (auto _ : state) {
        auto tokens = syntax::lean_tokenize(text);
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Lex)->Unit(benchmark::kMillisecond);

// A file of 1,000 declarations checked as `quarnel lean check` does (goal: under 1 s).
void BM_CheckThousandDeclarations(benchmark::State& state)
{
    std::string text;
    for (int i = 0; i < 250; ++i) {
        const std::string n = std::to_string(i);
        text += "theorem a" + n + " : " + n + " + " + n + " = " + std::to_string(2 * i) + " := rfl\n";
        text += "theorem b" + n + " (p q : Prop) (hp : p) (hq : q) : p ∧ q := ⟨hp, hq⟩\n";
        text += "theorem c" + n + " (a b c : Nat) (h1 : a ≤ b) (h2 : b ≤ c) : a ≤ c := by omega\n";
        text += "def d" + n + " (x : Nat) : Nat := x + " + n + "\n";
    }
    (void)prelude_env();
    for (auto _ : state) {
        const LeanVerdict verdict = lean_verify_text(text, VerifyOptions{});
        if (verdict.error || verdict.results.size() != 1000) {
            state.SkipWithError(verdict.error ? verdict.error->c_str() : "not every declaration was checked");
            return;
        }
        for (const DeclResult& r : verdict.results)
            if (r.status != DeclStatus::Ok) {
                state.SkipWithError((r.name + ": " + r.message.value_or("")).c_str());
                return;
            }
    }
}
BENCHMARK(BM_CheckThousandDeclarations)->Unit(benchmark::kMillisecond)->UseRealTime(); // the check runs on its own thread

// The prelude as the first check of a process builds it (goal: under 20 ms).
void BM_BuildPrelude(benchmark::State& state)
{
    for (auto _ : state) {
        Environment env = build_prelude();
        benchmark::DoNotOptimize(env);
    }
}
BENCHMARK(BM_BuildPrelude)->Unit(benchmark::kMillisecond);

// `omega` closing x0 <= x50 from a chain of fifty hypotheses (goal: under 50 ms).
void BM_OmegaFiftyHypotheses(benchmark::State& state)
{
    std::string text = "theorem chain";
    for (int i = 0; i <= 50; ++i)
        text += " (x" + std::to_string(i) + " : Nat)";
    for (int i = 0; i < 50; ++i)
        text += " (h" + std::to_string(i) + " : x" + std::to_string(i) + " ≤ x" + std::to_string(i + 1) + ")";
    text += " : x0 ≤ x50 := by omega\n";
    (void)prelude_env();
    for (auto _ : state) {
        const LeanVerdict verdict = lean_verify_text(text, VerifyOptions{});
        if (verdict.results.size() != 1 || verdict.results[0].status != DeclStatus::Ok) {
            state.SkipWithError(verdict.results.empty() ? verdict.error.value_or("no result").c_str()
                                                        : verdict.results[0].message.value_or("failed").c_str());
            return;
        }
    }
}
BENCHMARK(BM_OmegaFiftyHypotheses)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1,000 journals of ordinary talk: each costs the two marker searches (goal: under 200 ms).
void BM_AuditThousandJournalsWithoutLean(benchmark::State& state)
{
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "quarnel-lean-audit-bench-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    std::string body;
    for (int line = 0; line < 40; ++line)
        body += R"({"id":)" + std::to_string(line + 1) +
                R"(,"time":1,"kind":"message","role":"assistant","blocks":[{"t":"text","text":"The parser reads the file, the writer writes it back; nothing here is Lean."}]})" "\n";
    for (int i = 0; i < 1000; ++i) {
        std::string name = std::to_string(i);
        name.insert(0, 1, 's');
        name += ".jsonl";
        std::ofstream(dir / name, std::ios::binary) << body;
    }
    for (auto _ : state) {
        auto audited = lean_audit_run(dir, AuditAll{}, std::nullopt);
        if (!audited || audited->size() != 1000) {
            state.SkipWithError(audited ? "not every journal was read" : audited.error().c_str());
            break;
        }
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_AuditThousandJournalsWithoutLean)->Unit(benchmark::kMillisecond);

} // namespace
