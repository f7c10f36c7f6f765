// platform/file_stat.h: positional reads and writes of an open file that need no shared file
// position (several threads read one descriptor), the clock file times are stamped with, and the
// processor count; any thread. A path's facts are `path_facts` (platform/file_read.h).
#pragma once

#include "platform/error.h"
#include "platform/file.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace quarnel::platform {

// Reads at `offset` until the span is full or the file ends, retrying interrupted reads;
// answers the bytes read (fewer than asked only at the end of the file).
Result<size_t> read_at(const Fd& file, uint64_t offset, std::span<char> into);

// Writes every byte at `offset`, retrying short and interrupted writes.
Result<void> write_all_at(const Fd& file, uint64_t offset, std::string_view bytes);

// Nanoseconds since the Unix epoch on the coarse real-time clock, the clock file times are
// stamped with: a time taken from it is never later than a file written after it.
int64_t file_clock_ns();

// The number of processors this process may run on (at least 1).
unsigned processor_count();

} // namespace quarnel::platform
