#include "state/walk/project_walker.h"

#include "platform/file.h"
#include "platform/file_read.h"
#include "text/utf8.h"

#include <algorithm>
#include <limits>

namespace quarnel::state {

namespace fs = std::filesystem;

namespace {

bool is_version_control_dir(std::string_view name)
{
    return name == ".git" || name == ".hg" || name == ".svn";
}

} // namespace

ProjectWalker walk_project_files(const fs::path& root, HonourIgnores honour)
{
    ProjectWalker walker;
    walker.honour_ignores = honour == HonourIgnores::Yes;
    const fs::path absolute_root = walk_clean_absolute(root);
    if (walker.honour_ignores) {
        if (const std::optional<fs::path> repo = find_repository_root(absolute_root)) {
            if (const std::optional<std::string> exclude = git_exclude_read(*repo))
                ignore_rules_rebase(walker.ignore_rules, *exclude, absolute_root, *repo);
            // The ignore files from the repository root down to the root's parent.
            const fs::path below = absolute_root.lexically_relative(*repo);
            fs::path dir = *repo;
            std::vector<fs::path> dirs{dir};
            if (!below.empty() && below != ".") {
                for (const fs::path& part : below) {
                    dir /= part;
                    dirs.push_back(dir);
                }
                dirs.pop_back(); // the root itself is read when it is entered
            } else {
                dirs.clear();
            }
            for (const fs::path& d : dirs)
                if (const std::optional<std::string> text = text_file_read_capped(d / ".gitignore"))
                    ignore_rules_rebase(walker.ignore_rules, *text, absolute_root, d);
        }
    }
    const size_t frames = walker.dir_frames.size();
    walk_enter_dir(walker, root, "");
    if (walker.dir_frames.size() == frames) {
        const Result<std::optional<platform::EntryType>> own = platform::entry_type(root);
        bool is_file = own && *own && **own == platform::EntryType::File;
        if (own && *own && **own == platform::EntryType::Symlink) {
            const Result<platform::EntryType> followed = platform::followed_entry_type(root);
            is_file = followed && *followed == platform::EntryType::File;
        }
        const std::string name = root.filename().string();
        if (is_file && text::utf8_is_valid(name))
            walker.single_file = std::make_pair(root, name);
    }
    return walker;
}

void walk_enter_dir(ProjectWalker& walker, const fs::path& dir, std::string_view prefix)
{
    const size_t rules_before = walker.ignore_rules.size();
    if (walker.honour_ignores) {
        if (const std::optional<std::string> text = text_file_read_capped(dir / ".gitignore")) {
            for (IgnoreRule& rule : ignore_rules_parse(*text)) {
                rule.strip_len = prefix.size();
                walker.ignore_rules.push_back(std::move(rule));
            }
        }
    }
    WalkFrame frame;
    frame.rules_before = rules_before;
    const Result<void> listed =
        platform::list_directory_types(dir, [&](std::string_view name, platform::EntryType type) {
            if (!text::utf8_is_valid(name)) {
                if (type == platform::EntryType::File || type == platform::EntryType::Directory)
                    walker.names_not_utf8_dirs.emplace_back(prefix);
                return;
            }
            if (is_version_control_dir(name))
                return;
            // Links and junctions never appear; neither do devices, pipes and sockets, which
            // are no regular files.
            if (type != platform::EntryType::File && type != platform::EntryType::Directory)
                return;
            WalkEntry walk_entry;
            walk_entry.full_path = dir / name;
            walk_entry.relative_path.reserve(prefix.size() + name.size());
            walk_entry.relative_path.append(prefix).append(name);
            walk_entry.is_dir = type == platform::EntryType::Directory;
            frame.entries.push_back(std::move(walk_entry));
        });
    if (!listed) {
        walker.ignore_rules.resize(rules_before);
        return;
    }
    std::sort(frame.entries.begin(), frame.entries.end(),
              [](const WalkEntry& a, const WalkEntry& b) { return a.relative_path < b.relative_path; });
    walker.dir_frames.push_back(std::move(frame));
}

std::optional<WalkedFile> walk_next(ProjectWalker& walker)
{
    if (walker.single_file) {
        WalkedFile file{std::move(walker.single_file->first), std::move(walker.single_file->second)};
        walker.single_file.reset();
        return file;
    }
    while (!walker.dir_frames.empty()) {
        WalkFrame& top = walker.dir_frames.back();
        if (top.next >= top.entries.size()) {
            walker.ignore_rules.resize(top.rules_before);
            walker.dir_frames.pop_back();
            continue;
        }
        WalkEntry entry = std::move(top.entries[top.next++]);
        bool kept = true;
        for (auto rule = walker.ignore_rules.rbegin(); rule != walker.ignore_rules.rend(); ++rule) {
            if (ignore_rule_matches(*rule, entry.relative_path, entry.is_dir)) {
                kept = rule->negated;
                break;
            }
        }
        if (!kept)
            continue;
        if (!entry.is_dir)
            return WalkedFile{std::move(entry.full_path), std::move(entry.relative_path)};
        walk_enter_dir(walker, entry.full_path, entry.relative_path + "/");
    }
    return std::nullopt;
}

} // namespace quarnel::state
