/*
 * Turns a source tree into the raw material of the project snapshot: file lists, directory names,
 * one-line descriptions and ranked outline lines. Two separate walks feed it. The module map's
 * walk ignores the ignore files and filters by name and extension, and the directory list is
 * derived from its result. The signatures' walk honours the ignore files, fetches each file's
 * outline through the installed reader, then selects and ranks its lines into one record per file.
 * That reader is the one piece of shared state and has to be installed before signatures are
 * gathered.
 */
#include "agent/context/inject_sources.h"

#include "text/code_language.h"
#include "text/lines.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/installed.h"
#include "state/walk/project_walker.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// Written by snapshot_code_index_install and read by outline_path, which works on its own copy, so
// a later install does not change a call already under way.
platform::Installed<SnapshotCodeIndex> SNAPSHOT_CODE_INDEX;

constexpr size_t MODULE_DESCRIPTION_BYTES = 1024;
constexpr size_t MODULE_DESCRIPTION_LINES = 12;
// Counted in decoded characters, not bytes: 120 characters of three bytes each give 360 bytes.
constexpr size_t MODULE_DESCRIPTION_CHARS = 120;
// Counts files, not directories, so in a larger tree the directories reached after the 5000th file
// are missing.
constexpr size_t SOURCE_DIRS_LIMIT = 5000;

// Asked before the entry's kind is looked at, so it drops a plain file called "build" as well as a
// directory of that name. Names are compared whole: "builder" stays.
bool source_name_skipped(std::string_view name)
{
    static constexpr auto SKIPPED = text::pack_texts([] {
        return std::array<std::string_view, 6>{"dist", "build", "target", "vendor", "__pycache__", "node_modules"};
    });
    return name.starts_with('.') || std::find(SKIPPED.begin(), SKIPPED.end(), name) != SKIPPED.end();
}

bool source_extension_kept(std::string_view name)
{
    // The last dot decides, so "a.test.ts" counts as "ts". A name without a dot, or whose sole dot
    // comes first, such as ".c", has no extension here. The comparison is case-sensitive:
    // "main.RS" is not kept.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    static constexpr auto KEPT = text::pack_texts([] {
        return std::array<std::string_view, 11>{"rs", "py", "ts", "js", "go", "md", "tsx", "cpp", "toml", "c", "h"};
    });
    const std::string_view extension = name.substr(dot + 1);
    return std::find(KEPT.begin(), KEPT.end(), extension) != KEPT.end();
}

std::string_view last_component(std::string_view relative)
{
    const size_t slash = relative.rfind('/');
    return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

// The file's first bytes, at most `limit`; none when it cannot be opened or read.
std::optional<std::string> file_head_read(const fs::path& path, size_t limit)
{
    auto file = platform::open_read_only(path);
    if (!file)
        return std::nullopt;
    std::string bytes(limit, '\0');
    size_t filled = 0;
    // One read may return fewer bytes than asked for, so reading goes on until the limit or a read
    // of zero bytes, the end of the file. An error midway discards what was already read.
    while (filled < limit) {
        auto got = platform::read_some(file->get(), std::span<char>(bytes.data() + filled, limit - filled));
        if (!got)
            return std::nullopt;
        if (*got == 0)
            break;
        filled += *got;
    }
    bytes.resize(filled);
    return bytes;
}

std::string_view outline_code(std::string_view line)
{
    // Cuts at the first ": ", the one after the line range, so later ones in the code survive:
    // "12-14: fn f(a: u8)" gives "fn f(a: u8)". Indentation after the separator is kept, because
    // callers tell members from top-level items by it.
    const size_t colon = line.find(": ");
    return colon == std::string_view::npos ? line : line.substr(colon + 2);
}

std::string_view trim_start(std::string_view text)
{
    while (!text.empty() && text::is_ascii_white_space(text.front()))
        text.remove_prefix(1);
    return text;
}

// Removes the visibility word first, so that "pub(crate) const MAX" is judged as "const MAX". In
// Rust the constant-like words are tested before indentation: an indented constant gets 2, not 1.
// Outside Rust indentation alone decides.
uint8_t signature_rank(std::string_view code, bool indented, bool rust)
{
    std::string_view t = trim_start(code);
    if (t.starts_with("pub")) {
        const size_t space = t.find(' ');
        if (space == std::string_view::npos)
            return indented ? 1 : 0;
        t.remove_prefix(space + 1);
    }
    // These begin with "const " but are functions; without this test "pub const fn new()" would
    // get 2 and rank with the constants.
    const bool const_fn = t.starts_with("const fn ") || t.starts_with("const unsafe fn ") || t.starts_with("const async fn ");
    if (rust && !const_fn) {
        for (std::string_view word : {"const ", "static ", "type ", "mod ", "use "})
            if (t.starts_with(word))
                return 2;
    }
    if (rust)
        return indented || t.starts_with("impl") ? 1 : 0;
    return indented ? 1 : 0;
}

} // namespace

