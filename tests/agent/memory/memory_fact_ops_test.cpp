// The person's writes: save, edit under a revision guard, rename, move between scopes, forget,
// and the change notes the next recall writes for a fact told before.
#include "agent/memory/fact_ops.h"
#include "agent/memory/fact_upkeep.h"
#include "agent/memory/recall/recall.h"
#include "agent/memory/records.h"
#include "tests/agent/memory/memory_fixture.h"

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// Runs the person's writes against a project and a global store in one temporary directory and
// checks the message each gives back. A save without a prior identity is a new fact; with one it
// is an edit, a rename or a move, depending on whether the key or the target differs from it, and
// the prior revision is the guard. Tests build requests with save(), turn results into text with
// said() and look the facts up again. The upkeep tests further down use the same setup.
class FactOps : public test::MemoryPlace {
protected:
    FactOps()
    {
        fs::create_directories(root);
        memory.project_root = root;
        memory.stores.at(MemoryScope::Project).path = MemoryPathResolved{dir / "project.jsonl"};
        memory.stores.at(MemoryScope::Global).path = MemoryPathResolved{dir / "global.jsonl"};
    }
    static MemorySaveRequest save(std::string key, std::string text, MemoryScope target = MemoryScope::Project)
    {
        MemorySaveRequest request;
        request.key = std::move(key);
        request.text = std::move(text);
        // A blank source stands for none given; the fact is then stored with "person" as its
        // source.
        request.source = "  ";
        request.target = target;
        return request;
    }
    std::string said(const MemoryWriteResult& result)
    {
        // Folds success and failure into one string, so a test can compare either with a single
        // expectation.
        return result ? result->text : "error: " + memory_write_error_display(result.error());
    }

    fs::path root = dir / "project";
    SessionMemory memory;
};

TEST_F(FactOps, AMoveKeepsWhatTheRequestLeavesAlone)
{
    MemorySaveRequest first = save("build.musl", "musl needs static linking");
    first.pin = 1;
    first.kind = 1; // pitfall
    ASSERT_TRUE(memory_fact_save(memory, first));
    // Pin and class are not set in this request, and neither are they in the rename below; the
    // checks after each show that the fact keeps both.
    MemorySaveRequest move = save("build.musl", "musl needs static linking", MemoryScope::Global);
    // The prior identity says where the fact is now, the request's own key and target say where it
    // should go.
    move.prior = MemoryPriorIdentity{"build.musl", MemoryScope::Project, 1};
    EXPECT_EQ(said(memory_fact_save(memory, move)),
              "moved `build.musl` from the project memory to the global one as `build.musl`");
    const std::optional<MemoryFact> moved = memory_fact_find(memory, MEMORY_SCOPE_EITHER, "build.musl");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->scope, MemoryScope::Global);
    EXPECT_TRUE(moved->pinned);
    EXPECT_EQ(moved->kind, 1);
    MemorySaveRequest rename = save("build.libc", "musl needs static linking", MemoryScope::Global);
    // The move created the fact anew in the global store, so the guard is taken from what was
    // found there.
    rename.prior = MemoryPriorIdentity{"build.musl", MemoryScope::Global, moved->revision};
    EXPECT_EQ(said(memory_fact_save(memory, rename)), "renamed `build.musl` to `build.libc` (global, revision 1)");
    const std::optional<MemoryFact> renamed = memory_fact_find(memory, MEMORY_SCOPE_EITHER, "build.libc");
    ASSERT_TRUE(renamed);
    EXPECT_TRUE(renamed->pinned);
    EXPECT_EQ(renamed->kind, 1);
}

