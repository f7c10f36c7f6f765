// session/run/checkout/session_checkout.cpp: the run's session checkout and the resume of a
// session recorded in another directory.
#include "session/run/checkout/session_checkout.h"

#include "session/run/checkout/worktree_records.h"
#include "agent/journal/record_reads.h"
#include "agent/repo_probe.h"
#include "agent/sessions/catalog.h"
#include "agent/sessions/resume_messages.h"
#include "state/fs/dirs.h"
#include "state/fs/session_dir.h"
#include "state/lang/lang.h"
#include "state/sort.h"
#include "platform/file.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace quarnel::session {
namespace fs = std::filesystem;

namespace {

// Answers both reader operations with one and the same error, so callers of run_journal_reader()
// handle an ordinary failed Result and need no check for a null reader.
class JournalNotAvailable final : public RunJournalReader {
public:
    Result<std::optional<fs::path>> recorded_dir(const fs::path&) override { return std::unexpected(unavailable()); }
    Result<ResumedSession> load(const fs::path&, JournalLoad) override { return std::unexpected(unavailable()); }

private:
    static Error unavailable() { return Error::not_available("the session journal"); }
};

// Guards reader_slot(). Both are function-local statics, built on first use, so an install made
// while other files' globals are still being set up finds them ready.
std::mutex& reader_lock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<RunJournalReader>& reader_slot()
{
    static std::shared_ptr<RunJournalReader> reader;
    return reader;
}

// The message is passed on as it is, because session_journal_open_for_run has already put the
// journal's path in front of it.
RunSessionCheckout opened_or_failed(const fs::path& journal, JournalLoad load, fs::path dir)
{
    Result<ResumedSession> session = session_journal_open_for_run(journal, load);
    if (!session)
        return CheckoutFailed{session.error().message()};
    return CheckoutOpened{std::move(*session), std::move(dir)};
}

// Looks at the path itself without following a final symbolic link, so a link to a directory
// answers false, as does a missing path.
bool checkout_is_real_dir(const fs::path& path)
{
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec)) && !ec;
}

// Follows symbolic links, unlike checkout_is_real_dir, and accepts whatever exists and is not a
// directory.
bool checkout_is_file(const fs::path& path)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

// The current directory belongs to the whole process, so after a success every relative path
// resolves against `dir`.
bool checkout_enter_dir(const fs::path& dir)
{
    std::error_code ec;
    fs::current_path(dir, ec);
    return !ec;
}

void write_stderr_line(std::string_view line)
{
    std::string text(line);
    text += '\n';
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
    (void)std::fflush(stderr);
}

// One journal found by the search, and the directory it was recorded in.
struct JournalMatch {
    fs::path journal;
    // None when the reader found no directory in the journal; the search then falls back on the
    // journal's folder for its messages.
    std::optional<fs::path> recorded;
};

std::string file_name_text(const fs::path& path) { return path.filename().string(); }

} // namespace

// Installing a null pointer removes the reader: run_journal_reader() then answers with
// JournalNotAvailable again.
void run_journal_reader_install(std::shared_ptr<RunJournalReader> reader)
{
    const std::lock_guard guard(reader_lock());
    reader_slot() = std::move(reader);
}

// Returns a counted copy, so a caller's reader stays alive when another install replaces it, and
// the reader's slow work runs outside the lock.
std::shared_ptr<RunJournalReader> run_journal_reader()
{
    const std::lock_guard guard(reader_lock());
    if (!reader_slot())
        return std::make_shared<JournalNotAvailable>();
    return reader_slot();
}

// Adds the path to the message but keeps the error's kind, so a caller can still tell failures
// apart by kind.
Result<ResumedSession> session_journal_open_for_run(const fs::path& journal, JournalLoad load)
{
    Result<ResumedSession> session = run_journal_reader()->load(journal, load);
    if (!session)
        return std::unexpected(Error(session.error().kind(), journal.string() + ": " + session.error().message()));
    return session;
}

// An exact name wins at once, even after prefix matches were counted. With ab1.jsonl and
// ab12.jsonl in the folder, "ab1" gives the first, "ab12" the second, and "ab" counts two and
// gives none. An empty id is a prefix of every name, so callers must refuse it first.
std::optional<fs::path> project_session_select(const fs::path& session_dir, std::string_view id)
{
    std::optional<fs::path> prefixed;
    size_t prefix_count = 0;
    for (const fs::path& journal : state::read_dir_sorted(session_dir)) {
        // Beside each journal lie its index and lock file, whose names begin with the id too.
        if (journal.extension() != ".jsonl")
            continue;
        const std::string stem = journal.stem().string();
        if (stem == id)
            return journal;
        if (std::string_view(stem).starts_with(id)) {
            ++prefix_count;
            prefixed = journal;
        }
    }
    // Zero and several matches look the same to the caller, which then widens the search to all
    // project folders.
    if (prefix_count != 1)
        return std::nullopt;
    return prefixed;
}

