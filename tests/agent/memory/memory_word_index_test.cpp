// The stores' word index: kept in step with the facts through saves, replacements, deletions and
// compaction, and a recall through it that answers exactly as matching every fact's word sets.
#include "agent/memory/recall/fact_terms.h"
#include "agent/memory/recall/recall.h"
#include "agent/memory/recall/recall_words.h"
#include "agent/memory/records.h"
#include "tests/agent/memory/memory_fixture.h"

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// Checks that the word index kept beside each store's facts equals one built from scratch, and
// that recall gives the same answer through it as by scanning. The tests start from
// varied_fixture, which sends saves and deletions through memory_fact_apply into a project and a
// global store. They then compare indexes, whole recall selections or term counts. The remember
// and forget helpers lock the stores' mutex themselves, so the fixture has to be filled before a
// test takes that lock.
class WordIndex : public test::MemoryPlace {
protected:
    // Members are initialised before this body runs, so root and memory are ready here. The paths
    // are set as already resolved, which points both stores straight at files in the temporary
    // directory.
    WordIndex()
    {
        fs::create_directories(root);
        memory.project_root = root;
        memory.stores.at(MemoryScope::Project).path = MemoryPathResolved{dir / "memory.jsonl"};
        memory.stores.at(MemoryScope::Global).path = MemoryPathResolved{dir / "global.jsonl"};
    }
    // The function returns void because ASSERT_TRUE needs that. A failed assertion leaves this
    // helper alone, and the calling test goes on.
    void remember(MemoryScope scope, std::string_view key, std::string text, std::string source = "person",
                  bool pinned = false)
    {
        MemoryWriteRequest request;
        request.text = std::move(text);
        request.source = std::move(source);
        request.pinned = pinned ? 1 : 2;
        const std::lock_guard hold(memory.stores.mutex);
        ASSERT_TRUE(memory_fact_apply(memory.stores.at(scope), scope, request, key, root, std::nullopt, true).ok) << key;
    }
    // A deletion goes through the same call as a save, with remove set and no text, so the index
    // must follow both from one place.
    void forget(MemoryScope scope, std::string_view key)
    {
        MemoryWriteRequest request;
        request.remove = true;
        const std::lock_guard hold(memory.stores.mutex);
        ASSERT_TRUE(memory_fact_apply(memory.stores.at(scope), scope, request, key, root, std::nullopt, true).ok) << key;
    }
    // Compares the index that was updated step by step with a fresh one over the same facts, so a
    // leftover posting shows up just as a missing one does. It takes no lock itself.
    void expect_index_in_step()
    {
        for (MemoryStore& store : memory.stores.stores)
            EXPECT_EQ(store.word_index, store_word_index_build(store.facts));
    }

    // A fixture that exercises every way a word matches: inflections, stems, Russian endings and
    // equivalents, words in keys, sources and texts, pinned, snapshot, stale and gone sources,
    // both scopes, deleted and replaced facts.
    void varied_fixture()
    {
        // The source files are written before the facts that name them, so they exist when those
        // facts are saved.
        write(root / "src/build.cpp", "int build() { return 1; }\n");
        write(root / "docs/cache.md", "the cache\n");
        remember(MemoryScope::Project, "build.musl", "musl needs static linking for the release build", "src/build.cpp");
        remember(MemoryScope::Project, "build.stop", "stopped builds leave stale objects; stopping is safe", "person");
        remember(MemoryScope::Project, "memory.recall", "memories are recalled by their words", "docs/cache.md");
        remember(MemoryScope::Project, "cache.queries", "queries against the cache copy their keys", "docs/cache.md");
        remember(MemoryScope::Project, "create.step", "creating a fixture makes a creation record", "person");
        remember(MemoryScope::Project, "config.note", "the configuration lives in settings.toml", "person");
        remember(MemoryScope::Project, "ru.settings", "настройки памяти лежат в файле настроек", "person");
        remember(MemoryScope::Project, "ru.build", "сборка проходит через ninja, проверок нет", "person");
        remember(MemoryScope::Project, "pitfall.retry", "retry_budget_ms must stay below the stream timeout", "person");
        remember(MemoryScope::Project, "snapshot.2026-12-01", "the build took 40 seconds on the runner", "person");
        remember(MemoryScope::Project, "style.pinned", "pinned facts about the build come first", "person", true);
        // No file gone.rs is ever written, which makes this the fact with a missing source.
        remember(MemoryScope::Project, "gone.source", "the parser build lives in a file that went away", "gone.rs");
        remember(MemoryScope::Project, "old.fact", "an old fact about the cache and the build", "person");
        // The same key again replaces the text above. "cache" and "build" must leave the index for
        // this fact, while "stream" and "journal" enter it.
        remember(MemoryScope::Project, "old.fact", "a replaced fact about the stream and the journal", "person");
        remember(MemoryScope::Project, "dead.fact", "a deleted fact about the build cache", "person");
        forget(MemoryScope::Project, "dead.fact");
        remember(MemoryScope::Global, "global.build", "every project builds with ninja and a warm cache", "person");
        remember(MemoryScope::Global, "global.memory", "memory recall ranks rare words higher", "person");
        // This key is also in the project store, so a key without its scope doesn't identify a
        // fact.
        remember(MemoryScope::Global, "build.musl", "global musl notes for static builds", "person");
        // Twelve nearly equal facts give words such as "toolchain" and "clean" long lists of
        // matches, and let one query hit many facts at once.
        for (int i = 0; i < 12; ++i)
            remember(MemoryScope::Project, "area" + std::to_string(i) + ".topic",
                     "the toolchain of part " + std::to_string(i) + " needs a clean cache", "docs/cache.md");
        write(root / "src/build.cpp", "int build() { return 2; }\n"); // changed since it was stamped
    }

