// tools/dispatch/code_index_sync.h: how the tools keep the code index honest between full
// builds: a written file marked in a copy of the index overlay (`overlay_copy`, then
// `overlay_mark_changed` for a file of the index or `overlay_mark_added` for a new one) that a
// new view publishes,
// the index marked changed, and the background freshness check ("quarnel-index-check") after
// commands that may have changed anything. Any thread: views are swapped under the view lock,
// the counters are atomics.
#pragma once

#include "tools/index/service.h"

#include "platform/error.h"
#include "platform/installed.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::tools {

// What the check does on disk: compare the project with the index, rebuild it, and ask the
// repository's ignore rules. An interface so that a test can set stand-ins that count and decide.
class CodeIndexBackend {
public:
    virtual ~CodeIndexBackend() = default;
    virtual Result<IndexOverlay> delta_scan(const OpenedCodeIndex& index, const std::filesystem::path& root);
    virtual Result<void> rebuild(const std::shared_ptr<CodeIndexService>& service);
    // Whether the repository's ignore rules exclude the file.
    virtual Result<bool> path_is_ignored(const std::filesystem::path& path);
};
// Empty: the code index's own backend (the base class) is used.
extern platform::Installed<std::shared_ptr<CodeIndexBackend>> CODE_INDEX_BACKEND;
std::shared_ptr<CodeIndexBackend> code_index_backend();

// Raises the write count, sets the dirty flag and, when the flag was clear and an index is
// loaded, tells the listener.
void index_mark_changed(CodeIndexService& service);
// Marks the index changed and, when one is loaded and no check runs, starts one background check
// on the thread "quarnel-index-check". Returns at once.
void code_index_note_write(const std::shared_ptr<CodeIndexService>& service);
// The body of the background check: at most three scans; publishes a view with fresh changes and
// asks for a rebuild past the threshold.
void index_check_run(const std::shared_ptr<CodeIndexService>& service);
// Records one file a write or an edit touched (absolute path) in the view's changes, or marks the
// index changed when it cannot.
void index_record_file(CodeIndexService& service, const std::filesystem::path& file);
// The dispatcher's step after every routed call.
void index_sync_after_call(const std::shared_ptr<CodeIndexService>& service, std::string_view tool,
                           const std::optional<std::string>& touched_file);


} // namespace quarnel::tools
