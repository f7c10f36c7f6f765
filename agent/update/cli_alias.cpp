/*
 * Puts a second, shorter command name beside the installed one, or reports what already holds that
 * name. A free name gets a copy made under a temporary name and then renamed; a taken one is only
 * classified.
 */
#include "agent/update/cli_alias.h"

#include "agent/update/install_files.h"
#include "platform/file.h"
#include "platform/file_read.h"

namespace quarnel::agent {

AliasOutcome cli_alias_install(const std::filesystem::path& command)
{
    const std::filesystem::path dir = command.has_parent_path() ? command.parent_path() : std::filesystem::path(".");
    const std::filesystem::path alias = dir / ALIAS_FILE_NAME;
    // Links are not followed here, so a link whose target is gone still counts as a taken name.
    if (!platform::path_facts(alias, platform::FollowLinks::No)) {
        // The temporary stands in the same folder, so the rename stays within one file system and
        // `cli` appears only once the copy is complete; the process id keeps two installers apart.
        const std::filesystem::path temporary =
            dir / (".quarnel.new-" + std::to_string(platform::process_id()) + "-alias");
        (void)platform::remove_file(temporary);
        if (std::expected<void, std::string> copied = file_copy_flushed(command, temporary); !copied)
            return {AliasOutcome::Kind::Failed, {}, copied.error()};
        if (Result<void> renamed = rename_with_retry(temporary, alias); !renamed) {
            (void)platform::remove_file(temporary);
            return {AliasOutcome::Kind::Failed, {}, path_error_text(alias, renamed.error())};
        }
        return {AliasOutcome::Kind::Installed, alias, {}};
    }
    // Something is there: it is told apart, never replaced.
    if (Result<std::filesystem::path> resolved = platform::canonical_path(alias)) {
        Result<std::filesystem::path> own = platform::canonical_path(command);
        const bool ours = resolved->filename() == COMMAND_FILE_NAME || (own && *resolved == *own);
        return {ours ? AliasOutcome::Kind::Ours : AliasOutcome::Kind::Foreign, alias, {}};
    }
    return {files_same_bytes(alias, command) ? AliasOutcome::Kind::Ours : AliasOutcome::Kind::Foreign, alias, {}};
}

} // namespace quarnel::agent
