// agent/skills.h: the skills found in the session's skill directories (a `SKILL.md` per
// subdirectory, named and described by its front matter), merged into one list with one skill per
// name, and the "# Skills" section of the system prompt that lists them; the set belongs to the
// agent's thread, the functions are pure apart from reading the disk.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

inline constexpr size_t SKILL_FILE_READ_BYTES = 2048;
inline constexpr size_t SKILLS_SECTION_MAX_BYTES = 6000;
inline constexpr size_t SKILLS_SECTION_COMPACT_BYTES = 5912;
inline constexpr size_t SKILL_DESCRIPTION_MAX_CHARS = 160;

struct SkillEntry {
    std::string name; // the front matter's name, else the directory's name
    std::string description;
    std::filesystem::path path; // the skill's SKILL.md
    std::string dir_name;
    std::optional<int64_t> modified_ns;
    bool operator==(const SkillEntry&) const = default;
};

struct SkillRoot {
    std::filesystem::path path;
    bool existed = false;
    std::optional<int64_t> modified_ns;
    std::vector<SkillEntry> skills; // ordered by name
    bool last_root = false;
};

struct SkillListing {
    std::string name;
    std::string description;
    std::filesystem::path path;
    bool operator==(const SkillListing&) const = default;
};

struct SkillSet {
    std::vector<SkillRoot> roots;
    std::vector<SkillListing> merged; // name order
    std::vector<bool> from_last_root; // parallel to `merged`
};

// The skills of one skill root: name ascending (the comparator contract of
// accounts/catalog/sort_keys.h).
std::strong_ordering root_skills_compare(std::span<const SkillEntry> skills, size_t i, size_t j);

// One skill of the merge over every root.
struct MergedSkillKey {
    std::string_view name;
    bool last_root = false;
};
// Name ascending; among equal names those of the last root first.
std::strong_ordering merged_skills_compare(std::span<const MergedSkillKey> keys, size_t i, size_t j);

// The skills of one root directory, ordered by name (equal names keep the listing order); empty
// when the directory cannot be listed.
std::vector<SkillEntry> skills_collect(const std::filesystem::path& root);

// Reads the first 2048 bytes of a SKILL.md for its name and description; never fails.
SkillEntry skill_entry_read(const std::filesystem::path& skill_file, std::string_view dir_name);

// Rebuilds the merged list and its flags from the roots: one skill per name, the last root's first.
void skills_merge(SkillSet& set);

// The section (starting with a blank line) listing the merged skills within 6000 bytes; empty when
// there are none.
std::string skills_section_render(std::span<const SkillListing> merged, const std::filesystem::path& working_dir);

// Every character below U+0020 and from U+007F to U+009F becomes a space.
std::string one_line_text(std::string_view text);

// The roots as the session gives them, the last one marked; a last root that is the working
// directory's `.quarnel/skills` is taken from the repository root instead. Each root is scanned
// and the set merged.
SkillSet skill_set_build(std::span<const std::filesystem::path> roots, const std::filesystem::path& working_dir);

// The skills the merge kept, as their roots found them, in the merged order.
std::vector<SkillEntry> skill_set_entries(const SkillSet& set);

} // namespace quarnel::agent
