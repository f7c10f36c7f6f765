// agent/run/turn_services.h: the services of neighbouring subsystems that a run of the agent
// loop calls (the session worker's notes, attachment checks, catalog learning, limit windows, the
// swarm board, the Lean checker, the code index). The session installs what exists; each operation
// that nothing provides answers "<service>: not available yet", and the loop then goes on as if
// that step had found nothing to do. Called on the agent loop's thread.
#pragma once

#include "ai/stream/wire_dialect.h"
#include "ai/content_block.h"
#include "agent/turn_records.h"
#include "platform/error.h"
#include "platform/installed.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::ai {
struct TurnStreamState; // ai/turn_stream.h
}

namespace quarnel::agent {

struct AgentState; // agent/agent_state.h

// What the history folding made of a failure: one more step, or the failure record the run
// ends with.
struct FoldOutcome {
    bool go_on = false;
    TurnFailure failure;
};

// The speed values of one answer's stream, for the session's fast-mode record.
struct StreamSpeed {
    uint64_t output_tokens = 0;
    uint64_t first_byte_ms = 0;
    uint64_t total_ms = 0;
    bool fast_mode_sent = false;
    bool operator==(const StreamSpeed&) const = default;
};

// The session worker's notes, the tool side's attachment checks and the usage registry.
class TurnServices {
public:
    virtual ~TurnServices() = default;

    // A session's own additions to the opening message, which `turn_opening_notes` has already
    // built and placed (the person's words and the notes); none by default.
    virtual Result<void> opening_notes(AgentState& agent, std::string_view prompt, ai::ChatMessage& person);
    // Empties the permission state's list of what was allowed for one run only.
    virtual Result<void> permission_run_list_clear(AgentState& agent);
    // Notes about background jobs that changed state; true when it added any.
    virtual Result<bool> job_notes_add(AgentState& agent, TurnListener& listener);
    // The harness's step notes after a tool step.
    virtual Result<void> step_checkpoint_notes(AgentState& agent, uint32_t step, TurnListener& listener);
    // The files edited in this run with no check after them (empty: none).
    virtual Result<std::vector<std::string>> edited_code_check(AgentState& agent);
    virtual Result<std::string> edited_code_note(const std::vector<std::string>& files);
    virtual Result<void> edited_code_check_done(AgentState& agent);
    // Keeps the count and weight of the history's attachments within their limits.
    virtual Result<void> attachment_weight_check(AgentState& agent);
    // None when the block may be sent as it is, else the reason.
    virtual Result<std::optional<std::string>> attachment_send_check(std::string_view model, std::string_view provider,
                                                                     bool keep_attachments, ai::WireDialect dialect,
                                                                     ai::AttachmentKind kind);
    // Raises the model's context window in the catalog to the observed prompt size. Called on a
    // detached worker thread of its own.
    virtual Result<void> context_window_learn(const std::filesystem::path& catalog_dir, std::string_view account,
                                              std::string_view model, uint64_t prompt_size);
    // Folds the history after a context overflow (or the second empty answer) and prepares a
    // retry.
    virtual Result<FoldOutcome> overflow_fold(AgentState& agent, const TurnError& error, uint32_t step);
    // Clears the account's failure windows for the model and its signed-out mark after an answer.
    virtual Result<void> limit_windows_clear(std::string_view account, std::string_view model);
    // The ultra-mode notes of a step, after an answer without a stream error; `running` is the
    // turn's running time.
    virtual Result<void> ultra_step_notes(AgentState& agent, const ai::TurnStreamState& stream,
                                          std::chrono::nanoseconds running, TurnListener& listener);
    // Keeps the session's fast-mode record after an answer.
    virtual Result<void> fast_mode_bookkeeping(AgentState& agent, const StreamSpeed& speed);
    // Reads one attachment the person sent into the running turn (a path or a clipboard image's
    // name) as the block that goes into the history.
    virtual Result<ai::ContentBlock> steer_attachment_read(std::string_view spec);
    // Adds the notes about background jobs to an answer; `max_tokens` when it ended at the
    // output limit.
    virtual Result<void> answer_job_notes_add(AgentState& agent, TurnAnswer& answer, bool max_tokens);
};

// The session's membership of a swarm.
class SwarmMember {
public:
    virtual ~SwarmMember() = default;
    virtual void set_running(bool running) = 0;
    virtual void post_answer(std::string_view text) = 0;
};

// One Lean block of an answer and the checker's counts for it.
struct LeanBlock {
    std::string code;
    uint32_t line = 0;
};
struct LeanBlockReport {
    std::string label; // "block#{}@L{}"
    uint32_t ok = 0;
    uint32_t sorry = 0;
    uint32_t custom_axiom = 0;
    uint32_t failed = 0;
    std::vector<std::string> axioms; // sorted, distinct
    std::string verdict;             // rendered
};
struct LeanSummary {
    uint32_t failed = 0;
    std::string text;
};

// The proof checker.
class ProofChecker {
public:
    virtual ~ProofChecker() = default;
    virtual std::vector<LeanBlock> blocks_extract(std::string_view text) = 0;
    // The report of one block (its label given), its local imports resolved below `base` (empty:
    // none); parse errors count as failed.
    virtual Result<LeanBlockReport> block_check(std::string label, const LeanBlock& block,
                                                const std::filesystem::path& base) = 0;
    virtual std::optional<LeanSummary> summarize(std::string source, const std::vector<LeanBlockReport>& reports) = 0;
    virtual std::string fix_note(const LeanSummary& summary) = 0;
};

// The checker of an answer's ```lean blocks for runs that hold none of their own, installed by
// the proof checker's set-up; none until then, and the blocks go unchecked.
extern platform::Installed<std::shared_ptr<ProofChecker>> ANSWER_PROOF_CHECKER;


} // namespace quarnel::agent
