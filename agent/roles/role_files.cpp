/*
 * Collects role texts from the project's and the person's directories, turning each problem it
 * reports into a line for the caller instead of an error. role_files_list runs list_one on the
 * project directory and then the personal one, with a shared set of accepted slugs that gives
 * project roles precedence. Within a directory, names are gathered and sorted first, then each
 * file passes the preset, duplicate, path, type, encoding and plain-text checks before it is
 * accepted. The public helpers apply the same slug, text and path rules to single values.
 */
#include "agent/roles/role_files.h"

#include "agent/roles/role_presets.h"
#include "platform/file_read.h"
#include "state/fs/text_file.h"
#include "state/walk/project_walker.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <set>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// Directories of roles are small; more entries than this are not read.
constexpr size_t ROLE_DIRECTORY_ENTRIES_MAX = 10'000;
// A role file is read whole; the bound only keeps a runaway file from taking the memory.
constexpr size_t ROLE_FILE_BYTES_MAX = 64ull << 20;

// The line in the person's language, each {} filled in turn.
std::string skip_line(std::string_view english, std::string_view russian, std::initializer_list<std::string> fills)
{
    // Both forms must hold their {} in the same order, since the fills are taken by position:
    // "skipped {}: cannot shadow built-in role slug '{}'" takes the path, then the slug. Inserted
    // text is not scanned again, so a file name containing {} stays as it is, and a {} left over
    // once the fills run out is printed literally.
    const std::string_view form = state::lang_translates_now() ? russian : english;
    std::string out;
    auto fill = fills.begin();
    for (size_t at = 0; at < form.size(); ++at) {
        if (form.substr(at, 2) == "{}" && fill != fills.end()) {
            out += *fill++;
            ++at;
        } else {
            out += form[at];
        }
    }
    return out;
}

std::string shown(const fs::path& path) { return text::utf8_lossy(path.native()); }

std::string error_line(const fs::path& path, const Error& error)
{
    return shown(path) + ": " + platform::error_system_text(error);
}

// Covers the C0 and C1 controls, DEL, the byte order mark and a set of zero-width and
// text-direction characters. Tab and CR are refused with the other controls; LF alone is let
// through. The joiners U+200C and U+200D are not in the set and pass.
bool is_forbidden(char32_t c)
{
    if (c == '\n')
        return false;
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x180E || c == 0x200B || c == 0x200E ||
           c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) ||
           c == 0xFEFF;
}

// CR LF made LF only (a lone CR stays, so that the plain check refuses it), then trimmed.
std::string crlf_trimmed(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return std::string(text::trim_unicode_white_space(out));
}

// Appends one directory's roles to `out`. `taken` carries the slugs accepted so far from one call
// to the next, so the order of calls decides which directory wins.
void list_one(const fs::path& directory, RoleOrigin origin, std::set<std::string>& taken, RoleFiles& out)
{
    if (std::optional<std::string> line = role_path_check(directory)) {
        out.skipped.push_back(std::move(*line));
        return;
    }
    struct Entry {
        std::string slug;
        std::string name;
    };
    std::vector<Entry> entries;
    const Result<void> listed =
        platform::list_directory(directory, ROLE_DIRECTORY_ENTRIES_MAX, [&](const platform::DirEntry& entry) {
            const std::string_view name = entry.name;
            // Names that are not UTF-8 or lack the .md ending are passed over without a line;
            // returning true goes on with the listing.
            if (!text::utf8_is_valid(name) || !name.ends_with(".md"))
                return true;
            const std::string slug(name.substr(0, name.size() - 3));
            if (!role_slug_is_valid(slug))
                out.skipped.push_back(skip_line("skipped role file {}: invalid slug",
                                                "пропущен файл роли {}: недопустимое имя", {std::string(name)}));
            else
                entries.push_back({slug, std::string(name)});
            return true;
        });
    if (!listed) {
        // A missing directory just means no roles there, so it gives no line. After any failure
        // the names gathered so far are dropped.
        if (listed.error().kind() != ErrorKind::NotFound)
            out.skipped.push_back(error_line(directory, listed.error()));
        return;
    }
    // Sorting by slug makes the order of roles and of the lines below independent of the order in
    // which the file system lists them.
    std::ranges::sort(entries, {}, &Entry::slug);
    for (const Entry& entry : entries) {
        const fs::path path = directory / entry.name;
        if (role_preset_by_slug(entry.slug)) {
            out.skipped.push_back(skip_line("skipped {}: cannot shadow built-in role slug '{}'",
                                            "пропущен {}: нельзя перекрывать встроенный шаблон '{}'",
                                            {shown(path), entry.slug}));
            continue;
        }
        // A file name fixes its slug, so a repeat comes from the directory listed earlier; this
        // one gives way without a line.
        if (taken.contains(entry.slug))
            continue;
        if (std::optional<std::string> line = role_path_check(path)) {
            out.skipped.push_back(std::move(*line));
            continue;
        }
        Result<platform::Fd> file = open_regular_file(path);
        if (!file) {
            // The case is recognised by the exact message that open_regular_file makes, so the two
            // texts must change together.
            if (file.error().message() == "not a regular file")
                out.skipped.push_back(
                    skip_line("skipped {}: not a regular file", "пропущен {}: нужен обычный файл", {shown(path)}));
            else
                out.skipped.push_back(error_line(path, file.error()));
            continue;
        }
        const std::optional<std::string> bytes = state::open_regular_file_read(*file, ROLE_FILE_BYTES_MAX);
        if (!bytes) {
            out.skipped.push_back(shown(path) + ": cannot be read");
            continue;
        }
        // Checked on the raw bytes, before the line ends and outer white space are worked on as
        // text.
        if (!text::utf8_is_valid(*bytes)) {
            out.skipped.push_back(skip_line("skipped {}: invalid UTF-8", "пропущен {}: неверный UTF-8", {shown(path)}));
            continue;
        }
        std::string text = crlf_trimmed(*bytes);
        if (text.empty() || !role_text_is_plain(text)) {
            out.skipped.push_back(skip_line("skipped {}: empty or contains control characters",
                                            "пропущен {}: пустой файл или управляющие символы", {shown(path)}));
            continue;
        }
        // The slug is claimed only once the file is accepted: if the project's tester.md is empty,
        // the personal tester.md can still supply that role.
        taken.insert(entry.slug);
        out.roles.push_back({entry.slug, std::move(text), origin});
    }
}

} // namespace

