/*
 * Writes whole files and replaces text in files for tool calls, and reads the edit list out of the
 * arguments. Both tools check the arguments first, then take the path lock, look up the hash
 * recorded for the file, take a checkpoint and change the file against that hash. On success they
 * record the new hash, which is what the next call in the session is compared with. An edit that
 * finds the file changed is either applied again, when only whitespace differs, or answered with
 * the place where the old text stands now. Read set and checkpoints are optional in the context,
 * and their steps are skipped without them.
 */
#include "tools/files/write_edit_tools.h"

#include "state/hash/xxh64.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/dispatch/tool_context.h"
#include "tools/dispatch/tool_outcome.h"
#include "tools/edit/fs_error_text.h"
#include "tools/edit/near_match.h"
#include "tools/files/checkpoints.h"
#include "tools/files/file_tools.h"
#include "tools/files/path_locks.h"
#include "tools/files/read_set.h"
#include "tools/fsutil/file_names.h"
#include "tools/fsutil/file_window.h"
#include "tools/fsutil/guarded_write.h"
#include "tools/fsutil/open_checked.h"

#include "agent/tool_call_args.h"

namespace quarnel::tools {

namespace fs = std::filesystem;

namespace {

// The two lists are searched independently, so a call may pair `old` with `new_string`.
constexpr std::string_view OLD_KEYS[] = {"old", "old_string", "old_text"};
constexpr std::string_view NEW_KEYS[] = {"new", "new_string", "new_text"};

// The test is on the optional and not on the text, so an empty string counts as present. That is
// what lets an empty `new` delete the matched text.
std::optional<std::string> first_string(const json::ToolArgs& fields, std::span<const std::string_view> keys)
{
    for (std::string_view key : keys)
        if (auto value = json::tool_arg_string(fields, key))
            return std::string(*value);
    return std::nullopt;
}

// A file tool's paths: as given (for texts), on disk, and the read-set key.
struct ToolPaths {
    std::string given;
    fs::path disk;
    fs::path key;
};

ToolPaths tool_paths(const ToolContext& context, std::string_view given)
{
    fs::path disk = resolve_tool_path(context.working_dir, given);
    // Normalizing works on the text of the path alone: `a/../b` and `b` share one key, but links
    // are not resolved.
    fs::path key = disk.lexically_normal();
    return {std::string(given), std::move(disk), std::move(key)};
}

std::optional<ReadEntry> read_set_lookup(ToolContext& context, const fs::path& key)
{
    if (!context.read_set)
        return std::nullopt;
    return readset_lookup(*context.read_set, key);
}

// A missing fingerprint is stored as a false flag with 0, so a reader must look at the flag before
// using the number.
void read_set_record(ToolContext& context, const fs::path& key, uint64_t raw, std::optional<uint64_t> ws)
{
    if (context.read_set)
        readset_record(*context.read_set, key, raw, ws.has_value(), ws.value_or(0));
}

// Has to run before the file is changed and under its path lock; after the change the earlier
// content would be gone.
void checkpoint_before(ToolContext& context, const fs::path& key)
{
    if (context.checkpoints)
        checkpoint_take(*context.checkpoints, key);
}

void checkpoint_after(ToolContext& context, const fs::path& key, uint64_t raw)
{
    if (context.checkpoints)
        checkpoint_mark_written(*context.checkpoints, key, raw);
}

std::string trim_trailing(std::string text)
{
    while (!text.empty() && (text::is_ascii_white_space(text.back()) || text.back() == '\v'))
        text.pop_back();
    return text;
}

// Shared by the plain edit and by the one applied after an outside reformat. Recording the new
// hash first matters for the next edit of the file: with the old one left in place, this tool's
// own change would look like one from the outside.
ToolOutcome edit_result(ToolContext& context, const ToolPaths& paths, const EditOutcome& outcome, bool reformatted)
{
    read_set_record(context, paths.key, outcome.raw_hash, outcome.ws_hash);
    checkpoint_after(context, paths.key, outcome.raw_hash);
    std::string text;
    // Zero replacements is still a success: the text reports that the file already matches and at
    // which line.
    if (outcome.replacements > 0)
        text = paths.given + ": replacements: " + std::to_string(outcome.replacements) + ", from line " +
               std::to_string(outcome.first_line);
    else
        text = paths.given + ": 0 replacements (already matches at line " + std::to_string(outcome.first_line) + ")";
    if (reformatted)
        text += " — file was reformatted externally (whitespace/line-endings only) since your last read; matched "
                "uniquely and applied: check the lines below";
    if (outcome.loose_strategy)
        text += " — `old` was not in the file as it is and was matched " + *outcome.loose_strategy +
                "; `new` took the file's indentation and line ends: check the lines below";
    if (!outcome.snippet.empty())
        text += "\nNow:\n" + trim_trailing(outcome.snippet);
    ToolOutcome result = tool_text(std::move(text));
    result.touched_file = paths.key.string();
    return result;
}

// Reached when `edit_apply` reports that the file no longer has the recorded hash. The caller
// holds the path lock and passes at least one edit, since `locate(0)` reads the first without a
// check.
ToolOutcome edit_changed_outside(ToolContext& context, const ToolPaths& paths, const std::vector<EditSpec>& edits,
                                 std::optional<uint64_t> recorded_ws)
{
    auto bytes = file_read_all(paths.disk);
    std::optional<uint64_t> current_ws;
    // If the file cannot be read, the fingerprint stays empty, the second try is skipped and
    // `locate` below reports the error.
    if (bytes)
        current_ws = state::ws_fingerprint(*bytes);
    // Both fingerprints must exist and be equal. The second try passes no expected hash, because
    // the recorded one has just failed to match and would fail again. If this try fails too,
    // control goes on to the report below.
    if (recorded_ws && current_ws && *recorded_ws == *current_ws) {
        if (auto applied = edit_apply(paths.disk, edits, std::nullopt))
            return edit_result(context, paths, *applied, true);
    }
    // Where each `old` stands in the file as it is now.
    auto locate = [&](size_t i) { return read_file_and_locate(paths.disk, edits[i].old_text); };
    FsResult<LocatedFragment> first = locate(0);
    if (!first)
        return tool_error(fs_error_text(first.error(), paths.given));
    std::string label = edits.size() == 1 ? "`old`" : "the first `old`";
    std::optional<NearReport> report = first->report;
    uint64_t raw_now = first->content_hash;
    // The other edits are looked up only when the first was located. The first of them that is
    // missing takes over the report, since it is the one that would stop a repeat; when all are
    // located, the report stays with the first.
    if (edits.size() > 1 && report && report->located) {
        for (size_t i = 1; i < edits.size(); ++i) {
            FsResult<LocatedFragment> other = locate(i);
            if (!other)
                return tool_error(fs_error_text(other.error(), paths.given));
            if (!other->report || !other->report->located) {
                label = "item " + std::to_string(i + 1) + "'s `old`";
                report = other->report;
                raw_now = other->content_hash;
                break;
            }
        }
    }
    // The current hash is recorded although nothing was applied, so that a repeated edit passes
    // the hash comparison. Without this, each repeat would end here again until the file was read.
    read_set_record(context, paths.key, raw_now, current_ws);

    std::string out = paths.given +
                      ": the file has changed since your last read, write or edit — it was touched from the outside (a "
                      "human, bash, another process); the file is untouched.";
    // Three answers are possible: nothing comparable was found, the text is still there, or only a
    // similar place exists. The last two quote the current lines, so the next edit can be made
    // without another read.
    if (!report)
        out += " It has no lines like `old` now: read it again";
    else if (report->located)
        out += " As it is now, around " + label + ", from line " + std::to_string(report->first_line) + ":\n" +
               report->snippet + label + " is still there: repeat the edit if these lines are what you expect, no read is "
               "needed";
    else
        out += " " + label + " is not in it any more; the most alike now is at line " +
               std::to_string(report->first_line) + ":\n" + report->snippet + sentence_from_fragment(report->message) +
               "Send `old` as the file has it now, or read the file";
    return tool_error(std::move(out));
}

} // namespace

std::pair<std::optional<std::string>, std::optional<std::string>> edit_pair_args(const json::ToolArgs& fields)
{
    return {first_string(fields, OLD_KEYS), first_string(fields, NEW_KEYS)};
}

std::vector<json::ToolArgs> edits_argument(const json::ToolArgs& args) { return agent::tool_args_edits_list(args); }

std::variant<std::vector<EditSpec>, EditItemMissing> edit_list_from_args(const json::ToolArgs& args)
{
    const bool all = json::tool_arg_bool(args, "replace_all").value_or(false);
    std::vector<EditSpec> edits;
    // A top-level pair with one half missing adds nothing and is no error here. If there are no
    // items either, the list stays empty and `edit_tool_run` answers with a missing argument.
    auto [old_text, new_text] = edit_pair_args(args);
    if (old_text && new_text)
        edits.push_back({std::move(*old_text), std::move(*new_text), all});
    const std::vector<json::ToolArgs> items = edits_argument(args);
    for (size_t i = 0; i < items.size(); ++i) {
        auto [item_old, item_new] = edit_pair_args(items[i]);
        // One incomplete item discards the whole list, including the edits gathered before it, so
        // a list is never applied in part because of a bad item.
        if (!item_old || !item_new)
            return EditItemMissing{i + 1};
        // An item can switch `replace_all` on for itself but not off: a call-wide true stays true
        // for an item that says false.
        edits.push_back(
            {std::move(*item_old), std::move(*item_new), all || json::tool_arg_bool(items[i], "replace_all").value_or(false)});
    }
    return edits;
}

bool contains_cleared_placeholder(std::string_view text)
{
    constexpr std::string_view OPEN = "<omitted:";
    size_t at = 0;
    // In `<omitted:120B>` the digits begin at 9 and `end` stops at 12, where `B>` follows, so the
    // answer is true. `<omitted:B>` has no digits, and the search goes on behind it. Skipping the
    // whole opening loses nothing, as `<` occurs only at its start.
    while ((at = text.find(OPEN, at)) != std::string_view::npos) {
        size_t digits = at + OPEN.size();
        size_t end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end > digits && text.substr(end).starts_with("B>"))
            return true;
        at += OPEN.size();
    }
    return false;
}

