/*
 * Stores checked declarations by name in environments chained to a shared parent, and answers
 * questions about them. A lookup tries the newest level first and then each parent, while
 * additions and removals touch one level only, whose map and order list have to change together.
 * Failures travel as KernelError values, which two renderers turn into a sentence or into a
 * variant dump. The axiom report starts at one name and follows the constants that types and
 * values mention, using the term walk as its source of further names and stopping at declarations
 * that live in a parent.
 */
#include "lean/kernel/env.h"

#include "text/hex.h"
#include "text/packed_texts.h"

#include <algorithm>
#include <set>

namespace quarnel::lean {

uint64_t name_hash(std::string_view name)
{
    // Each byte is xored in before the multiply, which is what makes this the 1a form. Reading
    // bytes as unsigned char keeps those from 0x80 up from sign-extending into the high bits of h.
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : name) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    // The closing byte gives the same result as hashing the name with 0xFF appended. That byte
    // never occurs in valid UTF-8, so it cannot be confused with part of such a name.
    h ^= 0xFF;
    h *= 0x100000001b3ULL;
    return h;
}

Environment::Environment(std::shared_ptr<const Environment> parent)
    : m_parent(std::move(parent))
{
    m_decls.reserve(256);
}

const Declaration* Environment::lookup_here(std::string_view name) const
{
    auto it = m_decls.find(name);
    return it == m_decls.end() ? nullptr : &it->second;
}

// Walks from this environment outwards and returns the first hit, so a local declaration hides a
// parent's of the same name. The pointer refers to storage inside the owning map: adding other
// names leaves it valid, removing this name does not. Null means that no level knows the name.
const Declaration* Environment::lookup(std::string_view name) const
{
    for (const Environment* env = this; env; env = env->m_parent.get()) {
        if (const Declaration* d = env->lookup_here(name))
            return d;
    }
    return nullptr;
}

// Does not report a clash: a second declaration of the same name overwrites the first, and a
// parent's declaration is hidden rather than changed. A caller that wants duplicates refused has
// to ask contains() beforehand.
void Environment::add(Declaration decl)
{
    auto it = m_decls.find(std::string_view(decl.name));
    if (it != m_decls.end()) {
        // Assigning into the existing entry keeps its address, so a pointer from an earlier lookup
        // now sees the new contents. m_order already lists the name and must not get it twice.
        it->second = std::move(decl);
        return;
    }
    // The name is copied into the order list and into the key before decl is moved from; reading
    // decl.name in the emplace call beside the move would depend on argument evaluation.
    m_order.push_back(decl.name);
    std::string key = decl.name;
    m_decls.emplace(std::move(key), std::move(decl));
}

// Removes the name from this level only, after which a parent's declaration of the same name
// becomes visible again. An unknown name is ignored. The view must not point into the stored
// declaration, because it is still compared after the map entry is gone.
void Environment::remove(std::string_view name)
{
    auto it = m_decls.find(name);
    if (it == m_decls.end())
        return;
    m_decls.erase(it);
    // Scans from the back, so taking out a recently added name is quick. add() lists a name once
    // at most, so the first match is the only one.
    for (size_t i = m_order.size(); i-- > 0;) {
        if (m_order[i] == name) {
            m_order.erase(m_order.begin() + long(i));
            break;
        }
    }
}

std::string kernel_error_text(const KernelError& e)
{
    // Has no default case, so a compiler that warns about unhandled enumerators can point here
    // when a kind is added. The return after the switch serves only values outside the enum.
    switch (e.kind) {
    case KernelErrorKind::UnknownConst: return "unknown constant `" + e.text + "`";
    case KernelErrorKind::UnknownFVar: return "unknown free variable ?fv" + std::to_string(e.number);
    case KernelErrorKind::DuplicateDecl: return "duplicate declaration `" + e.text + "`";
    case KernelErrorKind::LevelCountMismatch:
        return "universe level mismatch for `" + e.text + "`: expected " + std::to_string(e.number) + ", got " +
               std::to_string(e.number2);
    case KernelErrorKind::ExpectedSort: return "expected a Sort/Type, got `" + e.text + "`";
    case KernelErrorKind::ExpectedPi: return "expected a function type, got `" + e.text + "`";
    case KernelErrorKind::TypeMismatch: return "type mismatch: expected `" + e.text + "`, got `" + e.text2 + "`";
    case KernelErrorKind::InvalidInductive: return "invalid inductive: " + e.text;
    case KernelErrorKind::NonPositive: return "strict positivity violation: " + e.text;
    case KernelErrorKind::UniverseError: return "universe error: " + e.text;
    case KernelErrorKind::InvalidProjection: return "invalid projection: " + e.text;
    case KernelErrorKind::OutOfFuel: return "kernel reduction limit (fuel) exceeded";
    case KernelErrorKind::MaxDepthExceeded: return "kernel recursion depth limit exceeded";
    case KernelErrorKind::SorryDisallowed: return "`" + e.text + "` depends on `sorry`";
    case KernelErrorKind::CustomAxiomDisallowed: return "`" + e.text + "` depends on custom axiom";
    case KernelErrorKind::ClassicalDisallowed: return "`" + e.text + "` depends on classical axiom";
    }
    return "kernel error";
}

