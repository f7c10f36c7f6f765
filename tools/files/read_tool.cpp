/*
 * Runs the `read` tool: the path argument is parsed into targets, and their number and form choose
 * the way. Two or more share the budget in one result; a symbol goes to its own reader; a single
 * window is read as asked; a plain path is tried as an attachment or read by offset and limit.
 * Successful text reads put fingerprints in the read set, while failed reads and attachments
 * remove the file's entry, so the set follows what the model was last shown.
 */
#include "text/packed_texts.h"
#include "tools/files/file_tools.h"

#include "ai/attachment_text.h"
#include "platform/file_read.h"
#include "text/ascii.h"
#include "text/white_space.h"
#include "tools/dispatch/tool_context.h"
#include "tools/dispatch/tool_outcome.h"
#include "tools/edit/fs_error_text.h"
#include "tools/files/output_caps.h"
#include "tools/files/read_attachment.h"
#include "tools/files/read_set.h"
#include "tools/files/read_suggestions.h"
#include "agent/tool_call_args.h"
#include "tools/files/symbol_read.h"
#include "tools/fsutil/file_window.h"

#include <algorithm>

namespace quarnel::tools {

namespace fs = std::filesystem;

namespace {

// Serves twice: a smaller positive `limit` is raised to it, and a file of at most this many lines
// is returned whole when read by offset and limit.
constexpr uint64_t MIN_WINDOW_LINES = 200;
constexpr size_t MAX_TARGETS = 16;
// Bytes set aside for each target's heading and notes, on top of its path's length.
constexpr uint64_t TARGET_OVERHEAD = 128;
constexpr uint64_t MIN_SHARE = 1024;
// With less than this left, the targets still to come are named as not read instead of being given
// a scrap.
constexpr uint64_t MIN_REMAINING = 256;
constexpr auto ATTACHMENT_EXTENSIONS = text::pack_texts([] {
    return std::to_array<std::string_view>({"png", "jpg", "jpeg", "gif", "webp", "heic", "heif", "pdf"});
});

void read_set_record(ToolContext& context, const fs::path& key, const FileWindow& window)
{
    // Without a read set nothing is remembered. The window supplies both fingerprints, so the
    // whitespace one is always marked as present.
    if (context.read_set)
        readset_record(*context.read_set, key, window.content_hash, true, window.shape_hash);
}

void read_set_forget(ToolContext& context, const fs::path& key)
{
    if (context.read_set)
        readset_forget(*context.read_set, key);
}

bool has_attachment_extension(const fs::path& path)
{
    // For "photo.PNG" this is ".PNG"; the dot is removed because the list has none, and case is
    // ignored. A file named just ".png" has no extension by the library's rule.
    std::string ext = path.extension().string();
    if (ext.empty())
        return false;
    ext.erase(0, 1);
    return std::any_of(std::begin(ATTACHMENT_EXTENSIONS), std::end(ATTACHMENT_EXTENSIONS),
                       [&](std::string_view known) { return text::ascii_equal_nocase(ext, known); });
}

// The attachment outcome, its failure text, or none when the file is no attachment.
std::optional<ToolOutcome> read_attachment(ToolContext& context, const fs::path& resolved, std::string_view given)
{
    auto type = platform::entry_type(resolved);
    // A missing or unreadable entry is left to the plain read, which words the error.
    if (!type || !type->has_value())
        return std::nullopt;
    // Only a regular file is attached: opening a pipe or a device to sniff it could wait
    // forever, and the plain read refuses them by name.
    auto followed = platform::followed_entry_type(resolved);
    if (!followed || *followed != platform::EntryType::File)
        return std::nullopt;
    auto made = read_attachment_make(resolved, given);
    if (!made)
        return tool_error(std::string(given) + ": " + made.error().message());
    // Three answers are told apart: an error becomes the tool's error, an empty one means the file
    // is no attachment and is read as text, and a value is attached.
    if (!*made)
        return std::nullopt;
    read_set_forget(context, resolved.lexically_normal());
    ToolAttachment attachment = std::move(**made);
    // The description must be made before the attachment is moved into the outcome below.
    std::optional<std::string> described = std::visit(
        [](const auto& block) { return ai::attachment_describe(ai::ContentBlock(block)); }, attachment);
    ToolOutcome outcome = tool_text(std::string(given) + ": " + described.value_or(std::string()));
    outcome.attachment = std::move(attachment);
    outcome.touched_file = resolved.string();
    return outcome;
}

ToolOutcome read_result(ToolContext& context, const fs::path& resolved, const FileWindow& window)
{
    const fs::path key = resolved.lexically_normal();
    read_set_record(context, key, window);
    // A window wholly past the end says so, as a read of several windows does, rather than
    // reading like an empty file.
    if (window.last_line < window.first_line && window.first_line > 1) {
        ToolOutcome outcome = tool_text("no such lines, " + std::to_string(window.total_lines) + " in all");
        outcome.touched_file = key.string();
        return outcome;
    }
    std::string text = window.text;
    // The clipped text is cut once more to make room for the note. The note has no leading line
    // feed, so a cut at a line end keeps the text's own.
    if (window.cut)
        text = text_cut_with_note(text, context.output_budget,
                                  "… the file is clipped, lines in all: " + std::to_string(window.total_lines), true);
    ToolOutcome outcome = tool_text(std::move(text));
    outcome.touched_file = key.string();
    // An empty file is recorded in the read set above but reports no range, since no line was
    // shown.
    if (window.last_line >= window.first_line)
        outcome.read_window = ReadRecord{key.string(), {{window.first_line, window.last_line}}, window.content_hash};
    return outcome;
}

ToolOutcome read_error_result(ToolContext& context, const fs::path& resolved, std::string_view given,
                              const FsError& error)
{
    // After a failed read the old fingerprints no longer describe anything the model can rely on,
    // so the entry goes before any other answer is tried.
    read_set_forget(context, resolved.lexically_normal());
    // This lets an image or document without a known extension still be attached; if it is none,
    // the error text follows.
    if (error.kind == FsErrorKind::Binary)
        if (auto attached = read_attachment(context, resolved, given))
            return std::move(*attached);
    std::string text = fs_error_text(error, given);
    if (error.kind == FsErrorKind::NotFound) {
        const std::vector<std::string> near = read_missing_suggestions(context, resolved);
        if (!near.empty()) {
            text += "; the nearest that are there: ";
            for (size_t i = 0; i < near.size(); ++i)
                text += (i > 0 ? ", " : "") + near[i];
        }
    }
    return tool_error(std::move(text));
}

// Both ends count: 10-20 is 11 lines.
uint64_t window_count(const agent::LineRange& range) { return range.end - range.start + 1; }

// Each target gets an equal share of the budget left after the headings. With budget 10000 and
// three paths of 12 bytes, 3 * 140 = 420 is set aside, 9580 remains, and each may take 3193. A
// failing target gets an error heading and the others go on.
ToolOutcome read_multi(ToolContext& context, const std::vector<agent::FileRangeEntry>& targets, const json::ToolArgs& args)
{
    if (auto symbol = json::tool_arg_string(args, "symbol"); symbol && !text::trim_unicode_white_space(*symbol).empty())
        return tool_malformed("`symbol` goes with one path");
    if (targets.size() > MAX_TARGETS)
        return tool_malformed("at most " + std::to_string(MAX_TARGETS) + " windows a read, " +
                              std::to_string(targets.size()) + " asked");
    const uint64_t budget = context.output_budget;
    uint64_t overhead = 0;
    for (const auto& target : targets)
        overhead += target.path.size() + TARGET_OVERHEAD;
    // A budget of 0 is no cap: every target may take what it needs.
    const uint64_t available = budget == 0 ? 0 : (budget > overhead ? budget - overhead : 0);
    // The lowest share can promise more than there is. With budget 4096 and 16 paths of 12 bytes,
    // 1856 remains, or 116 each, raised to 1024: the first targets are served usefully and the
    // later ones are named as not read.
    const uint64_t share = budget == 0 ? 0 : std::max<uint64_t>(available / targets.size(), MIN_SHARE);

    std::string text;
    std::vector<ReadRecord> records;
    std::optional<std::string> touched;
    uint64_t used = 0;
    for (size_t t = 0; t < targets.size(); ++t) {
        const agent::FileRangeEntry& target = targets[t];
        const uint64_t remaining = available > used ? available - used : 0;
        if (budget != 0 && remaining < MIN_REMAINING) {
            for (size_t rest = t; rest < targets.size(); ++rest)
                text += "== " + targets[rest].path + ": not read, the result is full: read it with a call of its own ==\n";
            break;
        }
        const size_t before = text.size();
        const fs::path resolved = resolve_tool_path(context.working_dir, target.path);
        const fs::path key = resolved.lexically_normal();
        // Ranges count from one, the reader from zero: 10-20 becomes first 9 and count 11. This
        // relies on a start of at least 1. Without a range, 0 and 0 ask for the whole file.
        const uint64_t first = target.has_range ? target.range.start - 1 : 0;
        const uint64_t count = target.has_range ? window_count(target.range) : 0;
        // Under a cap the size passed is never below 256, which matters because 0 would lift the
        // cap.
        auto window = read_file_window(resolved, first, count, budget == 0 ? 0 : size_t(std::min(remaining, share)));
        if (!window) {
            read_set_forget(context, key);
            text += "== " + fs_error_text(window.error(), target.path) + " ==\n";
        } else {
            if (window->last_line >= window->first_line)
                text += "== " + target.path + ":" + std::to_string(window->first_line) + "-" +
                        std::to_string(window->last_line) + " of " + std::to_string(window->total_lines) + " ==\n";
            else
                text += "== " + target.path + ": no such lines, " + std::to_string(window->total_lines) + " in all ==\n";
            text += window->text;
            if (!window->text.empty() && !window->text.ends_with('\n'))
                text += '\n';
            if (window->cut)
                text += "… clipped: read the rest with a call of its own\n";
            read_set_record(context, key, *window);
            if (window->last_line >= window->first_line)
                records.push_back(ReadRecord{key.string(), {{window->first_line, window->last_line}}, window->content_hash});
            // The first target that could be read stands for the whole call. A window past the end
            // counts too, as the file itself was opened.
            if (!touched)
                touched = key.string();
        }
        const uint64_t added = text.size() - before;
        const uint64_t own = target.path.size() + TARGET_OVERHEAD;
        // Only what goes beyond the target's reserve is charged: with 140 set aside, 3000 bytes
        // added use up 2860.
        used += added > own ? added - own : 0;
    }
    // Headings and closing lines are not cut one by one, so the whole text is held to the budget
    // here, with the full version going to a spill file.
    ToolOutcome outcome = tool_text(output_cap_spill(text, budget, "read"));
    if (!touched) {
        outcome.is_error = true;
        return outcome;
    }
    outcome.read_records = std::move(records);
    outcome.touched_file = std::move(touched);
    return outcome;
}

} // namespace

ToolOutcome read_tool_run(ToolContext& context, const json::ToolArgs& args)
{
    const std::optional<std::string_view> path = json::tool_arg_string(args, "path");
    if (!path)
        return tool_missing_argument("path");
    // The one reading of read targets the permission gate shares: a line that names something
    // on disk is a path even when it ends like a window.
    const std::vector<agent::FileRangeEntry> targets =
        agent::parse_read_targets(*path, [&](std::string_view line) {
            auto type = platform::entry_type(resolve_tool_path(context.working_dir, line));
            return type && type->has_value();
        });
    // Tested before the symbol, since read_multi refuses a symbol with several targets.
    if (targets.size() >= 2)
        return read_multi(context, targets, args);
    // A symbol wins over a window, offset or limit, and a blank one counts as not given.
    if (auto symbol = json::tool_arg_string(args, "symbol"); symbol && !text::trim_unicode_white_space(*symbol).empty())
        return symbol_read_run(context, args);

    const uint64_t budget = context.output_budget;
    // An explicit window is exact: `offset` and `limit` are not consulted and it is not widened to
    // the 200-line minimum.
    if (targets.size() == 1 && targets.front().has_range) {
        const agent::FileRangeEntry& target = targets.front();
        const fs::path resolved = resolve_tool_path(context.working_dir, target.path);
        auto window = read_file_window(resolved, target.range.start - 1, window_count(target.range), size_t(budget));
        if (!window)
            return read_error_result(context, resolved, target.path, window.error());
        return read_result(context, resolved, *window);
    }

    // The one target as the gate judged it: its line, trimmed.
    const std::string_view given = targets.size() == 1 ? std::string_view(targets.front().path) : *path;
    const fs::path resolved = resolve_tool_path(context.working_dir, given);
    // If no attachment comes of it, a file with such an extension is still read as text below.
    if (has_attachment_extension(resolved))
        if (auto attached = read_attachment(context, resolved, given))
            return std::move(*attached);

    const int64_t offset = json::tool_arg_integer(args, "offset").value_or(0);
    const int64_t limit = json::tool_arg_integer(args, "limit").value_or(0);
    FsResult<FileWindow> window;
    if (offset < 0) {
        // Negating INT64_MIN would overflow, so its magnitude, 2^63, is built unsigned. An offset
        // of -50 asks for the last 50 lines, and here a small limit is kept as given.
        const uint64_t back = offset == INT64_MIN ? uint64_t(INT64_MAX) + 1 : uint64_t(-offset);
        window = read_file_tail(resolved, back, limit > 0 ? uint64_t(limit) : 0, size_t(budget));
    } else {
        // A limit of 20 becomes 200 and one of 500 stays; zero or less sets no line limit.
        const uint64_t count = limit <= 0 ? 0 : std::max<uint64_t>(uint64_t(limit), MIN_WINDOW_LINES);
        window = read_file_window(resolved, uint64_t(offset), count, size_t(budget));
        // Short files are always returned whole.
        if (window && window->total_lines <= MIN_WINDOW_LINES && (limit > 0 || offset != 0) &&
            (window->first_line > 1 || window->last_line < window->total_lines))
            window = read_file_window(resolved, 0, 0, size_t(budget));
    }
    if (!window)
        return read_error_result(context, resolved, given, window.error());
    return read_result(context, resolved, *window);
}

} // namespace quarnel::tools
