// text/code_language.h: the language group of a file, told by its name's extension alone; pure,
// any thread. The code index, the symbol and outline tools and the project snapshot all ask here,
// so one path has one language everywhere.
#pragma once

#include "text/packed_rows.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarnel::text {

// One byte, stored as such in the code index's table of files.
enum class CodeLanguage : uint8_t {
    None = 0,
    Rust = 1,
    TypeScript = 2, // TypeScript and JavaScript
    Python = 3,
    Go = 4,
    Other = 5, // Kotlin, Scala, Swift, PHP, Lua, Elixir, Zig: declarations start with a keyword
    C = 6,     // C, C++ and Objective-C
    Java = 7,  // Java, C# and Dart
    Ruby = 8,
    Shell = 9,
    Markdown = 10,
};

struct CodeLanguageRow {
    std::string_view extension; // lower case, without the dot
    CodeLanguage language;
};
inline constexpr size_t CODE_LANGUAGE_COUNT = 41;
// The rows, made on their first use from a packed table (text/packed_rows.h); read them through
// CODE_LANGUAGE_EXTENSIONS.
const std::array<CodeLanguageRow, CODE_LANGUAGE_COUNT>& code_language_rows();
inline constexpr RowsView<code_language_rows> CODE_LANGUAGE_EXTENSIONS{};

// The group of a path: the extension of the text after its last '/' (only the forward slash
// separates), compared with the table with ASCII letters folded. None without an extension or a
// match. Allocates nothing.
CodeLanguage code_language_from_path(std::string_view path);

} // namespace quarnel::text
