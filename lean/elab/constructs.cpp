// The term elaborator's constructs: functions, ∃, let and have, if, operators, negations,
// lists, pairs, anonymous constructors, projections, by blocks, calc and ascriptions. Each maps
// to a fixed pattern of prelude constants; the kernel checks the result afterwards.
#include "lean/elab/elab.h"

#include "platform/error.h"

namespace quarnel::lean {

using syntax::BinOp;
using syntax::Term;
using syntax::TermKind;

namespace {

// Elaborates the compound surface forms into core terms, with elab_construct choosing a helper by
// term kind. The helpers hand their subterms to elaborate_term, passing an expected type down
// where one is known, and use infer_type and elab_whnf to find the type arguments and universe
// levels the constants need. Locals that a helper pushes onto the shared context have to be popped
// again on success and on failure, since the caller goes on using it. Errors travel back through
// ElabResult, while a term kind that does not belong here is fatal.
ElabResult<Expr> elab_fun(const ElabContext& ctx, LocalContext& lctx, const Term& term, const std::optional<Expr>& expected)
{
    std::optional<Expr> exp;
    if (expected) {
        auto w = elab_whnf(ctx, lctx, *expected);
        // An expected type that fails to reduce is treated as absent rather than as an error,
        // because it only guides the elaboration.
        if (w)
            exp = std::move(*w);
    }
    bool untyped = false;
    size_t name_count = 0;
    for (const syntax::BinderGroup& g : term.binders) {
        untyped = untyped || !g.type;
        name_count += g.names.size();
    }
    InferredTypes inferred;
    if (untyped) {
        std::optional<Expr> body_expected = exp;
        // The inference wants the type of the body, so one Pi is removed per bound name. If there
        // are fewer Pis than names, it runs without an expected type.
        for (size_t i = 0; i < name_count && body_expected; ++i) {
            if (body_expected->kind() == ExprKind::Pi) {
                Expr next = body_expected->binder_body();
                body_expected = std::move(next);
            } else {
                body_expected.reset();
            }
        }
        inferred = infer_untyped_binder_types(ctx, lctx, term.binders, *term.a, body_expected);
    }
    std::vector<LocalBinder> binders;
    // `binders` holds exactly the locals pushed so far, so its size is the number to pop. The push
    // and the append below must stay paired for this to hold.
    auto fail = [&](ElabError e) -> ElabResult<Expr> {
        pop_binders(lctx, binders.size());
        return std::unexpected(std::move(e));
    };
    for (const syntax::BinderGroup& g : term.binders) {
        for (const std::string& name : g.names) {
            Expr type;
            // The sources are tried in order: the written type, the domain of the expected type,
            // the type inferred from use, then Nat. A written type is elaborated again for each
            // name of its group, in a context that already contains the names before it.
            if (g.type) {
                auto t = elaborate_term(ctx, lctx, *g.type, std::nullopt);
                if (!t)
                    return fail(std::move(t.error()));
                type = std::move(*t);
            } else if (exp && exp->kind() == ExprKind::Pi) {
                type = exp->binder_domain();
            } else if (auto it = inferred.find(name); it != inferred.end()) {
                type = it->second;
            } else {
                type = mk_const("Nat");
            }
            uint64_t id = local_push(lctx, name, type);
            binders.push_back(LocalBinder{name, type, g.kind, id});
            // The expected type moves on by one Pi per name, even when the binder has a written
            // type. Its codomain is instantiated with the new local so that later domains and the
            // body can refer to it.
            if (exp && exp->kind() == ExprKind::Pi) {
                auto w = elab_whnf(ctx, lctx, expr_instantiate(exp->binder_body(), mk_fvar(id)));
                if (w)
                    exp = std::move(*w);
                else
                    exp.reset();
            } else {
                exp.reset();
            }
        }
    }
    auto body = elaborate_term(ctx, lctx, *term.a, exp);
    if (!body)
        return fail(std::move(body.error()));
    // Popping first is fine because close_lambda_over works from the recorded binders and not from
    // the context.
    pop_binders(lctx, binders.size());
    return close_lambda_over(binders, std::move(*body));
}

ElabResult<Expr> elab_exists(const ElabContext& ctx, LocalContext& lctx, const Term& term)
{
    // The body of an existential is a proposition, so Prop is what the inference pushes down.
    InferredTypes inferred = infer_untyped_binder_types(ctx, lctx, term.binders, *term.a, mk_prop());
    auto binders = elab_binder_groups(ctx, lctx, term.binders, inferred);
    if (!binders)
        return std::unexpected(std::move(binders.error()));
    auto body = elaborate_term(ctx, lctx, *term.a, std::nullopt);
    if (!body) {
        pop_binders(lctx, binders->size());
        return body;
    }
    Expr result = std::move(*body);
    // Wraps from the innermost binder outwards, so `∃ x y, p` becomes `Exists (fun x => Exists
    // (fun y => p))`.
    for (size_t i = binders->size(); i-- > 0;) {
        const LocalBinder& b = (*binders)[i];
        // The type of a binder was elaborated before that binder came into scope, so its level can
        // be found after the pop. Exactly i locals are left then, which is the number to remove on
        // failure.
        local_pop(lctx);
        auto u = sort_level_of(ctx, lctx, b.type);
        if (!u) {
            pop_binders(lctx, i);
            return std::unexpected(kernel_error_at(term, u.error()));
        }
        Expr lam = mk_lam(b.name, b.kind, b.type, expr_abstract_fvar(result, b.id));
        result = mk_app2(mk_const("Exists", {*u}), b.type, std::move(lam));
    }
    return result;
}

// Serves both `let` and `have`. A written type is elaborated first and guides the value; without
// one, the type is inferred from the value.
ElabResult<Expr> elab_let(const ElabContext& ctx, LocalContext& lctx, const std::string& name, const Term* type_term,
                          const Term& value_term, const Term& body_term, const std::optional<Expr>& expected)
{
    Expr T, v;
    if (type_term) {
        auto t = elaborate_term(ctx, lctx, *type_term, std::nullopt);
        if (!t)
            return t;
        auto e = elaborate_term(ctx, lctx, value_term, *t);
        if (!e)
            return e;
        T = std::move(*t);
        v = std::move(*e);
    } else {
        auto e = elaborate_term(ctx, lctx, value_term, std::nullopt);
        if (!e)
            return e;
        auto t = infer_type(ctx, lctx, *e);
        if (!t)
            return std::unexpected(kernel_error_at(value_term, t.error()));
        T = std::move(*t);
        v = std::move(*e);
    }
    // The local carries its value, so the definition is part of the context while the body is
    // elaborated.
    uint64_t id = local_push(lctx, name, T, v);
    auto body = elaborate_term(ctx, lctx, body_term, expected);
    // Popped before the result is examined, so that the failure path removes the local too.
    local_pop(lctx);
    if (!body)
        return body;
    return mk_let(name, std::move(T), std::move(v), expr_abstract_fvar(*body, id));
}

ElabResult<Expr> elab_if(const ElabContext& ctx, LocalContext& lctx, const Term& term, const std::optional<Expr>& expected)
{
    auto c = elaborate_term(ctx, lctx, *term.a, mk_const("Bool"));
    if (!c)
        return c;
    auto t = elaborate_term(ctx, lctx, *term.b, expected);
    if (!t)
        return t;
    auto e = elaborate_term(ctx, lctx, *term.c, expected);
    if (!e)
        return e;
    Expr R;
    // Without an expected type, the `then` branch decides the result type; the `else` branch is
    // not compared with it here.
    if (expected) {
        R = *expected;
    } else {
        auto rt = infer_type(ctx, lctx, *t);
        if (!rt)
            return std::unexpected(kernel_error_at(term, rt.error()));
        R = std::move(*rt);
    }
    auto u = sort_level_of(ctx, lctx, R);
    if (!u)
        return std::unexpected(kernel_error_at(term, u.error()));
    // The motive ignores its argument, but R still moves under a binder and has to be lifted by
    // one.
    Expr motive = mk_lam("_", BinderKind::Explicit, mk_const("Bool"), expr_lift(R, 1));
    // `Bool.rec` takes the case for false before the one for true, hence the `else` branch comes
    // first.
    return mk_app4(mk_const("Bool.rec", {*u}), std::move(motive), std::move(*e), std::move(*t), std::move(*c));
}

// The operators for which elab_binop lets an Int operand on one side influence how the other side
// is read.
bool is_comparison_or_arith(BinOp op)
{
    switch (op) {
    case BinOp::EqOp:
    case BinOp::NeOp:
    case BinOp::LeOp:
    case BinOp::LtOp:
    case BinOp::GeOp:
    case BinOp::GtOp:
    case BinOp::AddOp:
    case BinOp::SubOp: return true;
    default: return false;
    }
}

ElabResult<Expr> elab_binop(const ElabContext& ctx, LocalContext& lctx, const Term& term)
{
    const BinOp op = term.op;
    const Term& ta = *term.a;
    const Term& tb = *term.b;
    Expr a, b;
    if (is_comparison_or_arith(op)) {
        auto ea = elaborate_term(ctx, lctx, ta, std::nullopt);
        if (!ea)
            return ea;
        a = std::move(*ea);
        auto type_a = infer_type(ctx, lctx, a);
        // An Int on the left makes the right side elaborate against Int, so the literal in `i + 1`
        // is read as an integer.
        if (type_a && is_int_type(ctx, lctx, *type_a)) {
            auto eb = elaborate_term(ctx, lctx, tb, mk_const("Int"));
            if (!eb)
                return eb;
            b = std::move(*eb);
        } else {
            // A list literal compared with a term takes that term's type. In `xs = []` the empty
            // list has no element to learn from and elab_list would fall back to Nat.
            const bool against_a = (op == BinOp::EqOp || op == BinOp::NeOp) && tb.kind == TermKind::ListLit && type_a;
            auto eb = elaborate_term(ctx, lctx, tb, against_a ? std::optional<Expr>(*type_a) : std::nullopt);
            if (!eb)
                return eb;
            b = std::move(*eb);
            auto type_b = infer_type(ctx, lctx, b);
            // The left side was elaborated before the type of the right was known, so in `0 < i`
            // with `i : Int` the literal is elaborated a second time. Other left sides are kept as
            // they are.
            if (type_b && is_int_type(ctx, lctx, *type_b) && ta.kind == TermKind::Number) {
                auto again = elaborate_term(ctx, lctx, ta, mk_const("Int"));
                if (!again)
                    return again;
                a = std::move(*again);
            }
        }
    } else if (op == BinOp::AppendOp) {
        auto ea = elaborate_term(ctx, lctx, ta, std::nullopt);
        if (!ea)
            return ea;
        a = std::move(*ea);
        auto type_a = infer_type(ctx, lctx, a);
        // The left list's type guides the right, so that `xs ++ []` gets the element type of xs.
        auto eb = elaborate_term(ctx, lctx, tb, type_a ? std::optional<Expr>(*type_a) : std::nullopt);
        if (!eb)
            return eb;
        b = std::move(*eb);
    } else {
        auto ea = elaborate_term(ctx, lctx, ta, std::nullopt);
        if (!ea)
            return ea;
        auto eb = elaborate_term(ctx, lctx, tb, std::nullopt);
        if (!eb)
            return eb;
        a = std::move(*ea);
        b = std::move(*eb);
    }
    // These constants do not depend on the operand types, so they are built before a type is
    // inferred; the second switch handles the operators that need one.
    switch (op) {
    case BinOp::IffOp: return mk_app2(mk_const("Iff"), a, b);
    case BinOp::OrOp: return mk_app2(mk_const("Or"), a, b);
    case BinOp::AndOp: return mk_app2(mk_const("And"), a, b);
    case BinOp::BoolOrOp: return mk_app2(mk_const("Bool.or"), a, b);
    case BinOp::BoolAndOp: return mk_app2(mk_const("Bool.and"), a, b);
    case BinOp::MulOp: return mk_app2(mk_const("Nat.mul"), a, b);
    default: break;
    }
    auto T = infer_type(ctx, lctx, a);
    if (!T)
        return std::unexpected(kernel_error_at(term, T.error()));
    // The left operand alone decides between the Nat and Int constants. This relies on the code
    // above having already turned a literal on the left into Int when the right is Int.
    const bool is_int = is_int_type(ctx, lctx, *T);
    auto name = [&](const char* nat, const char* integer) { return mk_const(is_int ? integer : nat); };
    switch (op) {
    case BinOp::EqOp:
    case BinOp::NeOp: {
        auto u = sort_level_of(ctx, lctx, *T);
        if (!u)
            return std::unexpected(kernel_error_at(term, u.error()));
        return mk_app3(mk_const(op == BinOp::EqOp ? "Eq" : "Ne", {*u}), *T, a, b);
    }
    case BinOp::LeOp: return mk_app2(name("Nat.le", "Int.le"), a, b);
    case BinOp::LtOp: return mk_app2(name("Nat.lt", "Int.lt"), a, b);
    // `a ≥ b` is stated as `b ≤ a`, the same form the calc table uses, so that proofs of one fit
    // the other.
    case BinOp::GeOp: return mk_app2(name("Nat.le", "Int.le"), b, a);
    case BinOp::GtOp: return mk_app2(name("Nat.lt", "Int.lt"), b, a);
    case BinOp::AddOp: return mk_app2(name("Nat.add", "Int.add"), a, b);
    case BinOp::SubOp: return mk_app2(name("Nat.sub", "Int.sub"), a, b);
    case BinOp::ConsOp: {
        auto u = sort_level_of(ctx, lctx, *T);
        if (!u)
            return std::unexpected(kernel_error_at(term, u.error()));
        // T is the head's type and `List` counts levels from Type: Nat lives in `Sort 1`, so
        // `List.cons` gets level 0.
        return mk_app3(mk_const("List.cons", {level_pred(*u)}), *T, a, b);
    }
    case BinOp::AppendOp: {
        auto w = elab_whnf(ctx, lctx, *T);
        if (!w)
            return std::unexpected(kernel_error_at(term, w.error()));
        // Element type and universe levels are taken from the reduced type of the left operand,
        // which must be `List` applied to one argument.
        AppSpine sp = expr_app_spine(*w);
        if (sp.head.kind() != ExprKind::Const || sp.head.const_name() != "List" || sp.args.size() != 1)
            return std::unexpected(elab_error_at(term, "`++` expects `List` operands"));
        return mk_app3(mk_const("List.append", sp.head.const_levels()), sp.args[0], a, b);
    }
    default: break;
    }
    fatal("internal error: entered unreachable code");
}

ElabResult<Expr> elab_negate(const ElabContext& ctx, LocalContext& lctx, const Term& term)
{
    const Term& a = *term.a;
    if (a.kind == TermKind::Number) {
        // `Int.negSucc n` stands for -(n + 1), so `-3` becomes `Int.negSucc 2`. Zero has no such
        // form and goes through `Int.ofNat`; the test also keeps the subtraction from wrapping.
        if (a.value > 0)
            return mk_app(mk_const("Int.negSucc"), nat_term(a.value - 1));
        return mk_app(mk_const("Int.ofNat"), mk_const("Nat.zero"));
    }
    auto e = elaborate_term(ctx, lctx, a, mk_const("Int"));
    if (!e)
        return e;
    return mk_app(mk_const("Int.neg"), std::move(*e));
}

// The element type comes from the expected list type or, when nothing is expected, from the first
// element. An empty list without an expected type uses Nat, as does a literal whose expected type
// is not a `List`.
ElabResult<Expr> elab_list(const ElabContext& ctx, LocalContext& lctx, const Term& term, const std::optional<Expr>& expected)
{
    Expr alpha = mk_const("Nat");
    Level u = Level::zero();
    if (expected) {
        auto w = elab_whnf(ctx, lctx, *expected);
        if (w) {
            AppSpine sp = expr_app_spine(*w);
            if (sp.head.kind() == ExprKind::Const && sp.head.const_name() == "List" && sp.args.size() == 1) {
                alpha = sp.args[0];
                u = sp.head.const_levels().empty() ? Level::zero() : sp.head.const_levels()[0];
            }
        }
    } else if (!term.elems.empty()) {
        // Elaborated here just for its type; the loop below elaborates the element again, this
        // time against `alpha`.
        auto first = elaborate_term(ctx, lctx, *term.elems[0], std::nullopt);
        if (!first)
            return first;
        auto t = infer_type(ctx, lctx, *first);
        if (!t)
            return std::unexpected(kernel_error_at(term, t.error()));
        auto s = sort_level_of(ctx, lctx, *t);
        if (!s)
            return std::unexpected(kernel_error_at(term, s.error()));
        alpha = std::move(*t);
        u = level_pred(*s);
    }
    Expr list = mk_app(mk_const("List.nil", {u}), alpha);
    // Built from the back, because each `List.cons` wraps a finished tail: `[a, b]` becomes cons a
    // (cons b nil). When several elements are wrong, the last one is therefore reported.
    for (size_t i = term.elems.size(); i-- > 0;) {
        auto x = elaborate_term(ctx, lctx, *term.elems[i], alpha);
        if (!x)
            return x;
        list = mk_app3(mk_const("List.cons", {u}), alpha, std::move(*x), std::move(list));
    }
    return list;
}

ElabResult<Expr> elab_pair(const ElabContext& ctx, LocalContext& lctx, const Term& term)
{
    auto a = elaborate_term(ctx, lctx, *term.a, std::nullopt);
    if (!a)
        return a;
    auto b = elaborate_term(ctx, lctx, *term.b, std::nullopt);
    if (!b)
        return b;
    auto A = infer_type(ctx, lctx, *a);
    if (!A)
        return std::unexpected(kernel_error_at(*term.a, A.error()));
    auto B = infer_type(ctx, lctx, *b);
    if (!B)
        return std::unexpected(kernel_error_at(*term.b, B.error()));
    // `Prod` also counts levels from Type, so the sort level is lowered by one. If the level
    // cannot be computed, level one is assumed, which yields 0.
    auto level_of = [&](const Expr& t) {
        auto s = sort_level_of(ctx, lctx, t);
        return level_pred(s ? *s : level_one());
    };
    return mk_app4(mk_const("Prod.mk", {level_of(*A), level_of(*B)}), *A, *B, std::move(*a), std::move(*b));
}

ElabResult<Expr> elab_anon_ctor(const ElabContext& ctx, LocalContext& lctx, const Term& term, const std::optional<Expr>& expected)
{
    if (!expected)
        return std::unexpected(elab_error_at(term, "anonymous constructor `⟨...⟩` requires an expected type"));
    auto w = elab_whnf(ctx, lctx, *expected);
    if (!w)
        return std::unexpected(kernel_error_at(term, w.error()));
    AppSpine sp = expr_app_spine(*w);
    if (sp.head.kind() != ExprKind::Const)
        return std::unexpected(elab_error_at(term, "expected inductive type for `⟨...⟩`"));
    const std::string& head = sp.head.const_name();
    // `Iff` is served before the inductive lookup, with its two directions as expected types: `⟨f,
    // g⟩` for `p ↔ q` reads f as `p → q` and g as `q → p`. With another number of elements it
    // falls through to the general path.
    if (head == "Iff" && sp.args.size() == 2 && term.elems.size() == 2) {
        const Expr& p = sp.args[0];
        const Expr& q = sp.args[1];
        auto x1 = elaborate_term(ctx, lctx, *term.elems[0], mk_arrow(p, q));
        if (!x1)
            return x1;
        auto x2 = elaborate_term(ctx, lctx, *term.elems[1], mk_arrow(q, p));
        if (!x2)
            return x2;
        return mk_app4(mk_const("Iff.intro"), p, q, std::move(*x1), std::move(*x2));
    }
    const Declaration* ind = env_lookup(*ctx.env, head);
    if (!ind || ind->kind != DeclKind::InductiveDecl)
        return std::unexpected(elab_error_at(term, "`" + head + "` is not inductive"));
    if (ind->ctor_names.empty())
        return std::unexpected(elab_error_at(term, "`" + head + "` has no constructor"));
    // The parameters come from the expected type and any index arguments after them are left out.
    // For `And p q` with two parameters the function is `And.intro p q`, and the written elements
    // become its remaining arguments. The first declared constructor is the one used.
    const size_t P = std::min<size_t>(ind->num_params, sp.args.size());
    Expr fn = mk_app_many(mk_const(ind->ctor_names[0], sp.head.const_levels()), std::span<const Expr>(sp.args.data(), P));
    auto fn_type = infer_type(ctx, lctx, fn);
    if (!fn_type)
        return std::unexpected(kernel_error_at(term, fn_type.error()));
    std::vector<const Term*> args;
    for (const syntax::TermPtr& e : term.elems)
        args.push_back(e.get());
    return elab_apply_args(ctx, lctx, std::move(fn), std::move(*fn_type), args, false, expected, term);
}

// Reads a field name as a decimal number: "12" goes through 1 to 12. An empty text, a lone "+" or
// another character gives no value, so the caller treats the text as a name.
std::optional<uint64_t> field_index(const std::string& text)
{
    std::string_view digits = text;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // On overflow the text is not taken as an index; wrapping round could otherwise turn a
        // huge number into a small valid field.
        if (__builtin_mul_overflow(value, uint64_t(10), &value) || __builtin_add_overflow(value, uint64_t(c - '0'), &value))
            return std::nullopt;
    }
    return value;
}

ElabResult<Expr> elab_projection(const ElabContext& ctx, LocalContext& lctx, const Term& term)
{
    auto e = elaborate_term(ctx, lctx, *term.a, std::nullopt);
    if (!e)
        return e;
    auto t = infer_type(ctx, lctx, *e);
    if (!t)
        return std::unexpected(kernel_error_at(term, t.error()));
    auto w = elab_whnf(ctx, lctx, *t);
    if (!w)
        return std::unexpected(kernel_error_at(term, w.error()));
    AppSpine sp = expr_app_spine(*w);
    if (sp.head.kind() != ExprKind::Const)
        return std::unexpected(elab_error_at(term, "cannot project `." + term.name + "` from `" + expr_to_string(*w) + "`"));
    const std::string& head = sp.head.const_name();
    // Surface fields count from 1 and core projections from 0, so `.1` becomes index 0. `.0` is
    // not an index and goes on to the name lookup.
    if (auto i = field_index(term.name); i && *i >= 1)
        return mk_proj(head, *i - 1, std::move(*e));
    std::string name = head + "." + term.name;
    if (!ctx.env->contains(name))
        return std::unexpected(elab_error_at(term, "unknown projection `." + term.name + "` on `" + head + "`"));
    // A named field is a function in the namespace of the type, applied first to the type's
    // arguments and then to the value: `p.fst` with `p : Prod A B` becomes `Prod.fst A B p`.
    return mk_app(mk_app_many(mk_const(name, sp.head.const_levels()), sp.args), std::move(*e));
}

ElabResult<Expr> elab_by(const ElabContext& ctx, LocalContext& lctx, const Term& term, const std::optional<Expr>& expected)
{
    if (!expected)
        return std::unexpected(elab_error_at(term, "`by` tactic block requires a known goal type"));
    // The tactic runner is supplied through the context and may be unset, so it is tested before
    // the call.
    if (!ctx.tactics)
        return std::unexpected(elab_error_at(term, "tactic proofs (`by`) are not available yet"));
    return ctx.tactics(ctx, lctx, term, *expected);
}

} // namespace

