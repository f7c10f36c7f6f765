// The skills and books windows' workers: one running job per class with the newest waiting,
// a third changes job refused, and a thread that cannot start answered as the job's failure, so
// no window waits for good.
#include "session/app_event.h"
#include "tui/books_jobs.h"
#include "tui/skills_jobs.h"

#include "app/books_window.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <deque>

namespace quarnel::tui {
namespace {

// Threads held back until the test runs them.
struct HeldThreads {
    std::deque<std::move_only_function<void()>> bodies;
    bool refuse = false;
    // The returned function keeps a pointer to this object, so the object must stay in place and
    // outlive any worker given the function.
    SkillsThreadStart start()
    {
        return [this](std::string_view, std::move_only_function<void()> body) -> Result<void> {
            // Read at each call, not when start() is called, so a test can turn refusals on and
            // off for a worker it has already made.
            if (refuse)
                return std::unexpected(Error::invalid("Resource temporarily unavailable"));
            bodies.push_back(std::move(body));
            return {};
        };
    }
    void run_all()
    {
        while (!bodies.empty()) {
            // Taken out of the queue before it is called, since a body may start another thread
            // and so append here; the loop then runs that one too.
            auto body = std::move(bodies.front());
            bodies.pop_front();
            body();
        }
    }
};

app::SkillsJob search(const std::string& query)
{
    app::SkillsJob job;
    job.kind = app::SkillsJobKind::Search;
    job.query = query;
    return job;
}

TEST(SkillsWorker, TheNewestWaitingJobWinsAndAThirdChangeIsRefused)
{
    // A catalogue that cannot be reached: every list answers with the local skills and a note.
    const test::TempDir project;
    const auto service = std::make_shared<agent::SkillsService>(std::make_shared<agent::SkillsContext>(
        project.path() / "store", project.path(), "http://127.0.0.1:1"));
    std::vector<session::AppEventSkillsUpdated> posted;
    HeldThreads threads;
    const app::SkillsJobSpawner worker =
        skills_worker_make(service, [&](session::AppEventSkillsUpdated answer) {
            posted.push_back(std::move(answer));
            return true;
        }, threads.start());
    // No body runs until run_all, so the order is fixed: 1 takes the search slot, 2 waits, and 3
    // takes the place of 2.
    worker(1, search("a"));
    worker(2, search("b"));
    worker(3, search("c"));
    EXPECT_EQ(threads.bodies.size(), 1u) << "one thread per class of job";
    app::SkillsJob changes;
    changes.kind = app::SkillsJobKind::Changes;
    // Changes are a class of their own, so the held search does not block them: 4 starts, 5 waits
    // and 6 is turned away. Unlike a search, a waiting change is not replaced by a newer one.
    worker(4, changes);
    worker(5, changes);
    worker(6, changes);
    // With every body still held, this answer can only have been posted from within the call to
    // the worker.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].kind, session::SkillsResultKind::ChangesDone);
    EXPECT_EQ(posted[0].message, "skills changes are already queued; retry after they finish");
    EXPECT_EQ(posted[0].boxed, 6u);
    posted.clear();
    threads.run_all();
    std::vector<uint64_t> lists;
    // The changes jobs share this sink, so only the list answers are counted; each must carry its
    // request number, which is dereferenced here.
    for (const auto& answer : posted)
        if (answer.kind == session::SkillsResultKind::List)
            lists.push_back(*answer.boxed);
    EXPECT_EQ(lists, (std::vector<uint64_t>{1, 3})) << "the second search was replaced by the third";

    threads.refuse = true;
    posted.clear();
    worker(7, search("d"));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].error, "cannot start skills worker: Resource temporarily unavailable");
    threads.refuse = false;
    worker(8, search("e"));
    // run_all emptied the queue and the refused start added nothing, so the one body is that of
    // request 8. Had 7 kept the slot, 8 would wait and the count would be 0.
    EXPECT_EQ(threads.bodies.size(), 1u) << "the slot was free again after the refusal";
}

TEST(BooksWorker, AThreadThatCannotStartIsAFailedResult)
{
    std::vector<session::AppEventBooksUpdate> posted;
    const app::BooksJobSpawner spawner = books_job_spawner_make(
        nullptr,
        [&](session::AppEventBooksUpdate result) {
            posted.push_back(std::move(result));
            return true;
        },
        [](std::string_view, std::move_only_function<void()>) -> Result<void> {
            return std::unexpected(Error::invalid("no threads"));
        });
    app::BooksWindow window;
    window.job_spawner = spawner;
    // The start function drops the body and fails at once, so the result is already posted when
    // this call returns.
    app::books_job_post(window, {app::BooksJobKind::Apply, {"a"}, {}});
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].kind, session::BooksResultKind::Applied);
    EXPECT_EQ(posted[0].error, "the books worker did not start: no threads");
    // Applied to the window, the failure ends "Applying".
    app::books_window_apply_result(window, posted[0]);
    EXPECT_EQ(window.status.kind, app::BooksStatusKind::Error);

    posted.clear();
    app::books_job_post(window, {app::BooksJobKind::Load, {}, {}});
    ASSERT_EQ(posted.size(), 1u);
    // The failure carries the tag of the window's own list request, which ties it to the load
    // being waited for.
    EXPECT_EQ(posted[0].tag, window.list_request);
    app::books_window_apply_result(window, posted[0]);
    EXPECT_EQ(window.status.kind, app::BooksStatusKind::Error);
    EXPECT_FALSE(window.awaiting_list);
}

} // namespace
} // namespace quarnel::tui