ToolOutcome write_tool_run(ToolContext& context, const json::ToolArgs& args)
{
    const auto path = json::tool_arg_string(args, "path");
    if (!path)
        return tool_missing_argument("path");
    const auto content = json::tool_arg_string(args, "content");
    if (!content)
        return tool_missing_argument("content");
    // Refused before the lock and the checkpoint, so such a call leaves no trace in either.
    if (is_cleared_placeholder(*content))
        return tool_error("content is a cleared `<omitted:...B>` placeholder from earlier context — write the real file "
                          "content instead of the placeholder");
    const ToolPaths paths = tool_paths(context, *path);
    // Calls of one batch that change this file run one after another; the recorded hash is read
    // under the lock, so the second sees what the first wrote.
    PathLockGuard lock(paths.disk);
    const std::optional<ReadEntry> recorded = read_set_lookup(context, paths.key);
    // Taken before the write is known to succeed, so a write that fails has still passed through
    // here.
    checkpoint_before(context, paths.key);
    auto written = write_if_unchanged(paths.disk, *content,
                                 recorded ? std::optional<uint64_t>(recorded->raw_hash) : std::nullopt);
    if (!written)
        return tool_error(fs_error_text(written.error(), paths.given));
    // The fingerprint of the new content lets a later edit recognize a change made only to
    // whitespace, for example by a formatter.
    read_set_record(context, paths.key, written->raw_hash, state::ws_fingerprint(*content));
    checkpoint_after(context, paths.key, written->raw_hash);
    ToolOutcome outcome = tool_text(std::string(written->created ? "created " : "overwritten ") + paths.given + " (" +
                                    std::to_string(written->bytes) + " bytes)");
    outcome.touched_file = paths.key.string();
    return outcome;
}

