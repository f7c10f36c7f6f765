/*
 * Keeps one project's code index loaded, current and rebuilt, and hands out immutable views of it.
 * A request loads the index if needed, rescans the project for changes when the view may be out of
 * date, and publishes a new view in place of the old, so readers keep the one they hold. Builds
 * and removals share a single slot, the `building` flag: whoever takes it must end in a path that
 * gives it back. Where both are needed, `view_lock` is taken before `build_lock`, and `error_lock`
 * comes last.
 */
#include "tools/index/service.h"

#include "platform/thread_start.h"
#include "state/walk/project_walker.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <thread>

namespace quarnel::tools {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t SERVICE_THREAD_STACK = 2u << 20;
// How long a scan counts as current when no write has been noted; after that the next request
// scans again.
constexpr auto SERVICE_FRESH_FOR = std::chrono::seconds(30);
// The longest a request waits for a refresh under way on another thread before it goes on by
// itself.
constexpr auto SERVICE_SCAN_WAIT = std::chrono::milliseconds(250);
constexpr auto SERVICE_SCAN_POLL = std::chrono::milliseconds(2);
// How often the notifier runs during a build, so that progress can be shown.
constexpr auto SERVICE_TICK = std::chrono::milliseconds(250);

// The caller holds `view_lock`. The mode is written under both `view_lock` and `build_lock`, so
// holding either is enough to read it.
bool service_mode_off(const CodeIndexService& service) { return service.mode == CODE_INDEX_MODE_OFF; }

// The outcome cell a build job shares with the thread that waits for it.
struct ServiceBuildCell {
    std::mutex lock;
    std::condition_variable changed;
    // Set under `lock` together with the result and the report, so a waiter that sees it true can
    // read both.
    bool ended = false;
    std::optional<IndexBuildResult<std::shared_ptr<const OpenedCodeIndex>>> result;
    IndexRulesReport report;
};

// When the index thread cannot start, its body never runs, so the failure path does the
// bookkeeping that the body would have done, including giving back the build slot.
void service_spawn(std::string_view name, const std::shared_ptr<CodeIndexService>& service,
                   std::move_only_function<void()> body)
{
    Result<void> started = platform::thread_start_detached(name, SERVICE_THREAD_STACK, std::move(body));
    if (!started && name == "quarnel-index")
        code_index_build_failed(service, nullptr, started.error());
}

// A build that fails or is cancelled leaves the earlier view in use; `none` is the state when
// there is no such view. Called with `view_lock` held.
CodeIndexLoadState service_fallback(const CodeIndexService& service, CodeIndexLoadState none)
{
    return service.view ? CodeIndexLoadState::Loaded : none;
}

} // namespace

// No index is opened here; that waits for the first `code_index_ensure_loaded`.
std::shared_ptr<CodeIndexService> code_index_service_new(const fs::path& project_root, const fs::path& base_dir,
                                                         uint8_t mode, uint32_t budget_mib, bool owner)
{
    auto service = std::make_shared<CodeIndexService>();
    service->project_root = project_root;
    service->index_dir = code_index_dir(base_dir, project_root);
    service->mode = mode;
    service->budget_mib = budget_mib;
    service->owner = owner;
    return service;
}

// The lock is held during the call, so the notifier cannot be swapped while it runs, and it must
// not lead back here on the same thread. Callers let go of the view and build locks first, which
// leaves the notifier free to ask for the status.
void service_hook_invoke(CodeIndexService& service)
{
    const std::lock_guard guard(service.notifier_lock);
    if (service.notifier)
        service.notifier(service);
}

// The limit is a twentieth of the files, but at least 32: 100 files need 33 changes, 2000 files
// need 101.
bool code_index_too_stale(uint32_t change_count, size_t file_count)
{
    return change_count > std::max<size_t>(32, file_count / 20);
}

