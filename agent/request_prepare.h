// agent/request_prepare.h: the one preparation sequence every request runs before its body is
// written (tools and skills, web and image rows, limits, server-side search, foreign thinking, the
// tool list, output limit, context management, system prompt and prefix fingerprint), over the
// request-assembly record the session keeps. Used on the agent's thread.
#pragma once

#include "ai/content_block.h"
#include "ai/dialects/interactions_request.h"
#include "ai/dialects/provider_request.h"
#include "agent/history_scans.h"
#include "agent/instruction_files.h"
#include "agent/memory_recall.h"
#include "agent/persona_prompt.h"
#include "agent/prompt_cache_profile.h"
#include "agent/request_assembly.h"
#include "agent/request_buffer.h"
#include "agent/skills.h"
#include "agent/tool_table.h"
#include "agent/turn_records.h"
#include "json/writer.h"
#include "state/settings/settings.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The build-time fold's bookkeeping: how far the history is folded, the marks reached, and the
// running and session totals.
struct RequestFoldBook {
    size_t keep_index = 0;
    size_t previous_keep = 0;
    std::vector<size_t> marks;
    uint64_t running_cleared = 0;
    uint64_t running_saved = 0;
    uint64_t session_cleared = 0;
    uint64_t session_saved = 0;
    uint64_t session_touched = 0;
    // The server's clearing figures of the previous answer.
    uint64_t server_cleared = 0;
    uint64_t server_cleared_tokens = 0;
    bool history_changed = false;
    // The person's messages that installed histories left out (a compaction summarised them).
    uint64_t persons_folded_away = 0;
};

// What a Devin connection's requests keep for the agent: the two context identifiers, made on
// the first request and sent with every later one, and the writer's scratch buffers.
struct DevinSessionRecord {
    std::string first_context_id;
    std::string second_context_id;
    std::string message_scratch;
    std::string part_scratch;
};

// What the session keeps for assembling its requests.
struct RequestAssemblyState {
    AgentToolState tools;
    // The history's size estimate, kept from the context gate to the build-time fold and from
    // request to request.
    HistorySizeScan size_scan;
    // What the body's writer reads of the history, kept from request to request.
    BodyTextScan body_scan;
    std::vector<ai::OfferedToolRow> extra_tools; // added by other parts of the session (MCP tools)
    // Whether an extra row is offered now: the MCP rows go while mcp.toml describes no server and
    // come back with one. None: every extra row, always.
    std::function<bool(const ai::OfferedToolRow&)> extra_tool_offered;
    PromptCacheClock cache;
    // The history was cleared since the previous exchange, and of what; a cache report held for
    // the next exchange. All taken by the exchange's cache report.
    bool history_cleared = false;
    std::vector<std::string> cleared_items;
    std::optional<std::array<uint64_t, 2>> pending_cache_report;
    bool keep_prefix_mark = false; // set on resume with a warm cache
    std::optional<uint64_t> request_fingerprint;
    uint32_t request_output_limit = 0;
    bool server_search_on = false;
    std::optional<DutiesRecord> duties;
    std::optional<PersonaCache> persona_cache;
    OverlaySwitches overlay;
    bool follow_ups_on = false;
    bool not_anthropic_native = false;
    // What the exchange's model resolution found for this request, from the account and the
    // bound capability record: the provider's prompt-cache lifetime, and whether an account
    // of another provider name speaks to Anthropic natively.
    std::chrono::seconds cache_lifetime{300};
    bool identity_has_anthropic_native_rows = false;
    bool connection_reset_mark = false;
    std::optional<PreviousInteraction> previous_interaction;
    size_t foreign_bound_a = 0;
    size_t foreign_bound_b = 0;
    std::optional<ProjectContextReload> pending_context_reload;
    std::function<std::optional<std::string>(std::string_view)> provider_key_fn;
    InstructionSources sources;
    SkillSet skills;
    std::optional<InsertedSpan> inserted;
    std::optional<std::string> env_block;
    std::optional<DevinSessionRecord> devin_session; // made on the first Devin request
    // The writer of every request body of the agent: kept from request to request so that its
    // buffer is not grown afresh each step; emptied before each body.
    json::JsonWriter body_writer;
    // A long body's buffer the cache-break bytes gave up, kept for the next long body: its pages
    // stay faulted in, so a long history's request does not take (and zero) megabytes afresh.
    std::string body_spare;
    // The first long body's buffer while it is made ahead (a resumed long session's run).
    BodyRoomAhead body_ahead;
    // The history was installed from outside with at least one message (its first one is then a
    // summary or a resume's opening, not the person's).
    bool history_installed = false;
    std::function<std::string(const std::filesystem::path&, int64_t)> env_builder;

