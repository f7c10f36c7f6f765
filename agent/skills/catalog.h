// agent/skills/catalog.h: the client of the online skills catalogue: its base address, one GET
// with every failure worded for the person, the lists read into entries, `owner/repo` sources,
// a skill's bundle fetched and checked, and the lines of the saved list `skills-sh.tsv`. No
// state of its own; every call blocks and may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quarnel::agent {

// The catalogue's display name: the word that begins the client's messages.
inline constexpr std::string_view SKILLS_CATALOG_NAME = "skills.sh";
inline constexpr std::string_view SKILLS_CATALOG_BASE = "https://skills.sh";

inline constexpr size_t SKILL_NAME_MAX_BYTES = 128;
inline constexpr size_t SKILL_SOURCE_MAX_BYTES = 257;
inline constexpr size_t SKILLS_CATALOG_ANSWER_MAX = 4194304;
inline constexpr size_t SKILL_BUNDLE_MAX_FILES = 128;
// One day: a saved list younger than this needs no network.
inline constexpr uint64_t SKILLS_CACHE_FRESH_SECS = 86400;

struct SkillsCatalogEntry {
    std::string skill;
    std::string name; // never empty once read: the skill when the catalogue gives none
    std::string source; // `owner/repo`
    std::string description;
    std::string label;
    uint64_t installs = 0;
    bool official = false;
    bool operator==(const SkillsCatalogEntry&) const = default;
};

struct SkillSource {
    std::string owner;
    std::string repo;
    bool operator==(const SkillSource&) const = default;
};

struct SkillBundleFile {
    std::string path;
    std::string content;
    bool operator==(const SkillBundleFile&) const = default;
};

// 1 to 128 bytes of ASCII letters, digits, '-', '.' and '_', neither first nor last '.'.
bool skill_name_valid(std::string_view name);

// `owner/repo`, both halves valid skill names.
Result<SkillSource> skill_source_parse(std::string_view text);
// A valid source of at most 257 bytes: the form of a provenance file and of a choice.
bool skill_source_valid(std::string_view text);

// The override (or the built-in address) without trailing '/', when it is https or http on the
// loopback.
Result<std::string> skills_catalog_base_url(const std::optional<std::string>& override_url);

// One GET of the address: the body as text on a 2xx answer, else one line for the person.
Result<std::string> skills_catalog_get(std::string_view url);

// A list answer: an array of entries, or an object holding it under "skills". Entries whose
// skill or source is not valid are dropped.
Result<std::vector<SkillsCatalogEntry>> skills_catalog_list_parse(std::string_view body, std::string_view default_label);

// The files of one skill, in the catalogue's order, SKILL.md among them; never a partial list.
// The paths are not checked here: the installer does.
Result<std::vector<SkillBundleFile>> skills_catalog_fetch_bundle(std::string_view base, std::string_view source,
                                                                  std::string_view skill);
// The bundle answer's body read as `skills_catalog_fetch_bundle` reads it.
Result<std::vector<SkillBundleFile>> skills_catalog_bundle_parse(std::string_view body);

struct CacheAge {
    uint64_t secs = 0;
    uint32_t nanos = 0;
};
// Any saved list will do.
inline constexpr CacheAge CACHE_AGE_ANY = {UINT64_MAX, 999999999};

// The entries of a saved list, or none when it is missing, in the future, older than `max_age`,
// over 4 MiB, not UTF-8, or has one bad line.
std::optional<std::vector<SkillsCatalogEntry>> skills_catalog_cache_read(const std::filesystem::path& path,
                                                                         CacheAge max_age);
// The entries of a saved list's text, or none when one line is bad.
std::optional<std::vector<SkillsCatalogEntry>> skills_catalog_cache_parse(std::string_view text);
// One line of the saved list, LF included.
std::string skills_catalog_cache_line(const SkillsCatalogEntry& entry);

} // namespace quarnel::agent
