// agent/run/run_state.h: what the agent loop, its end-of-answer checks, the attachment passes
// and the run wrappers keep for a session beside the agent record: the shared services record,
// the per-run marks and counters, the callbacks the front end installs and the catalog-refresh
// worker. Held in the session's scratch record; used on the thread holding the agent state, except
// the shared services record (behind its locks) and the worker's result cell.
#pragma once

#include "ai/content_block.h"
#include "ai/effort.h"
#include "ai/stream/wire_dialect.h"
#include "ai/rate_limit.h"
#include "agent/history_scans.h"
#include "agent/run/recalled_item.h"
#include "agent/run/opening_notes.h"
#include "agent/run/todo_clock.h"
#include "accounts/web/url.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quarnel::agent {

// agent/run/turn_services.h
class TurnServices;
class SwarmMember;
class ProofChecker;

// What the session's threads share: the working directory, the todo list, the prompt counter,
// the code index and the addresses seen.
struct SessionServices {
    std::filesystem::path working_dir;
    std::shared_ptr<TodoList> todo = std::make_shared<TodoList>();
    std::mutex counter_lock;
    uint64_t prompt_counter = 0; // under counter_lock
    // Called as each turn opens; the session set-up installs the code index's turn count here
    // (the index's record belongs to the tools, above this layer).
    std::function<void()> code_index_turn;
    std::shared_ptr<accounts::SeenUrls> seen_urls = std::make_shared<accounts::SeenUrls>();
    uint64_t context_window = 0;
    std::shared_ptr<SubagentResultsQueue> subagent_results = std::make_shared<SubagentResultsQueue>();
};

// An effort change that arrived while a run was going; applied at the next opening or closing.
struct PendingEffort {
    std::optional<std::string> word;
    std::optional<ai::EffortLevel> level;
    bool set_by_person = false;
};

// The per-run scratch of the session.
struct TurnRecord {
    std::optional<PendingEffort> pending_effort;
    bool todo_reminded = false;
    bool ultra_note = false;
    bool peer_message = false;
    bool reminder_held = false; // set outside the loop during a run
    uint32_t reminder_counter = 0; // raised outside the loop during a run
};

// The counts a front end reads after a run; reset by the run's caller.
struct RunStats {
    std::vector<std::string> list;
    uint64_t exchanges = 0;
    uint64_t tokens_fourth = 0; // the Usage's fourth counter (cache reads)
    uint64_t tokens_fifth = 0;  // the Usage's fifth counter (cache writes)
};

// The window probe's answer.
struct WindowProbeAnswer {
    bool known = false;
    uint64_t window = 0;
    uint64_t threshold = 0;
    bool mark = false;
};

// Refreshes the account's model catalog; answers whether it changed.
using CatalogRefresher = std::function<bool(std::string_view account)>;

// The running catalog refresh: its thread owns the refresher until it has finished.
struct CatalogRefreshCell {
    std::atomic<bool> done{false};
    CatalogRefresher refresher;
    bool changed = false;
};
struct CatalogRefreshWorker {
    std::thread thread;
    std::shared_ptr<CatalogRefreshCell> cell;

    CatalogRefreshWorker() = default;
    CatalogRefreshWorker(CatalogRefreshWorker&&) = default;
    CatalogRefreshWorker& operator=(CatalogRefreshWorker&&) = delete;
    // A session that ends while a refresh runs waits for it: the thread holds the refresher.
    ~CatalogRefreshWorker()
    {
        if (thread.joinable())
            thread.join();
    }
};

inline constexpr size_t REMEMBERED_RECALLS_MAX = 64;
struct DeliveredItem {
    std::string text;
    uint8_t kind = 0;
    std::array<uint8_t, 16> value{};
    bool operator==(const DeliveredItem&) const = default;
};

struct LoopRunState {
    std::shared_ptr<SessionServices> services = std::make_shared<SessionServices>();
    std::shared_ptr<TurnServices> turn_services; // none: every service answers "not available yet"
    // Where the opening notes from above the agent come from; none: those notes are left out.
    std::shared_ptr<OpeningNoteSources> opening_sources;
    OpeningState opening;
    // Reads an attachment the person named during a turn into a block under the message limits,
    // or says why not; none: attachments are not available yet.
    std::function<std::expected<ai::ContentBlock, std::string>(std::string_view reference)> attachment_prepare;
    std::shared_ptr<ProofChecker> proof_checker;
    std::shared_ptr<SwarmMember> swarm;

    TurnRecord turn_record;
    // What the opening's history scans found, kept for the next turn's.
    HistoryScans scans;
    std::vector<std::string> pending_notices;
    std::optional<std::string> deep_artifact_path;
    std::optional<std::chrono::system_clock::time_point> turn_started_at;
    std::optional<std::chrono::system_clock::time_point> person_spoke_at;
    RunStats run_stats;
    bool gate_fired = false;
    uint64_t gate_percent = 0;

    // Asked after each tool step with the account and the connection's rate-limit snapshot.
    std::function<bool(std::string_view account, const ai::RateLimitSnapshot& limits)> stop_check;
    // Asked once per run after the first exchange with the account and the model.
    std::function<WindowProbeAnswer(std::string_view account, std::string_view model)> window_probe;
    std::optional<CatalogRefresher> catalog_refresher;
    std::optional<CatalogRefreshWorker> catalog_refresh_worker;
    // Whether the account's catalog, as the refresher left it, lists the model (an entry naming it
    // with a "-" suffix, as an effort word, counts); none: nothing is listed.
    std::function<bool(std::string_view account, std::string_view model)> catalog_lists_model;

    bool address_switch = false; // the permission state does not collect addresses
    bool agy_exempt = false;     // a session switch exempts agy-cli from the permission refusal
    bool pair_turn_one = false;       // the turn is Pair Turn 1: a read-only plan discussion
    bool tool_filter_applied = false; // the session cut the offered tools to a list of names
    bool permissions_unrestricted = false;
    bool keep_attachments = false;
    bool restore_attachments = false;
    ai::WireDialect previous_dialect = ai::WireDialect::AnthropicMessages;
    uint8_t lean_check = 0; // 0 check and report, 1 also ask for fixes, 2 no check
    uint8_t lean_fixes_asked = 0;
    bool lean_fix_asked = false;
    bool nudges_off = false;
    bool code_check_off = false;
    bool milestone_notes = false; // the settings' `notes` are on for the session
    bool deep_note_sent = false;
    bool deep_check_done = false;
    bool stopped_by_check = false;
    bool window_probe_done = false;
    bool window_probe_mark = false;
    bool model_missing_refreshed = false; // a missing model waited for the model list once
    bool first_message_not_person = false;
    uint64_t person_prompt_base = 0;
    uint64_t code_assist_prompts = 0; // the Cloud Code Assist prompt counter

    std::vector<RecalledItem> recalled;
    // Facts recalled for earlier histories, at most REMEMBERED_RECALLS_MAX, oldest first.
    std::vector<RecalledItem> remembered_recalls;
    std::vector<DeliveredItem> delivered;
    std::optional<size_t> refused_at;
};

} // namespace quarnel::agent