void snapshot_code_index_install(SnapshotCodeIndex index)
{
    SNAPSHOT_CODE_INDEX.set(std::move(index));
}

Result<std::string> outline_path(const fs::path& path)
{
    const SnapshotCodeIndex index = SNAPSHOT_CODE_INDEX.get();
    // Calling an empty std::function would throw, so a missing reader becomes an ordinary error
    // that callers can skip over.
    if (!index.outline)
        return std::unexpected(Error::not_available("the code outline"));
    return index.outline(path);
}

void source_files_collect(const fs::path& path, std::vector<fs::path>& files, size_t limit)
{
    // The limit is for the whole vector, including what the caller had already put there, not for
    // the number of files this call adds.
    if (files.size() >= limit)
        return;
    // A link, even one to a directory, is listed as itself and never entered.
    const Result<std::optional<platform::EntryType>> own = platform::entry_type(path);
    // A path that cannot be examined and one that does not exist both leave the list as it was.
    if (!own || !*own)
        return;
    if (**own == platform::EntryType::Symlink) {
        files.push_back(path);
        return;
    }
    // The one project walker, without ignore files: it never follows a link, so a link to a
    // directory outside the tree (or to its own parent) is never entered.
    state::ProjectWalker walker = state::walk_project_files(path, state::HonourIgnores::No);
    if (walker.single_file) {
        files.push_back(path);
        return;
    }
    // Depth-first walk over an explicit stack: each frame keeps its entries and the index of the
    // next one. A used-up frame is popped and its parent resumes where it stopped.
    while (!walker.dir_frames.empty() && files.size() < limit) {
        state::WalkFrame& top = walker.dir_frames.back();
        if (top.next >= top.entries.size()) {
            walker.dir_frames.pop_back();
            continue;
        }
        // The entry is moved out and the index advanced before walk_enter_dir, which may add a
        // frame and so invalidate `top`. `name` views the local entry and therefore stays valid
        // through this turn of the loop.
        state::WalkEntry entry = std::move(top.entries[top.next++]);
        const std::string_view name = last_component(entry.relative_path);
        if (source_name_skipped(name))
            continue;
        if (entry.is_dir)
            state::walk_enter_dir(walker, entry.full_path, entry.relative_path + "/");
        else if (source_extension_kept(name))
            files.push_back(std::move(entry.full_path));
    }
}

std::vector<std::string> source_dirs_list(const fs::path& root)
{
    std::vector<fs::path> files;
    source_files_collect(root, files, SOURCE_DIRS_LIMIT);
    std::vector<std::string> dirs;
    for (const fs::path& file : files) {
        // Names just the directory that directly holds a file: "a/b/c.rs" under the root gives
        // "a/b" but not "a". A file at the root gives ".", dropped below.
        const std::string dir = file.parent_path().lexically_relative(root).generic_string();
        if (!dir.empty() && dir != ".")
            dirs.push_back(dir);
    }
    // std::unique removes neighbouring repeats only, so sorting has to come first.
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    return dirs;
}

std::optional<std::string> module_description(const fs::path& file)
{
    std::optional<std::string> head = file_head_read(file, MODULE_DESCRIPTION_BYTES);
    if (!head)
        return std::nullopt;
    // The byte limit may have split the last character; the decoding below needs whole ones.
    head->resize(text::utf8_valid_prefix(*head));
    const std::vector<std::string_view> lines = text::split_lines_trim_cr(*head);
    for (size_t i = 0; i < lines.size() && i < MODULE_DESCRIPTION_LINES; ++i) {
        const std::string_view line = text::trim_unicode_white_space(lines[i]);
        std::string_view rest;
        if (line.starts_with("//!"))
            rest = text::trim_unicode_white_space(line.substr(3));
        else if (line.starts_with("# "))
            rest = text::trim_unicode_white_space(line.substr(2));
        // Reached both by lines without a marker and by a bare "//!" with nothing after it;
        // neither ends the search, so the description may stand on a later line.
        if (rest.empty())
            continue;
        size_t end = 0;
        // Advances by whole decoded characters, so the cut cannot fall inside one.
        for (size_t chars = 0; end < rest.size() && chars < MODULE_DESCRIPTION_CHARS; ++chars)
            end += text::utf8_decode_at(rest, end).length;
        return std::string(rest.substr(0, end));
    }
    return std::nullopt;
}

