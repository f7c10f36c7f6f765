#include "tools/edit/edit_engine.h"

#include "platform/file_owner.h"
#include "platform/file_read.h"
#include "platform/dir_lookup.h"
#include "platform/open_file_facts.h"
#include "state/hash/xxh64.h"
#include "text/utf8.h"
#include "tools/edit/fs_error_text.h"
#include "tools/fsutil/guarded_write.h"
#include "tools/fsutil/judged_open.h"
#include "tools/fsutil/open_checked.h"

#include <algorithm>
#include <cerrno>

namespace quarnel::tools {

namespace fs = std::filesystem;

std::atomic<uint64_t> FS_TEMP_COUNTER{0};

namespace {

constexpr std::string_view REPLACEMENT_BYTES = "\xEF\xBF\xBD";
constexpr int TEMP_NAME_TRIES = 16;
// The longest name a directory entry takes on the file systems this runs on.
constexpr size_t ENTRY_NAME_MAX = 255;
constexpr size_t SNIPPET_LINE_LIMIT = 40;
constexpr size_t SNIPPET_LINE_BYTES = 200;
constexpr size_t WINDOW_LINE_BYTES = 140;

uint64_t line_of(std::string_view text, uint64_t offset)
{
    return uint64_t(std::count(text.begin(), text.begin() + std::min<size_t>(offset, text.size()), '\n')) + 1;
}

// Cut to at most `limit` bytes at a character boundary; whether anything was cut.
bool cut_at_boundary(std::string& line, size_t limit)
{
    if (line.size() <= limit)
        return false;
    line.resize(text::utf8_floor_boundary(line, limit));
    return true;
}

// Line (start, end) byte spans at line feeds; a final line feed starts no extra line.
std::vector<std::pair<size_t, size_t>> line_spans(std::string_view text)
{
    std::vector<std::pair<size_t, size_t>> spans;
    size_t at = 0;
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        size_t end = lf == std::string_view::npos ? text.size() : lf;
        spans.emplace_back(at, end);
        at = lf == std::string_view::npos ? text.size() : lf + 1;
    }
    return spans;
}

struct Replacing {
    std::vector<uint64_t> offsets; // in the text before the step
    uint64_t removed = 0;
    uint64_t inserted = 0;
};

// Moves the earlier changed ranges by the length changes in front of them and adds one range
// per replacement of this step.
void shift_ranges(std::vector<std::pair<uint64_t, uint64_t>>& ranges, const Replacing& step)
{
    const int64_t delta = int64_t(step.inserted) - int64_t(step.removed);
    // The offsets ascend: those in front of a range are a prefix of them, found by halving, so
    // that a replace_all after another one stays linear in the number of replacements.
    for (auto& range : ranges) {
        const auto before = uint64_t(std::partition_point(step.offsets.begin(), step.offsets.end(),
                                                          [&](uint64_t offset) { return offset + step.removed <= range.first; }) -
                                     step.offsets.begin());
        range.first = uint64_t(int64_t(range.first) + delta * int64_t(before));
        range.second = uint64_t(int64_t(range.second) + delta * int64_t(before));
    }
    for (size_t k = 0; k < step.offsets.size(); ++k) {
        const uint64_t at = uint64_t(int64_t(step.offsets[k]) + delta * int64_t(k));
        ranges.emplace_back(at, at + step.inserted);
    }
}

EditFailure failure(uint64_t index, FsError error, std::optional<NearReport> report = std::nullopt)
{
    return EditFailure{index, std::move(error), std::move(report)};
}

} // namespace

std::vector<uint64_t> find_all_occurrences(std::string_view text, std::string_view pattern)
{
    std::vector<uint64_t> found;
    if (pattern.empty())
        return found;
    size_t at = 0;
    while ((at = text.find(pattern, at)) != std::string_view::npos) {
        found.push_back(at);
        at += pattern.size();
    }
    return found;
}

