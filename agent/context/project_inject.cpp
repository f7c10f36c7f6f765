/*
 * Builds a text snapshot of a repository and finds or reads such blocks in a conversation. A build
 * resolves the asked scope, turns the token settings into a byte budget, and hashes scope, budget,
 * git state and the memory directory's stamp into a fingerprint that names a cache file. On a hit
 * the stored text is returned; otherwise the sections are gathered as strings, passed to the
 * fitter, wrapped in the tags and written to the cache. Nothing is held in memory between builds,
 * so the cache directory is all that carries over.
 */
#include "agent/context/project_inject.h"

#include "agent/context/inject_fit.h"
#include "agent/context/inject_sources.h"
#include "agent/context/inject_update.h"
#include "agent/repo_probe.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "state/fs/atomic_write.h"
#include "state/fs/text_file.h"
#include "state/hash/fnv.h"
#include "state/lang/lang.h"
#include "text/hex.h"
#include "text/packed_rows.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>
#include <variant>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// The fingerprint does not cover how the snapshot is laid out. After a change to the layout, a new
// start value here gives new file names, so that snapshots in the old layout are no longer found.
constexpr uint64_t INJECT_FINGERPRINT_BASIS = 0x6878da194e5b2475ULL;
constexpr uint64_t INJECT_TOKENS_DEFAULT = 120000;
constexpr uint64_t INJECT_TOKENS_WITHOUT_WINDOW = 80000;
constexpr size_t MODULE_MAP_FILES = 1500;
constexpr size_t INJECT_FILE_MAX_BYTES = 64 * 1024 * 1024;
// Bytes kept back from the fitter for the opening and closing tags and the trimmed line. If that
// line grows, this must grow with it.
constexpr uint64_t ENVELOPE_BYTES = 320;

struct ScopeResolved {
    std::string scope; // "." or the normalised path
    fs::path path;
};

// A scope below a link that leads out of the tree ("link/file", "link/.") would be walked and read
// outside it; a scope that is such a link itself is listed as a link and never entered.
bool scope_stays_inside(const fs::path& root, const fs::path& path)
{
    std::error_code ec;
    return path_resolves_inside(root, fs::is_symlink(path, ec) ? path.parent_path() : path);
}

Result<ScopeResolved> inject_scope_resolve(const fs::path& root, std::optional<std::string_view> asked)
{
    const std::string_view text = text::trim_unicode_white_space(asked.value_or(""));
    if (text.empty() || text == ".")
        return ScopeResolved{".", root};
    // The test for `..` is made on the raw text, so a plain name such as `a..b` is refused too.
    // The colon rules out drive prefixes such as `C:`, which on Windows could replace the root
    // when the paths are joined.
    if (text.find("..") != std::string_view::npos || text.starts_with('/') || text.starts_with('\\')
        || text.find(':') != std::string_view::npos)
        return std::unexpected(
            Error::invalid(state::translate_filled("inject: path `{}` must be relative to the repository", {text})));
    // `src\agent/` becomes `src/agent`, so both spellings give the same scope string and therefore
    // the same fingerprint.
    std::string normal(text);
    std::replace(normal.begin(), normal.end(), '\\', '/');
    while (normal.starts_with('/'))
        normal.erase(0, 1);
    while (normal.ends_with('/'))
        normal.pop_back();
    std::error_code ec;
    if (fs::path under = root / normal; !normal.empty() && fs::exists(under, ec) && scope_stays_inside(root, under))
        return ScopeResolved{normal, under};
    // Reached only when the path itself did not serve: `core` then stands for `crates/core`. The
    // longer form is returned as the scope because git and the headings need the path as seen from
    // the root.
    if (fs::path crate = root / "crates" / normal; !normal.empty() && fs::exists(crate, ec) && scope_stays_inside(root, crate))
        return ScopeResolved{"crates/" + normal, crate};
    return std::unexpected(
        Error(ErrorKind::NotFound, state::translate_filled("inject: no path or crate `{}` in this repository", {text})));
}

void hash_u64(uint64_t& state, uint64_t value)
{
    // Low byte first whatever the machine's byte order: 320000 is hashed as 00 e2 04 and five zero
    // bytes. The fixed width keeps the number apart from what is hashed after it.
    for (int i = 0; i < 8; ++i) {
        const char byte = static_cast<char>((value >> (8 * i)) & 0xff);
        state = state::fnv1a_64_extend(state, std::string_view(&byte, 1));
    }
}

