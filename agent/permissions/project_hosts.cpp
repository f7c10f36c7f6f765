/*
 * Turns the remote addresses in a git configuration into one line that names the project's own
 * hosts. project_hosts_line finds and reads the configuration, project_hosts_line_from_config
 * picks the addresses out of its remote sections, and project_host_entry reduces each one to a
 * host, or to host, owner and repository on the big forges. An address that does not fit is left
 * out, and with no entries the result is an empty string rather than a line without hosts.
 */
#include "agent/permissions/project_hosts.h"

#include "agent/permissions/git_dirs.h"
#include "state/walk/project_walker.h"
#include "text/ascii.h"
#include "text/packed_rows.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

namespace quarnel::agent {

namespace {

struct ShorthandPrefix {
    std::string_view prefix;
    std::string_view host;
};
constexpr auto each_shorthand_prefixes_text = [](auto& row, auto&& text) {
    text(row.prefix);
    text(row.host);
};
constexpr auto SHORTHAND_PREFIXES_PACKED = text::pack_rows(
    [] {
        return std::array<ShorthandPrefix, 3>{{
            {"github:", "github.com"},
            {"gitlab:", "gitlab.com"},
            {"bitbucket:", "bitbucket.org"},
        }};
    },
    each_shorthand_prefixes_text);
constexpr text::RowsView<text::packed_rows<SHORTHAND_PREFIXES_PACKED, decltype(each_shorthand_prefixes_text)>>
    SHORTHAND_PREFIXES{};

// These hosts serve many owners, so the host alone would not mark a project's own pages;
// forge_entry adds the owner and the repository.
constexpr std::array<std::string_view, 6> FORGE_HOSTS = {"github.com", "gitlab.com", "bitbucket.org",
                                                         "codeberg.org", "gitee.com", "git.sr.ht"};

// Registries and documentation sites: never the project's own, whatever the remotes say.
constexpr std::array<std::string_view, 9> NEVER_OWN_HOSTS = {
    "crates.io", "docs.rs",  "lib.rs",          "pypi.org",          "npmjs.com",
    "npmjs.org", "www.npmjs.com", "readthedocs.io", "gist.github.com"};

// Compares exactly, so the host must already be in lower case.
bool listed(std::span<const std::string_view> list, std::string_view host)
{
    return std::find(list.begin(), list.end(), host) != list.end();
}

bool host_is_usable(std::string_view host)
{
    // A host without a dot, such as `localhost` or a short ssh alias, is not accepted.
    if (host.empty() || host.find('.') == std::string_view::npos || host.front() == '-' || host.front() == '.')
        return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

bool name_piece_is_usable(std::string_view piece)
{
    // `.` and `..` consist of permitted characters but would change the meaning of the path built
    // from the pieces.
    if (piece.empty() || piece == "." || piece == "..")
        return false;
    return std::all_of(piece.begin(), piece.end(), [](char c) {
        const char lower = text::ascii_lower(c);
        return (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '~' || c == '_';
    });
}

std::optional<std::string> forge_entry(std::string_view host, std::string_view path)
{
    while (path.starts_with('/'))
        path.remove_prefix(1);
    while (path.ends_with('/'))
        path.remove_suffix(1);
    const size_t first = path.find('/');
    if (first == std::string_view::npos)
        return std::nullopt;
    const std::string_view owner = path.substr(0, first);
    std::string_view repository = path.substr(first + 1);
    // Only the first two segments are kept: `o/r/tree/main` gives `o` and `r`.
    repository = repository.substr(0, repository.find('/'));
    // A repository named just `.git` becomes empty here and is refused by the test below.
    if (repository.ends_with(".git"))
        repository.remove_suffix(4);
    if (!name_piece_is_usable(owner) || !name_piece_is_usable(repository))
        return std::nullopt;
    return std::string(host) + "/" + std::string(owner) + "/" + std::string(repository);
}

std::string_view after_last_at(std::string_view text)
{
    // The last `@` is used, so one inside the user part does not end up in the host.
    const size_t at = text.rfind('@');
    return at == std::string_view::npos ? text : text.substr(at + 1);
}

} // namespace

std::optional<std::string> project_host_entry(std::string_view address)
{
    address = text::trim_unicode_white_space(address);
    if (address.starts_with("git+"))
        address.remove_prefix(4);
    std::string_view host;
    std::string_view path;
    if (const size_t scheme_end = address.find("://"); scheme_end != std::string_view::npos) {
        if (text::ascii_equal_nocase(address.substr(0, scheme_end), "file"))
            return std::nullopt;
        std::string_view rest = address.substr(scheme_end + 3);
        // The query and the fragment are cut before the first slash is looked for, since they may
        // hold slashes of their own.
        rest = rest.substr(0, rest.find_first_of("?#"));
        const size_t slash = rest.find('/');
        const std::string_view authority = rest.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        host = after_last_at(authority);
        host = host.substr(0, host.find(':'));
    } else {
        bool found = false;
        // Tried before the `host:path` form, which would read `github:o/r` as a host `github` and
        // refuse it for want of a dot.
        for (const ShorthandPrefix& shorthand : SHORTHAND_PREFIXES)
            if (address.starts_with(shorthand.prefix)) {
                host = shorthand.host;
                path = address.substr(shorthand.prefix.size());
                found = true;
                break;
            }
        if (!found) {
            if (const size_t colon = address.find(':'); colon != std::string_view::npos) {
                const std::string_view before = address.substr(0, colon);
                // A slash before the colon means a local path, as in `./a:b`, not a host.
                if (before.find('/') != std::string_view::npos)
                    return std::nullopt;
                host = after_last_at(before);
                path = address.substr(colon + 1);
            } else if (std::count(address.begin(), address.end(), '/') == 1 && !address.starts_with('.')) {
                // `owner/name` with a single slash is read as a GitHub repository. `/srv` gets
                // here too, but forge_entry finds no second piece in it and gives nothing.
                host = "github.com";
                path = address;
            } else {
                return std::nullopt;
            }
        }
    }
    // Lower-casing comes first because host_is_usable and both host lists accept lower case only.
    const std::string lower = text::ascii_lower(host);
    if (!host_is_usable(lower) || listed(NEVER_OWN_HOSTS, lower))
        return std::nullopt;
    if (listed(FORGE_HOSTS, lower))
        return forge_entry(lower, path);
    return lower;
}

std::string project_hosts_line_from_config(std::string_view config)
{
    std::vector<std::string> entries;
    bool in_remote = false;
    while (!config.empty() && entries.size() < PROJECT_HOSTS_MAX) {
        const size_t feed = config.find('\n');
        // Trimming also takes off the carriage return of a line that ends in CR LF.
        const std::string_view line = text::trim_unicode_white_space(config.substr(0, feed));
        config = feed == std::string_view::npos ? std::string_view() : config.substr(feed + 1);
        if (line.starts_with('[')) {
            // The space after `remote` keeps out sections whose names merely begin that way, such
            // as `[remotes]`. Any other section header ends the remote one.
            in_remote = line.starts_with("[remote ");
            continue;
        }
        if (!in_remote)
            continue;
        // The first `=` splits the line, so a value may contain further ones.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = text::trim_unicode_white_space(line.substr(0, equals));
        if (key != "url" && key != "pushurl")
            continue;
        std::string_view value = text::trim_unicode_white_space(line.substr(equals + 1));
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        std::optional<std::string> entry = project_host_entry(value);
        // Several remotes, or a `url` and a `pushurl`, often lead to the same entry, which is
        // listed once and uses up one place of PROJECT_HOSTS_MAX.
        if (entry && std::find(entries.begin(), entries.end(), *entry) == entries.end())
            entries.push_back(std::move(*entry));
    }
    if (entries.empty())
        return {};
    std::string out = "project's own hosts (from its git remotes): ";
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += entries[i];
    }
    return out;
}

std::string project_hosts_line(const std::filesystem::path& working_dir)
{
    const std::optional<std::filesystem::path> common = git_common_dir_resolved(working_dir);
    if (!common)
        return {};
    const std::optional<std::string> config = state::text_file_read_capped(*common / "config");
    if (!config)
        return {};
    return project_hosts_line_from_config(*config);
}

} // namespace quarnel::agent
