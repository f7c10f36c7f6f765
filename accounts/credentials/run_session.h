// accounts/credentials/run_session.h: the run's session record and the data paths a run needs (the
// agents folders, the session slot a run starts with); pure decisions over an environment
// source, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "state/env_source.h"

namespace quarnel::accounts {

// The session a run records into. The journal file is not touched here: its first write
// creates it, and reports a directory that could not be made.
struct SessionRecord {
    std::filesystem::path journal;
    std::filesystem::path project_dir;
    std::string first_text;
    std::string second_text;
};

std::shared_ptr<SessionRecord> session_record_new(std::filesystem::path journal, std::filesystem::path project_dir,
                                                  std::string first_text, std::string second_text);

// Names a new journal in the project's session directory (the journal writer's chooser, which
// holds the name it gives until the journal is made).
using JournalNamer = std::function<std::filesystem::path(const std::filesystem::path& session_dir)>;

// The run's session: none, a record, or a failure with one line of text.
struct RunSessionSlot {
    std::shared_ptr<SessionRecord> session;
    std::optional<std::string> failure;

    bool is_empty() const { return !session && !failure; }
};

// What the command line says about the run's session.
struct RunSessionRequest {
    bool no_session = false;
    std::optional<std::string> swarm_journal; // --swarm-journal PATH
};

// The definition folders of subagents, user level first: the configuration directory's
// `agents` (when there is one), then the project's `.quarnel/agents`.
std::vector<std::filesystem::path> agents_dirs(const state::EnvSource& env, const std::filesystem::path& project_dir);

// The session slot a run uses. A slot that already holds a session or a failure, and
// --no-session, keep the current slot. A swarm member records into its given journal (its
// parent directories are made when possible); otherwise a new journal under the data
// directory's sessions folder of the project, named by `name_journal`; without a data directory
// the run has no session.
RunSessionSlot run_session_open(const RunSessionRequest& request, const state::EnvSource& env,
                                const std::filesystem::path& project_dir, const std::string& first_text,
                                const std::string& second_text, RunSessionSlot current,
                                const JournalNamer& name_journal);

} // namespace quarnel::accounts
