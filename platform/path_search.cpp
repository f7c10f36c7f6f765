// platform/path_search.cpp: PATH search with access(X_OK).
#include "platform/path_search.h"

#include <sys/stat.h>
#include <unistd.h>

namespace quarnel::platform {

bool is_executable_file(const std::string& path) {
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    return ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> find_program_on_path(std::string_view name, std::string_view path_value) {
    if (name.empty() || name.find('/') != std::string_view::npos)
        return std::nullopt;
    // Bounded by the length of the value: each round consumes one entry.
    while (!path_value.empty()) {
        size_t colon = path_value.find(':');
        std::string_view dir = path_value.substr(0, colon);
        path_value = colon == std::string_view::npos ? std::string_view() : path_value.substr(colon + 1);
        // An empty or relative entry would find a program in whatever directory the process
        // happens to be in (a checkout the model writes to).
        if (dir.empty() || dir.front() != '/')
            continue;
        std::string candidate(dir);
        if (candidate.back() != '/')
            candidate.push_back('/');
        candidate.append(name);
        if (is_executable_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace quarnel::platform