RoleFiles role_files_list(const std::optional<fs::path>& config_dir, const fs::path& working_dir)
{
    RoleFiles out;
    std::set<std::string> taken;
    // .quarnel gets its own check because role_path_check examines the type of the last component
    // only, and list_one asks it just about `roles`. A link at .quarnel would otherwise be
    // followed.
    const fs::path root = git_find_repo_root(working_dir);
    if (std::optional<std::string> line = role_path_check(root / ".quarnel"))
        out.skipped.push_back(std::move(*line));
    else
        list_one(root / ".quarnel" / "roles", RoleOrigin::Project, taken, out);
    if (config_dir)
        list_one(*config_dir / "roles", RoleOrigin::Personal, taken, out);
    return out;
}

bool role_slug_is_valid(std::string_view slug)
{
    // Passes "qa-2" and refuses "-qa", "qa-", "qa--2" and "QA". The empty test comes first because
    // front() and back() need a character.
    if (slug.empty() || slug.front() == '-' || slug.back() == '-' || slug.find("--") != std::string_view::npos)
        return false;
    return std::ranges::all_of(slug, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::string role_text_normalize(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A pair counts as one break, so "a\r\nb\rc" becomes "a\nb\nc". This differs from
        // crlf_trimmed, which keeps the lone CR.
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            continue;
        }
        out += text[i];
    }
    return std::string(text::trim_unicode_white_space(out));
}

// Decodes one code point at a time and stops at the first malformed or forbidden one. Empty text
// counts as plain, so list_one tests for emptiness separately.
bool role_text_is_plain(std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        if (!step.valid || is_forbidden(step.code_point))
            return false;
        at += step.length;
    }
    return true;
}

std::string first_nonempty_line(std::string_view text)
{
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // After the last line the rest becomes empty, which ends the loop even when the text has
        // no closing LF.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (const std::string_view trimmed = text::trim_unicode_white_space(line); !trimmed.empty())
            return std::string(trimmed);
    }
    return {};
}

fs::path git_find_repo_root(const fs::path& directory)
{
    return state::find_repository_root(directory).value_or(directory);
}

std::optional<std::string> role_path_check(const fs::path& path)
{
    // Compared by whole component, so "a..b" passes while "a/../b" is refused, before the file
    // system is asked. A path that does not exist gives no line here; opening or listing it
    // reports that.
    for (const fs::path& part : path)
        if (part == "..")
            return skip_line("skipped {}: parent traversal refused", "пропущен {}: переход в родительский каталог запрещён",
                             {shown(path)});
    const Result<std::optional<platform::EntryType>> type = platform::entry_type(path);
    if (!type)
        return error_line(path, type.error());
    if (*type && **type == platform::EntryType::Symlink)
        return skip_line("skipped {}: symlink refused", "пропущен {}: символическая ссылка запрещена", {shown(path)});
    return std::nullopt;
}

// The type is checked twice. The look before opening keeps a pipe or device from being opened at
// all, and the look at the open file covers a path replaced in between.
Result<platform::Fd> open_regular_file(const fs::path& path)
{
    const std::optional<platform::EntryType> before = QUARNEL_TRY(platform::entry_type(path));
    if (!before)
        return std::unexpected(Error(ErrorKind::NotFound, shown(path) + ": no such file"));
    if (*before != platform::EntryType::File)
        return std::unexpected(Error::invalid("not a regular file"));
    platform::Fd file = QUARNEL_TRY(platform::open_read_only_no_follow(path));
    if (QUARNEL_TRY(platform::open_file_type(file)) != platform::EntryType::File)
        return std::unexpected(Error::invalid("not a regular file"));
    return file;
}

} // namespace quarnel::agent
