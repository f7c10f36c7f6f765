/*
 * Keeps a plain-text log of goal turns in a file beside the journal. An append formats its entries
 * into one buffer, trims the log if it has grown too large, then opens it and writes the buffer at
 * its end. A reset truncates the log in place. The path is derived from the journal's on each
 * call, so no state is held between calls.
 */
#include "agent/journal/goal_log.h"

#include "platform/file.h"
#include "platform/file_open.h"
#include "platform/file_read.h"
#include "platform/random.h"
#include "state/lang/lang.h"

#include <array>
#include <cstdio>

namespace quarnel::agent {

namespace {

std::string seconds_one_decimal(uint64_t ms)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(ms) / 1000.0);
    return buffer;
}

Result<std::string> read_all(const platform::Fd& file)
{
    std::string bytes;
    std::array<char, 65536> chunk;
    while (true) {
        const size_t got = QUARNEL_TRY(platform::read_some(file.get(), chunk));
        if (got == 0)
            return bytes;
        bytes.append(chunk.data(), got);
    }
}

// The temporary file's name: the log's own name, the process and a random part, so that two
// writers never share one.
std::filesystem::path trim_temp_path(const std::filesystem::path& log)
{
    // Eight random bytes are packed into one 64-bit value, first byte highest, and printed as 16
    // hex digits. The tag is added to the log's full path, so the temporary file lies in the same
    // directory and the rename stays within one filesystem.
    std::array<uint8_t, 8> random{};
    (void)platform::random_fill(random);
    char tag[40];
    uint64_t value = 0;
    for (uint8_t byte : random)
        value = (value << 8) | byte;
    std::snprintf(tag, sizeof tag, ".%d.%016llx.tmp", static_cast<int>(platform::process_id()), static_cast<unsigned long long>(value));
    std::filesystem::path temp = log;
    temp += tag;
    return temp;
}

Result<void> trim_if_large(const std::filesystem::path& log)
{
    Result<platform::Fd> opened = platform::open_read_only_no_follow(log);
    if (!opened) {
        // A log that does not exist needs no trimming and counts as success; any other failure to
        // open is returned, which also stops the append.
        Result<std::optional<platform::EntryType>> type = platform::entry_type(log);
        if (type && !*type)
            return {};
        return std::unexpected(opened.error());
    }
    const uint64_t size = QUARNEL_TRY(platform::open_file_size(*opened));
    if (size <= GOAL_LOG_TRIM_AT)
        return {};
    const std::string bytes = QUARNEL_TRY(read_all(*opened));
    std::string_view tail(bytes);
    if (tail.size() > GOAL_LOG_KEEP)
        tail = tail.substr(tail.size() - GOAL_LOG_KEEP);
    // The cut can fall inside a line, so everything up to the first line feed is dropped.
    // GOAL_LOG_KEEP is 128 KiB plus one byte: when the kept lines start exactly 128 KiB from the
    // end, the extra byte is the line feed before them and no whole line is lost. A tail without a
    // line feed leaves the log empty.
    const size_t first_break = tail.find('\n');
    tail = first_break == std::string_view::npos ? std::string_view{} : tail.substr(first_break + 1);
    const std::filesystem::path temp = trim_temp_path(log);
    {
        platform::Fd out = QUARNEL_TRY(platform::create_new_file(temp, 0600));
        if (Result<void> written = platform::write_all(out.get(), tail); !written) {
            (void)platform::remove_file(temp);
            return written;
        }
    }
    if (Result<void> moved = platform::rename_replace(temp, log); !moved) {
        (void)platform::remove_file(temp);
        return moved;
    }
    return {};
}

} // namespace

std::filesystem::path goal_log_path(const std::filesystem::path& journal)
{
    std::filesystem::path log = journal;
    log.replace_extension("goal.log");
    return log;
}

std::string goal_log_line(const GoalLogEntry& entry)
{
    std::string line = "#" + std::to_string(entry.turn);
    if (entry.repeat)
        line += " \u21bb (repeat)";
    line += " " + entry.h + " \u2192 " + entry.r + " \u00b7 " + entry.o;
    // Durations appear only when the turn was queued: took 1500 and queued 300 give "1.5s (+0.3s
    // in line)".
    if (entry.queued != 0)
        line += " \u00b7 " + seconds_one_decimal(entry.took) + "s (+" + seconds_one_decimal(entry.queued) + "s in line)";
    return line;
}

Result<void> goal_log_reset(const std::filesystem::path& journal)
{
    const std::filesystem::path log = goal_log_path(journal);
    Result<std::optional<platform::EntryType>> type = platform::entry_type(log);
    if (type && !*type)
        return {};
    // Truncating without O_CREAT leaves a log that is not there alone.
    Result<platform::Fd> file =
        platform::open_file(log, {.access = platform::FileAccess::Write, .truncate = true, .follow_link = false, .mode = 0},
                            "empty the goal log");
    if (!file)
        return std::unexpected(file.error());
    return {};
}

Result<void> goal_log_append(const std::filesystem::path& journal, const std::vector<GoalLogEntry>& entries)
{
    if (entries.empty())
        return {};
    std::string lines;
    for (const GoalLogEntry& entry : entries) {
        lines += goal_log_line(entry);
        lines.push_back('\n');
    }
    const std::filesystem::path log = goal_log_path(journal);
    // The trim must come before the open: it renames a new file over the log, and a descriptor
    // opened earlier would still write to the replaced one.
    QUARNEL_TRY(trim_if_large(log));
    platform::Fd file = QUARNEL_TRY(
        platform::open_file(log, {.access = platform::FileAccess::Write, .append = true, .create = true, .follow_link = false},
                            "append to the goal log"));
    return platform::write_all(file.get(), lines);
}

} // namespace quarnel::agent
