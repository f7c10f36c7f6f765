/*
 * Refuses an `ssh_get` call whose `local` does not fit what the copy brings. A slash at the end of
 * `local` announces a directory, so a target that exists must then be an empty directory; without
 * the slash a file is expected and an existing directory is refused. The refusal is the returned
 * text, and no text means no objection. The installer hooks the check into GATE_SERVICES.
 */
#include "agent/permissions/ssh_local_ban.h"

#include "agent/permissions/gate.h"
#include "json/tool_args.h"
#include "text/terminal_safe.h"

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

std::string directory_text(std::string_view local, std::string_view trimmed)
{
    const fs::path example = fs::path(std::string(trimmed)) / "NAME";
    return "`local` " + text::debug_quoted(local) +
           " is a directory: it is the file that is judged; name the file itself, such as " +
           text::debug_quoted(example.string()) + ", or a new directory with `/` at its end to copy a directory";
}

} // namespace

std::optional<std::string> ssh_get_local_ban(std::string_view tool_name, std::string_view arguments,
                                             const fs::path& working_dir)
{
    if (tool_name != "ssh_get")
        return std::nullopt;
    auto fields = json::tool_args_parse_text(arguments);
    if (!fields)
        return std::nullopt;
    const std::optional<std::string_view> given = json::tool_arg_string(*fields, "local");
    if (!given)
        return std::nullopt;
    const std::string_view local = *given;
    const bool into_directory = local.ends_with('/');
    std::string_view trimmed = local;
    while (trimmed.ends_with('/'))
        trimmed.remove_suffix(1);
    // An absolute `local` replaces working_dir in this join; a relative one lands under it.
    const fs::path target = working_dir / fs::path(std::string(trimmed));
    const size_t slash = trimmed.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    // These names are directories by definition, so `out/..` is refused before the disk is asked.
    if (last == "." || last == "..")
        return directory_text(local, trimmed);
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    if (ec || !fs::exists(status))
        return std::nullopt;
    if (into_directory) {
        // Stays false for a plain file and for a directory that cannot be listed, so both are
        // refused.
        bool empty = false;
        if (fs::is_directory(status)) {
            fs::directory_iterator it(target, ec);
            empty = !ec && it == fs::directory_iterator();
        }
        if (empty)
            return std::nullopt;
        return "`local` " + text::debug_quoted(local) +
               " is there and is not an empty directory: a host's directory lands in a new or an empty one";
    }
    if (fs::is_directory(status))
        return directory_text(local, trimmed);
    return std::nullopt;
}

void ssh_get_local_ban_install()
{
    // The whole set is read, changed in one field and written back, which keeps the other
    // services.
    GateServices services = GATE_SERVICES.get();
    services.ssh_copy_local_check = ssh_get_local_ban;
    GATE_SERVICES.set(std::move(services));
}

} // namespace quarnel::agent
