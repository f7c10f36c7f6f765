/*
 * Turns source text into a list of declarations and compares it with exact strings. A single text
 * goes straight to outline_file with its language, while files and directories on disk go through
 * outline, after being written to a temporary directory. An entry is a span of lines, both ends
 * included, then the declaration's opening line, so one comparison covers numbering, indentation
 * and cutting.
 */
#include "tools/index/outline.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;

// Parent directories come first because a stream cannot create them. The unnamed stream closes the
// file at the end of its statement, so an outline that follows reads the full text.
void outline_put(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(FileOutline, OneFileInSeveralLanguages)
{
    struct Case {
        text::CodeLanguage language;
        std::string text;
        std::string outline;
    };
    // The fn inside the block comment gives no entry, yet its lines count, so fn a is 4-5. Nested
    // declarations keep their indent, trailing spaces go, and Go lists the grouped constant
    // without its const line.
    const Case cases[] = {
        {text::CodeLanguage::Rust, "/*\nfn hidden() {}\n*/\nfn a() {\n}\n\nimpl T {\n    fn m(&self) -> u8 {\n        1\n    }\n}\n",
         "4-5: fn a() {\n7-11: impl T {\n8-10:     fn m(&self) -> u8 {\n"},
        {text::CodeLanguage::Python, "class C:\n    def m(self):   \n        pass\n\ndef f():\n    return 1\n",
         "1-3: class C:\n2-3:     def m(self):\n5-6: def f():\n"},
        {text::CodeLanguage::Go, "const (\n\tA = 1\n)\n\nfunc F() {\n}\n", "2-3: \tA = 1\n5-6: func F() {\n"},
        {text::CodeLanguage::C, "#define TWO 2\nint f(void) {\n  return TWO;\n}\n", "1-1: #define TWO 2\n2-4: int f(void) {\n"},
    };
    for (const Case& c : cases) {
        std::string output;
        outline_file(c.language, c.text, "", 0, output);
        EXPECT_EQ(output, c.outline) << c.text;
    }
}

TEST(FileOutline, LongLinesAreCutOrSkipped)
{
    // The line comes to 3 + 290 + 5 = 298 bytes, and 3 + 197 = 200 of them stay before the mark.
    const std::string name(290, 'x');
    std::string output;
    outline_file(text::CodeLanguage::Rust, "fn " + name + "() {}\n", "", 0, output);
    EXPECT_EQ(output, "1-1: fn " + std::string(197, 'x') + "…\n");
    output.clear();
    // Cut where a two-byte character would be split: 199 bytes, then the mark.
    outline_file(text::CodeLanguage::Rust, "fn " + std::string(196, 'y') + "é() {}\n", "", 0, output);
    EXPECT_EQ(output, "1-1: fn " + std::string(196, 'y') + "…\n");
    output.clear();
    // At 505 bytes the line is dropped whole instead of cut.
    outline_file(text::CodeLanguage::Rust, "fn f" + std::string(496, 'z') + "() {}\n", "", 0, output);
    EXPECT_EQ(output, "");
}

TEST(FileOutline, FilesAndDirectories)
{
    test::TempDir dir;
    outline_put(dir / "src/a.rs", "fn a() {\n    1\n}\n");
    outline_put(dir / "src/b.py", "x = 1\n");
    outline_put(dir / "notes.txt", "fn not_code() {}\n");
    outline_put(dir / "web/app.ts", "export function run(): void {\n}\n");
    EXPECT_EQ(outline(dir.path(), 0).value(), "src/a.rs\n  1-3: fn a() {\nweb/app.ts\n  1-2: export function run(): void {\n");
    EXPECT_EQ(outline(dir / "src/a.rs", 0).value(), "1-3: fn a() {\n");
    // A known language without declarations succeeds with an empty outline, and in the directory
    // listing such a file gets no heading.
    EXPECT_EQ(outline(dir / "src/b.py", 0).value(), "");
    EXPECT_EQ(outline(dir / "notes.txt", 0).error().message(), "no outline for this kind of file: read it");
    // The kind is judged by name before reading, so a missing .txt gets the same answer as a
    // present one.
    EXPECT_EQ(outline(dir / "missing.txt", 0).error().message(), "no outline for this kind of file: read it");
    EXPECT_EQ(outline(dir / "missing.rs", 0).error().message(), "the file could not be read as text");
    // The length is given because the string would otherwise end before the first NUL: 10 bytes of
    // text and 2 NULs.
    outline_put(dir / "bin.rs", std::string("fn a() {}\n\0\0", 12));
    EXPECT_EQ(outline(dir / "bin.rs", 0).error().message(), "the file could not be read as text");
    fs::create_symlink(dir / "nowhere", dir / "broken.rs");
    EXPECT_EQ(outline(dir / "broken.rs", 0).error().message(), "the file could not be read as text");
}

TEST(FileOutline, DirectoryBudgetNamesFilesLeftOut)
{
    test::TempDir dir;
    const auto body = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "fn function_number_" + std::to_string(i) + "() {}\n";
        return text;
    };
    outline_put(dir / "a.rs", body(5));
    for (const char* name : {"b.rs", "c.rs", "d.rs", "e.rs"})
        outline_put(dir / name, body(40));
    // Entries for 40 functions take 1412 bytes, so b.rs alone outgrows the 1000 passed here. It is
    // still named, which leaves c.rs, d.rs and e.rs for the count of 3.
    const std::string text = outline(dir.path(), 1000).value();
    EXPECT_TRUE(text.starts_with("a.rs\n  1-1: fn function_number_0() {}\n")) << text;
    EXPECT_NE(text.find("b.rs\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("c.rs\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n… 3 more files: outline a subdirectory or a file\n")) << text;
}

} // namespace
} // namespace quarnel::tools
