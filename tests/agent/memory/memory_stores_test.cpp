// The two stores follow their files: loaded when size or time changed, bad lines counted, the
// last line of a key deciding the fact; listing, the write lock, and adopting a repository's
// other memory files.
#include "agent/memory/adopt.h"
#include "agent/memory/records.h"
#include "agent/memory/stores.h"
#include "state/fs/session_dir.h"
#include "tests/agent/memory/memory_fixture.h"

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;
using MemoryStoresTest = test::MemoryPlace;

// Runs the memory stores against small JSON-lines files and checks both what lands in memory and
// what stays on disk. The usual path is to set the paths with memory_stores_init, write a file,
// reload or refresh, then look at the facts, the counters or the file's bytes. The helper here
// turns the project store off after init, so the tests that use it see facts from one global file
// alone. In the adoption test both files must be in place before the first reload, since that
// reload does the merging.
void stores_global_only(MemoryStores& stores, const fs::path& file)
{
    memory_stores_init(stores, "/nonexistent-state", "/nonexistent-work", file, std::nullopt);
    stores.at(MemoryScope::Project).path = MemoryPathOff{};
}

TEST_F(MemoryStoresTest, ReloadFollowsTheFile)
{
    const fs::path file = dir / "memory.jsonl";
    write(file, "{\"k\":\"a.one\",\"r\":1,\"t\":\"first\",\"at\":5}\n   \t\n"
                "not json\n"
                "{\"k\":\"b.two\",\"r\":1,\"t\":\"x\",\"at\":6}\n"
                "{\"k\":\"a.one\",\"r\":2,\"t\":\"second\",\"at\":7}\n"
                "{\"k\":\"b.two\",\"r\":2,\"x\":1,\"at\":8}\n");
    MemoryStores stores;
    stores_global_only(stores, file);
    EXPECT_TRUE(memory_stores_reload(stores, MemoryScope::Global));
    {
        const MemoryStore& store = stores.at(MemoryScope::Global);
        EXPECT_EQ(store.line_count, 5u); // the blank line counts neither as a line nor as a bad one
        EXPECT_EQ(store.bad_line_count, 1u);
        // Five counted lines become two facts: one is bad, and the other four share two keys.
        ASSERT_EQ(store.facts.size(), 2u);
        EXPECT_EQ(store.facts[0].text, "second"); // the second line, at the first line's place
        // The last line of b.two carries "x":1, which marks the deletion. The fact keeps its slot
        // in the list, so code that walks facts must check deleted.
        EXPECT_TRUE(store.facts[1].deleted);
        // The text of revision 1 stays reachable by key and revision, even though revision 2
        // deleted the fact.
        EXPECT_EQ(store.revisions.at({"b.two", 1}), "x");
    }
    EXPECT_FALSE(memory_stores_reload(stores, MemoryScope::Global)); // unchanged: one stat
    // Two facts are stored but one is deleted, so a single live one is listed.
    const std::vector<MemoryFact> live = memory_facts_live_sorted(stores);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].key, "a.one");

    fs::remove(file);
    // A file that vanished counts as changed: the reload returns true and empties the store
    // instead of keeping the old facts.
    EXPECT_TRUE(memory_stores_reload(stores, MemoryScope::Global));
    EXPECT_TRUE(stores.at(MemoryScope::Global).facts.empty());
}

TEST_F(MemoryStoresTest, ABadByteCostsOneLineAndACompactionAfterAFailedLoadIsRefused)
{
    const fs::path file = dir / "memory.jsonl";
    // The byte 0xff can't occur in valid UTF-8, so the middle line is refused although its JSON
    // shape is right. The lines before and after it must still load.
    write(file, "{\"k\":\"a.one\",\"r\":1,\"t\":\"kept\",\"s\":\"s\",\"at\":5}\n"
                "{\"k\":\"a.bad\",\"r\":1,\"t\":\"\xff\",\"at\":5}\n"
                "{\"k\":\"a.two\",\"r\":1,\"t\":\"kept too\",\"s\":\"s\",\"at\":6}\n");
    MemoryStores stores;
    stores_global_only(stores, file);
    memory_stores_reload(stores, MemoryScope::Global);
    EXPECT_EQ(stores.at(MemoryScope::Global).facts.size(), 2u);
    EXPECT_EQ(stores.at(MemoryScope::Global).bad_line_count, 1u);

    // A store whose file could not be read is not the file's picture: no rewrite from it.
    MemoryStore& store = stores.at(MemoryScope::Global);
    store.load_failed = true;
    EXPECT_FALSE(memory_store_rewrite(store, file));
    EXPECT_NE(test::read_file(file).find("kept too"), std::string::npos);
}

