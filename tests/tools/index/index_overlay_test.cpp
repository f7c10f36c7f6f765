// The records of files changed or added since the build: what each holds (trigrams, terms with
// their buckets, symbols), their order, the trigram test, and the cache that lives as long as
// its set of changes and is rebuilt when a file's stamp moves.
#include "tools/index/overlay.h"

#include "tools/index/symbols.h"
#include "tools/index/words.h"
#include "tools/index/worker.h"

#include "tests/support/temp_dir.h"
#include "tests/tools/index_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;

void overlay_write(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

uint32_t key_of(std::string_view word)
{
    std::string scratch;
    return word_term_key(word, scratch).value();
}

uint8_t bucket_of(const OverlayFileRecord& record, std::string_view word)
{
    const uint32_t key = key_of(word);
    for (const auto& [k, bucket] : record.terms)
        if (k == key)
            return bucket;
    ADD_FAILURE() << word << " not among the terms";
    return 255;
}

struct OverlayProject {
    quarnel::test::TempDir dir;
    fs::path root = dir / "proj";
    std::shared_ptr<OpenedCodeIndex> index =
        index_fixture::index_of_paths({"docs/widget.txt", "src/lib.rs", "src/main.rs", "zeta.md"});
    IndexOverlay changes;

    OverlayProject()
    {
        overlay_write(root / "docs/widget.txt", "widget widget widget\n");
        overlay_write(root / "src/lib.rs", "pub fn zebra() {}\nstruct Apple;\nfn mango() {}\n");
        overlay_write(root / "src/main.rs", "fn main() {}\n");
        overlay_write(root / "src/added.rs", "fn apple() {}\n");
        overlay_write(root / "blob.bin", std::string("ab\0cd", 5));
        changes.changed = {0, 1}; // docs/widget.txt, src/lib.rs
        overlay_mark_added(changes, "src/added.rs");
        overlay_mark_added(changes, "blob.bin");
    }
};

TEST(IndexOverlay, NoChangesGiveNoRecords)
{
    OverlayProject project;
    EXPECT_EQ(overlay_records(IndexOverlay{}, *project.index, project.root), nullptr);
    IndexOverlay removed_only;
    removed_only.removed = {2};
    EXPECT_EQ(overlay_records(removed_only, *project.index, project.root), nullptr);
}

TEST(IndexOverlay, RecordsOfChangedThenAddedFiles)
{
    OverlayProject project;
    const std::shared_ptr<const OverlayRecords> records = overlay_records(project.changes, *project.index, project.root);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->records.size(), 4u);
    ASSERT_EQ(records->stamps.size(), 4u);
    struct Expected {
        std::string path;
        bool is_new;
        uint32_t new_index;
        uint32_t id_or_position;
        bool read_as_text;
    };
    // Added paths are kept in path order: blob.bin before src/added.rs; blob.bin's place is 0
    // (before docs/), src/added.rs's is 1 (before src/lib.rs).
    const Expected expected[] = {
        {"docs/widget.txt", false, 0, 0, true},
        {"src/lib.rs", false, 0, 1, true},
        {"blob.bin", true, 0, 0, false},
        {"src/added.rs", true, 1, 1, true},
    };
    for (size_t i = 0; i < 4; ++i) {
        const OverlayFileRecord& record = records->records[i];
        SCOPED_TRACE(record.path);
        EXPECT_EQ(record.path, expected[i].path);
        EXPECT_EQ(record.is_new, expected[i].is_new);
        EXPECT_EQ(record.changed, !expected[i].is_new);
        EXPECT_EQ(record.new_index, expected[i].new_index);
        EXPECT_EQ(record.id_or_position, expected[i].id_or_position);
        EXPECT_EQ(record.read_as_text, expected[i].read_as_text);
        EXPECT_EQ(records->stamps[i], file_stamp(project.root / record.path));
    }
    // Three times in the text (1 each) and once in the path (6): 9, bucket 5; "docs" only in the
    // path: 6, bucket 4.
    const OverlayFileRecord& widget = records->records[0];
    EXPECT_EQ(bucket_of(widget, "widget"), 5);
    EXPECT_EQ(bucket_of(widget, "docs"), 4);
    EXPECT_EQ(widget.text_length, 21u);
    EXPECT_EQ(widget.trigrams, query_gram_keys("widget widget widget\n"));
    // A file that is not text: nothing but its place.
    const OverlayFileRecord& blob = records->records[2];
    EXPECT_TRUE(blob.trigrams.empty());
    EXPECT_TRUE(blob.terms.empty());
    EXPECT_EQ(blob.text_length, 0u);
    // A symbol's name weighs 4 on top of its text (1) and the path: zebra 5, bucket 3.
    EXPECT_EQ(bucket_of(records->records[1], "zebra"), 3);
    // Symbols of source files only (the .txt file has no language), sorted by name bytes.
    std::vector<OverlaySymbol> symbols = {
        {"Apple", 1, 2, uint8_t(SymbolKind::Struct)},
        {"apple", 3, 1, uint8_t(SymbolKind::Fn)},
        {"mango", 1, 3, uint8_t(SymbolKind::Fn)},
        {"zebra", 1, 1, uint8_t(SymbolKind::Fn)},
    };
    EXPECT_EQ(records->symbols, symbols);
}

