#include "session/run/checkout/journal_reader.h"

#include "agent/journal/record_reads.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/file_stat.h"
#include "platform/large_pages.h"
#include "state/fs/dirs.h"
#include "state/fs/session_dir.h"
#include "state/lang/lang.h"

namespace quarnel::session {

namespace fs = std::filesystem;

namespace {

// A journal from this size on is read into room made at once (its history's allocations take
// about as many bytes as its lines).
constexpr uintmax_t LARGE_HISTORY = uintmax_t{4} << 20;
// How long memory freed in a virtual machine that gives it back is still its own: its kernel
// reports free memory to the host every few seconds, and large pages freed were found taken back
// from about 0.9 s on (and never within 0.7 s).
constexpr int64_t MEMORY_KEPT_NS = 750'000'000;

class StandardJournalReader final : public RunJournalReader {
public:
    Result<std::optional<fs::path>> recorded_dir(const fs::path& journal) override
    {
        std::error_code error;
        if (!fs::is_regular_file(journal, error))
            return std::unexpected(Error(ErrorKind::NotFound, journal.string() + ": no such session journal"));
        const std::optional<std::string> dir = agent::session_journal_start_dir(journal);
        if (!dir)
            return std::nullopt;
        return fs::path(*dir);
    }

    Result<ResumedSession> load(const fs::path& journal, JournalLoad how) override
    {
        // A run that reads the whole history and ends soon after: a long session's history is
        // megabytes of small allocations, given room backed by large pages at once. They take
        // about as many bytes as its lines, and what they are read from (the branch's checkpoint,
        // or the records of a replay) about as many again: room for the lines alone left a
        // 10,000-turn resume 1,500 page faults in the allocator.
        uint64_t bytes = 0;
        int64_t written_ns = 0;
        if (how == JournalLoad::Whole)
            if (const Result<platform::PathFacts> facts = platform::path_facts(journal, platform::FollowLinks::Yes)) {
                bytes = facts->size;
                written_ns = facts->modified_ns;
            }
        // Where the host takes back the memory freed about a second ago, large pages are asked for
        // only while what the run that wrote the journal last freed is likely still at hand. The
        // journal's age comes first: right after the last run, the system is not asked at all.
        if (bytes >= LARGE_HISTORY && platform::file_clock_ns() - written_ns > MEMORY_KEPT_NS &&
            platform::free_memory_given_back())
            platform::large_pages_forgo();
        const platform::HeapRoom room(bytes < LARGE_HISTORY ? 0 : static_cast<size_t>(2 * bytes));
        // The run replays the history's recorded folds before anything reads it: the results they
        // clear may come cleared.
        agent::LoadedSession loaded = QUARNEL_TRY(agent::session_load_branch(
            journal, how == JournalLoad::Whole ? agent::FoldClearedResults::Cleared : agent::FoldClearedResults::AsRecorded));
        ResumedSession resumed;
        resumed.journal = journal;
        resumed.damaged_records = loaded.damaged;
        resumed.read_only = loaded.session->readonly_from.has_value();
        resumed.last_record_ms = loaded.last_record_ms;
        auto state = std::make_shared<RunJournalState>(std::move(loaded));
        // The run's first request carries this whole history: its buffer is made while the run
        // sets up.
        if (how == JournalLoad::Whole) {
            const std::optional<agent::HistoryFacts>& facts = state->loaded.session->loaded_facts;
            state->body_room =
                agent::body_room_ahead_start(state->loaded.history, facts && facts->counts ? &*facts->counts : nullptr,
                                             state->loaded.cleared_bytes);
        }
        resumed.state = std::move(state);
        return resumed;
    }
};

} // namespace

std::shared_ptr<RunJournalReader> run_journal_reader_standard() { return std::make_shared<StandardJournalReader>(); }

std::unique_ptr<agent::LiveSession> run_journal_session(const Invocation& invocation, RunSessionCheckout& checkout,
                                                        const state::EnvSource& env, const fs::path& dir,
                                                        const std::string& model,
                                                        std::vector<ai::ChatMessage>& history,
                                                        std::optional<std::string>& notice,
                                                        agent::BodyRoomAhead* body_room)
{
    if (auto* opened = std::get_if<CheckoutOpened>(&checkout))
        if (auto* state = dynamic_cast<RunJournalState*>(opened->session.state.get())) {
            history = std::move(state->loaded.history);
            if (body_room)
                *body_room = std::move(state->body_room);
            notice = agent::session_readonly_notice(*state->loaded.session);
            return std::move(state->loaded.session);
        }
    if (invocation.no_session)
        return nullptr;
    // A swarm member's first turn begins the journal its later turns go on from, where the swarm
    // reads it back.
    if (invocation.swarm_journal) {
        const fs::path journal(*invocation.swarm_journal);
        if (journal.has_parent_path())
            (void)platform::create_directories(journal.parent_path(), 0700); // the first write reports it
        return std::make_unique<agent::LiveSession>(journal, dir.string(), model);
    }
    const std::optional<fs::path> data = state::data_dir_from_env(env);
    if (!data)
        return nullptr;
    const fs::path session_dir = state::session_dir_for_project(*data, dir);
    return std::make_unique<agent::LiveSession>(agent::session_journal_name_pick(session_dir, agent::journal_now_ms()),
                                                dir.string(), model);
}

std::optional<std::string> run_journal_record(agent::LiveSession& session, const std::vector<ai::ChatMessage>& history,
                                              const std::vector<agent::TodoStep>& steps,
                                              const std::function<std::optional<std::string>()>& after,
                                              const std::optional<agent::GoalView>* goal)
{
    Result<void> recorded = goal ? agent::session_record_turn_end(session, history, &steps, *goal)
                                 : agent::session_record_turn_end(session, history, &steps);
    std::optional<std::string> after_line;
    if (recorded && after)
        after_line = after();
    Result<void> closed = agent::session_close_journal(session);
    if (!recorded)
        return state::translate_filled("the session was not written: {}", {recorded.error().message()});
    if (!closed)
        return state::translate_filled("the session was not written: {}", {closed.error().message()});
    return after_line;
}

} // namespace quarnel::session
