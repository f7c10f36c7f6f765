#include "accounts/credentials/run_session.h"

#include "state/fs/dirs.h"
#include "state/fs/session_dir.h"
#include "platform/file.h"

#include <string>

namespace quarnel::accounts {

namespace fs = std::filesystem;

namespace {

// Journals are private to their owner.
constexpr unsigned SESSION_DIR_MODE = 0700;

} // namespace

std::shared_ptr<SessionRecord> session_record_new(fs::path journal, fs::path project_dir, std::string first_text,
                                                  std::string second_text)
{
    return std::make_shared<SessionRecord>(
        SessionRecord{std::move(journal), std::move(project_dir), std::move(first_text), std::move(second_text)});
}

std::vector<fs::path> agents_dirs(const state::EnvSource& env, const fs::path& project_dir)
{
    std::vector<fs::path> dirs;
    if (auto config = state::config_dir_from_env(env))
        dirs.push_back(*config / "agents");
    dirs.push_back(project_dir / ".quarnel" / "agents");
    return dirs;
}

RunSessionSlot run_session_open(const RunSessionRequest& request, const state::EnvSource& env, const fs::path& project_dir,
                                const std::string& first_text, const std::string& second_text,
                                RunSessionSlot current, const JournalNamer& name_journal)
{
    if (!current.is_empty() || request.no_session)
        return current;
    if (request.swarm_journal) {
        const fs::path journal(*request.swarm_journal);
        if (journal.has_parent_path())
            (void)platform::create_directories(journal.parent_path(), SESSION_DIR_MODE); // the first write reports it
        return {session_record_new(journal, project_dir, first_text, second_text), std::nullopt};
    }
    const std::optional<fs::path> data = state::data_dir_from_env(env);
    if (!data)
        return {};
    const fs::path dir = state::session_dir_for_project(*data, project_dir);
    return {session_record_new(name_journal(dir), project_dir, first_text, second_text), std::nullopt};
}

} // namespace quarnel::accounts
