// tui/books_jobs.h: the books window's jobs: each runs on a "quarnel-books" thread of its own
// against the session's books and posts its results to the UI's channel in order (a load: the
// shelf text, an early list, the list). A job whose thread cannot start posts its failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "app/fwd.h"
#include "platform/error.h"
#include "session/fwd.h"
#include "tools/books/books_context.h"
#include "app/books_window_state.h"

namespace quarnel::tui {

// Starts a thread; a stand-in in tests.
using BooksThreadStart = std::function<Result<void>(std::string_view name, std::move_only_function<void()> body)>;
// Posts one result; false once the UI has gone.
using BooksPost = std::function<bool(session::AppEventBooksUpdate)>;

// Runs one job on the calling thread.
void books_job_run(tools::books::BooksContext& context, const std::shared_ptr<tools::books::BooksContext>& shared,
                   uint64_t number, const app::BooksJob& job, const BooksPost& post);

app::BooksJobSpawner books_job_spawner_make(std::shared_ptr<tools::books::BooksContext> context, BooksPost post,
                                            BooksThreadStart start);

// Gives the window its spawner over the session's books; none without them.
void books_window_install(app::AppState& state, std::shared_ptr<tools::books::BooksContext> context);

} // namespace quarnel::tui
