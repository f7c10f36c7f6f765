#include "turn/touched_context.h"

#include "state/walk/project_walker.h"
#include "text/markup_escape.h"
#include "text/utf8.h"
#include "turn/batch_checks.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace quarnel::turn {

namespace {

constexpr size_t INSTRUCTIONS_SHOWN_MAX = 32768;

// A directory below the working directory whose files belong to someone else.
bool foreign_dir(const std::filesystem::path& working_dir, const std::filesystem::path& dir)
{
    std::filesystem::path walked = working_dir;
    const std::filesystem::path rest = dir.lexically_relative(working_dir);
    for (const std::filesystem::path& part : rest) {
        walked /= part;
        if (part == "node_modules" || part == "vendor")
            return true;
        std::error_code ec;
        if (std::filesystem::exists(walked / ".git", ec))
            return true;
    }
    return state::path_is_git_ignored(dir);
}

} // namespace

void instruction_files_note(ShownInstructions& shown, const std::filesystem::path& working_dir,
                            const std::filesystem::path& touched, std::string& text)
{
    const std::filesystem::path wd = path_normalize_lexically("/", working_dir);
    const std::filesystem::path file = path_normalize_lexically(wd, touched);
    if (auto it = shown.find(file); it != shown.end()) {
        if (std::optional<agent::FileFingerprint> print = agent::file_fingerprint(file))
            it->second = *print;
        else
            shown.erase(it);
        return;
    }
    std::vector<std::filesystem::path> found;
    for (std::filesystem::path dir = file.parent_path();
         path_starts_with(dir, wd) && !same_path_components(dir, wd) && dir.has_relative_path(); dir = dir.parent_path()) {
        if (foreign_dir(wd, dir))
            continue;
        if (std::optional<std::filesystem::path> pick = agent::project_instructions_pick(dir))
            found.push_back(*pick);
    }
    for (const std::filesystem::path& path : found) {
        if (shown.contains(path) || same_path_components(path, file))
            continue;
        std::optional<std::string> content = state::text_file_read_capped(path);
        if (!content)
            continue;
        // The file is the project's text, not the harness's.
        harness_tags_neutralise(*content);
        bool cut = false;
        if (content->size() > INSTRUCTIONS_SHOWN_MAX) {
            size_t at = INSTRUCTIONS_SHOWN_MAX;
            while (at > 0 && !quarnel::text::utf8_is_char_boundary(*content, at))
                --at;
            content->resize(at);
            cut = true;
        }
        text += "\n\n<instructions path=\"" + text::markup_escaped(path.string()) + "\">\n" + *content;
        if (cut)
            text += "\n\n… file cut at the context limit …";
        text += "\n</instructions>";
        if (std::optional<agent::FileFingerprint> print = agent::file_fingerprint(path))
            shown[path] = *print;
    }
}

void instruction_table_refresh(agent::InstructionSources& sources, const std::filesystem::path& working_dir,
                               const std::filesystem::path& file)
{
    const std::string name = file.filename().string();
    if ((name != "AGENTS.md" && name != "CLAUDE.md") || !sources.fingerprints)
        return;
    bool listed = sources.fingerprints->contains(file);
    if (!listed) {
        const agent::FoundInstructionFiles found =
            agent::project_instructions_find(sources.fingerprints_config_dir, working_dir, sources.context.repo_root);
        listed = std::any_of(found.project_files.begin(), found.project_files.end(),
                             [&](const std::filesystem::path& path) { return same_path_components(path, file); });
    }
    if (!listed)
        return;
    if (std::optional<agent::FileFingerprint> print = agent::file_fingerprint(file))
        (*sources.fingerprints)[file] = *print;
}

} // namespace quarnel::turn
