/*
 * Finds the Lean that assistant messages carry in stored journals, verifies it again and tallies
 * the outcome per journal. The entry points that take a directory turn it into an ordered list of
 * labelled paths, and one shared loop audits these in turn. Each journal's text is first shaped
 * into a tree of records, because only later records tell whether an earlier answer was replaced.
 * The remaining messages are then walked in journal order, and each piece of Lean goes through the
 * verifier into the SessionAudit, which is handed along by reference.
 */
#include "lean/audit.h"

#include "agent/journal/journal_line.h"
#include "agent/journal/session_record.h"
#include "ai/content_block.h"
#include "json/reader.h"
#include "lean/audit_select.h"
#include "lean/blocks.h"
#include "platform/file_read.h"
#include "state/sort.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace quarnel::lean {

namespace {

// A journal larger than this is not read whole for an audit.
constexpr size_t JOURNAL_MAX_BYTES = size_t(256) << 20;
// Both marks are plain substring filters over the raw journal text: a hit only makes a line worth
// a full parse, and the parsed blocks decide what is verified.
constexpr std::string_view BLOCK_MARK = "```lean";
// The quotes belong to the mark. It matches the name as a whole JSON string, while the same quoted
// word inside a message text has a backslash before its closing quote and does not match.
constexpr std::string_view TOOL_MARK = "\"lean_check\"";

// The first `code` of a lean_check call's input; none for a file-only call or malformed input.
std::optional<std::string> call_code(std::string_view arguments)
{
    const size_t start = arguments.find_first_not_of(" \t\n\r");
    if (start == std::string_view::npos || arguments[start] != '{')
        return std::nullopt;
    json::JsonReader reader(arguments);
    std::optional<std::string> code;
    bool stop = false;
    (void)json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (stop || !json::json_key_equals(key, "code"))
            return json::json_skip_value(reader);
        // Set before the value's type is looked at, so a first `code` that is not a string settles
        // the result as none even when a string `code` follows.
        stop = true;
        if (reader.peek() != '"')
            return json::json_skip_value(reader);
        auto raw = json::json_read_string(reader);
        if (!raw)
            return std::unexpected(raw.error());
        code = json::json_raw_text(*raw);
        return {};
    });
    return code;
}

// A journal's records as the audit needs them: every record's place in the tree, and the
// assistant messages of the lines that hold Lean (only those lines are read whole).
struct ShapedRecord {
    uint32_t id = 0;
    std::optional<uint32_t> parent;
    bool assistant = false;                // an assistant message
    std::optional<ai::ChatMessage> marked; // its message, when its line holds Lean
};
struct JournalShape {
    std::vector<ShapedRecord> records;
    // Holds indexes into `records`. When an id repeats, the later record wins here, while
    // `children` still lists each one that has a parent.
    std::map<uint32_t, size_t> by_id;
    std::map<uint32_t, std::vector<size_t>> children; // by parent id, in journal order
};

// The id, parent and kind of a line without reading the rest; none for a line that is no record.
std::optional<ShapedRecord> record_place(std::string_view line)
{
    json::JsonReader reader(line);
    ShapedRecord place;
    bool has_id = false, message = false;
    auto read_id = [&](std::optional<uint32_t>& out) -> json::JsonResult<void> {
        auto n = json::json_read_i64(reader);
        if (!n)
            return std::unexpected(n.error());
        // A number outside 32 bits leaves `out` unset instead of being narrowed: 4294967296 would
        // turn into 0 and pass for another record's id. A record without a usable id is dropped;
        // one without a usable parent counts as a root.
        if (*n >= 0 && *n <= int64_t(UINT32_MAX))
            out = uint32_t(*n);
        return {};
    };
    const auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (json::json_key_equals(key, "id")) {
            std::optional<uint32_t> id;
            if (auto read = read_id(id); !read)
                return read;
            has_id = id.has_value();
            place.id = id.value_or(0);
            return {};
        }
        if (json::json_key_equals(key, "parent"))
            return reader.peek() == 'n' ? json::json_read_null(reader) : read_id(place.parent);
        if ((json::json_key_equals(key, "kind") || json::json_key_equals(key, "role")) && reader.peek() == '"') {
            auto raw = json::json_read_string(reader);
            if (!raw)
                return std::unexpected(raw.error());
            // The two flags are gathered apart and joined only after the walk, because the members
            // may come in either order.
            message = message || json::json_key_equals(*raw, "message");
            place.assistant = place.assistant || json::json_key_equals(*raw, "assistant");
            return {};
        }
        return json::json_skip_value(reader);
    });
    if (!walked || !has_id)
        return std::nullopt;
    place.assistant = place.assistant && message;
    return place;
}

