/*
 * Parses the NUL-separated output of git status, in its porcelain v2 form, into a StatusSnapshot.
 * status_read cuts the output into records and chooses by the first character: header lines fill
 * the branch fields through header_read, while the changed, renamed and unmerged records go
 * through status_entry_parse with their own field counts. A malformed header or entry is skipped
 * and does not fail the whole read.
 */
#include "tools/git/status.h"

#include "text/number.h"
#include "text/utf8.h"

#include <optional>

namespace quarnel::tools::git {

namespace {

// A count of the "branch.ab" header: its sign letters dropped, at most one '+' left, 32 bits.
uint32_t ab_count(std::string_view word, char sign)
{
    while (!word.empty() && word.front() == sign)
        word.remove_prefix(1);
    const std::optional<uint64_t> value = text::parse_u64(word, text::LeadingPlus::allowed);
    // A word that is not a number, or one above UINT32_MAX, counts as 0.
    return value && *value <= UINT32_MAX ? uint32_t(*value) : 0;
}

// Cuts at single spaces into at most max_parts pieces; the last piece keeps its remaining spaces,
// which is what lets a path such as "my file.txt" survive.
std::vector<std::string_view> split_spaces(std::string_view record, size_t max_parts)
{
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < max_parts) {
        const size_t space = record.find(' ');
        if (space == std::string_view::npos)
            break;
        parts.push_back(record.substr(0, space));
        record.remove_prefix(space + 1);
    }
    parts.push_back(record);
    return parts;
}

void header_read(StatusSnapshot& snapshot, std::string_view record)
{
    const std::vector<std::string_view> words = split_spaces(record, SIZE_MAX);
    // words[0] is the '#'. "# branch.ab +2 -1" gives four words and sets ahead to 2 and behind to
    // 1.
    if (words.size() < 3)
        return;
    const std::string_view key = words[1];
    const std::string_view value = words[2];
    if (key == "branch.oid") {
        // git prints "(initial)" before the first commit and "(detached)" without a branch; both
        // are placeholders, so the field keeps its default.
        if (value != "(initial)")
            snapshot.oid = value;
    } else if (key == "branch.head") {
        if (value != "(detached)")
            snapshot.head = value;
    } else if (key == "branch.upstream") {
        snapshot.upstream = value;
    } else if (key == "branch.ab") {
        snapshot.ahead = ab_count(value, '+');
        snapshot.behind = words.size() > 3 ? ab_count(words[3], '-') : 0;
    }
}

} // namespace

std::vector<std::string> status_args() { return {std::begin(STATUS_ARGS), std::end(STATUS_ARGS)}; }

std::optional<StatusEntry> status_entry_parse(std::string_view record, size_t fields_before_path,
                                              std::string_view from_path)
{
    // The extra piece is the path. With 8 fields, "1 M. N... 100644 100644 100644 h1 h2 my
    // file.txt" gives x 'M', y '.' and the path "my file.txt". Too few pieces, or a status word
    // shorter than two letters, gives nullopt.
    const std::vector<std::string_view> parts = split_spaces(record, fields_before_path + 1);
    if (parts.size() < fields_before_path + 1 || parts[1].size() < 2)
        return std::nullopt;
    StatusEntry entry;
    entry.x = parts[1][0];
    entry.y = parts[1][1];
    entry.path = parts.back();
    entry.from_path = from_path;
    return entry;
}

StatusSnapshot status_read(std::string_view output)
{
    std::vector<std::string> records;
    for (size_t start = 0; start <= output.size();) {
        size_t end = output.find('\0', start);
        if (end == std::string_view::npos)
            end = output.size();
        // Empty pieces are dropped, such as the one after the final NUL; record.front() below
        // depends on there being no empty record.
        if (end > start)
            records.push_back(text::utf8_lossy(output.substr(start, end - start)));
        start = end + 1;
    }
    StatusSnapshot snapshot;
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string_view record = records[i];
        std::optional<StatusEntry> entry;
        switch (record.front()) {
        case '#':
            header_read(snapshot, record);
            break;
        case '1':
            entry = status_entry_parse(record, 8, "");
            break;
        case '2': {
            // The source path is the next record, taken whatever becomes of this one.
            std::string from;
            // Moving i past the source path matters: a file whose name starts with '1' or '?'
            // would otherwise be read as a record of its own.
            if (i + 1 < records.size())
                from = records[++i];
            // A rename or copy record has one field more than an ordinary one, the similarity
            // score, hence 9 and not 8.
            entry = status_entry_parse(record, 9, from);
            break;
        }
        case 'u':
            entry = status_entry_parse(record, 10, "");
            if (entry)
                entry->kind = EntryKind::Unmerged;
            break;
        case '?': {
            StatusEntry untracked;
            untracked.kind = EntryKind::Untracked;
            // The path begins after "? " and is taken as it stands, spaces included.
            if (record.size() >= 3 && text::utf8_is_char_boundary(record, 2))
                untracked.path = record.substr(2);
            snapshot.entries.push_back(std::move(untracked));
            break;
        }
        default:
            break;
        }
        if (entry)
            snapshot.entries.push_back(std::move(*entry));
    }
    return snapshot;
}

} // namespace quarnel::tools::git
