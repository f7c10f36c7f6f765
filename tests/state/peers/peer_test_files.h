// tests/state/peers/peer_test_files.h: writing files of a peers directory and backdating them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace quarnel::test {

inline void peer_file_put(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Sets the last-write time to `ms` milliseconds since 1970.
inline void peer_file_mtime_set(const std::filesystem::path& path, uint64_t ms)
{
    const auto wall_now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const auto shift = std::chrono::milliseconds(ms) - wall_now;
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + shift);
}

} // namespace quarnel::test