JournalShape journal_shape(std::string_view text)
{
    JournalShape shape;
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // The last line may lack a newline. Without the npos case, end + 1 would wrap to 0 and the
        // same rest would be read forever.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        line = text::trim_unicode_white_space(line);
        if (line.empty())
            continue;
        std::optional<ShapedRecord> shaped;
        // Lines without a mark still need their place in the tree: a user turn below a piece of an
        // answer is what keeps that piece in the audit.
        if (line.find(BLOCK_MARK) == std::string_view::npos && line.find(TOOL_MARK) == std::string_view::npos) {
            shaped = record_place(line);
        } else if (auto record = agent::session_parse_journal_line(line)) {
            shaped.emplace();
            shaped->id = record->id;
            shaped->parent = record->parent;
            // Only an assistant's message is kept for checking. Lean in a user's message takes its
            // place in the tree but is not verified.
            if (auto* message = std::get_if<ai::ChatMessage>(&record->body); message && message->role == ai::Role::Assistant) {
                shaped->assistant = true;
                shaped->marked = std::move(*message);
            }
        }
        if (!shaped)
            continue;
        // The size before the push is the index this record is about to get, so both maps must be
        // filled before the push_back below.
        shape.by_id[shaped->id] = shape.records.size();
        if (shaped->parent)
            shape.children[*shaped->parent].push_back(shape.records.size());
        shape.records.push_back(std::move(*shaped));
    }
    return shape;
}

// Whether the conversation never went on from this record: it and everything below it are
// assistant messages (an answer's text journaled in pieces as it was shown).
bool shape_dead_end(const JournalShape& shape, size_t start)
{
    // An explicit list instead of recursion, so a long chain of pieces cannot exhaust the call
    // stack.
    std::vector<size_t> todo{start};
    // A damaged journal may hold a loop of parents: no tree has more records than the journal.
    for (size_t seen = 0; !todo.empty(); ++seen) {
        // With 3 records a tree is done after three passes; a loop reaches seen = 4 on the fifth
        // and gives up. False then means the record stays in the audit.
        if (seen > shape.records.size())
            return false;
        const ShapedRecord& at = shape.records[todo.back()];
        todo.pop_back();
        if (!at.assistant)
            return false;
        if (const auto below = shape.children.find(at.id); below != shape.children.end())
            todo.insert(todo.end(), below->second.begin(), below->second.end());
    }
    return true;
}

// Answer text journaled as it was shown, which the finished answer replaced: a later assistant
// message stands beside it (or beside the piece it goes on from) and nothing went on from it.
// So an answer is audited once, as the conversation reads it.
bool shape_left_aside(const JournalShape& shape, size_t index)
{
    // Example: user 1, pieces 2 (parent 1) and 3 (parent 2), finished answer 4 (parent 1). Record
    // 3 has no later sibling, so the walk moves to 2, where 4 is later and an assistant's; 2 and 3
    // lead nowhere else, so 3 is left aside. Record 4 has no later sibling and its parent is a
    // user's, so it is kept.
    for (size_t steps = 0; steps < shape.records.size(); ++steps) {
        const ShapedRecord& at = shape.records[index];
        if (!at.assistant || !at.parent)
            return false;
        const std::vector<size_t>& siblings = shape.children.at(*at.parent);
        const bool replaced = std::any_of(siblings.begin(), siblings.end(), [&](size_t i) {
            return shape.records[i].assistant && shape.records[i].id > at.id;
        });
        // `index` may by now be an ancestor of the record asked about. Testing from there covers
        // the whole chain, so a user turn under piece 3 keeps piece 2 as well.
        if (replaced)
            return shape_dead_end(shape, index);
        // A piece goes on from the piece before it: look where the answer began.
        const auto parent = shape.by_id.find(*at.parent);
        if (parent == shape.by_id.end())
            return false;
        index = parent->second;
    }
    // Reached only when as many steps as there are records found no beginning, which means the
    // parents form a loop; the record is then audited.
    return false;
}