// The status of the work tree as NUL-separated entries, names as stored: `-z` leaves no name
// quoted, so a non-ASCII or special name is stamped like any other.
void fingerprint_status(uint64_t& state, const fs::path& root, const fs::path& top)
{
    // `-uall` names each untracked file; without it git reports a new directory as one entry, and
    // a change to a file inside it could go unnoticed.
    const std::array<std::string, 6> args = {"-c", "core.quotePath=false", "status", "--porcelain=v1", "-z", "-uall"};
    const std::string status = git_output_bytes(root, args).value_or("");
    std::string_view rest = status;
    while (!rest.empty()) {
        const size_t end = rest.find('\0');
        const std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        state = state::fnv1a_64_extend(state, entry);
        // An entry is two status letters, a space and the path, as in ` M src/a.cpp`, so the path
        // starts at offset 3. A shorter entry has no path to stamp, and the letters read below
        // would not be there.
        if (entry.size() < 3)
            continue;
        // The entry reads the same after a second edit to an already modified file, so the file's
        // stamp is hashed as well. Paths in this format count from the top of the work tree, which
        // may lie above `root`.
        state = file_stamp_hash(state, top / fs::path(std::string(entry.substr(3))));
        // A rename or copy names its source in the next field.
        if (entry[0] == 'R' || entry[0] == 'C' || entry[1] == 'R' || entry[1] == 'C') {
            const size_t source_end = rest.find('\0');
            state = state::fnv1a_64_extend(state, rest.substr(0, source_end));
            rest = source_end == std::string_view::npos ? std::string_view() : rest.substr(source_end + 1);
        }
    }
}

struct GitFacts {
    std::string common_dir;
    fs::path top;
};

std::optional<GitFacts> git_facts(const fs::path& root)
{
    const std::array<std::string, 3> args = {"rev-parse", "--git-common-dir", "--show-toplevel"};
    const std::optional<std::string> out = git_output(root, args);
    if (!out)
        return std::nullopt;
    // Git answers one line per argument in the order asked, so the first line is the common
    // directory and the rest is the top. Output without a line end cannot be split and counts as
    // no repository, which leaves the build uncached.
    const size_t line_end = out->find('\n');
    if (line_end == std::string::npos)
        return std::nullopt;
    std::string_view common = std::string_view(*out).substr(0, line_end);
    if (common.ends_with('\r'))
        common.remove_suffix(1);
    return GitFacts{std::string(common), fs::path(std::string(text::trim_unicode_white_space(out->substr(line_end + 1))))};
}

uint64_t inject_fingerprint(const fs::path& root, const GitFacts& git, std::string_view scope, uint64_t budget,
                            const InjectMemory* memory)
{
    uint64_t state = INJECT_FINGERPRINT_BASIS;
    state = state::fnv1a_64_extend(state, scope);
    hash_u64(state, budget);
    // HEAD as git prints it, line end included.
    const std::array<std::string, 2> head_args = {"rev-parse", "HEAD"};
    // A repository without a commit has no HEAD to print; the fixed word keeps it cacheable. HEAD
    // stands for the committed content, and the status hashed next for what differs from it.
    state = state::fnv1a_64_extend(state, git_output_bytes(root, head_args).value_or("no-head"));
    fingerprint_status(state, root, git.top);
    if (memory && memory->project_dir)
        state = file_stamp_hash(state, *memory->project_dir);
    return state;
}

std::vector<std::string> left_out_words(std::string_view text)
{
    std::vector<std::string> words;
    const std::optional<std::string> list = inject_left_out_list(text);
    if (!list)
        return words;
    // The result follows this fixed order, not the order in the text, and a name outside these
    // five is dropped.
    for (std::string_view word : {"map", "memory", "history", "README", "signatures"})
        if (inject_lists_name({*list}, word))
            words.emplace_back(word);
    return words;
}

std::string collapse_white_space(std::string_view text)
{
    std::string out;
    bool gap = false;
    for (char c : text) {
        if (text::is_ascii_white_space(c)) {
            gap = true;
            continue;
        }
        // The space is written only once another character follows, so runs shrink to one space
        // and both ends are trimmed: `  a \n b ` gives `a b`. This keeps a remembered fact on a
        // single line.
        if (gap && !out.empty())
            out.push_back(' ');
        gap = false;
        out.push_back(c);
    }
    return out;
}

