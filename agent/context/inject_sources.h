// agent/context/inject_sources.h: what the project snapshot shows of the source tree: the source
// files of the module map with their one-line descriptions, the directories that hold them, and
// the public outline lines of each file ranked for fitting. Reads the disk; any thread.
#pragma once

#include "platform/error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The code index's reader the snapshot needs (a file's language is `text::code_language_from_path`).
// Until the code index installs it, every outline fails with "... not available yet", so the
// signatures stay empty.
struct SnapshotCodeIndex {
    // Outline lines "START-END: first line of the definition", members keeping their indentation.
    std::function<Result<std::string>(const std::filesystem::path& path)> outline;
};
void snapshot_code_index_install(SnapshotCodeIndex index);
Result<std::string> outline_path(const std::filesystem::path& path);

// Appends the source files under `path` (or `path` itself when it is a file, whatever its name)
// until `files` holds `limit` entries: depth first, names in byte order, hidden names and build,
// vendored and cache directories left out, links never followed.
void source_files_collect(const std::filesystem::path& path, std::vector<std::filesystem::path>& files, size_t limit);
// The directories below `root` that hold collected source files, relative, '/'-joined, in byte
// order without repeats; files at the root give none. At most 5000 files are looked at.
std::vector<std::string> source_dirs_list(const std::filesystem::path& root);
// The first "//! ..." or "# ..." comment among the first 12 lines of the file's first 1 KiB, cut
// to 120 characters; none when there is none or the file cannot be read.
std::optional<std::string> module_description(const std::filesystem::path& file);

// One ranked outline line: class 0 top-level item, 1 member or implementation block, 2 constant,
// static, type alias, module or import; text is two spaces and the outline line.
struct SignatureItem {
    uint8_t rank = 0;
    std::string text;
    bool operator==(const SignatureItem&) const = default;
};
struct SignatureFile {
    std::string path;
    std::vector<SignatureItem> items;
    bool operator==(const SignatureFile&) const = default;
};

// The public lines of one file's outline (every line when `scoped` or in a language without
// visibility words); none when no line is selected.
std::optional<SignatureFile> project_inject_signatures(std::string_view path, std::string_view outline_text,
                                                       bool scoped);
// Whether a path relative to the walked directory is a test, example or bench file.
bool inject_path_is_test(std::string_view relative_path);
// The signature records of the scope: a directory walked with the repository's ignore files
// honoured, or the single file `scope_path` shown as `scope_text`.
std::vector<SignatureFile> signature_files_gather(const std::filesystem::path& scope_path, std::string_view scope_text,
                                                  bool scoped);

} // namespace quarnel::agent
