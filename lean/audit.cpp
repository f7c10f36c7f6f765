#include "lean/audit.h"

#include "agent/journal/journal_line.h"
#include "json/reader.h"
#include "lean/audit_select.h"
#include "lean/blocks.h"
#include "platform/file_read.h"
#include "state/fs/text_file.h"
#include "state/sort.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::lean {

namespace {

// A journal larger than this is not read whole for an audit.
constexpr size_t JOURNAL_MAX_BYTES = size_t(256) << 20;
constexpr std::string_view BLOCK_MARK = "```lean";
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
    if (name != "..") {
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0)
            stem = name.substr(0, dot);
    }
    return text::utf8_is_valid(stem) ? stem : "session";
}

void lean_audit_collect_verdict(uint64_t block, const LeanVerdict& verdict, SessionAudit& audit)
{
    for (const DeclResult& r : verdict.results) {
        const DeclStatus status = uint8_t(r.status) > 2 ? DeclStatus::Fail : r.status;
        switch (status) {
        case DeclStatus::Ok: ++audit.ok; break;
        case DeclStatus::Sorry: ++audit.sorry; break;
        case DeclStatus::Axiom: ++audit.custom_axiom; break;
        case DeclStatus::Fail: ++audit.fail; break;
        }
        audit.declarations.push_back(AuditDecl{r.kind, r.name, r.standard_axioms, r.message, block, r.line, status});
    }
    if (verdict.error) {
        ++audit.fail;
        audit.declarations.push_back(
            AuditDecl{"parse", "block#" + std::to_string(block), {}, verdict.error, block, 0, DeclStatus::Fail});
    }
}

std::expected<SessionAudit, std::string> lean_audit_session(std::string label, const std::filesystem::path& journal,
                                                            const VerifyOptions& options)
{
    auto text = state::read_text_file(journal.string(), JOURNAL_MAX_BYTES);
    if (!text)
        return std::unexpected("cannot read " + journal.string() + ": " + text.error().message());
    if (!text::utf8_is_valid(*text))
        return std::unexpected("cannot read " + journal.string() + ": stream did not contain valid UTF-8");
    SessionAudit audit;
    audit.id = std::move(label);
    audit.path = journal;
    if (text->find(BLOCK_MARK) == std::string::npos && text->find(TOOL_MARK) == std::string::npos)
        return audit;
    uint64_t counter = 0;
    auto check = [&](std::string_view source) {
        ++counter;
        lean_audit_collect_verdict(counter, lean_verify_text(source, options), audit);
    };
    std::string_view rest = *text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        line = text::trim_unicode_white_space(line);
        if (line.empty() || (line.find(BLOCK_MARK) == std::string_view::npos && line.find(TOOL_MARK) == std::string_view::npos))
            continue;
        auto record = agent::session_parse_journal_line(line);
        if (!record)
            continue;
        const auto* message = std::get_if<ai::ChatMessage>(&record->body);
        if (!message || message->role != ai::Role::Assistant)
            continue;
        for (const ai::ContentBlock& block : message->blocks) {
            if (const auto* t = std::get_if<ai::TextBlock>(&block)) {
                for (const LeanBlock& b : lean_blocks_extract(t->text))
                    check(b.code);
            } else if (const auto* call = std::get_if<ai::ToolUseBlock>(&block); call && call->name == "lean_check") {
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
        for (std::filesystem::path& journal : state::read_dir_sorted(sessions_root / entry.name)) {
            const auto facts = platform::path_facts(journal, platform::FollowLinks::Yes);
            const int64_t seconds = facts && facts->modified_ns > 0 ? facts->modified_ns / 1'000'000'000 : 0;
            std::string label = project + "/" + lean_audit_label(journal);
            dated.push_back({seconds, {std::move(label), std::move(journal)}});
        }
        return true;
    });
    std::sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) {
        if (a.seconds != b.seconds)
            return a.seconds > b.seconds;
        return a.journal.label > b.journal.label;
    });
    if (latest_only && dated.size() > count)
        dated.resize(size_t(count));
    std::vector<LabelledJournal> journals;
    for (Dated& d : dated)
        journals.push_back(std::move(d.journal));
    return audit_in_order(journals, source_dir);
}

} // namespace quarnel::lean