// Sets the import directory alone. The other allowances are the defaults of VerifyOptions, so
// changing those defaults changes what an audit accepts.
VerifyOptions strict(const std::optional<std::filesystem::path>& source_dir)
{
    VerifyOptions options;
    options.source_dir = source_dir;
    return options;
}

struct LabelledJournal {
    std::string label;
    std::filesystem::path path;
};

// The journals in the given order; the first that cannot be read fails the whole run.
std::expected<std::vector<SessionAudit>, std::string> audit_in_order(const std::vector<LabelledJournal>& journals,
                                                                     const std::optional<std::filesystem::path>& source_dir)
{
    const VerifyOptions options = strict(source_dir);
    std::vector<SessionAudit> out;
    for (const LabelledJournal& journal : journals) {
        auto audit = lean_audit_session(journal.label, journal.path, options);
        if (!audit)
            return std::unexpected(std::move(audit.error()));
        out.push_back(std::move(*audit));
    }
    return out;
}

} // namespace

std::string lean_audit_label(const std::filesystem::path& journal)
{
    if (!journal.has_filename())
        return "session";
    const std::string name = journal.filename().string();
    std::string stem = name;
    // The name ".." needs its own case, as cutting at its last dot would leave ".". A dot in first
    // place is no extension either: "a.b.jsonl" gives "a.b", while ".jsonl" stays whole.
    if (name != "..") {
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0)
            stem = name.substr(0, dot);
    }
    return text::utf8_is_valid(stem) ? stem : "session";
}

// Adds one declaration for each count it raises, so the four tallies together equal the length of
// `declarations`.
void lean_audit_collect_verdict(uint64_t block, const LeanVerdict& verdict, SessionAudit& audit)
{
    for (const DeclResult& r : verdict.results) {
        // The switch has no default, so a value beyond the known ones is first turned into a
        // failure; otherwise it would be listed but not counted.
        const DeclStatus status = uint8_t(r.status) > 2 ? DeclStatus::Fail : r.status;
        switch (status) {
        case DeclStatus::Ok: ++audit.ok; break;
        case DeclStatus::Sorry: ++audit.sorry; break;
        case DeclStatus::Axiom: ++audit.custom_axiom; break;
        case DeclStatus::Fail: ++audit.fail; break;
        }
        audit.declarations.push_back(AuditDecl{r.kind, r.name, r.standard_axioms, r.message, block, r.line, status});
    }
    // An error comes on top of the results, not in their place: two good declarations and an error
    // in block 3 give ok=2, fail=1 and an entry named "block#3".
    if (verdict.error) {
        ++audit.fail;
        audit.declarations.push_back(
            AuditDecl{"parse", "block#" + std::to_string(block), {}, verdict.error, block, 0, DeclStatus::Fail});
    }
}

std::expected<SessionAudit, std::string> lean_audit_session(std::string label, const std::filesystem::path& journal,
                                                            const VerifyOptions& options)
{
    auto text = lean_text_file_read(journal, JOURNAL_MAX_BYTES);
    if (!text)
        return std::unexpected("cannot read " + journal.string() + ": " + text.error());
    SessionAudit audit;
    audit.id = std::move(label);
    audit.path = journal;
    // With neither mark in the text there is nothing to verify, so the journal is not parsed and
    // the audit returns with zero blocks.
    if (text->find(BLOCK_MARK) == std::string::npos && text->find(TOOL_MARK) == std::string::npos)
        return audit;
    uint64_t counter = 0;
    auto check = [&](std::string_view source) {
        // Raised before use, so numbering starts at 1. Fenced blocks and tool calls share it: a
        // fence followed by a lean_check call become blocks 1 and 2.
        ++counter;
        lean_audit_collect_verdict(counter, lean_verify_text(source, options), audit);
    };
    const JournalShape shape = journal_shape(*text);
    for (size_t i = 0; i < shape.records.size(); ++i) {
        const ShapedRecord& shaped = shape.records[i];
        if (!shaped.marked || shape_left_aside(shape, i))
            continue;
        for (const ai::ContentBlock& block : shaped.marked->blocks) {
            if (const auto* t = std::get_if<ai::TextBlock>(&block)) {
                for (const LeanBlock& b : lean_blocks_extract(t->text))
                    check(b.code);
            } else if (const auto* call = std::get_if<ai::ToolUseBlock>(&block); call && call->name == "lean_check") {
                // A call without inline code takes no block number and leaves no trace in the
                // audit.
                if (std::optional<std::string> code = call_code(call->arguments))
                    check(*code);
            }
        }
    }
    audit.blocks = counter;
    return audit;
}

