/*
 * Keeps a small list of path pairs and one replaceable test behind a single mutex. Names are
 * cleaned lexically both when stored and when looked up, so `a/./b` finds what was added as `a/b`.
 */
#include "agent/permissions/judged_paths.h"

#include "agent/permissions/paths.h"

namespace quarnel::agent {

void JudgedPaths::clear()
{
    const std::lock_guard guard(m_lock);
    // The read test stays in place until set_denied_read replaces it.
    m_paths.clear();
}

void JudgedPaths::add(const std::filesystem::path& named, const std::filesystem::path& judged)
{
    const std::filesystem::path key = path_clean_lexically(named);
    const std::lock_guard guard(m_lock);
    for (auto& [path, target] : m_paths)
        if (path == key) {
            // A path judged twice keeps the later result, so a name has one entry at most.
            target = judged;
            return;
        }
    m_paths.emplace_back(key, judged);
}

std::optional<std::filesystem::path> JudgedPaths::judged(const std::filesystem::path& named) const
{
    const std::filesystem::path key = path_clean_lexically(named);
    const std::lock_guard guard(m_lock);
    for (const auto& [path, target] : m_paths)
        if (path == key)
            return target;
    return std::nullopt;
}

void JudgedPaths::set_denied_read(DeniedReadTest test)
{
    const std::lock_guard guard(m_lock);
    m_denied_read = std::move(test);
}

std::optional<std::string> JudgedPaths::denied_read(const std::filesystem::path& path) const
{
    DeniedReadTest test;
    {
        const std::lock_guard guard(m_lock);
        // The test is copied so that it runs with the lock released: it may take time or call back
        // into this object without a deadlock.
        test = m_denied_read;
    }
    return test ? test(path) : std::nullopt;
}

} // namespace quarnel::agent
