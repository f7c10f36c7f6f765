// text/code_language.h: the language group of a file, told by its name's extension alone; pure,
// any thread. The code index, the symbol and outline tools and the project snapshot all ask here,
// so one path has one language everywhere.
#pragma once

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
inline constexpr CodeLanguageRow CODE_LANGUAGE_EXTENSIONS[] = {
    {"rs", CodeLanguage::Rust},
    {"ts", CodeLanguage::TypeScript}, {"tsx", CodeLanguage::TypeScript}, {"mts", CodeLanguage::TypeScript},
    {"cts", CodeLanguage::TypeScript}, {"js", CodeLanguage::TypeScript}, {"jsx", CodeLanguage::TypeScript},
    {"mjs", CodeLanguage::TypeScript}, {"cjs", CodeLanguage::TypeScript},
    {"py", CodeLanguage::Python}, {"pyi", CodeLanguage::Python},
    {"go", CodeLanguage::Go},
    {"java", CodeLanguage::Java}, {"cs", CodeLanguage::Java}, {"dart", CodeLanguage::Java},
    {"kt", CodeLanguage::Other}, {"kts", CodeLanguage::Other}, {"scala", CodeLanguage::Other},
    {"swift", CodeLanguage::Other},
    {"rb", CodeLanguage::Ruby}, {"rake", CodeLanguage::Ruby},
    {"c", CodeLanguage::C}, {"h", CodeLanguage::C}, {"cc", CodeLanguage::C}, {"cpp", CodeLanguage::C},
    {"cxx", CodeLanguage::C}, {"hpp", CodeLanguage::C}, {"hh", CodeLanguage::C}, {"hxx", CodeLanguage::C},
    {"m", CodeLanguage::C}, {"mm", CodeLanguage::C},
    {"php", CodeLanguage::Other}, {"lua", CodeLanguage::Other}, {"ex", CodeLanguage::Other},
    {"exs", CodeLanguage::Other}, {"zig", CodeLanguage::Other},
    {"sh", CodeLanguage::Shell}, {"bash", CodeLanguage::Shell}, {"zsh", CodeLanguage::Shell},
    {"md", CodeLanguage::Markdown}, {"markdown", CodeLanguage::Markdown},
};

// The group of a path: the extension of the text after its last '/' (only the forward slash
// separates), compared with the table with ASCII letters folded. None without an extension or a
// match. Allocates nothing.
CodeLanguage code_language_from_path(std::string_view path);

} // namespace quarnel::text
