// `match` with one scrutinee: one recursor application with one minor premise per constructor,
// taken from the alternative that names it or the first wildcard, and a constant motive.
#include "lean/elab/elab.h"

namespace quarnel::lean {

using syntax::Pattern;
using syntax::PatternKind;
using syntax::Term;

namespace {

std::string short_name_of(const std::string& name)
{
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Tells whether a pattern names this constructor outright; elab_match takes the first alternative
// for which this holds.
bool pattern_selects(const Pattern& p, const std::string& ctor)
{
    switch (p.kind) {
    // A wildcard answers no, so that elab_match turns to it only after no alternative has named
    // the constructor.
    case PatternKind::PatWildcard: return false;
    case PatternKind::PatNumber: return ctor == (p.value == 0 ? "Nat.zero" : "Nat.succ");
    case PatternKind::PatCtor: {
        const std::string last = short_name_of(ctor);
        // Three spellings are accepted: for `Option.some` they are `Option.some`, `some` and
        // `.some`.
        return p.name == ctor || p.name == last || p.name == "." + last;
    }
    case PatternKind::PatCons: return ctor == "List.cons";
    case PatternKind::PatNil: return ctor == "List.nil";
    case PatternKind::PatPair: return ctor == "Prod.mk";
    }
    return false;
}

// Gives one name per sub-pattern, by position, so that entry j belongs to field j. A sub-pattern
// that is not a bare name yields `_`, which keeps the later names in place.
std::vector<std::string> field_names_of(const Pattern& p)
{
    auto name_of = [](const Pattern& sub) {
        return sub.kind == PatternKind::PatCtor && sub.args.empty() ? sub.name : std::string("_");
    };
    std::vector<std::string> names;
    switch (p.kind) {
    case PatternKind::PatCtor:
    case PatternKind::PatCons:
    case PatternKind::PatPair:
        for (const Pattern& sub : p.args)
            names.push_back(name_of(sub));
        break;
    case PatternKind::PatWildcard:
    case PatternKind::PatNumber:
    case PatternKind::PatNil: break;
    }
    return names;
}

} // namespace

// Builds `I.rec params motive minors scrutinee`. The result type R is the expected type if there
// is one; otherwise it is the inferred type of the first right-hand side, and later ones are
// elaborated against it. Locals pushed for one constructor are popped before the next, and also on
// both error exits that follow the pushes.
ElabResult<Expr> elab_match(const ElabContext& ctx, LocalContext& lctx, const Term& term, const std::optional<Expr>& expected)
{
    auto s = elaborate_term(ctx, lctx, *term.a, std::nullopt);
    if (!s)
        return s;
    auto st = infer_type(ctx, lctx, *s);
    if (!st)
        return std::unexpected(kernel_error_at(term, st.error()));
    // Normalising exposes the inductive type's name when the scrutinee's type is written through a
    // definition.
    auto T = elab_whnf(ctx, lctx, *st);
    if (!T)
        return std::unexpected(kernel_error_at(term, T.error()));
    AppSpine sp = expr_app_spine(*T);
    if (sp.head.kind() != ExprKind::Const)
        return std::unexpected(elab_error_at(term, "`match` scrutinee `" + expr_to_string(*T) + "` is not an inductive type"));
    const std::string& I = sp.head.const_name();
    const Declaration* ind = env_lookup(*ctx.env, I);
    if (!ind || ind->kind != DeclKind::InductiveDecl)
        return std::unexpected(elab_error_at(term, "`" + I + "` is not inductive"));
    const Declaration* rec = env_lookup(*ctx.env, I + ".rec");
    if (!rec || rec->kind != DeclKind::RecDecl)
        return std::unexpected(elab_error_at(term, "no recursor for `" + I + "`"));
    const size_t P = std::min<size_t>(ind->num_params, sp.args.size());
    if (P < ind->num_params)
        return std::unexpected(elab_error_at(term, "`match` scrutinee `" + expr_to_string(*T) +
                                                       "` does not give every parameter of `" + I + "`"));
    std::optional<Expr> R = expected;
    std::vector<Expr> minors;
    // Walks the constructors in declaration order, not the alternatives in source order, because
    // the recursor takes its minor premises that way.
    for (const std::string& C : ind->ctor_names) {
        const syntax::MatchArm* arm = nullptr;
        for (const syntax::MatchArm& a : term.arms) {
            if (pattern_selects(a.pattern, C)) {
                arm = &a;
                break;
            }
        }
        // With `| _ => a | .zero => b`, `Nat.zero` still gets b, and only `Nat.succ` falls back to
        // a.
        if (!arm) {
            for (const syntax::MatchArm& a : term.arms) {
                if (a.pattern.kind == PatternKind::PatWildcard) {
                    arm = &a;
                    break;
                }
            }
        }
        if (!arm)
            return std::unexpected(elab_error_at(term, "non-exhaustive `match`: missing `" + C + "`"));
        const Declaration* cd = env_lookup(*ctx.env, C);
        if (!cd || cd->kind != DeclKind::CtorDecl)
            return std::unexpected(elab_error_at(term, "unknown ctor `" + C + "`"));
        Expr ctype = expr_instantiate_level_params(cd->type, cd->level_params, sp.head.const_levels());
        // Fixes the parameters to the scrutinee's own and leaves the fields: for `List Nat`, the
        // type of `List.cons` becomes `Nat -> List Nat -> List Nat`.
        for (size_t i = 0; i < P && ctype.kind() == ExprKind::Pi; ++i) {
            Expr next = expr_instantiate(ctype.binder_body(), sp.args[i]);
            ctype = std::move(next);
        }
        const std::vector<std::string> names = field_names_of(arm->pattern);
        std::vector<LocalBinder> binders;
        std::vector<std::string> recursive;
        for (size_t j = 0; ctype.kind() == ExprKind::Pi; ++j) {
            // A wildcard supplies no names, so the constructor's own binder names are used.
            const std::string name = j < names.size() ? names[j] : ctype.binder_name();
            uint64_t id = local_push(lctx, name, ctype.binder_domain());
            binders.push_back(LocalBinder{name, ctype.binder_domain(), ctype.binder_kind(), id});
            if (expr_mentions_const(ctype.binder_domain(), I))
                recursive.push_back(name);
            Expr next = expr_instantiate(ctype.binder_body(), mk_fvar(id));
            ctype = std::move(next);
        }
        // Induction hypotheses come after all the fields, in field order, to match the binder
        // order of the recursor's minor premise.
        for (const std::string& field : recursive) {
            Expr ih_type = R ? *R : mk_const("Nat");
            uint64_t id = local_push(lctx, "_ih_" + field, ih_type);
            binders.push_back(LocalBinder{"_ih_" + field, std::move(ih_type), BinderKind::Explicit, id});
        }
        auto rhs = elaborate_term(ctx, lctx, *arm->rhs, R);
        if (!rhs) {
            pop_binders(lctx, binders.size());
            return rhs;
        }
        if (!R) {
            // This must run before the pop, since the right-hand side may mention the field
            // locals.
            auto rt = infer_type(ctx, lctx, *rhs);
            if (!rt) {
                pop_binders(lctx, binders.size());
                return std::unexpected(ElabError{kernel_error_text(rt.error()), arm->line, arm->col});
            }
            R = std::move(*rt);
        }
        pop_binders(lctx, binders.size());
        minors.push_back(close_lambda_over(binders, std::move(*rhs)));
    }
    // R is still unset only when the type has no constructors and no type was expected.
    if (!R)
        return std::unexpected(elab_error_at(term, "empty match"));
    auto u = sort_level_of(ctx, lctx, *R);
    if (!u)
        return std::unexpected(kernel_error_at(term, u.error()));
    std::vector<Level> levels;
    // One level parameter more than the type has means that the recursor can eliminate into any
    // universe; that extra level is the motive's and goes first.
    if (rec->level_params.size() == sp.head.const_levels().size() + 1)
        levels.push_back(*u);
    levels.insert(levels.end(), sp.head.const_levels().begin(), sp.head.const_levels().end());
    // R moves under the motive's binder, so its loose indices are lifted by one.
    Expr motive = mk_lam("_", BinderKind::Explicit, *T, expr_lift(*R, 1));
    Expr result = mk_app_many(mk_const(rec->name, std::move(levels)), std::span<const Expr>(sp.args.data(), P));
    result = mk_app(std::move(result), std::move(motive));
    for (Expr& m : minors)
        result = mk_app(std::move(result), std::move(m));
    return mk_app(std::move(result), std::move(*s));
}

} // namespace quarnel::lean
