// agent/request_assembly.h: what a request carries besides the conversation: the prompt-cache
// state, the fingerprint of the prompt prefix, the tool list with the session's extra tools, the
// earlier thinking that must be left out, the output limit, the context-management values, the
// Gemini Interactions continuation, and the project-context reload that puts the instruction files,
// the skills and the environment block into the system prompt. Used on the agent's thread.
#pragma once

#include "ai/content_block.h"
#include "ai/dialects/interactions_request.h"
#include "ai/dialects/provider_request.h"
#include "agent/account_provider.h"
#include "agent/capability_wiring.h"
#include "agent/prompt_cache_profile.h"
#include "agent/prompt_sections.h"
#include "agent/skills.h"
#include "agent/tool_table.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct InstructionSources; // agent/instruction_files.h: the assembly holds a reference only

// The prompt cache's clock: when the last request went out and what the cache carried over.
struct PromptCacheClock {
    std::optional<std::chrono::system_clock::time_point> last_request_at;
    std::chrono::nanoseconds carried_cache_age{0};
    bool prefix_changed = false;
    bool history_rewritten_a = false;
    bool history_rewritten_b = false;
    bool timing_restored = false; // a resumed session carried its cache timing over
    // The cache statistics' counters and state byte, filled as each exchange ends.
    ExchangeCounters counters;
    uint8_t cache_state = 0;
    // The environment block as the previous exchange sent it: a different one at the next
    // exchange is a changed prefix.
    std::optional<std::string> compared_env_block;
};

// Whether the provider's prompt cache still holds the prefix: a request went out within the cache
// lifetime and nothing rewrote the prefix or the history since.
bool prompt_cache_warm(const PromptCacheClock& clock, std::chrono::seconds cache_lifetime,
                       std::chrono::system_clock::time_point now);

// FNV-1a 64 over the system prompt and every tool's name, description and schema, each with its
// length; tells a changed prompt prefix from one request to the next.
uint64_t request_prefix_fingerprint(std::string_view system_prompt, std::span<const ai::OfferedToolRow> tools);

// The offered rows in their order, then the session's extra rows that `extra_offered` (when
// given) says are offered now.
std::vector<ai::OfferedToolRow> offered_tools_with_extra(
    std::span<const ai::OfferedToolRow> offered, std::span<const ai::OfferedToolRow> extra,
    const std::function<bool(const ai::OfferedToolRow&)>& extra_offered = {});

struct ForeignThinkingScan {
    bool found_a = false;
    size_t index_a = 0;
    bool differs = false;
    size_t index_b = 0;
    bool operator==(const ForeignThinkingScan&) const = default;
};
// Thinking that may not go back to this provider's model: made by another provider.
bool content_block_is_foreign_thinking(const ai::ContentBlock& block, std::string_view provider);
// The newest message below each bound that holds foreign thinking.
ForeignThinkingScan history_foreign_thinking_flags(std::span<const ai::ChatMessage> history, std::string_view provider,
                                                   size_t bound_a, size_t bound_b);

// The inputs of the output-limit decision.
struct OutputLimitInputs {
    uint32_t with_learned_cap = 0; // the configured limit with the learned cap applied
    uint32_t catalog_cap = 0;      // 0: the catalog has none
    bool catalog_cap_set_aside = false;
    std::string_view model_name;
    uint32_t default_output_limit = 0;
    std::optional<uint64_t> controls_limit; // the resolved controls' own limit
    bool controls_present = false;
};
struct OutputLimitDecision {
    uint32_t limit = 0;
    // The lowered cap the exchange keeps for later requests of the turn, when it changed.
    std::optional<uint32_t> lowered_cap;
};
// The catalog's cap is not applied to these models: their catalog rows understate what they take.
bool catalog_cap_exempt(std::string_view model);

// The request's output limit; `lowered_cap` is the cap an earlier request of the turn lowered to.
OutputLimitDecision request_output_limit_decide(const OutputLimitInputs& in, std::optional<uint32_t> lowered_cap);

// The provider's context clearing for a folding threshold: none unless the turn is Anthropic-native
// and the threshold is set; `task` calls are kept out of clearing when that tool is offered.
std::optional<ai::ContextClearing> context_management_values(bool anthropic_native, uint64_t fold_threshold,
                                                             std::span<const ai::OfferedToolRow> tools);


// Whether the turn speaks to an Anthropic-native model: never for claude-code or when switched off;
// always for anthropic; otherwise when the exchange's capability identity says so.
bool turn_provider_is_anthropic_native(bool not_anthropic_native, std::string_view account,
                                       bool identity_has_anthropic_native_rows);

// Whether a capability record's rows include one of the special kind (an independent declaration):
// the rows that mark Anthropic-native behaviour on a connection.
bool capability_has_special_row(const ConnectionCapabilities& record);

// Whether the account is an anthropic one (by its provider, or by the connection key of its bound
// record) whose capability rows include one of the special kind.
bool anthropic_account_has_special_row(std::string_view account, const ConnectionCapabilities& bound);

// The key the provider prompt and instruction files are looked up under.
std::string provider_instruction_key(std::string_view account,
                                     const std::function<std::optional<std::string>(std::string_view)>& provider_key_fn);

// The Gemini Interactions continuation record.
struct PreviousInteraction {
    std::string body; // scratch for re-writing input items
    std::optional<std::string> interaction_id;
    std::optional<std::string> new_interaction_id;
    std::string covered_input;
    size_t covered_messages = 0;
    std::string connection_identity;
};
// The interaction a request may continue: only when the covered messages re-write to exactly the
// bytes the interaction was made from.
std::optional<ai::InteractionsPrevious> interactions_continuation(PreviousInteraction& previous,
                                                                  std::span<const ai::ChatMessage> history);

// A project-context reload queued by a change of working directory.
struct ProjectContextReload {
    // Makes a new base system prompt and its sections for the model, when present.
    std::function<void(std::string& system_prompt, PromptSections& sections)> prompt_builder;
    std::optional<std::filesystem::path> config_dir;
    std::filesystem::path working_dir;
    std::vector<std::filesystem::path> skill_roots;
    size_t insertion_offset = 0;
};

// The prompt state a reload updates.
struct ReloadedPrompt {
    std::string& system_prompt;
    PromptSections& sections;
    InstructionSources& sources;
    SkillSet& skills;
    std::optional<InsertedSpan>& inserted;
    std::optional<std::string>& env_block; // cached environment block
    const std::function<std::string(const std::filesystem::path&, int64_t)>& env_builder;
    bool follow_ups_on = false;
};

// Where instructions go in at `at`: text before them ends with a blank line, so their files'
// headings open lines of their own (one is inserted when missing); answers the position after it.
size_t instructions_blank_line_before(std::string& prompt, size_t at);

// Consumes a reload: instructions and skills inserted at the reload's offset, the environment block
// appended, the follow-ups instruction kept last, the fingerprints taken and the change announced.
// `tools_then` runs the tool table between the insertion and the instruction's return.
void project_context_reload_apply(const ProjectContextReload& reload, ReloadedPrompt prompt,
                                  std::string_view provider_key, AgentToolState& tools, int64_t unix_seconds,
                                  const std::function<void()>& tools_then);

} // namespace quarnel::agent
