// `simp [rules]`: the user's rules as `rw` runs, then passes that each close the goal or make one
// rewrite with a hypothesis or a library equation. It never fails; it leaves the goal as far as
// it got.
#include "lean/tactic/tactic.h"
#include "text/packed_texts.h"

#include <array>

namespace quarnel::lean {

using syntax::Tactic;

namespace {

// Looked up at each use: a name the environment does not declare is skipped.
constexpr auto SIMP_DEFAULT_LEMMAS = text::pack_texts([] {
    return std::array<std::string_view, 19>{
        "Nat.add_zero",    "Nat.zero_add",     "Nat.succ_add",    "Nat.mul_zero",      "Nat.zero_mul",
        "Nat.mul_one",     "Nat.one_mul",      "List.nil_append", "List.cons_append",  "List.append_nil",
        "List.length_nil", "List.length_cons", "List.map_nil",    "List.map_cons",     "Bool.not_not",
        "Bool.true_and",   "Bool.false_and",   "Bool.true_or",    "Bool.false_or",
    };
});

// The only guard against rewriting loops.
constexpr int SIMP_PASS_LIMIT = 12;
// A lemma's opened binders; they never enter a local context.
constexpr uint64_t SIMP_PATTERN_ID_BASE = 80000;
// More binders than this in one statement: the lemma is passed over.
constexpr uint64_t SIMP_MAX_BINDERS = 64;

bool close_main(TacticState& state, const ElabContext& ctx, const Tactic& t)
{
    const TacticGoal& main = state.goals.front();
    LocalContext lctx = local_context_clone(main.context);
    auto p = trivial_prove(ctx, lctx, main.target);
    if (!p)
        return false;
    auto g = goal_take_main(state, t);
    state.assignments[g->meta] = proof_term(std::move(*p));
    return true;
}

void replace_main(TacticState& state, const Tactic& t, RewriteStep step)
{
    auto g = goal_take_main(state, t);
    const uint64_t k = state.next_meta++;
    state.assignments[g->meta] = proof_app(std::move(step.partial), {proof_meta_ref(k)});
    goals_prepend(state, {TacticGoal{std::move(g->context), std::move(step.new_target), k}});
}

// The default lemma `name` instantiated at the first instance of its left side in the target.
std::optional<Expr> lemma_instance(const ElabContext& ctx, std::string_view name, const Expr& target)
{
    const Declaration* d = env_lookup(*ctx.env, name);
    if (!d)
        return std::nullopt;
    std::vector<Level> levels(d->level_params.size(), Level());
    Expr ty = expr_instantiate_level_params(d->type, d->level_params, levels);
    Expr proof = mk_const(std::string(name), levels);
    std::vector<uint64_t> ids;
    while (ty.kind() == ExprKind::Pi) {
        if (ids.size() >= SIMP_MAX_BINDERS)
            return std::nullopt;
        const uint64_t id = SIMP_PATTERN_ID_BASE + ids.size();
        ids.push_back(id);
        ty = expr_instantiate(ty.binder_body(), mk_fvar(id));
    }
    AppSpine sp = expr_app_spine(ty);
    if (sp.head.kind() != ExprKind::Const || sp.head.const_name() != "Eq" || sp.args.size() != 3)
        return std::nullopt;
    PlaceholderAssignment sigma;
    if (!expr_find_instance(sp.args[1], target, ids, sigma))
        return std::nullopt;
    for (uint64_t id : ids) {
        auto it = sigma.find(id);
        if (it == sigma.end())
            return std::nullopt;
        proof = mk_app(std::move(proof), it->second);
    }
    return proof;
}

// One rewrite of the main goal: the first hypothesis that rewrites, else the first lemma.
bool rewrite_once(TacticState& state, const ElabContext& ctx, const Tactic& t)
{
    const TacticGoal& main = state.goals.front();
    for (const auto& entry : main.context.entries) {
        if (auto s = rewrite_target(ctx, main.context, main.target, mk_fvar(entry.id), false)) {
            replace_main(state, t, std::move(*s));
            return true;
        }
    }
    for (std::string_view name : SIMP_DEFAULT_LEMMAS) {
        auto proof = lemma_instance(ctx, name, main.target);
        if (!proof)
            continue;
        if (auto s = rewrite_target(ctx, main.context, main.target, *proof, false)) {
            replace_main(state, t, std::move(*s));
            return true;
        }
    }
    return false;
}

} // namespace

ElabResult<void> tactic_simp(TacticState& state, const ElabContext& ctx, const Tactic& t)
{
    for (const syntax::RwRule& rule : t.rules) {
        if (state.goals.empty())
            return {};
        // A rule that does not elaborate or does not match is passed over.
        if (rw_apply_rule(state, ctx, t, rule))
            rw_close_by_rfl(state, ctx, t);
    }
    for (int pass = 0; pass < SIMP_PASS_LIMIT; ++pass) {
        if (state.goals.empty())
            return {};
        if (close_main(state, ctx, t))
            return {};
        if (!rewrite_once(state, ctx, t))
            break;
    }
    if (!state.goals.empty())
        (void)close_main(state, ctx, t);
    return {};
}

} // namespace quarnel::lean