    fs::path root = dir / "project";
    SessionMemory memory;
};

// Compares two selections field by field. EXPECT_EQ allows no tolerance, so even the scores must
// come out identical, not just close.
void expect_same_selection(const RecallSelection& indexed, const RecallSelection& scanned, std::string_view what)
{
    EXPECT_EQ(indexed.text, scanned.text) << what;
    EXPECT_EQ(indexed.threshold, scanned.threshold) << what;
    // This is an assertion because the loop indexes both lists by the size of the first; with
    // unequal sizes it could read past the end of the second.
    ASSERT_EQ(indexed.traces.size(), scanned.traces.size()) << what;
    for (size_t i = 0; i < indexed.traces.size(); ++i) {
        const RecallTrace& a = indexed.traces[i];
        const RecallTrace& b = scanned.traces[i];
        EXPECT_EQ(a.fact.key, b.fact.key) << what;
        EXPECT_EQ(a.fact.scope, b.fact.scope) << what << " " << a.fact.key;
        EXPECT_EQ(a.score, b.score) << what << " " << a.fact.key;
        EXPECT_EQ(a.verdict, b.verdict) << what << " " << a.fact.key;
        EXPECT_EQ(a.verdict_source, b.verdict_source) << what << " " << a.fact.key;
        EXPECT_EQ(a.line_length, b.line_length) << what << " " << a.fact.key;
    }
}

TEST_F(WordIndex, FollowsSavesReplacementsDeletionsReloadsAndCompaction)
{
    varied_fixture();
    expect_index_in_step();
    {
        const std::lock_guard hold(memory.stores.mutex);
        MemoryStore& project = memory.stores.at(MemoryScope::Project);
        ASSERT_TRUE(memory_store_rewrite(project, dir / "memory.jsonl"));
        for (MemoryStore& store : memory.stores.stores)
            EXPECT_EQ(store.word_index, store_word_index_build(store.facts));
        // A fresh load of the file builds the same index.
        project.stamp_present = false;
        // The cleared stamp makes the store load a file that hasn't changed. Asserting true proves
        // that the load took place; otherwise the check below would just compare the old index
        // again.
        ASSERT_TRUE(memory_store_reload(project, MemoryScope::Project));
    }
    expect_index_in_step();
    const StoreWordIndex& index = memory.stores.at(MemoryScope::Project).word_index;
    EXPECT_EQ(index.words.count("deleted"), 0u); // only a deleted fact said it
    EXPECT_EQ(index.words.count("journal"), 1u); // the replacement's text
    ASSERT_EQ(index.words.count("musl"), 1u);
    const std::vector<WordPosting>& musl = index.words.find("musl")->second;
    // The word is in both the key and the text of the project's build.musl, yet the fact has one
    // posting with both field bits set. The global build.musl belongs to the other store's index
    // and adds nothing here.
    ASSERT_EQ(musl.size(), 1u);
    EXPECT_EQ(musl[0].fields, WORD_IN_KEY | WORD_IN_TEXT);
}

