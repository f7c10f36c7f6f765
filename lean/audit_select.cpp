#include "lean/audit_select.h"

#include "platform/file.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quarnel::lean {

namespace {

// A project never holds more journals than this many worth looking at.
constexpr size_t SESSION_LIST_LIMIT = 100000;

} // namespace

std::optional<std::filesystem::path> lean_audit_select_sessions(const std::filesystem::path& session_dir,
                                                                std::string_view name)
{
    std::vector<std::string> stems;
    const auto listed = platform::list_directory(session_dir, SESSION_LIST_LIMIT, [&](const platform::DirEntry& entry) {
        const std::string_view file = entry.name;
        if (entry.type == platform::EntryType::File && file.ends_with(".jsonl"))
            stems.emplace_back(file.substr(0, file.size() - 6));
        return true;
    });
    if (!listed)
        return std::nullopt;
    std::sort(stems.begin(), stems.end());
    const auto exact = std::find(stems.begin(), stems.end(), name);
    if (exact != stems.end())
        return session_dir / (*exact + ".jsonl");
    for (const std::string& stem : stems)
        if (std::string_view(stem).starts_with(name))
            return session_dir / (stem + ".jsonl");
    return std::nullopt;
}

} // namespace quarnel::lean