// The options are tried in a fixed order and the first one set decides alone: --resume, for
// example, hides -c. Apart from the search over all folders, the paths leave the current directory
// unchanged and answer with `cwd`.
RunSessionCheckout run_session_checkout(const Invocation& invocation, const state::EnvSource& env, const fs::path& cwd,
                                        JournalLoad load)
{
    if (invocation.no_session)
        return CheckoutFresh{cwd};
    if (invocation.swarm_journal) {
        const fs::path journal(*invocation.swarm_journal);
        // A parent's journal that does not exist yet is no error: the run starts fresh, and
        // --resume and -c are not looked at.
        if (checkout_is_file(journal))
            return opened_or_failed(journal, load, cwd);
        return CheckoutFresh{cwd};
    }
    const std::optional<fs::path> data = state::data_dir_from_env(env);
    if (!data)
        return CheckoutFresh{cwd};
    const fs::path session_dir = state::session_dir_for_project(*data, cwd);
    if (invocation.resume) {
        const std::string& id = *invocation.resume;
        // Stopped here because both searches below match by prefix, and an empty id would match
        // every journal.
        if (id.empty())
            return CheckoutFresh{cwd};
        if (std::optional<fs::path> journal = project_session_select(session_dir, id))
            return opened_or_failed(*journal, load, cwd);
        return session_resume_any_directory(*data, id, load);
    }
    if (invocation.continue_last) {
        const std::optional<fs::path> newest = agent::session_catalog_latest(session_dir);
        if (!newest)
            return CheckoutFresh{cwd};
        return opened_or_failed(*newest, load, cwd);
    }
    return CheckoutFresh{cwd};
}

// Works in stages: find the journals, ask the reader where each was recorded, settle on one, then
// enter its directory or recreate it. The directory is entered before the journal is loaded, and a
// failed load does not change it back.
RunSessionCheckout session_resume_any_directory(const fs::path& data_dir, std::string_view id, JournalLoad load)
{
    // Search: an exact name ends it at once; prefix matches are gathered from every folder.
    std::optional<fs::path> exact;
    std::vector<fs::path> prefixed;
    agent::DirEntryPaths projects(data_dir / "sessions");
    while (!exact) {
        std::optional<fs::path> project = projects.next();
        if (!project)
            break;
        // Loose files and symbolic links under sessions are passed over; only real project folders
        // are read.
        if (!checkout_is_real_dir(*project))
            continue;
        for (fs::path& journal : state::read_dir_sorted(*project)) {
            const std::string name = file_name_text(journal);
            // Accepts the id with or without its ending, so "ab1" and "ab1.jsonl" both find
            // ab1.jsonl.
            if (name == id || name == std::string(id) + ".jsonl") {
                exact = std::move(journal);
                // Leaves the inner loop only; the outer one ends because `exact` is now set.
                break;
            }
            if (std::string_view(name).starts_with(id) && journal.extension() == ".jsonl")
                prefixed.push_back(std::move(journal));
        }
    }
    std::vector<fs::path> found;
    if (exact) {
        found.push_back(std::move(*exact));
    } else {
        // Matches arrive folder by folder in listing order. Sorting them fixes the order in which
        // the ambiguity message names their directories.
        std::sort(prefixed.begin(), prefixed.end(), agent::journal_path_less);
        found = std::move(prefixed);
    }
    if (found.empty())
        return CheckoutFailed{agent::session_resume_error(state::lang_translates_now(), id)};

    const std::shared_ptr<RunJournalReader> reader = run_journal_reader();
    std::vector<JournalMatch> matches;
    for (fs::path& journal : found) {
        Result<std::optional<fs::path>> recorded = reader->recorded_dir(journal);
        // One journal whose directory cannot be asked for ends the whole resume, even when other
        // matches could be read.
        if (!recorded)
            return CheckoutFailed{journal.string() + ": " + recorded.error().message()};
        matches.push_back({std::move(journal), std::move(*recorded)});
    }

    // Several journals never open one of them; only the message differs. Matches recorded in /a,
    // /a and /b leave two distinct directories, which the message lists; three matches all in /a
    // leave one, and the plain resume error is given.
    if (matches.size() > 1) {
        std::vector<fs::path> dirs;
        for (const JournalMatch& match : matches) {
            fs::path dir = match.recorded ? *match.recorded : match.journal.parent_path();
            const bool seen = std::any_of(dirs.begin(), dirs.end(),
                                          [&](const fs::path& other) { return agent::path_components_equal(other, dir); });
            if (!seen)
                dirs.push_back(std::move(dir));
        }
        if (dirs.size() == 1)
            return CheckoutFailed{agent::session_resume_error(state::lang_translates_now(), id)};
        return CheckoutFailed{agent::resume_ambiguous_message(state::lang_translates_now(), id, dirs)};
    }

    // Exactly one match is left here: an empty result and several matches have both returned
    // above.
    const JournalMatch& match = matches.front();
    if (!match.recorded)
        return CheckoutFailed{agent::resume_dir_gone_message(state::lang_translates_now(), id, match.journal.parent_path())};
    const fs::path& dir = *match.recorded;
    // A directory that exists but cannot be entered fails at once; recreating a worktree is tried
    // only when no real directory stands at the path.
    if (checkout_is_real_dir(dir)) {
        if (!checkout_enter_dir(dir))
            return CheckoutFailed{agent::resume_dir_gone_message(state::lang_translates_now(), id, dir)};
        return opened_or_failed(match.journal, load, dir);
    }
    std::optional<WorktreeRecovery> recovery = worktree_recover(dir);
    if (!recovery)
        return CheckoutFailed{agent::resume_dir_gone_message(state::lang_translates_now(), id, dir)};
    // Written before the load, so the user learns of the changed directory even when the journal
    // then fails to open.
    write_stderr_line(recovery->line);
    // The recovered directory can be the repository instead of the recorded one, so it is taken
    // from the recovery and not from `dir`.
    return opened_or_failed(match.journal, load, std::move(recovery->dir));
}

} // namespace quarnel::session
