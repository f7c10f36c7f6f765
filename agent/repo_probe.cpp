#include "agent/repo_probe.h"

#include "ai/http/message.h"
#include "state/hash/fnv.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "platform/captured_run.h"
#include "platform/dir_lookup.h"
#include "platform/file.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// The most output a git query keeps; the callers read short answers.
constexpr size_t GIT_OUTPUT_MAX_BYTES = 16 * 1024 * 1024;
std::vector<fs::path> list_entries(const fs::path& dir)
{
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return entries;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        entries.push_back(it->path());
    }
    return entries;
}

// A path component as the comparison sees it; the kinds are ordered as they sort.
enum class ComponentKind : uint8_t { Root, CurDir, ParentDir, Normal };
struct Component {
    ComponentKind kind;
    std::string_view name;
};

// Reads a path's components one at a time, from the start or from a cut just after a separator
// (where a text and any text that begins with the same bytes are in the same state).
class ComponentCursor {
public:
    explicit ComponentCursor(std::string_view text, size_t from = 0) : m_text(text), m_i(from)
    {
        if (from == 0 && !text.empty() && text[0] == '/') {
            m_root = true;
            m_i = 1;
        }
    }
    std::optional<Component> next()
    {
        if (std::exchange(m_root, false))
            return Component{ComponentKind::Root, {}};
        while (m_i <= m_text.size()) {
            const size_t start = m_i;
            size_t end = m_text.find('/', start);
            if (end == std::string_view::npos)
                end = m_text.size();
            const std::string_view part = m_text.substr(start, end - start);
            m_i = end + 1;
            // A leading "." counts only at the very start of a relative path.
            if (part == "." && start == 0)
                return Component{ComponentKind::CurDir, {}};
            if (part == "..")
                return Component{ComponentKind::ParentDir, {}};
            if (!part.empty() && part != ".")
                return Component{ComponentKind::Normal, part};
        }
        return std::nullopt;
    }

private:
    std::string_view m_text;
    size_t m_i = 0;
    bool m_root = false;
};

std::vector<Component> probe_components(std::string_view text)
{
    std::vector<Component> out;
    ComponentCursor cursor(text);
    while (std::optional<Component> part = cursor.next())
        out.push_back(*part);
    return out;
}

