// session/run/checkout/journal_reader.h: the session journal as the run's checkout reads it, and
// the journal a one-shot run keeps: a resumed session's or a new one in the project's session
// directory. The run's main thread.
#pragma once

#include "agent/journal/live_session.h"
#include "agent/request_buffer.h"
#include "session/invocation.h"
#include "session/run/checkout/session_checkout.h"
#include "state/env_source.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::session {

// The loaded session that travels through the checkout.
class RunJournalState final : public JournalSessionState {
public:
    explicit RunJournalState(agent::LoadedSession loaded_) : loaded(std::move(loaded_)) {}
    agent::LoadedSession loaded;
    agent::BodyRoomAhead body_room; // the buffer of the first request's body, while it is made
};

// The reader the journal installs for the checkout.
std::shared_ptr<RunJournalReader> run_journal_reader_standard();

// The journal of a run: the resumed one (its history handed to `history`, and to `body_room` the
// buffer made ahead for its first body, when one is), else a new one, pending until the first
// write, in the project's session directory; none with --no-session or no data directory.
// `notice` gets the read-only fork's notice.
std::unique_ptr<agent::LiveSession> run_journal_session(const Invocation& invocation, RunSessionCheckout& checkout,
                                                        const state::EnvSource& env, const std::filesystem::path& dir,
                                                        const std::string& model,
                                                        std::vector<ai::ChatMessage>& history,
                                                        std::optional<std::string>& notice,
                                                        agent::BodyRoomAhead* body_room = nullptr);

// Journals the turn's end (the history past the session's anchor with the usage and stamps the
// recorder kept, then every piece of state that changed, the todo steps among them), then what
// `after` records (the agent's state beside the history), and closes the journal; the error line
// "the session was not written: {}" on failure, else `after`'s own line.
// `goal`, when given, is the standing goal as the run's engine left it (its record and goal log
// follow it); none leaves the recorded goal as it is.
std::optional<std::string> run_journal_record(agent::LiveSession& session, const std::vector<ai::ChatMessage>& history,
                                              const std::vector<agent::TodoStep>& steps,
                                              const std::function<std::optional<std::string>()>& after = {},
                                              const std::optional<agent::GoalView>* goal = nullptr);

} // namespace quarnel::session