// The caller holds `view_lock`. The new view has an empty overlay and no scan time, so the next
// request scans the project before it answers from this index. Without an identity from the
// caller, that of the file now on disk is taken.
void code_index_install(CodeIndexService& service, std::shared_ptr<const OpenedCodeIndex> index,
                        std::optional<CodeIndexFileIdentity> identity)
{
    auto view = std::make_shared<CodeIndexView>();
    view->identity = identity ? *identity : code_index_file_identity(service.index_dir);
    view->changes = std::make_shared<const IndexOverlay>();
    service.file_count = uint32_t(index->file_count());
    service.symbol_count = index->symbol_count;
    service.index_file_size = index->file_length;
    service.build_time_ms = index->build_time_ms;
    // Moved last, because the counts above are still read through `index`.
    view->index = std::move(index);
    service.view = std::move(view);
    service.change_count.store(0);
    service.view_checked = true;
    service.dirty.store(true);
    service.load_state.store(CodeIndexLoadState::Loaded);
}

// True means that a view can be used. File identities and the index itself are read with no lock
// held, so slow disk reads do not block other callers; the state is therefore checked again before
// anything is installed.
bool code_index_ensure_loaded(const std::shared_ptr<CodeIndexService>& service)
{
    CodeIndexService& s = *service;
    std::optional<CodeIndexFileIdentity> seen;
    {
        const std::lock_guard view(s.view_lock);
        if (service_mode_off(s))
            return false;
    }
    // An owner does not look at the disk on each call. Others compare identities, since another
    // process may have replaced the file.
    if (!s.owner)
        seen = code_index_file_identity(s.index_dir);
    {
        const std::lock_guard view(s.view_lock);
        // During a build the earlier view, if there is one, goes on answering.
        if (s.load_state.load() == CodeIndexLoadState::Building)
            return s.view != nullptr;
        // A reader that is not the owner keeps its view when the file is gone or still has the
        // same identity; a replaced file has another identity and is opened anew.
        const bool good = s.owner || (seen && !seen->exists) || (seen && s.view && s.view->identity == *seen);
        if (good && s.view_checked)
            return s.load_state.load() != CodeIndexLoadState::Nothing && s.view;
    }
    {
        // The slot can be taken while the load state is not Building: a removal sets `building`
        // alone.
        const std::lock_guard build(s.build_lock);
        if (s.building)
            return s.load_state.load() != CodeIndexLoadState::Nothing && s.view;
    }
    // Taken before the file is read: if a build replaces it meanwhile, a damaged reading is
    // then known to be of the file this identity names, not of the new one.
    const CodeIndexFileIdentity read_identity = code_index_file_identity(s.index_dir);
    Result<std::unique_ptr<OpenedCodeIndex>> opened = code_index_open(s.index_dir);
    const CodeIndexFileIdentity identity = code_index_file_identity(s.index_dir);
    bool damaged = false;
    bool answer = false;
    {
        const std::lock_guard view(s.view_lock);
        const std::lock_guard build(s.build_lock);
        // A build or a switch to off may have come in during the read, and then this reading is
        // dropped.
        if (s.building || service_mode_off(s))
            return false;
        // Set even when the open failed, so an owner without an index file does not try to open it
        // again at each request.
        s.view_checked = true;
        if (opened)
            code_index_install(s, std::shared_ptr<const OpenedCodeIndex>(std::move(*opened)), identity);
        else if (code_index_error_is_damage(opened.error()))
            damaged = true;
        answer = s.load_state.load() != CodeIndexLoadState::Nothing && s.view;
    }
    if (damaged) {
        // Called after the locks are released, because the reset takes `view_lock` itself.
        code_index_reset(service, read_identity);
        return false;
    }
    return answer;
}

