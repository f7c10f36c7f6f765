/*
 * Carries out a cleanup plan and holds the steps of the once-a-day background pass. The chosen
 * entries are worked through kind by kind, and what a session or build may have changed since
 * planning is looked up again just before acting. Each outcome lands in the shared context: an
 * entry that went is added to `removed`, a refusal or failure becomes a line in `problems`, and
 * neither stops the remaining entries. In the background pass the stamp decides whether a run is
 * due, the unattended run plans and executes, and the summary turns its removed entries into one
 * line.
 */
#include "text/packed_rows.h"
#include "tools/git/cleanup.h"

#include "platform/error.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "state/fs/atomic_write.h"
#include "state/fs/text_file.h"
#include "state/git/git_snapshot.h"
#include "state/lang/lang.h"
#include "text/lines.h"
#include "text/number.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace quarnel::tools::git {

namespace fs = std::filesystem;

namespace {

void problem(CleanupContext& context, std::string_view english, std::initializer_list<std::string_view> values)
{
    context.problems.push_back(state::translate_filled(english, values));
}

// The lexical parent, not `target/..`: when target/ is a link the kernel resolves its `..` beside
// the link's destination, and the entries named there would be another checkout's.
fs::path checkout_root(const CleanupContext& context) { return context.target_folder.parent_path(); }

// Compares paths by their components without asking the file system, so both sides must have gone
// through `cleanup_canonical_or_given` first; otherwise two spellings of one folder would not
// match.
bool among(const std::vector<fs::path>& paths, const fs::path& path)
{
    return std::ranges::find(paths, path) != paths.end();
}

std::vector<fs::path> canonical_all(const std::vector<fs::path>& paths)
{
    std::vector<fs::path> out;
    for (const fs::path& path : paths)
        out.push_back(cleanup_canonical_or_given(path));
    return out;
}

// Renames the entry into `target/trash` instead of deleting it, so its content can still be
// recovered. A folder `wt-a` moved at second 1700000000 becomes `wt-a@1700000000`, and if that
// name is taken, `wt-a@1700000000-1`, then `-2` and so on. The entry counts as removed only once
// the rename has succeeded.
void move_to_trash(CleanupContext& context, const CleanupItem& item, const fs::path& path)
{
    const fs::path trash = context.target_folder / "trash";
    if (Result<void> made = platform::create_directories(trash, 0755); !made) {
        problem(context, "could not move {} to the trash: {}", {item.name, made.error().message()});
        return;
    }
    const int64_t now_ns = platform::wall_clock_ns();
    // Whole seconds are enough because the loop below settles collisions. A clock before 1970
    // gives 0, which keeps a minus sign out of the name.
    const std::string stem = path.filename().string() + "@" + std::to_string(now_ns < 0 ? 0 : now_ns / 1'000'000'000);
    fs::path destination = trash / stem;
    // Links are not followed, so a dangling link also counts as a taken name. Without this probe
    // the rename could replace an existing file or, on POSIX, an empty folder.
    for (uint64_t n = 1; platform::path_facts(destination, platform::FollowLinks::No); ++n)
        destination = trash / (stem + "-" + std::to_string(n));
    std::error_code error;
    fs::rename(path, destination, error);
    if (error) {
        problem(context, "could not move {} to the trash: {}", {item.name, error.message()});
        return;
    }
    context.removed.push_back(item);
}

} // namespace

void cleanup_remove_path(CleanupContext& context, const CleanupItem& item, const fs::path& path)
{
    std::error_code error;
    // The entry itself is examined, so a link to a folder goes to the single-file branch and only
    // the link disappears. `fs::remove` reports a missing path as false without an error; that
    // case is turned into an error, so an entry that was already gone is not listed as removed.
    // When the facts can't be read, `fs::remove` is still tried and supplies the error text.
    const Result<platform::PathFacts> facts = platform::path_facts(path, platform::FollowLinks::No);
    if (facts && facts->type == platform::EntryType::Directory)
        fs::remove_all(path, error); // links inside are removed, never followed
    else if (!fs::remove(path, error) && !error)
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    // `remove_all` can fail halfway, so an entry reported here as a problem may already have lost
    // part of its tree.
    if (error) {
        problem(context, "could not remove {}: {}", {item.name, error.message()});
        return;
    }
    context.removed.push_back(item);
}

// The order of kinds matters: worktrees go before branches, since git refuses to delete a branch
// that a worktree has checked out. Within one kind the entries keep the order of `chosen`.
void cleanup_execute(CleanupContext& context, const std::vector<CleanupItem>& chosen, size_t remote_in_plan)
{
    const auto each = [&](CleanupKind kind, auto&& act) {
        for (const CleanupItem& item : chosen) {
            if (item.kind == kind)
                act(item);
        }
    };
    const auto count = [&](CleanupKind kind) {
        return size_t(std::ranges::count_if(chosen, [&](const CleanupItem& item) { return item.kind == kind; }));
    };

    each(CleanupKind::Worktree, [&](const CleanupItem& item) {
        if (cleanup_session_live(item.name)) {
            problem(context, "worktree {} kept: a session is live in it", {item.name});
            return;
        }
        // Without `--force` git refuses a worktree that has modified or untracked files, and that
        // refusal becomes a problem line. The `--` keeps a name that begins with a dash from being
        // read as an option.
        if (cleanup_git_run(context.top_level, {"worktree", "remove", "--", item.name}))
            context.removed.push_back(item);
        else
            problem(context, "could not remove worktree {}", {item.name});
    });
    {
        // Runs even when no worktree was chosen, and its failure is ignored. It drops the records
        // of worktrees whose folders are gone; such a record left in place would make the listing
        // below count its branch as checked out. The lock is held for the prune alone.
        const std::lock_guard records(state::git_worktree_records_lock());
        (void)cleanup_git_run(context.top_level, {"worktree", "prune"});
    }

    if (count(CleanupKind::Branch) > 0) {
        std::vector<std::string> checked_out;
        // Listed only now, so branches freed by the worktree removals above no longer appear.
        for (const WorktreeListing& record : cleanup_list_worktrees(context.top_level)) {
            if (record.branch)
                checked_out.push_back(*record.branch);
        }
        each(CleanupKind::Branch, [&](const CleanupItem& item) {
            if (std::ranges::find(checked_out, item.name) != checked_out.end()) {
                problem(context, "branch {} kept: a worktree has it checked out", {item.name});
                return;
            }
            // The lower-case `-d` leaves the last check to git, which refuses a branch that is not
            // fully merged.
            if (cleanup_git_run(context.top_level, {"branch", "-d", "--", item.name}))
                context.removed.push_back({item.name, 0, CleanupKind::Branch});
            else
                problem(context, "could not delete branch {}", {item.name});
        });
    }

    if (count(CleanupKind::OrphanedDirectory) > 0) {
        // The search for orphans is repeated here, because a folder may have come back into use
        // since the plan was made. Canonical forms serve for the comparison only; the move gets
        // the path as joined.
        const std::vector<fs::path> orphans = canonical_all(cleanup_orphan_dirs(context));
        each(CleanupKind::OrphanedDirectory, [&](const CleanupItem& item) {
            const fs::path path = checkout_root(context) / item.name;
            if (!among(orphans, cleanup_canonical_or_given(path))) {
                problem(context, "{} kept: no longer an orphan", {item.name});
                return;
            }
            move_to_trash(context, item, path);
        });
    }

    if (count(CleanupKind::BuildCache) > 0) {
        // Asked once for the whole group: a single held lock, say `build-2.lock`, keeps every
        // chosen build cache.
        const bool busy = cleanup_build_slots_busy(context.private_folder);
        each(CleanupKind::BuildCache, [&](const CleanupItem& item) {
            if (busy)
                problem(context, "build slot or measure window busy, kept {}", {item.name});
            else
                cleanup_remove_path(context, item, checkout_root(context) / item.name);
        });
    }

    if (count(CleanupKind::ScratchEntry) > 0) {
        // Searched again like the orphans, but a scratch entry that is still stale is deleted
        // outright and does not pass through the trash.
        const std::vector<fs::path> stale = canonical_all(cleanup_scratch_candidates(context));
        each(CleanupKind::ScratchEntry, [&](const CleanupItem& item) {
            const fs::path path = checkout_root(context) / item.name;
            if (!among(stale, cleanup_canonical_or_given(path)))
                problem(context, "{} kept: in use again", {item.name});
            else
                cleanup_remove_path(context, item, path);
        });
    }

    const size_t remote = count(CleanupKind::RemoteTrackingBranch);
    // `git remote prune` can't be limited to some branches, so it is used only when the whole plan
    // was chosen. With 5 of 5 entries one prune does it all; with 3 of 5 each goes through its own
    // `git branch -r -d`.
    if (remote > 0 && remote == remote_in_plan) {
        const std::optional<std::string> pruned = cleanup_git_run(context.top_level, {"remote", "prune", "origin"});
        if (!pruned)
            problem(context, "git remote prune origin failed", {});
        else {
            // The names come from git's output and not from `chosen`, as the remote may have
            // dropped more or fewer branches since the plan.
            for (std::string& name : cleanup_prune_lines(*pruned))
                context.removed.push_back({std::move(name), 0, CleanupKind::RemoteTrackingBranch});
        }
    } else if (remote > 0) {
        each(CleanupKind::RemoteTrackingBranch, [&](const CleanupItem& item) {
            if (cleanup_git_run(context.top_level, {"branch", "-r", "-d", "--", item.name}))
                context.removed.push_back(item);
            else
                problem(context, "could not drop {}", {item.name});
        });
    }
}

std::vector<std::string> cleanup_prune_lines(std::string_view output)
{
    std::vector<std::string> names;
    // git indents these lines, so leading white space goes before the mark is compared: ` *
    // [pruned] origin/old` yields `origin/old`. Lines without a mark, such as the heading, are
    // skipped.
    for (std::string_view line : text::split_lines_trim_cr(output)) {
        line = text::trim_unicode_white_space_start(line);
        for (std::string_view mark : {std::string_view("* [pruned] "), std::string_view("* [would prune] ")}) {
            if (line.starts_with(mark)) {
                const std::string_view name = text::trim_unicode_white_space(line.substr(mark.size()));
                if (!name.empty())
                    names.emplace_back(name);
                break;
            }
        }
    }
    return names;
}

std::expected<std::vector<CleanupItem>, std::string> cleanup_unattended_run(const fs::path& folder, uint64_t days)
{
    std::expected<CleanupContext, std::string> context = cleanup_open_repo(folder, days);
    if (!context)
        return std::unexpected(context.error());
    // Must be set before planning, since the plan takes its filters from the context.
    context->unattended = true;
    const std::vector<CleanupItem> plan = cleanup_plan(*context);
    // `cleanup_plan` yields no remote-tracking entries, hence the 0. Problems stay in the context
    // and are dropped with it; the caller receives only what was removed.
    cleanup_execute(*context, plan, 0);
    return std::move(context->removed);
}

// Counts entries per kind and adds up all sizes. Two branches of size 0 and one build cache of
// 1536 bytes give "branches 2, build caches 1" and "1.5 KiB", whatever order they were removed in.
std::optional<std::string> cleanup_summary_line(bool russian, const std::vector<CleanupItem>& removed)
{
    if (removed.empty())
        return std::nullopt;
    struct Word {
        CleanupKind kind;
        std::string_view english;
        std::string_view russian;
    };
    // Names the text fields of a row for both the packing and the view; a text field added to
    // `Word` needs its call here too.
    static constexpr auto each_words_text = [](auto& row, auto&& text) {
        text(row.english);
        text(row.russian);
    };
    static constexpr auto WORDS_PACKED = text::pack_rows(
        [] {
            // The row order is the order in the printed line. Each kind needs a row: the size of a
            // kind without one would still be added to the freed total, but its entries would not
            // be named.
            return std::array<Word, 6>{{
                {CleanupKind::Worktree, "worktrees", "рабочих копий"},
                {CleanupKind::Branch, "branches", "веток"},
                {CleanupKind::OrphanedDirectory, "orphaned target/", "брошенных target/"},
                {CleanupKind::BuildCache, "build caches", "кэшей сборки"},
                {CleanupKind::ScratchEntry, "target/scratch", "target/scratch"},
                {CleanupKind::RemoteTrackingBranch, "remote-tracking branches", "удалённых веток"},
            }};
        },
        each_words_text);
    static constexpr text::RowsView<text::packed_rows<WORDS_PACKED, decltype(each_words_text)>> WORDS{};
    std::string parts;
    uint64_t freed = 0;
    for (const CleanupItem& item : removed)
        freed += item.size;
    for (const Word& word : WORDS) {
        const auto n = std::ranges::count_if(removed, [&](const CleanupItem& item) { return item.kind == word.kind; });
        if (n == 0)
            continue;
        parts += (parts.empty() ? "" : ", ") + std::string(russian ? word.russian : word.english) + " " + std::to_string(n);
    }
    const std::string size = cleanup_size_text(freed);
    if (russian)
        return state::fill_placeholders("очистка: удалено — {}; освобождено {} (`memory_dream_cleanup`)", {parts, size});
    return state::fill_placeholders("cleanup: removed {} — {} freed (`memory_dream_cleanup`)", {parts, size});
}

// Linked worktrees share git's common directory and therefore one stamp, so a pass started from
// one of them also holds back the others for that day.
std::optional<std::string> cleanup_stamp_take(const fs::path& working_dir, uint64_t now_seconds)
{
    const std::optional<std::string> top = cleanup_git_run(working_dir, {"rev-parse", "--show-toplevel"});
    if (!top || top->empty())
        return std::nullopt;
    const std::optional<std::string> common_text = cleanup_git_run(*top, {"rev-parse", "--git-common-dir"});
    if (!common_text || common_text->empty())
        return std::nullopt;
    fs::path common(*common_text);
    // git may print this path relative to the folder it ran in, which is the top level here:
    // `.git` becomes `<top>/.git`.
    if (common.is_relative())
        common = fs::path(*top) / common;
    const fs::path stamp = common / "quarnel" / "cleanup-at";
    if (const Result<std::string> content = state::read_text_file(stamp.string(), 4096)) {
        const std::optional<uint64_t> last =
            text::parse_u64(text::trim_unicode_white_space(*content), text::LeadingPlus::allowed);
        // A stamp of 1000000 blocks the pass at 1086399 (86399 seconds later) and lets it through
        // at 1086400. A stamp later than `now` counts as age 0, where a plain unsigned subtraction
        // would wrap to a huge age.
        if (last && (now_seconds > *last ? now_seconds - *last : 0) < 86'400)
            return std::nullopt;
    }
    // When the folder or the stamp can't be written the pass is skipped, because without a stamp
    // it would run again at every call.
    if (!platform::create_directories(stamp.parent_path(), 0700))
        return std::nullopt;
    // Written before the run, so that a pass that fails or is cut short is not repeated today.
    if (!state::write_file_atomic(stamp, std::to_string(now_seconds)))
        return std::nullopt;
    return *top;
}

} // namespace quarnel::tools::git