std::expected<EditOutcome, EditFailure> edit_apply(const fs::path& path, std::span<const EditSpec> edits,
                                                   std::optional<uint64_t> expected_raw_hash)
{
    if (edits.empty())
        return std::unexpected(failure(0, FsError::of(FsErrorKind::Same)));
    for (size_t i = 0; i < edits.size(); ++i)
        if (edits[i].old_text.empty() && edits[i].new_text.empty())
            return std::unexpected(failure(i, FsError::of(FsErrorKind::Same)));

    auto bytes = file_read_all(path);
    if (!bytes)
        return std::unexpected(failure(0, bytes.error()));
    std::string text = std::move(*bytes);
    if (expected_raw_hash && state::xxh64_of(text) != *expected_raw_hash)
        return std::unexpected(failure(0, FsError::of(FsErrorKind::Changed)));

    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    uint64_t replacements = 0;
    uint64_t first_line = 0;
    std::optional<std::string> strategy;
    for (size_t i = 0; i < edits.size(); ++i) {
        const EditSpec& edit = edits[i];
        const bool valid = text::utf8_is_valid(text);
        std::vector<uint64_t> found = find_all_occurrences(text, edit.old_text);
        uint64_t line = 0;
        if (edit.old_text == edit.new_text) {
            if (found.empty())
                return std::unexpected(
                    failure(i, FsError::of(FsErrorKind::OldNotFound), near_report(text::utf8_lossy(text), edit.old_text)));
            line = line_of(text, found.front());
        } else {
            if (!valid && edit.old_text.find(REPLACEMENT_BYTES) != std::string::npos &&
                find_all_occurrences(text::utf8_lossy(text), edit.old_text).size() != found.size())
                return std::unexpected(failure(i, FsError::of(FsErrorKind::ReplacementCharMismatch)));
            if (found.empty()) {
                if (!valid)
                    return std::unexpected(
                        failure(i, FsError::of(FsErrorKind::OldNotFound), near_report(text::utf8_lossy(text), edit.old_text)));
                NearMatch match = near_match(text, edit.old_text, edit.new_text);
                if (auto* loose = std::get_if<NearLoose>(&match)) {
                    const uint64_t at[] = {loose->start};
                    Replacing step{{loose->start}, loose->end - loose->start, loose->replacement.size()};
                    line = line_of(text, loose->start);
                    text = splice_at_offsets(text, at, step.removed, loose->replacement);
                    shift_ranges(ranges, step);
                    replacements += 1;
                    if (!strategy)
                        strategy = loose->strategy;
                } else if (auto* ambiguous = std::get_if<NearAmbiguous>(&match)) {
                    FsError error = FsError::of(FsErrorKind::Ambiguous);
                    error.lines = ambiguous->lines;
                    error.count = ambiguous->count;
                    return std::unexpected(failure(i, std::move(error)));
                } else if (auto* closest = std::get_if<NearClosest>(&match)) {
                    return std::unexpected(failure(i, FsError::of(FsErrorKind::OldNotFound), closest->report));
                } else {
                    return std::unexpected(failure(i, FsError::of(FsErrorKind::OldNotFound)));
                }
            } else if (found.size() == 1 || edit.replace_all) {
                line = line_of(text, found.front());
                Replacing step{found, edit.old_text.size(), edit.new_text.size()};
                text = splice_at_offsets(text, found, step.removed, edit.new_text);
                shift_ranges(ranges, step);
                replacements += found.size();
            } else {
                FsError error = FsError::of(FsErrorKind::Ambiguous);
                error.count = found.size();
                for (size_t k = 0; k < found.size() && k < 8; ++k)
                    error.lines.push_back(line_of(text, found[k]));
                return std::unexpected(failure(i, std::move(error)));
            }
        }
        if (i == 0)
            first_line = line;
    }

    EditOutcome outcome;
    outcome.first_line = first_line;
    if (replacements == 0) {
        outcome.raw_hash = state::xxh64_of(text);
        outcome.ws_hash = state::ws_fingerprint(text);
        return outcome;
    }
    auto written = fs_write_file(path, text);
    if (!written)
        return std::unexpected(failure(0, written.error()));
    outcome.snippet = change_snippet(text, ranges);
    outcome.replacements = replacements;
    outcome.raw_hash = written->raw_hash;
    outcome.ws_hash = state::ws_fingerprint(text);
    outcome.loose_strategy = std::move(strategy);
    return outcome;
}

