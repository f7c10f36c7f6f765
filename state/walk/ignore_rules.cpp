// The ignore-file grammar, rule matching, rebasing of rules from above the walk root, and the
// readers of ignore files.
#include "state/walk/project_walker.h"
#include "state/git/repo_discover.h"

#include "platform/file.h"
#include "platform/file_read.h"
#include "state/fs/text_file.h"
#include "text/byte_order_mark.h"
#include "text/glob.h"
#include "text/lines.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <limits>

namespace quarnel::state {

namespace fs = std::filesystem;

namespace {

// In bytes, for .gitignore files and the exclude file alike.
constexpr size_t IGNORE_FILE_MAX = 1'048'576;

} // namespace

// Rules keep the order of their lines, which matters because path_is_git_ignored lets the last
// match decide. For example, /build/ gives the pattern build, anchored and for directories only,
// while *.o is unanchored and matches at any depth.
std::vector<IgnoreRule> ignore_rules_parse(std::string_view text)
{
    std::vector<IgnoreRule> rules;
    // git steps over a leading mark too: read with it, the first pattern would match nothing.
    text = text::utf8_skip_byte_order_mark(text);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!last && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        while (!line.empty() && text::is_ascii_white_space(line.back()))
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#') {
            if (last)
                break;
            continue;
        }
        const bool starts_with_slash = line.front() == '/';
        IgnoreRule rule;
        std::string_view pattern = line;
        if (pattern.front() == '!') {
            rule.negated = true;
            pattern.remove_prefix(1);
        }
        // The final slash goes before the search for '/' below, so build/ stays unanchored and
        // matches a directory of that name at any depth.
        if (!pattern.empty() && pattern.back() == '/') {
            rule.dir_only = true;
            pattern.remove_suffix(1);
        }
        if (!pattern.empty() && pattern.front() == '/')
            pattern.remove_prefix(1);
        // A line of only "/" or "!" has nothing left here and adds no rule.
        if (!pattern.empty()) {
            rule.pattern = std::string(pattern);
            rule.anchored = starts_with_slash || pattern.find('/') != std::string_view::npos;
            rules.push_back(std::move(rule));
        }
        if (last)
            break;
    }
    return rules;
}

bool ignore_rule_matches(const IgnoreRule& rule, std::string_view candidate, bool is_dir)
{
    if (rule.dir_only && !is_dir)
        return false;
    // Such a rule kept its whole pattern in ignore_rules_rebase, so the candidate gets back the
    // directories between the rule's file and the root.
    if (!rule.base_prefix.empty())
        return text::glob_match(rule.pattern, rule.base_prefix + std::string(candidate));
    // `strip_len` cuts off the directory that holds the rule's file: 4 turns src/a/b.o into a/b.o.
    // A shorter candidate lies outside that directory.
    if (candidate.size() < rule.strip_len || !text::utf8_is_char_boundary(candidate, rule.strip_len))
        return false;
    const std::string_view rest = candidate.substr(rule.strip_len);
    // Only the last component is compared, so a match on a parent directory is found only if the
    // caller tests that parent as a candidate too.
    if (!rule.anchored) {
        const size_t slash = rest.rfind('/');
        return text::glob_match(rule.pattern, slash == std::string_view::npos ? rest : rest.substr(slash + 1));
    }
    if (text::glob_match(rule.pattern, rest))
        return true;
    // A directory named by the rule, holding the candidate.
    return rest.size() > rule.pattern.size() && rest.starts_with(rule.pattern) && rest[rule.pattern.size()] == '/';
}

void ignore_rules_rebase(std::vector<IgnoreRule>& rules, std::string_view text, const fs::path& root,
                         const fs::path& dir)
{
    const fs::path relative = root.lexically_relative(dir);
    if (relative.empty() || *relative.begin() == "..")
        return;
    const std::string relative_text = relative == "." ? std::string() : relative.generic_string();
    if (!text::utf8_is_valid(relative_text))
        return;
    std::vector<std::string_view> parts;
    if (!relative_text.empty())
        parts = text::split_at(relative_text, '/');
    const size_t n = parts.size();

    for (IgnoreRule& rule : ignore_rules_parse(text)) {
        if (!rule.anchored) {
            rules.push_back(std::move(rule));
            continue;
        }
        const std::vector<std::string_view> segments = text::split_at(rule.pattern, '/');
        const size_t m = segments.size();
        bool dropped = false;
        bool done = false;
        for (size_t i = 0; i < n; ++i) {
            if (i == m) {
                dropped = true; // the pattern names the root or an ancestor of it
                break;
            }
            if (segments[i] == "**") {
                std::string base;
                for (std::string_view part : parts) {
                    base += part;
                    base += '/';
                }
                rule.base_prefix = std::move(base);
                rules.push_back(std::move(rule));
                done = true;
                break;
            }
            if (!text::glob_match(segments[i], parts[i])) {
                dropped = true;
                break;
            }
        }
        if (dropped || done || m <= n)
            continue;
        // Built apart from the pattern, because `segments` holds views into rule.pattern that
        // assigning to it would invalidate.
        std::string rest;
        for (size_t i = n; i < m; ++i) {
            if (i > n)
                rest += '/';
            rest += segments[i];
        }
        // The rule stays anchored even when no slash is left: a/b/out becomes out and matches only
        // directly under the root.
        rule.pattern = std::move(rest);
        rules.push_back(std::move(rule));
    }
}

