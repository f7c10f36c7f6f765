// agent/update/cli_alias.h: the short `cli` command beside the installed one: made as a copy of
// the command when nothing is there, and an existing one told apart (this program's own, or
// another program's, which is never touched). Any thread.
#pragma once

#include <filesystem>
#include <string>

namespace quarnel::agent {

struct AliasOutcome {
    enum class Kind : uint8_t { Installed, Ours, Foreign, Failed };
    Kind kind = Kind::Failed;
    std::filesystem::path path; // the alias (Installed, Ours, Foreign)
    std::string error;          // Failed
    bool operator==(const AliasOutcome&) const = default;
};

// The command file's name beside which `cli` stands.
inline constexpr std::string_view COMMAND_FILE_NAME = "quarnel";
inline constexpr std::string_view ALIAS_FILE_NAME = "cli";

AliasOutcome cli_alias_install(const std::filesystem::path& command);

} // namespace quarnel::agent