// Where two texts can start being read for their differences: after the last separator of the
// bytes they share. Long paths in one tree differ only near their ends.
size_t shared_cut(std::string_view a, std::string_view b)
{
    const size_t n = std::min(a.size(), b.size());
    size_t same = 0;
    // Eight bytes at a time: these texts share hundreds of bytes.
    while (same + 8 <= n && std::memcmp(a.data() + same, b.data() + same, 8) == 0)
        same += 8;
    while (same < n && a[same] == b[same])
        ++same;
    const size_t slash = a.substr(0, same).rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

std::strong_ordering compare_component(const Component& a, const Component& b)
{
    if (auto c = a.kind <=> b.kind; c != 0)
        return c;
    const int r = a.name.compare(b.name);
    return r < 0 ? std::strong_ordering::less : r > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// The file name as Rust-like paths see it: none for a path ending in ".." or for a root.
std::optional<std::string> file_name_of(const fs::path& path)
{
    const std::vector<Component> parts = probe_components(path.native());
    if (parts.empty() || parts.back().kind != ComponentKind::Normal)
        return std::nullopt;
    return std::string(parts.back().name);
}

void feed_le(uint64_t& state, uint64_t value, size_t bytes)
{
    std::array<char, 8> le{};
    for (size_t i = 0; i < 8; ++i)
        le[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    state = state::fnv1a_64_extend(state, std::string_view(le.data(), bytes));
}

} // namespace

bool exists_as_file(const fs::path& path)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

std::optional<int64_t> file_modified_ns(const fs::path& path)
{
    std::error_code ec;
    const fs::file_time_type written = fs::last_write_time(path, ec);
    if (ec)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::file_clock::to_sys(written).time_since_epoch())
        .count();
}

std::vector<fs::path> lexical_ancestors(const fs::path& dir)
{
    std::vector<fs::path> levels;
    fs::path current = dir;
    while (!current.empty()) {
        fs::path parent = current.parent_path();
        const bool top = parent == current;
        levels.push_back(std::move(current));
        if (top)
            break;
        current = std::move(parent);
    }
    return levels;
}

void ancestors_walk_down(std::span<const fs::path> levels,
                         const std::function<void(size_t level, const platform::Fd* dir)>& visit)
{
    platform::Fd outer;
    const fs::path* outer_path = nullptr;
    for (size_t i = levels.size(); i-- > 0;) {
        const std::string& here = levels[i].native();
        Result<platform::Fd> opened = std::unexpected(Error::invalid("not opened"));
        if (outer.valid() && here.starts_with(outer_path->native())) {
            std::string_view rest = std::string_view(here).substr(outer_path->native().size());
            const size_t name = rest.find_first_not_of('/');
            if (name == std::string_view::npos) {
                // The same directory spelled with a trailing separator.
                visit(i, &outer);
                outer_path = &levels[i];
                continue;
            }
            // Only a separator may join the outer spelling to the rest ("/a" to "/ab" does not).
            if (name > 0 || outer_path->native().ends_with('/'))
                opened = platform::open_directory_lookup_at(outer, rest.substr(name));
            else
                opened = platform::open_directory_lookup(levels[i]);
        } else {
            opened = platform::open_directory_lookup(levels[i]);
        }
        outer = opened ? std::move(*opened) : platform::Fd();
        outer_path = &levels[i];
        visit(i, outer.valid() ? &outer : nullptr);
    }
}

bool git_entry_at(const platform::Fd& dir)
{
    return bool(platform::entry_facts_followed_at(dir, ".git"));
}

std::optional<fs::path> git_dir_probe(const fs::path& dir)
{
    const std::vector<fs::path> levels = lexical_ancestors(dir);
    // The walk goes down from the top; the nearest ancestor is the last one found.
    std::optional<size_t> found;
    ancestors_walk_down(levels, [&](size_t level, const platform::Fd* handle) {
        if (handle && git_entry_at(*handle))
            found = level;
    });
    if (!found)
        return std::nullopt;
    return levels[*found];
}

std::optional<std::string> git_output_bytes(const fs::path& dir, std::span<const std::string> args)
{
    std::vector<std::string> argv = {"--no-pager", "-c", "core.fsmonitor=false", "--no-optional-locks", "-C",
                                     dir.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = platform::process_environment();
    // The environment wins over the command line for these, so they are set there too.
    std::erase_if(env, [](const std::string& entry) {
        return entry.starts_with("GIT_PAGER=") || entry.starts_with("PAGER=") || entry.starts_with("GIT_OPTIONAL_LOCKS=")
               || entry.starts_with("GIT_TERMINAL_PROMPT=");
    });
    env.insert(env.end(), {"GIT_OPTIONAL_LOCKS=0", "GIT_TERMINAL_PROMPT=0", "GIT_PAGER=cat", "PAGER=cat"});
    auto run = platform::run_child_captured("git", argv, env, GIT_OUTPUT_MAX_BYTES);
    if (!run || run->exit.code != 0)
        return std::nullopt;
    return std::move(run->out);
}

std::optional<std::string> git_output(const fs::path& dir, std::span<const std::string> args)
{
    const std::optional<std::string> bytes = git_output_bytes(dir, args);
    if (!bytes)
        return std::nullopt;
    std::string text;
    text::utf8_append_lossy(text, *bytes);
    return std::string(text::trim_unicode_white_space(text));
}

bool tests_path_check(std::string_view path)
{
    const std::string p = ai::http::ascii_lower(path);
    if (p.size() >= 6 && p.starts_with("tests/"))
        return true;
    if (p.find("/tests/") != std::string::npos || p.find("/test/") != std::string::npos)
        return true;
    if (p.size() >= 5 && p.starts_with("test/"))
        return true;
    if ((p.size() >= 9 && p.ends_with("/tests.rs")) || p == "tests.rs")
        return true;
    for (std::string_view word : {"_test.", "_tests.", ".test.", ".spec."})
        if (p.find(word) != std::string::npos)
            return true;
    return false;
}

uint64_t file_stamp_hash(uint64_t state, const fs::path& path)
{
    std::error_code ec;
    // A directory has no file size; its modification time still moves when an entry is added,
    // removed or replaced, which is what a directory's stamp is for.
    const bool directory = fs::is_directory(path, ec);
    const uintmax_t size = directory ? 0 : fs::file_size(path, ec);
    if (ec)
        return state;
    const fs::file_time_type written = fs::last_write_time(path, ec);
    if (ec)
        return state;
    feed_le(state, static_cast<uint64_t>(size), 8);
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::file_clock::to_sys(written).time_since_epoch());
    if (since_epoch.count() >= 0) {
        feed_le(state, static_cast<uint64_t>(since_epoch.count()), 8);
        feed_le(state, 0, 8); // the high half of the 128-bit count
    }
    return state;
}

DirEntryPaths::DirEntryPaths(const fs::path& dir) : m_entries(list_entries(dir)) {}

std::optional<fs::path> DirEntryPaths::next()
{
    if (m_next < m_entries.size())
        return m_entries[m_next++];
    return std::nullopt;
}

std::strong_ordering path_text_components_compare(std::string_view a, std::string_view b)
{
    const size_t cut = shared_cut(a, b);
    ComponentCursor left(a, cut);
    ComponentCursor right(b, cut);
    for (;;) {
        const std::optional<Component> x = left.next();
        const std::optional<Component> y = right.next();
        if (!x || !y)
            return bool(x) <=> bool(y);
        if (auto c = compare_component(*x, *y); c != 0)
            return c;
    }
}

bool path_starts_with(const fs::path& path, const fs::path& base)
{
    const size_t cut = shared_cut(path.native(), base.native());
    ComponentCursor whole(path.native(), cut);
    ComponentCursor head(base.native(), cut);
    for (;;) {
        const std::optional<Component> h = head.next();
        if (!h)
            return true;
        const std::optional<Component> w = whole.next();
        if (!w || compare_component(*w, *h) != 0)
            return false;
    }
}

bool path_resolves_inside(const fs::path& root, const fs::path& path)
{
    const Result<fs::path> real_root = platform::canonical_path(root);
    const Result<fs::path> real = platform::canonical_path(path);
    return real_root && real && path_starts_with(*real, *real_root);
}

bool PathsByFileName::less(size_t i, size_t j) const
{
    // A missing name counts as the smallest: it compares below every present one.
    return file_name_of(m_paths[j]) < file_name_of(m_paths[i]);
}

void PathsByFileName::swap(size_t i, size_t j) { std::swap(m_paths[i], m_paths[j]); }

bool PathsByPath::less(size_t i, size_t j) const { return path_components_compare(m_paths[i], m_paths[j]) < 0; }

void PathsByPath::swap(size_t i, size_t j) { std::swap(m_paths[i], m_paths[j]); }

std::string path_for_display(const fs::path& path, const fs::path& working_dir)
{
    const std::vector<Component> whole = probe_components(path.native());
    const std::vector<Component> head = probe_components(working_dir.native());
    if (head.empty() || !path_starts_with(path, working_dir) || whole.size() == head.size())
        return path.string();
    std::string relative;
    for (size_t i = head.size(); i < whole.size(); ++i) {
        if (!relative.empty())
            relative += '/';
        switch (whole[i].kind) {
        case ComponentKind::Root: break;
        case ComponentKind::CurDir: relative += '.'; break;
        case ComponentKind::ParentDir: relative += ".."; break;
        case ComponentKind::Normal: relative += whole[i].name; break;
        }
    }
    return relative;
}

} // namespace quarnel::agent
