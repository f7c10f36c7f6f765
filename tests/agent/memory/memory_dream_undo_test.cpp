// Taking a dream pass back: the pass's journalled writes are made by the same write path the pass
// uses, then undone from the journal, newest change first.
#include "agent/memory/dream_files.h"
#include "agent/memory/dream_state.h"
#include "agent/memory/dream_undo.h"
#include "agent/memory/fact_ops.h"
#include "agent/memory/records.h"
#include "agent/memory/write_error.h"
#include "tests/agent/memory/memory_fixture.h"

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// Plays both sides of a dream pass against one project store: remember() saves as the person,
// pass_write() saves as the pass and journals the change, and dream_pass_undo() then takes the
// journal back. Each test compares the returned DreamUndoCounts, which are facts taken back, facts
// skipped and the slot used, and then reads facts through fact() or fact_on_disk(). pass_slot()
// ties the two sides together, since it sets the slot pass_write() journals in and the state file
// the undo reads.
class DreamUndo : public test::MemoryPlace {
protected:
    DreamUndo()
    {
        fs::create_directories(root);
        memory.project_root = root;
        memory.stores.at(MemoryScope::Project).path = MemoryPathResolved{dir / "proj" / "memory.jsonl"};
        memory.stores.at(MemoryScope::Global).path = MemoryPathResolved{dir / "global.jsonl"};
        // Without a state naming a last slot the undo has no pass #1 to find. Starting at slot 3
        // is why most expected counts end in 3.
        pass_slot(3);
    }
    // The person's own write, outside any pass.
    void remember(std::string key, std::string text)
    {
        MemorySaveRequest request;
        request.key = std::move(key);
        request.text = std::move(text);
        request.source = "person";
        request.target = MemoryScope::Project;
        // A save onto a live key is refused unless the request proves which revision it replaces,
        // so the revision just read is passed as the guard. A deleted or absent key needs no
        // guard.
        if (const std::optional<MemoryFact> live = fact(request.key); live && !live->deleted) {
            request.guard = 1;
            request.guard_revision = live->revision;
        }
        const MemoryWriteResult saved = memory_fact_save(memory, request);
        // In a void helper a failed ASSERT leaves the helper alone; the calling test runs on and
        // is marked failed.
        ASSERT_TRUE(saved) << memory_write_error_display(saved.error());
    }
    // A write of the pass in `slot`, journalled as the pass journals it.
    void pass_write(std::string_view key, std::string text, bool remove = false, bool verify = false)
    {
        // The file lock is taken before the mutex, and both are held from the reload to the end of
        // the write, so the write builds on the lines that are in the file at that moment.
        Result<state::FileLock> lock = memory_store_lock(memory.stores, MemoryScope::Project);
        ASSERT_TRUE(lock) << lock.error().message();
        const std::lock_guard hold(memory.stores.mutex);
        MemoryStore& store = memory.stores.at(MemoryScope::Project);
        memory_store_reload(store, MemoryScope::Project);
        MemoryWriteRequest request;
        request.text = std::move(text);
        request.source = "dream";
        request.remove = remove;
        request.verify = verify;
        // The first of the slot's files is its journal. Tests that touch it by hand reach it as
        // 3.jsonl in the dream directory while the slot is 3.
        const MemoryApplyOutcome done = memory_fact_apply(store, MemoryScope::Project, request, key, root,
                                                          dream_pass_files(dream, slot).first, true);
        ASSERT_TRUE(done.ok) << done.text;
    }
    void pass_slot(uint8_t last)
    {
        // Both have to change together: with a different number in the state file, the undo would
        // look in another slot than the one pass_write() filled.
        slot = last;
        write(dream / "state", "ok=1 tried=1 last=" + std::to_string(last) + "\n");
    }
    // The key's fact as the store holds it now (live or deleted), none when it is gone.
    std::optional<MemoryFact> fact(const std::string& key)
    {
        // The lock lasts for this call and the fact is returned as a copy, so callers can keep it
        // across later writes. Callers here do not hold the mutex themselves.
        const std::lock_guard hold(memory.stores.mutex);
        MemoryStore& store = memory.stores.at(MemoryScope::Project);
        memory_store_reload(store, MemoryScope::Project);
        const auto at = store.key_index.find(key);
        if (at == store.key_index.end())
            return std::nullopt;
        return store.facts[at->second];
    }
    // An absent key gives the revision of a default MemoryFact instead of failing on an empty
    // optional.
    uint32_t revision(const std::string& key) { return fact(key).value_or(MemoryFact{}).revision; }
    // The memory as a fresh reader of the file sees it.
    std::optional<MemoryFact> fact_on_disk(const std::string& key)
    {
        // A separate SessionMemory shares nothing with the fixture's own, so what it finds can
        // have come from the file alone.
        SessionMemory fresh;
        fresh.stores.at(MemoryScope::Project).path = MemoryPathResolved{dir / "proj" / "memory.jsonl"};
        const std::lock_guard hold(fresh.stores.mutex);
        MemoryStore& store = fresh.stores.at(MemoryScope::Project);
        memory_store_reload(store, MemoryScope::Project);
        const auto at = store.key_index.find(key);
        if (at == store.key_index.end())
            return std::nullopt;
        return store.facts[at->second];
    }

