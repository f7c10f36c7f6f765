/*
 * Takes tool calls whose results were already cleared out of a chat history and leaves short notes
 * in their place, one entry per tool with a count and some telling arguments. fold_cleared_calls
 * drives the work: it pairs cleared results with their calls, drops both, gathers entries while
 * walking the messages and hands them to fold_note_write. A note that ends the chosen message is
 * parsed back, merged and rendered again, so parser and renderer must agree to the byte. Emptied
 * messages stay in the vector so that message indexes hold; the last steps merge or pad around
 * them.
 */
#include "agent/context/fold_notes.h"

#include "agent/context/history_fold.h"
#include "json/tool_args.h"
#include "text/number.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>

namespace quarnel::agent {

namespace {

// The leading space belongs to the separator: the parser takes everything before its first
// occurrence as the tool name.
constexpr std::string_view TIMES = " \xC3\x97"; // " ×"
constexpr size_t ITEM_MAX_BYTES = 160;
// The 78 bytes of the prefix plus the 7 of "</note>": the length of a note with an empty body.
constexpr size_t NOTE_MIN_BYTES = 85;

uint32_t sat_add_u32(uint32_t a, uint32_t b)
{
    // Compares against the room left above b, so the sum itself cannot wrap; a counter that
    // reaches the maximum stays there.
    return a > std::numeric_limits<uint32_t>::max() - b ? std::numeric_limits<uint32_t>::max() : a + b;
}

// A control character (below 32, or 127 to 159) or one of the characters the note uses itself.
bool note_breaking_char(char32_t c, bool times_too)
{
    if (c < 32 || (c >= 127 && c <= 159))
        return true;
    // These characters carry the structure of the note: commas part entries and items, parentheses
    // enclose the item list. One inside a name or an item would make the body ambiguous to
    // fold_note_parse.
    if (c == '(' || c == ')' || c == ',' || c == ';' || c == '<' || c == '>')
        return true;
    // The multiplication sign is refused for tool names alone, because it ends the name in the
    // note. Items stand inside parentheses, where the parser does not look for it.
    return times_too && c == 0xD7;
}

bool holds_breaking_char(std::string_view text, bool times_too)
{
    // Walks code points, not bytes: a continuation byte between 0x80 and 0x9F inside a longer
    // character must not pass for a control character.
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        if (note_breaking_char(step.code_point, times_too))
            return true;
        pos += step.length;
    }
    return false;
}

// Finds the entry by a linear search or appends one, so entries keep the order in which their
// tools first came up. The reference points into the vector and is good only until the next
// append.
FoldEntry& entry_named(std::vector<FoldEntry>& entries, std::string_view name)
{
    for (FoldEntry& entry : entries)
        if (entry.name == name)
            return entry;
    entries.push_back(FoldEntry{.name = std::string(name)});
    return entries.back();
}

// An integer argument, or a string holding a finite number, truncated toward zero.
int64_t number_argument(const json::ToolArgs& args, std::string_view key)
{
    const json::ToolArgField* field = json::tool_arg_find(args, key);
    if (!field)
        return 0;
    if (const auto* number = std::get_if<int64_t>(&field->value))
        return *number;
    const auto* text = std::get_if<std::string>(&field->value);
    if (!text)
        return 0;
    // from_chars skips no leading white space, so the text is trimmed first.
    const std::string_view trimmed = text::trim_ascii_white_space(*text);
    double value = 0;
    const auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    // The number must fill the whole text: "12.9" becomes 12 further down, while "12px" gives 0,
    // the same as a missing argument.
    if (ec != std::errc() || end != trimmed.data() + trimmed.size() || !std::isfinite(value))
        return 0;
    value = std::trunc(value);
    // As a double this constant rounds up to 2^63, the first value that no longer fits. The test
    // must come before the cast, which is undefined for a value out of range.
    if (value >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// Names what a read call looked at, in falling precedence: "path#symbol", "path:start-end",
// "path:start" or the bare path. Without a usable path there is no item.
std::optional<std::string> read_item(const json::ToolArgs& args)
{
    const auto raw_path = json::tool_arg_string(args, "path");
    if (!raw_path)
        return std::nullopt;
    const std::string_view path = text::trim_unicode_white_space(*raw_path);
    if (path.empty() || path.find('\n') != std::string_view::npos)
        return std::nullopt;
    if (const auto symbol = json::tool_arg_string(args, "symbol")) {
        const std::string_view trimmed = text::trim_unicode_white_space(*symbol);
        if (!trimmed.empty())
            return std::string(path) + "#" + std::string(trimmed);
    }
    const int64_t offset = number_argument(args, "offset");
    const int64_t limit = number_argument(args, "limit");
    const int64_t start = offset > 0 ? offset : 1;
    if (limit > 0) {
        // Offset 10 with limit 5 gives 10-14, both ends included. The test subtracts instead of
        // adding, because a huge limit would overflow the signed sum; such an end stays at the
        // maximum.
        const int64_t end = limit - 1 > std::numeric_limits<int64_t>::max() - start ? std::numeric_limits<int64_t>::max()
                                                                                     : start + (limit - 1);
        return std::string(path) + ":" + std::to_string(start) + "-" + std::to_string(end);
    }
    if (offset > 0)
        return std::string(path) + ":" + std::to_string(start);
    return std::string(path);
}

// Drops the blocks at `at` (one message's positions, in block order) in place, noting each call.
void remove_positions(ai::ChatMessage& message, std::span<const FoldPosition> at, std::vector<FoldEntry>& entries,
                      uint64_t& removed)
{
    // Compacts in one pass: `next` walks the positions while `kept` marks where the next surviving
    // block goes. This relies on `at` being sorted by block and free of duplicates; an unsorted
    // position would be passed over and its block kept.
    size_t next = 0;
    size_t kept = 0;
    for (size_t b = 0; b < message.blocks.size(); ++b) {
        if (next < at.size() && at[next].block == b) {
            ++next;
            // A result block at a listed position is dropped without a count or an entry; the call
            // alone carries the name and arguments for the note.
            if (const auto* call = std::get_if<ai::ToolUseBlock>(&message.blocks[b])) {
                removed += call->name.size() + call->arguments.size();
                FoldEntry& entry = entry_named(entries, fold_entry_name(call->name));
                entry.count = sat_add_u32(entry.count, 1);
                for (const std::string& item : fold_call_items(call->name, call->arguments))
                    fold_entry_add_item(entry, item);
            }
            continue;
        }
        // Skipped while nothing has been dropped yet, which avoids moving a block onto itself.
        if (kept != b)
            message.blocks[kept] = std::move(message.blocks[b]);
        ++kept;
    }
    // Cuts off the tail, which holds dropped or moved-from blocks.
    message.blocks.erase(message.blocks.begin() + static_cast<std::ptrdiff_t>(kept), message.blocks.end());
}

bool holds_call(const ai::ChatMessage& message)
{
    return std::ranges::any_of(message.blocks,
                               [](const ai::ContentBlock& b) { return std::holds_alternative<ai::ToolUseBlock>(b); });
}

// An assistant message left with no call keeps no thinking and no empty server text.
void drop_thinking(ai::ChatMessage& message, uint64_t& removed)
{
    std::erase_if(message.blocks, [&](const ai::ContentBlock& block) {
        if (const auto* thinking = std::get_if<ai::ThinkingBlock>(&block)) {
            removed += thinking->text.size();
            return true;
        }
        const auto* server = std::get_if<ai::RawJsonBlock>(&block);
        return server && server->display_text.empty();
    });
}

// Dropping a whole assistant message can leave two user messages with nothing but emptied ones
// between them; the later one's blocks move into the earlier. With user 4, emptied assistant 5 and
// user 6, the blocks of 6 go to 4 and 6 is left empty.
void merge_emptied(std::vector<ai::ChatMessage>& history, size_t start, size_t keep)
{
    std::optional<size_t> base;
    for (size_t m = start; m < keep; ++m) {
        if (history[m].blocks.empty())
            continue;
        // The gap of more than one index means that emptied messages lie between. User messages
        // that stood side by side are not joined.
        if (base && m > *base + 1 && history[*base].role == ai::Role::User && history[m].role == ai::Role::User) {
            auto& into = history[*base].blocks;
            for (ai::ContentBlock& block : history[m].blocks)
                into.push_back(std::move(block));
            history[m].blocks.clear();
            // The base stays where it is, so a third user message behind another emptied round
            // joins the same one.
            continue;
        }
        base = m;
    }
}

// Covers the seam at `start`, which merge_emptied cannot mend because it leaves earlier messages
// alone. If user messages meet there across emptied ones, an emptied assistant message between
// them gets an ellipsis as its text. Returns the bytes added, 0 when no filler was needed.
uint64_t filler_at_start(std::vector<ai::ChatMessage>& history, size_t start, size_t keep)
{
    if (start == 0)
        return 0;
    std::optional<size_t> before;
    for (size_t m = start; m-- > 0;)
        if (!history[m].blocks.empty()) {
            before = m;
            break;
        }
    if (!before || history[*before].role != ai::Role::User)
        return 0;
    std::optional<size_t> first;
    for (size_t m = start; m < keep; ++m)
        if (!history[m].blocks.empty()) {
            first = m;
            break;
        }
    // When the first message with blocks is `start` itself, nothing emptied lies between the two
    // sides, so there is no place for a filler.
    if (!first || history[*first].role != ai::Role::User || *first <= start)
        return 0;
    for (size_t m = start; m < *first; ++m)
        if (history[m].role == ai::Role::Assistant && history[m].blocks.empty()) {
            history[m].blocks.push_back(ai::TextBlock{std::string(text::ELLIPSIS)});
            return text::ELLIPSIS.size();
        }
    return 0;
}

} // namespace

std::string fold_entry_name(std::string_view tool)
{
    // A name that would not survive a round trip through the note becomes "tool", so several such
    // tools share one entry and one count.
    if (tool.empty() || tool.front() == '+' || holds_breaking_char(tool, true))
        return "tool";
    return std::string(tool);
}

bool fold_item_is_valid(std::string_view item)
{
    // A leading "+" is refused because the list may close with "+3 more", which the parser tells
    // from an item by that sign.
    return !item.empty() && item.size() <= ITEM_MAX_BYTES && item.front() != '+' && !holds_breaking_char(item, false);
}

// Keeps `items` as the latest distinct arguments, and `more` as the number of those pushed out.
// `item` must not view text inside this entry, since the erasures below would destroy it before it
// is copied in. `more` can exceed the overflow list, because an entry parsed from a note brings
// the number without the texts.
void fold_entry_add_item(FoldEntry& entry, std::string_view item)
{
    if (auto at = std::ranges::find(entry.items, item); at != entry.items.end()) {
        entry.items.erase(at);
    } else if (auto over = std::ranges::find(entry.overflow, item); over != entry.overflow.end()) {
        entry.overflow.erase(over);
        // An item coming back from the overflow is about to be listed again, so it leaves the
        // hidden count.
        if (entry.more > 0)
            --entry.more;
    }
    // With a to h listed, adding i moves a to the overflow and sets `more` to 1. Adding a again
    // takes it back out and pushes b out instead, so `more` is 1 once more.
    if (entry.items.size() >= FOLD_ENTRY_ITEMS) {
        entry.overflow.push_back(std::move(entry.items.front()));
        entry.items.erase(entry.items.begin());
        entry.more = sat_add_u32(entry.more, 1);
    }
    entry.items.emplace_back(item);
}

// The two lists must be distinct, because appending to `entries` may move its storage while
// `more_entries` is being read.
void fold_entries_merge(std::vector<FoldEntry>& entries, std::span<const FoldEntry> more_entries)
{
    for (const FoldEntry& added : more_entries) {
        FoldEntry& entry = entry_named(entries, added.name);
        entry.count = sat_add_u32(entry.count, added.count);
        // The hidden counts and overflow texts are joined before the items are added, so that an
        // item found in the joined overflow can lower the joined count.
        entry.more = sat_add_u32(entry.more, added.more);
        entry.overflow.insert(entry.overflow.end(), added.overflow.begin(), added.overflow.end());
        for (const std::string& item : added.items)
            fold_entry_add_item(entry, item);
    }
}

std::string fold_entries_render(std::span<const FoldEntry> entries)
{
    std::string out;
    for (const FoldEntry& entry : entries) {
        if (!out.empty())
            out += ", ";
        out += entry.name;
        out += TIMES;
        out += std::to_string(entry.count);
        // A tool without items shows its count alone, with no empty parentheses.
        if (entry.items.empty() && entry.more == 0)
            continue;
        out += " (";
        for (size_t i = 0; i < entry.items.size(); ++i) {
            if (i > 0)
                out += ", ";
            out += entry.items[i];
        }
        // The hidden count closes the list, as in "read ×9 (a, b, +7 more)"; fold_note_parse
        // accepts it at no other place.
        if (entry.more > 0) {
            if (!entry.items.empty())
                out += ", ";
            out += "+" + std::to_string(entry.more) + " more";
        }
        out += ")";
    }
    return out;
}

std::vector<std::string> fold_call_items(std::string_view tool, std::string_view arguments)
{
    std::vector<std::string> items;
    const bool ssh = tool == "ssh_run" || tool == "ssh_put" || tool == "ssh_get";
    const bool file = tool == "write" || tool == "edit";
    // Calls of other tools give no items but are still counted by remove_positions.
    if (!ssh && !file && tool != "read")
        return items;
    // This may read arguments that an earlier fold has shrunk; `path` and `host` are exempt from
    // that. `CLEARED_ARGUMENTS` parses as an object without those keys and so yields nothing.
    const auto args = json::tool_args_parse_text(arguments);
    if (!args)
        return items;
    if (ssh) {
        const auto host = json::tool_arg_string(*args, "host");
        if (!host)
            return items;
        std::string_view rest = *host;
        for (;;) {
            // A host argument may list several machines: "web1, ,web2" gives web1 and web2, since
            // the blank piece fails the validity test. Without a comma the rest is the last piece.
            const size_t comma = rest.find(',');
            const std::string_view piece = text::trim_unicode_white_space(rest.substr(0, comma));
            if (fold_item_is_valid(piece))
                items.emplace_back(piece);
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    } else if (file) {
        if (const auto path = json::tool_arg_string(*args, "path"); path && fold_item_is_valid(*path))
            items.emplace_back(*path);
    } else if (auto item = read_item(*args); item && fold_item_is_valid(*item)) {
        items.push_back(std::move(*item));
    }
    return items;
}

bool fold_note_text(std::string_view text)
{
    // The length test keeps the prefix and suffix from overlapping in a short text;
    // fold_note_write depends on it when it subtracts both lengths to find the body.
    return text.size() >= FOLD_NOTE_PREFIX.size() + FOLD_NOTE_SUFFIX.size() && text.starts_with(FOLD_NOTE_PREFIX)
        && text.ends_with(FOLD_NOTE_SUFFIX);
}

// Reads a body strictly from left to right and gives up at the first thing the renderer would not
// write, so that text of another shape is not rewritten as a note. An empty body is valid and
// gives an empty list.
std::optional<std::vector<FoldEntry>> fold_note_parse(std::string_view body)
{
    std::vector<FoldEntry> entries;
    if (body.empty())
        return entries;
    std::string_view rest = body;
    for (;;) {
        const size_t times = rest.find(TIMES);
        if (times == std::string_view::npos)
            return std::nullopt;
        FoldEntry entry{.name = std::string(rest.substr(0, times))};
        // A name that fold_entry_name would change, the empty one included, cannot have come from
        // the renderer.
        if (fold_entry_name(entry.name) != entry.name)
            return std::nullopt;
        // Merging finds entries by name and would reach just the first of two equal ones.
        if (std::ranges::any_of(entries, [&](const FoldEntry& e) { return e.name == entry.name; }))
            return std::nullopt;
        rest.remove_prefix(times + TIMES.size());
        size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
            ++digits;
        const auto count = text::parse_u64(rest.substr(0, digits));
        if (!count || *count > std::numeric_limits<uint32_t>::max())
            return std::nullopt;
        entry.count = static_cast<uint32_t>(*count);
        rest.remove_prefix(digits);
        if (rest.starts_with(" (")) {
            // Items cannot hold a parenthesis, so the first closing one ends the list.
            const size_t close = rest.find(')');
            if (close == std::string_view::npos)
                return std::nullopt;
            std::string_view list = rest.substr(2, close - 2);
            rest.remove_prefix(close + 1);
            for (;;) {
                const size_t sep = list.find(", ");
                const std::string_view item = list.substr(0, sep);
                if (item.starts_with("+") && item.ends_with(" more")) {
                    // Strips the "+" and the five bytes of " more": of "+12 more", 8 bytes long, 2
                    // remain. The two tests above need at least 6 bytes, so the subtraction cannot
                    // wrap.
                    const auto more = text::parse_u64(item.substr(1, item.size() - 6));
                    if (!more || *more > std::numeric_limits<uint32_t>::max())
                        return std::nullopt;
                    entry.more = static_cast<uint32_t>(*more);
                } else if (fold_item_is_valid(item)) {
                    entry.items.emplace_back(item);
                } else {
                    return std::nullopt;
                }
                if (sep == std::string_view::npos)
                    break;
                list.remove_prefix(sep + 2);
            }
        }
        entries.push_back(std::move(entry));
        if (rest.empty())
            break;
        if (!rest.starts_with(", "))
            return std::nullopt;
        rest.remove_prefix(2);
    }
    // The final guard: forms such as "×02", "+0 more" or a hidden count ahead of an item do not
    // render back to the same bytes and are refused.
    if (fold_entries_render(entries) != body)
        return std::nullopt;
    return entries;
}

uint64_t fold_note_write(std::span<const FoldEntry> pending, std::vector<ai::ChatMessage>& history,
                         std::optional<size_t> target, size_t start)
{
    if (pending.empty() || !target || *target >= history.size())
        return 0;
    // An emptied target hands the note to the nearest message before it that still has blocks, if
    // that is a user message. If it is an assistant message, the note goes into the emptied target
    // itself.
    size_t b = *target;
    if (history[b].blocks.empty())
        for (size_t m = b; m-- > start;)
            if (!history[m].blocks.empty()) {
                if (history[m].role == ai::Role::User)
                    b = m;
                break;
            }
    std::vector<ai::ContentBlock>& blocks = history[b].blocks;
    // A note is looked for in the last block alone, so repeated folds of one turn extend a single
    // note. If its body does not parse, it stays untouched and a new note follows it.
    if (!blocks.empty())
        if (auto* last = std::get_if<ai::TextBlock>(&blocks.back());
            last && last->text.size() >= NOTE_MIN_BYTES && fold_note_text(last->text)) {
            const std::string_view body = std::string_view(last->text).substr(
                FOLD_NOTE_PREFIX.size(), last->text.size() - FOLD_NOTE_PREFIX.size() - FOLD_NOTE_SUFFIX.size());
            if (auto entries = fold_note_parse(body)) {
                fold_entries_merge(*entries, pending);
                std::string note = std::string(FOLD_NOTE_PREFIX) + fold_entries_render(*entries) +
                    std::string(FOLD_NOTE_SUFFIX);
                // Merging can shorten a note, for instance when long items give way to a hidden
                // count; that counts as no growth instead of wrapping.
                const uint64_t growth = note.size() > last->text.size() ? note.size() - last->text.size() : 0;
                last->text = std::move(note);
                return growth;
            }
        }
    std::string note = std::string(FOLD_NOTE_PREFIX) + fold_entries_render(pending) + std::string(FOLD_NOTE_SUFFIX);
    const uint64_t added = note.size();
    blocks.push_back(ai::TextBlock{std::move(note)});
    return added;
}

// Works in two stages: first choose the positions to drop, then walk the messages once, dropping
// blocks and writing notes. The vector is not resized, so indexes found in the first stage hold in
// the second.
uint64_t fold_cleared_calls(std::vector<ai::ChatMessage>& history, size_t start, size_t keep)
{
    const size_t k = std::min(keep, history.size());
    const size_t s = std::min(start, k);

    // The pairs of a cleared result and its call, in the order of the results. Flat lists, not
    // maps: a long session folds thousands of pairs on every resume.
    struct CallPair {
        FoldPosition call;
        FoldPosition result;
    };
    std::vector<CallPair> pairs;
    for (size_t i = s; i < k; ++i)
        for (size_t j = 0; j < history[i].blocks.size(); ++j) {
            const auto* result = std::get_if<ai::ToolResultBlock>(&history[i].blocks[j]);
            if (!result || result->content != CLEARED_RESULT_TEXT)
                continue;
            bool found = false;
            // Searches backwards for the nearest earlier message holding the call, no further than
            // `s`. A result whose call lies outside the range finds no partner, and it stays.
            for (size_t m = i; m-- > s && !found;)
                for (size_t b = 0; b < history[m].blocks.size(); ++b) {
                    const auto* call = std::get_if<ai::ToolUseBlock>(&history[m].blocks[b]);
                    if (!call || call->id != result->tool_use_id)
                        continue;
                    found = true;
                    // A task call ends the search but forms no pair, so it and its result stay in
                    // the history.
                    if (call->name != FOLD_TASK_TOOL)
                        pairs.push_back({FoldPosition{m, b}, FoldPosition{i, j}});
                    break;
                }
        }
    // Grouped by the message of the call, each group in the order of its results.
    std::ranges::stable_sort(pairs, {}, [](const CallPair& pair) { return pair.call.message; });

    std::vector<FoldPosition> positions;
    std::vector<size_t> distinct;
    for (size_t g = 0; g < pairs.size();) {
        const size_t m = pairs[g].call.message;
        size_t e = g;
        while (e < pairs.size() && pairs[e].call.message == m)
            ++e;
        size_t calls = 0;
        bool signed_call = false;
        for (const ai::ContentBlock& block : history[m].blocks)
            if (const auto* call = std::get_if<ai::ToolUseBlock>(&block)) {
                ++calls;
                signed_call = signed_call || !call->signature.empty();
            }
        bool folds = true;
        // A message with a signed call folds as a whole or not at all. With three calls of which
        // two have cleared results, 2 differs from 3 and the message keeps them all. Distinct
        // blocks are counted because two results may name the same call.
        if (signed_call) {
            distinct.clear();
            for (size_t p = g; p < e; ++p)
                distinct.push_back(pairs[p].call.block);
            std::ranges::sort(distinct);
            folds = static_cast<size_t>(std::unique(distinct.begin(), distinct.end()) - distinct.begin()) == calls;
        }
        if (folds)
            for (size_t p = g; p < e; ++p) {
                positions.push_back(pairs[p].call);
                positions.push_back(pairs[p].result);
            }
        g = e;
    }
    // The walk below moves through the positions alongside the messages, so they must be in order;
    // a call named by two results is listed once.
    std::ranges::sort(positions);
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());

    uint64_t removed = 0;
    uint64_t added = 0;
    std::vector<FoldEntry> pending;
    std::optional<size_t> target;
    size_t next = 0;
    for (size_t m = s; m < k; ++m) {
        const size_t first = next;
        while (next < positions.size() && positions[next].message == m)
            ++next;
        const bool had = next > first;
        std::vector<FoldEntry> entries;
        ai::ChatMessage& message = history[m];
        if (had)
            remove_positions(message, std::span(positions).subspan(first, next - first), entries, removed);
        if (message.role == ai::Role::Assistant) {
            if (had && !message.blocks.empty() && !holds_call(message))
                drop_thinking(message, removed);
            // An assistant message that still has content ends a run of emptied rounds, so the
            // note is written before it. Emptied ones do not flush, which lets several rounds
            // share one note.
            if (!message.blocks.empty() && !pending.empty() && target) {
                added += fold_note_write(pending, history, target, s);
                target.reset();
                pending.clear();
            }
            // Joined after the flush: the results of these calls come later, so they belong to the
            // next note.
            fold_entries_merge(pending, entries);
        } else if (had) {
            // The latest message that lost results takes the note, even if nothing is left in it.
            target = m;
        }
    }
    if (!pending.empty() && target)
        added += fold_note_write(pending, history, target, s);

    // Notes come first, because they can fill an emptied message. Merging follows, and the filler
    // comes last, when it is settled which messages are empty.
    merge_emptied(history, s, k);
    added += filler_at_start(history, s, k);
    return removed > added ? removed - added : 0;
}

} // namespace quarnel::agent
