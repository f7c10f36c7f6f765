/*
 * Sorts failure messages into classes by searching them for fixed lowercase phrases, and picks
 * single members out of raw JSON text without building a tree. Error text goes through
 * claude_error_classified, which searches a lowercased copy and keeps the message as written; a
 * JSON fault skips the search and is Failed. The look-ups hand back views into the text they were
 * given, so that text must outlive them, while claude_unescape returns a string of its own.
 */
#include "accounts/claude/claude_error.h"

#include "accounts/capability/store_json_line.h"
#include "text/ascii.h"
#include "text/packed_rows.h"
#include "text/utf8.h"

#include <array>
#include <utility>

namespace quarnel::accounts {

namespace {

using C = ClaudeFailureClass;

// Tried in order on the lowercased message; the first hit decides.
using Phrase = std::pair<std::string_view, ClaudeFailureClass>;
constexpr auto each_phrase_text = [](Phrase& row, auto&& text) {
    text(row.first);
};
// Order matters where a message holds two phrases: "API Error: 401 Invalid API key" is BadApiKey,
// as that row stands before "api error: 401". The phrases must be lowercase to match at all, and
// "api error: 5" covers 500 as well as 529. The array size must equal the number of rows, since an
// empty phrase would be found in any text.
constexpr auto PHRASES_PACKED = text::pack_rows([] { return std::array<Phrase, 28>{{
    {"the current working directory was deleted", C::WorkdirGone},
    {"invalid api key", C::BadApiKey},
    {"fix external api key", C::BadApiKey},
    {"another claude code process is refreshing", C::Transient},
    {"exited mid-refresh", C::Transient},
    {"temporary network issue", C::Transient},
    {"attention required", C::Transient},
    {"cloudflare", C::Transient},
    {"request blocked before it reached anthropic", C::AccessRefused},
    {"disabled claude subscription access", C::AccessRefused},
    {"organization has been disabled", C::AccessRefused},
    {"account is on hold", C::AccessRefused},
    {"request not allowed", C::AccessRefused},
    {"claude_code_version_too_old", C::TooOld},
    {"not logged in", C::SignInNeeded},
    {"authentication required \xC2\xB7 sign in", C::SignInNeeded},
    {"login expired", C::SignInNeeded},
    {"oauth session expired", C::SignInNeeded},
    {"oauth token revoked", C::SignInNeeded},
    {"invalid authentication credentials", C::SignInNeeded},
    {"please run /login", C::SignInNeeded},
    {"api error: 401", C::SignInNeeded},
    {"api error: 403", C::AccessRefused},
    {"you've hit your", C::UsageLimit},
    {"usage limit reached", C::UsageLimit},
    {"api error: 429", C::Transient},
    {"api error: 5", C::Transient},
    {"overloaded", C::Transient},
}}; }, each_phrase_text);
// Kept packed, so the loader writes no pointer of the table at start-up.
constexpr text::RowsView<text::packed_rows<PHRASES_PACKED, decltype(each_phrase_text)>> PHRASES{};

} // namespace

std::optional<ClaudeFailureClass> claude_failure_classify(std::string_view lowered)
{
    // The version number stands between the two fragments, so no single phrase of the table could
    // match this message.
    if (lowered.find("does not support this model; version ") != std::string_view::npos &&
        lowered.find(" or newer is required") != std::string_view::npos)
        return C::TooOld;
    for (const auto& [phrase, failure] : PHRASES)
        if (lowered.find(phrase) != std::string_view::npos)
            return failure;
    return std::nullopt;
}

ClaudeFailureClass claude_failure_class_of(std::string_view message)
{
    return claude_failure_classify(text::ascii_lower(message)).value_or(C::Failed);
}

ClaudeError claude_error_from_text(std::string_view text)
{
    return claude_error_classified("claude: " + std::string(text));
}

ClaudeError claude_error_classified(std::string message)
{
    // Read before the message is moved into the result; after the move there would be no text left
    // to classify.
    const ClaudeFailureClass failure = claude_failure_class_of(message);
    return {std::move(message), failure};
}

ClaudeError claude_json_error(json::JsonError error)
{
    return {json_line_error_message(error.offset, error.kind).message, C::Failed};
}

ClaudeResult<std::optional<std::string_view>> json_object_get_raw(std::string_view text, std::string_view key)
{
    json::JsonReader reader(text);
    if (reader.peek() != '{')
        return std::nullopt;
    std::optional<std::string_view> found;
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& name) -> json::JsonResult<void> {
        // The callback has to consume the value even when it is not wanted, or the walk would lose
        // its place. It also makes the first of two equal keys win.
        if (found || name.bytes != key)
            return json::json_skip_value(reader);
        auto raw = json::json_read_raw_value(reader);
        if (!raw)
            return std::unexpected(raw.error());
        found = *raw;
        return {};
    });
    // The first match is enough; a fault further on still counts, as the whole object is read.
    if (!walked)
        return std::unexpected(claude_json_error(walked.error()));
    return found;
}

// A missing member and an empty string give the same empty body; a null member is an error, as it
// is not a string.
ClaudeResult<ClaudeRawString> json_object_get_string_raw(std::string_view text, std::string_view key)
{
    auto raw = json_object_get_raw(text, key);
    if (!raw)
        return std::unexpected(raw.error());
    if (!*raw)
        return ClaudeRawString{};
    json::JsonReader reader(**raw);
    auto str = json::json_read_string(reader);
    if (!str)
        return std::unexpected(claude_json_error(str.error()));
    return ClaudeRawString{str->bytes, str->has_backslash};
}

std::string claude_unescape(std::string_view body)
{
    std::string out;
    // A failed unescape may leave part of its output behind, so assign replaces it with the whole
    // raw body.
    if (body.find('\\') == std::string_view::npos || !json::json_unescape_into(body, out))
        out.assign(body);
    return text::utf8_lossy(out);
}

std::string claude_unescape(const ClaudeRawString& raw) { return claude_unescape(raw.body); }

char json_raw_kind(std::string_view raw)
{
    json::JsonReader reader(raw);
    const int next = reader.peek();
    return next == '{' || next == '[' || next == '"' ? static_cast<char>(next) : 0;
}

} // namespace quarnel::accounts