TEST_F(MemoryStoresTest, ListingPutsProjectFirstNewestFirst)
{
    MemoryStores stores;
    memory_stores_init(stores, dir / "data", dir / "work", dir / "g.jsonl", std::nullopt);
    fs::create_directories(dir / "work");
    write(dir / "g.jsonl", "{\"k\":\"g.old\",\"r\":1,\"at\":1}\n{\"k\":\"g.new\",\"r\":1,\"at\":9}\n");
    // The path is asked from the store before anything is written, so the test puts its file
    // exactly where the refresh will look.
    const fs::path project = *memory_store_path_locked(stores, MemoryScope::Project);
    EXPECT_EQ(project, state::session_dir_for_project(dir / "data", dir / "work") / "memory");
    write(project, "{\"k\":\"p.old\",\"r\":1,\"at\":2}\n{\"k\":\"p.new\",\"r\":1,\"at\":3}\n{\"k\":\"p.same\",\"r\":1,\"at\":3}\n");
    std::vector<std::string> keys;
    for (const MemoryFact& fact : memory_stores_refresh_both(stores))
        keys.push_back(fact.key);
    // Scope outranks time: g.new at 9 is the newest of all, yet it follows p.old at 2. p.new and
    // p.same tie at 3, and p.new comes first, which agrees with both file order and key order.
    EXPECT_EQ(keys, (std::vector<std::string>{"p.new", "p.same", "p.old", "g.new", "g.old"}));
}

TEST_F(MemoryStoresTest, TheLockOfAStoreWithoutAFileSaysSo)
{
    MemoryStores stores;
    // The two stores are off in different ways: the global one gets no file at init, the project
    // one has its path replaced afterwards. Both must give the same kind of message.
    memory_stores_init(stores, dir / "data", dir.path(), std::nullopt, std::nullopt);
    stores.at(MemoryScope::Project).path = MemoryPathOff{};
    EXPECT_FALSE(memory_stores_reload(stores, MemoryScope::Project));
    const Result<state::FileLock> project = memory_store_lock(stores, MemoryScope::Project);
    ASSERT_FALSE(project);
    EXPECT_EQ(project.error().message(), "the project memory is off");
    EXPECT_EQ(memory_store_lock(stores, MemoryScope::Global).error().message(), "the global memory is off");
}

// Facts written under a linked work tree's own key come into the shared file once; a second
// session adds nothing.
TEST_F(MemoryStoresTest, AdoptionBringsInTheRepositorysOtherFilesOnce)
{
    const fs::path main = dir / "main";
    fs::create_directories(main);
    git(main, {"init", "-q"});
    write(main / "f", "x");
    git(main, {"add", "f"});
    // The commit has to come before the work tree is added, because git needs a commit to check
    // out there.
    git(main, {"commit", "-qm", "one"});
    git(main, {"worktree", "add", "-q", (dir / "linked").string()});
    const fs::path state = dir / "data";
    const fs::path own = state::session_dir_for_project(state, main) / "memory";
    const fs::path other = state::session_dir_for_project(state, dir / "linked") / "memory";
    // The two files differ case by case. a.same has a higher revision in the other file but an
    // older time, a.tie is equal in revision and time but not in text, and one bad line is in both
    // files.
    write(own, "{\"k\":\"a.same\",\"r\":2,\"t\":\"old\",\"at\":5}\n{\"k\":\"a.tie\",\"r\":2,\"t\":\"mine\",\"at\":5}\nbroken shared\n");
    write(other, "{\"k\":\"a.same\",\"r\":3,\"t\":\"newer\",\"at\":1}\n{\"k\":\"a.tie\",\"r\":2,\"t\":\"theirs\",\"at\":5}\n"
                 "{\"k\":\"b.only\",\"r\":1,\"t\":\"there\",\"at\":4}\nbroken shared\nbroken theirs\n");

    MemoryStores stores;
    // The session starts in the linked tree, yet its project store uses the file under the main
    // tree's key.
    memory_stores_init(stores, state, dir / "linked", std::nullopt, std::nullopt);
    memory_stores_reload(stores, MemoryScope::Project);
    const std::string adopted = test::read_file(own);
    // Adoption appends and leaves the existing lines as they were. Revision 3 of a.same comes in
    // despite its time of 1 against 5, "theirs" loses the tie, and b.only is new. Of the bad lines
    // just "broken theirs" is added, as "broken shared" is already there.
    EXPECT_EQ(adopted, "{\"k\":\"a.same\",\"r\":2,\"t\":\"old\",\"at\":5}\n{\"k\":\"a.tie\",\"r\":2,\"t\":\"mine\",\"at\":5}\n"
                       "broken shared\n{\"k\":\"a.same\",\"r\":3,\"t\":\"newer\",\"at\":1}\n"
                       "{\"k\":\"b.only\",\"r\":1,\"t\":\"there\",\"at\":4}\nbroken theirs\n");
    {
        const std::lock_guard guard(stores.mutex);
        const MemoryStore& store = stores.at(MemoryScope::Project);
        ASSERT_EQ(store.facts.size(), 3u);
        EXPECT_EQ(store.facts[0].text, "newer");
    }
    EXPECT_EQ(test::read_file(other).find("newer") != std::string::npos, true); // only read, never changed

    MemoryStores again;
    memory_stores_init(again, state, main, std::nullopt, std::nullopt);
    memory_stores_reload(again, MemoryScope::Project);
    // Equal bytes show that the second session repeated no fact, no bad line and not the losing
    // side of the tie.
    EXPECT_EQ(test::read_file(own), adopted);
}

} // namespace
} // namespace quarnel::agent
