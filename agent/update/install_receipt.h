// agent/update/install_receipt.h: the update folder, the install receipt (which command file the
// self-update manages, from which channel, installed by whom) and whether the running program is
// that managed command. Look-ups answer none or false rather than fail. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace quarnel::agent {

struct InstallReceipt {
    std::filesystem::path link;
    std::string channel;
    std::string source;
    uint64_t installed_at = 0;
    bool operator==(const InstallReceipt&) const = default;
};

// Who an installation says it is: the channel and the source written into the receipt.
struct InstallOrigin {
    std::string channel;
    std::string source;
};

// A file's last-write time (nanoseconds since 1970, 0 before) and size.
struct FileIdentity {
    unsigned __int128 modified_ns = 0;
    uint64_t size = 0;
    bool operator==(const FileIdentity&) const = default;
};

// <data>/update.
std::filesystem::path update_dir(const std::filesystem::path& data_dir);
// A double quote, the text with `"` and `\` escaped by a backslash, a double quote.
std::string receipt_quote(std::string_view text);

// The receipt's five lines for a command path, an origin and a time.
std::string install_receipt_text(const std::filesystem::path& link, const InstallOrigin& origin, uint64_t now);
// <data>/update/receipt; none when unreadable or without a link.
std::optional<InstallReceipt> install_receipt_read(const std::filesystem::path& data_dir);
// Writes the receipt now; the error reads "PATH: error".
std::expected<void, std::string> install_receipt_write(const std::filesystem::path& command_path,
                                                       const std::filesystem::path& data_dir,
                                                       const InstallOrigin& origin);

// Links followed; none when the metadata cannot be read.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);
std::optional<FileIdentity> current_exe_identity();

// An existing file named by `name`: a bare name along the PATH entries (':'-separated), else
// the path itself (a relative one from `base`).
std::optional<std::filesystem::path> resolve_command_path(std::string_view name, const std::optional<std::string>& path_list,
                                                          const std::optional<std::filesystem::path>& base);
// Equal paths, or the same file name in parents that canonicalise alike.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// How the running program was started, for `install_owns_executable`.
struct CommandLookup {
    std::string name;
    std::optional<std::string> path_list;
    std::optional<std::filesystem::path> base;
};
// The receipt when the installation manages what is running: the same file identity, the
// started command resolving to the link, or a running executable inside the versions store.
std::optional<InstallReceipt> install_owns_executable(const std::optional<std::filesystem::path>& data_dir,
                                                      const std::optional<CommandLookup>& command,
                                                      const std::optional<std::filesystem::path>& running,
                                                      const std::optional<FileIdentity>& running_identity);

} // namespace quarnel::agent