// Null means that there is no index to answer from. Otherwise the caller gets either the current
// view or one with a newly scanned overlay; the scan runs on the caller's thread without a lock.
std::shared_ptr<const CodeIndexView> code_index_service_request(const std::shared_ptr<CodeIndexService>& service)
{
    CodeIndexService& s = *service;
    if (!code_index_ensure_loaded(service))
        return nullptr;
    // Another thread's refresh may be about to finish, and waiting for it can spare a second scan.
    // When the wait runs out, the request goes on as usual.
    if (s.dirty.load() && s.refreshing.load()) {
        const auto until = Clock::now() + SERVICE_SCAN_WAIT;
        while (s.dirty.load() && s.refreshing.load() && Clock::now() < until)
            std::this_thread::sleep_for(SERVICE_SCAN_POLL);
    }
    std::shared_ptr<const CodeIndexView> old;
    uint64_t writes = 0;
    {
        const std::lock_guard view(s.view_lock);
        if (service_mode_off(s) || s.load_state.load() == CodeIndexLoadState::Nothing || !s.view)
            return nullptr;
        old = s.view;
        // Read before the scan, so a write that lands during the scan leaves the counter ahead of
        // the recorded value and the next dirty request scans again.
        writes = s.write_count.load();
        const bool stale = !old->scanned_at || Clock::now() - *old->scanned_at > SERVICE_FRESH_FOR;
        const bool was_dirty = s.dirty.exchange(false);
        // With the last scan at write count 7, a dirty flag and a count still at 7 keep the old
        // view, while a count of 8 forces a scan. A stale view is scanned in either case.
        const bool rescan = (was_dirty && (!old->changes_scanned || writes != old->write_count_at_scan)) || stale;
        if (!rescan)
            return old;
    }
    IndexOverlay changes = code_index_changes(*old->index, s.project_root);
    std::shared_ptr<const CodeIndexView> made;
    uint32_t count = 0;
    size_t files = 0;
    {
        const std::lock_guard view(s.view_lock);
        // The overlay names files by their numbers in the old index. If another index was
        // installed meanwhile, those numbers mean nothing there, so the view now in place is
        // returned, which may be null.
        if (service_mode_off(s) || s.load_state.load() == CodeIndexLoadState::Nothing || !s.view ||
            s.view->index != old->index)
            return s.view;
        // A write during the scan may have been missed by it, so the changed and added marks of
        // the current view are carried over into the new overlay.
        if (s.write_count.load() != writes && s.view->changes) {
            for (uint32_t file : s.view->changes->changed)
                overlay_mark_changed(changes, file);
            for (const std::string& path : s.view->changes->added)
                overlay_mark_added(changes, path);
        }
        // Built as a new object, since other threads may still be reading the old view.
        auto next = std::make_shared<CodeIndexView>();
        next->changes_scanned = true;
        next->write_count_at_scan = writes;
        next->identity = old->identity;
        next->scanned_at = Clock::now();
        next->index = old->index;
        count = changes_count(changes);
        next->changes = std::make_shared<const IndexOverlay>(std::move(changes));
        s.view = next;
        s.change_count.store(count);
        made = std::move(next);
        files = made->index->file_count();
    }
    service_hook_invoke(s);
    // The answer still comes from the old index; the rebuild runs on its own thread, and nothing
    // is started when the slot is taken or this process is not the owner.
    if (code_index_too_stale(count, files))
        spawn_code_index_thread(service);
    return made;
}

// The fields read under `view_lock` belong to one moment. The progress counters and the dirty flag
// are read after it and may be slightly newer.
CodeIndexStatus code_index_status(CodeIndexService& s)
{
    CodeIndexStatus status;
    {
        const std::lock_guard view(s.view_lock);
        status.mode = s.mode;
        status.load_state = s.load_state.load();
        status.files = s.file_count;
        status.symbols = s.symbol_count;
        status.bytes = s.index_file_size;
        status.built_at_ms = s.build_time_ms;
        status.changed = s.change_count.load();
    }
    status.files_done = s.files_done.load();
    status.files_total = s.files_total.load();
    status.to_check = s.dirty.load();
    status.location = code_index_path(s.index_dir);
    {
        const std::lock_guard error(s.error_lock);
        status.last_error = s.last_error;
    }
    return status;
}

