// agent/skills/store.h: installs catalogue skills into a project's `.quarnel/skills` and removes
// the ones it installed, in whole skills only: each is staged complete and verified in a private
// directory, then moved into place by one rename under `.skills.lock`, shared by every process
// of the program; a removal moves the skill aside and deletes it only once it proves untouched.
// Blocking (network, files); any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/skills/listing.h"
#include "platform/error.h"
#include "platform/file.h"

namespace quarnel::agent {

struct SkillChanges {
    std::vector<SkillChoice> install;
    std::vector<SkillChoice> remove;
};

struct SkillStoreOutcome {
    std::optional<std::vector<SkillChoice>> installed; // of a fresh listing; none when it failed
    std::optional<std::string> message;                // what stopped the work
    bool changed = false;                              // a skill was moved in or taken out
    bool operator==(const SkillStoreOutcome&) const = default;
};

// A private directory of this attempt in the store parent; an armed guard deletes it at the end.
struct SkillsStaging {
    std::filesystem::path path;
    bool armed = false;
};

// Counts the staging attempts of the process.
extern std::atomic<uint64_t> SKILLS_STAGE_COUNTER;

inline constexpr std::string_view SKILLS_LOCK_FILE = ".skills.lock";
inline constexpr std::string_view SKILLS_STAGE_PREFIX = ".skills-stage-";

SkillStoreOutcome skills_store_apply(SkillsContext& state, const SkillChanges& changes);

Result<SkillsStaging> skills_staging_create(const std::filesystem::path& store_parent);
void skills_staging_release(SkillsStaging& guard);

// The open, exclusively locked `.skills.lock`; polled every 10 ms for one second.
Result<platform::Fd> skills_lock_take(const std::filesystem::path& store_parent);
// Unlocks and closes; never fails.
void skills_lock_release(platform::Fd lock);

// Creates the file (it must not exist), writes it whole and flushes it to disk.
Result<void> skill_file_write_new(const std::filesystem::path& path, std::string_view content);

// Takes one installed skill out of the skills directory: aside into the staging directory,
// checked, deleted; put back when the check fails.
Result<void> skill_remove_one(const std::filesystem::path& skills_dir, SkillsStaging& guard, const SkillChoice& choice,
                              bool& changed);

// "MESSAGE; remaining files are kept at PATH".
std::string skills_kept_at_text(std::string_view message, const std::filesystem::path& path);

} // namespace quarnel::agent
