// tools/spill_file.h: per-process runtime directories (job logs, spill files) and the capped
// spill files that keep the whole output of a cut tool result; any thread.
#pragma once

#include "platform/file.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::tools {

inline constexpr uint64_t SPILL_FILE_CAP = 33'554'432;     // 32 MiB per file
inline constexpr uint64_t SPILL_PROCESS_CAP = 268'435'456; // 256 MiB per process

// A fresh directory (mode 0700) of this process for one kind ("jobs", "output"):
// XDG_RUNTIME_DIR/quarnel/KIND/PID-N when XDG_RUNTIME_DIR is set and not empty and usable,
// else DATA_DIR/runtime/KIND/PID-N under the state directory; never a shared temporary
// directory. None after 16 failed names or when neither base can be made.
std::optional<std::filesystem::path> runtime_dir_make(std::string_view kind);

// One spill file, owned by its writer.
struct SpillFile {
    std::filesystem::path spill_path;
    platform::Fd file;
    uint64_t bytes_written = 0;
    // A write could not take a whole chunk (a cap, a failure): nothing more is written.
    bool write_stopped = false;
};

// A new file "N-LABEL.txt" (0600, created exclusively, never through a link) in the
// process's spill directory, made on first use. None when the process budget is spent, the
// directory could not be made, or the file cannot be created.
std::optional<SpillFile> spill_open_file(std::string_view label);

// Writes as much of the chunk as the file's and the process's caps allow.
void spill_write_capped(SpillFile& spill, std::string_view bytes);

// True when the path, written without "..", resolves (links followed) to a file in the spill
// directory, as made or in its canonical form; false when none was made or it does not resolve.
bool path_in_spill_dir(const std::filesystem::path& path);

// The bytes reserved by all spill files of the process, against SPILL_PROCESS_CAP. Only the
// spill files change it (tests set it to reach the cap).
inline std::atomic<uint64_t> spill_total_bytes{0};

} // namespace quarnel::tools
