/*
 * Tells a file's language group by looking up its extension in a fixed table. The table is packed
 * at compile time and unpacked once, on first use, by code_language_rows; the path lookup reads it
 * through the CODE_LANGUAGE_EXTENSIONS view. A new row needs CODE_LANGUAGE_COUNT raised with it,
 * since the array has that fixed size.
 */
#include "text/code_language.h"

#include "text/ascii.h"

namespace quarnel::text {

namespace {

// Handed to both packing and unpacking, so the two reach the same text field of a row.
constexpr auto each_extension_text = [](CodeLanguageRow& row, auto&& text) { text(row.extension); };
// Kept packed, so the loader writes no pointer of the table at start-up.
constexpr auto CODE_LANGUAGE_PACKED = pack_rows([] { return std::array<CodeLanguageRow, CODE_LANGUAGE_COUNT>{{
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
}}; }, each_extension_text);

} // namespace

const std::array<CodeLanguageRow, CODE_LANGUAGE_COUNT>& code_language_rows()
{
    // A function-local static is initialised once even when threads race here, and the returned
    // reference stays good afterwards.
    static const auto rows = unpack_rows(CODE_LANGUAGE_PACKED, each_extension_text);
    return rows;
}

CodeLanguage code_language_from_path(std::string_view path)
{
    // The directory is cut off first, so the dot in "v1.2/Makefile" is not taken for an extension.
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The last dot counts: "a.test.ts" gives "ts", and ".md" gives "md". A name ending in a dot
    // has an empty extension, which matches no row.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return CodeLanguage::None;
    const std::string_view extension = name.substr(dot + 1);
    for (const CodeLanguageRow& row : CODE_LANGUAGE_EXTENSIONS)
        if (ascii_equal_nocase(row.extension, extension))
            return row.language;
    return CodeLanguage::None;
}

} // namespace quarnel::text
