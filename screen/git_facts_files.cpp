// screen/git_facts_files.cpp: the input rule's git facts read from the repository's own files,
// without starting git, for the plain checkouts where that answer is the one git would give;
// anything unusual is left to git.
#include "screen/git_facts_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/child_process.h"
#include "platform/error.h"
#include "platform/file.h"
#include "state/fs/text_file.h"
#include "state/git/repo_discover.h"

namespace quarnel::screen {

namespace fs = std::filesystem;

namespace {

// HEAD, a loose ref and the config are small; a larger file is not one git wrote for a checkout.
constexpr size_t GIT_SMALL_FILE_MAX = 64 * 1024;
constexpr size_t PACKED_REFS_MAX = 16 * 1024 * 1024;

// Git's environment can move the repository, its work tree or where the search stops, and add
// configuration; the rest of it (certificates, editors, authors) does not change these answers.
bool git_environment_set()
{
    constexpr std::string_view MOVING[] = {"GIT_DIR=", "GIT_WORK_TREE=", "GIT_COMMON_DIR=", "GIT_CEILING_DIRECTORIES=",
                                           "GIT_DISCOVERY_ACROSS_FILESYSTEM=", "GIT_CONFIG", "GIT_NAMESPACE=",
                                           "GIT_TEST_", "GIT_OBJECT_DIRECTORY=", "GIT_ALTERNATE_OBJECT_DIRECTORIES="};
    for (const std::string& entry : platform::process_environment())
        for (const std::string_view name : MOVING)
            if (entry.starts_with(name))
                return true;
    return false;
}

bool is_object_id(std::string_view text)
{
    if (text.size() != 40 && text.size() != 64)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// A branch name as git writes one plainly; any other spelling is left to git.
bool is_plain_branch_name(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.back() == '/' || name.front() == '.' || name.back() == '.' ||
        name.front() == '-' || name.ends_with(".lock") || name.find("..") != std::string_view::npos ||
        name.find("//") != std::string_view::npos || name.find("/.") != std::string_view::npos)
        return false;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '/';
        if (!plain)
            return false;
    }
    return true;
}

bool owned_by_us(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

std::optional<dev_t> device_of(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return info.st_dev;
}

// True when the entry exists, or when whether it does cannot be told.
bool entry_may_exist(const fs::path& path)
{
    const Result<std::optional<platform::EntryType>> type = platform::entry_type(path);
    return !type || type->has_value();
}

// From the folder up to the work tree's top: no level is itself a git directory (git would take
// it for a bare repository) and none is on another file system (git stops there).
bool search_path_plain(const fs::path& dir, const fs::path& top)
{
    const std::optional<dev_t> top_device = device_of(top);
    if (!top_device)
        return false;
    for (fs::path level = dir; level != top; level = level.parent_path()) {
        if (level.filename() == ".git" || entry_may_exist(level / "HEAD") || device_of(level) != top_device)
            return false;
        if (!level.has_parent_path() || level.parent_path() == level)
            return false;
    }
    return true;
}

// The repository's config says nothing that changes where the work tree is, whether there is
// one, or how refs are stored.
bool config_plain(const state::RepoLocation& location)
{
    if (location.git_dir != location.common_dir && entry_may_exist(location.git_dir / "config.worktree"))
        return false;
    const Result<std::string> text = state::read_text_file((location.common_dir / "config").string(), GIT_SMALL_FILE_MAX);
    if (!text)
        return false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string line(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        for (char& c : line)
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        std::string_view view = line;
        while (!view.empty() && (view.front() == ' ' || view.front() == '\t'))
            view.remove_prefix(1);
        while (!view.empty() && (view.back() == ' ' || view.back() == '\t' || view.back() == '\r'))
            view.remove_suffix(1);
        if (view.empty() || view.front() == '#' || view.front() == ';')
            continue;
        if (view.front() == '[') {
            if (view.starts_with("[extensions") || view.starts_with("[include"))
                return false;
            continue;
        }
        const size_t equals = view.find('=');
        std::string_view key = view.substr(0, equals);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.remove_suffix(1);
        std::string_view value = equals == std::string_view::npos ? std::string_view() : view.substr(equals + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        if (key == "worktree" || (key == "bare" && value != "false") ||
            (key == "repositoryformatversion" && value != "0"))
            return false;
    }
    return true;
}

// What packed-refs says of one branch: whether a name that makes the branch's short name
// ambiguous is there, and the branch's own commit. None when the file cannot be read.
struct PackedRefs {
    bool ambiguous = false;
    std::string commit;
};

std::optional<PackedRefs> packed_refs_read(const fs::path& common, std::string_view branch)
{
    PackedRefs found;
    const Result<std::string> text = state::read_text_file((common / "packed-refs").string(), PACKED_REFS_MAX);
    if (!text)
        return text.error().kind() == ErrorKind::NotFound ? std::optional<PackedRefs>(found) : std::nullopt;
    const std::string own = "refs/heads/" + std::string(branch);
    const std::string bare = "refs/" + std::string(branch);
    const std::string tag = "refs/tags/" + std::string(branch);
    std::string_view rest = *text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = state::line_end_trim(rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == '#' || line.front() == '^')
            continue;
        const size_t space = line.find(' ');
        if (space == std::string_view::npos)
            return std::nullopt;
        const std::string_view name = line.substr(space + 1);
        if (name == own)
            found.commit = std::string(line.substr(0, space));
        else if (name == bare || name == tag || name == branch)
            found.ambiguous = true;
    }
    if (!found.commit.empty() && !is_object_id(found.commit))
        return std::nullopt;
    return found;
}

// The branch's commit and whether its short name is its own: git shortens refs/heads/NAME to
// NAME only while no ref NAME, refs/NAME or refs/tags/NAME exists.
std::optional<app::GitFacts> branch_facts(const state::RepoLocation& location, std::string_view branch)
{
    const std::string name(branch);
    for (const fs::path& dir : {location.git_dir, location.common_dir})
        for (const fs::path& ref : {fs::path(name), fs::path("refs") / name, fs::path("refs/tags") / name})
            if (entry_may_exist(dir / ref))
                return std::nullopt;
    const std::optional<PackedRefs> packed = packed_refs_read(location.common_dir, branch);
    if (!packed || packed->ambiguous)
        return std::nullopt;
    app::GitFacts facts{true, name, packed->commit};
    const fs::path loose = location.common_dir / "refs/heads" / name;
    const Result<std::optional<platform::EntryType>> type = platform::entry_type(loose);
    if (!type)
        return std::nullopt;
    if (!type->has_value())
        return facts; // packed, or a branch with no commit yet
    if (**type != platform::EntryType::File)
        return std::nullopt;
    const Result<std::string> text = state::read_text_file(loose.string(), GIT_SMALL_FILE_MAX);
    if (!text)
        return std::nullopt;
    const std::string_view id = state::line_end_trim(*text);
    if (!is_object_id(id))
        return std::nullopt;
    facts.commit = std::string(id);
    return facts;
}

} // namespace

std::optional<app::GitFacts> git_facts_from_files(const fs::path& dir)
{
    if (git_environment_set())
        return std::nullopt;
    const Result<fs::path> real = platform::canonical_path(dir);
    if (!real)
        return std::nullopt;
    const Result<std::optional<state::RepoLocation>> found = state::git_repo_discover(*real);
    if (!found || !*found)
        return std::nullopt;
    const state::RepoLocation& location = **found;
    if (!search_path_plain(*real, location.work_tree) || !owned_by_us(location.work_tree) ||
        !owned_by_us(location.git_dir) || !owned_by_us(location.common_dir) || !config_plain(location))
        return std::nullopt;
    const Result<std::string> head = state::read_text_file((location.git_dir / "HEAD").string(), GIT_SMALL_FILE_MAX);
    if (!head)
        return std::nullopt;
    const std::string_view text = state::line_end_trim(*head);
    constexpr std::string_view BRANCH_REF = "ref: refs/heads/";
    if (text.starts_with(BRANCH_REF)) {
        const std::string_view branch = text.substr(BRANCH_REF.size());
        if (!is_plain_branch_name(branch))
            return std::nullopt;
        return branch_facts(location, branch);
    }
    if (is_object_id(text))
        return app::GitFacts{true, "", std::string(text)};
    return std::nullopt;
}

} // namespace quarnel::screen
