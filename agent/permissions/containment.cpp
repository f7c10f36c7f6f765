/*
 * Answers whether a command argument names something inside a root directory, by comparing path
 * text, by resolving links on disk, or both. A PowerShell argument is screened first; a drive path
 * is then compared as text alone, while any other goes the POSIX way, which strips an option
 * prefix, joins the value to a base and ends in the on-disk test. The factories at the end bind
 * these tests to copies of the paths, so a returned predicate may outlive the arguments it was
 * made from. Nothing is cached: the disk is read at each test, and a doubtful or unresolvable
 * input is answered with no.
 */
#include "agent/permissions/containment.h"

#include "agent/permissions/paths.h"
#include "agent/permissions/shell/powershell_split.h"
#include "text/ascii.h"
#include "text/utf8.h"

#include <algorithm>
#include <system_error>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// canonical() needs every component to exist, so an empty result means a missing path as well as a
// failed lookup; path_inside_resolved relies on this to walk upwards.
std::optional<fs::path> resolve(const fs::path& target)
{
    std::error_code ec;
    fs::path out = fs::canonical(target, ec);
    if (ec)
        return std::nullopt;
    return out;
}

bool has_dot_dot(const fs::path& target)
{
    for (const std::string& part : path_component_texts(target))
        if (part == "..")
            return true;
    return false;
}

bool is_drive_path(std::string_view text)
{
    return text.size() >= 2 && text[1] == ':' && text::ascii_lower(text[0]) >= 'a' && text::ascii_lower(text[0]) <= 'z';
}

} // namespace

// Splits on "/" alone, so callers turn backslashes round first. "C:/Work/./a/../B" gives "c:",
// "work", "b".
std::optional<std::vector<std::string>> drive_path_components(std::string_view text)
{
    std::vector<std::string> out;
    size_t start = 0;
    // The index runs one past the end so that the last component is flushed without a closing
    // slash.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i != text.size() && text[i] != '/')
            continue;
        const std::string_view part = text.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // The first entry is the drive: "C:/a/.." leaves "c:", while "C:/.." would pop the
            // drive itself and is refused.
            if (out.size() < 2)
                return std::nullopt;
            out.pop_back();
            continue;
        }
        out.push_back(text::ascii_lower(part));
    }
    return out;
}

// Compares whole components, so with the root "C:\Work" the path "c:/work/src" is inside and
// "C:/Workshop" is not. Equal paths count as inside.
bool drive_path_inside(std::string_view text, const fs::path& root)
{
    if (!text::utf8_is_valid(root.native()))
        return false;
    std::string root_text = root.native();
    std::replace(root_text.begin(), root_text.end(), '\\', '/');
    std::string path_text(text);
    std::replace(path_text.begin(), path_text.end(), '\\', '/');
    const auto root_parts = drive_path_components(root_text);
    const auto parts = drive_path_components(path_text);
    if (!root_parts || !parts || root_parts->size() > parts->size())
        return false;
    for (size_t i = 0; i < root_parts->size(); ++i)
        if ((*root_parts)[i] != (*parts)[i])
            return false;
    return true;
}

// Cuts names off the end until an ancestor exists, resolves that one, then puts the names back.
// For /r/new/x.txt with only /r on disk, "x.txt" and "new" are remembered and rejoined to the
// resolved /r.
bool path_inside_resolved(const fs::path& target, const fs::path& root)
{
    const std::optional<fs::path> resolved_root = resolve(root);
    if (!resolved_root)
        return false;
    fs::path current = target;
    std::vector<fs::path> remembered;
    std::optional<fs::path> resolved = resolve(current);
    // Bounded by the number of components of the path.
    while (!resolved) {
        // Ends the walk at the top of the path; a missing path with a trailing slash has no
        // filename and is refused here too.
        if (!current.has_filename() || !current.has_parent_path() || current.parent_path() == current)
            return false;
        remembered.push_back(current.filename());
        current = current.parent_path();
        resolved = resolve(current);
    }
    if (remembered.empty())
        return path_starts_with(*resolved, *resolved_root);
    fs::path joined = *resolved;
    // The names were remembered deepest first, so they are joined in reverse.
    for (auto it = remembered.rbegin(); it != remembered.rend(); ++it) {
        // A ".." behind a missing directory has nothing on disk to be resolved against.
        if (*it == "..")
            return false;
        joined /= *it;
    }
    return path_starts_with(joined, *resolved_root);
}

