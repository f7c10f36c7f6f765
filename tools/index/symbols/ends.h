// tools/index/symbols/ends.h: where a definition ends, found lexically (brackets counted outside
// strings and comments, indentation compared, a few keywords), for the outline, the definition
// bodies and grep's enclosing definitions. Pure, no allocation; any thread.
#pragma once

#include "text/code_language.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarnel::tools {

// The 1-based line on which the definition ends. `text` is the whole file, `start_offset` the
// byte offset where the definition's first line starts and `start_line` that line's number.
// Never less than `start_line`; `start_line` itself when the offset is at or past the end.
uint32_t definition_end_line(text::CodeLanguage language, std::string_view text, size_t start_offset,
                             uint32_t start_line);

// The byte offset where 1-based line `line` starts (lines split at line feeds); none (npos)
// when the text has fewer lines.
size_t line_start_offset(std::string_view text, uint64_t line);

} // namespace quarnel::tools