namespace {

// Puts text in double quotes and escapes quotes, backslashes and control characters, so that a
// name containing a newline still prints on one line. Bytes from 0x80 up pass through unchanged,
// which keeps UTF-8 names readable.
std::string debug_quoted(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\u{";
                if (c >= 0x10)
                    out += text::hex_digit(c >> 4);
                out += text::hex_digit(c);
                out += '}';
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
    return out;
}

} // namespace

std::string kernel_error_debug(const KernelError& e)
{
    auto one = [](const char* name, std::string value) { return std::string(name) + "(" + value + ")"; };
    switch (e.kind) {
    case KernelErrorKind::UnknownConst: return one("UnknownConst", debug_quoted(e.text));
    case KernelErrorKind::UnknownFVar: return one("UnknownFVar", std::to_string(e.number));
    case KernelErrorKind::DuplicateDecl: return one("DuplicateDecl", debug_quoted(e.text));
    case KernelErrorKind::LevelCountMismatch:
        return "LevelCountMismatch { name: " + debug_quoted(e.text) + ", expected: " + std::to_string(e.number) +
               ", got: " + std::to_string(e.number2) + " }";
    case KernelErrorKind::ExpectedSort: return one("ExpectedSort", debug_quoted(e.text));
    case KernelErrorKind::ExpectedPi: return one("ExpectedPi", debug_quoted(e.text));
    case KernelErrorKind::TypeMismatch:
        return "TypeMismatch { expected: " + debug_quoted(e.text) + ", got: " + debug_quoted(e.text2) + " }";
    case KernelErrorKind::InvalidInductive: return one("InvalidInductive", debug_quoted(e.text));
    case KernelErrorKind::NonPositive: return one("NonPositive", debug_quoted(e.text));
    case KernelErrorKind::UniverseError: return one("UniverseError", debug_quoted(e.text));
    case KernelErrorKind::InvalidProjection: return one("InvalidProjection", debug_quoted(e.text));
    case KernelErrorKind::OutOfFuel: return "OutOfFuel";
    case KernelErrorKind::MaxDepthExceeded: return "MaxDepthExceeded";
    case KernelErrorKind::SorryDisallowed: return one("SorryDisallowed", debug_quoted(e.text));
    case KernelErrorKind::CustomAxiomDisallowed: return one("CustomAxiomDisallowed", debug_quoted(e.text));
    case KernelErrorKind::ClassicalDisallowed: return one("ClassicalDisallowed", debug_quoted(e.text));
    }
    return "KernelError";
}

// Finds the name through the parents too. The count is compared first because parameters and
// levels are paired by position: a constant with one parameter used with two levels yields a
// mismatch with number 1 (expected) and number2 2 (got).
KResult<Expr> const_type(const Environment& env, std::string_view name, std::span<const Level> levels)
{
    const Declaration* d = env.lookup(name);
    if (!d)
        return std::unexpected(KernelError::unknown_const(std::string(name)));
    if (d->level_params.size() != levels.size()) {
        KernelError err = KernelError::of(KernelErrorKind::LevelCountMismatch, std::string(name));
        err.number = d->level_params.size();
        err.number2 = levels.size();
        return std::unexpected(std::move(err));
    }
    return expr_instantiate_level_params(d->type, d->level_params, levels);
}

// Appends to `out` without clearing it or removing duplicates; collect_axioms passes its work list
// directly and filters repeats itself. The stack holds bare pointers into the term, so `e` must
// hold a node and stay alive throughout.
void expr_collect_consts(const Expr& e, std::vector<std::string>& out)
{
    // An explicit stack: proof terms can be deep, and order matters only for the report's
    // sorting afterwards, which is by name.
    std::vector<const Expr*> stack{&e};
    while (!stack.empty()) {
        const Expr* cur = stack.back();
        stack.pop_back();
        switch (cur->kind()) {
        case ExprKind::Const: out.push_back(cur->const_name()); break;
        case ExprKind::Proj:
            // A projection names its structure type without a Const node, so that name has to be
            // reported separately.
            out.push_back(cur->proj_struct());
            stack.push_back(&cur->proj_expr());
            break;
        case ExprKind::App:
            stack.push_back(&cur->app_arg());
            stack.push_back(&cur->app_fn());
            break;
        case ExprKind::Lam:
        case ExprKind::Pi:
            stack.push_back(&cur->binder_body());
            stack.push_back(&cur->binder_domain());
            break;
        case ExprKind::Let:
            stack.push_back(&cur->let_body());
            stack.push_back(&cur->let_value());
            stack.push_back(&cur->let_type());
            break;
        case ExprKind::BVar:
        case ExprKind::FVar:
        case ExprKind::Sort:
        case ExprKind::NatLit: break;
        }
    }
}

namespace {

// Theorems that are reported as resting on classical axioms by name alone, since collect_axioms
// does not walk the proofs of parent declarations.
constexpr auto CLASSICAL_THEOREMS = text::pack_texts([] {
    return std::to_array<std::string_view>({
        "Classical.em",
        "Classical.byContradiction",
        "Classical.pick_eq_of_eq",
        "Classical.not_not",
        "Classical.not_imp",
        "Classical.not_forall",
    });
});

void record_axiom(AxiomReport& report, const Declaration& d)
{
    switch (d.axiom_class) {
    case AxiomClass::Sorry: report.uses_sorry = true; break;
    case AxiomClass::Standard: report.standard.push_back(d.name); break;
    case AxiomClass::Custom: report.custom.push_back(d.name); break;
    }
}

void sort_unique(std::vector<std::string>& names)
{
    std::stable_sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

} // namespace

// Depth-first search over names, with `visited` ending cycles and repeats. Example: a local
// theorem whose proof mentions the parent's theorem Classical.em gets Classical.choice and propext
// in `standard`. The root counts as well, so asking about an axiom reports that axiom.
AxiomReport collect_axioms(const Environment& env, std::string_view root)
{
    AxiomReport report;
    std::vector<std::string> work{std::string(root)};
    std::set<std::string, std::less<>> visited;
    while (!work.empty()) {
        // The name is moved out of the list because collecting constants below grows `work`, which
        // could invalidate a reference into it.
        std::string name = std::move(work.back());
        work.pop_back();
        if (!visited.insert(name).second)
            continue;
        if (const Declaration* d = env.lookup_here(name)) {
            if (d->kind == DeclKind::AxiomDecl)
                record_axiom(report, *d);
            expr_collect_consts(d->type, work);
            // Only definitions and theorems carry a value, and an empty handle must not reach the
            // term walk, which reads the node at once.
            if ((d->kind == DeclKind::DefDecl || d->kind == DeclKind::TheoremDecl) && d->value)
                expr_collect_consts(d->value, work);
            continue;
        }
        // Names not declared at this level are judged by their own declaration alone: their types
        // and values are not followed. A name found nowhere adds nothing to the report.
        const Declaration* d = env.parent() ? env.parent()->lookup(name) : nullptr;
        if (!d)
            continue;
        if (d->kind == DeclKind::AxiomDecl)
            record_axiom(report, *d);
        else if (d->kind == DeclKind::TheoremDecl &&
                 std::find(std::begin(CLASSICAL_THEOREMS), std::end(CLASSICAL_THEOREMS), name) !=
                     std::end(CLASSICAL_THEOREMS)) {
            report.standard.push_back("Classical.choice");
            report.standard.push_back("propext");
        }
    }
    // The same axiom can be recorded along several paths, for instance by two of the listed
    // theorems, so the lists are sorted and stripped of repeats for a stable report.
    sort_unique(report.standard);
    sort_unique(report.custom);
    return report;
}

} // namespace quarnel::lean
