// tools/dispatch/code_index_sync.h: the code index as the tools see it, and how they keep it
// honest between full builds: marking it changed, recording one written file in the change
// overlay, and the background freshness check after commands that may have changed anything.
// Any thread: the snapshot is swapped under the index lock, the counters are atomics.
#pragma once

#include "platform/error.h"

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

// The index's file table: relative paths with '/' separators, sorted bytewise; a file's id is its
// position.
struct IndexData {
    std::vector<std::string> paths;
};

// What changed since the index was built: sorted file ids and sorted relative paths.
struct IndexOverlay {
    std::vector<uint32_t> changed;
    std::vector<uint32_t> removed;
    std::vector<std::string> added;
    bool operator==(const IndexOverlay&) const = default;
};

// One published state of the index; never changed in place, replaced whole.
struct IndexSnapshot {
    bool scanned = false;          // carries the result of a freshness check
    uint64_t scanned_counter = 0;  // the change counter at that check
    std::optional<std::chrono::steady_clock::time_point> checked_at;
    std::shared_ptr<const IndexData> data;
    std::shared_ptr<const IndexOverlay> overlay;
};

inline constexpr uint8_t INDEX_SERVING = 2;

// One run of the index build; its identity tells a caller's own build from a later one.
struct IndexBuildHandle {};
inline constexpr uint8_t INDEX_BUILD_FINISHED = 1;
inline constexpr uint8_t INDEX_BUILD_STOPPING = 2;

struct CodeIndexService {
    std::filesystem::path root;
    std::mutex index_lock;                          // guards `snapshot` and the build fields below
    std::shared_ptr<const IndexSnapshot> snapshot;
    uint8_t build_state = 0;                        // INDEX_BUILD_FINISHED once the build is done
    uint8_t build_next_state = 0;                   // INDEX_BUILD_STOPPING while it is being stopped
    bool build_stop = false;                        // the build's own stop request
    bool service_stop = false;                      // the service is shutting down
    std::shared_ptr<const IndexBuildHandle> build_handle; // the current build, none before the first
    std::mutex hook_lock;                           // guards `hook`
    std::function<void()> hook;                     // a listener's wake-up; quick, never marks changed
    std::atomic<uint64_t> change_counter{0};
    std::atomic<uint32_t> overlay_size{0};
    std::atomic<uint8_t> service_state{0};          // INDEX_SERVING while a snapshot is served
    std::atomic<uint8_t> dirty{1};
    std::atomic<uint8_t> check_running{0};
};

// What the code index subsystem does for the check: compare the project with the index, and
// rebuild the index. Until it is installed both answer "not available yet" and a check publishes
// nothing.
class CodeIndexBackend {
public:
    virtual ~CodeIndexBackend() = default;
    virtual Result<IndexOverlay> delta_scan(const IndexData& data, const std::filesystem::path& root);
    virtual Result<void> rebuild(const std::shared_ptr<CodeIndexService>& service);
    // Whether the repository's ignore rules exclude the file.
    virtual Result<bool> path_is_ignored(const std::filesystem::path& path);
};
void code_index_backend_install(std::shared_ptr<CodeIndexBackend> backend);
std::shared_ptr<CodeIndexBackend> code_index_backend();

// Whether the build `handle` started has finished: under the index lock, the build is finished,
// not being stopped, neither stop flag is set and it is still the current build.
bool index_build_done_for(CodeIndexService& service, const std::shared_ptr<const IndexBuildHandle>& handle);

// Runs the listener's hook, when one is set, under the hook lock.
void service_hook_invoke(CodeIndexService& service);
// Raises the change counter, sets the dirty flag and, when the flag was clear and the index is
// served, tells the listener.
void index_mark_changed(CodeIndexService& service);
// Marks the index changed and, when it is served and no check runs, starts one background check
// on the thread "quarnel-index-check". Returns at once.
void index_freshness_check(const std::shared_ptr<CodeIndexService>& service);
// The body of the background check: at most three scans; publishes a fresh overlay.
void index_check_run(const std::shared_ptr<CodeIndexService>& service);
// Records one file a write or an edit touched (absolute path) in the overlay, or marks the index
// changed when it cannot.
void index_record_file(CodeIndexService& service, const std::filesystem::path& file);
// The dispatcher's step after every routed call.
void index_sync_after_call(const std::shared_ptr<CodeIndexService>& service, std::string_view tool,
                           const std::optional<std::string>& touched_file);

} // namespace quarnel::tools
