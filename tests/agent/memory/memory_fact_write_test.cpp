// The one write path: remember, the same again, a new source, flags, delete, verify, the limit of
// live facts, the dream journal's order, and compaction of a file full of dead lines.
#include "agent/memory/fact_write.h"
#include "agent/memory/records.h"
#include "tests/agent/memory/memory_fixture.h"

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty store tied to a memory file in the temporary directory, next to a
// separate project root where sources are looked up. Every write goes through apply, and tests
// then compare three views of the result: the returned outcome, the store and the files on disk.
class MemoryWrite : public test::MemoryPlace {
protected:
    MemoryWrite()
    {
        fs::create_directories(root);
        // The store needs its resolved path before the first apply, since that is where lines are
        // appended.
        store.path = MemoryPathResolved{file};
    }
    // Without a journal this is an ordinary write. Passing one makes it a dream write, which is
    // logged there and archived under another reason.
    MemoryApplyOutcome apply(std::string_view key, MemoryWriteRequest request,
                             const std::optional<fs::path>& journal = std::nullopt, bool archive = true)
    {
        return memory_fact_apply(store, MemoryScope::Project, request, key, root, journal, archive);
    }
    static MemoryWriteRequest remember(std::string text, std::string source = "README.md")
    {
        MemoryWriteRequest request;
        request.text = std::move(text);
        request.source = std::move(source);
        return request;
    }
    static MemoryWriteRequest removal()
    {
        MemoryWriteRequest request;
        request.remove = true;
        return request;
    }
    // A deleted fact is still found here, as its last revision is kept. An unknown key throws from
    // `at`, so a test cannot go on with the wrong fact.
    const MemoryFact& fact(std::string_view key) { return store.facts[store.key_index.at(std::string(key))]; }

    fs::path root = dir / "project";
    fs::path file = dir / "memory";
    MemoryStore store;
};

TEST_F(MemoryWrite, RememberAgainChangeSourceAndFlags)
{
    write(root / "README.md", "musl needs static linking\n");
    // The blanks around the text are trimmed before it is stored. That is why the same text
    // without them counts as a repeat just below and leaves the file as it was.
    EXPECT_EQ(apply("build.musl", remember(" musl needs static linking ")).text,
              "remembered `build.musl` (project, revision 1)");
    const std::string after_first = test::read_file(file);
    EXPECT_EQ(apply("build.musl", remember("musl needs static linking")).text,
              "`build.musl` already says that (revision 1)");
    EXPECT_EQ(test::read_file(file), after_first); // nothing appended

    // Copied by value, because the next apply changes the stored fact.
    const uint64_t at = fact("build.musl").at;
    write(root / "docs.md", "x\n");
    const MemoryApplyOutcome moved = apply("build.musl", remember("musl needs static linking", "docs.md"));
    EXPECT_EQ(moved.text, "remembered `build.musl` (project, revision 1)");
    EXPECT_EQ(fact("build.musl").revision, 1u); // a new source keeps the revision and `at`
    EXPECT_EQ(fact("build.musl").at, at);
    EXPECT_EQ(fact("build.musl").source, "docs.md");
    EXPECT_TRUE(fact("build.musl").va);

    MemoryWriteRequest pin = remember("musl needs static linking", "docs.md");
    // A changed flag makes a new revision even with the same text and source, unlike a changed
    // source alone.
    pin.pinned = 1;
    EXPECT_EQ(apply("build.musl", pin).text, "remembered `build.musl` (project, revision 2)");
    EXPECT_TRUE(fact("build.musl").pinned);

    // The file says the same as the store.
    MemoryStore reread;
    reread.path = MemoryPathResolved{file};
    memory_store_reload(reread, MemoryScope::Project);
    // The file holds several lines for this key by now. Reading it back must fold them into one
    // fact, the newest.
    EXPECT_EQ(reread.facts.size(), 1u);
    // The casts limit the comparison to the part that is written as a line, leaving out whatever
    // MemoryFact adds to it.
    EXPECT_EQ(static_cast<const MemoryLine&>(reread.facts[0]), static_cast<const MemoryLine&>(fact("build.musl")));
}

TEST_F(MemoryWrite, DeleteArchivesAndContinuesTheRevisions)
{
    EXPECT_EQ(apply("a.key", removal()).text, "no fact `a.key` to delete in the project memory");
    // The four texts differ, so each one is a real change and the key reaches revision 4. The
    // delete takes 5 and the later remember takes 6: a key never starts again at 1.
    for (int i = 0; i < 4; ++i)
        apply("a.key", remember("text " + std::to_string(i)));
    const MemoryApplyOutcome gone = apply("a.key", removal());
    EXPECT_TRUE(gone.ok);
    EXPECT_EQ(gone.text, "deleted `a.key` from the project memory");
    EXPECT_FALSE(gone.live);
    EXPECT_EQ(fact("a.key").revision, 5u);
    EXPECT_FALSE(apply("a.key", removal()).ok);
    const std::string archive = test::read_file(dir / "memory.archive");
    // The archive gets the last live state, revision 4 with "text 3", not the deletion itself.
    EXPECT_NE(archive.find(R"("k":"a.key","r":4,"t":"text 3")"), std::string::npos) << archive;
    EXPECT_NE(archive.find(R"("why":"deleted")"), std::string::npos);
    EXPECT_EQ(apply("a.key", remember("back")).text, "remembered `a.key` (project, revision 6)");
}

