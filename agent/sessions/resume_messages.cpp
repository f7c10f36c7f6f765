/*
 * Builds the texts shown to the person when a session is resumed or cannot be found. Each message
 * passes its English template through rm_translated first and rm_fill second, so the translation
 * is asked for with the placeholders still in it, and a translated template must keep their exact
 * spelling to be filled. Directories go through path_display_text before they are put in. Nothing
 * is kept between calls.
 */
#include "agent/sessions/resume_messages.h"

#include "state/lang/lang.h"
#include "text/shell_quote.h"
#include "text/utf8.h"

#include <initializer_list>
#include <utility>

namespace quarnel::agent {

namespace {

namespace fs = std::filesystem;

// The template with each of its placeholders replaced, every occurrence, in one pass over the
// template: a value that holds a placeholder's text (a path named "{branch}") stays as it is.
std::string rm_fill(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> values)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        bool replaced = false;
        for (const auto& [name, value] : values)
            if (text.substr(at).starts_with(name)) {
                out += value;
                at += name.size();
                replaced = true;
                break;
            }
        // Text that matches no listed name, a lone brace included, is copied byte by byte, so
        // multi-byte UTF-8 characters come through intact.
        if (!replaced)
            out += text[at++];
    }
    return out;
}

std::string rm_translated(bool translate, std::string_view english)
{
    return std::string(state::translate_message(translate, english));
}

} // namespace

std::string path_display_text(const fs::path& path)
{
    std::string text;
    text::utf8_append_lossy(text, path.native());
    // The UNC form is tested first because it also starts with the shorter prefix:
    // `\\?\UNC\srv\share` loses 8 characters and gets two backslashes back, giving `\\srv\share`,
    // where cutting 4 would leave `UNC\srv\share`. `\\?\C:\w` becomes `C:\w`.
    if (text.starts_with("\\\\?\\UNC\\"))
        return "\\\\" + text.substr(8);
    if (text.starts_with("\\\\?\\"))
        return text.substr(4);
    return text;
}

std::string session_resume_error(bool translate, std::string_view id)
{
    return rm_fill(rm_translated(translate, "there is no session `{id}` for this directory"), {{"{id}", id}});
}

std::string resume_dir_gone_message(bool translate, std::string_view id, const fs::path& dir)
{
    // A named local, since rm_fill takes views and both lines of the message use this text.
    const std::string shown = path_display_text(dir);
    return rm_fill(rm_translated(translate, "session `{id}` was started in `{dir}`, which no longer exists"),
                   {{"{id}", id}, {"{dir}", shown}})
         + '\n'
         + rm_fill(rm_translated(translate,
                                 "recreate its worktree at `{dir}`, or run `quarnel --resume {id}` from the repository root"),
                   {{"{id}", id}, {"{dir}", shown}});
}

std::string resume_ambiguous_message(bool translate, std::string_view id, std::span<const fs::path> dirs)
{
    std::string text = rm_fill(rm_translated(translate, "session `{id}` matches journals in several directories:"),
                               {{"{id}", id}});
    for (const fs::path& dir : dirs) {
        // The line break comes before each command, so the text ends without one and empty `dirs`
        // leaves the heading alone. The `&&` keeps the resume from running when the cd fails.
        text += "\ncd ";
        text += text::shell_single_quoted(path_display_text(dir));
        text += " && quarnel --resume ";
        text += text::shell_word(id);
    }
    return text;
}

std::string resume_branch_gone_notice(bool translate, const fs::path& root, std::string_view branch,
                                      std::string_view source)
{
    const std::string shown = path_display_text(root);
    return rm_fill(
        rm_translated(translate, "resume: branch `{branch}` (from {source}) is gone; opened in the repository root `{root}`"),
        {{"{root}", shown}, {"{branch}", branch}, {"{source}", source}});
}

std::string resume_worktree_recreated_notice(bool translate, const fs::path& dir, std::string_view branch,
                                             std::string_view source)
{
    const std::string shown = path_display_text(dir);
    return rm_fill(rm_translated(translate, "resume: recreated the worktree `{dir}` on `{branch}` (branch from {source})"),
                   {{"{dir}", shown}, {"{branch}", branch}, {"{source}", source}});
}

} // namespace quarnel::agent