TEST_F(WordIndex, RecallThroughTheIndexAnswersAsTheScanOfEveryFact)
{
    varied_fixture();
    // Besides plain words, the list holds inflected forms, Russian words, a long mixed query and
    // an empty one, so the two lookups must also agree where there is little or nothing to match.
    const std::vector<std::vector<std::string>> queries = {
        {"build"},
        {"builds", "stopped"},
        {"stop", "memory", "creating"},
        {"config"},
        {"configuration", "settings"},
        {"памяти", "memory", "настройка"},
        {"сборки", "проверок", "ninja"},
        {"copies", "query", "cache", "keys"},
        {"retry_budget_ms", "stream"},
        {"parser", "build", "file"},
        {"toolchain", "part", "clean", "cache", "the", "needs", "static", "musl", "release"},
        {"nothing", "matches", "these"},
        {},
    };
    // The contexts are no file, a path relative to the project root and an absolute path.
    const std::vector<std::vector<std::string>> contexts = {{}, {"docs/cache.md"}, {(root / "src/build.cpp").string()}};
    // The time is read once and given to both lookups. Reading it for each call could let a second
    // pass in between and make the answers differ.
    const uint64_t now = memory_now_seconds();
    // Held over the whole loop, so the facts can't change between the indexed call and the scanned
    // one.
    const std::lock_guard hold(memory.stores.mutex);
    size_t recalled = 0;
    for (const std::vector<std::string>& words : queries)
        for (const std::vector<std::string>& context : contexts)
            for (const bool traces : {false, true}) {
                std::string what;
                for (const std::string& word : words)
                    what += word + " ";
                what += context.empty() ? "" : "in " + context[0];
                // Each lookup gets its own copy of the same starting list, because recall receives
                // a pointer to it and may change it. With a shared list the second call would
                // start from what the first one left.
                std::vector<ShownFact> told_a = {{"cache.queries", MemoryScope::Project, 1}}, told_b = told_a;
                std::vector<ShownFact> pointers_a, pointers_b;
                const RecallSelection indexed = memory_recall_select(
                    memory, words, context, {&told_a, {}, {}, &pointers_a}, now, traces, RecallLookup::Index);
                const RecallSelection scanned = memory_recall_select(
                    memory, words, context, {&told_b, {}, {}, &pointers_b}, now, traces, RecallLookup::Scan);
                expect_same_selection(indexed, scanned, what);
                recalled += !indexed.text.empty();
                EXPECT_EQ(told_a, told_b) << what;
                EXPECT_EQ(pointers_a, pointers_b) << what;
            }
    // 13 queries, 3 contexts and 2 trace settings make 78 runs, of which more than 13 must return
    // text.
    EXPECT_GT(recalled, queries.size()); // most queries recall something: the comparison is not of empty answers
}

TEST_F(WordIndex, TermCountsEqualTheCountsOverEveryFact)
{
    varied_fixture();
    const std::vector<std::string> words = {"build", "памяти", "cache", "stopped", "queries", "configuration", "ninja"};
    const RecallWordFacts prepared = recall_word_facts(words);
    const std::lock_guard hold(memory.stores.mutex);
    // For each store, maps a fact's position there to its position in the joined live list, or to
    // NOT_LIVE if it is deleted. The numbering runs on from the first store into the second.
    std::array<std::vector<uint32_t>, 2> live_at;
    std::vector<MemoryFact> live;
    for (size_t s = 0; s < 2; ++s)
        for (const MemoryFact& fact : memory.stores.stores[s].facts) {
            // Must come before the push below, since the current size is the place the fact is
            // about to take. The first live fact gets 0, and a deleted one uses up no number.
            live_at[s].push_back(fact.deleted ? NOT_LIVE : uint32_t(live.size()));
            if (!fact.deleted)
                live.push_back(fact);
        }
    const RecallFactTerms terms = recall_fact_terms(memory.stores, live_at, words, prepared);
    // The right side counts over the live facts without the index. The fixed numbers below guard
    // against both sides being wrong alike: the 8 for "build" leaves out dead.fact and the
    // replaced text of old.fact, which both had the word.
    EXPECT_EQ(terms.counts, recall_term_fact_counts(live, words));
    // build: both build.musl, build.stop, ru.build, the snapshot, style.pinned, gone.source, global.build.
    EXPECT_EQ(terms.counts[0], 8u);
    // памяти: ru.settings itself, memory.recall and global.memory through its equivalent "memory".
    EXPECT_EQ(terms.counts[1], 3u);
}

} // namespace
} // namespace quarnel::agent
