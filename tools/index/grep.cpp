#include "tools/index/grep.h"

#include "tools/index/build.h"
#include "tools/index/lookup.h"
#include "tools/index/overlay.h"
#include "tools/index/scope.h"
#include "text/code_language.h"
#include "text/regex_literals.h"
#include "tools/search/search_matcher.h"

#include <algorithm>
#include <array>

namespace quarnel::tools {

namespace {

namespace fs = std::filesystem;

constexpr uint8_t LANGUAGE_LAST_CODE = 9;  // 1-9: programming languages (10 is Markdown)
constexpr uint8_t LANGUAGE_LAST_KNOWN = 10;
constexpr std::array<std::string_view, 4> TOOL_FOLDERS = {".agents/", ".claude/", ".github/", ".quarnel/"};

GramQuery gram_query_of(const text::LiteralNeed& need)
{
    GramQuery query;
    switch (need.kind) {
    case text::LiteralNeed::Kind::Unconstrained:
        break;
    case text::LiteralNeed::Kind::Literal:
        query.kind = GramQuery::Kind::Literal;
        query.literal = need.text;
        break;
    case text::LiteralNeed::Kind::Concat:
    case text::LiteralNeed::Kind::Alternation:
        query.kind = need.kind == text::LiteralNeed::Kind::Concat ? GramQuery::Kind::And : GramQuery::Kind::Or;
        for (const text::LiteralNeed& part : need.parts)
            query.children.push_back(gram_query_of(part));
        break;
    }
    return query;
}

bool sorted_holds(const std::vector<uint32_t>& ids, uint32_t id)
{
    return std::binary_search(ids.begin(), ids.end(), id);
}

// A file to open: an indexed one by id, or the view's k-th added path.
struct Candidate {
    uint32_t position = 0; // the id, or the id of the first indexed file ordering after the path
    bool added = false;
    uint32_t id_or_k = 0;
};

// An added file the trigram test ruled out: where it stands and which it is.
struct ExcludedAdded {
    uint32_t position = 0;
    uint32_t k = 0;
};

struct GrepRun {
    const OpenedCodeIndex& index;
    const CodeIndexChanges& changes;
    const OverlayRecords* records; // none when nothing changed or was added
    size_t changed_records = 0;    // the records of changed files, before the added ones
    const GrepScope& scope;
    const SearchOptions& options;
    std::vector<ExcludedAdded> excluded;
    uint32_t cursor = 0;
    size_t excluded_cursor = 0;
    GrepSearch search;

    bool passes_glob(std::string_view path) const
    {
        return !options.glob || search_glob_matches(*options.glob, path.substr(scope.prefix.size()));
    }

    const OverlayFileRecord* changed_record(uint32_t id) const
    {
        if (!records)
            return nullptr;
        const auto begin = records->records.begin();
        const auto end = begin + long(changed_records);
        const auto at = std::lower_bound(begin, end, id, [](const OverlayFileRecord& r, uint32_t v) { return r.id_or_position < v; });
        return at != end && at->id_or_position == id ? &*at : nullptr;
    }

    const OverlayFileRecord* added_record(uint32_t k) const
    {
        if (!records || changed_records + k >= records->records.size())
            return nullptr;
        return &records->records[changed_records + k];
    }

    // Counts the excluded added files up to `position` (below it, or at it too).
    void count_excluded(uint32_t position, bool include_equal)
    {
        for (; excluded_cursor < excluded.size(); ++excluded_cursor) {
            const ExcludedAdded& next = excluded[excluded_cursor];
            if (include_equal ? next.position > position : next.position >= position)
                break;
            const OverlayFileRecord* record = added_record(next.k);
            if (record && record->read_as_text && passes_glob(changes.added[next.k]))
                ++search.files_looked;
        }
    }

