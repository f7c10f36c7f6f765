// tools/ssh/tar/tar_unpack.h: unpacks a tar stream that a host sent into a fresh work
// directory, refusing every entry that would land outside it, go through a link or hit a
// protected location; one caller per stream.
#pragma once

#include "platform/error.h"
#include "tools/ssh/tar/tar_header.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace quarnel::tools::ssh {

// Reads some bytes of the archive; 0 is its end.
using TarSource = std::function<Result<size_t>(std::span<char> into)>;

// The write check: a refusal text for a local path the copy may not write, or nothing.
using TarWriteCheck = std::function<std::optional<std::string>(const std::filesystem::path& shown)>;

struct TarUnpackTarget {
    std::filesystem::path work_root;  // a fresh directory, moved into place by the caller
    std::filesystem::path shown_root; // the local path as the person named it, for messages
    TarWriteCheck write_check;        // asked about every entry's shown path; may be empty
};

struct TarReadError {
    enum class Kind { Refused, Failed, EndedEarly };
    Kind kind;
    std::string text; // empty for EndedEarly
};

// Reads the archive to its end (and the input after it), unpacks it, and counts what it made.
std::expected<TarStats, TarReadError> tar_unpack_from_host(const TarSource& source, const TarUnpackTarget& target);

} // namespace quarnel::tools::ssh
