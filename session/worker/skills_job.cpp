// session/worker/skills_job.cpp: the skills list's text and posts.
#include "session/worker/skills_job.h"

#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"

namespace quarnel::session {

namespace {

// Sorts skills into project and global ones by where their files lie, writes the readable listing
// and posts it to the UI. The listing passes names, descriptions and paths through the terminal
// sanitizer before they are joined into the text. The job first posts the names and descriptions
// as data, and adds the listing as a sheet only when asked to show it.
constexpr std::string_view NO_SKILLS_TEXT =
    "there are no skills. A skill is a directory with a SKILL.md: .quarnel/skills/NAME/SKILL.md in the project, or "
    "skills/NAME/SKILL.md in the configuration directory (~/.config/quarnel) for every project. Its header names "
    "it:\n\n  ---\n  name: NAME\n  description: what it is for\n  ---\n\n`/skill:NAME ARGS` runs it, its body given "
    "to the model at once.";

// Compares path components without touching the disk. Against `/w`, `/w/p` gives `p` and is under
// it, while `/x` gives `../x` and is not; `/w2` is not mistaken for a child of `/w` as a string
// prefix test would have it. The directory itself counts as under. Paths with no relative form,
// such as an absolute and a relative one, give an empty result and false.
bool path_under(const std::filesystem::path& path, const std::filesystem::path& dir)
{
    if (dir.empty())
        return false;
    const std::filesystem::path relative = path.lexically_relative(dir);
    return !relative.empty() && *relative.begin() != "..";
}

std::string skill_text_safe(std::string_view text)
{
    std::string out;
    text::push_sanitized_text(text, out);
    return out;
}

// Walks the name by code point, so multi-byte spaces are found as well as ASCII ones: `a b` and
// `a/b` are true, `a-b` and an empty name false.
bool name_cannot_be_called(std::string_view name)
{
    for (size_t pos = 0; pos < name.size();) {
        const text::Utf8Step step = text::utf8_decode_at(name, pos);
        if (name[pos] == '/' || (step.valid && (step.code_point == ' ' || step.code_point == '\t' ||
                                                step.code_point == '\n' || step.code_point == '\r' ||
                                                step.code_point == 0x85 || step.code_point == 0xA0 ||
                                                (step.code_point >= 0x2000 && step.code_point <= 0x200A) ||
                                                step.code_point == 0x3000)))
            return true;
        // Moves at least one byte, since a step of length 0 would otherwise keep the loop in
        // place.
        pos += step.length == 0 ? 1 : step.length;
    }
    return false;
}

} // namespace

std::vector<ListedSkill> skills_scoped(std::vector<agent::SkillEntry> skills, const std::filesystem::path& working_dir)
{
    std::vector<ListedSkill> listed;
    for (agent::SkillEntry& skill : skills) {
        // Worked out before the entry is moved on the next line, which may leave its path empty.
        const bool project = path_under(skill.path, working_dir);
        listed.push_back({std::move(skill), project});
    }
    return listed;
}

std::string skills_list_text(const std::vector<ListedSkill>& skills, const std::filesystem::path& working_dir)
{
    if (skills.empty())
        return std::string(NO_SKILLS_TEXT);
    std::string text = "the skills (`/skill:NAME ARGS` runs one at once):";
    for (const ListedSkill& skill : skills) {
        // With `/w` as working directory, `/w/.quarnel/skills/x/SKILL.md` is shown from `.quarnel`
        // on; a skill elsewhere keeps its full path.
        const std::filesystem::path shown =
            path_under(skill.entry.path, working_dir) ? skill.entry.path.lexically_relative(working_dir) : skill.entry.path;
        text += "\n\n  /skill:" + skill_text_safe(skill.entry.name) + "  " +
                (skill.entry.description.empty() ? std::string("(no description)") : skill_text_safe(skill.entry.description));
        text += std::string("\n    ") + (skill.project ? "project" : "global") + " \xC2\xB7 " + skill_text_safe(shown.string());
        if (name_cannot_be_called(skill.entry.name))
            text += " (its name has whitespace or `/`: `/skill:NAME` cannot call it)";
    }
    return text;
}

// True means that a post failed because the receiver is gone. The data event goes out whatever
// `show` says, and if it fails the listing is not built.
bool skills_job(const AppEventSender& app, const std::vector<ListedSkill>& skills,
                const std::filesystem::path& working_dir, bool show)
{
    AppEventSkillsListed listed;
    for (const ListedSkill& skill : skills)
        listed.skills.push_back({skill.entry.name, skill.entry.description});
    if (app_event_post(app, std::move(listed)))
        return true;
    if (!show)
        return false;
    return app_event_post(app, AppEventSheetOpen{SHOW_TEXT_SKILLS, skills_list_text(skills, working_dir)});
}

} // namespace quarnel::session
