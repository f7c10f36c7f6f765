/*
 * Checks which language group a path gets from its file name's extension, and that the extension
 * table itself is well formed. The first test runs paths through the lookup; the second walks the
 * table's rows without calling it.
 */
#include "text/code_language.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quarnel::text {
namespace {

TEST(CodeLanguage, PathsTakeTheGroupOfTheirFileNameExtension)
{
    // The text after the last dot of the last segment decides: "types.d.ts" counts as ts, while
    // the dot in "dir.rs/README" belongs to a directory and gives None. A leading dot counts too,
    // so ".py" is Python. Other is a listed answer distinct from None, as "mix.exs" shows.
    const struct {
        const char* path;
        CodeLanguage language;
    } cases[] = {
        {"src/main.rs", CodeLanguage::Rust},
        {"main.RS", CodeLanguage::Rust},
        {"Lib.Rs", CodeLanguage::Rust},
        {"x.PY", CodeLanguage::Python},
        {".py", CodeLanguage::Python},
        {"types.d.ts", CodeLanguage::TypeScript},
        {"a/b/app.cjs", CodeLanguage::TypeScript},
        {"obj.mm", CodeLanguage::C},
        {"Program.cs", CodeLanguage::Java},
        {"mix.exs", CodeLanguage::Other},
        {"tasks.rake", CodeLanguage::Ruby},
        {"run.zsh", CodeLanguage::Shell},
        {"README.markdown", CodeLanguage::Markdown},
        {"server.go", CodeLanguage::Go},
        {"Makefile", CodeLanguage::None},
        {"LICENSE", CodeLanguage::None},
        {"src/", CodeLanguage::None},
        {"", CodeLanguage::None},
        {"archive.tar.gz", CodeLanguage::None},
        {"dir.rs/README", CodeLanguage::None},
        // Only '/' separates: a backslash path is one file name, whose last dot still counts.
        {"src\\lib.rs", CodeLanguage::Rust},
        {"pkg.old\\Makefile", CodeLanguage::None},
        {"x.rsaaaaaaaaaaaaaaaa", CodeLanguage::None},
        {"x.\xD0\xBF\xD0\xB9", CodeLanguage::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(code_language_from_path(c.path), c.language) << c.path;
}

TEST(CodeLanguage, TableIsLowerCaseWithEveryExtensionOnce)
{
    std::set<std::string_view> seen;
    for (const CodeLanguageRow& row : CODE_LANGUAGE_EXTENSIONS) {
        // insert reports false for an extension already seen, so a repeat fails even when both
        // rows name the same language.
        EXPECT_TRUE(seen.insert(row.extension).second) << row.extension;
        for (char c : row.extension)
            EXPECT_FALSE(c >= 'A' && c <= 'Z') << row.extension;
        // The longest extension allowed is 15 bytes.
        EXPECT_LT(row.extension.size(), 16u);
    }
}

} // namespace
} // namespace quarnel::text
