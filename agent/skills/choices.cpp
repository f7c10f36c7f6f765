// agent/skills/choices.cpp: skill choices, name owners and bundle checks.
#include "agent/skills/choices.h"

#include "agent/skills/checks.h"
#include "agent/skills/provenance.h"
#include "platform/file_read.h"
#include "text/ascii.h"
#include "text/unicode_lower.h"
#include "text/white_space.h"

#include <set>

namespace quarnel::agent {

namespace fs = std::filesystem;

bool skill_choice_valid(const SkillChoice& choice)
{
    return skill_name_valid(choice.skill) && skill_source_valid(choice.source);
}

Result<bool> skill_path_present(const fs::path& path)
{
    QUARNEL_TRY(skill_path_check(path));
    auto facts = platform::path_facts(path, platform::FollowLinks::No);
    if (facts)
        return true;
    // Only a missing entry means a free path. Other failures, such as a denied lookup, go back as
    // errors, so that an entry that could not be examined is not taken for an absent one.
    if (facts.error().kind() == ErrorKind::NotFound)
        return false;
    return std::unexpected(skill_system_failure(path, facts.error()));
}

Result<bool> skill_name_owner(const fs::path& skills_dir, const SkillChoice& choice)
{
    const fs::path dir = skills_dir / choice.skill;
    if (!QUARNEL_TRY(skill_path_present(dir)))
        return false;
    // A directory without the provenance file has no recorded repository, so it counts as a local
    // skill, whatever its files hold.
    if (!QUARNEL_TRY(skill_path_present(dir / SKILL_PROVENANCE_FILE)))
        return std::unexpected(
            skill_change_refused(dir, "a local skill owns this name; preserve or move it before installing"));
    // Verification hashes the files on disk, so an edited, added or removed file returns its own
    // refusal here; the comparison below sees only an untouched copy.
    const SkillProvenance provenance = QUARNEL_TRY(skill_provenance_verify(dir));
    if (provenance.source == choice.source && provenance.skill == choice.skill)
        return true;
    return std::unexpected(skill_change_refused(dir, "another repository owns this name; remove it explicitly first"));
}

bool skills_none_present(const fs::path& skills_dir, std::span<const SkillChoice> choices)
{
    for (const SkillChoice& choice : choices)
        if (platform::path_facts(skills_dir / choice.skill, platform::FollowLinks::Yes))
            return false;
    return true;
}

Result<SkillBundle> skill_bundle_validate(std::vector<SkillBundleFile> files)
{
    if (files.empty() || files.size() > SKILL_MAX_FILES)
        return std::unexpected(Error::invalid(skills_text("Skill bundle has too many files or is empty")));
    SkillBundle bundle;
    // Paths are compared in lower case, so "docs/A.md" and "docs/a.md" count as duplicates: on a
    // file system that ignores case the second would overwrite the first.
    std::set<std::string> seen_lower;
    size_t total = 0;
    for (SkillBundleFile& file : files) {
        fs::path rel = QUARNEL_TRY(skill_rel_path_check(file.path));
        total += file.content.size();
        if (file.content.size() > SKILL_FILE_MAX_BYTES || total > SKILL_TOTAL_MAX_BYTES ||
            !seen_lower.insert(text::unicode_lowercase(file.path)).second)
            return std::unexpected(skill_change_refused(rel, "duplicate file or bundle size limit"));
        // Moved only after the last check of this file, since the refusal above still names `rel`.
        bundle.emplace(std::move(rel), std::move(file.content));
    }
    std::set<std::string> keys_folded;
    for (const auto& [key, content] : bundle)
        keys_folded.insert(text::ascii_lower(key.generic_string()));
    // A second pass, because the files may come in any order. A prefix that ends before a slash
    // must not be a file itself: for "a/b/c.md" these are "a" and "a/b", so a file named "A" or
    // "a/B" is a conflict. The full path is not looked up, as it would find itself.
    for (const auto& [key, content] : bundle) {
        const std::string text = key.generic_string();
        for (size_t slash = text.find('/'); slash != std::string::npos; slash = text.find('/', slash + 1))
            if (keys_folded.contains(text::ascii_lower(std::string_view(text).substr(0, slash))))
                return std::unexpected(skill_change_refused(key, "file/directory conflict"));
    }
    const auto skill_md = bundle.find("SKILL.md");
    if (skill_md == bundle.end() || text::trim_unicode_white_space(skill_md->second).empty())
        return std::unexpected(Error::invalid(skills_text("Skill bundle needs a nonempty SKILL.md; request a complete bundle")));
    return bundle;
}

} // namespace quarnel::agent