std::vector<std::string> text_split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        // A final line end leaves the text empty and ends the loop, so `a\n` gives one line, while
        // `a\n\nb` gives three with an empty one in the middle.
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string relative_display(const fs::path& path, const fs::path& root)
{
    std::string shown = path.lexically_relative(root).generic_string();
    std::replace(shown.begin(), shown.end(), '\\', '/');
    return shown;
}

bool readable_in_tree(const fs::path& root, const fs::path& path)
{
    std::error_code ec;
    return !fs::is_symlink(path, ec) || path_resolves_inside(root, path);
}

std::string module_map_text(const fs::path& root, const ScopeResolved& scope)
{
    std::string map;
    // A scoped map first lists the source directories of the whole repository, so the reader still
    // sees what lies outside the scope.
    if (scope.scope != ".") {
        map += "## Repository directories\n";
        for (const std::string& dir : source_dirs_list(root))
            map += "- `" + dir + "/`\n";
        map += "\n## Module map of `" + scope.scope + "`\n";
    } else {
        map += "## Repository & module map\n";
    }
    std::vector<fs::path> files;
    source_files_collect(scope.path, files, MODULE_MAP_FILES);
    // Sorted so that the order of lines does not depend on the order in which the disk lists
    // files; otherwise two snapshots of the same tree could differ.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return path_components_compare(a, b) < 0; });
    for (const fs::path& file : files) {
        const std::string shown = relative_display(file, root);
        std::optional<std::string> description;
        // A link that leads out of the tree keeps its line in the map, but its target is not
        // opened for a description.
        if (readable_in_tree(root, file))
            description = module_description(file);
        if (description)
            map += "- `" + shown + "` — " + *description + "\n";
        else
            map += "- `" + shown + "`\n";
    }
    map += "\n";
    return map;
}

std::string recent_commits(const fs::path& root, const ScopeResolved& scope)
{
    std::vector<std::string> args = {"log", "-n", "30", "--oneline"};
    if (scope.scope != ".") {
        // `--` makes git take the scope as a path even when a branch or tag has the same name.
        args.emplace_back("--");
        args.push_back(scope.scope);
    }
    const std::optional<std::string> out = git_output(root, args);
    if (!out || out->empty())
        return {};
    std::string commits = "## Recent commits\n" + *out;
    if (!commits.ends_with('\n'))
        commits.push_back('\n');
    commits.push_back('\n');
    return commits;
}

std::vector<std::string> readme_lines(const fs::path& root, const ScopeResolved& scope)
{
    fs::path readme = root / "README.md";
    std::error_code ec;
    // symlink_status does not follow a link, so a scope that is itself a link to a directory falls
    // back to the root's README, as does a scope without one.
    if (fs::is_directory(fs::symlink_status(scope.path, ec)) && fs::is_regular_file(scope.path / "README.md", ec))
        readme = scope.path / "README.md";
    // is_regular_file follows links, so the chosen README may still be a link to a file elsewhere;
    // the second test drops it then, without trying another.
    if (!fs::is_regular_file(readme, ec) || !path_resolves_inside(root, readme))
        return {};
    const Result<std::string> text = state::read_text_file(readme.string(), INJECT_FILE_MAX_BYTES);
    if (!text)
        return {};
    std::string valid;
    text::utf8_append_lossy(valid, *text);
    return text_split_lines(valid);
}

// Keeps at most INJECT_CACHE_FILES - 1 files before a new one is written, oldest out first.
void inject_cache_prune(const fs::path& dir)
{
    struct Cached {
        int64_t modified;
        fs::path path;
    };
    std::vector<Cached> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || it->is_directory(type_ec))
            continue;
        // A file whose time cannot be read counts as 0 and is therefore among the first to go.
        files.push_back({file_modified_ns(it->path()).value_or(0), it->path()});
    }
    if (files.size() < INJECT_CACHE_FILES)
        return;
    std::sort(files.begin(), files.end(), [](const Cached& a, const Cached& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
    });
    // With six files present only index 0 passes (0 + 5 < 6), which leaves five and room for the
    // one about to be written. Equal times are ordered by path, so the choice is repeatable.
    for (size_t i = 0; i + (INJECT_CACHE_FILES - 1) < files.size(); ++i)
        (void)platform::remove_file(files[i].path);
}

} // namespace

std::string xml_attr_escape(std::string_view text)
{
    std::string out;
    // One pass over the input, so the `&` of an entity just written is not escaped again: `a&"b`
    // becomes `a&amp;&quot;b`.
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '<')
            out += "&lt;";
        else
            out.push_back(c);
    }
    return out;
}