TEST_F(FactOps, SaveGuardsAndMessages)
{
    // The key is stored in lower case, and the lookup below also ignores spaces around it.
    EXPECT_EQ(said(memory_fact_save(memory, save("Build.Musl", "musl needs static linking"))),
              "remembered `build.musl` (project, revision 1)");
    EXPECT_EQ(memory_fact_find(memory, MEMORY_SCOPE_EITHER, " BUILD.musl ")->source, "person");
    // Without a prior identity a live key is not overwritten, and the message shows the fact in
    // the way.
    EXPECT_EQ(said(memory_fact_save(memory, save("build.musl", "other text"))),
              "error: `build.musl` holds a fact already (project, revision 1): musl needs static linking");
    MemorySaveRequest edit = save("build.musl", "musl needs static linking");
    edit.prior = MemoryPriorIdentity{"build.musl", MemoryScope::Project, 1};
    // Saving the same text again succeeds but leaves the revision at 1, so the same prior identity
    // is still good for the next edit.
    EXPECT_EQ(said(memory_fact_save(memory, edit)), "`build.musl` already says that (revision 1)");
    edit.text = "musl needs -static";
    EXPECT_EQ(said(memory_fact_save(memory, edit)), "remembered `build.musl` (project, revision 2)");
    edit.text = "stale edit";
    // The prior identity still says revision 1 while the last edit made it 2, so this edit would
    // replace a text its writer has not seen.
    EXPECT_EQ(said(memory_fact_save(memory, edit)),
              "error: `build.musl` was changed meanwhile (project, revision 2 now): musl needs -static");
    // The text itself is refused, whatever the key, before anything is counted or stored.
    EXPECT_EQ(said(memory_fact_save(memory, save("build.key", "api_key = sk_live_0123456789abcdefghij"))),
              "error: not saved: it looks like a credential (a key, a token, a password=…) — secrets never go into the "
              "memory, not even yours; keep them in auth.json or the environment");
    // Refused saves and the save that changed nothing count nowhere: one new fact and one edit
    // remain.
    EXPECT_EQ(memory.facts_added, 1u);
    EXPECT_EQ(memory.facts_changed, 1u);
}

TEST_F(FactOps, RenameMoveAndForget)
{
    ASSERT_TRUE(memory_fact_save(memory, save("build.musl", "musl needs static linking")));
    MemorySaveRequest rename = save("build.static", "musl needs static linking");
    rename.prior = MemoryPriorIdentity{"build.musl", MemoryScope::Project, 1};
    EXPECT_EQ(said(memory_fact_save(memory, rename)), "renamed `build.musl` to `build.static` (project, revision 1)");
    // Scope 0 is the project memory. The old key is no longer found once the new one is written.
    EXPECT_FALSE(memory_fact_find(memory, 0, "build.musl"));

    MemorySaveRequest move = save("build.static", "musl needs static linking", MemoryScope::Global);
    move.prior = MemoryPriorIdentity{"build.static", MemoryScope::Project, 1};
    EXPECT_EQ(said(memory_fact_save(memory, move)),
              "moved `build.static` from the project memory to the global one as `build.static`");
    EXPECT_EQ(memory_fact_find(memory, MEMORY_SCOPE_EITHER, "build.static")->scope, MemoryScope::Global);

    // A missing key is an error, and it leaves no entry in the pending changes compared below.
    EXPECT_EQ(said(memory_fact_forget(memory, MEMORY_SCOPE_EITHER, "nothing.here", false, 0)),
              "error: no fact `nothing.here` in the memory");
    EXPECT_EQ(said(memory_fact_forget(memory, MEMORY_SCOPE_EITHER, "Build.Static", false, 0)),
              "deleted `build.static` from the global memory");
    const auto id = [](MemoryScope scope, std::string key) { return MemoryFactIdentity{scope, std::move(key)}; };
    // Each step is noted as from and to, in the order it happened, with no target for the
    // deletion. Chained, they lead from build.musl over build.static in both memories to nothing.
    EXPECT_EQ(memory.pending_changes,
              (std::vector<MemoryPendingChange>{
                  {id(MemoryScope::Project, "build.musl"), id(MemoryScope::Project, "build.static")},
                  {id(MemoryScope::Project, "build.static"), id(MemoryScope::Global, "build.static")},
                  {id(MemoryScope::Global, "build.static"), std::nullopt}}));
    EXPECT_NE(test::read_file(dir / "global.archive.jsonl").find("\"why\":\"deleted\""), std::string::npos);
}

