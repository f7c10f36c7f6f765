// tools/files/read_record.h: what a read reports as seen, carried in a tool outcome; plain data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

namespace quarnel::tools {

struct ReadRecord {
    std::filesystem::path path; // absolute
    std::vector<std::pair<uint64_t, uint64_t>> ranges; // (first, last), one-based, inclusive
    uint64_t raw_hash = 0;
    bool operator==(const ReadRecord&) const = default;
};

} // namespace quarnel::tools
