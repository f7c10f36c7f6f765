/*
 * Tells whether an environment variable names this process's parent, by parsing the variable's id
 * and comparing it with the one Linux's /proc reports at each call.
 */
#include "session/oneshot/task_parent.h"

#include "session/oneshot/task_events.h"
#include "text/number.h"

#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace quarnel::session {

namespace {

// The parent's id from the process's own stat record: the fourth field, after the command
// name in parentheses (which may itself hold blanks and parentheses).
std::optional<uint32_t> own_parent_pid()
{
    std::ifstream stat("/proc/self/stat");
    std::string record;
    if (!stat || !std::getline(stat, record))
        return std::nullopt;
    // The last ')' ends the name: "7 (a) b) S 42" leaves " S 42", while the first would leave "b)"
    // to be read as the state.
    const size_t close = record.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(record.substr(close + 1));
    std::string state;
    uint64_t ppid = 0;
    if (!(rest >> state >> ppid) || ppid > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    return static_cast<uint32_t>(ppid);
}

} // namespace

std::optional<uint32_t> task_parent_pid_parse(std::string_view text)
{
    const std::optional<uint64_t> value = text::parse_u64(text, text::LeadingPlus::allowed);
    // Checked before the cast, which would wrap 4294967297 to 1, another process's id.
    if (!value || *value > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    return static_cast<uint32_t>(*value);
}

std::pair<bool, uint32_t> env_pid_is_parent(const state::EnvSource& env, std::string_view name)
{
    const std::optional<std::string> value = env.var(name);
    if (!value)
        return {false, 0};
    const std::optional<uint32_t> pid = task_parent_pid_parse(*value);
    if (!pid)
        return {false, 0};
    const std::optional<uint32_t> parent = own_parent_pid();
    // With "+42" set, parent 42 gives (true, 42); parent 1 or an unreadable record gives (false,
    // 42).
    return {parent && *parent == *pid, *pid};
}

} // namespace quarnel::session
