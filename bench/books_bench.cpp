// The book index at the size of a large library: building it from library.sqlite (beside
// sqlite3 reading every chunk), loading the built file, and ranking 50,000 chunks for a query.
// The library is written once by the real sqlite3 program; QUARNEL_BENCH_BOOK_CHUNKS sets how
// many chunks it holds (50,000 by default, about 60 MB; 170,000 make the 200 MB library).
#include "tools/books/book_build.h"
#include "tools/books/book_index.h"
#include "tools/books/book_retrievers.h"
#include "tools/books/book_tools.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace quarnel::tools::books;

// Owns the temporary directory that the benchmarks share. Construction writes only the library;
// the index file appears later, when a benchmark first builds it. Destruction removes the whole
// directory, so no index survives from one run of the program to the next.
struct BookBenchPlace {
    fs::path dir;
    fs::path book;
    fs::path index;
    size_t chunks = 50'000;
    // Stays false unless sqlite3 ran the whole script and exited with 0.
    bool ready = false;

    BookBenchPlace()
    {
        if (const char* wanted = std::getenv("QUARNEL_BENCH_BOOK_CHUNKS"))
            chunks = std::strtoull(wanted, nullptr, 10);
        // The pattern is a mutable string because mkdtemp writes the chosen name over the six X's
        // in place.
        std::string pattern = (fs::temp_directory_path() / "quarnel-books-bench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        book = dir / "guide";
        index = dir / "guide.v2.book";
        // sqlite3 creates a missing database file but not its parent directory, so this has to
        // come before the pipe is opened. In the script below, chunk i goes to document 1 + i %
        // 2000 and section i / 8 at ordinal i % 8: chunk 17 lands in document 18, section s2,
        // ordinal 1. With 50,000 chunks each document receives 25.
        fs::create_directories(book);
        // Chunk texts of about 1 KiB from a small vocabulary, so terms repeat as in prose.
        const std::string script =
            "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);"
            "CREATE TABLE documents(rowid_ INTEGER PRIMARY KEY, document_id TEXT, title TEXT, metadata TEXT, deleted INTEGER DEFAULT 0);"
            "CREATE TABLE chunks(id INTEGER PRIMARY KEY, source_id TEXT, document_rowid INTEGER, build_id TEXT, section_id TEXT,"
            " ordinal INTEGER, kind TEXT, flags TEXT, heading_text TEXT, heading_path TEXT, \"text\" TEXT, char_start INTEGER,"
            " char_end INTEGER, idents TEXT, content_hash BLOB, alive INTEGER);"
            "INSERT INTO meta VALUES ('slug', 'guide'), ('name', 'The Guide'), ('generation', '1');"
            "CREATE TABLE w(i INTEGER PRIMARY KEY, t TEXT);"
            "INSERT INTO w(t) VALUES ('parser'),('token'),('grammar'),('error'),('handling'),('stream'),('buffer'),"
            "('thread'),('lock'),('index'),('query'),('result'),('table'),('column'),('page'),('cache'),('socket'),"
            "('request'),('answer'),('header'),('body'),('file'),('path'),('module'),('function'),('value'),"
            "('number'),('string'),('list'),('tree'),('node'),('edge');"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
            " INSERT INTO documents SELECT i, 'd' || i, 'Document ' || i, '{}', 0 FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(chunks) + "),"
            " k(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM k WHERE j < 150)"
            " INSERT INTO chunks SELECT i, 'c' || i, 1 + i % 2000, 'b1', 's' || (i / 8), i % 8, 'text', '[\"article\"]',"
            " 'Heading ' || i, '[\"Guide\",\"Part ' || (i / 100) || '\"]',"
            " (SELECT group_concat((SELECT t FROM w WHERE w.i = 1 + abs((i * 7919 + j * 104729) % 32)), ' ') FROM k),"
            " 0, 1000, 'XmlParser' || (i % 50), (i * 2654435761) % 4294967296, 1 FROM n;"
            "DROP TABLE w;";
        // The script goes in through standard input, and -bail makes sqlite3 stop at the first
        // failing statement with a nonzero exit code.
        FILE* sqlite = ::popen(("sqlite3 -bail " + (book / "library.sqlite").string() + " > /dev/null").c_str(), "w");
        if (!sqlite)
            return;
        std::fwrite(script.data(), 1, script.size(), sqlite);
        // pclose waits for sqlite3 to finish, so the library is complete before a benchmark opens
        // it.
        ready = ::pclose(sqlite) == 0;
    }
    ~BookBenchPlace() { fs::remove_all(dir); }
};