ToolOutcome edit_tool_run(ToolContext& context, const json::ToolArgs& args)
{
    const auto path = json::tool_arg_string(args, "path");
    if (!path)
        return tool_missing_argument("path, old and new");
    auto list = edit_list_from_args(args);
    if (auto* missing = std::get_if<EditItemMissing>(&list))
        return tool_error(std::string(*path) + ": item " + std::to_string(missing->position) +
                          " of `edits` has no `old` or no `new` — expected `{\"old\": \"...\", \"new\": \"...\"}`; "
                          "nothing was applied, the file is untouched");
    const std::vector<EditSpec>& edits = std::get<std::vector<EditSpec>>(list);
    if (edits.empty())
        return tool_missing_argument("path and `old`/`new` (or `edits`: [{\"old\": \"...\", \"new\": \"...\"}])");
    // All edits are checked before the file is touched, so a placeholder in the last one also
    // stops those before it.
    for (const EditSpec& edit : edits)
        if (is_cleared_placeholder(edit.old_text) || is_cleared_placeholder(edit.new_text))
            return tool_error("edit `old`/`new` is a cleared `<omitted:...B>` placeholder from earlier context — send "
                              "the real file text instead of the placeholder");

    const ToolPaths paths = tool_paths(context, *path);
    PathLockGuard lock(paths.disk);
    const std::optional<ReadEntry> recorded = read_set_lookup(context, paths.key);
    checkpoint_before(context, paths.key);
    // The edits go in as one list with one expected hash, taken under the lock so that it includes
    // what an earlier call of the batch wrote.
    auto applied = edit_apply(paths.disk, edits, recorded ? std::optional<uint64_t>(recorded->raw_hash) : std::nullopt);
    if (applied)
        return edit_result(context, paths, *applied, false);
    const EditFailure& failure = applied.error();
    // The fingerprint is passed on only if one was recorded. An entry made by a symbol read has
    // none, so there an outside change goes straight to the report.
    if (failure.error.kind == FsErrorKind::Changed)
        return edit_changed_outside(context, paths, edits,
                                    recorded && recorded->has_ws_hash ? std::optional<uint64_t>(recorded->ws_hash)
                                                                       : std::nullopt);
    std::string text = fs_error_text(failure.error, paths.given, failure.report);
    if (failure.error.kind == FsErrorKind::Ambiguous) {
        if (auto windows = occurrence_windows(paths.disk, failure.error.lines))
            text += "\nOccurrences:\n" + trim_trailing(std::move(*windows));
    } else if (failure.error.kind == FsErrorKind::OldNotFound) {
        // The clamp keeps the access inside the list whatever position the failure carries;
        // `size() - 1` cannot wrap because an empty list has already returned.
        const size_t index = std::min<size_t>(failure.index, edits.size() - 1);
        // Text that is nothing but a placeholder was refused earlier; this finds one inside longer
        // text. It is looked for only after the match has failed, so a file that really contains
        // such text can still be edited.
        if (contains_cleared_placeholder(edits[index].old_text))
            text += "\n`old` contains a cleared `<omitted:...B>` placeholder from earlier context — re-read the target "
                    "lines with `read` before editing.";
        else if (!recorded)
            text += "\nYou have not read this file in this session — call `read` first.";
    }
    // The index counts from zero: index 1 of three edits reads "replacement 2 of 3".
    if (edits.size() > 1)
        text += "\nThis is replacement " + std::to_string(failure.index + 1) + " of " + std::to_string(edits.size()) +
                "; none was applied, the file is untouched";
    return tool_error(std::move(text));
}

} // namespace quarnel::tools