namespace {

// What a write replaces: the entry at `target` (a link is not followed) must be a regular file
// or missing; whether it exists.
FsResult<bool> write_target_existing(const fs::path& target)
{
    auto type = platform::entry_type(target);
    if (!type)
        return std::unexpected(fs_error_from_io(type.error()));
    const bool existed = type->has_value();
    if (existed && **type == platform::EntryType::Directory)
        return std::unexpected(FsError::of(FsErrorKind::IsDirectory));
    // Only a regular file is replaced: a link that is still one, a device, a pipe or a socket is
    // left alone.
    if (existed && **type != platform::EntryType::File)
        return std::unexpected(FsError::of(FsErrorKind::NotRegular));
    return existed;
}

} // namespace

std::expected<WriteOutcome, FsError> fs_write_file(const fs::path& path, std::string_view content)
{
    auto chain = resolve_link_chain(path);
    if (!chain)
        return std::unexpected(chain.error());
    // A name that ends in a separator, "." or ".." names a directory whether or not it is there:
    // refused before its parents are made, so that a failed write leaves no directory behind.
    if (const fs::path name = chain->filename(); name.empty() || name == "." || name == "..")
        return std::unexpected(FsError::of(FsErrorKind::IsDirectory));
    FsResult<bool> existing = write_target_existing(*chain);
    if (!existing)
        return std::unexpected(std::move(existing).error());

    const fs::path dir = chain->parent_path().empty() ? fs::path(".") : chain->parent_path();
    auto dir_type = platform::followed_entry_type(dir);
    if (!dir_type) {
        if (*existing || dir_type.error().kind() != ErrorKind::NotFound)
            return std::unexpected(FsError::of(FsErrorKind::NotFound));
        if (auto made = platform::create_directories(dir, 0777); !made)
            return std::unexpected(temp_dir_error(*chain, made.error()));
    }
    // From here on every step goes through the one directory opened and checked now: a link on
    // the way that changes later cannot carry the temporary file or the rename elsewhere.
    Result<platform::Fd> dir_handle = platform::open_directory_lookup(dir);
    if (!dir_handle)
        return std::unexpected(FsError::of(FsErrorKind::NotFound));
    if (FsResult<void> judged = write_target_is_judged(path, *dir_handle, chain->filename()); !judged)
        return std::unexpected(std::move(judged).error());
    const fs::path shown_dir = platform::open_handle_path(*dir_handle);
    const std::optional<fs::path> target = shown_dir / chain->filename();
    existing = write_target_existing(*target);
    if (!existing)
        return std::unexpected(std::move(existing).error());
    const bool existed = *existing;

    // The temporary file starts private (0600, exclusive, never through a link) and takes the
    // old file's mode and owner before it replaces the old file: an edit keeps a script
    // executable and a secret private. A new file gets the modes an editor would give it.
    const unsigned mode =
        existed ? platform::file_mode(*target).value_or(0600) : (0666u & ~platform::creation_mask());
    const std::string name = target->filename().string();
    fs::path temp;
    platform::Fd file;
    for (int attempt = 1;; ++attempt) {
        const uint64_t counter = FS_TEMP_COUNTER.fetch_add(1, std::memory_order_relaxed);
        const std::string tail = ".quarnel-" + std::to_string(platform::process_id()) + "-" + std::to_string(counter) + ".tmp";
        // A target whose own name is near the limit keeps only the part of it that leaves room
        // for the rest: else no file of such a name could be written at all.
        std::string head = name;
        cut_at_boundary(head, ENTRY_NAME_MAX - 1 - tail.size());
        temp = shown_dir / ("." + head + tail);
        auto created = platform::create_new_file(temp, mode);
        if (created) {
            file = std::move(*created);
            break;
        }
        if (created.error().kind() != ErrorKind::AlreadyExists)
            return std::unexpected(temp_dir_error(*chain, created.error()));
        if (attempt == TEMP_NAME_TRIES)
            return std::unexpected(FsError::io(std::string(FS_TEMP_NAMES_TAKEN)));
    }
    if (existed)
        platform::give_owner_of(file, *target);

    auto drop = [&](FsError error) -> std::expected<WriteOutcome, FsError> {
        (void)file.close();
        (void)platform::remove_file(temp);
        return std::unexpected(std::move(error));
    };
    if (auto written = platform::write_all(file.get(), content); !written)
        return drop(fs_error_from_io(written.error()));
    if (auto synced = platform::sync_file(file); !synced)
        return drop(fs_error_from_io(synced.error()));

    auto again = resolve_link_chain(path);
    if (!again || *again != *chain)
        return drop(FsError::io(std::string(FS_LINK_SWAPPED)));

    if (existed) {
        if (auto replaced = move_into_place_or_overwrite(temp, std::move(file), *target, content); !replaced)
            return std::unexpected(replaced.error());
    } else {
        if (auto closed = file.close(); !closed)
            return drop(fs_error_from_io(closed.error()));
        if (auto moved = move_into_place(temp, *target); !moved)
            return std::unexpected(moved.error());
    }
    (void)platform::sync_directory(shown_dir);
    return WriteOutcome{content.size(), state::xxh64_of(content), !existed};
}