    // Built from the base class's directory, which is ready before these members are initialised;
    // the constructor body then relies on them.
    fs::path root = dir / "project";
    fs::path dream = dir / "proj" / "dream";
    uint8_t slot = 0;
    SessionMemory memory;
};

TEST_F(DreamUndo, AFactThePassMadeGoesAndAFactItChangedGetsItsTextBack)
{
    remember("build.cmd", "make test");
    const uint32_t before = revision("build.cmd");
    pass_write("build.cmd", "make check");
    pass_write("lint.cmd", "make lint");
    const uint32_t after = revision("build.cmd");
    // Guards the premise: the undo tells its own pass's writes from later ones by revision, so the
    // pass's change must have raised it.
    ASSERT_GT(after, before);
    uint64_t changes = 0;
    memory.memory_change_callback = [&] { ++changes; };

    const auto undone = dream_pass_undo(memory, dream, 1);
    ASSERT_TRUE(undone) << undone.error();
    // Two facts taken back, none skipped, slot 3.
    EXPECT_EQ(*undone, (DreamUndoCounts{2, 0, 3}));
    for (const std::optional<MemoryFact>& built : {fact("build.cmd"), fact_on_disk("build.cmd")}) {
        ASSERT_TRUE(built);
        EXPECT_FALSE(built->deleted);
        EXPECT_EQ(built->text, "make test");
        EXPECT_EQ(built->source, "person");
        // Taking back is a new write on top of the pass's: the text returns to the old one but the
        // revision goes one above the pass's, not down to `before`.
        EXPECT_EQ(built->revision, after + 1);
    }
    // A fact the pass created has no earlier text to return to, so it may be a deleted line or
    // have no entry at all.
    for (const std::optional<MemoryFact>& made : {fact("lint.cmd"), fact_on_disk("lint.cmd")})
        EXPECT_TRUE(!made || made->deleted);
    // The listener is told once for the whole undo, although two facts moved. The counters below
    // split them: the restored text is a change, the removed fact is forgotten.
    EXPECT_EQ(changes, 1u);
    EXPECT_EQ(memory.facts_changed, 1u);
    EXPECT_EQ(memory.facts_forgotten, 1u);

    // Taken back once, every fact has moved on since the pass: a second undo skips them all.
    const auto again = dream_pass_undo(memory, dream, 1);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, (DreamUndoCounts{0, 2, 3}));
    EXPECT_EQ(fact("build.cmd")->text, "make test");
}

TEST_F(DreamUndo, AFactThePersonChangedSinceIsSkippedOnceHoweverManyRecordsNameIt)
{
    remember("build.cmd", "make test");
    pass_write("build.cmd", "make check");
    pass_write("build.cmd", "make check all");
    pass_write("lint.cmd", "make lint");
    // This moves build.cmd past the revision the pass left, which marks it as the person's now.
    remember("build.cmd", "ninja test");

    const auto undone = dream_pass_undo(memory, dream, 1);
    ASSERT_TRUE(undone) << undone.error();
    // lint.cmd is the one taken back. build.cmd has two records in the journal but counts as one
    // skipped fact.
    EXPECT_EQ(*undone, (DreamUndoCounts{1, 1, 3}));
    EXPECT_EQ(fact("build.cmd")->text, "ninja test");
    EXPECT_TRUE(fact("lint.cmd")->deleted);
}

