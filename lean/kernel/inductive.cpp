/*
 * Checks an inductive type declaration and derives its recursor's type and reduction rules. The
 * type's own telescope is read first, giving parameters, indices and the target sort; a
 * provisional declaration then enters the environment so that constructor types can name the type.
 * Each constructor is read in turn into a record of its parameters, fields, recursive fields and
 * result indices. The last step builds the recursor from these records and adds the final
 * declarations. Binders are opened to free variables for reading and abstracted again when a Pi is
 * rebuilt, from the innermost outwards.
 */
#include "lean/kernel/inductive.h"

#include <algorithm>

namespace quarnel::lean {

namespace {

// A binder opened to a free variable: `id` is the local that stands for it in later domains and
// bodies until `pi_over` closes it again.
struct BinderInfo {
    std::string name;
    BinderKind kind;
    Expr domain; // instantiated with the locals before it
    uint64_t id;
};

KernelError invalid_inductive(std::string msg) { return KernelError::of(KernelErrorKind::InvalidInductive, std::move(msg)); }
KernelError non_positive(std::string msg) { return KernelError::of(KernelErrorKind::NonPositive, std::move(msg)); }

std::string last_component(const std::string& name)
{
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// The domain still holds earlier locals as free variables, so a telescope must be rebuilt from its
// last binder to its first: the later, outer calls then abstract those locals inside this domain
// too.
Expr pi_over(const BinderInfo& b, Expr body)
{
    return mk_pi(b.name, b.kind, b.domain, expr_abstract_fvar(body, b.id));
}

struct CtorInfo {
    std::string name;
    Expr type;
    std::vector<BinderInfo> params; // the constructor's own parameter locals
    std::vector<BinderInfo> fields;
    std::vector<RecField> rec_fields;
    std::vector<size_t> rec_field_positions;
    std::vector<Expr> result_indices;
    // Stays true for a constructor without fields; turns false when a field's sort is not zero or
    // was not computed.
    bool all_props = true;
};

// The positivity test of one field type that mentions the inductive type.
KResult<void> check_positivity(const Expr& field, const std::string& ind, const std::string& ctor)
{
    // The walk follows the codomain without instantiating bodies, since only constant names matter
    // here. With T as the type, `Nat → T` passes, `(T → Nat) → T` fails on its domain, and `List
    // T` fails further down because its head is `List`.
    const Expr* cur = &field;
    while (cur->kind() == ExprKind::Pi) {
        if (expr_mentions_const(cur->binder_domain(), ind))
            return std::unexpected(non_positive("`" + ind + "` occurs negatively in constructor `" + ctor + "`"));
        cur = &cur->binder_body();
    }
    AppSpine sp = expr_app_spine(*cur);
    if (sp.head.kind() != ExprKind::Const || sp.head.const_name() != ind)
        return std::unexpected(non_positive("`" + ind + "` occurs non-strictly-positively in `" + ctor + "`"));
    for (const Expr& a : sp.args) {
        if (expr_mentions_const(a, ind))
            return std::unexpected(non_positive("`" + ind + "` occurs in an index/arg of `" + ctor + "`"));
    }
    return {};
}

// State of one addition. `check_type` must run first, then `check_ctor` for index 0 upwards, then
// `finish`, as the later steps read what the earlier ones stored. `env` and `in` are references,
// so both must outlive the object.
struct Adder {
    Environment& env;
    InductiveInput& in;
    KernelLimits limits;
    bool checking;

    LocalContext type_lctx;
    std::vector<BinderInfo> params;
    std::vector<BinderInfo> indices;
    Level sort_level;
    bool is_prop = false;
    std::vector<CtorInfo> ctors;

    KResult<void> check_type()
    {
        TypeChecker tc(env, limits);
        if (checking) {
            if (auto l = type_level(tc, type_lctx, in.type); !l)
                return std::unexpected(std::move(l.error()));
        }
        Expr cur = in.type;
        std::vector<Expr> fvars;
        while (cur.kind() == ExprKind::Pi) {
            // The first `num_params` binders are parameters and the rest indices: for `Π (A :
            // Type) (n : Nat), Type` with `num_params` 1, A is a parameter and n an index.
            Expr dom = expr_instantiate_many(cur.binder_domain(), fvars);
            uint64_t id = local_push(type_lctx, cur.binder_name(), dom);
            BinderInfo b{cur.binder_name(), cur.binder_kind(), dom, id};
            (params.size() < in.num_params ? params : indices).push_back(std::move(b));
            fvars.push_back(mk_fvar(id));
            // Copied out first, because `binder_body` refers into the node that assigning to `cur`
            // may release.
            Expr next = cur.binder_body();
            cur = std::move(next);
        }
        if (params.size() < in.num_params)
            return std::unexpected(invalid_inductive("`" + in.name + "` declared " + std::to_string(in.num_params) +
                                                     " params, but type has only " + std::to_string(params.size())));
        Expr target = expr_instantiate_many(cur, fvars);
        if (target.kind() != ExprKind::Sort) {
            // A target that is not literally a Sort may still reduce to one. Pi binders that
            // appear only after this reduction are not read as indices; such a type is rejected
            // below.
            auto w = whnf(tc.reducer, type_lctx, target, 0);
            if (!w)
                return std::unexpected(std::move(w.error()));
            target = std::move(*w);
        }
        if (target.kind() != ExprKind::Sort)
            return std::unexpected(
                invalid_inductive("`" + in.name + "` must end in a Sort, got `" + expr_to_string(target) + "`"));
        sort_level = target.sort_level();
        // Normalizing first lets a sort such as `imax u 0` count as Prop.
        is_prop = level_normalize(sort_level).is_zero();
        return {};
    }

    // Reads one constructor and appends it to `ctors`. The provisional declaration must already be
    // in the environment: constructor types refer to it, and a constructor named like the type
    // itself is then caught as a duplicate by the first test.
    KResult<void> check_ctor(size_t ctor_index)
    {
        const std::string& N = in.ctors[ctor_index].first;
        const Expr& ctype = in.ctors[ctor_index].second;
        const std::string& I = in.name;
        if (env.contains(N))
            return std::unexpected(KernelError::duplicate(N));
        // The constructors and the recursor share one name space: a repeated name or one that
        // is the recursor's would be overwritten when they are added, and a rule would then
        // stand for another constant.
        if (N == I + ".rec")
            return std::unexpected(KernelError::duplicate(N));
        for (size_t k = 0; k < ctor_index; ++k)
            if (in.ctors[k].first == N)
                return std::unexpected(KernelError::duplicate(N));
        TypeChecker tc(env, limits);
        LocalContext lctx;
        if (checking) {
            if (auto l = type_level(tc, lctx, ctype); !l)
                return std::unexpected(std::move(l.error()));
        }
        CtorInfo info;
        info.name = N;
        info.type = ctype;
        Expr cur = ctype;
        std::vector<Expr> fvars;
        std::vector<uint64_t> ids;
        // The constructor gets parameter locals of its own in a fresh context; `minor_premise`
        // later swaps them for those of the type.
        for (uint64_t p = 0; p < in.num_params; ++p) {
            if (cur.kind() != ExprKind::Pi)
                return std::unexpected(invalid_inductive("constructor `" + N + "` missing parameter " + std::to_string(p)));
            Expr dom = expr_instantiate_many(cur.binder_domain(), fvars);
            uint64_t id = local_push(lctx, params[p].name, dom);
            info.params.push_back(BinderInfo{params[p].name, cur.binder_kind(), dom, id});
            fvars.push_back(mk_fvar(id));
            ids.push_back(id);
            Expr next = cur.binder_body();
            cur = std::move(next);
        }
        // Unchecked input still needs field sorts for a Prop with one constructor, because
        // `all_props` then decides whether the recursor may eliminate into any universe. In the
        // other cases `finish` reaches the same answer whatever the flag says.
        const bool level_test = checking || (is_prop && in.ctors.size() == 1);
        while (cur.kind() == ExprKind::Pi) {
            Expr F = expr_instantiate_many(cur.binder_domain(), fvars);
            const bool recursive = expr_mentions_const(F, I);
            if (checking && recursive) {
                if (auto ok = check_positivity(F, I, N); !ok)
                    return ok;
            }
            if (level_test) {
                auto l = type_level(tc, lctx, F);
                if (!l)
                    return std::unexpected(std::move(l.error()));
                // A field in `Sort 2` does not fit a type in `Sort 1`; a type in Prop is exempt
                // from this bound. `level_geq` also answers false when it cannot prove the bound,
                // and the constructor is then rejected.
                if (!is_prop && checking && !level_geq(level_normalize(sort_level), level_normalize(*l)))
                    return std::unexpected(KernelError::of(
                        KernelErrorKind::UniverseError,
                        "constructor `" + N + "` field `" + cur.binder_name() + "` lives in `Sort " +
                            level_to_string(*l) + "`, exceeding `" + I + "` level `Sort " + level_to_string(sort_level) + "`"));
                if (!l->is_zero())
                    info.all_props = false;
            } else {
                info.all_props = false;
            }
            if (recursive) {
                // Opens the field's own binders to reach its result: `Nat → T` has one binder and
                // the head T. These ids count up from a fixed base, are not pushed to the context,
                // and are abstracted out of the index arguments below.
                Expr g = F;
                std::vector<uint64_t> binder_ids;
                std::vector<Expr> binder_fvars;
                while (g.kind() == ExprKind::Pi) {
                    uint64_t bid = FVAR_FIELD_BINDERS + binder_ids.size();
                    binder_ids.push_back(bid);
                    binder_fvars.push_back(mk_fvar(bid));
                    Expr next = expr_instantiate(g.binder_body(), binder_fvars.back());
                    g = std::move(next);
                }
                AppSpine sp = expr_app_spine(g);
                if (sp.head.kind() == ExprKind::Const && sp.head.const_name() == I) {
                    RecField rf;
                    // At this point `ids` holds the parameters and the earlier fields but not the
                    // current one; the field's own binders follow them.
                    std::vector<uint64_t> all_ids = ids;
                    all_ids.insert(all_ids.end(), binder_ids.begin(), binder_ids.end());
                    for (size_t j = in.num_params; j < sp.args.size(); ++j)
                        rf.index_args.push_back(expr_abstract_fvars(sp.args[j], all_ids));
                    rf.field_pos = info.fields.size();
                    rf.num_binders = binder_ids.size();
                    info.rec_fields.push_back(std::move(rf));
                    info.rec_field_positions.push_back(info.fields.size());
                }
            }
            uint64_t id = local_push(lctx, cur.binder_name(), F);
            info.fields.push_back(BinderInfo{cur.binder_name(), cur.binder_kind(), F, id});
            fvars.push_back(mk_fvar(id));
            ids.push_back(id);
            Expr next = cur.binder_body();
            cur = std::move(next);
        }
        Expr result = expr_instantiate_many(cur, fvars);
        AppSpine sp = expr_app_spine(result);
        if (sp.head.kind() != ExprKind::Const)
            return std::unexpected(invalid_inductive("constructor `" + N + "` must return `" + I + "`, got `" +
                                                     expr_to_string(result) + "`"));
        if (sp.head.const_name() != I || sp.args.size() != in.num_params + indices.size())
            return std::unexpected(invalid_inductive("constructor `" + N + "` return type mismatch for `" + I + "`"));
        for (uint64_t p = 0; p < in.num_params; ++p) {
            // Parameters must come back unchanged and in order; only indices may differ between
            // constructors. With A as parameter, a result `Vec A (succ n)` passes and `Vec Nat n`
            // fails.
            if (!expr_eq(sp.args[p], mk_fvar(info.params[p].id)))
                return std::unexpected(invalid_inductive("constructor `" + N + "` does not preserve inductive parameter"));
        }
        info.result_indices.assign(sp.args.begin() + long(in.num_params), sp.args.end());
        ctors.push_back(std::move(info));
        return {};
    }

    std::vector<Level> own_levels() const
    {
        std::vector<Level> ls;
        for (const std::string& p : in.level_params)
            ls.push_back(Level::param(p));
        return ls;
    }

    // The minor premise of one constructor, over the motive FVar and the constructor's parameters.
    Expr minor_premise(const CtorInfo& c) const
    {
        Expr motive = mk_fvar(FVAR_MOTIVE);
        std::vector<Expr> args;
        for (const BinderInfo& b : c.params)
            args.push_back(mk_fvar(b.id));
        for (const BinderInfo& b : c.fields)
            args.push_back(mk_fvar(b.id));
        // Innermost part: the motive at the result's indices, applied to the constructor with its
        // parameters and fields. For `succ` with a field n, the finished premise is `Π n, motive n
        // → motive (succ n)`.
        Expr body = mk_app(mk_app_many(motive, c.result_indices), mk_app_many(mk_const(c.name, own_levels()), args));
        for (size_t r = c.rec_fields.size(); r-- > 0;) {
            const BinderInfo& field = c.fields[c.rec_field_positions[r]];
            // Π (x_1 … x_n), motive idx (field x_1 … x_n), with the binders of the field's type.
            Expr g = field.domain;
            std::vector<BinderInfo> xs;
            std::vector<Expr> xfvars;
            while (g.kind() == ExprKind::Pi) {
                // Ids restart for each recursive field without a clash, as `pi_over` has closed
                // the previous ones by then.
                uint64_t xid = FVAR_IH_BINDERS + xs.size();
                Expr dom = g.binder_domain(); // already instantiated with the earlier x's below
                xs.push_back(BinderInfo{g.binder_name(), g.binder_kind(), dom, xid});
                xfvars.push_back(mk_fvar(xid));
                Expr next = expr_instantiate(g.binder_body(), xfvars.back());
                g = std::move(next);
            }
            AppSpine sp = expr_app_spine(g);
            // Drops the parameters, which the motive does not take; the `min` keeps the range
            // valid when there are fewer arguments than parameters.
            std::vector<Expr> idx(sp.args.begin() + long(std::min<size_t>(in.num_params, sp.args.size())), sp.args.end());
            Expr H = mk_app(mk_app_many(motive, idx), mk_app_many(mk_fvar(field.id), xfvars));
            for (size_t j = xs.size(); j-- > 0;)
                H = pi_over(xs[j], std::move(H));
            // Nothing in the body refers to `ih`, so its loose indices are raised by one to step
            // over the new binder.
            body = mk_pi("ih", BinderKind::Explicit, std::move(H), expr_lift(body, 1));
        }
        for (size_t f = c.fields.size(); f-- > 0;)
            body = pi_over(c.fields[f], std::move(body));
        // Puts the type's parameter locals in place of the constructor's, because `finish` closes
        // the recursor over the former. Abstracting and then instantiating amounts to a
        // substitution.
        for (size_t p = 0; p < c.params.size() && p < params.size(); ++p) {
            if (c.params[p].id != params[p].id)
                body = expr_instantiate(expr_abstract_fvar(body, c.params[p].id), mk_fvar(params[p].id));
        }
        return body;
    }

    // Builds the recursor type from the inside out; read from the outside it is parameters,
    // motive, minor premises, indices, major premise. For Nat this gives `Π {motive : Nat → Sort
    // u_m} (m_zero : motive zero) (m_succ : Π n, motive n → motive (succ n)) (t : Nat), motive t`.
    KResult<void> finish()
    {
        bool all_props = true;
        for (const CtorInfo& c : ctors)
            all_props = all_props && c.all_props;
        // A Prop eliminates into any universe only with no constructor, or with a single one whose
        // fields are all proofs; otherwise data could depend on which proof was given. Failing
        // that, `motive_level` keeps its default, Zero, so the motive lands in Prop.
        const bool any_universe = !is_prop || ctors.empty() || (ctors.size() == 1 && all_props);
        std::vector<std::string> rec_levels;
        Level motive_level;
        if (any_universe) {
            std::string name = "u_m";
            // A clash would tie the motive's universe to one of the type's own: with `u_m` taken,
            // `u_m1` is tried next.
            for (uint32_t i = 1; std::find(in.level_params.begin(), in.level_params.end(), name) != in.level_params.end(); ++i)
                name = "u_m" + std::to_string(i);
            rec_levels.push_back(name);
            motive_level = Level::param(name);
        }
        rec_levels.insert(rec_levels.end(), in.level_params.begin(), in.level_params.end());

        std::vector<Expr> ps_is;
        for (const BinderInfo& b : params)
            ps_is.push_back(mk_fvar(b.id));
        for (const BinderInfo& b : indices)
            ps_is.push_back(mk_fvar(b.id));
        Expr I_applied = mk_app_many(mk_const(in.name, own_levels()), ps_is);
        std::vector<Expr> index_fvars(ps_is.begin() + long(params.size()), ps_is.end());

        Expr body = mk_app(mk_app_many(mk_fvar(FVAR_MOTIVE), index_fvars), mk_fvar(FVAR_MAJOR));
        body = mk_pi("t", BinderKind::Explicit, I_applied, expr_abstract_fvar(body, FVAR_MAJOR));
        for (size_t i = indices.size(); i-- > 0;)
            body = pi_over(indices[i], std::move(body));
        for (size_t c = ctors.size(); c-- > 0;)
            body = mk_pi("m_" + last_component(ctors[c].name), BinderKind::Explicit, minor_premise(ctors[c]),
                         expr_lift(body, 1));
        Expr M = mk_pi("t", BinderKind::Explicit, I_applied, mk_sort(motive_level));
        for (size_t i = indices.size(); i-- > 0;)
            M = pi_over(indices[i], std::move(M));
        // The motive is closed after the minor premises are wrapped, since they mention it too,
        // and before the parameters, which can occur in its type.
        body = mk_pi("motive", BinderKind::Implicit, std::move(M), expr_abstract_fvar(body, FVAR_MOTIVE));
        for (size_t p = params.size(); p-- > 0;)
            body = pi_over(params[p], std::move(body));

        Declaration ind;
        ind.kind = DeclKind::InductiveDecl;
        ind.name = in.name;
        ind.level_params = in.level_params;
        for (const auto& c : in.ctors)
            ind.ctor_names.push_back(c.first);
        ind.type = in.type;
        ind.num_params = in.num_params;
        ind.num_indices = indices.size();
        ind.is_prop = is_prop;
        env_add(env, std::move(ind));

        Declaration rec;
        rec.kind = DeclKind::RecDecl;
        rec.name = in.name + ".rec";
        rec.inductive = in.name;
        rec.level_params = std::move(rec_levels);
        rec.type = std::move(body);
        rec.num_params = in.num_params;
        rec.num_indices = indices.size();
        rec.num_minors = ctors.size();
        // Rules are pushed in constructor order, so rule c matches constructor index c and minor
        // premise c. The recursor is added last, once its rules are complete.
        for (size_t c = 0; c < ctors.size(); ++c) {
            Declaration cd;
            cd.kind = DeclKind::CtorDecl;
            cd.name = ctors[c].name;
            cd.inductive = in.name;
            cd.level_params = in.level_params;
            cd.type = ctors[c].type;
            cd.num_params = in.num_params;
            cd.num_fields = ctors[c].fields.size();
            cd.ctor_index = c;
            env_add(env, std::move(cd));
            rec.rules.push_back(RecRule{ctors[c].name, ctors[c].rec_fields, ctors[c].fields.size(), c});
        }
        env_add(env, std::move(rec));
        return {};
    }
};

} // namespace

KResult<void> kernel_add_inductive(Environment& env, InductiveInput input, KernelLimits limits, InductiveCheck check)
{
    if (env.contains(input.name))
        return std::unexpected(KernelError::duplicate(input.name));
    if (env.contains(input.name + ".rec"))
        return std::unexpected(KernelError::duplicate(input.name + ".rec"));
    Adder adder{env, input, limits, check == InductiveCheck::Checked, {}, {}, {}, {}, false, {}};
    if (auto ok = adder.check_type(); !ok)
        return ok;
    // Constructor types name the type, so it has to be declared before they are checked.
    // `check_type` has already run by now, so the type's own signature was checked without this
    // entry.
    Declaration provisional;
    provisional.kind = DeclKind::InductiveDecl;
    provisional.name = input.name;
    provisional.level_params = input.level_params;
    for (const auto& c : input.ctors)
        provisional.ctor_names.push_back(c.first);
    provisional.type = input.type;
    provisional.num_params = input.num_params;
    provisional.num_indices = adder.indices.size();
    provisional.is_prop = adder.is_prop;
    env_add(env, std::move(provisional));
    for (size_t c = 0; c < input.ctors.size(); ++c) {
        if (auto ok = adder.check_ctor(c); !ok) {
            // Constructors accepted so far live only in the adder, so removing the type undoes the
            // one change made.
            env_remove(env, input.name);
            return ok;
        }
    }
    return adder.finish();
}

} // namespace quarnel::lean
