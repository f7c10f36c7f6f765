// agent/permissions/judged_paths.h: what the permission gate leaves the tools of the current
// batch: the files it judged, each as the path the call names and the file it led to then (the
// file tools check the file they open against it), and the test of paths walled off from reading
// (the walks skip them); filled on the thread that judges, read by the threads that run the calls
// (its own lock).
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::agent {

class JudgedPaths {
public:
    // Forgets the batch before.
    void clear();
    // `named` is the call's path joined to the working directory (compared cleaned lexically); `judged` the same
    // path with every link resolved when the gate judged it.
    void add(const std::filesystem::path& named, const std::filesystem::path& judged);
    // The file `named` led to when it was judged; none when the gate judged no call on it.
    std::optional<std::filesystem::path> judged(const std::filesystem::path& named) const;

    // The display of the deny rule that walls `path` off from reading, or none.
    using DeniedReadTest = std::function<std::optional<std::string>(const std::filesystem::path& path)>;
    void set_denied_read(DeniedReadTest test);
    std::optional<std::string> denied_read(const std::filesystem::path& path) const;

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> m_paths;
    DeniedReadTest m_denied_read;
};

} // namespace quarnel::agent
