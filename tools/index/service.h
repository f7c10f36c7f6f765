// tools/index/service.h: the one code index record of a project and process, and its life:
// loading `index.v4.bin` when first needed, answering each request with an immutable view of
// the index and the files changed since its build, starting builds on threads of its own,
// recording how they end, and removing the index on demand. Shared by reference count among the
// tools, the permission checks, the slash command, the terminal UI and the service's threads.
// Lock order: the view lock before the build lock; the error and notifier locks alone.
#pragma once

#include "tools/index/advice.h"
#include "tools/index/build.h"
#include "tools/index/location.h"
#include "tools/index/reader.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

// The index mode: 0 auto, 1 on, 2 off.
inline constexpr uint8_t CODE_INDEX_MODE_AUTO = 0;
inline constexpr uint8_t CODE_INDEX_MODE_ON = 1;
inline constexpr uint8_t CODE_INDEX_MODE_OFF = 2;

enum class CodeIndexLoadState : uint8_t { Nothing = 0, Building = 1, Loaded = 2, Failed = 3 };

// What a request is answered with; immutable once made, valid as long as it is held.
struct CodeIndexView {
    bool changes_scanned = false;
    uint64_t write_count_at_scan = 0;
    CodeIndexFileIdentity identity;
    std::optional<std::chrono::steady_clock::time_point> scanned_at;
    std::shared_ptr<const OpenedCodeIndex> index;
    std::shared_ptr<const IndexOverlay> changes;
};

struct CodeIndexService {
    // Set when made.
    std::filesystem::path project_root;
    std::filesystem::path index_dir;
    bool owner = false;          // this process builds the index itself
    uint32_t budget_mib = 4096;

    // The view group, under `view_lock`.
    std::mutex view_lock;
    uint8_t mode = CODE_INDEX_MODE_AUTO;
    std::shared_ptr<const CodeIndexView> view;
    bool view_checked = false;
    std::atomic<CodeIndexLoadState> load_state{CodeIndexLoadState::Nothing}; // written under both locks
    uint32_t file_count = 0;
    uint32_t symbol_count = 0;
    std::atomic<uint32_t> change_count{0};
    uint64_t index_file_size = 0;
    uint64_t build_time_ms = 0;
    std::atomic<bool> dirty{true};
    std::atomic<uint64_t> write_count{0};
    std::atomic<bool> refreshing{false};
    // The folder of each file or folder the last build passed over for its name (searches say
    // how many lie where they looked), under `names_lock`; none until a build or a search of an
    // index loaded from disk walked the project.
    std::mutex names_lock;
    std::optional<std::vector<std::string>> names_not_utf8_dirs;

    // The build group, under `build_lock`.
    std::mutex build_lock;
    uint64_t generation = 0;
    bool building = false;
    CodeIndexLoadState state_before_build = CodeIndexLoadState::Nothing;
    bool over_loaded_index = false;
    bool rebuild_requested = false;
    bool drop_requested = false;
    std::atomic<bool> cancel{false};
    std::atomic<uint32_t> files_total{0};
    std::atomic<uint32_t> files_done{0};
    bool progress_shown = false; // the progress record the side panel shows
    std::shared_ptr<const Refusal> advice;

    // The last failed build, under `error_lock`.
    std::mutex error_lock;
    std::string last_error;
    std::shared_ptr<const Refusal> last_error_advice;
    std::atomic<bool> error_unseen{false};

    // Called after every change of state, under `notifier_lock`.
    std::mutex notifier_lock;
    std::function<void(CodeIndexService&)> notifier;
};

// A record for the project: the index directory under `base_dir`, no view, load state 0, dirty.
std::shared_ptr<CodeIndexService> code_index_service_new(const std::filesystem::path& project_root,
                                                         const std::filesystem::path& base_dir, uint8_t mode,
                                                         uint32_t budget_mib, bool owner);