    // The person's `clear_tools` setting (0: off) and the last input the provider reported.
    uint64_t fold_setting = 120000;
    std::optional<uint64_t> last_input_tokens;
    RequestFoldBook fold;
    CacheBreakTracking cache_break;
    bool cache_invalidated = false;
    std::optional<uint64_t> previous_fingerprint;
    // The memory notes injected into the history, and the goal trail's excerpts of it.
    std::vector<MemoryNote> memory_notes;
    GoalTrailCapture goal_trail;
    // The person's text verbosity: the session's choice and the per-model table.
    state::Verbosity verbosity = state::Verbosity::Unset;
    std::vector<state::KeyedValue<state::Verbosity>> model_verbosity;
    // The outline's code-index byte as the tool table last set it; none until it did.
    std::optional<uint8_t> outline_index_tools;
};

// What the sequence reads from the rest of the session.
struct RequestPrepareInputs {
    std::string_view account;
    std::span<const ai::ChatMessage> history;
    std::optional<ai::WireDialect> dialect; // none: the connection leads its own turn
    std::chrono::system_clock::time_point now;
    uint32_t output_limit_with_learned_cap = 0;
    uint32_t catalog_output_cap = 0;
    bool catalog_cap_set_aside = false;
    // The limit when none is configured; 0 leaves it to the model record's default.
    uint32_t default_output_limit = 0;
    std::optional<uint64_t> controls_output_limit; // of the resolved controls, when present
    bool controls_present = false;
    uint64_t fold_threshold = 0;
};

// What the dialect writers receive besides the conversation.
struct PreparedRequest {
    std::string system_prompt;
    // Where the session-specific tail of a prompt made by the full persona composition begins;
    // none for other prompts.
    std::optional<size_t> system_split;
    std::vector<ai::OfferedToolRow> tools;
    bool server_search_on = false;
    uint32_t output_limit = 0;
    std::optional<ai::ContextClearing> context_clearing;
    ForeignThinkingScan foreign_thinking;
};

// Runs the sequence. `lowered_cap` is the exchange's lowered output cap, written when it lowers.
PreparedRequest request_prepare(RequestAssemblyState& state, TurnModel& model, const RequestPrepareInputs& in,
                                std::optional<uint32_t>& lowered_cap);

// The session's instructions as a side request made from the conversation sends them: with the
// person's duties in them where the session's own requests carry them, and unchanged without
// duties or while the prompt goes out unchanged.
std::string session_side_instructions(const RequestAssemblyState& state, std::string_view instructions,
                                      const PromptSections& sections);

// The Gemini Interactions path: prepares the request, writes its whole body into `request_body`
// (continuing the previous interaction only when the covered messages re-write to the same bytes)
// and answers the names of the request's tools in order.
std::vector<std::string> request_gemini_interactions_build(RequestAssemblyState& state, TurnModel& model,
                                                           const RequestPrepareInputs& in,
                                                           std::optional<uint32_t>& lowered_cap,
                                                           const ai::RequestControls* controls,
                                                           ai::InteractionsStore store, std::string& request_body);

// After the session's account changed: when the instruction key changed too, the provider prompt is
// looked up again and the instructions block in the system prompt is replaced (from the cached
// instruction files when a provider prompt no longer applies), the fingerprints are taken again and
// the change is announced.
void instructions_account_switch(RequestAssemblyState& state, TurnModel& model, std::string_view account,
                                 const std::filesystem::path& working_dir);

// Runs a pending project-context reload, then the agent tool table.
void request_collect_tools_and_skills(RequestAssemblyState& state, TurnModel& model, std::string_view account,
                                      bool lazy_tools_allowed, int64_t unix_seconds);

} // namespace quarnel::agent
