// agent/skills/checks.h: the checks every file operation on a project's skills goes through: no
// link or parent component on a path, bounded reads, safe relative file names, a bounded walk of
// a skill's files, and the one form of every refusal. Plain functions, any thread; they change
// nothing on disk.
#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace quarnel::agent {

inline constexpr size_t SKILL_FILE_MAX_BYTES = 1048576;
inline constexpr size_t SKILL_TOTAL_MAX_BYTES = 4194304;
inline constexpr size_t SKILL_MAX_FILES = 128;
inline constexpr size_t SKILL_REL_PATH_MAX_BYTES = 512;
inline constexpr size_t SKILL_REL_PATH_MAX_PIECES = 16;
inline constexpr size_t SKILL_DIR_NAME_MAX_BYTES = 200;
inline constexpr std::string_view SKILL_PROVENANCE_FILE = ".quarnel-skill.tsv";

// The relative paths of a skill's files, ordered component by component.
using SkillFileSet = std::set<std::filesystem::path>;

// "PATH: skill change refused: REASON", in Russian when this thread shows Russian; the reason is
// one of the English reasons of the skills code, its Russian twin looked up. Kind Invalid.
Error skill_change_refused(const std::filesystem::path& path, std::string_view reason);
// "PATH: " and the system's text of the error. Kind Io (NotFound for a missing entry).
Error skill_system_failure(const std::filesystem::path& path, const Error& error);

// A translated whole text of the skills code: its Russian twin when this thread shows Russian.
std::string skills_text(std::string_view english);

// 1 to 200 bytes of ASCII letters, digits, '-', '.' and '_', not all '.': a project's skill
// directory (looser than a catalogue name).
bool skill_dir_name_valid(std::string_view name);

// Refuses a parent component anywhere, and a link on any existing prefix of the path; missing
// trailing components pass.
Result<void> skill_path_check(const std::filesystem::path& path);

// The bytes of a regular file of at most 1 MiB, reached without links.
Result<std::string> skill_file_read_bounded(const std::filesystem::path& path);

// A '/'-separated path inside a skill: plain, bounded names, none reserved (".git", the
// provenance file).
Result<std::filesystem::path> skill_rel_path_check(std::string_view rel);

// Adds the files below `dir` (relative to `root`) to `set`; refuses links, special files, empty
// subdirectories and a 129th file. The provenance file at the top is left out.
Result<void> skill_tree_collect(const std::filesystem::path& root, const std::filesystem::path& dir, SkillFileSet& set);

} // namespace quarnel::agent
