// tests/tui/goal_log_files.h: where a goal's log and the journal it belongs to lie under a data
// folder, for the program tests that wait on them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace quarnel::test {

// The first "<session>.goal.log" under `data`, at any depth; none while no goal has logged.
inline std::optional<std::filesystem::path> goal_log_under(const std::filesystem::path& data)
{
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(data, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->path().filename().string().ends_with(".goal.log"))
            return it->path();
    return std::nullopt;
}

// The session journal "<session>.jsonl" the goal log `log` sits beside.
inline std::filesystem::path journal_beside_goal_log(const std::filesystem::path& log)
{
    const std::string name = log.filename().string();
    return log.parent_path() / (name.substr(0, name.size() - std::string(".goal.log").size()) + ".jsonl");
}

} // namespace quarnel::test
