// tools/index/symbols/ends.h: where a definition ends, found lexically (brackets counted outside
// strings and comments, indentation compared, a few keywords), for the outline, the definition
// bodies and grep's enclosing definitions. One finder per file text, used by one thread at a time.
#pragma once

#include "text/code_language.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace quarnel::tools {

// Finds the ends of the definitions of one file. Each end is what a scan from the definition's
// first line gives, but what one scan learns (where a bracket closes, where a string or comment
// ends, where the next definition at an indentation stands) is kept for the next, so that the
// ends of all of a file's definitions cost about one pass over it, even when its brackets never
// close. Holds a view of `text`, which must outlive the finder; not for concurrent use.
class DefinitionEnds {
public:
    DefinitionEnds(text::CodeLanguage language, std::string_view text);
    ~DefinitionEnds();
    DefinitionEnds(const DefinitionEnds&) = delete;
    DefinitionEnds& operator=(const DefinitionEnds&) = delete;

    // The 1-based line on which the definition ends. `start_offset` is the byte offset where the
    // definition's first line starts and `start_line` that line's number. Never less than
    // `start_line`; `start_line` itself when the offset is at or past the end.
    uint32_t end_line(size_t start_offset, uint32_t start_line);

    // The byte offset where 1-based line `line` starts (lines split at line feeds; line 0 counts
    // as line 1); none (npos) when the text has fewer lines.
    size_t line_start(uint64_t line);

private:
    struct Memo;
    Memo& memo();

    text::CodeLanguage m_language;
    std::string_view m_text;
    std::unique_ptr<Memo> m_memo; // made by the first question
};

} // namespace quarnel::tools