TEST_F(FactOps, TheNextRecallTellsWhereATwiceRenamedFactLivesNow)
{
    ASSERT_TRUE(memory_fact_save(memory, save("build.musl", "musl needs static linking")));
    std::vector<ShownFact> told, none, pointers;
    // The first recall has to show the fact and record it in `told`; change notes are for facts
    // that were told before.
    ASSERT_TRUE(memory_recall_for_message(memory, "musl static linking", {}, {&told, none, none, &pointers}, 100));
    MemorySaveRequest first = save("build.a", "musl needs static linking");
    first.prior = MemoryPriorIdentity{"build.musl", MemoryScope::Project, 1};
    ASSERT_TRUE(memory_fact_save(memory, first));
    MemorySaveRequest second = save("build.b", "musl needs static linking");
    second.prior = MemoryPriorIdentity{"build.a", MemoryScope::Project, 1};
    ASSERT_TRUE(memory_fact_save(memory, second));
    // The message shares no word with the fact, so what comes back is due to the pending changes,
    // not to a match.
    const std::optional<std::string> block =
        memory_recall_for_message(memory, "unrelated words", {}, {&told, none, none, &pointers}, 100);
    ASSERT_TRUE(block);
    // The two renames are followed to their end: the note names build.b and passes over build.a,
    // which the reader was not told about.
    EXPECT_NE(block->find("- build.musl [project]: renamed or moved by the person, now:\n- build.b [project · rev 1"),
              std::string::npos)
        << *block;
    // The old key is gone from the store, but a rename must not be reported as a deletion.
    EXPECT_EQ(block->find("deleted by the person"), std::string::npos) << *block;
}

} // namespace
} // namespace quarnel::agent