// Turning the index off takes effect at once for new requests, while a running build is asked to
// stop and winds up by itself. Turning it on loads or builds on another thread, so the caller does
// not wait.
void code_index_set_mode(const std::shared_ptr<CodeIndexService>& service, uint8_t mode)
{
    CodeIndexService& s = *service;
    bool start = false;
    {
        const std::lock_guard view(s.view_lock);
        const std::lock_guard build(s.build_lock);
        s.mode = mode;
        if (mode == CODE_INDEX_MODE_OFF) {
            s.rebuild_requested = false;
            // Threads started for an earlier generation compare this number and give up.
            ++s.generation;
            s.advice.reset();
            s.progress_shown = false;
            s.cancel.store(true);
            s.error_unseen.store(false);
            // Off lets go of the loaded index; turning it on again opens the file anew. A build
            // still running ends cancelled and installs nothing.
            s.view.reset();
            s.view_checked = false;
            // With a build running, the state is left for the end of that build to settle.
            if (!s.building)
                s.load_state.store(CodeIndexLoadState::Nothing);
        } else if (s.building) {
            // The slot is taken, so the wish is noted. After off and on again during a build, the
            // cancelled build ends first and then starts a new thread.
            s.rebuild_requested = true;
        } else {
            start = true;
        }
    }
    // Outside the locks, because the spawn takes `view_lock` itself.
    if (start)
        code_index_thread_spawn(service, false, 0);
    service_hook_invoke(s);
}

// Takes the build slot, or returns false and changes nothing. After true the caller must reach
// `code_index_run_build` or `code_index_build_failed`, as no other build can start until the slot
// is given back. Callers do not hold `build_lock`.
bool code_index_begin_build(CodeIndexService& s, bool only_if_generation, uint64_t generation)
{
    const std::lock_guard build(s.build_lock);
    if (!s.owner || s.mode == CODE_INDEX_MODE_OFF || s.building || s.drop_requested ||
        (only_if_generation && s.generation != generation))
        return false;
    // Saved before the state becomes Building, so that a build that could not start can return to
    // it.
    s.state_before_build = s.load_state.load();
    s.building = true;
    s.rebuild_requested = false;
    ++s.generation;
    s.advice.reset();
    s.progress_shown = true;
    // A cancel left over from an earlier switch to off or a drop would stop the new build at once.
    s.cancel.store(false);
    s.files_total.store(0);
    s.files_done.store(0);
    s.over_loaded_index = s.state_before_build == CodeIndexLoadState::Loaded;
    s.load_state.store(CodeIndexLoadState::Building);
    return true;
}

void spawn_code_index_thread(const std::shared_ptr<CodeIndexService>& service)
{
    // The slot is claimed before the thread exists, so two callers at the same time start one
    // build.
    if (!service->owner || !code_index_begin_build(*service, false, 0))
        return;
    service_spawn("quarnel-index", service, [service] { code_index_run_build(service); });
}

// Prefers an index already on disk: the thread builds only when loading gives no view. With
// `only_if_generation` the work is tied to one generation and lapses if the mode is turned off, a
// drop comes or another build begins first.
void code_index_thread_spawn(const std::shared_ptr<CodeIndexService>& service, bool only_if_generation, uint64_t generation)
{
    {
        const std::lock_guard view(service->view_lock);
        if (!service->owner || service_mode_off(*service))
            return;
    }
    service_spawn("quarnel-index", service, [service, only_if_generation, generation] {
        {
            const std::lock_guard build(service->build_lock);
            // An early way out before the file is opened. The generation may still move during the
            // opening, so `code_index_begin_build` tests it again under the lock.
            if (only_if_generation && service->generation != generation)
                return;
        }
        // The view is not needed here; the request is made for its scan, which also starts a
        // rebuild when too much has changed.
        if (code_index_ensure_loaded(service)) {
            (void)code_index_service_request(service);
            return;
        }
        {
            const std::lock_guard view(service->view_lock);
            if (service_mode_off(*service))
                return;
        }
        if (code_index_begin_build(*service, only_if_generation, generation))
            code_index_run_build(service);
    });
}

