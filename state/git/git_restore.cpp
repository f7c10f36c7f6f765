// state/git/git_restore.cpp: the restore of a working tree to a snapshot, and ref components.
#include "state/git/git_restore.h"

#include "platform/captured_run_in.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "state/git/git_snapshot.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace quarnel::state {

namespace {

namespace fs = std::filesystem;

constexpr size_t RESTORE_OUTPUT_MAX = 64 * 1024 * 1024;
// A diff between two trees lists each path once; far more entries than any tree holds is not
// output of git's.
constexpr size_t RESTORE_MAX_PATHS = 4 * 1024 * 1024;

std::string not_a_repository_text()
{
    return std::string(translate_ui_text("the directory is not a git repository"));
}

// Removes the restore's private index (and a lock git may have left beside it) at the end.
class RestoreIndex {
public:
    explicit RestoreIndex(fs::path path) : m_path(std::move(path)) {}
    RestoreIndex(const RestoreIndex&) = delete;
    RestoreIndex& operator=(const RestoreIndex&) = delete;
    ~RestoreIndex()
    {
        std::error_code ignored;
        fs::remove(m_path, ignored);
        fs::remove(m_path.string() + ".lock", ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

fs::path restore_index_path(const fs::path& git_dir)
{
    static std::atomic<uint64_t> counter{0};
    return git_dir /
           ("rsi-restore-" + std::to_string(platform::process_id()) + "-" + std::to_string(counter.fetch_add(1)) + ".index");
}

// True when every directory between `top` and the path's parent is a real directory, so that a
// removal never follows a link out of the working tree.
bool reached_without_link(const fs::path& top, const fs::path& rel)
{
    fs::path at = top;
    const fs::path parent = rel.parent_path();
    for (const fs::path& part : parent) {
        at /= part;
        Result<std::optional<platform::EntryType>> type = platform::entry_type(at);
        if (!type || !*type || **type != platform::EntryType::Directory)
            return false;
    }
    return true;
}

Result<void> remove_path(const fs::path& top, const std::string& rel)
{
    const fs::path full = top / rel;
    if (reached_without_link(top, rel)) {
        Result<std::optional<platform::EntryType>> type = platform::entry_type(full);
        if (type && *type) {
            std::error_code error;
            if (**type == platform::EntryType::Directory)
                fs::remove_all(full, error);
            else
                fs::remove(full, error);
            if (error)
                return std::unexpected(Error::invalid("remove `" + full.string() + "`: " + error.message()));
        }
    }
    // The directories the path leaves empty go too, up to the top directory.
    for (fs::path dir = full.parent_path(); dir != top && dir.string().starts_with(top.string() + "/");
         dir = dir.parent_path()) {
        std::error_code error;
        Result<std::optional<platform::EntryType>> type = platform::entry_type(dir);
        if (!type || !*type || **type != platform::EntryType::Directory || !fs::is_empty(dir, error) || error)
            break;
        if (!fs::remove(dir, error) || error)
            break;
    }
    return {};
}

} // namespace

namespace {

// A run of git in `dir` with the snapshot runs' options and environment, to its end.
Result<platform::CapturedRunIn> git_restore_run(const fs::path& dir, std::span<const std::string> args,
                                                const std::optional<fs::path>& index_file,
                                                const std::optional<std::string>& input)
{
    platform::CapturedRequest request;
    request.program = "git";
    request.args = git_snapshot_argv(dir, args);
    request.env = git_snapshot_env(index_file);
    request.input = input;
    request.max_bytes = RESTORE_OUTPUT_MAX;
    Result<platform::CapturedRunIn> run = platform::run_child_captured_in(request);
    if (!run)
        return std::unexpected(Error::invalid("git: " + run.error().message()));
    return run;
}

Error git_failed(std::span<const std::string> args, const platform::CapturedRunIn& run)
{
    const std::string first = args.empty() ? std::string() : args.front();
    const std::string err = text::utf8_lossy(run.run.err);
    return Error::invalid("git " + first + " failed: " + std::string(text::trim_unicode_white_space(err)));
}

std::string nul_list(std::span<const std::string> paths)
{
    std::string list;
    for (const std::string& path : paths) {
        list += path;
        list += '\0';
    }
    return list;
}

bool is_ignore_file(std::string_view path) { return path == ".gitignore" || path.ends_with("/.gitignore"); }

// The paths of `paths` (relative to `top`) that the ignore rules in the tree now ignore, sorted;
// the target's index tells what is tracked. An error when git cannot say: nothing is then known
// to be safe to delete.
Result<std::vector<std::string>> ignored_paths(const fs::path& top, const fs::path& index, std::span<const std::string> paths)
{
    if (paths.empty())
        return std::vector<std::string>();
    const std::string args[] = {"check-ignore", "--stdin", "-z"};
    const platform::CapturedRunIn run = QUARNEL_TRY(git_restore_run(top, args, index, nul_list(paths)));
    // Exit code 1: none is ignored.
    if (run.run.exit.code == 1)
        return std::vector<std::string>();
    if (run.run.exit.code != 0 || run.run.out.size() >= RESTORE_OUTPUT_MAX)
        return std::unexpected(git_failed(args, run));
    std::vector<std::string> ignored;
    for (size_t at = 0; at < run.run.out.size();) {
        const size_t nul = std::min(run.run.out.find('\0', at), run.run.out.size());
        if (nul > at)
            ignored.push_back(run.run.out.substr(at, nul - at));
        at = nul + 1;
    }
    std::ranges::sort(ignored);
    return ignored;
}

} // namespace

Result<std::string> git_command_output(const std::filesystem::path& dir, std::span<const std::string> args,
                                       const std::optional<std::filesystem::path>& index_file,
                                       const std::optional<std::string>& input)
{
    platform::CapturedRunIn run = QUARNEL_TRY(git_restore_run(dir, args, index_file, input));
    if (run.run.exit.code != 0)
        return std::unexpected(git_failed(args, run));
    return std::move(run.run.out);
}

std::string rsi_snapshot_missing_text(std::string_view snapshot)
{
    return translate_filled("snapshot {} is no longer in git", {snapshot});
}

Result<void> git_snapshot_restore(const std::filesystem::path& dir, std::string_view snapshot,
                                  std::vector<std::filesystem::path>* touched)
{
    const std::optional<GitSnapshot> now = git_snapshot_take(dir);
    if (!now)
        return std::unexpected(Error::invalid(not_a_repository_text()));
    const fs::path top = now->top;
    const std::string tree_args[] = {"rev-parse", std::string(snapshot) + "^{tree}"};
    const std::optional<std::string> target = git_snapshot_run(top, tree_args);
    if (!target || target->empty())
        return std::unexpected(Error::invalid(rsi_snapshot_missing_text(snapshot)));
    if (*target == now->tree)
        return {};

    const std::string diff_args[] = {"diff-tree", "-r", "--name-status", "--no-renames", "--no-commit-id", "-z",
                                     *target, now->tree};
    const std::string diff = QUARNEL_TRY(git_command_output(top, diff_args));
    std::vector<std::string> removals;
    std::vector<std::string> write_backs;
    std::optional<std::string> status;
    size_t from = 0;
    for (size_t count = 0; from < diff.size() && count < RESTORE_MAX_PATHS; ++count) {
        size_t nul = diff.find('\0', from);
        if (nul == std::string::npos)
            nul = diff.size();
        std::string field = diff.substr(from, nul - from);
        from = nul + 1;
        if (field.empty())
            continue;
        if (!status) {
            status = std::move(field);
            continue;
        }
        (status->starts_with('A') ? removals : write_backs).push_back(std::move(field));
        status.reset();
    }

    const std::string git_dir_args[] = {"rev-parse", "--absolute-git-dir"};
    const std::optional<std::string> git_dir = git_snapshot_run(top, git_dir_args);
    if (!git_dir || git_dir->empty())
        return std::unexpected(Error::invalid(not_a_repository_text()));
    RestoreIndex index(restore_index_path(*git_dir));
    const std::string read_args[] = {"read-tree", *target};
    if (!git_snapshot_run(top, read_args, index.path()))
        return std::unexpected(Error::invalid("git read-tree failed during restore"));
    const auto remove = [&](const std::string& path) -> Result<void> {
        if (touched)
            touched->push_back(top / path);
        return remove_path(top, path);
    };
    const auto write_back = [&](std::span<const std::string> paths) -> Result<void> {
        if (paths.empty())
            return {};
        if (touched)
            for (const std::string& path : paths)
                touched->push_back(top / path);
        const std::string checkout_args[] = {"checkout-index", "--force", "--stdin", "-z"};
        QUARNEL_TRY(git_command_output(top, checkout_args, index.path(), nul_list(paths)));
        return {};
    };

    // A path the snapshot lacks may be a file that was ignored when it was taken (a secret, a
    // database: never part of any snapshot) and is seen now only because the ignore rules changed
    // since. So the snapshot's ignore files are put back first (clearing what stands in their
    // way), and what the rules put back ignore stays: first the ignore files the snapshot lacks,
    // then, under the rules without them, every other path.
    std::vector<std::string> ignore_write_backs;
    std::vector<std::string> other_write_backs;
    for (std::string& path : write_backs)
        (is_ignore_file(path) ? ignore_write_backs : other_write_backs).push_back(std::move(path));
    std::vector<std::string> ignore_removals;
    std::vector<std::string> other_removals;
    for (std::string& path : removals) {
        const bool in_the_way = std::ranges::any_of(ignore_write_backs, [&](const std::string& file) {
            return file.starts_with(path + "/") || path.starts_with(file + "/");
        });
        if (in_the_way)
            QUARNEL_TRY(remove(path));
        else
            (is_ignore_file(path) ? ignore_removals : other_removals).push_back(std::move(path));
    }
    QUARNEL_TRY(write_back(ignore_write_backs));
    for (const std::vector<std::string>* paths : {&ignore_removals, &other_removals}) {
        const std::vector<std::string> ignored = QUARNEL_TRY(ignored_paths(top, index.path(), *paths));
        for (const std::string& path : *paths)
            if (!std::ranges::binary_search(ignored, path))
                QUARNEL_TRY(remove(path));
    }
    return write_back(other_write_backs);
}

std::string git_ref_component(std::string_view text)
{
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        const char32_t c = step.code_point;
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        out += kept ? static_cast<char>(c) : '-';
        pos += step.length == 0 ? 1 : step.length;
    }
    const size_t first = out.find_first_not_of('-');
    if (first == std::string::npos)
        return "x";
    const size_t last = out.find_last_not_of('-');
    return out.substr(first, last - first + 1);
}

} // namespace quarnel::state
