/*
 * Finds one session journal by name, first by equality and then by the start of the name. Both
 * searches work on a sorted list, so the answer does not depend on the order the file system
 * gives. They differ when several names share the prefix: the first function takes the lowest, the
 * second gives none.
 */
#include "lean/audit_select.h"

#include "platform/file.h"
#include "state/sort.h"
#include "text/utf8.h"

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
        // The 6 taken off is the length of `.jsonl`, so `a1.jsonl` is kept as `a1`; the returns
        // below put the extension back.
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

std::optional<std::filesystem::path> session_find_by_id(const std::filesystem::path& sessions_dir, std::string_view id)
{
    // Equality is tried over the whole list first, so an id that equals one file name and begins
    // another, as `a` does with `a` and `ab`, is not taken as ambiguous.
    const std::vector<std::filesystem::path> journals = state::read_dir_sorted(sessions_dir);
    for (const std::filesystem::path& journal : journals)
        if (journal.filename().native() == id)
            return journal;
    std::optional<std::filesystem::path> found;
    for (const std::filesystem::path& journal : journals) {
        const std::string name = journal.filename().string();
        if (!text::utf8_is_valid(name) || !std::string_view(name).starts_with(id))
            continue;
        if (found)
            return std::nullopt; // a second match: the id is ambiguous
        found = journal;
    }
    return found;
}

} // namespace quarnel::lean
