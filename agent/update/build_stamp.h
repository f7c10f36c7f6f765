// agent/update/build_stamp.h: the build identity carried in the executable; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quarnel::agent {

// Which build this is; field order as stored.
struct BuildStamp {
    std::string version;      // v
    std::string short_commit; // c
    std::string full_commit;  // h
    std::string channel;      // ch
    std::string target;       // t
    uint64_t build_time = 0;  // d, Unix seconds UTC
    uint32_t format = 0;      // f
    uint32_t abi = 0;         // abi
    std::optional<bool> developer; // x

    bool operator==(const BuildStamp&) const = default;
};

// The stamp of the running program, written when it was built.
const BuildStamp& own_build_stamp();

// The marker and stamp JSON as they stand in the image. Touching it from the
// program's entry keeps the linker from dropping it.
const char* own_stamp_image();
unsigned long own_stamp_image_size();

// "quarnel 0.142.0 · 7f9d374 · 03.12 18:59 UTC\n".
std::string version_line(const BuildStamp& stamp);

} // namespace quarnel::agent
