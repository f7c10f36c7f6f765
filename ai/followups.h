// ai/followups.h: finds and reads the follow-ups block that a model may write at the end of an
// answer (a tagged JSON array of 3 to 8 next prompts, or a bare array on the last line); pure
// functions, any thread.
//
// Every search looks only at the answer's last FOLLOW_UPS_WINDOW bytes, so a long answer costs a
// bounded amount of work. Every failure gives nothing, and the caller then leaves the answer as it is.
#pragma once

#include "ai/stream/markers.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::ai {

inline constexpr size_t FOLLOW_UPS_WINDOW = 24'704;
// The opening tag itself, without the line feed that the stream scanner counts with it.
inline constexpr std::string_view FOLLOW_UPS_OPEN_TAG = FOLLOW_UPS_OPEN.substr(1);
inline constexpr size_t FOLLOW_UPS_MIN_PROMPTS = 3;
inline constexpr size_t FOLLOW_UPS_MAX_PROMPTS = 8;
inline constexpr size_t FOLLOW_UP_MAX_BYTES = 512;

// A byte range of the answer: [start, end).
struct FollowUpsRange {
    size_t start = 0;
    size_t end = 0;

    bool operator==(const FollowUpsRange&) const = default;
};

// Whether the block starting at a position is complete and the last thing of the answer (only
// blank and marker lines after it), and where it ends: right after its closing tag, or at the
// text's end when only white space follows. `end` is 0 when no closing tag was found.
struct FollowUpsBlockEnd {
    bool is_final = false;
    size_t end = 0;

    bool operator==(const FollowUpsBlockEnd&) const = default;
};

enum class LineBreaks : bool { Refused, Allowed };

// The tagged block at the end of the answer: from its start (the line feed before the opening tag,
// when there is one) to the end of the text. None when there is no final block in the window.
std::optional<FollowUpsRange> follow_ups_block_find(std::string_view answer);

FollowUpsBlockEnd follow_ups_block_parse(std::string_view text, size_t start);

// The prompts of a block text (as `follow_ups_block_find` cuts it; white space after the closing
// tag is allowed). A leading line feed allows line breaks inside the block, as `Allowed` does.
std::optional<std::vector<std::string>> follow_ups_tag_line_parse(std::string_view block, LineBreaks line_breaks);

// A bare array on the answer's last line that is not a marker line. The range starts at the line
// feed before it (or 0) and ends at the text's end, or at the end of the array's line when marker
// lines follow, so that they stay in the answer.
std::optional<FollowUpsRange> follow_ups_block_find_tail(std::string_view answer);

// The prompts of a one-line array (white space around it allowed).
std::optional<std::vector<std::string>> follow_ups_parse_list(std::string_view text);

// A JSON array of 3 to 8 prompts, each valid UTF-8 of at most 512 bytes, not blank, without
// control characters or line and paragraph separators; only white space may stand around it.
std::optional<std::vector<std::string>> json_string_array_parse(std::string_view text);

} // namespace quarnel::ai
