// tools/shell/output_capture.h: the capture of one output stream of a foreground command (head
// and tail windows, a spill file at the first overflow, forwarding into a job once the command
// was moved) and its reader thread. Shared between the runner and the stream's reader; each
// capture under its own lock (before the job table's lock when both are held).
#pragma once

#include "tools/jobs/job_table.h"
#include "tools/spill_file.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

// The newest bytes of a stream, in one buffer that grows only up to the window's size and is
// then reused, so a long stream costs no allocation per chunk.
class ByteRing {
public:
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    void clear() { m_start = m_count = 0; }
    void append(std::string_view bytes);
    // Drops the oldest `count` bytes (all of them when there are fewer).
    void drop_front(size_t count);
    void assign(std::string_view bytes)
    {
        clear();
        append(bytes);
    }
    // The bytes, oldest first.
    std::string text() const;

private:
    std::string m_buffer;
    size_t m_start = 0;
    size_t m_count = 0;
};

struct OutputCapture {
    std::mutex lock;
    int capture_pipe = -1; // the stream's pipe, for the job's live pipes after a move
    std::string head_bytes;
    ByteRing tail_bytes;
    std::optional<SpillFile> spill_file;
    std::string spill_label;
    uint64_t window_limit = 0; // N: the size of each window
    uint64_t capture_cap = 0;  // the budget of the finished text
    std::optional<JobSink> job_sink;
    bool truncated = false;
    bool spill_tried = false;
    bool reader_ended = false;
};

// Adds a chunk; the caller holds the capture's lock.
void output_capture_append(OutputCapture& capture, std::string_view chunk);

// The body of a foreground reader thread: reads the pipe (owned; closed at the end) into the
// capture until its end, an error, or a cancellation of a registered pipe.
void output_reader_run(platform::Fd pipe, std::shared_ptr<OutputCapture> capture, bool registered);

// Redirects the capture's later output into the job (and lists its pipe among the job's live
// pipes while its reader runs).
void output_capture_attach_job(OutputCapture& capture, const JobSink& sink);

struct FinishedCapture {
    std::string text;
    bool truncated = false;
};
// Head, truncation note and tail as text, trimmed to the cap, without terminal escapes.
FinishedCapture output_capture_finish(OutputCapture& capture);

// A size as the truncation note writes it: "900 bytes", "12 KiB", "2.5 MiB".
std::string output_size_text(uint64_t size);

// The note where a stream was cut and no spill file holds the rest.
inline constexpr std::string_view PLAIN_TRUNCATION_NOTE = "\n… output truncated …\n";

// "\n… output truncated: all 2.5 MiB of it is in PATH — read it in parts with read, or grep
// it …\n" (or "the first ... of it are in" when the file stopped at a cap).
std::string format_truncation_note(const SpillFile& spill);

// The text itself when it holds no ESC byte, else a copy without terminal escapes (bytes of a
// character cut by the removal become U+FFFD).
std::string strip_escapes_if_present(std::string text);

// The strings of a serialized PowerShell error stream ("#< CLIXML").
std::string clixml_decode(std::string_view text);

} // namespace quarnel::tools
