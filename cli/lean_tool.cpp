#include "cli/lean_tool.h"

#include "agent/tool_families.h"
#include "lean/answer_checks.h"
#include "lean/check_file.h"
#include "turn/own_tools.h"

namespace quarnel::cli {

void lean_tool_checker_install()
{
    turn::LEAN_TOOL_CHECKER.set([](const turn::LeanCheckInput& input) -> Result<turn::LeanCheckRecord> {
        lean::LeanVerdict verdict;
        if (input.path) {
            verdict = lean::lean_check_file(*input.path, lean::VerifyOptions{});
        } else {
            lean::VerifyOptions options;
            options.source_dir = input.base;
            verdict = lean::lean_verify_text(input.code.value_or(std::string()), options);
        }
        return lean::lean_evidence_from_verdict({}, verdict, lean::EvidenceOrigin::Tool);
    });
    // The ```lean blocks of answers, and whether a conversation is about Lean.
    agent::ANSWER_PROOF_CHECKER.set(lean::lean_answer_checker());
    agent::LEAN_MENTION_TEST.set(
        [](std::span<const ai::ChatMessage> messages) { return lean::lean_mentioned_in_messages(messages); });
}

} // namespace quarnel::cli
