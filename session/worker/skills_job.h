// session/worker/skills_job.h: the skills job: the skills the agent offers, told to the UI, and
// shown as text in the transcript when asked. The worker's thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "agent/skills.h"
#include "session/app_event_sender.h"

namespace quarnel::session {

inline constexpr uint8_t SHOW_TEXT_SKILLS = 24;

// One skill with where it comes from: the project's (under the working directory) or global.
struct ListedSkill {
    agent::SkillEntry entry;
    bool project = false;
};

std::vector<ListedSkill> skills_scoped(std::vector<agent::SkillEntry> skills, const std::filesystem::path& working_dir);

// The skills list as the person reads it, or the help on making one when there is none.
std::string skills_list_text(const std::vector<ListedSkill>& skills, const std::filesystem::path& working_dir);

// Posts the skills, then the text when `show` is set; true when a post failed (the UI is gone).
bool skills_job(const AppEventSender& app, const std::vector<ListedSkill>& skills,
                const std::filesystem::path& working_dir, bool show);

} // namespace quarnel::session
