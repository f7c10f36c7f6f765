// agent/roles/role_files.h: the person's role files (project roles in `.quarnel/roles` under the
// repository root, personal roles in `roles` under the configuration directory), read without
// following links, with a line for every file passed over; and the rules all role code shares:
// the slug rule, the normal form of a role text, a role's title, the repository root. Reads the
// file system only; any thread.
#pragma once

#include "platform/error.h"
#include "platform/file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

enum class RoleOrigin : uint8_t { Builtin = 0, Project = 1, Personal = 2 };

struct RoleFile {
    std::string slug;
    std::string text; // normalised, plain, never empty
    RoleOrigin origin = RoleOrigin::Project;
    bool operator==(const RoleFile&) const = default;
};

struct RoleFiles {
    std::vector<RoleFile> roles;    // the project roles by slug, then the personal ones by slug
    std::vector<std::string> skipped; // one line per file or directory passed over, in the order met
};

// Never fails: every problem is a line in `skipped`.
RoleFiles role_files_list(const std::optional<std::filesystem::path>& config_dir, const std::filesystem::path& working_dir);

// Lower-case ASCII letters, digits and inner single dashes.
bool role_slug_is_valid(std::string_view text);
// CR LF and lone CR made LF, then Unicode white space trimmed at both ends.
std::string role_text_normalize(std::string_view text);
// No control or invisible formatting character (LF excepted).
bool role_text_is_plain(std::string_view text);
// The first line that is not blank, trimmed; empty when there is none.
std::string first_nonempty_line(std::string_view text);
// The directory or its nearest ancestor holding ".git", else the directory itself.
std::filesystem::path git_find_repo_root(const std::filesystem::path& directory);
// A line for `skipped` when the path has a ".." component, is a link, or cannot be examined.
std::optional<std::string> role_path_check(const std::filesystem::path& path);
// Refuses directories, links and other non-files ("not a regular file"), before and after opening.
Result<platform::Fd> open_regular_file(const std::filesystem::path& path);

} // namespace quarnel::agent
