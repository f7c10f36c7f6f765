// lean/answer_checks.h: what the agent loop and the front ends use of the checker for the
// ```lean blocks of a model's answer: the checker of the blocks (with the summary they are shown
// by and the note that asks the model to fix them), the one-line summary of a record, and whether
// a conversation is about Lean at all (which offers `lean_check`). Any thread; the checker keeps
// no state between calls.
#pragma once

#include "agent/run/turn_services.h"
#include "ai/content_block.h"
#include "lean/verdict.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace quarnel::lean {

// "✓ lean4: ok (N verified)" for a clean record (no sorry, custom axiom or failure), else
// "✗ lean4: FAILED (ok=A, sorry=B, axiom=C, fail=D)", with " [AXIOMS]" (joined by ", ") after
// either when the record used standard axioms; the Russian twin when `russian`.
std::string lean_verdict_summary_line(const LeanEvidence& evidence, bool russian);
// The same in the UI language, English on threads marked English-only.
std::string lean_verdict_summary_line(const LeanEvidence& evidence);

// The text a check is shown to the person by: the record's summary line, then its verdicts (the
// record's summary, without the summary line that an answer's record keeps ahead of them).
std::string lean_verdict_shown_text(const LeanEvidence& evidence);

// The note for the model after a rejected answer: the reason, the record's short summary, and
// what to do; always English.
std::string lean_evidence_retry_note(const LeanEvidence& evidence);

// True when a message calls `lean_check`, holds a ```lean block, or names ".lean", "lean 4",
// "lean4", "quarnel.harness" or "evidence_lean:" (ASCII case ignored) in a text block.
bool lean_mentioned_in_messages(std::span<const ai::ChatMessage> messages);

// The checker of an answer's blocks: each block verified strictly (no sorry, no custom axioms,
// the step budget 200000, depth 512) with local imports resolved below the base directory each
// check is given (none: refused); the summary's first line is `lean_verdict_summary_line`, then
// the blocks' verdicts.
std::shared_ptr<agent::ProofChecker> lean_answer_checker();

} // namespace quarnel::lean
