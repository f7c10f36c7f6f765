#include "agent/journal/goal_log.h"

#include "json/writer.h"
#include "platform/file.h"

#include <fcntl.h>

namespace quarnel::agent {

std::filesystem::path goal_log_path(const std::filesystem::path& journal)
{
    std::filesystem::path log = journal;
    log.replace_extension("goal.log");
    return log;
}

Result<void> goal_log_reset(const std::filesystem::path& journal)
{
    const std::filesystem::path log = goal_log_path(journal);
    Result<std::optional<platform::EntryType>> type = platform::entry_type(log);
    if (type && !*type)
        return {};
    // Truncating without O_CREAT leaves a log that is not there alone.
    Result<platform::Fd> file =
        platform::open_retrying(log, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0, "empty the goal log");
    if (!file)
        return std::unexpected(file.error());
    return {};
}

Result<void> goal_log_append(const std::filesystem::path& journal, const std::vector<GoalLogEntry>& entries)
{
    if (entries.empty())
        return {};
    json::JsonWriter lines;
    for (const GoalLogEntry& entry : entries) {
        goal_log_entry_write_json(entry, lines);
        lines.buffer.push_back('\n');
        lines.comma_pending = false;
    }
    platform::Fd file = QUARNEL_TRY(platform::open_retrying(
        goal_log_path(journal), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600, "append to the goal log"));
    return platform::write_all(file.get(), lines.buffer);
}

} // namespace quarnel::agent