std::string code_index_rules_failed_text(size_t appended, std::string_view error)
{
    return "Added " + std::to_string(appended) + " .gitignore rules; index rebuild failed: " + std::string(error);
}

// Runs with the slot already taken. The build gets a thread of its own, while this one waits for
// the outcome, keeps the notifier going and then settles the state. `answered` is the refusal
// whose exclusions the user accepted, or null for a plain build.
void code_index_run_build(const std::shared_ptr<CodeIndexService>& service, const IndexBuildRules* rules,
                          std::shared_ptr<const Refusal> answered)
{
    CodeIndexService& s = *service;
    service_hook_invoke(s);
    uint64_t generation = 0;
    {
        const std::lock_guard build(s.build_lock);
        // A drop or a switch to off raises the generation, after which this build can no longer
        // claim the exclusions.
        generation = s.generation;
    }
    IndexBuildContext context;
    context.project_root = s.project_root;
    context.index_dir = s.index_dir;
    // Widened before the shift: 512 MiB becomes 536870912 bytes, and 4096 MiB would no longer fit
    // in 32 bits.
    context.budget_bytes = uint64_t(s.budget_mib) << 20;
    // The context points into the service, which holds because the job is joined before this
    // function returns.
    context.cancel = &s.cancel;
    context.files_total = &s.files_total;
    context.files_done = &s.files_done;
    // Fills the list that `code_index_names_not_utf8_under` would otherwise walk the project for.
    context.names_not_utf8 = [&s](std::vector<std::string> dirs) {
        const std::lock_guard lock(s.names_lock);
        s.names_not_utf8_dirs = std::move(dirs);
    };
    const Refusal* answered_raw = answered.get();
    context.claim_exclusions = [&s, answered_raw, generation] { return exclusion_approval_take(s, answered_raw, generation); };
    context.rules_appended = [&s](size_t) {
        // Appending rules changes a file of the project, so it counts as a write and a scan made
        // before it is out of date.
        s.write_count.fetch_add(1);
        const bool was = s.dirty.exchange(true);
        if (!was && s.load_state.load() == CodeIndexLoadState::Loaded)
            service_hook_invoke(s);
    };
    auto cell = std::make_shared<ServiceBuildCell>();
    std::optional<IndexBuildRules> rules_copy = rules ? std::optional<IndexBuildRules>(*rules) : std::nullopt;
    Result<platform::JoinableThread> job = platform::thread_start_joinable(
        SERVICE_THREAD_STACK, [cell, context, rules_copy]() mutable {
            IndexRulesReport report;
            // Runs without the cell's lock, which is taken just to publish the outcome, so the
            // waiting thread can wake at each tick.
            auto result = code_index_build_locked(context, rules_copy ? &*rules_copy : nullptr, report);
            const std::lock_guard guard(cell->lock);
            cell->result = std::move(result);
            cell->report = report;
            cell->ended = true;
            cell->changed.notify_all();
        });
    if (!job) {
        code_index_build_failed(service, nullptr, job.error());
        return;
    }
    {
        std::unique_lock guard(cell->lock);
        // A timed-out wait returns false and brings one notifier call. The cell's lock is released
        // around that call, so a slow notifier does not hold up the job.
        while (!cell->changed.wait_for(guard, SERVICE_TICK, [&] { return cell->ended; })) {
            guard.unlock();
            service_hook_invoke(s);
            guard.lock();
        }
    }
    job->join();
    IndexBuildResult<std::shared_ptr<const OpenedCodeIndex>> outcome =
        cell->result ? std::move(*cell->result)
                     : IndexBuildResult<std::shared_ptr<const OpenedCodeIndex>>(
                           std::unexpected(IndexBuildFailure{Error(ErrorKind::Io, "the build fell over"), std::nullopt}));
    const IndexRulesReport report = cell->report;
    bool drop = false;
    bool rebuild = false;
    uint64_t current = 0;
    {
        const std::lock_guard view(s.view_lock);
        const std::lock_guard build(s.build_lock);
        const bool cancelled = s.cancel.load();
        // A drop outranks any outcome, even a finished index. The slot stays taken, because the
        // removal below needs it.
        if (s.drop_requested) {
            drop = true;
        } else if (!outcome) {
            const IndexBuildFailure& failure = outcome.error();
            // A failure stays silent only when it is a cancellation, the cancel flag is set and no
            // rules were reported. Once rules were added, the user is told even if the build was
            // then cancelled.
            if (report.reported || failure.error.kind() != ErrorKind::Cancelled || !cancelled) {
                std::shared_ptr<const Refusal> copied;
                if (failure.refusal) {
                    copied = std::make_shared<const Refusal>(*failure.refusal);
                    if (!cancelled)
                        s.advice = copied;
                } else if (answered && failure.error.kind() != ErrorKind::Cancelled) {
                    // The claim cleared the offer, so a failure other than a cancellation puts it
                    // back and the same refusal can be answered again.
                    s.advice = answered;
                }
                {
                    const std::lock_guard error(s.error_lock);
                    s.last_error = report.reported ? code_index_rules_failed_text(report.appended, failure.error.message())
                                                   : failure.error.message();
                    s.last_error_advice = copied;
                }
                s.error_unseen.store(true);
                s.load_state.store(service_fallback(s, CodeIndexLoadState::Failed));
            } else {
                s.load_state.store(service_fallback(s, CodeIndexLoadState::Nothing));
            }
        } else if (cancelled) {
            // The build finished, but a cancel arrived before this point, so its index is not
            // installed.
            s.load_state.store(service_fallback(s, CodeIndexLoadState::Nothing));
        } else {
            {
                const std::lock_guard error(s.error_lock);
                s.last_error.clear();
                s.last_error_advice.reset();
            }
            s.error_unseen.store(false);
            // No identity is passed, so the install takes that of the file on disk.
            code_index_install(s, std::move(*outcome), std::nullopt);
        }
        if (!drop) {
            s.building = false;
            s.over_loaded_index = false;
        }
        s.progress_shown = false;
        if (!drop && s.rebuild_requested) {
            s.rebuild_requested = false;
            rebuild = true;
        }
        // Read under the lock together with the request, so the follow-up thread gives up if
        // anything newer happens before it runs.
        current = s.generation;
    }
    if (drop)
        code_index_build_finished(service);
    else if (rebuild)
        code_index_thread_spawn(service, true, current);
    service_hook_invoke(s);
}

