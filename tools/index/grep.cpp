#include "tools/index/grep.h"

#include "tools/index/build.h"
#include "tools/index/lookup.h"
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

struct GrepRun {
    const OpenedCodeIndex& index;
    const CodeIndexChanges& changes;
    const GrepScope& scope;
    const SearchOptions& options;
    uint32_t cursor = 0;
    GrepSearch search;

    bool passes_glob(std::string_view path) const
    {
        return !options.glob || search_glob_matches(*options.glob, path.substr(scope.prefix.size()));
    }

    // Counts, once each, the in-scope files before `up_to` that the postings ruled out and were
    // never opened: text when indexed and still present.
    void count_unopened(uint32_t up_to)
    {
        for (uint32_t i = cursor; i < up_to; ++i) {
            if (sorted_holds(changes.removed, i) || sorted_holds(changes.changed, i))
                continue;
            if ((index.files[i].indexed & 1) && passes_glob(index.path_of(i)))
                ++search.files_looked;
        }
        cursor = std::max(cursor, up_to);
    }
};

bool outside_code(std::string_view path, uint8_t language)
{
    if (language == 0 || language > LANGUAGE_LAST_CODE)
        return true;
    return std::any_of(TOOL_FOLDERS.begin(), TOOL_FOLDERS.end(), [&](std::string_view folder) { return path.starts_with(folder); });
}

} // namespace

IndexGrepAnswer indexed_grep(const CodeIndexView& view, const GrepScope& scope, std::string_view pattern,
                             const SearchOptions& options, bool code_only)
{
    IndexGrepAnswer answer;
    if (!options.honour_ignores || !view.index)
        return answer;
    const OpenedCodeIndex& index = *view.index;
    static const CodeIndexChanges NO_CHANGES;
    const CodeIndexChanges& changes = view.changes ? *view.changes : NO_CHANGES;

    const Result<GramCandidates> candidates =
        index_candidate_files(index, gram_query_of(text::pattern_literal_need(pattern)), options.ignore_case);
    if (!candidates || !*candidates)
        return answer;
    Result<SearchMatcher> matcher = build_search_matcher(pattern, options.ignore_case);
    if (!matcher) {
        answer.kind = IndexGrepAnswer::Kind::PatternError;
        answer.error_text = matcher.error().message();
        return answer;
    }

    // The ids below the prefix stand together in path order.
    const uint32_t first = scope.prefix.empty() ? 0 : uint32_t(code_index_find_path(index, scope.prefix));
    uint32_t end = first;
    while (end < index.file_count() && index.path_of(end).starts_with(scope.prefix))
        ++end;
    auto in_scope = [&](uint32_t id) { return id >= first && id < end; };

    std::vector<uint32_t> ids;
    for (const uint32_t id : **candidates)
        if (in_scope(id) && !sorted_holds(changes.removed, id) && !sorted_holds(changes.changed, id))
            ids.push_back(id);
    // A changed file's new text may hold the pattern whatever the postings say.
    for (const uint32_t id : changes.changed)
        if (in_scope(id) && !sorted_holds(changes.removed, id))
            ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    std::vector<Candidate> entries;
    entries.reserve(ids.size() + changes.added.size());
    for (const uint32_t id : ids)
        entries.push_back({id, false, id});
    for (size_t k = 0; k < changes.added.size(); ++k)
        if (changes.added[k].starts_with(scope.prefix))
            entries.push_back({uint32_t(code_index_find_path(index, changes.added[k])), true, uint32_t(k)});
    // At one position an added path orders before the indexed file there.
    std::stable_sort(entries.begin(), entries.end(), [](const Candidate& a, const Candidate& b) {
        return a.position != b.position ? a.position < b.position : a.added && !b.added;
    });

    GrepRun run{index, changes, scope, options, first, {}};
    std::string buffer;
    for (const Candidate& entry : entries) {
        run.count_unopened(entry.position);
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
    run.count_unopened(end);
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
    return indexed_grep(*view, GrepScope{service->project_root, std::string(relative_dir)}, pattern, options, false);
}

} // namespace

void code_index_grep_install()
{
    index_grep_install(service_grep);
}

} // namespace quarnel::tools
