// session/run/checkout/session_checkout.h: which conversation a run continues and in which
// directory it works: a fresh session, a parent's journal, the latest session of the directory
// (-c) or a named one (--resume), looked for in every project's folder when this directory does
// not hold it. Runs once on the main thread before the session set-up; may change the process's
// current directory.
#pragma once

#include "session/invocation.h"
#include "state/env_source.h"
#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quarnel::session {

// The state the session journal builds when it reads a journal; its contents are the
// journal's own and travel through the checkout untouched.
class JournalSessionState {
public:
    virtual ~JournalSessionState() = default;
};

// A journal read for a run. The count of damaged records passed over and the read-only mark
// (a newer version wrote into the journal) are for the caller to report.
struct ResumedSession {
    std::filesystem::path journal;
    uint64_t damaged_records = 0;
    bool read_only = false;
    std::shared_ptr<JournalSessionState> state;
    // When the branch's newest record was written, Unix ms; 0 when unknown.
    uint64_t last_record_ms = 0;
};

// How much of the journal is read: the terminal UI reads the state records and leaves the
// conversation to the index (Lazy); the one-shot run loads the whole current branch (Whole) and
// replays its recorded folds on it (agent/fold_replay.h) before anything else reads it, so the
// results those folds clear may be read already cleared.
enum class JournalLoad : uint8_t { Whole = 0, Lazy = 1 };

// What the checkout asks of the session journal. Installed by the journal; until then every
// operation fails with "the session journal: not available yet".
class RunJournalReader {
public:
    virtual ~RunJournalReader() = default;
    // The working directory of the journal's opening record; none when the file cannot be read,
    // its first line is no opening record, or the directory is empty.
    virtual Result<std::optional<std::filesystem::path>> recorded_dir(const std::filesystem::path& journal) = 0;
    // The session state of the journal's current branch, read as `load` says.
    virtual Result<ResumedSession> load(const std::filesystem::path& journal, JournalLoad load) = 0;
};

void run_journal_reader_install(std::shared_ptr<RunJournalReader> reader);
// The installed reader, or the one that answers "not available yet".
std::shared_ptr<RunJournalReader> run_journal_reader();

// No journal to continue: the run starts a new session in `dir`.
struct CheckoutFresh {
    std::filesystem::path dir;
    bool operator==(const CheckoutFresh&) const = default;
};

// A journal to continue, and the directory the run works in.
struct CheckoutOpened {
    ResumedSession session;
    std::filesystem::path dir;
};

// One line in the UI language; the caller writes it as its error and ends.
struct CheckoutFailed {
    std::string message;
    bool operator==(const CheckoutFailed&) const = default;
};

using RunSessionCheckout = std::variant<CheckoutFresh, CheckoutOpened, CheckoutFailed>;

// Decides the run's session: --no-session, the parent's journal (--swarm-journal), --resume ID,
// -c, else fresh. `cwd` is the process's current directory.
RunSessionCheckout run_session_checkout(const Invocation& invocation, const state::EnvSource& env,
                                        const std::filesystem::path& cwd, JournalLoad load);

// Looks for session `id` in every project folder under `data_dir`/sessions and enters the
// directory it was recorded in, recreating a removed git worktree on its branch. May change the
// process's current directory; writes the worktree lines ("resume: ...") to standard error.
RunSessionCheckout session_resume_any_directory(const std::filesystem::path& data_dir, std::string_view id,
                                                JournalLoad load);

// Reads the journal through the installed reader; a failure is "{journal}: {error}".
Result<ResumedSession> session_journal_open_for_run(const std::filesystem::path& journal, JournalLoad load);

// The session journal of the project folder named by `id`: the journal whose name is exactly the
// id, else the only one whose name begins with it; none when none or several do.
std::optional<std::filesystem::path> project_session_select(const std::filesystem::path& session_dir,
                                                            std::string_view id);

} // namespace quarnel::session