// Settles a build whose thread or job could not start. The state returns to what it was before the
// build, or becomes Failed when no index was loaded and the build was not cancelled.
void code_index_build_failed(const std::shared_ptr<CodeIndexService>& service, std::shared_ptr<const Refusal> advice,
                             const Error& error)
{
    CodeIndexService& s = *service;
    bool drop = false;
    bool rebuild = false;
    uint64_t current = 0;
    {
        const std::lock_guard view(s.view_lock);
        const std::lock_guard build(s.build_lock);
        s.progress_shown = false;
        const CodeIndexLoadState fallback =
            s.state_before_build == CodeIndexLoadState::Loaded ? CodeIndexLoadState::Loaded : CodeIndexLoadState::Nothing;
        if (s.drop_requested) {
            drop = true;
        } else {
            s.building = false;
            s.over_loaded_index = false;
            // A build that was no longer wanted leaves no error message.
            if (s.mode == CODE_INDEX_MODE_OFF || s.cancel.load()) {
                s.load_state.store(fallback);
            } else {
                s.advice = std::move(advice);
                {
                    const std::lock_guard guard(s.error_lock);
                    s.last_error = error.message();
                }
                s.error_unseen.store(true);
                s.load_state.store(s.state_before_build == CodeIndexLoadState::Loaded ? CodeIndexLoadState::Loaded
                                                                                      : CodeIndexLoadState::Failed);
            }
        }
        rebuild = s.rebuild_requested;
        // Cleared before the new thread is started: if that start fails too, this function runs
        // again without a request and the chain ends.
        s.rebuild_requested = false;
        current = s.generation;
    }
    // The removal may wait for the index lock, so it is moved off the caller's thread.
    if (drop)
        service_spawn("quarnel-index-drop", service, [service] { code_index_build_finished(service); });
    else if (rebuild)
        code_index_thread_spawn(service, true, current);
    service_hook_invoke(s);
}

