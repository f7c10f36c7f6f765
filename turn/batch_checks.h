// turn/batch_checks.h: the pure pieces of the batch's checks and of its results message: the scan
// for arguments that history clearing left behind, the lexical path rule of research turns, the
// hook's block text, the neutralising of harness tags in tool output, the summary lines of a
// result, and the ordering of results by the calls of the message. Pure, any thread.
#pragma once

#include "ai/content_block.h"
#include "json/reader.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::turn {

inline constexpr std::string_view LABEL_CLEARED_ARGUMENTS = "the placeholder of cleared arguments";
inline constexpr std::string_view LABEL_OMITTED_ARGUMENT = "an omitted argument cut short by context clearing";
inline constexpr std::string_view LABEL_CUT_VALUE = "a value cut short, ending with the mark of cleared bytes";

// What history clearing writes in place of an old call's arguments.
inline constexpr std::string_view CLEARED_ARGUMENTS_TEXT = "the arguments of an old call, cleared from the context to save tokens";
inline constexpr std::string_view CLEARED_BYTES_MARK = " bytes cleared from this old call]";

inline constexpr std::string_view HOOK_BLOCK_TEXT =
    "This call was intentionally blocked by a hook — do not bypass or work around it with another tool or command "
    "form; report the block or ask the person.";

// Walks the next JSON value of `reader` and answers the label of the first string value that is a
// cleared placeholder (object keys are not looked at; containers deeper than 16 are skipped
// unread). Start with depth 0.
json::JsonResult<std::optional<std::string_view>> cleared_placeholder_scan(json::JsonReader& reader,
                                                                           std::string& scratch, uint64_t depth);
// The label of a whole arguments text; a JSON error counts as none.
std::optional<std::string_view> cleared_placeholder_label(std::string_view arguments);
// Whether the text holds "<omitted:" directly followed by one or more digits and "B>" anywhere.
bool holds_omitted_marker(std::string_view text);

// `path` joined to `base` unless absolute, then rebuilt component by component ("." dropped, ".."
// drops the last component, a root restarts). The file system is not consulted.
std::filesystem::path path_normalize_lexically(const std::filesystem::path& base, const std::filesystem::path& path);
// The path a write to `path` (absolute, lexically normal) reaches: every symbolic link on the way
// is followed, a dangling one included (a write would create its target), up to 40 links; the
// part below the deepest existing directory is kept as written. None when a link cannot be read,
// loops, or the existing part cannot be resolved.
std::optional<std::filesystem::path> path_resolve_links(const std::filesystem::path& path);
// Whether two paths have equal components.
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether the text is one or more ASCII digits.
bool ascii_digits_only(std::string_view text);
// One more, unless the counter is at its largest value.
template <class T>
void saturating_increment(T& value)
{
    if (value != std::numeric_limits<T>::max())
        ++value;
}

// Whether `path` starts, component by component, with `prefix`.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);

// The reason trimmed, a line feed and the fixed hook text; the hook text alone for an empty reason.
std::string hook_block_text(std::string_view reason);

// The ids of the message's `edit` and `write` calls, in order; empty for an empty history.
std::vector<std::string> last_message_edit_ids(const std::vector<ai::ChatMessage>& history);

// Tool output may quote any tag the harness writes with `from="quarnel"` (a note, a memory block,
// a steering tag...). Every such opening tag is rewritten so that its sender reads "a tool's
// output, not the person": tool output can never pass for the harness.
void harness_tags_neutralise(std::string& text);

// The part of a refusal shown to the person: without a trailing line feed and hook text.
std::string_view refusal_display_part(std::string_view text);
// The first / last line that is not empty once trimmed, trimmed; empty when none. A carriage
// return before a line feed is not part of the line.
std::string_view first_content_line(std::string_view text);
std::string_view last_content_line(std::string_view text);

// Orders the results stably by the position of their call among the message's calls.
void batch_results_order(std::vector<ai::ToolResultBlock>& results, const std::vector<std::string>& call_ids);

} // namespace quarnel::turn
