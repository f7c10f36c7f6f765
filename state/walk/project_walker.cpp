#include "state/walk/project_walker.h"

namespace quarnel::state {

ProjectWalker walk_project_files(const std::filesystem::path&, HonourIgnores honour)
{
    ProjectWalker walker;
    walker.honour_ignores = honour == HonourIgnores::Yes;
    return walker;
}

std::optional<WalkedFile> walk_next(ProjectWalker&) { return std::nullopt; }
void walk_enter_dir(ProjectWalker&, const std::filesystem::path&, std::string_view) {}
std::vector<IgnoreRule> ignore_rules_parse(std::string_view) { return {}; }
void ignore_rules_rebase(std::vector<IgnoreRule>&, std::string_view, const std::filesystem::path&,
                         const std::filesystem::path&)
{
}
bool ignore_rule_matches(const IgnoreRule&, std::string_view, bool) { return false; }
std::optional<std::filesystem::path> find_repository_root(const std::filesystem::path&) { return std::nullopt; }
std::optional<std::string> git_exclude_read(const std::filesystem::path&) { return std::nullopt; }
std::optional<std::string> text_file_read_capped(const std::filesystem::path&) { return std::nullopt; }
bool path_is_git_ignored(const std::filesystem::path&) { return false; }

} // namespace quarnel::state
