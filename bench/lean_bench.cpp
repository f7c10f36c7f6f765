// The proof kernel's costs: weak-head normalisation until the whole fuel of one declaration is
// spent, and releasing a term of a million nodes.
#include "lean/kernel/check.h"
#include "lean/prelude/prelude.h"

#include <benchmark/benchmark.h>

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

} // namespace