// What the slash command and the UI show of a service: read under its locks at one moment.
struct CodeIndexStatus {
    uint8_t mode = CODE_INDEX_MODE_AUTO;
    CodeIndexLoadState load_state = CodeIndexLoadState::Nothing;
    uint32_t files_done = 0;
    uint32_t files_total = 0;
    uint32_t files = 0;
    uint32_t symbols = 0;
    uint64_t bytes = 0;
    uint64_t built_at_ms = 0; // of the loaded index
    uint32_t changed = 0;
    bool to_check = false; // files were written since the last change scan
    std::filesystem::path location;
    std::string last_error;
};
CodeIndexStatus code_index_status(CodeIndexService& service);

// Calls the notifier, when one is set.
void service_hook_invoke(CodeIndexService& service);
// Sets the mode: off cancels a running build, forgets its advice, raises the generation and lets
// go of the loaded index; on starts a build (or asks for one after the running build).
void code_index_set_mode(const std::shared_ptr<CodeIndexService>& service, uint8_t mode);

// The current view, loading and rescanning when needed; none when off or nothing can be loaded.
std::shared_ptr<const CodeIndexView> code_index_service_request(const std::shared_ptr<CodeIndexService>& service);
// Whether a view is available, loading the file when needed (a damaged file is reset).
bool code_index_ensure_loaded(const std::shared_ptr<CodeIndexService>& service);
// How many files and folders under `prefix` (as `relative_dir_prefix` writes it) the index
// passed over for names that are not valid UTF-8. An index loaded from disk keeps no such list:
// the first call walks the project's folders once (no file is read) and keeps what it found.
uint64_t code_index_names_not_utf8_under(CodeIndexService& service, std::string_view prefix);
// Makes a freshly opened index the current view; the view and build locks are held.
void code_index_install(CodeIndexService& service, std::shared_ptr<const OpenedCodeIndex> index,
                        std::optional<CodeIndexFileIdentity> identity);
// The rebuild threshold: more changes than max(32, files / 20).
bool code_index_too_stale(uint32_t change_count, size_t file_count);

// Build life cycle.
bool code_index_begin_build(CodeIndexService& service, bool only_if_generation, uint64_t generation);
void spawn_code_index_thread(const std::shared_ptr<CodeIndexService>& service);
void code_index_thread_spawn(const std::shared_ptr<CodeIndexService>& service, bool only_if_generation, uint64_t generation);
// Runs one build job (with the accepted exclusions of a refusal, when given) and records it.
void code_index_run_build(const std::shared_ptr<CodeIndexService>& service, const IndexBuildRules* rules = nullptr,
                          std::shared_ptr<const Refusal> answered = nullptr);
void code_index_build_failed(const std::shared_ptr<CodeIndexService>& service, std::shared_ptr<const Refusal> advice,
                             const Error& error);
void code_index_build_finished(const std::shared_ptr<CodeIndexService>& service);
// Drops the view and removes the index files on a "quarnel-index-drop" thread (the caller never
// waits for another process's build), then rebuilds for an owner with the mode on. With `damaged`,
// only while the file is still that one: a file a build put in its place meanwhile is kept.
void code_index_reset(const std::shared_ptr<CodeIndexService>& service,
                      std::optional<CodeIndexFileIdentity> damaged = std::nullopt);
// Asks for the index to be removed: now when no build runs, else when it ends.
void code_index_drop(const std::shared_ptr<CodeIndexService>& service);

// Starts a build that first appends the accepted `rules` of `refusal` (the advice on offer) to
// `.gitignore`; false when a build could not begin.
bool code_index_build_with_exclusions(const std::shared_ptr<CodeIndexService>& service, std::vector<std::string> rules,
                                      std::shared_ptr<const Refusal> refusal);

// Whether an append of accepted patterns answering `answered` at `generation` may go ahead;
// takes the service's hold on the advice when it may.
bool exclusion_approval_take(CodeIndexService& service, const Refusal* answered, uint64_t generation);

// The text recorded when a build that had appended rules then failed.
std::string code_index_rules_failed_text(size_t appended, std::string_view error);

} // namespace quarnel::tools