// Removes the index files while holding the build slot, then gives the slot back. The loop makes
// one pass for each drop request it finds, so a drop that arrives during a removal is served by
// another pass and not by a second thread.
void code_index_build_finished(const std::shared_ptr<CodeIndexService>& service)
{
    CodeIndexService& s = *service;
    for (;;) {
        {
            const std::lock_guard build(s.build_lock);
            if (!s.drop_requested)
                break;
            // Cleared before the files are removed, so a request made during the removal is seen
            // in the next round.
            s.drop_requested = false;
        }
        {
            const std::lock_guard view(s.view_lock);
            s.view.reset();
            s.view_checked = true;
            if (s.load_state.load() != CodeIndexLoadState::Building)
                s.load_state.store(CodeIndexLoadState::Nothing);
        }
        // Files are deleted only with the index lock in hand; if it cannot be had, they stay.
        if (Result<state::FileLock> lock = code_index_lock(s.index_dir, nullptr)) {
            code_index_remove_files(s.index_dir);
            std::error_code ignored;
            fs::remove(s.index_dir, ignored); // only when empty
        }
    }
    bool rebuild = false;
    uint64_t current = 0;
    {
        const std::lock_guard view(s.view_lock);
        const std::lock_guard build(s.build_lock);
        s.building = false;
        s.over_loaded_index = false;
        // A state still at Building comes from a build that was dropped, and it is settled only
        // now, after the files were dealt with.
        if (s.load_state.load() == CodeIndexLoadState::Building)
            s.load_state.store(CodeIndexLoadState::Nothing);
        rebuild = s.rebuild_requested;
        s.rebuild_requested = false;
        current = s.generation;
    }
    if (rebuild)
        code_index_thread_spawn(service, true, current);
    service_hook_invoke(s);
}

// Discards the loaded index at once and removes its file later. `damaged` names the file found to
// be bad; without it, whatever file is there is removed.
void code_index_reset(const std::shared_ptr<CodeIndexService>& service, std::optional<CodeIndexFileIdentity> damaged)
{
    CodeIndexService& s = *service;
    {
        const std::lock_guard view(s.view_lock);
        s.view.reset();
        s.view_checked = true;
        s.file_count = 0;
        s.symbol_count = 0;
        s.index_file_size = 0;
        s.change_count.store(0);
        // Building and Failed are left alone, since other paths settle them.
        if (s.load_state.load() == CodeIndexLoadState::Loaded)
            s.load_state.store(CodeIndexLoadState::Nothing);
    }
    // Another process may hold the index lock for a long build: the removal waits on a thread
    // of its own, never on the caller's.
    service_spawn("quarnel-index-drop", service, [service, damaged] {
        if (Result<state::FileLock> lock = code_index_lock(service->index_dir, nullptr)) {
            // A build that held the lock may have replaced the damaged file with a sound one.
            if (damaged && code_index_file_identity(service->index_dir) != *damaged) {
                // Released before the notifier runs, so the index lock is not held during its
                // call.
                lock->release();
                {
                    const std::lock_guard view(service->view_lock);
                    service->view_checked = false; // the next request opens the new file
                }
                service_hook_invoke(*service);
                return;
            }
            code_index_remove_files(service->index_dir);
        }
        bool rebuild = false;
        {
            const std::lock_guard view(service->view_lock);
            // Only an owner with the index turned on builds a replacement.
            rebuild = service->owner && !service_mode_off(*service);
        }
        if (rebuild)
            spawn_code_index_thread(service);
        service_hook_invoke(*service);
    });
}

