/*
 * Reads a repository's worktree list from git, turns text into slugs and names, and makes a
 * session's own worktree on a new branch under the primary checkout's `target` folder.
 * session_worktree_create joins the pieces: it lists the worktrees, picks a base ref, checks for a
 * commit, writes the exclude line, vets and creates `target`, then reserves a folder and hands it
 * to git. Those checks come first so that a refusal leaves no reserved folder behind. Failures
 * travel as text, in std::unexpected or in an optional that is empty on success. The seed counter
 * is shared by every call in the process.
 */
#include "tools/git/worktrees.h"

#include "platform/file.h"
#include "state/git/git_snapshot.h"
#include "state/hash/fnv.h"
#include "text/unicode_alnum.h"
#include "text/unicode_lower.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/git/ship_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

namespace quarnel::tools::git {

namespace fs = std::filesystem;

namespace {

constexpr size_t SLUG_MAX = 32;
// Counts the first try too, which may use the wanted name. The failure text at the end of
// session_worktree_create spells out 8, so change both together.
constexpr int WORKTREE_ATTEMPTS = 8;
constexpr std::string_view NO_COMMIT_TEXT =
    "the repository has no commit yet, so there is nothing to branch a worktree from: commit first, or stay in this working copy";

// Pads with zeros to `digits` but does not cut longer values, so callers mask first: 0xab with 6
// digits gives "0000ab". The buffer holds 16 digits and the ending NUL, so `digits` must not
// exceed 16.
std::string hex_digits(uint64_t value, int digits)
{
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%0*llx", digits, static_cast<unsigned long long>(value));
    return buffer;
}

// For git's queries; the one command that adds a worktree goes through run_for_change under the
// records lock instead.
RunResult git_run(const ProcessRunner& runner, const fs::path& dir, std::vector<std::string> args)
{
    return runner.run(dir, "git", args);
}

std::string system_text(const std::error_code& error) { return error.message(); }

// Appends "/target/" to the primary checkout's exclude file unless a line already says so.
std::optional<std::string> exclude_target(const ProcessRunner& runner, const fs::path& primary)
{
    const RunResult git_path = git_run(runner, primary, {"rev-parse", "--git-path", "info/exclude"});
    if (!git_path.ok)
        return "git rev-parse --git-path info/exclude: " + first_line(git_path.err);
    // git ends the path with a line feed, which would otherwise become part of the file name.
    const std::string named(text::trim_unicode_white_space(text::utf8_lossy(git_path.out)));
    if (named.empty())
        return std::string("git rev-parse --git-path info/exclude: no path");
    // git may answer relative to the folder it ran in, here `primary`: ".git/info/exclude" becomes
    // primary/.git/info/exclude.
    const fs::path exclude = fs::path(named).is_absolute() ? fs::path(named) : primary / named;
    std::string existing;
    {
        // A file that is missing, or whose existence cannot be told, counts as empty; the append
        // below creates it or reports the failure.
        std::error_code error;
        if (fs::exists(exclude, error)) {
            std::ifstream in(exclude, std::ios::binary);
            if (!in)
                return "read `" + exclude.string() + "`: cannot open";
            std::ostringstream all;
            all << in.rdbuf();
            existing = all.str();
        }
    }
    // Trimming each line lets "/target/" match with a carriage return or spaces around it. Since
    // `end` is at most the size, the last step moves `start` past it and ends the loop, also for
    // an empty file.
    for (size_t start = 0; start <= existing.size();) {
        size_t end = existing.find('\n', start);
        if (end == std::string::npos)
            end = existing.size();
        if (text::trim_unicode_white_space(std::string_view(existing).substr(start, end - start)) == "/target/")
            return std::nullopt;
        start = end + 1;
    }
    if (!exclude.has_parent_path())
        return std::string("git exclude file has no parent");
    std::error_code error;
    fs::create_directories(exclude.parent_path(), error);
    if (error)
        return "ignore target in `" + exclude.string() + "`: " + system_text(error);
    std::ofstream out(exclude, std::ios::binary | std::ios::app);
    // Without this line feed the entry would join an unfinished last line: "*.log" would turn into
    // "*.log/target/".
    if (!existing.empty() && !existing.ends_with('\n'))
        out << '\n';
    out << "/target/\n";
    // Flushed before the test so that an error held back by buffering still shows in the stream's
    // state.
    out.flush();
    if (!out)
        return "ignore target in `" + exclude.string() + "`: write failed";
    return std::nullopt;
}

} // namespace

// Gives no refusal when the entry's type cannot be read; in session_worktree_create the
// create_directories call that follows reports such trouble.
std::optional<std::string> worktrees_folder_refusal(const fs::path& target)
{
    const Result<std::optional<platform::EntryType>> type = platform::entry_type(target);
    if (!type || *type != platform::EntryType::Symlink || state::checkout_folder_usable(target))
        return std::nullopt;
    return "`" + target.string() + "` is a link that came with the checkout or leads to no folder; no worktree is "
                                   "made through it";
}

// Compares the path's parts, so doubled separators do not matter, and the four-iterator form makes
// paths of different length unequal. It does not resolve links or "..".
bool paths_equal_by_parts(const fs::path& a, const fs::path& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// A "worktree " record opens an entry, and the next such record, a blank record or the end of the
// output closes it. A "branch " record with no open entry is passed over, as are other attributes
// such as HEAD.
WorktreeList worktree_list_read(std::string_view output)
{
    WorktreeList list;
    std::optional<WorktreeEntry> open;
    auto close = [&]() {
        if (open && !open->path.empty())
            list.entries.push_back(std::move(*open));
        // A moved-from optional still holds a value, so it needs the reset, or a second close
        // could add the entry again.
        open.reset();
    };
    for (size_t start = 0; start < output.size();) {
        size_t end = output.find('\0', start);
        if (end == std::string_view::npos)
            end = output.size();
        const std::string_view record = output.substr(start, end - start);
        start = end + 1;
        if (record.starts_with("worktree ")) {
            close();
            open = WorktreeEntry{std::string(record.substr(9)), {}};
        } else if (record.starts_with("branch ")) {
            const std::string_view ref = text::trim_unicode_white_space(record.substr(7));
            // "refs/heads/" is 11 bytes, so "refs/heads/main" gives "main"; a ref elsewhere, or
            // one with nothing after the prefix, gives an empty branch.
            if (open)
                open->branch = ref.starts_with("refs/heads/") && ref.size() > 11 ? std::string(ref.substr(11)) : "";
        } else if (text::trim_unicode_white_space(record).empty()) {
            close();
        }
    }
    close();
    // git lists the main worktree first, which makes the first entry the primary checkout.
    if (!list.entries.empty())
        list.primary = list.entries.front().path;
    return list;
}

std::expected<WorktreeList, std::string> git_worktree_list(const ProcessRunner& runner, const fs::path& dir)
{
    const RunResult listed = git_run(runner, dir, {"worktree", "list", "--porcelain", "-z"});
    if (!listed.ok)
        return std::unexpected("git worktree list: " + first_line(listed.err));
    if (!text::utf8_is_valid(listed.out))
        return std::unexpected(std::string("worktree paths must be valid UTF-8"));
    return worktree_list_read(listed.out);
}

// Anything that is not a letter or digit only sets `gap`, and the dash is written when the next
// letter comes, so runs collapse and no dash leads: "Fix: the bug!" gives "fix-the-bug". Invalid
// UTF-8 counts as a gap too.
std::string branch_slug(std::string_view text_in, std::optional<size_t> word_limit)
{
    const std::string_view text = text::trim_unicode_white_space(text_in);
    std::string slug;
    bool gap = false;
    size_t words = 0;
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        const std::string_view bytes = text.substr(pos, step.length);
        pos += step.length;
        if (step.valid && text::unicode_is_alphanumeric(step.code_point)) {
            const bool dash = gap && !slug.empty();
            if (dash && slug.size() >= SLUG_MAX)
                break;
            const std::string lower = text::unicode_lowercase(bytes);
            // Checks the dash and the whole lower-cased character together, so the byte limit does
            // not split a multi-byte character or leave a dash at the end.
            if (slug.size() + (dash ? 1 : 0) + lower.size() > SLUG_MAX)
                break;
            if (dash)
                slug += '-';
            slug += lower;
            gap = false;
            continue;
        }
        gap = true;
        if (step.valid && text::is_unicode_white_space(step.code_point)) {
            // Counts each white-space character, not each run: with a limit of 3, "a  b c" stops
            // after "b". worktree_names_from_prompt therefore squeezes runs to one space first.
            ++words;
            if (word_limit && words >= *word_limit)
                break;
        }
    }
    while (slug.ends_with('-'))
        slug.pop_back();
    return slug.empty() ? "wt" : slug;
}

// The slug shows only the first three words, while the tag hashes the whole normalized prompt, so
// prompts that start alike will mostly still differ. "Fix  The Bug now" becomes "fix the bug now"
// and gives "wt-fix-the-bug-" plus the tag.
WorktreeNames worktree_names_from_prompt(std::string_view prompt)
{
    std::string normal;
    for (size_t pos = 0; pos < prompt.size();) {
        const text::Utf8Step step = text::utf8_decode_at(prompt, pos);
        const std::string_view bytes = prompt.substr(pos, step.length);
        pos += step.length;
        if (step.valid && text::is_unicode_white_space(step.code_point)) {
            if (!normal.empty() && normal.back() != ' ')
                normal += ' ';
            continue;
        }
        normal += text::unicode_lowercase(bytes);
    }
    const std::string_view trimmed = text::trim_unicode_white_space(normal);
    const std::string slug = branch_slug(trimmed, 3);
    // The mask keeps 24 bits, which is exactly six hex digits.
    const std::string tag = hex_digits((state::fnv1a_64(trimmed) >> 16) & 0xffffff, 6);
    WorktreeNames names;
    names.dir = "wt-" + slug + "-" + tag;
    names.branch = "pr/" + names.dir;
    return names;
}

BaseRef worktree_base_ref(const ProcessRunner& runner, const fs::path& dir)
{
    // Used whenever origin cannot serve: no such remote, a failed fetch, or no default branch
    // found. After a failed fetch, older remote refs are not used either.
    const BaseRef local{"HEAD", std::nullopt, true};
    if (!git_run(runner, dir, {"remote", "get-url", "origin"}).ok)
        return local;
    if (!runner.fetch(dir, std::chrono::seconds(15)))
        return local;
    const RunResult head = git_run(runner, dir, {"symbolic-ref", "--quiet", "refs/remotes/origin/HEAD"});
    if (head.ok) {
        const std::string ref(text::trim_unicode_white_space(text::utf8_lossy(head.out)));
        // "refs/remotes/" is 13 bytes, so "refs/remotes/origin/main" gives "origin/main", as both
        // start point and upstream.
        if (ref.size() > 13 && ref.starts_with("refs/remotes/")) {
            const std::string rest = ref.substr(13);
            return {rest, rest, false};
        }
    }
    // origin/HEAD may not be set locally, so the two common branch names are tried in this order.
    for (const char* name : {"main", "master"})
        if (git_run(runner, dir, {"rev-parse", "--verify", "--quiet", std::string("refs/remotes/origin/") + name}).ok)
            return {std::string("origin/") + name, std::string("origin/") + name, false};
    return local;
}

std::expected<FreshWorktree, std::string> session_worktree_create(const ProcessRunner& runner, const fs::path& dir,
                                                                  const std::optional<std::string>& wanted)
{
    std::expected<WorktreeList, std::string> list = git_worktree_list(runner, dir);
    if (!list)
        return std::unexpected(list.error());
    // Stays empty when `dir` is a folder inside a worktree, since only the worktree's own path
    // matches; the label then falls back to the wanted slug or "session".
    std::string current;
    for (const WorktreeEntry& entry : list->entries)
        if (paths_equal_by_parts(entry.path, dir)) {
            current = entry.branch;
            break;
        }

    std::optional<std::string> wanted_slug;
    bool wanted_usable = false;
    if (wanted) {
        const std::string slug = branch_slug(*wanted, std::nullopt);
        // "wt" is what branch_slug returns for text with no usable letters, so it counts as no
        // wish at all.
        if (slug != "wt") {
            wanted_slug = slug;
            // show-ref succeeds when the branch exists, so a failed run means that the name is
            // free. A taken name still serves as the label of the hashed names.
            wanted_usable = !git_run(runner, dir, {"show-ref", "--verify", "--quiet", "refs/heads/pr/wt-" + slug}).ok;
        }
    }
    const std::string label = wanted_slug ? *wanted_slug : !current.empty() ? current : "session";
    if (!list->primary)
        return std::unexpected(std::string("git worktree list: no checkout"));
    const fs::path primary = *list->primary;
    // Without a commit there is nothing to branch from: said before any folder is reserved.
    const BaseRef base = worktree_base_ref(runner, dir);
    if (base.based_on_local_head && !git_run(runner, dir, {"rev-parse", "--verify", "--quiet", "HEAD^{commit}"}).ok)
        return std::unexpected(std::string(NO_COMMIT_TEXT));

    // Written before `target` is created, so that the folder does not turn up as untracked.
    if (std::optional<std::string> failed = exclude_target(runner, primary))
        return std::unexpected(*failed);
    const fs::path target = primary / "target";
    if (std::optional<std::string> refused = worktrees_folder_refusal(target))
        return std::unexpected(*refused);
    std::error_code error;
    fs::create_directories(target, error);
    if (error)
        return std::unexpected("create `" + target.string() + "`: " + system_text(error));

    // Together with the time and the process id this keeps seeds apart, even for two calls at the
    // same nanosecond.
    static std::atomic<uint64_t> counter{0};
    for (int attempt = 0; attempt < WORKTREE_ATTEMPTS; ++attempt) {
        std::string dir_name;
        if (attempt == 0 && wanted_usable) {
            dir_name = "wt-" + *wanted_slug;
        } else {
            const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch()).count();
            const std::string seed = std::to_string(now < 0 ? 0 : now) + "-" + std::to_string(platform::process_id()) +
                                     "-" + std::to_string(counter++);
            dir_name = "wt-" + branch_slug(label, 3) + "-" + hex_digits(state::fnv1a_64(seed), 16);
        }
        const std::string branch = "pr/" + dir_name;
        const fs::path candidate = target / dir_name;
        // The list can hold a worktree whose folder is gone from disk; creating the folder would
        // then succeed although git still has a record of it.
        const bool listed = std::ranges::any_of(list->entries, [&](const WorktreeEntry& entry) {
            return paths_equal_by_parts(entry.path, candidate) || entry.branch == branch;
        });
        if (listed)
            continue;
        // Creating the folder itself (never its parents) is the reservation: two processes never
        // take the same one.
        std::error_code made;
        // False without an error means that a folder is already there. That and file_exists lead
        // to another name; any other error would likely hit every name, so it ends the call.
        if (!fs::create_directory(candidate, made)) {
            if (!made || made == std::errc::file_exists)
                continue;
            return std::unexpected("reserve `" + candidate.string() + "`: " + system_text(made));
        }
        // `git worktree add` accepts an existing empty folder, so the reservation can stay in
        // place. A local base passes --no-track, so the new branch gets no upstream.
        std::vector<std::string> args = {"worktree", "add", "-b", branch, base.upstream ? "--track" : "--no-track",
                                         "--",       candidate.string(), base.start_point};
        RunResult added;
        {
            const std::lock_guard records(state::git_worktree_records_lock());
            added = runner.run_for_change(dir, "git", args);
        }
        // A failed add is not retried under another name.
        if (!added.ok) {
            std::string joined;
            for (const std::string& arg : args)
                joined += (joined.empty() ? "" : " ") + arg;
            return std::unexpected("git " + joined + ": " + first_line(added.err) + "; reserved directory left in place");
        }
        return FreshWorktree{candidate.string(), branch, base.based_on_local_head};
    }
    return std::unexpected(
        std::string("could not reserve a fresh worktree after 8 name collisions; existing paths and branches were left alone"));
}

} // namespace quarnel::tools::git
