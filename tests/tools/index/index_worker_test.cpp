// The per-file step of a build over a stream of files: symbols recorded in file order (a 255-byte
// name kept, a 256-byte one only as words), and words of a file without a language and of an
// empty file's path.
#include "tools/index/worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {
namespace {

TEST(IndexWordsOfFile, SymbolsAndWordsOfAStreamOfFiles)
{
    const std::string name_255 = "k" + std::string(254, 'q');
    const std::string name_256 = "m" + std::string(255, 'q');
    const struct {
        std::string_view path;
        std::string content;
    } files[] = {
        {"src/alpha.rs", "// leading\nfn alpha_one() {}\n"},
        {"notes/zebra.txt", "giraffe walks\nfn not_a_symbol() {}\n"},
        {"src/emptyfile.rs", ""},
        {"src/long.rs", "fn " + name_255 + "() {}\nfn " + name_256 + "() {}\n"},
    };
    WordTables tables;
    std::vector<SymbolRecord> symbols;
    std::string names;
    for (uint32_t f = 0; f < std::size(files); ++f)
        index_words_of_file(tables, &symbols, &names, f, files[f].path, files[f].content);

    // Symbols in file order; the 256-byte name is not recorded.
    ASSERT_EQ(symbols.size(), 2u);
    const auto name_of = [&](const SymbolRecord& s) { return names.substr(s.name_offset, s.name_length); };
    EXPECT_EQ(name_of(symbols[0]), "alpha_one");
    EXPECT_EQ(symbols[0].file, 0u);
    EXPECT_EQ(symbols[0].line, 2u);
    EXPECT_EQ(name_of(symbols[1]), name_255);
    EXPECT_EQ(symbols[1].file, 3u);
    EXPECT_EQ(symbols[1].line, 1u);
    EXPECT_EQ(names, "alpha_one" + name_255);

    // Words from a text without a language and from the path of an empty file.
    const std::vector<uint32_t> terms = tables.take_terms();
    for (std::string_view word : {"giraffe", "walks", "zebra", "notes", "emptyfile", "leading"}) {
        std::string scratch;
        const std::optional<uint32_t> key = word_term_key(word, scratch);
        EXPECT_TRUE(key && std::find(terms.begin(), terms.end(), *key) != terms.end()) << word;
    }
    EXPECT_EQ(terms.size(), tables.take_postings().size());
}

} // namespace
} // namespace quarnel::tools
