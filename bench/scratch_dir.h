// bench/scratch_dir.h: a benchmark's own temporary directory, made private by mkdtemp and removed
// with everything in it when the benchmark ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace quarnel_bench {

struct ScratchDir {
    std::filesystem::path path;
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarnel-bench-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data()))
            path = made;
    }
    ~ScratchDir()
    {
        std::error_code error;
        if (!path.empty())
            std::filesystem::remove_all(path, error);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

// One directory for the whole run, for benchmarks whose fixtures live in static storage.
inline const std::filesystem::path& scratch_dir_shared()
{
    static const ScratchDir dir;
    return dir.path;
}

} // namespace quarnel_bench
