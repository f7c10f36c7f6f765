// agent/update/install_files.h: the file steps of an installation: error texts that name the
// path, byte comparison, a flushed copy, a rename retried while the target is busy, a free
// sibling name and a directory with its parents. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace quarnel::agent {

// "PATH: the system's error".
std::string path_error_text(const std::filesystem::path& path, const Error& error);
// False unless both sizes can be read and are equal and the bytes are the same; two files that
// cannot be read at all count as equal.
bool files_same_bytes(const std::filesystem::path& a, const std::filesystem::path& b);
// Copies over `to` and flushes the copy to disk; "FROM → TO: error" on failure.
std::expected<void, std::string> file_copy_flushed(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames over `to`; a busy target (permission refused) is tried again every 50 ms, 40 more times.
Result<void> rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to);
// `dir/name` when free, else `dir/name.1`, `dir/name.2`…, the first that does not exist (or
// whose look-up fails, so that the caller's own step reports why).
std::filesystem::path unique_sibling_path(const std::filesystem::path& dir, std::string_view name);
// The directory and its parents; "PATH: error" on failure.
std::expected<void, std::string> dir_create_all(const std::filesystem::path& path);

} // namespace quarnel::agent
