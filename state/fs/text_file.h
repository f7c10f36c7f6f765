// state/fs/text_file.h: reads a small state file whole (credentials, catalogs, pools), and tells
// whether a file of lines was left with its last line open; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"

namespace quarnel::state {

// The file's bytes; a missing file is a NotFound error, a file larger than max_bytes an
// Invalid one (so a runaway file cannot take the memory).
Result<std::string> read_text_file(const std::string& path, size_t max_bytes);

// The bytes of a regular file of at most `max_bytes`, opened without following a link and without
// waiting on a pipe; none for a link, a directory, a device or FIFO, a larger file or a failed
// read, so a path the model named cannot hang or flood the reader.
std::optional<std::string> regular_file_read_no_follow(const std::filesystem::path& path, size_t max_bytes);

// The same file handed over in pieces as it is read (so it need not be held whole); false, after
// some pieces perhaps, where the other would give none.
bool regular_file_read_pieces_no_follow(const std::filesystem::path& path, size_t max_bytes,
                                        const std::function<void(std::string_view)>& piece);

// The bytes of an open regular file of at most `max_bytes`, read from where it stands; none for
// anything but a regular file, a larger file or a failed read.
std::optional<std::string> open_regular_file_read(const platform::Fd& file, size_t max_bytes);

// At most the first `max_bytes` of a regular file (a link followed), opened without waiting on a
// pipe; none for a directory, a device or FIFO, or a failed open or read. For a reader that looks
// only at a file's head: a huge file costs no more than the head.
std::optional<std::string> regular_file_head(const std::filesystem::path& path, size_t max_bytes);

// Whether the file's last byte is other than a line feed: a write cut short (a crash, a full disk)
// or a hand edit left its last line open, and a line appended as it stands would be glued onto it.
// False for an empty, missing or unreadable file.
bool file_last_line_open(const std::filesystem::path& path);

} // namespace quarnel::state