bool arg_path_inside(std::string_view argument, const fs::path& base, const fs::path& root, const std::optional<fs::path>& home)
{
    std::string_view value = argument;
    // `--out=x` and `-ox` both leave "x"; a bare `-o` or `--verbose` is kept whole and tested as a
    // file name under the base.
    if (argument.starts_with('-') && argument.find('=') != std::string_view::npos)
        value = argument.substr(argument.find('=') + 1);
    else if (argument.size() > 2 && argument.starts_with('-') && !argument.starts_with("--"))
        value = argument.substr(2);
    if (value.starts_with('$'))
        return false;
    fs::path target;
    bool lexical = false;
    if (value.starts_with('~')) {
        // `~name` means another user's home, which is not looked up here.
        if (!home || !(value == "~" || value.starts_with("~/")))
            return false;
        target = value == "~" ? *home : *home / fs::path(value.substr(2));
        lexical = true;
    } else {
        // Joining an absolute value replaces the base, so "/etc/x" is tested as itself.
        target = value.empty() ? base : base / fs::path(value);
        // A bare name skips the text comparison and rests on the disk test, so a base spelt
        // differently from the root, say through a link, does not fail it.
        lexical = value.find('/') != std::string_view::npos || has_dot_dot(target);
    }
    if (lexical && !path_starts_with(path_clean_lexically(target), path_clean_lexically(root)))
        return false;
    return path_inside_resolved(target, root);
}

bool ps_path_inside(std::string_view argument, const fs::path& base, const fs::path& root, const std::optional<fs::path>& alt,
                    const std::optional<fs::path>& home)
{
    if (argument.empty() || has_provider_prefix(argument))
        return false;
    // Two leading slashes of either kind, in any mix, start a network path.
    if (argument.starts_with("\\\\") || argument.starts_with("//") || argument.starts_with("/\\") ||
        argument.starts_with("\\/"))
        return false;
    if (argument.find('$') != std::string_view::npos || argument.find('`') != std::string_view::npos)
        return false;
    std::string text(argument);
    std::replace(text.begin(), text.end(), '\\', '/');
    // After a "~/" start, arg_path_inside expands the home; any other argument with a tilde is
    // refused, a lone "~" or a short name like PROGRA~1 included.
    if (text.find('~') != std::string::npos && !text.starts_with("~/"))
        return false;
    if (is_drive_path(text))
        return drive_path_inside(text, root) || (alt && drive_path_inside(text, *alt));
    return arg_path_inside(text, base, root, home) || (alt && arg_path_inside(text, base, *alt, home));
}

// Text only, so the target need not exist. `directory` is compared as given and has to be in
// cleaned form already.
bool arg_path_inside_lexical(std::string_view argument, const fs::path& base, const fs::path& directory)
{
    if (argument.starts_with('$') || argument.starts_with('-') || argument.starts_with('~'))
        return false;
    return path_starts_with(path_clean_lexically(base / fs::path(argument)), directory);
}

bool visible_file_inside(std::string_view argument, const fs::path& root)
{
    const std::optional<fs::path> resolved_root = resolve(root);
    const std::optional<fs::path> resolved = resolve(root / fs::path(argument));
    if (!resolved_root || !resolved)
        return false;
    // The entry as named must not be a link either: resolving would hide it.
    std::error_code ec;
    const fs::file_status named = fs::symlink_status(root / fs::path(argument), ec);
    if (ec || fs::is_symlink(named))
        return false;
    const fs::file_status status = fs::symlink_status(*resolved, ec);
    if (ec || !fs::exists(status) || fs::is_directory(status) || fs::is_symlink(status))
        return false;
    // Only the part below the root is searched for hidden names, so a root that itself lies in a
    // dot directory still works.
    const std::optional<fs::path> rest = path_strip_prefix(*resolved, *resolved_root);
    if (!rest)
        return false;
    for (const std::string& part : path_component_texts(*rest))
        if (part.starts_with('.'))
            return false;
    return true;
}

ArgPredicate temp_write_allowed(bool writes_ok, const std::optional<fs::path>& temp_dir, const fs::path& base)
{
    return [writes_ok, temp_dir, base](std::string_view target) {
        return writes_ok && temp_dir && arg_path_inside_lexical(target, base, *temp_dir);
    };
}

ArgPredicate input_file_ok(const fs::path& base)
{
    return [base](std::string_view file) { return visible_file_inside(file, base); };
}

ArgPredicate readable_arg(const fs::path& base, const fs::path& working_dir, const std::optional<fs::path>& home,
                          const std::optional<fs::path>& temp_dir)
{
    return [base, working_dir, home, temp_dir](std::string_view argument) {
        return arg_path_inside(argument, base, working_dir, home) ||
               (temp_dir && arg_path_inside_lexical(argument, base, *temp_dir));
    };
}

ArgPredicate listing_arg_ok(const fs::path& base, const fs::path& listing_root, const std::optional<fs::path>& home)
{
    return [base, listing_root, home](std::string_view argument) {
        return arg_path_inside(argument, base, listing_root, home);
    };
}

bool never(std::string_view)
{
    return false;
}

} // namespace quarnel::agent
