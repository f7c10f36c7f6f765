/*
 * Keeps the published index view in step with files that tools change. A written file goes
 * straight into a copy of the view's overlay; where that cannot be done the index is marked
 * changed, and after a command a background thread compares the project with the index. Views are
 * replaced, not edited: a new one is swapped in under the view lock, so a reader holding the old
 * pointer keeps a stable snapshot. The write counter ties the two paths together, since a scan
 * publishes its result only if the counter still has the value read before it began.
 */
#include "tools/dispatch/code_index_sync.h"

#include "tools/index/lookup.h"

#include "platform/installed.h"
#include "platform/thread_start.h"
#include "state/walk/project_walker.h"
#include "text/utf8.h"

#include <algorithm>

namespace quarnel::tools {

namespace fs = std::filesystem;

namespace {

constexpr size_t SYNC_INDEX_CHECK_STACK = 2u << 20;
constexpr int SYNC_INDEX_CHECK_SCANS = 3;
constexpr auto SYNC_INDEX_FRESH_FOR = std::chrono::seconds(30);

// Publishes a view that differs from the current one only in its changes; the view lock is held.
void sync_publish_changes(CodeIndexService& service, const CodeIndexView& current, IndexOverlay changes)
{
    auto next = std::make_shared<CodeIndexView>(current);
    // Counted here because the next line moves the overlay away.
    service.change_count.store(changes_count(changes));
    next->changes = std::make_shared<const IndexOverlay>(std::move(changes));
    service.view = std::move(next);
}

IndexOverlay sync_overlay_copy(const CodeIndexView& view)
{
    return view.changes ? overlay_copy(*view.changes) : IndexOverlay{};
}

// Clears the refreshing flag however the check ends.
struct sync_RefreshingGuard {
    CodeIndexService& service;
    ~sync_RefreshingGuard() { service.refreshing.store(false); }
};

bool sync_loaded(const CodeIndexService& service) { return service.load_state.load() == CodeIndexLoadState::Loaded; }

} // namespace

Result<IndexOverlay> CodeIndexBackend::delta_scan(const OpenedCodeIndex& index, const fs::path& root)
{
    return code_index_changes(index, root);
}

Result<void> CodeIndexBackend::rebuild(const std::shared_ptr<CodeIndexService>& service)
{
    // The build runs on its own, so success here does not mean that a new index is ready.
    spawn_code_index_thread(service);
    return {};
}

Result<bool> CodeIndexBackend::path_is_ignored(const fs::path& path)
{
    return state::path_is_git_ignored(path);
}

platform::Installed<std::shared_ptr<CodeIndexBackend>> CODE_INDEX_BACKEND;

std::shared_ptr<CodeIndexBackend> code_index_backend()
{
    // Built once, on the first call, and shared from then on; an installed backend takes
    // precedence.
    static const std::shared_ptr<CodeIndexBackend> OWN = std::make_shared<CodeIndexBackend>();
    std::shared_ptr<CodeIndexBackend> set = CODE_INDEX_BACKEND.get();
    return set ? set : OWN;
}

void index_mark_changed(CodeIndexService& service)
{
    service.write_count.fetch_add(1);
    // The exchange lets one of several concurrent callers see the step from clear to set, so a run
    // of writes calls the listener once.
    const bool was = service.dirty.exchange(true);
    if (!was && sync_loaded(service))
        service_hook_invoke(service);
}

void code_index_note_write(const std::shared_ptr<CodeIndexService>& service)
{
    index_mark_changed(*service);
    if (!sync_loaded(*service))
        return;
    // Whoever turns the flag from false to true owns the check. The others leave at once, their
    // write already counted.
    if (service->refreshing.exchange(true))
        return;
    // The detached thread outlives this call, so the lambda holds a reference that keeps the
    // service alive.
    std::shared_ptr<CodeIndexService> held = service;
    Result<void> started = platform::thread_start_detached("quarnel-index-check", SYNC_INDEX_CHECK_STACK,
                                                           [held]() { index_check_run(held); });
    // Without a thread no guard will run, and a flag left set would block later checks.
    if (!started)
        service->refreshing.store(false);
}

void index_check_run(const std::shared_ptr<CodeIndexService>& service)
{
    const sync_RefreshingGuard guard{*service};
    const std::shared_ptr<CodeIndexBackend> backend = code_index_backend();
    for (int scan = 1; scan <= SYNC_INDEX_CHECK_SCANS; ++scan) {
        std::shared_ptr<const CodeIndexView> scanned;
        uint64_t counter = 0;
        {
            // The lock covers only the snapshot; the scan runs without it, so disk work does not
            // hold up others who need the view.
            const std::lock_guard lock(service->view_lock);
            scanned = service->view;
            if (!scanned || !scanned->index)
                return;
            counter = service->write_count.load();
            const auto now = std::chrono::steady_clock::now();
            // A scan that ended 12 seconds ago with the counter unchanged still counts as fresh;
            // after 31 seconds, or one more write, the project is scanned again.
            if (scanned->changes_scanned && scanned->write_count_at_scan == counter && scanned->scanned_at &&
                now - *scanned->scanned_at <= SYNC_INDEX_FRESH_FOR)
                return;
        }
        const auto started = std::chrono::steady_clock::now();
        Result<IndexOverlay> delta = backend->delta_scan(*scanned->index, service->project_root);
        const auto ended = std::chrono::steady_clock::now();
        if (!delta)
            return;
        size_t file_count = 0;
        {
            const std::lock_guard lock(service->view_lock);
            const std::shared_ptr<const CodeIndexView> current = service->view;
            // Another index may have been put in place during the scan, and the delta describes
            // the old one.
            if (!current || current->index != scanned->index)
                return;
            // If the counter went from 7 to 8 meanwhile, the delta may miss that write, so the
            // scan is repeated. A third miss gives up and publishes nothing.
            if (service->write_count.load() != counter) {
                if (scan == SYNC_INDEX_CHECK_SCANS)
                    return;
                continue;
            }
            // Another scan that ended after this one began has already published its result for
            // the same counter, so this one is dropped.
            if (current->changes_scanned && current->write_count_at_scan == counter && current->scanned_at &&
                *current->scanned_at >= started)
                return;
            // The delta may replace the overlay outright: index_record_file raises the counter
            // under this same lock, so an equal counter means no file was recorded since the scan
            // began.
            CodeIndexView next = *current;
            next.changes_scanned = true;
            next.write_count_at_scan = counter;
            next.scanned_at = ended;
            service->dirty.store(false);
            sync_publish_changes(*service, next, std::move(*delta));
            file_count = current->index->file_count();
        }
        service_hook_invoke(*service);
        if (code_index_too_stale(service->change_count.load(), file_count))
            (void)backend->rebuild(service);
        return;
    }
}

void index_record_file(CodeIndexService& service, const fs::path& file)
{
    // New ignore rules can change which other files belong in the index, which an entry for this
    // one file cannot express.
    if (file.filename() == ".gitignore") {
        index_mark_changed(service);
        return;
    }
    // A file written through a link to a folder stands in the tree where the walk finds it, by
    // its real folder, or outside the tree: the path as written would name it where the walk,
    // which follows no link, never looks.
    std::error_code error;
    // Only the folder is resolved. The last name stays as written, so a file that is itself a link
    // is still seen as a link by symlink_status below.
    const fs::path folder = fs::weakly_canonical(file.parent_path(), error);
    std::error_code root_error;
    const fs::path root = fs::weakly_canonical(service.project_root, root_error);
    if (error || root_error) {
        index_mark_changed(service);
        return;
    }
    const fs::path real = folder / file.filename();
    const fs::path relative = real.lexically_relative(root);
    const std::string text = relative.generic_string();
    if (relative.empty() || text == "." || text.starts_with("../") || text == ".." || relative.is_absolute() ||
        !text::utf8_is_valid(text)) {
        index_mark_changed(service);
        return;
    }
    std::unique_lock lock(service.view_lock);
    const std::shared_ptr<const CodeIndexView> current = service.view;
    if (!current || !current->index) {
        // index_mark_changed may call the listener, so the view lock is given up first.
        lock.unlock();
        index_mark_changed(service);
        return;
    }
    const OpenedCodeIndex& index = *current->index;
    const size_t at = code_index_find_path(index, text);
    // The position found is a match only if the path stored there is the same text; otherwise the
    // file is new to the index.
    if (at < index.file_count() && index.path_of(at) == text) {
        // Raised while the view lock is held, so a check that takes the lock sees both the new
        // count and the new overlay, or neither.
        service.write_count.fetch_add(1);
        IndexOverlay changes = sync_overlay_copy(*current);
        overlay_mark_changed(changes, uint32_t(at));
        sync_publish_changes(service, *current, std::move(changes));
        return;
    }
    const fs::file_status status = fs::symlink_status(real, error);
    bool leave_to_index =
        text == ".git" || text.starts_with(".git/") || error || !fs::is_regular_file(status);
    if (!leave_to_index) {
        // Without the ignore rules the file may not belong in the index: leave it to a rescan.
        const Result<bool> ignored = code_index_backend()->path_is_ignored(real);
        leave_to_index = !ignored || *ignored;
    }
    if (leave_to_index) {
        lock.unlock();
        index_mark_changed(service);
        return;
    }
    service.write_count.fetch_add(1);
    IndexOverlay changes = sync_overlay_copy(*current);
    overlay_mark_added(changes, text);
    sync_publish_changes(service, *current, std::move(changes));
}

void index_sync_after_call(const std::shared_ptr<CodeIndexService>& service, std::string_view tool,
                           const std::optional<std::string>& touched_file)
{
    if (!service)
        return;
    if (tool == "write" || tool == "edit") {
        if (touched_file)
            index_record_file(*service, fs::path(*touched_file));
        return;
    }
    // The outcome does not say which files these changed, so the project has to be compared as a
    // whole.
    if (tool == "bash" || tool == "ssh_get") {
        code_index_note_write(service);
        return;
    }
    if (tool == "job_start")
        index_mark_changed(*service);
}

} // namespace quarnel::tools
