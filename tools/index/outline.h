// tools/index/outline.h: the one-line definitions of a source file, or of every source file under
// a directory, each with its line range; read from the files themselves, not the index. Serves
// the `outline` tool. Any thread.
#pragma once

#include "platform/error.h"
#include "text/code_language.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quarnel::tools {

// The outline of `path` (absolute) under a byte budget (0 or the largest value: none): for a
// file its definition lines, for a directory each file's path then its lines indented by two
// spaces, and a tail naming the files left out for the budget. Possibly empty. Fails with
// "no outline for this kind of file: read it" or "the file could not be read as text".
Result<std::string> outline(const std::filesystem::path& path, uint64_t budget);

// Appends "{prefix}{first}-{end}: {line}\n" for each definition of one file's text.
void outline_file(text::CodeLanguage language, std::string_view text, std::string_view prefix, uint64_t budget,
                  std::string& output);

// Installs the readers grep uses to name the definitions around its hits (`definition_reader_install`).
void code_index_definition_reader_install();

} // namespace quarnel::tools
