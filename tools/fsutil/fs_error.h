// tools/fsutil/fs_error.h: the file tools' error value and its conversion from a system error;
// plain values, any thread. The texts the model reads for each kind are made where the tools
// word their results.
#pragma once

#include "platform/error.h"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace quarnel::tools {

enum class FsErrorKind {
    NotFound,                // no such file
    IsDirectory,             // a directory where a file is wanted
    Binary,                  // a NUL byte among the first 8,192 bytes
    OldNotFound,             // an edit's `old` fragment is not in the file
    ReplacementCharMismatch, // `old` holds a U+FFFD that stands for bytes that are not UTF-8
    NotRegular,              // not a regular file (device, pipe, socket, unfollowable link)
    Ambiguous,               // `old` occurs more than once
    Same,                    // `old` and `new` are the same
    Changed,                 // the file differs from the remembered fingerprint
    Io,                      // any other failure, with its text
};

struct FsError {
    FsErrorKind kind = FsErrorKind::Io;
    std::string text;            // Io: the system's or the file tools' own text
    std::vector<uint64_t> lines; // Ambiguous: at most 8 one-based line numbers
    uint64_t count = 0;          // Ambiguous: the number of occurrences
    bool operator==(const FsError&) const = default;

    static FsError of(FsErrorKind kind) { return FsError{kind, {}, {}, 0}; }
    static FsError io(std::string text) { return FsError{FsErrorKind::Io, std::move(text), {}, 0}; }
};

template <class T>
using FsResult = std::expected<T, FsError>;

// Not found becomes NotFound, "is a directory" IsDirectory, anything else Io with the system's
// text of the error.
FsError fs_error_from_io(const Error& error);

} // namespace quarnel::tools