std::string change_snippet(std::string_view text, std::span<const std::pair<uint64_t, uint64_t>> ranges)
{
    const auto spans = line_spans(text);
    if (spans.empty())
        return {};
    const size_t last_line = spans.size() - 1;
    // The line an offset lies on: the last line that starts at or before it, found by halving
    // (one count of line feeds a range made a replace_all over a large file quadratic).
    auto index_of = [&](uint64_t offset) {
        const auto after = std::upper_bound(spans.begin(), spans.end(), offset,
                                            [](uint64_t at, const std::pair<size_t, size_t>& span) { return at < span.first; });
        return std::min<size_t>(size_t(after - spans.begin()) - 1, last_line);
    };
    std::vector<std::pair<size_t, size_t>> windows;
    for (auto [start, end] : ranges) {
        const size_t first = index_of(start);
        const size_t last = index_of(end > start ? end - 1 : start);
        windows.emplace_back(first >= 2 ? first - 2 : 0, std::min(last + 2, last_line));
    }
    std::sort(windows.begin(), windows.end());

    std::string out;
    size_t shown = 0;
    uint64_t hidden = 0;
    std::optional<size_t> last_shown;
    for (auto [first, last] : windows) {
        size_t from = last_shown ? std::max(first, *last_shown + 1) : first;
        for (size_t i = from; i <= last; ++i) {
            if (shown == SNIPPET_LINE_LIMIT) {
                ++hidden;
                last_shown = i;
                continue;
            }
            if (last_shown && i > *last_shown + 1 && i == from)
                out += "…\n";
            std::string_view raw = text.substr(spans[i].first, spans[i].second - spans[i].first);
            while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n'))
                raw.remove_suffix(1);
            std::string line = text::utf8_lossy(raw);
            const bool cut = cut_at_boundary(line, SNIPPET_LINE_BYTES);
            out += std::to_string(i + 1) + " | " + line + (cut ? "…" : "") + "\n";
            ++shown;
            last_shown = i;
        }
    }
    if (hidden > 0)
        out += "… " + std::to_string(hidden) + " more lines of the change are not shown: read them if they matter\n";
    return out;
}

std::optional<std::string> occurrence_windows(const fs::path& path, std::span<const uint64_t> lines)
{
    auto bytes = file_read_all(path);
    if (!bytes)
        return std::nullopt;
    const std::string text = text::utf8_lossy(*bytes);
    const auto spans = line_spans(text);
    std::string out;
    bool any = false;
    for (size_t k = 0; k < lines.size() && k < 4; ++k) {
        const uint64_t n = lines[k];
        if (n == 0 || n > spans.size())
            continue;
        if (any)
            out += "---\n";
        any = true;
        for (uint64_t i = n > 1 ? n - 1 : 1; i <= std::min<uint64_t>(n + 1, spans.size()); ++i) {
            std::string line = text.substr(spans[i - 1].first, spans[i - 1].second - spans[i - 1].first);
            if (line.ends_with('\r'))
                line.pop_back();
            cut_at_boundary(line, WINDOW_LINE_BYTES);
            std::string number = std::to_string(i);
            out += i == n ? ">" : " ";
            out.append(number.size() < 4 ? 4 - number.size() : 0, ' ');
            out += number + " | " + line + "\n";
        }
    }
    if (!any)
        return std::nullopt;
    return out;
}

} // namespace quarnel::tools