std::expected<std::vector<SessionAudit>, std::string> lean_audit_run(const std::filesystem::path& sessions_dir,
                                                                     const AuditSelection& selection,
                                                                     const std::optional<std::filesystem::path>& source_dir)
{
    std::vector<std::filesystem::path> journals;
    if (const auto* last = std::get_if<AuditLastN>(&selection)) {
        journals = state::read_dir_sorted(sessions_dir);
        // The listing's order decides which journals remain. The size test also keeps resize from
        // padding the list with empty paths when `count` is larger.
        if (journals.size() > last->count)
            journals.resize(size_t(last->count));
    } else if (std::holds_alternative<AuditAll>(selection)) {
        journals = state::read_dir_sorted(sessions_dir);
    } else if (const auto* id = std::get_if<AuditSessionId>(&selection)) {
        std::optional<std::filesystem::path> found = session_find_by_id(sessions_dir, id->id);
        if (!found)
            return std::unexpected("session not found: " + id->id);
        journals.push_back(*found);
    } else {
        journals.push_back(std::get<AuditJournalPath>(selection).path);
    }
    std::vector<LabelledJournal> labelled;
    // Braced initializers are evaluated left to right, so the label is taken from the path before
    // the path is moved away.
    for (std::filesystem::path& journal : journals)
        labelled.push_back({lean_audit_label(journal), std::move(journal)});
    return audit_in_order(labelled, source_dir);
}

std::expected<std::vector<SessionAudit>, std::string> lean_audit_all_projects(const std::filesystem::path& sessions_root,
                                                                              bool latest_only, uint64_t count,
                                                                              const std::optional<std::filesystem::path>& source_dir)
{
    struct Dated {
        int64_t seconds;
        LabelledJournal journal;
    };
    std::vector<Dated> dated;
    (void)platform::list_directory(sessions_root, state::READ_DIR_SORTED_MAX_ENTRIES, [&](const platform::DirEntry& entry) {
        if (entry.type != platform::EntryType::Directory)
            return true; // a link to a directory is not a project of this root
        const std::string project = text::utf8_is_valid(entry.name) ? entry.name : "project";
        // The directory's real name is used for the path; the "project" fallback serves the label
        // only.
        for (std::filesystem::path& journal : state::read_dir_sorted(sessions_root / entry.name)) {
            const auto facts = platform::path_facts(journal, platform::FollowLinks::Yes);
            // A journal whose time cannot be read, or is not positive, gets 0 and so sorts behind
            // the dated ones.
            const int64_t seconds = facts && facts->modified_ns > 0 ? facts->modified_ns / 1'000'000'000 : 0;
            std::string label = project + "/" + lean_audit_label(journal);
            dated.push_back({seconds, {std::move(label), std::move(journal)}});
        }
        return true;
    });
    // Merges the projects into one order: (100, "a/x"), (90, "c/z"), (100, "b/y") become b/y, a/x,
    // c/z.
    std::sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) {
        if (a.seconds != b.seconds)
            return a.seconds > b.seconds;
        return a.journal.label > b.journal.label;
    });
    // Cut after the merge, so `count` limits the journals of all projects together, not of each
    // one.
    if (latest_only && dated.size() > count)
        dated.resize(size_t(count));
    std::vector<LabelledJournal> journals;
    for (Dated& d : dated)
        journals.push_back(std::move(d.journal));
    return audit_in_order(journals, source_dir);
}

} // namespace quarnel::lean