// The overlay's terms are the build's terms of the same file, bucket for bucket.
TEST(IndexOverlay, TermsAgreeWithTheBuildsWordsOfAFile)
{
    OverlayProject project;
    const std::string text = "// Parses XMLResponse2xx bodies for the loader\nfn parse_body(loader: &Loader) -> Body {\n"
                             "    let café = ÄÖÜ; loading loaded loads\n}\n";
    overlay_write(project.root / "src/lib.rs", text);
    const std::shared_ptr<const OverlayRecords> records = overlay_records(project.changes, *project.index, project.root);
    ASSERT_TRUE(records);
    WordTables tables;
    index_words_of_file(tables, nullptr, nullptr, 0, "src/lib.rs", text);
    std::vector<std::pair<uint32_t, uint8_t>> built;
    for (size_t i = 0; i < tables.terms().size(); ++i)
        if (tables.postings()[i].pending_file == 1)
            built.emplace_back(tables.terms()[i], term_weight_class(tables.postings()[i].pending_weight));
    std::sort(built.begin(), built.end());
    EXPECT_FALSE(built.empty());
    EXPECT_EQ(records->records[1].terms, built);
}

TEST(IndexOverlay, TrigramTestOnARecord)
{
    OverlayFileRecord record;
    record.read_as_text = true;
    record.trigrams = query_gram_keys("fn needle_count() {}");
    auto literal = [](std::string text) {
        GramQuery q;
        q.kind = GramQuery::Kind::Literal;
        q.literal = std::move(text);
        return q;
    };
    auto node = [](GramQuery::Kind kind, std::vector<GramQuery> children) {
        GramQuery q;
        q.kind = kind;
        q.children = std::move(children);
        return q;
    };
    struct Case {
        GramQuery query;
        bool ignore_case;
        bool may_match;
    };
    const Case cases[] = {
        {GramQuery{}, false, true},
        {literal("needle"), false, true},
        {literal("NEEDLE"), false, true}, // the trigrams are folded as the index folds them
        {literal("haystack"), false, false},
        {literal("zz"), false, true},      // too short to narrow
        {literal("été"), true, true},      // not ASCII, and case ignored
        {literal("été"), false, false},
        {node(GramQuery::Kind::And, {literal("needle"), literal("count")}), false, true},
        {node(GramQuery::Kind::And, {literal("needle"), literal("haystack")}), false, false},
        {node(GramQuery::Kind::Or, {literal("haystack"), literal("count")}), false, true},
        {node(GramQuery::Kind::Or, {literal("haystack"), literal("straw")}), false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(overlay_record_may_match(record, c.query, c.ignore_case), c.may_match)
            << c.query.literal << " kind " << int(c.query.kind);
    record.read_as_text = false;
    EXPECT_FALSE(overlay_record_may_match(record, GramQuery{}, false));
    // A record with no trigrams matches only a literal that has none.
    OverlayFileRecord empty;
    empty.read_as_text = true;
    EXPECT_FALSE(overlay_record_may_match(empty, literal("abc"), false));
    EXPECT_TRUE(overlay_record_may_match(empty, literal("ab"), false));
}

TEST(IndexOverlay, CachedWhileNoStampMoves)
{
    OverlayProject project;
    const auto first = overlay_records(project.changes, *project.index, project.root);
    ASSERT_TRUE(first);
    EXPECT_EQ(overlay_records(project.changes, *project.index, project.root), first);
    // A new modification time rebuilds every record.
    fs::last_write_time(project.root / "src/lib.rs", fs::file_time_type::clock::now() + std::chrono::seconds(5));
    const auto second = overlay_records(project.changes, *project.index, project.root);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(overlay_records(project.changes, *project.index, project.root), second);
    // A file that cannot be looked at keeps its all-ones stamp and forces no rebuild.
    fs::remove(project.root / "src/added.rs");
    const auto third = overlay_records(project.changes, *project.index, project.root);
    EXPECT_NE(third, second);
    EXPECT_EQ(third->stamps[3], (FileStamp{UINT64_MAX, UINT64_MAX}));
    EXPECT_FALSE(third->records[3].read_as_text);
    EXPECT_EQ(overlay_records(project.changes, *project.index, project.root), third);
    // A copy of the changes starts with an empty cache; a mark empties the copy's.
    IndexOverlay copy = project.changes;
    EXPECT_EQ(copy.cache.records, nullptr);
    EXPECT_EQ(copy, project.changes);
    const auto of_copy = overlay_records(copy, *project.index, project.root);
    EXPECT_NE(of_copy, third);
    overlay_mark_changed(copy, 2);
    EXPECT_EQ(copy.cache.records, nullptr);
    EXPECT_EQ(overlay_records(copy, *project.index, project.root)->records.size(), 5u);
}

} // namespace
} // namespace quarnel::tools