// Forms that receive no expected type here, such as operators and pairs, take their types from
// their operands alone.
ElabResult<Expr> elab_construct(const ElabContext& ctx, LocalContext& lctx, const Term& term, const std::optional<Expr>& expected)
{
    switch (term.kind) {
    case TermKind::Fun: return elab_fun(ctx, lctx, term, expected);
    case TermKind::Exists: return elab_exists(ctx, lctx, term);
    case TermKind::LetIn: return elab_let(ctx, lctx, term.name, term.a.get(), *term.b, *term.c, expected);
    case TermKind::HaveIn:
        // An unnamed `have` binds its result as `this`, so the body can still refer to it.
        return elab_let(ctx, lctx, term.name.empty() ? "this" : term.name, term.a.get(), *term.b, *term.c, expected);
    case TermKind::IfThenElse: return elab_if(ctx, lctx, term, expected);
    case TermKind::MatchWith: return elab_match(ctx, lctx, term, expected);
    case TermKind::BinaryOp: return elab_binop(ctx, lctx, term);
    case TermKind::NotOp: {
        auto a = elaborate_term(ctx, lctx, *term.a, std::nullopt);
        if (!a)
            return a;
        return mk_app(mk_const("Not"), std::move(*a));
    }
    case TermKind::Negate: return elab_negate(ctx, lctx, term);
    case TermKind::ListLit: return elab_list(ctx, lctx, term, expected);
    case TermKind::PairLit: return elab_pair(ctx, lctx, term);
    case TermKind::AnonCtor: return elab_anon_ctor(ctx, lctx, term, expected);
    case TermKind::FieldAccess: return elab_projection(ctx, lctx, term);
    case TermKind::ByTactics: return elab_by(ctx, lctx, term, expected);
    case TermKind::CalcChain: {
        auto chain = elab_calc(ctx, lctx, term.line, term.col, term.steps);
        if (!chain)
            return std::unexpected(std::move(chain.error()));
        // The relation kind and the statement of the chain are dropped; the proof term alone
        // stands for the whole expression.
        return std::move(chain->proof);
    }
    case TermKind::TypeAscription: {
        auto type = elaborate_term(ctx, lctx, *term.b, std::nullopt);
        if (!type)
            return type;
        // The ascribed type guides the elaboration and leaves no node of its own in the result.
        return elaborate_term(ctx, lctx, *term.a, *type);
    }
    // These kinds have to be handled before this function is called; reaching them falls through
    // to the fatal error. They are listed instead of covered by a default, so that a compiler can
    // warn when a new kind is left out.
    case TermKind::NameRef:
    case TermKind::ExplicitRef:
    case TermKind::Number:
    case TermKind::SortLit:
    case TermKind::Hole:
    case TermKind::Sorry:
    case TermKind::Application:
    case TermKind::Forall:
    case TermKind::ArrowType: break;
    }
    fatal("internal error: entered unreachable code");
}

} // namespace quarnel::lean