std::optional<std::string> text_file_read_capped(const fs::path& path)
{
    std::optional<std::string> bytes = regular_file_read_no_follow(path, IGNORE_FILE_MAX);
    // One invalid UTF-8 sequence discards the whole file, not just its line.
    if (!bytes || !text::utf8_is_valid(*bytes))
        return std::nullopt;
    return bytes;
}

fs::path walk_clean_absolute(const fs::path& path)
{
    // Works on the text alone, without following symbolic links: /a/b/../c/ becomes /a/c. The
    // trailing slash must go, or the first parent_path would only remove it.
    fs::path clean = fs::absolute(path).lexically_normal();
    if (!clean.has_filename() && clean != clean.root_path())
        clean = clean.parent_path();
    return clean;
}

std::optional<fs::path> find_repository_root(const fs::path& start)
{
    fs::path dir = walk_clean_absolute(start);
    while (true) {
        // An entry of any type counts, since a linked worktree has a .git file. A failed lookup is
        // treated as absent and the climb goes on.
        const Result<std::optional<platform::EntryType>> git = platform::entry_type(dir / ".git");
        if (git && *git)
            return dir;
        if (dir == dir.root_path() || dir.parent_path() == dir)
            return std::nullopt;
        dir = dir.parent_path();
    }
}

std::optional<std::string> git_exclude_read(const fs::path& repo_root)
{
    // The exclude file is shared by every worktree: it lives in the common git directory.
    const Result<std::optional<RepoLocation>> found = git_repo_discover(repo_root);
    if (!found || !*found)
        return std::nullopt;
    return text_file_read_capped((*found)->common_dir / "info" / "exclude");
}

bool path_is_git_ignored(const fs::path& path)
{
    const std::optional<fs::path> repo = find_repository_root(path);
    if (!repo)
        return false;
    const fs::path absolute = walk_clean_absolute(path);
    const fs::path relative = absolute.lexically_relative(*repo);
    if (relative.empty() || *relative.begin() == "..")
        return false;
    std::vector<std::string> parts;
    for (const fs::path& part : relative) {
        const std::string name = part.string();
        if (name == "." || name.empty())
            continue;
        parts.push_back(name);
    }
    if (parts.empty())
        return false;

    // The exclude rules go in first and each deeper .gitignore is appended after them, so the
    // backward scan below gives the deepest file the last word.
    std::vector<IgnoreRule> rules;
    if (const std::optional<std::string> exclude = git_exclude_read(*repo))
        rules = ignore_rules_parse(*exclude);
    const Result<std::optional<platform::EntryType>> own = platform::entry_type(absolute);
    // A path that is missing or cannot be examined counts as no directory, so directory-only rules
    // do not match it.
    const bool path_is_dir = own && *own && **own == platform::EntryType::Directory;

    fs::path holder = *repo;
    std::string candidate;
    // Tests each parent before the path itself: for src/gen/a.o the candidates are src, src/gen
    // and src/gen/a.o. An ignored parent settles the answer at once, so no deeper negated rule can
    // bring the path back.
    for (size_t k = 0; k < parts.size(); ++k) {
        if (const std::optional<std::string> text = text_file_read_capped(holder / ".gitignore")) {
            for (IgnoreRule& rule : ignore_rules_parse(*text)) {
                // `candidate` still names the directory holding this file, so it must be read
                // before parts[k] is added: src gives 4, its length plus the slash.
                rule.strip_len = candidate.empty() ? 0 : candidate.size() + 1;
                rules.push_back(std::move(rule));
            }
        }
        if (!candidate.empty())
            candidate += '/';
        candidate += parts[k];
        const bool is_dir = k + 1 < parts.size() ? true : path_is_dir;
        for (auto rule = rules.rbegin(); rule != rules.rend(); ++rule) {
            if (!ignore_rule_matches(*rule, candidate, is_dir))
                continue;
            if (!rule->negated)
                return true;
            // A negated match clears only this component; the ones below it are still tested.
            break;
        }
        holder /= parts[k];
    }
    return false;
}

} // namespace quarnel::state
