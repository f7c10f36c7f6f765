// The words worker of a build on a thread of its own, fed over its channels: symbols recorded
// in file order (a 255-byte name kept, a 256-byte one only as words), words of a file without a
// language and of an empty file's path, and content buffers given back (a large one shrunk to
// 256 KiB and emptied, a smaller one as it was).
#include "tools/index/worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace quarnel::tools {
namespace {

std::string worker_buffer(std::string_view content, size_t capacity)
{
    std::string buffer;
    buffer.reserve(capacity);
    buffer.assign(content);
    return buffer;
}

bool worker_has_term(const WordsWorkerResult& result, std::string_view word)
{
    std::string scratch;
    const std::optional<uint32_t> key = word_term_key(word, scratch);
    return key && std::find(result.terms.begin(), result.terms.end(), *key) != result.terms.end();
}

TEST(IndexWordsWorker, SymbolsWordsAndBuffersOfAStreamOfFiles)
{
    const std::string name_255 = "k" + std::string(254, 'q');
    const std::string name_256 = "m" + std::string(255, 'q');
    const std::vector<SelectedFile> files = {
        {"src/alpha.rs", 40, 0},
        {"notes/zebra.txt", 20, 0},
        {"src/emptyfile.rs", 0, 0},
        {"src/long.rs", 600, 0},
    };
    IndexChannel<IndexWorkItem> work(16);
    IndexChannel<std::string> returned;
    WordsWorkerResult result;
    std::thread worker([&] { result = index_words_worker(files, work, returned); });
    ASSERT_TRUE(work.send({0, worker_buffer("// leading\nfn alpha_one() {}\n", 300000)}));
    ASSERT_TRUE(work.send({1, worker_buffer("giraffe walks\nfn not_a_symbol() {}\n", 100000)}));
    ASSERT_TRUE(work.send({2, std::string()}));
    ASSERT_TRUE(work.send({3, "fn " + name_255 + "() {}\nfn " + name_256 + "() {}\n"}));
    work.close();
    worker.join();

    // Symbols in file order; the 256-byte name is not recorded.
    ASSERT_EQ(result.symbols.size(), 2u);
    const auto name_of = [&](const SymbolRecord& s) { return result.names.substr(s.name_offset, s.name_length); };
    EXPECT_EQ(name_of(result.symbols[0]), "alpha_one");
    EXPECT_EQ(result.symbols[0].file, 0u);
    EXPECT_EQ(result.symbols[0].line, 2u);
    EXPECT_EQ(name_of(result.symbols[1]), name_255);
    EXPECT_EQ(result.symbols[1].file, 3u);
    EXPECT_EQ(result.symbols[1].line, 1u);
    EXPECT_EQ(result.names, "alpha_one" + name_255);

    // Words from a text without a language and from the path of an empty file.
    for (std::string_view word : {"giraffe", "walks", "zebra", "notes", "emptyfile", "leading"})
        EXPECT_TRUE(worker_has_term(result, word)) << word;
    EXPECT_EQ(result.terms.size(), result.postings.size());

    // Every buffer comes back: the large one shrunk and empty, the smaller one unchanged.
    std::vector<std::string> back;
    while (std::optional<std::string> buffer = returned.try_receive())
        back.push_back(std::move(*buffer));
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[0].capacity(), INDEX_BUFFER_KEEP);
    EXPECT_TRUE(back[0].empty());
    EXPECT_GE(back[1].capacity(), 100000u);
    EXPECT_EQ(back[1], "giraffe walks\nfn not_a_symbol() {}\n");
}

} // namespace
} // namespace quarnel::tools