namespace quarnel::agent {
namespace {

// Takes over the stores and helpers unchanged and gives the upkeep tests a suite name of their
// own.
class FactUpkeep : public FactOps {};

TEST_F(FactUpkeep, PinClassPromoteHistoryAndRestoreMark)
{
    ASSERT_TRUE(memory_fact_save(memory, save("build.musl", "musl needs static linking")));
    EXPECT_EQ(said(memory_fact_set_pinned(memory, MEMORY_SCOPE_EITHER, "build.musl", true)), "pinned `build.musl` (project)");
    // Repeating a pin, or a class further down, is a success that says nothing changed.
    EXPECT_EQ(said(memory_fact_set_pinned(memory, MEMORY_SCOPE_EITHER, "build.musl", true)), "`build.musl` is already pinned");
    EXPECT_EQ(said(memory_fact_set_class(memory, MEMORY_SCOPE_EITHER, "build.musl", 1)),
              "set `build.musl` (project) to class `pitfall`");
    EXPECT_EQ(said(memory_fact_set_class(memory, MEMORY_SCOPE_EITHER, "build.musl", 1)),
              "`build.musl` is already class `pitfall`");
    EXPECT_EQ(memory_fact_find(memory, 0, "build.musl")->revision, 1u); // flags keep the revision
    // Three entries: the save, the pin and the class. The two repeated calls wrote none.
    EXPECT_EQ(memory_fact_history(memory, MemoryScope::Project, "build.musl").size(), 3u);

    EXPECT_EQ(said(memory_fact_promote(memory, " ")), "error: promote needs a fact key");
    // Promoting gives the same message as a save that moves the fact to the global memory, and the
    // pin goes with it.
    EXPECT_EQ(said(memory_fact_promote(memory, "build.musl")),
              "moved `build.musl` from the project memory to the global one as `build.musl`");
    const std::optional<MemoryFact> global = memory_fact_find(memory, 1, "build.musl");
    ASSERT_TRUE(global);
    EXPECT_TRUE(global->pinned);
    EXPECT_EQ(said(memory_fact_promote(memory, "build.musl")), "error: `build.musl` is already in global memory");

    // The promotion left nothing in the global archive, so this mark is the first line of that
    // file.
    ASSERT_TRUE(memory_archive_release_append(dir / "global.jsonl", "build.musl"));
    const std::string archive = test::read_file(dir / "global.archive.jsonl");
    // The time after `aa` differs from run to run, so the start and the end of the line are
    // compared and the number is left out.
    EXPECT_TRUE(archive.starts_with("{\"k\":\"build.musl\",\"x\":1,\"aa\":")) << archive;
    EXPECT_TRUE(archive.ends_with("}\n"));
}

TEST_F(FactUpkeep, RestampRefreshesChangedSourcesUnderTheRevisionGuard)
{
    // The source must exist before the save, since the save stamps the fact with the file's state.
    write(root / "README.md", "musl needs static linking\n");
    MemorySaveRequest request = save("build.musl", "musl needs static linking");
    request.source = "README.md";
    ASSERT_TRUE(memory_fact_save(memory, request));
    int told = 0;
    // Set after the save, so `told` counts what the restamps report.
    memory.memory_change_callback = [&told] { ++told; };

    // While the file still matches its stamp the call succeeds without a write, and the listener
    // is not told.
    EXPECT_EQ(said(memory_fact_restamp(memory, MemoryScope::Project, "build.musl", 1)),
              "`build.musl` stamps are already current (revision 1)");
    EXPECT_EQ(told, 0);

    // The new text is longer, so the size shows the change even if the file's time does not move
    // between the two writes.
    write(root / "README.md", "musl needs static linking, and so does the release build\n");
    const MemoryWriteResult refreshed = memory_fact_restamp(memory, MemoryScope::Project, " Build.Musl ", 1);
    ASSERT_TRUE(refreshed) << said(refreshed);
    EXPECT_EQ(refreshed->text, "refreshed `build.musl` (project, revision 1)");
    EXPECT_TRUE(refreshed->changed);
    EXPECT_EQ(told, 1);
    const std::optional<MemoryFact> fact = memory_fact_find(memory, 0, "build.musl");
    ASSERT_TRUE(fact && fact->file_stamp);
    // New stamps are no new text, so the revision stays and an edit prepared against revision 1
    // still fits.
    EXPECT_EQ(fact->revision, 1u);
    EXPECT_EQ(fact->file_stamp->size, fs::file_size(root / "README.md"));
    EXPECT_TRUE(fact->va.has_value());
    // The refreshed stamps are on disk: a fresh read of the file sees them current.
    SessionMemory again;
    // A second memory with no state in common with the first, pointed at the same project file and
    // with the global store off.
    again.project_root = root;
    again.stores.at(MemoryScope::Project).path = MemoryPathResolved{dir / "project.jsonl"};
    again.stores.at(MemoryScope::Global).path = MemoryPathOff{};
    EXPECT_EQ(said(memory_fact_restamp(again, MemoryScope::Project, "build.musl", 1)),
              "`build.musl` stamps are already current (revision 1)");

    // The fact is at revision 1, so a guard of 7 is a conflict. It is reported as its own kind of
    // error, apart from a fact that does not exist, as in the next call.
    const MemoryWriteResult stale = memory_fact_restamp(memory, MemoryScope::Project, "build.musl", 7);
    ASSERT_FALSE(stale);
    EXPECT_TRUE(std::holds_alternative<MemoryWriteConflict>(stale.error().what));
    EXPECT_EQ(said(memory_fact_restamp(memory, MemoryScope::Global, "build.musl", 1)),
              "error: no fact `build.musl` in the global memory");

    fs::remove(root / "README.md");
    // With the source removed there is nothing to stamp against. This is an error, not a refresh,
    // and none of the three failed calls reaches the listener.
    EXPECT_EQ(said(memory_fact_restamp(memory, MemoryScope::Project, "build.musl", 1)),
              "error: source for `build.musl` is gone: update `--source` or delete it");
    EXPECT_EQ(told, 1);
}

TEST_F(FactUpkeep, JobsLeaveTheirOutcomeInTheSlotAndNotify)
{
    auto shared = std::make_shared<SessionMemory>();
    shared->project_root = root;
    shared->stores.at(MemoryScope::Project).path = MemoryPathResolved{dir / "jobs.jsonl"};
    shared->stores.at(MemoryScope::Global).path = MemoryPathOff{};
    int told = 0;
    shared->memory_change_callback = [&told] { ++told; };
    MemoryJobSlot slot;
    // The outcome is in the slot when the call returns, so it can be read right away.
    memory_job_run(shared, slot, MemoryForgetJob{"nothing.here", MEMORY_SCOPE_EITHER, false, 0});
    ASSERT_TRUE(std::holds_alternative<MemoryWriteError>(slot.outcome));
    EXPECT_EQ(memory_write_error_display(std::get<MemoryWriteError>(slot.outcome)), "no fact `nothing.here` in the memory");
    // A job tells the listener even when it fails, unlike the failed restamps called directly
    // above: whoever waits for the slot has to hear of the error too.
    EXPECT_EQ(told, 1);
    memory_job_run(shared, slot, MemorySaveJob{save("a.b", "one fact")});
    // The same slot is used again, so the earlier error is replaced by the new text; if the save
    // had failed, std::get would throw here.
    EXPECT_EQ(std::get<std::string>(slot.outcome), "remembered `a.b` (project, revision 1)");
    memory_job_run(shared, slot, MemoryReloadJob{});
    // One notice for each of the three jobs. The save changes the memory and also finishes a job,
    // but it adds just one.
    EXPECT_EQ(told, 3);
}

} // namespace
} // namespace quarnel::agent
