// agent/skills/provenance.h: the provenance file `.quarnel-skill.tsv` of a skill installed from
// the catalogue (its repository, its name and a digest of every installed file), its text, and
// the check that a skill directory is still exactly what was installed. Any thread; reads only.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace quarnel::agent {

inline constexpr std::string_view SKILL_PROVENANCE_TAG = "quarnel-skill-v1";

struct SkillProvenance {
    std::string source;
    std::string skill;
    bool operator==(const SkillProvenance&) const = default;
};

// The 128 lower-case hexadecimal digits of the file's BLAKE2b-512 digest.
std::string skill_file_digest(std::string_view content);

// The provenance text of a skill: the header line, then one line per file in the given order.
// One digest of a whole bundle: its provenance text's, which names every path with its file's digest.
std::string skill_bundle_digest(std::string_view source, std::string_view skill,
                                const std::map<std::filesystem::path, std::string>& files);
std::string skill_provenance_text(std::string_view source, std::string_view skill,
                                  const std::map<std::filesystem::path, std::string>& files);

// The source and skill the provenance file names, when every recorded file is there unchanged
// and nothing else is; `skill_md`, when given, is digested in place of the SKILL.md on disk.
Result<SkillProvenance> skill_provenance_verify(const std::filesystem::path& dir,
                                                std::optional<std::string_view> skill_md = std::nullopt);

// The "invalid provenance" refusal of the directory.
Error skill_provenance_invalid(const std::filesystem::path& dir);

} // namespace quarnel::agent