TEST_F(DreamUndo, TwoWritesOfOneKeyAreTakenBackInTurnToTheStateBeforeThePass)
{
    remember("build.cmd", "make test");
    pass_write("build.cmd", "make check");
    pass_write("build.cmd", "make check all");
    const uint32_t last = revision("build.cmd");

    const auto undone = dream_pass_undo(memory, dream, 1);
    ASSERT_TRUE(undone) << undone.error();
    // The count is of facts, so two records of one key give 1; facts_changed below counts the
    // writes and gives 2.
    EXPECT_EQ(*undone, (DreamUndoCounts{1, 0, 3}));
    // The second write is taken back first (last + 1), then the first one (last + 2).
    EXPECT_EQ(fact("build.cmd")->text, "make test");
    EXPECT_EQ(fact("build.cmd")->revision, last + 2);
    EXPECT_EQ(memory.facts_changed, 2u);
}

// A verification keeps the fact's revision: the write before it left that same revision, and is
// taken back after it all the same.
TEST_F(DreamUndo, AWriteThatKeptTheRevisionDoesNotHideTheOneBeforeIt)
{
    remember("build.cmd", "make test");
    pass_write("build.cmd", "make check");
    const uint32_t changed = revision("build.cmd");
    pass_write("build.cmd", "make check", false, true);
    // Makes sure the case is the intended one: two journal records that left the same revision.
    ASSERT_EQ(revision("build.cmd"), changed);

    const auto undone = dream_pass_undo(memory, dream, 1);
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(*undone, (DreamUndoCounts{1, 0, 3}));
    EXPECT_EQ(fact_on_disk("build.cmd")->text, "make test");
    // Undoing the verification writes changed + 1, undoing the change writes changed + 2. When the
    // earlier record's turn comes, the fact no longer stands at the revision that record left, and
    // it is still taken back.
    EXPECT_EQ(fact_on_disk("build.cmd")->revision, changed + 2);
}

TEST_F(DreamUndo, AFactThePassDeletedComesBackLiveWhetherItsLineStayedOrWasCompactedAway)
{
    for (const bool compacted : {false, true}) {
        SCOPED_TRACE(compacted);
        // Both rounds use slot 3 and the journal is appended to, so the first round's record would
        // otherwise be undone again in the second. In the first round there is no file and nothing
        // happens.
        fs::remove_all(dream / "3.jsonl");
        remember("build.cmd", "make test");
        pass_write("build.cmd", "", true);
        ASSERT_TRUE(fact("build.cmd")->deleted);
        if (compacted) {
            // The lock ends with this block, before fact() takes it again below.
            const std::lock_guard hold(memory.stores.mutex);
            ASSERT_TRUE(memory_store_rewrite(memory.stores.at(MemoryScope::Project), dir / "proj" / "memory.jsonl"));
        }
        // Rewriting the store drops deleted lines, so in the second round the undo finds no entry
        // for the key and has to bring the fact back without one.
        ASSERT_EQ(fact("build.cmd").has_value(), !compacted);

        const auto undone = dream_pass_undo(memory, dream, 1);
        ASSERT_TRUE(undone) << undone.error();
        EXPECT_EQ(*undone, (DreamUndoCounts{1, 0, 3}));
        const std::optional<MemoryFact> back = fact_on_disk("build.cmd");
        ASSERT_TRUE(back);
        EXPECT_FALSE(back->deleted);
        EXPECT_EQ(back->text, "make test");
    }
}

