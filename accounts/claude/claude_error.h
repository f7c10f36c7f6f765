// accounts/claude/claude_error.h: every failure on the road to the claude program as one line
// and a class the callers act on, the phrase table that finds the class, and the raw JSON
// look-ups the bridge reads claude's lines with; pure, any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.h"

namespace quarnel::accounts {

enum class ClaudeFailureClass : uint8_t {
    SignInNeeded = 0,
    AccessRefused = 1,
    BadApiKey = 2,
    UsageLimit = 3,
    Transient = 4,
    Failed = 5,
    WorkdirGone = 6,
    TooOld = 7,
    Unavailable = 8,
};

struct ClaudeError {
    std::string message;
    ClaudeFailureClass failure = ClaudeFailureClass::Failed;
    bool operator==(const ClaudeError&) const = default;
};

template <class T>
using ClaudeResult = std::expected<T, ClaudeError>;

inline constexpr std::string_view CLAUDE_WORKDIR_GONE = "the working directory was deleted: start in an existing one";
inline constexpr std::string_view CLAUDE_SCOPE_MODEL_DIFFERS = "request model does not match the Claude capability scope";

// The class of an already lowercased text by the phrase table; none when no phrase matches
// (every caller reads that as Failed unless it says otherwise).
std::optional<ClaudeFailureClass> claude_failure_classify(std::string_view lowered);
// The class of a message as it stands: its ASCII letters lowercased first; Failed on no match.
ClaudeFailureClass claude_failure_class_of(std::string_view message);
// "claude: TEXT" with the class of that whole message.
ClaudeError claude_error_from_text(std::string_view text);
// A message whose class comes from the phrase table (Failed on no match).
ClaudeError claude_error_classified(std::string message);

// "claude: a line that does not read as JSON (KIND at byte N)", class Failed.
ClaudeError claude_json_error(json::JsonError error);

// The raw text of the first member named `key` (compared in its escaped form) of the object
// the text holds; none when the text is not an object or has no such member.
ClaudeResult<std::optional<std::string_view>> json_object_get_raw(std::string_view text, std::string_view key);

// A string member's body between its quotes, escapes left as they are; the empty body when
// the member is missing; an error when the member is not a string.
struct ClaudeRawString {
    std::string_view body;
    bool has_backslash = false;
};
ClaudeResult<ClaudeRawString> json_object_get_string_raw(std::string_view text, std::string_view key);

// A string body as text: escapes resolved (a body that does not unescape stays as it is) and
// invalid UTF-8 replaced.
std::string claude_unescape(std::string_view body);
std::string claude_unescape(const ClaudeRawString& raw);

// The kind of a raw JSON value by its first byte after white space: '{', '[', '"', or 0.
char json_raw_kind(std::string_view raw);

} // namespace quarnel::accounts
