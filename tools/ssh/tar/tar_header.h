// tools/ssh/tar/tar_header.h: the 512-byte headers of the tar stream that directory copies
// send and receive (GNU long-name form), the copy's counters and their summary; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::tools::ssh {

inline constexpr size_t TAR_BLOCK = 512;
// File data moves in pieces of this size, both ways.
inline constexpr size_t TAR_CHUNK = 8192;
// Long-name and PAX records larger than this are not an archive we accept.
inline constexpr uint64_t TAR_MAX_NAME_RECORD = 65537;

using TarBlock = std::array<char, TAR_BLOCK>;

// What one copy moved: `directories` does not count the copy's root; `special` entries (sockets,
// pipes, devices) are counted by the reader only and never copied.
struct TarStats {
    uint64_t files = 0;
    uint64_t directories = 0;
    uint64_t links = 0;
    uint64_t special = 0;
    uint64_t bytes = 0;
};

// One header; name and link are cut to 100 bytes, numbers too large for 11 octal digits take
// the base-256 form.
TarBlock tar_header_build(std::string_view name, std::string_view link, uint64_t size, uint64_t mtime,
                          unsigned mode, char typeflag);

// A numeric field as the reader takes it: blanks, then octal digits up to the first other
// byte (none mean 0), or the base-256 form when the first byte has its high bit set.
uint64_t tar_number_read(std::string_view field);

// True when the stored checksum matches the header's bytes.
bool tar_checksum_ok(const TarBlock& header);

// Bytes of padding after `size` bytes of data.
inline uint64_t tar_padding(uint64_t size) { return (TAR_BLOCK - size % TAR_BLOCK) % TAR_BLOCK; }

// "directory: N files (B bytes), D directories, L links[; S special files ... were not copied]".
std::string tar_copy_summary(const TarStats& stats);

} // namespace quarnel::tools::ssh
