// tools/edit/fs_error.h: the file tools' one error type and its fixed texts for the model;
// pure, any thread.
#pragma once

#include "tools/edit/near_match.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel {
class Error;
}

namespace quarnel::tools {

// The failure of a file operation. Every variant has one fixed text (`fs_error_text`).
struct FsError {
    enum class Kind : uint8_t {
        NotFound,
        IsDirectory,
        Binary,
        OldNotFound,
        ReplacementCharMismatch,
        NotRegular,
        Ambiguous,
        Same,
        Changed,
        Io,
    };
    Kind kind = Kind::Io;
    // OldNotFound: where `old` resembles the file most, when anything does.
    std::optional<NearReport> report;
    // Ambiguous: at most eight one-based lines of the first occurrences, and their count.
    std::vector<uint64_t> lines;
    uint64_t count = 0;
    // Io: the system's error text or one of the engine's own texts.
    std::string text;

    static FsError of(Kind kind) { return FsError{.kind = kind}; }
    static FsError io(std::string text) { return FsError{.kind = Kind::Io, .text = std::move(text)}; }
    bool operator==(const FsError&) const = default;
};

// The engine's own Io texts.
inline constexpr std::string_view FS_SWAPPED_BEFORE_OPEN = "the file was swapped between the check and the open; it is not read";
inline constexpr std::string_view FS_TEMP_NAMES_TAKEN = "every name for the temporary file is taken";
inline constexpr std::string_view FS_LINK_SWAPPED = "the symbolic link was swapped between the check and the write; nothing is written";

// The text for the model, the path as the tool received it in front.
std::string fs_error_text(const FsError& error, std::string_view path);

// A system error as a file-tool error: not found, is a directory, else Io with the error's text.
FsError fs_error_from_io(const Error& error);
// The same from an errno value.
FsError fs_error_from_errno(int err);

} // namespace quarnel::tools
