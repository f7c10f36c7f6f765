/*
 * Detects changes in the project's skill folders and brings the agent's skill set up to date. Both
 * the check and the update compare the times stored in the set with those on disk, first per
 * folder and then per skill file. The check stops at the first difference and changes nothing; the
 * update stores what it finds, so the next check starts from there.
 */
#include "agent/skills_refresh.h"
#include "agent/tool_families.h"

#include "agent/agent_session.h"
#include "agent/repo_probe.h"
#include "agent/request_prepare.h"
#include "platform/file.h"

#include <system_error>

namespace quarnel::agent {

namespace {

// Whether the folder's metadata reads, and its modification time.
struct FolderLook {
    bool readable = false;
    std::optional<int64_t> modified_ns;
};

FolderLook folder_look(const std::filesystem::path& folder)
{
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(folder, ec);
    // Either case gives an unreadable look with no time.
    if (ec || !std::filesystem::exists(status))
        return {};
    return {true, file_modified_ns(folder)};
}

} // namespace

bool turn_deadline_passed(const AgentState&) { return false; }

bool agent_skills_changed(AgentState& agent)
{
    for (const SkillRoot& root : agent_turn_scratch(agent).assembly.skills.roots) {
        const FolderLook look = folder_look(root.path);
        // Times are compared only for a readable folder, so one that was missing and still is
        // counts as unchanged.
        if (look.readable != root.existed || (look.readable && look.modified_ns != root.modified_ns))
            return true;
        // An edited skill changes its own file's time, not its folder's.
        for (const SkillEntry& skill : root.skills)
            if (file_modified_ns(skill.path) != skill.modified_ns)
                return true;
    }
    return false;
}

void agent_refresh_skills(AgentState& agent)
{
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    // Whole seconds, with the fraction dropped: 1'700'000'000'900'000'000 ns gives 1'700'000'000.
    const int64_t unix_seconds = platform::wall_clock_ns() / 1'000'000'000;
    history_growers_rebind(agent);
    request_collect_tools_and_skills(scratch.assembly, agent.model_record, agent.account_text,
                                     !turn_deadline_passed(agent), unix_seconds);
    skills_for_turn(scratch.assembly.skills);
}

bool skills_for_turn(SkillSet& skills)
{
    bool read_again = false;
    for (SkillRoot& root : skills.roots) {
        const FolderLook look = folder_look(root.path);
        // A folder without a known time is collected at each call; an unreadable one has its time
        // cleared below, so it stays in this case until it reads.
        if (look.readable != root.existed || !root.modified_ns || look.modified_ns != root.modified_ns) {
            root.existed = look.readable;
            // This time was taken before collecting, so a later change to the folder shows at the
            // next look.
            root.modified_ns = look.readable ? look.modified_ns : std::nullopt;
            root.skills = skills_collect(root.path);
            read_again = true;
            continue;
        }
        for (SkillEntry& skill : root.skills)
            if (file_modified_ns(skill.path) != skill.modified_ns) {
                // The entry is replaced in place, so the order within the folder stays.
                skill = skill_entry_read(skill.path, skill.dir_name);
                read_again = true;
            }
    }
    if (read_again)
        skills_merge(skills);
    return read_again;
}

} // namespace quarnel::agent