fs::path inject_cache_dir(const fs::path& root, std::string_view common_git_dir)
{
    const fs::path common(std::string{common_git_dir});
    // Git may answer with a relative path such as `.git`, which is taken from `root`. Linked work
    // trees have the same common directory and so share one cache, including its limit on files.
    return (common.is_absolute() ? common : root / common) / "quarnel" / "inject";
}

Result<InjectSnapshot> project_inject_build(const fs::path& root, std::optional<std::string_view> scope_text,
                                            const InjectMemory* memory, uint64_t inject_tokens,
                                            std::optional<uint64_t> window)
{
    Result<ScopeResolved> scope = inject_scope_resolve(root, scope_text);
    if (!scope)
        return std::unexpected(scope.error());
    const bool scoped = scope->scope != ".";

    // Zero means unset for both settings. A window of 200000 gives 80000, an unset inject_tokens
    // gives 120000, and the smaller, 80000, is the ceiling; at four bytes to a token the budget is
    // 320000 bytes.
    const uint64_t from_window = window && *window != 0 ? *window * 2 / 5 : INJECT_TOKENS_WITHOUT_WINDOW;
    const uint64_t ceiling = std::min(from_window, inject_tokens != 0 ? inject_tokens : INJECT_TOKENS_DEFAULT);
    const uint64_t budget = 4 * ceiling;

    std::optional<fs::path> cache_file;
    if (const std::optional<GitFacts> git = git_facts(root)) {
        const uint64_t fingerprint = inject_fingerprint(root, *git, scope->scope, budget, memory);
        cache_file = inject_cache_dir(root, git->common_dir) / (text::hex_number(fingerprint, 16) + ".txt");
        // A file that is absent, unreadable or does not begin with the tag counts as a miss, and
        // the build goes on and replaces it.
        if (const Result<std::string> cached = state::read_text_file(cache_file->string(), INJECT_FILE_MAX_BYTES);
            cached && cached->starts_with("<project-inject")) {
            InjectSnapshot snapshot;
            snapshot.scope = scope->scope;
            // The cache holds only the text, so the other fields are worked out from it again.
            // Both lines that read it must come before the move.
            snapshot.left_out = left_out_words(*cached);
            snapshot.tokens = (cached->size() + 3) / 4;
            snapshot.text = std::move(*cached);
            snapshot.cached = true;
            return snapshot;
        }
    }

    InjectParts parts;
    parts.map = module_map_text(root, *scope);
    // Without memory the section simply has no lines. Facts keep the order they were given in.
    if (memory)
        for (const MemoryFact& fact : memory->facts)
            if (fact.scope == MemoryScope::Project && !fact.deleted)
                parts.memory_lines.push_back("- `" + fact.key + "` (" + fact.source + "): " + collapse_white_space(fact.text));
    parts.commits = recent_commits(root, *scope);
    parts.readme_lines = readme_lines(root, *scope);
    parts.signatures_heading = scoped ? "## Definitions of `" + scope->scope + "`\n" : "## Public signatures\n";
    if (readable_in_tree(root, scope->path))
        parts.signatures = signature_files_gather(scope->path, scope->scope, scoped);

    const std::string escaped = xml_attr_escape(scope->scope);
    // The sizes are unsigned, so the comparison comes first: a ceiling of 50 tokens gives a budget
    // of 200 bytes, less than the envelope, and must become 0 instead of wrapping to a huge
    // number.
    InjectFitted fitted = inject_fit(parts, budget > escaped.size() + ENVELOPE_BYTES ? budget - escaped.size() - ENVELOPE_BYTES : 0);
    const std::string body = fitted.map + fitted.memory + fitted.commits + fitted.readme + fitted.signatures;
    // The attribute is part of the text it measures, so it is estimated from the body plus the
    // full envelope allowance. It can therefore differ from `snapshot.tokens`, which is counted on
    // the finished text. Adding 3 rounds up: 5 bytes are 2 tokens.
    const uint64_t envelope_tokens = (body.size() + escaped.size() + ENVELOPE_BYTES + 3) / 4;
    InjectSnapshot snapshot;
    snapshot.scope = scope->scope;
    snapshot.text = "<project-inject scope=\"" + escaped + "\" tokens=\"" + std::to_string(envelope_tokens) + "\">\n" + body;
    if (!snapshot.text.ends_with('\n'))
        snapshot.text.push_back('\n');
    // left_out_words reads these names back from a cached snapshot, so the wording and the `, `
    // between names must stay in step with inject_left_out_list.
    if (!fitted.left_out.empty()) {
        std::string names;
        for (const std::string& name : fitted.left_out)
            names += (names.empty() ? "" : ", ") + name;
        snapshot.text += "[trimmed to fit " + std::to_string(ceiling)
                         + " tokens (`inject_tokens`, at most 2/5 of the window; the longest are cut at `…`, and "
                           "`outline`, `read`, `memory_search` give the rest): "
                         + names + "]\n";
    }
    snapshot.text += "</project-inject>";
    snapshot.left_out = std::move(fitted.left_out);
    snapshot.tokens = (snapshot.text.size() + 3) / 4;

    if (cache_file) {
        // Failures only cost the next build its cache hit. The file is replaced whole, so a build
        // running in another session never reads half of it.
        std::error_code ec;
        fs::create_directories(cache_file->parent_path(), ec);
        if (!ec) {
            inject_cache_prune(cache_file->parent_path());
            (void)state::write_file_atomic(*cache_file, snapshot.text);
        }
    }
    return snapshot;
}