    // Counts, once each and in path order, the in-scope files before `up_to` that the trigram
    // test ruled out and were never opened: text when read, still present, passing the glob.
    void count_unopened(uint32_t up_to, bool include_equal)
    {
        for (uint32_t i = cursor; i < up_to; ++i) {
            count_excluded(i, true);
            if (sorted_holds(changes.removed, i))
                continue;
            if (const OverlayFileRecord* record = changed_record(i)) {
                if (!record->read_as_text)
                    continue;
            } else if (!(index.files[i].indexed & 1)) {
                continue;
            }
            if (passes_glob(index.path_of(i)))
                ++search.files_looked;
        }
        cursor = std::max(cursor, up_to);
        count_excluded(up_to, include_equal);
    }
};

} // namespace

bool outside_code(std::string_view path, uint8_t language)
{
    if (language == 0 || language > LANGUAGE_LAST_CODE)
        return true;
    return std::any_of(TOOL_FOLDERS.begin(), TOOL_FOLDERS.end(), [&](std::string_view folder) { return path.starts_with(folder); });
}

IndexGrepAnswer indexed_grep(const CodeIndexView& view, const GrepScope& scope, std::string_view pattern,
                             const SearchOptions& options, bool code_only)
{
    IndexGrepAnswer answer;
    if (!options.honour_ignores || !view.index)
        return answer;
    const OpenedCodeIndex& index = *view.index;
    static const CodeIndexChanges NO_CHANGES;
    const CodeIndexChanges& changes = view.changes ? *view.changes : NO_CHANGES;

    const GramQuery query = gram_query_of(text::pattern_literal_need(pattern));
    const Result<GramCandidates> candidates = index_candidate_files(index, query, options.ignore_case);
    if (!candidates || !*candidates)
        return answer;
    Result<SearchMatcher> matcher = build_search_matcher(pattern, options.ignore_case);
    if (!matcher) {
        answer.kind = IndexGrepAnswer::Kind::PatternError;
        answer.error_text = matcher.error().message();
        return answer;
    }
    const std::shared_ptr<const OverlayRecords> records = overlay_records(changes, index, scope.root);
    GrepRun run{index, changes, records.get(), 0, scope, options, {}, scope.first, 0, {}};
    if (records)
        run.changed_records = size_t(std::count_if(records->records.begin(), records->records.end(),
                                                   [](const OverlayFileRecord& r) { return r.changed; }));

    const uint32_t first = scope.first;
    const uint32_t end = std::min<uint32_t>(scope.end, uint32_t(index.file_count()));
    auto in_scope = [&](uint32_t id) { return id >= first && id < end; };
    std::vector<uint32_t> ids;
    for (const uint32_t id : **candidates)
        if (in_scope(id) && !sorted_holds(changes.removed, id) && !sorted_holds(changes.changed, id))
            ids.push_back(id);
    // A changed file is judged by the trigrams of its current text, not by the postings.
    for (const uint32_t id : changes.changed) {
        if (!in_scope(id) || sorted_holds(changes.removed, id))
            continue;
        const OverlayFileRecord* record = run.changed_record(id);
        if (!record || overlay_record_may_match(*record, query, options.ignore_case))
            ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    std::vector<Candidate> entries;
    entries.reserve(ids.size() + changes.added.size());
    for (size_t k = 0; k < changes.added.size(); ++k) {
        if (!changes.added[k].starts_with(scope.prefix))
            continue;
        const uint32_t position = uint32_t(code_index_find_path(index, changes.added[k]));
        const OverlayFileRecord* record = run.added_record(uint32_t(k));
        if (!record || overlay_record_may_match(*record, query, options.ignore_case))
            entries.push_back({position, true, uint32_t(k)});
        else
            run.excluded.push_back({position, uint32_t(k)});
    }
    for (const uint32_t id : ids)
        entries.push_back({id, false, id});
    // At one position an added path orders before the indexed file there.
    std::stable_sort(entries.begin(), entries.end(), [](const Candidate& a, const Candidate& b) {
        return a.position != b.position ? a.position < b.position : a.added && !b.added;
    });
    std::stable_sort(run.excluded.begin(), run.excluded.end(), [](const ExcludedAdded& a, const ExcludedAdded& b) {
        return a.position != b.position ? a.position < b.position : a.k < b.k;
    });

    std::string buffer;
    for (const Candidate& entry : entries) {
        run.count_unopened(entry.position, !entry.added);
        std::string_view path;
        uint8_t language = 0;
        if (entry.added) {
            path = changes.added[entry.id_or_k];
            language = uint8_t(text::code_language_from_path(path));
        } else {
            run.cursor = entry.id_or_k + 1;
            path = index.path_of(entry.id_or_k);
            language = index.files[entry.id_or_k].language;
            if (language > LANGUAGE_LAST_KNOWN)
                language = 0;
        }
        if (code_only && outside_code(path, language))
            continue;
        if (!run.passes_glob(path))
            continue;
        // The build's one rule for text: links, large and binary files are never read.
        if (!read_indexable_text(scope.root / fs::path(std::string(path)), buffer))
            continue;
        ++run.search.files_looked;
        if (search_text_for_hits(*matcher, buffer, path.substr(scope.prefix.size()), options.match_cap,
                                 run.search.matches)) {
            run.search.stopped = true;
            answer.kind = IndexGrepAnswer::Kind::Found;
            answer.search = std::move(run.search);
            return answer;
        }
    }
    run.count_unopened(end, true);
    answer.kind = IndexGrepAnswer::Kind::Found;
    answer.search = std::move(run.search);
    return answer;
}

namespace {

Result<IndexGrepAnswer> service_grep(const std::shared_ptr<CodeIndexService>& service, std::string_view relative_dir,
                                     std::string_view pattern, const SearchOptions& options)
{
    // Loads the index when needed and brings the changes since its build up to date.
    const std::shared_ptr<const CodeIndexView> view = code_index_service_request(service);
    if (!view || !view->index)
        return std::unexpected(Error::invalid("the code index is not loaded"));
    static const CodeIndexChanges NO_CHANGES;
    const std::optional<IndexScope> scope =
        index_scope_for_path(*view->index, view->changes ? *view->changes : NO_CHANGES, relative_dir);
    if (!scope)
        return std::unexpected(Error::invalid("nothing of the code index lies below the directory"));
    return indexed_grep(*view, GrepScope{service->project_root, scope->prefix, scope->first, scope->end}, pattern,
                        options, false);
}

} // namespace

void code_index_grep_install()
{
    index_grep_install(service_grep);
}

} // namespace quarnel::tools
