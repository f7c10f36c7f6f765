// agent/skills/listing.h: the state of the skills services of one session and the picture of
// what a project holds in `.quarnel/skills`: each skill's name and description from the head of
// its SKILL.md, and the catalogue skills whose provenance still holds. The listing runs on the
// caller's thread and writes nothing; the context may be shared by threads.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/skills/catalog.h"
#include "platform/error.h"

namespace quarnel::agent {

// One catalogue skill as picked: its repository and its name (also its directory's name).
struct SkillChoice {
    std::string source;
    std::string skill;
    bool operator==(const SkillChoice&) const = default;
    auto operator<=>(const SkillChoice&) const = default;
};

struct SkillsListing {
    std::vector<SkillsCatalogEntry> entries;
    std::vector<SkillChoice> installed; // the catalogue skills present unchanged
    std::optional<std::string> notice;
    bool operator==(const SkillsListing&) const = default;
};

// What the skills services work from; the project root is found once, on first need, and shared
// by every thread that asks.
struct SkillsContext {
    std::filesystem::path store_dir;   // holds the saved catalogue list
    std::filesystem::path working_dir;
    std::optional<std::string> base_override; // the catalogue's address instead of the built-in one

    SkillsContext(std::filesystem::path store, std::filesystem::path working, std::optional<std::string> base = {})
        : store_dir(std::move(store)), working_dir(std::move(working)), base_override(std::move(base)) {}
    SkillsContext(const SkillsContext&) = delete;
    SkillsContext& operator=(const SkillsContext&) = delete;

private:
    friend const std::filesystem::path& skills_project_root(SkillsContext& state);
    friend void skill_bundle_shown(SkillsContext& state, const SkillChoice& choice, std::string digest);
    friend std::optional<std::string> skill_bundle_shown_digest(SkillsContext& state, const SkillChoice& choice);
    std::once_flag m_root_once;
    std::filesystem::path m_root;
    std::mutex m_shown_mutex;
    std::map<SkillChoice, std::string> m_shown;
};

// The digest of the catalogue bundle last shown for a skill, so that an install takes exactly
// what the person saw; none when it was never shown.
void skill_bundle_shown(SkillsContext& state, const SkillChoice& choice, std::string digest);
std::optional<std::string> skill_bundle_shown_digest(SkillsContext& state, const SkillChoice& choice);

inline constexpr size_t SKILL_HEAD_BYTES = 2048;

// The working directory or its nearest ancestor holding `.git`, else the working directory.
const std::filesystem::path& skills_project_root(SkillsContext& state);
// The project's skills directory, root/.quarnel/skills.
std::filesystem::path skills_dir_of(SkillsContext& state);

// Name and description from the head of a SKILL.md; `whole` tells that the head is the whole
// file, so an unclosed front matter counts as none.
struct SkillHeadFields {
    std::string name;
    std::string description;
};
SkillHeadFields skill_front_matter_head(std::string_view head, bool whole);

// The project's skills, ordered by lower-cased name then skill; a missing folder is an empty
// listing. Fails only for the folder as a whole.
Result<SkillsListing> skills_list_project(SkillsContext& state);

} // namespace quarnel::agent