// Makes the index unavailable at once and has its files removed in the background. With a free
// slot a removal thread starts now; otherwise the holder of the slot sees `drop_requested` when it
// ends or in its next round.
void code_index_drop(const std::shared_ptr<CodeIndexService>& service)
{
    CodeIndexService& s = *service;
    bool now = false;
    {
        // The index is gone for every caller at once; the files go on the removal's thread.
        const std::lock_guard view(s.view_lock);
        const std::lock_guard build(s.build_lock);
        // While this is set, `code_index_begin_build` refuses, so no build can start ahead of the
        // removal.
        s.drop_requested = true;
        s.cancel.store(true);
        s.view.reset();
        s.view_checked = true;
        ++s.generation;
        s.file_count = 0;
        s.symbol_count = 0;
        s.index_file_size = 0;
        s.build_time_ms = 0;
        s.change_count.store(0);
        s.advice.reset();
        if (!s.building)
            s.load_state.store(CodeIndexLoadState::Nothing);
        // A removal under way holds the build slot and takes the new request in its loop.
        now = !s.building;
        if (now)
            s.building = true; // the removal holds the build slot until it ends
    }
    {
        const std::lock_guard error(s.error_lock);
        s.last_error.clear();
        s.last_error_advice.reset();
    }
    s.error_unseen.store(false);
    if (now)
        service_spawn("quarnel-index-drop", service, [service] { code_index_build_finished(service); });
    else
        service_hook_invoke(s);
}

// Starts a build that first adds exclusion rules. False means that there was no refusal to answer
// or the slot was not free, and then nothing has changed.
bool code_index_build_with_exclusions(const std::shared_ptr<CodeIndexService>& service, std::vector<std::string> rules,
                                      std::shared_ptr<const Refusal> refusal)
{
    if (!refusal || !code_index_begin_build(*service, false, 0))
        return false;
    {
        const std::lock_guard build(service->build_lock);
        // Taking the slot cleared the advice, so the offer is set again after it;
        // `exclusion_approval_take` compares against this pointer.
        service->advice = refusal; // the offer the append claims
    }
    // The rules live in the thread's own closure, so the pointer passed on stays valid for the
    // whole build.
    service_spawn("quarnel-index", service, [service, rules = IndexBuildRules{std::move(rules)}, refusal] {
        code_index_run_build(service, &rules, refusal);
    });
    return true;
}

// Lets a build use the user's approval once. The offer must be the very object that was answered,
// compared by address, and the build must still be the current one; a cancel, a drop, the off mode
// or a newer generation refuses it.
bool exclusion_approval_take(CodeIndexService& s, const Refusal* answered, uint64_t generation)
{
    const std::lock_guard view(s.view_lock);
    const std::lock_guard build(s.build_lock);
    if (!s.building || s.drop_requested || !s.owner || s.mode == CODE_INDEX_MODE_OFF || s.cancel.load() ||
        s.generation != generation || !answered || !s.advice || s.advice.get() != answered)
        return false;
    // With the offer cleared, a second claim returns false.
    s.advice.reset();
    return true;
}

// The first call walks the whole project unless a build has already supplied the list; later calls
// count from the kept list. The lock is held during the walk, so callers at the same time wait for
// one walk instead of starting their own.
uint64_t code_index_names_not_utf8_under(CodeIndexService& service, std::string_view prefix)
{
    const std::lock_guard lock(service.names_lock);
    if (!service.names_not_utf8_dirs) {
        state::ProjectWalker walker = state::walk_project_files(service.project_root, state::HonourIgnores::Yes);
        // The loop body is empty because the walk is run just for the directories it records.
        while (state::walk_next(walker)) {
        }
        service.names_not_utf8_dirs = std::move(walker.names_not_utf8_dirs);
    }
    // Counts list entries: "src/" matches "src/a/" but not "lib/", and an empty prefix matches
    // them all.
    return uint64_t(std::count_if(service.names_not_utf8_dirs->begin(), service.names_not_utf8_dirs->end(),
                                  [prefix](const std::string& dir) { return dir.starts_with(prefix); }));
}

} // namespace quarnel::tools
