// lean/commands.h: the declaration commands of a checked text: theorems and examples,
// definitions, axioms and inductive types are elaborated, checked by the kernel and added, each
// with one result saying whether it is accepted and which axioms it depends on. One thread.
#pragma once

#include "lean/elab/elab.h"
#include "lean/kernel/inductive.h"
#include "lean/syntax/tree.h"
#include "lean/verdict.h"
#include "text/packed_texts.h"

#include <filesystem>
#include <optional>
#include <set>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::lean {

// The options of one check, as every caller passes them: budget 200000, limits 512 and 4096,
// both allowances off.
struct VerifyOptions {
    std::optional<std::filesystem::path> source_dir; // against which local imports are resolved
    uint64_t step_budget = 200000;
    uint32_t depth_limit = 512;
    uint32_t second_limit = 4096; // handed through; the kernel does not read it
    bool allow_sorry = false;
    bool allow_custom_axioms = false;
};

// Constant views rather than strings, so nothing is built before main; a context's own list
// starts as default_open_namespaces().
inline constexpr auto DEFAULT_OPEN_NAMESPACES = text::pack_texts([] {
    return std::to_array<std::string_view>({"Nat", "List", "Bool", "Harness"});
});
inline std::vector<std::string> default_open_namespaces()
{
    return {std::begin(DEFAULT_OPEN_NAMESPACES), std::end(DEFAULT_OPEN_NAMESPACES)};
}

// The state of one verification.
struct VerifyContext {
    Environment env;
    std::vector<std::string> namespaces;
    std::vector<std::string> open = default_open_namespaces();
    std::vector<DeclResult> results;
    VerifyOptions options;
    std::set<std::filesystem::path> imported;
    uint64_t example_counter = 0;
    TacticRunner tactics; // empty until the tactic engine installs one

    KernelLimits limits() const { return KernelLimits{options.step_budget, options.depth_limit}; }
    ElabContext elab_context(std::vector<std::string> univ_params) const;
};

// The name unchanged when no namespace is open or it holds a dot; else "NS1.NS2.name".
std::string name_qualify(const std::vector<std::string>& namespaces, const std::string& name);

KResult<void> kernel_add_axiom(Environment& env, const std::string& name, const std::vector<std::string>& univ,
                               const Expr& type, AxiomClass cls, KernelLimits limits);
KResult<void> kernel_add_definition(Environment& env, const std::string& name, const std::vector<std::string>& univ,
                                    const Expr& type, const Expr& value, KernelLimits limits);
KResult<void> kernel_add_theorem(Environment& env, const std::string& name, const std::vector<std::string>& univ,
                                 const Expr& type, const Expr& value, KernelLimits limits);

// Appends the result of an accepted declaration, classed by the axioms it depends on.
void env_record_decl_result(VerifyContext& vc, const std::string& name, const std::string& kind, uint64_t line);
// Appends a failed declaration's result.
void env_push_result(VerifyContext& vc, const std::string& name, const std::string& kind, const std::string& message,
                     uint64_t line);

void check_theorem(VerifyContext& vc, uint64_t line, const std::string& name, const std::vector<std::string>& univ,
                   const std::vector<syntax::BinderGroup>& binders, const syntax::Term& statement, const syntax::Term& proof);
void check_definition(VerifyContext& vc, const syntax::Command& cmd);
void check_inductive(VerifyContext& vc, uint64_t line, const std::string& name, const std::vector<std::string>& univ,
                     const std::vector<syntax::BinderGroup>& params, const syntax::Term* type,
                     const std::vector<syntax::CtorDecl>& ctors);

} // namespace quarnel::lean
