// tools/gh/ci_digest.h: condenses the log of a failed CI run (as `gh run view --log-failed`
// prints it) to the lines that look like failures, with a little context; pure, any thread.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::tools {

// The digest of a failed run's log: a header, the marker lines with one line before and two
// after (gaps marked "---", at most 140 lines), or the last 40 lines when nothing looks like a
// failure.
std::string ci_failure_digest(std::string_view log, std::string_view run_id);
// One gh log line's text after the job name, the step name and the time stamp.
std::string_view ci_log_line_text(std::string_view line);
// Appends one log line's text and a line feed, cut to 240 bytes with "…" when longer.
void ci_digest_push_line(std::string& digest, std::string_view line);

} // namespace quarnel::tools