TEST_F(DreamUndo, ALineThatIsNoRecordIsPassedOver)
{
    pass_write("build.cmd", "make test");
    // Four kinds of bad line: plain text, an empty line, white space with a carriage return, and
    // JSON whose key is a number. The temporary stream closes at the end of the statement, so the
    // bytes are in the file before the next record is appended.
    std::ofstream(dream / "3.jsonl", std::ios::app) << "not a record\n\n  \t\r\n{\"key\":7}\n";
    pass_write("lint.cmd", "make lint");

    const auto undone = dream_pass_undo(memory, dream, 1);
    ASSERT_TRUE(undone) << undone.error();
    // The records on both sides of the bad lines are taken back, and the bad lines are not counted
    // as skipped.
    EXPECT_EQ(*undone, (DreamUndoCounts{2, 0, 3}));
    EXPECT_TRUE(fact("build.cmd")->deleted);
    EXPECT_TRUE(fact("lint.cmd")->deleted);
}

TEST_F(DreamUndo, PassNumbersCountBackFromTheNewestSlotAndWrapRound)
{
    // The pass before the newest in slot 1 is in slot 14.
    pass_slot(14);
    pass_write("build.cmd", "make test");
    // The newest pass is now slot 1, so pass 1 is slot 1 and pass 2 steps back past it to slot 14.
    pass_slot(1);
    pass_write("lint.cmd", "make lint");

    const auto older = dream_pass_undo(memory, dream, 2);
    ASSERT_TRUE(older) << older.error();
    EXPECT_EQ(*older, (DreamUndoCounts{1, 0, 14}));
    EXPECT_TRUE(fact("build.cmd")->deleted);
    // Undoing an older pass leaves the newer pass's fact alone.
    EXPECT_FALSE(fact("lint.cmd")->deleted);
}

TEST_F(DreamUndo, EachFailureIsOneNoticeAndChangesNothing)
{
    remember("build.cmd", "make test");
    const std::string file_before = test::read_file(dir / "proj" / "memory.jsonl");
    struct Case {
        std::string name;
        uint64_t pass;
        std::string state; // the state file's text
        std::string expected;
    };
    // The pass number must be 1 to 14 and the state must name a last slot in that range. In the
    // last row the numbers are fine, 3 - 1 = 2, but slot 2 has no journal; the cause follows the
    // colon, which is why the check compares the start of the message.
    const std::vector<Case> cases = {
        {"pass 15", 15, "ok=1 tried=1 last=3\n", "auto-dream: no pass #15"},
        {"pass 0", 0, "ok=1 tried=1 last=3\n", "auto-dream: no pass #0"},
        {"no pass yet", 1, "", "auto-dream: no pass #1"},
        {"a slot past the last", 1, "ok=1 tried=1 last=15\n", "auto-dream: no pass #1"},
        {"no journal", 2, "ok=1 tried=1 last=3\n", "no auto-dream journal " + (dream / "2.jsonl").string() + ": "},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        write(dream / "state", each.state);
        const auto undone = dream_pass_undo(memory, dream, each.pass);
        ASSERT_FALSE(undone);
        EXPECT_TRUE(undone.error().starts_with(each.expected)) << undone.error();
        EXPECT_EQ(test::read_file(dir / "proj" / "memory.jsonl"), file_before);
    }

    // From here a real pass can be undone, so the two refusals below come from the lock and from
    // the switched-off store.
    pass_slot(3);
    pass_write("lint.cmd", "make lint");
    const std::string with_pass = test::read_file(dir / "proj" / "memory.jsonl");
    {
        // Held to the end of this block, so the next refusal is not caused by a running pass.
        const std::optional<state::FileLock> running = auto_dream_lock(dream);
        ASSERT_TRUE(running);
        const auto undone = dream_pass_undo(memory, dream, 1);
        ASSERT_FALSE(undone);
        EXPECT_EQ(undone.error(), "auto-dream: a pass is running; `/memory dream stop` first");
    }
    memory.stores.at(MemoryScope::Project).path = MemoryPathOff{};
    const auto off = dream_pass_undo(memory, dream, 1);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), "this memory is off");
    EXPECT_EQ(test::read_file(dir / "proj" / "memory.jsonl"), with_pass);
}

} // namespace
} // namespace quarnel::agent