// Goes through the outline once, with two pieces of memory: an implementation header waiting for
// its first public member, and whether the current top-level item shows its members. When lines
// are not filtered by visibility, both stay unused and each line is taken.
std::optional<SignatureFile> project_inject_signatures(std::string_view path, std::string_view outline_text, bool scoped)
{
    const text::CodeLanguage language = text::code_language_from_path(path);
    const bool rust = language == text::CodeLanguage::Rust;
    const bool select_public = !scoped && (rust || language == text::CodeLanguage::TypeScript);
    const std::vector<std::string_view> lines = text::split_lines_trim_cr(outline_text);

    // Views into `outline_text`; the text is copied when the record is built below.
    struct Selected {
        std::string_view line;
        bool indented;
    };
    std::vector<Selected> selected;
    // The header of an implementation block, held back until a public member proves it worth
    // showing. A block without one leaves no trace.
    std::optional<std::string_view> pending;
    // Set inside a public trait, interface or class, whose members may carry no visibility word of
    // their own.
    bool include_members = false;
    for (std::string_view line : lines) {
        const std::string_view code = outline_code(line);
        const bool indented = code.starts_with(' ') || code.starts_with('\t');
        const std::string_view trimmed = trim_start(code);
        const bool is_public = trimmed.starts_with("pub ") || trimmed.starts_with("export ");
        if (!select_public) {
            selected.push_back({line, indented});
            continue;
        }
        if (!indented) {
            if (is_public)
                selected.push_back({line, false});
            include_members = false;
            if (is_public) {
                std::string_view words = trimmed;
                // Four words are enough to reach the kind behind its modifiers: in "export default
                // abstract class Foo" the fourth word is "class".
                for (int n = 0; n < 4 && !words.empty(); ++n) {
                    const size_t end = std::min(words.size(), static_cast<size_t>(std::find_if(words.begin(), words.end(), text::is_ascii_white_space) - words.begin()));
                    const std::string_view word = words.substr(0, end);
                    if (word == "trait" || word == "interface" || word == "class")
                        include_members = true;
                    words = trim_start(words.substr(end));
                }
            }
            // Each top-level line replaces the waiting header, so a member cannot be attached to
            // an earlier block.
            pending = code.starts_with("impl") ? std::optional<std::string_view>(line) : std::nullopt;
        } else if (is_public) {
            // Writes the header before its first public member and clears it, so that it appears
            // once however many members follow.
            if (pending) {
                selected.push_back({*pending, false});
                pending.reset();
            }
            selected.push_back({line, true});
        } else if (include_members) {
            selected.push_back({line, true});
        }
    }
    if (selected.empty())
        return std::nullopt;
    SignatureFile record;
    record.path = std::string(path);
    for (const Selected& s : selected)
        record.items.push_back({signature_rank(outline_code(s.line), s.indented, rust), "  " + std::string(s.line)});
    return record;
}

bool inject_path_is_test(std::string_view relative)
{
    // Matches whole directory names, at the start or further in: "tests/a.rs" and "src/tests/a.rs"
    // count, "latests/a.rs" does not. The path must be relative, or a "tests" directory above the
    // project would mark all its files.
    for (std::string_view dir : {"tests", "test", "__tests__", "examples", "benches"}) {
        if (relative.starts_with(dir) && relative.substr(dir.size()).starts_with('/'))
            return true;
        if (relative.find("/" + std::string(dir) + "/") != std::string_view::npos)
            return true;
    }
    const std::string_view name = last_component(relative);
    const size_t dot = name.rfind('.');
    // Without its last extension "a.spec.ts" becomes "a.spec" and "foo_test.go" becomes
    // "foo_test", which the endings below recognise.
    const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
    if (stem == "tests")
        return true;
    for (std::string_view end : {"_tests", "_test", ".test", ".spec"})
        if (stem.ends_with(end))
            return true;
    return name.starts_with("test_") && name.ends_with(".py");
}

std::vector<SignatureFile> signature_files_gather(const fs::path& scope_path, std::string_view scope_text, bool scoped)
{
    std::vector<SignatureFile> records;
    // A scope that is a link is read as a file: a link to a directory is never walked.
    const Result<std::optional<platform::EntryType>> kind = platform::entry_type(scope_path);
    if (!kind || !*kind)
        return records;
    if (**kind != platform::EntryType::Directory) {
        const Result<std::string> outline = outline_path(scope_path);
        // A single file is selected as scoped whatever the caller passed, so private lines are
        // shown too. A failed outline is treated as empty text.
        if (auto record = project_inject_signatures(scope_text, outline ? *outline : std::string(), true))
            records.push_back(std::move(*record));
        return records;
    }
    state::ProjectWalker walker = state::walk_project_files(scope_path, state::HonourIgnores::Yes);
    while (std::optional<state::WalkedFile> file = state::walk_next(walker)) {
        const text::CodeLanguage language = text::code_language_from_path(file->relative_path);
        if (language == text::CodeLanguage::None)
            continue;
        // Markdown and test files are left out of the whole-project view, but kept when the user
        // of this call has asked for a scope.
        if (!scoped && (language == text::CodeLanguage::Markdown || inject_path_is_test(file->relative_path)))
            continue;
        const Result<std::string> outline = outline_path(file->full_path);
        // One file without an outline is passed over and the walk goes on.
        if (!outline)
            continue;
        if (auto record = project_inject_signatures(file->relative_path, *outline, scoped))
            records.push_back(std::move(*record));
    }
    return records;
}

} // namespace quarnel::agent
