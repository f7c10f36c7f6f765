#include "state/git/git_snapshot.h"

#include "platform/captured_run.h"
#include "platform/child_process.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <vector>

namespace quarnel::state {

namespace {

constexpr size_t GIT_SNAPSHOT_OUTPUT_MAX = 16 * 1024 * 1024;

// Removes the private index (and a lock git may have left beside it) when the snapshot ends.
class PrivateIndex {
public:
    explicit PrivateIndex(std::filesystem::path path) : m_path(std::move(path)) {}
    PrivateIndex(const PrivateIndex&) = delete;
    PrivateIndex& operator=(const PrivateIndex&) = delete;
    ~PrivateIndex()
    {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
        std::filesystem::remove(m_path.string() + ".lock", ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

std::filesystem::path private_index_path(const std::filesystem::path& git_dir)
{
    return git_dir / ("quarnel-snapshot-" + std::to_string(platform::process_id()) + "-" + std::to_string(git_snapshot_sequence_next()) +
                      ".index");
}

} // namespace

// The environment of every run: the caller's repository, index, pager and lock settings dropped
// (the environment would win over the command line), the fixed identity set.
std::vector<std::string> git_snapshot_env(const std::optional<std::filesystem::path>& index_file)
{
    std::vector<std::string> env = platform::process_environment();
    static constexpr auto DROPPED = text::pack_texts([] {
        return std::to_array<std::string_view>({
            "GIT_INDEX_FILE=",
            "GIT_DIR=",
            "GIT_WORK_TREE=",
            "GIT_PAGER=",
            "PAGER=",
            "GIT_OPTIONAL_LOCKS=",
            "GIT_TERMINAL_PROMPT=",
            "GIT_AUTHOR_NAME=",
            "GIT_AUTHOR_EMAIL=",
            "GIT_COMMITTER_NAME=",
            "GIT_COMMITTER_EMAIL=",
        });
    });
    std::erase_if(env, [](const std::string& entry) {
        return std::ranges::any_of(DROPPED, [&](std::string_view name) { return entry.starts_with(name); });
    });
    const std::string name(GIT_SNAPSHOT_NAME);
    const std::string email(GIT_SNAPSHOT_EMAIL);
    env.insert(env.end(), {"GIT_AUTHOR_NAME=" + name, "GIT_AUTHOR_EMAIL=" + email, "GIT_COMMITTER_NAME=" + name,
                           "GIT_COMMITTER_EMAIL=" + email, "GIT_OPTIONAL_LOCKS=0", "GIT_TERMINAL_PROMPT=0",
                           "GIT_PAGER=cat", "PAGER=cat"});
    if (index_file)
        env.push_back("GIT_INDEX_FILE=" + index_file->string());
    return env;
}

std::vector<std::string> git_snapshot_argv(const std::filesystem::path& dir, std::span<const std::string> args)
{
    std::vector<std::string> argv = {"--no-pager",         "-c", "core.fsmonitor=false", "-c",
                                     "core.quotePath=false", "--no-optional-locks",      "-C", dir.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

uint64_t git_snapshot_sequence_next()
{
    static std::atomic<uint64_t> counter{0};
    return counter.fetch_add(1);
}

std::mutex& git_worktree_records_lock()
{
    static std::mutex lock;
    return lock;
}

std::optional<std::string> git_snapshot_run(const std::filesystem::path& dir, std::span<const std::string> args,
                                            const std::optional<std::filesystem::path>& index_file)
{
    const std::vector<std::string> argv = git_snapshot_argv(dir, args);
    const std::vector<std::string> env = git_snapshot_env(index_file);
    auto run = platform::run_child_captured("git", argv, env, GIT_SNAPSHOT_OUTPUT_MAX);
    if (!run || run->exit.code != 0)
        return std::nullopt;
    std::string text;
    text::utf8_append_lossy(text, run->out);
    return std::string(text::trim_ascii_white_space(text));
}

std::optional<GitSnapshot> git_snapshot_take(const std::filesystem::path& dir)
{
    // Both places in one run: a git run costs more than the answer.
    const std::string place_args[] = {"rev-parse", "--show-toplevel", "--absolute-git-dir"};
    const std::optional<std::string> places = git_snapshot_run(dir, place_args);
    if (!places)
        return std::nullopt;
    const size_t line_end = places->find('\n');
    if (line_end == std::string::npos)
        return std::nullopt;
    std::optional<std::string> top = places->substr(0, line_end);
    const std::optional<std::string> git_dir = std::string(text::trim_ascii_white_space(places->substr(line_end + 1)));
    if (top->empty() || git_dir->empty() || git_dir->find('\n') != std::string::npos)
        return std::nullopt;

    const std::string head_args[] = {"rev-parse", "--verify", "--quiet", "HEAD^{commit}"};
    std::optional<std::string> head = git_snapshot_run(*top, head_args);
    if (head && head->empty())
        head.reset();

    PrivateIndex index(private_index_path(*git_dir));
    // Starting from a copy of the person's index spares hashing every unchanged file again; the
    // person's own index is only read.
    // The copy keeps the index's own write time: git trusts an entry's file stat only when the file
    // is older than the index, so a fresh time would hide a same-size rewrite from the same second.
    std::error_code ignored;
    const std::filesystem::path person_index = std::filesystem::path(*git_dir) / "index";
    if (std::filesystem::copy_file(person_index, index.path(), ignored)) {
        std::error_code failed;
        const std::filesystem::file_time_type written = std::filesystem::last_write_time(person_index, failed);
        if (!failed)
            std::filesystem::last_write_time(index.path(), written, failed);
        if (failed)
            std::filesystem::remove(index.path(), ignored);
    }
    // Without the person's index, the private one starts from HEAD's tree (or empty), so a tracked
    // file that an ignore rule now covers stays in the snapshot.
    if (!std::filesystem::exists(index.path(), ignored)) {
        const std::vector<std::string> read_args =
            head ? std::vector<std::string>{"read-tree", *head} : std::vector<std::string>{"read-tree", "--empty"};
        if (!git_snapshot_run(*top, read_args, index.path()))
            return std::nullopt;
    }
    const std::string add_args[] = {"add", "-A"};
    if (!git_snapshot_run(*top, add_args, index.path()))
        return std::nullopt;
    const std::string tree_args[] = {"write-tree"};
    std::optional<std::string> tree = git_snapshot_run(*top, tree_args, index.path());
    if (!tree || tree->empty())
        return std::nullopt;
    return GitSnapshot{std::move(*top), std::move(*tree), std::move(head)};
}

std::optional<bool> git_tracks(const std::filesystem::path& path)
{
    const std::string args[] = {"--literal-pathspecs", "ls-files", "--", path.filename().string()};
    const std::optional<std::string> listed = git_snapshot_run(path.parent_path(), args);
    if (!listed)
        return std::nullopt;
    return !listed->empty();
}

bool checkout_folder_usable(const std::filesystem::path& folder)
{
    const Result<platform::PathFacts> facts = platform::path_facts(folder, platform::FollowLinks::No);
    if (!facts)
        return false;
    if (facts->type == platform::EntryType::Directory)
        return true;
    if (facts->type != platform::EntryType::Symlink)
        return false;
    const Result<platform::PathFacts> reached = platform::path_facts(folder, platform::FollowLinks::Yes);
    if (!reached || reached->type != platform::EntryType::Directory)
        return false;
    return git_tracks(folder) == false;
}

} // namespace quarnel::state
