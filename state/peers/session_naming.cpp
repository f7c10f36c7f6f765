// state/peers/session_naming.cpp: choosing a session's name.
#include "state/peers/session_naming.h"

#include <algorithm>
#include <array>

#include "platform/file.h"
#include "state/fs/text_file.h"
#include "state/peers/letter.h"
#include "text/char_class.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::state {

namespace {

constexpr size_t NAME_MAX_BYTES = 32;
constexpr size_t NAME_FILE_MAX = 4096;
constexpr auto PROJECT_MARKERS = text::pack_texts([] {
    return std::array<std::string_view, 9>{"AGENTS.md", "CLAUDE.md",      "README.md", "Cargo.toml", "package.json",
                                           "go.mod",    "pyproject.toml", "Makefile",  "index.html"};
});

bool path_exists(const std::filesystem::path& path)
{
    Result<std::optional<platform::EntryType>> type = platform::entry_type(path);
    // A lookup that fails counts as a missing entry, so callers see no error.
    return type && type->has_value();
}

// The text cut to its first 32 characters (the names here are ASCII, so bytes).
std::string cut(std::string text)
{
    if (text.size() > NAME_MAX_BYTES)
        text.resize(NAME_MAX_BYTES);
    return text;
}

bool lies_inside(const std::filesystem::path& folder, const std::filesystem::path& root)
{
    // Compares whole path components, so `/a/bc` does not lie inside `/a/b`, while a folder lies
    // inside itself. Nothing is resolved on disk: links and ".." count as written.
    auto f = folder.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f)
        if (f == folder.end() || *f != *r)
            return false;
    return true;
}

bool of_project(std::string_view name, std::string_view base)
{
    if (name == base)
        return true;
    if (!name.starts_with(base))
        return false;
    const std::string_view rest = name.substr(base.size());
    if (rest.starts_with('~'))
        return true;
    // With the base `app`, the names `app`, `app~login` and `app-2` belong to the project;
    // `app-tools` does not, as its rest is not digits. These are the forms session_name_choose
    // makes.
    return rest.starts_with('-')
           && std::all_of(rest.begin() + 1, rest.end(), text::is_ascii_digit);
}

} // namespace

bool session_name_valid(std::string_view name)
{
    if (name.empty() || name.size() > NAME_MAX_BYTES)
        return false;
    // "~" is allowed here although name_slug never produces it: session_name_choose puts it
    // between the base and the branch.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    });
}

std::string name_slug(std::string_view text)
{
    std::string mapped;
    for (size_t at = 0; at < text.size();) {
        // Steps by code point, not by byte, so a character of several bytes becomes one "-": `Café
        // Bar` gives `caf--bar`.
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        const char32_t c = step.code_point;
        if (c >= 'A' && c <= 'Z')
            mapped += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')
            mapped += static_cast<char>(c);
        else
            mapped += '-';
        at += step.length;
    }
    const size_t first = mapped.find_first_not_of('-');
    // Nothing but "-" leaves an empty slug; the callers then use "agent" or skip the branch form.
    if (first == std::string::npos)
        return {};
    const size_t last = mapped.find_last_not_of('-');
    return cut(mapped.substr(first, last - first + 1));
}

std::string session_name_base(const std::filesystem::path& folder)
{
    std::filesystem::path trimmed = folder;
    // A path written with a separator at its end has an empty filename; its parent is the same
    // folder without the separator, so `/work/app/` gives `app`. The root itself is left alone and
    // ends up as "agent".
    if (!trimmed.has_filename() && trimmed.has_parent_path() && trimmed != trimmed.root_path())
        trimmed = trimmed.parent_path();
    const std::string last = trimmed.filename().string();
    if (last.empty() || !text::utf8_is_valid(last))
        return "agent";
    std::string slug = name_slug(last);
    return slug.empty() ? std::string("agent") : slug;
}

std::filesystem::path session_project_folder(const std::filesystem::path& cwd, const std::filesystem::path& root)
{
    std::filesystem::path current = cwd;
    for (size_t depth = 0; depth < 4096; ++depth) {
        // The test comes before the marker search, so a start outside the root gives the root at
        // once, and the walk never looks above it.
        if (current == root || !lies_inside(current, root))
            return root;
        for (const std::string_view marker : PROJECT_MARKERS)
            if (path_exists(current / marker))
                return current;
        if (!current.has_parent_path() || current.parent_path() == current)
            return root;
        current = current.parent_path();
    }
    return root;
}

SessionName session_name_choose(const std::filesystem::path& mailbox, const std::filesystem::path& cwd,
                                const std::filesystem::path& root, std::string_view branch,
                                const std::vector<PeerPresence>& peers)
{
    const auto taken = [&](std::string_view name) {
        return std::any_of(peers.begin(), peers.end(), [&](const PeerPresence& p) { return p.name == name; });
    };
    std::optional<std::string> stored;
    // A file that can't be read or isn't valid UTF-8 counts as no stored name. The white space
    // around the name, such as a line end, is trimmed before the check.
    if (std::optional<std::string> bytes = regular_file_read_no_follow(mailbox / "name", NAME_FILE_MAX);
        bytes && text::utf8_is_valid(*bytes))
        stored = std::string(text::trim_unicode_white_space(*bytes));
    const bool usable = stored && session_name_valid(*stored) && !taken(*stored);
    const std::string base = session_name_base(session_project_folder(cwd, root));

    // A name the person chose is kept whatever the project is. Once it is invalid or taken by a
    // peer, the marker is removed and the choice goes on as for an unnamed session.
    if (path_exists(mailbox / "named")) {
        if (usable)
            return {*stored, true};
        named_marker_set(mailbox, NamedMarker::Off);
    } else if (usable && of_project(*stored, base)) {
        // An earlier name is kept even when the plain base has become free: `app-2` stays `app-2`
        // as long as the project is still `app`.
        return {*stored, false};
    }

    if (!taken(base))
        return {base, false};
    if (const std::string slug = name_slug(branch); !slug.empty()) {
        // Base `app` on branch `feature/login` gives `app~feature-login`, cut to 32 bytes as a
        // whole.
        const std::string candidate = cut(base + "~" + slug);
        if (!taken(candidate))
            return {candidate, false};
    }
    // Numbers start at 2, the holder of the plain base being the first.
    for (int n = 2; n <= 999; ++n) {
        const std::string candidate = cut(base + "-" + std::to_string(n));
        if (!taken(candidate))
            return {candidate, false};
    }
    // With each candidate taken the base is returned although a peer has it, so the result is not
    // certain to be unique.
    return {base, false};
}

} // namespace quarnel::state