std::optional<std::string_view> history_find_inject_update(std::span<const ai::ChatMessage> history)
{
    // Walks messages and their blocks from the back, so the first match is the newest. The view
    // returned points into the history and is valid only while that message is unchanged.
    for (size_t m = history.size(); m-- > 0;) {
        const auto& blocks = history[m].blocks;
        for (size_t b = blocks.size(); b-- > 0;)
            if (const auto* text = std::get_if<ai::TextBlock>(&blocks[b]); text && text->text.starts_with(PROJECT_INJECT_OPEN))
                return std::string_view(text->text);
    }
    return std::nullopt;
}

std::optional<std::string> inject_scope_read(std::string_view block)
{
    constexpr std::string_view ATTRIBUTE = "scope=\"";
    const std::string_view line = block.substr(0, block.find('\n'));
    size_t at = line.find(ATTRIBUTE);
    // The attribute must follow a space or tab, so the tail of `telescope="a"` is passed over and
    // the search goes on to a real ` scope="b"`.
    while (at != std::string_view::npos && at > 0 && line[at - 1] != ' ' && line[at - 1] != '\t')
        at = line.find(ATTRIBUTE, at + 1);
    if (at == std::string_view::npos || at == 0)
        return std::nullopt;
    const size_t start = at + ATTRIBUTE.size();
    // The first quote ends the value, which holds because xml_attr_escape writes a quote inside a
    // scope as `&quot;`.
    const size_t end = line.find('"', start);
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view raw = line.substr(start, end - start);

    struct Entity {
        std::string_view name;
        char value;
    };
    static constexpr auto each_entities_text = [](auto& row, auto&& text) { text(row.name); };
    static constexpr auto ENTITIES_PACKED = text::pack_rows(
        [] {
            return std::to_array<Entity>(
                {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}});
        },
        each_entities_text);
    static constexpr text::RowsView<text::packed_rows<ENTITIES_PACKED, decltype(each_entities_text)>> ENTITIES{};
    std::string value;
    value.reserve(raw.size());
    // Decoded text is not looked at again: `&amp;lt;` gives `&lt;` and not `<`. An `&` that starts
    // none of the listed entities is copied as it stands.
    for (size_t i = 0; i < raw.size();) {
        bool decoded = false;
        if (raw[i] == '&')
            for (const Entity& entity : ENTITIES)
                if (raw.substr(i).starts_with(entity.name)) {
                    value += entity.value;
                    i += entity.name.size();
                    decoded = true;
                    break;
                }
        if (!decoded)
            value += raw[i++];
    }
    return value;
}

ProjectInjectBuilder project_inject_builder(fs::path root, uint64_t inject_tokens, std::optional<uint64_t> window)
{
    // The closure owns its copy of the root, so it may outlive the caller's. It passes no memory,
    // so these snapshots have no remembered facts, and a refused scope becomes none with its error
    // text dropped.
    return [root = std::move(root), inject_tokens, window](const std::optional<std::string>& scope) -> std::optional<std::string> {
        Result<InjectSnapshot> built = project_inject_build(root, scope, nullptr, inject_tokens, window);
        if (!built)
            return std::nullopt;
        return std::move(built->text);
    };
}

} // namespace quarnel::agent