BookBenchPlace& place()
{
    // Built on the first call and kept until the program exits. The benchmarks call this ahead of
    // their timed loops, so writing the library is never measured, and repeated runs of a
    // benchmark reuse it.
    static BookBenchPlace made;
    return made;
}

void BM_BookIndexBuild(benchmark::State& state)
{
    BookBenchPlace& p = place();
    if (!p.ready) {
        state.SkipWithError("sqlite3 could not write the library");
        return;
    }
    for (auto _ : state) {
        auto built = book_index_build(p.book, p.index);
        if (!built) {
            state.SkipWithError(built.error().message().c_str());
            return;
        }
    }
    // Decimal megabytes: a file of 60,000,000 bytes reports 60.
    state.counters["library_MB"] = double(fs::file_size(p.book / "library.sqlite")) / 1e6;
    state.counters["chunks"] = double(p.chunks);
}
// A fixed iteration count spares the slow build the extra runs the framework would use to pick
// one.
BENCHMARK(BM_BookIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(2);

// The yardstick of the build: sqlite3 itself reading every chunk row.
void BM_SqliteSelectAllChunks(benchmark::State& state)
{
    BookBenchPlace& p = place();
    // The rows are discarded, but the time still includes starting the shell and sqlite3 and
    // formatting each row as text.
    const std::string command = "sqlite3 " + (p.book / "library.sqlite").string() + " 'select * from chunks' > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("sqlite3 failed");
            return;
        }
}
BENCHMARK(BM_SqliteSelectAllChunks)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_BookIndexLoad(benchmark::State& state)
{
    BookBenchPlace& p = place();
    // An earlier benchmark may have left the index behind. When a filter skipped that one, the
    // index is built here, outside the timed loop.
    if (!p.ready || !fs::exists(p.index)) {
        if (!p.ready || !book_index_build(p.book, p.index)) {
            state.SkipWithError("no index to load");
            return;
        }
    }
    for (auto _ : state) {
        auto loaded = book_index_load(p.index, std::nullopt);
        // Both layers are tested, the outer result and then what it holds, since either can be
        // empty.
        if (!loaded || !*loaded) {
            state.SkipWithError("the index did not load");
            return;
        }
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_BookIndexLoad)->Unit(benchmark::kMillisecond);

void BM_BookSearchTerms(benchmark::State& state)
{
    BookBenchPlace& p = place();
    if (!p.ready || (!fs::exists(p.index) && !book_index_build(p.book, p.index))) {
        state.SkipWithError("no index to search");
        return;
    }
    // Loaded once before the loop, so only the ranking is timed.
    auto loaded = book_index_load(p.index, std::nullopt);
    if (!loaded || !*loaded) {
        state.SkipWithError("the index did not load");
        return;
    }
    // Refers into loaded, which must outlive the loop.
    const OpenedLibrary& book = **loaded;
    for (auto _ : state)
        benchmark::DoNotOptimize(text_retriever(book, "parser error handling in the token stream", 10));
    // Counted from the loaded index, not from the requested size.
    state.counters["chunks"] = double(book.chunks.size());
}
BENCHMARK(BM_BookSearchTerms)->Unit(benchmark::kMillisecond);

void BM_BookSearchIdentifiers(benchmark::State& state)
{
    BookBenchPlace& p = place();
    if (!p.ready || (!fs::exists(p.index) && !book_index_build(p.book, p.index))) {
        state.SkipWithError("no index to search");
        return;
    }
    auto loaded = book_index_load(p.index, std::nullopt);
    if (!loaded || !*loaded) {
        state.SkipWithError("the index did not load");
        return;
    }
    // Chunk i carries the identifier XmlParser followed by i % 50, so XmlParser7 belongs to chunks
    // 7, 57, 107 and so on: 1,000 of 50,000.
    for (auto _ : state)
        benchmark::DoNotOptimize(identifier_retriever(**loaded, "XmlParser7", 10));
}
BENCHMARK(BM_BookSearchIdentifiers)->Unit(benchmark::kMillisecond);

} // namespace
