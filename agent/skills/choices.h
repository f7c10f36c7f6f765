// agent/skills/choices.h: what the skills store and the document view settle before touching the
// disk: a picked catalogue skill is well formed, who owns its name in the project, and whether a
// fetched bundle is safe and complete. Plain functions on the caller's thread; they change
// nothing on disk.
#pragma once

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "agent/skills/catalog.h"
#include "agent/skills/listing.h"
#include "platform/error.h"

namespace quarnel::agent {

// A validated bundle: relative path to content, ordered by path.
using SkillBundle = std::map<std::filesystem::path, std::string>;

// A valid skill name and a valid source of at most 257 bytes.
bool skill_choice_valid(const SkillChoice& choice);

// Whether anything is at the path (not following a link there); a link on the way is refused.
Result<bool> skill_path_present(const std::filesystem::path& path);

// False when the name is free; true when it holds this same catalogue skill untouched; refused in
// every other state (a local skill, another repository, edited files).
Result<bool> skill_name_owner(const std::filesystem::path& skills_dir, const SkillChoice& choice);

// A quick test: nothing can be found at any choice's directory (links followed).
bool skills_none_present(const std::filesystem::path& skills_dir, std::span<const SkillChoice> choices);

// The bundle with its paths checked, its sizes bounded, no duplicates or file/directory
// conflicts, and a non-blank SKILL.md.
Result<SkillBundle> skill_bundle_validate(std::vector<SkillBundleFile> files);

} // namespace quarnel::agent