TEST_F(MemoryWrite, VerifyRefreshesOrRefuses)
{
    EXPECT_EQ(apply("v.key", MemoryWriteRequest{.verify = true}).text, "no fact `v.key` to verify in the project memory");
    // Verify with a text on an unknown key acts as a plain remember, whereas verify alone is
    // refused. README.md is not created in this test, so remembering does not require the source
    // to exist.
    MemoryWriteRequest new_by_verify = remember("said once");
    new_by_verify.verify = true;
    EXPECT_EQ(apply("v.key", new_by_verify).text, "remembered `v.key` (project, revision 1)");

    write(root / "a.rs", "fn main() {}\n");
    apply("v.src", remember("main lives here", "a.rs"));
    // Verifying confirms the fact without changing it, so the revision stays at 1.
    EXPECT_EQ(apply("v.src", MemoryWriteRequest{.verify = true}).text, "verified `v.src` (project, revision 1)");
    fs::remove(root / "a.rs");
    const std::string before = test::read_file(file);
    EXPECT_EQ(apply("v.src", MemoryWriteRequest{.verify = true}).text,
              "source for `v.src` is gone: update `source` or delete it (deleted: true)");
    // A refused verify must not append a line: the file stays byte for byte the same.
    EXPECT_EQ(test::read_file(file), before);
}

TEST_F(MemoryWrite, TheLimitRefusesOnlyNewKeys)
{
    for (size_t i = 0; i < MEMORY_LIVE_FACTS_MAX; ++i) {
        MemoryFact filler;
        filler.key = "f.k" + std::to_string(i);
        filler.revision = 1;
        // The fillers go straight into the store, which reaches the limit without thousands of
        // writes to the file. Their revision of 1 is what makes the update of `f.k1` below come
        // out as 2.
        memory_store_insert(store, filler);
    }
    EXPECT_EQ(apply("new.key", remember("x")).text,
              "the project memory is full (5000 facts): delete stale ones (deleted: true) or fold this into an existing key");
    EXPECT_EQ(apply("f.k1", remember("x")).text, "remembered `f.k1` (project, revision 2)");
    // Deleting has to work in a full store, as it is the way to make room for new keys.
    EXPECT_TRUE(apply("f.k2", removal()).ok);
}

TEST_F(MemoryWrite, UnderADreamJournalTheLogComesFirst)
{
    const fs::path journal = dir / "dream.jsonl";
    apply("d.key", remember("one"), journal);
    apply("d.key", removal(), journal);
    const std::vector<std::string> lines = test::output_lines(test::read_file(journal));
    ASSERT_EQ(lines.size(), 2u);
    // A key that did not exist has null as its earlier state, and each apply adds exactly one
    // journal line.
    EXPECT_TRUE(lines[0].starts_with(R"({"key":"d.key","before":null,"after_rev":1})")) << lines[0];
    // For an existing key the journal holds the whole earlier fact, so what the deletion removed
    // can still be read from it.
    EXPECT_TRUE(lines[1].starts_with(R"({"key":"d.key","before":{"k":"d.key","r":1,"t":"one")")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(R"("after_rev":2,"deleted":true})")) << lines[1];
    // The archive names the dream as the reason, where a direct delete writes "deleted".
    EXPECT_NE(test::read_file(dir / "memory.archive").find(R"("why":"dream")"), std::string::npos);
}

TEST_F(MemoryWrite, DeadLinesAreCompactedAway)
{
    for (int i = 0; i < 10; ++i)
        apply("c.k" + std::to_string(i), remember("v0"));
    // 10 live facts: the 84th line leaves the file alone, the 85th compacts it to the 10.
    for (int line = 11; line <= 84; ++line)
        apply("c.k0", remember("v" + std::to_string(line)));
    EXPECT_EQ(store.line_count, 84u);
    EXPECT_EQ(test::output_lines(test::read_file(file)).size(), 84u);
    apply("c.k0", remember("last"));
    EXPECT_EQ(store.line_count, 10u);
    EXPECT_EQ(test::output_lines(test::read_file(file)).size(), 10u);
    // Compaction has to keep the newest line of a key, including the one that set it off.
    EXPECT_EQ(fact("c.k0").text, "last");
}

TEST_F(MemoryWrite, NotifyCallsTheInstalledCallback)
{
    SessionMemory memory;
    memory_store_notify(memory); // none installed
    int calls = 0;
    memory.memory_change_callback = [&] { ++calls; };
    memory_store_notify(memory);
    // One call, not two: the notice sent before the callback was installed is not kept for later.
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace quarnel::agent
