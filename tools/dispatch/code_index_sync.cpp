#include "tools/dispatch/code_index_sync.h"

#include "platform/installed.h"
#include "platform/thread_start.h"
#include "text/utf8.h"

#include <algorithm>
#include <limits>
#include <system_error>

namespace quarnel::tools {

namespace fs = std::filesystem;

namespace {

constexpr size_t SYNC_INDEX_CHECK_STACK = 2u << 20;
constexpr int SYNC_INDEX_CHECK_SCANS = 3;
constexpr auto SYNC_INDEX_FRESH_FOR = std::chrono::seconds(30);

platform::Installed<std::shared_ptr<CodeIndexBackend>>& sync_backend_slot()
{
    static platform::Installed<std::shared_ptr<CodeIndexBackend>> slot{std::make_shared<CodeIndexBackend>()};
    return slot;
}

uint32_t sync_overlay_count(const IndexOverlay& overlay)
{
    const uint64_t count = uint64_t(overlay.changed.size()) + overlay.removed.size() + overlay.added.size();
    return count > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                         : static_cast<uint32_t>(count);
}

// Publishes a snapshot that differs from the current one only in its overlay; the index lock is
// held by the caller.
void sync_publish_overlay(CodeIndexService& service, const IndexSnapshot& current, IndexOverlay overlay)
{
    auto next = std::make_shared<IndexSnapshot>(current);
    service.overlay_size.store(sync_overlay_count(overlay));
    next->overlay = std::make_shared<const IndexOverlay>(std::move(overlay));
    service.snapshot = std::move(next);
}

IndexOverlay sync_overlay_copy(const IndexSnapshot& snapshot)
{
    return snapshot.overlay ? *snapshot.overlay : IndexOverlay{};
}

// Clears the check-running flag however the check ends.
struct sync_CheckRunningGuard {
    CodeIndexService& service;
    ~sync_CheckRunningGuard() { service.check_running.store(0); }
};

} // namespace

Result<IndexOverlay> CodeIndexBackend::delta_scan(const IndexData&, const fs::path&)
{
    return std::unexpected(Error::not_available("the code index scan"));
}

Result<void> CodeIndexBackend::rebuild(const std::shared_ptr<CodeIndexService>&)
{
    return std::unexpected(Error::not_available("the code index build"));
}

Result<bool> CodeIndexBackend::path_is_ignored(const fs::path&)
{
    return std::unexpected(Error::not_available("the ignore rules"));
}

void code_index_backend_install(std::shared_ptr<CodeIndexBackend> backend)
{
    sync_backend_slot().set(backend ? std::move(backend) : std::make_shared<CodeIndexBackend>());
}

std::shared_ptr<CodeIndexBackend> code_index_backend() { return sync_backend_slot().get(); }

bool index_build_done_for(CodeIndexService& service, const std::shared_ptr<const IndexBuildHandle>& handle)
{
    const std::lock_guard lock(service.index_lock);
    return service.build_state == INDEX_BUILD_FINISHED && service.build_next_state != INDEX_BUILD_STOPPING
           && !service.build_stop && !service.service_stop && handle && service.build_handle == handle;
}

void service_hook_invoke(CodeIndexService& service)
{
    const std::lock_guard guard(service.hook_lock);
    if (service.hook)
        service.hook();
}

void index_mark_changed(CodeIndexService& service)
{
    service.change_counter.fetch_add(1);
    const uint8_t was = service.dirty.exchange(1);
    if (was == 0 && service.service_state.load() == INDEX_SERVING)
        service_hook_invoke(service);
}

void index_freshness_check(const std::shared_ptr<CodeIndexService>& service)
{
    index_mark_changed(*service);
    if (service->service_state.load() != INDEX_SERVING)
        return;
    if (service->check_running.exchange(1) != 0)
        return;
    std::shared_ptr<CodeIndexService> held = service;
    Result<void> started = platform::thread_start_detached("quarnel-index-check", SYNC_INDEX_CHECK_STACK,
                                                           [held]() { index_check_run(held); });
    if (!started)
        service->check_running.store(0);
}

void index_check_run(const std::shared_ptr<CodeIndexService>& service)
{
    const sync_CheckRunningGuard guard{*service};
    const std::shared_ptr<CodeIndexBackend> backend = code_index_backend();
    for (int scan = 1; scan <= SYNC_INDEX_CHECK_SCANS; ++scan) {
        std::shared_ptr<const IndexSnapshot> scanned;
        uint64_t counter = 0;
        {
            const std::lock_guard lock(service->index_lock);
            scanned = service->snapshot;
            if (!scanned || !scanned->data)
                return;
            counter = service->change_counter.load();
            const auto now = std::chrono::steady_clock::now();
            if (scanned->scanned && scanned->scanned_counter == counter && scanned->checked_at &&
                now - *scanned->checked_at <= SYNC_INDEX_FRESH_FOR)
                return;
        }
        const auto started = std::chrono::steady_clock::now();
        Result<IndexOverlay> delta = backend->delta_scan(*scanned->data, service->root);
        const auto ended = std::chrono::steady_clock::now();
        if (!delta)
            return;
        size_t file_count = 0;
        {
            const std::lock_guard lock(service->index_lock);
            const std::shared_ptr<const IndexSnapshot> current = service->snapshot;
            if (!current || current->data != scanned->data)
                return;
            if (service->change_counter.load() != counter) {
                if (scan == SYNC_INDEX_CHECK_SCANS)
                    return;
                continue;
            }
            if (current->scanned && current->scanned_counter == counter && current->checked_at &&
                *current->checked_at >= started)
                return;
            IndexSnapshot next = *current;
            next.scanned = true;
            next.scanned_counter = counter;
            next.checked_at = ended;
            sync_publish_overlay(*service, next, std::move(*delta));
            file_count = current->data->paths.size();
        }
        service_hook_invoke(*service);
        if (service->overlay_size.load() > std::max<size_t>(32, file_count / 20))
            (void)backend->rebuild(service);
        return;
    }
}

void index_record_file(CodeIndexService& service, const fs::path& file)
{
    if (file.filename() == ".gitignore") {
        index_mark_changed(service);
        return;
    }
    std::error_code error;
    const fs::path relative = file.lexically_relative(service.root);
    const std::string text = relative.generic_string();
    if (relative.empty() || text == "." || text.starts_with("../") || text == ".." || relative.is_absolute() ||
        !text::utf8_is_valid(text)) {
        index_mark_changed(service);
        return;
    }
    std::unique_lock lock(service.index_lock);
    const std::shared_ptr<const IndexSnapshot> current = service.snapshot;
    if (!current || !current->data) {
        lock.unlock();
        index_mark_changed(service);
        return;
    }
    const std::vector<std::string>& paths = current->data->paths;
    const auto found = std::lower_bound(paths.begin(), paths.end(), text);
    if (found != paths.end() && *found == text) {
        service.change_counter.fetch_add(1);
        IndexOverlay overlay = sync_overlay_copy(*current);
        const uint32_t id = static_cast<uint32_t>(found - paths.begin());
        std::erase(overlay.removed, id);
        const auto at = std::lower_bound(overlay.changed.begin(), overlay.changed.end(), id);
        if (at == overlay.changed.end() || *at != id)
            overlay.changed.insert(at, id);
        sync_publish_overlay(service, *current, std::move(overlay));
        return;
    }
    const fs::file_status status = fs::symlink_status(file, error);
    bool leave_to_index = text == ".git" || text.starts_with(".git/") || error || !fs::exists(status) ||
                          fs::is_directory(status) || fs::is_symlink(status);
    if (!leave_to_index) {
        // Without the ignore rules the file may not belong in the index: leave it to a rescan.
        const Result<bool> ignored = code_index_backend()->path_is_ignored(file);
        leave_to_index = !ignored || *ignored;
    }
    if (leave_to_index) {
        lock.unlock();
        index_mark_changed(service);
        return;
    }
    service.change_counter.fetch_add(1);
    IndexOverlay overlay = sync_overlay_copy(*current);
    const auto at = std::lower_bound(overlay.added.begin(), overlay.added.end(), text);
    if (at == overlay.added.end() || *at != text)
        overlay.added.insert(at, text);
    sync_publish_overlay(service, *current, std::move(overlay));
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
    if (tool == "bash" || tool == "ssh_get") {
        index_freshness_check(service);
        return;
    }
    if (tool == "job_start")
        index_mark_changed(*service);
}

} // namespace quarnel::tools
