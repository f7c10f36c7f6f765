// tui/books_jobs.cpp: the books window's job threads.
#include "tui/books_jobs.h"
#include "app/app_state.h"

#include "platform/thread_start.h"
#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "session/host_services.h"
#include "tools/books/books_window.h"
#include "app/books_window_state.h"

namespace quarnel::tui {

namespace {

using session::AppEventBooksUpdate;
using session::BooksResultKind;

// Rows whose source is "shelf" get an empty source text; other rows keep theirs.
std::vector<session::BooksEntry> bk_entries_of(const tools::books::LibraryListing& listing)
{
    std::vector<session::BooksEntry> entries;
    for (const tools::books::LibraryRow& row : listing.rows)
        entries.push_back({row.name, row.title, row.source == "shelf" ? std::string() : row.source, 0});
    return entries;
}

// Builds the failure as the same result kind that a success would end with, so the window handles
// one closing kind per job. Only a load carries its number as tag, as its successful results do.
AppEventBooksUpdate bk_failure(uint64_t number, const app::BooksJob& job, std::string text)
{
    AppEventBooksUpdate result;
    result.error = std::move(text);
    switch (job.kind) {
    case app::BooksJobKind::Load: result.tag = number; result.kind = BooksResultKind::Listed; break;
    case app::BooksJobKind::Apply: result.kind = BooksResultKind::Applied; break;
    case app::BooksJobKind::SetShelf: result.kind = BooksResultKind::ShelfSet; break;
    }
    return result;
}

} // namespace

// Both context parameters name the same object when called from the spawner: applying needs the
// shared pointer, while the other jobs work through the reference.
void books_job_run(tools::books::BooksContext& context, const std::shared_ptr<tools::books::BooksContext>& shared,
                   uint64_t number, const app::BooksJob& job, const BooksPost& post)
{
    switch (job.kind) {
    case app::BooksJobKind::Load: {
        // The shelf text is posted before the listing starts, so it does not wait for the
        // libraries and still arrives when the listing fails.
        AppEventBooksUpdate shelf;
        shelf.tag = number;
        shelf.kind = BooksResultKind::ShelfText;
        shelf.text = tools::books::shelf_text(context);
        post(std::move(shelf));
        // The callback holds post and number by reference, so it may only run during this call.
        // Its early list carries the same tag as the final one.
        Result<tools::books::LibraryListing> listed =
            tools::books::libraries_list_with_progress(context, [&](const tools::books::LibraryListing& early) {
                post({number, BooksResultKind::EarlyBooks, bk_entries_of(early), early.on, {}, std::nullopt});
            });
        // The failure still goes out as Listed, closing a load that may already have posted its
        // shelf text and an early list.
        if (!listed) {
            post(bk_failure(number, job, listed.error().message()));
            return;
        }
        post({number, BooksResultKind::Listed, bk_entries_of(*listed), listed->on, {}, std::nullopt});
        return;
    }
    case app::BooksJobKind::Apply: {
        Result<std::string> note = tools::books::set_books_on(shared, job.keys);
        if (!note) {
            post(bk_failure(number, job, note.error().message()));
            return;
        }
        // The keys sent back are the ones the job asked for, not a list read again after the
        // change.
        post({std::nullopt, BooksResultKind::Applied, {}, job.keys, std::move(*note), std::nullopt});
        return;
    }
    case app::BooksJobKind::SetShelf: {
        Result<std::string> changed = tools::books::shelf_change(context, job.shelf);
        if (!changed) {
            post(bk_failure(number, job, changed.error().message()));
            return;
        }
        post({std::nullopt, BooksResultKind::ShelfSet, {}, {}, std::move(*changed), std::nullopt});
        return;
    }
    }
}

app::BooksJobSpawner books_job_spawner_make(std::shared_ptr<tools::books::BooksContext> context, BooksPost post,
                                            BooksThreadStart start)
{
    // The spawner owns the context, the post and the thread starter, so it can be called for many
    // jobs. Its captures are copied, not moved, into each thread body for that reason.
    return [context = std::move(context), post = std::move(post), start = std::move(start)](uint64_t number,
                                                                                          app::BooksJob job) {
        // The job is moved into the thread body before the start's result is known, so this copy
        // is what a failed start reports from.
        const app::BooksJob kept = job;
        // The body holds its own shared pointer and copies, so the context outlives the spawner if
        // a job is still running.
        Result<void> started = start("quarnel-books", [context, post, number, job = std::move(job)] {
            books_job_run(*context, context, number, job, post);
        });
        // The window would wait for this job for good: its failure comes back as its result.
        if (!started)
            post(bk_failure(number, kept, "the books worker did not start: " + started.error().message()));
    };
}

void books_window_install(app::AppState& state, std::shared_ptr<tools::books::BooksContext> context)
{
    app::BooksWindow& window = *state.books_window;
    window.service_name = std::string(tools::books::online_library_name());
    window.title = "books \xC2\xB7 " + window.service_name;
    // The names above are set first, so a window without a context still has its title; only
    // job_spawner is left untouched.
    if (!context)
        return;
    // The sender is looked up at every post rather than kept from installation; without one the
    // post returns false.
    BooksPost post = [](session::AppEventBooksUpdate result) {
        const std::optional<session::AppEventSender> events = session::host_event_sender();
        return events && events->post(std::move(result));
    };
    // Nobody joins a detached thread, so the body must own everything it uses.
    BooksThreadStart start = [](std::string_view name, std::move_only_function<void()> body) {
        return platform::thread_start_detached(name, platform::BACKGROUND_THREAD_STACK, std::move(body));
    };
    window.job_spawner = books_job_spawner_make(std::move(context), std::move(post), std::move(start));
}

} // namespace quarnel::tui
