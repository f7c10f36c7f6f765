// session/task/read_files_brief.h: the files the working model has read, and the short block
// that names the ones matching a subagent's task so that it reads them instead of searching the
// tree again. The log is shared under its lock; the brief works on a copy. Any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::session {

struct ReadSpan {
    enum class Kind : uint8_t { Whole, Lines, Symbol };
    Kind kind = Kind::Whole;
    uint32_t first = 0;
    uint32_t last = 0;
    std::string name;
    bool operator==(const ReadSpan&) const = default;
};

inline constexpr size_t READ_FILE_LOG_MAX = 1024;

struct ReadFileLog {
    struct Entry {
        std::string path;
        uint8_t flag = 0;
        ReadSpan span;
        uint64_t stamp = 0;
    };
    std::mutex lock;
    std::vector<Entry> entries; // one per (path, flag)
    uint64_t next_stamp = 1;
};

// Records a read: the file's entry takes the span and the newest stamp.
void read_file_log_record(ReadFileLog& log, std::string path, ReadSpan span, uint8_t flag = 0);

// The block appended to a subagent's prompt, or none when no file is listed.
std::optional<std::string> read_files_brief(ReadFileLog& log, std::string_view working_dir, std::string_view prompt);

} // namespace quarnel::session
