// lean/prelude/prelude.h: the built-in prelude every check starts from: core inductive types,
// axioms, definitions by recursors and the logic lemmas. Built once per process, then shared
// read-only by every thread.
#pragma once

#include "lean/kernel/env.h"
#include "lean/kernel/whnf.h"

#include <memory>

namespace quarnel::lean {

// The checking options of every prelude addition: the kernel's limits and whether the
// inductive types are checked too (off: stored as built).
struct PreludeOptions {
    KernelLimits limits;
    bool check = false;
};

// The process-wide prelude, built on first use.
std::shared_ptr<const Environment> prelude_env();
// A fresh build, for tests and for a check of the prelude itself.
Environment build_prelude(const PreludeOptions& options = {});

void prelude_add_core(Environment& env, const PreludeOptions& options);
void prelude_add_recursor_defs(Environment& env, const PreludeOptions& options);
void prelude_add_logic(Environment& env, const PreludeOptions& options);
// The lemma library: statements without proofs, cited by the tactics and by user proofs.
void prelude_add_lemmas(Environment& env);
void prelude_add_int_lemmas(Environment& env);
// The harness theory, the prelude's last part; the middle group (budgets, retries, rotation).
void harness_build(Environment& env, const PreludeOptions& options);
void harness_ops_build(Environment& env);

} // namespace quarnel::lean
