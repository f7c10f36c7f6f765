/*
 * Records which command path an installation set up, and later decides whether the running program
 * belongs to that installation. The record is a small text of `key = value` lines in the `update`
 * folder of the data directory; writing quotes the texts and reading undoes the quoting. The
 * ownership check starts from that record and tries several kinds of evidence in turn, from file
 * identity through command look-up to path comparison. The first match returns the record, and no
 * match, or no usable record, returns nothing.
 */
#include "agent/update/install_receipt.h"

#include <ctime>

#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/process_image.h"
#include "state/fs/atomic_write.h"
#include "state/fs/text_file.h"
#include "text/lines.h"
#include "text/number.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace {

constexpr size_t RECEIPT_MAX_BYTES = 64 * 1024;
// Linux adds this to the path of a running program whose file has been removed or replaced, as
// happens when an update swaps the executable under it.
constexpr std::string_view DELETED_SUFFIX = " (deleted)";

// Reverses receipt_quote: the outer quotes go, and a backslash gives way to the character after
// it, so `"a\"b"` reads as `a"b`. There are no special escapes, so `\n` becomes a plain `n`. A
// value without both quotes is returned unchanged, which is how the bare number of `installed_at`
// passes through.
std::string unquote(std::string_view value)
{
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return std::string(value);
    std::string out;
    const std::string_view inner = value.substr(1, value.size() - 2);
    for (size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\') {
            if (++i < inner.size())
                out += inner[i];
            continue;
        }
        out += inner[i];
    }
    return out;
}

// Links are followed, so a link to a program counts, while a folder of the same name does not.
bool names_regular_file(const std::filesystem::path& path)
{
    Result<platform::PathFacts> facts = platform::path_facts(path, platform::FollowLinks::Yes);
    return facts && facts->type == platform::EntryType::File;
}

// Component by component: `inner` lies inside `outer`.
bool lies_inside(const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    // Comparing whole components keeps `/d/versions2/q` out of `/d/versions`, which a comparison
    // of string prefixes would let in. A path also lies inside itself.
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end())
            break; // a trailing separator
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

} // namespace

std::filesystem::path update_dir(const std::filesystem::path& data_dir)
{
    return data_dir / "update";
}

std::string receipt_quote(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string install_receipt_text(const std::filesystem::path& link, const InstallOrigin& origin, uint64_t now)
{
    return "# quarnel: who installed the command\nlink = " + receipt_quote(link.string()) +
           "\nchannel = " + receipt_quote(origin.channel) + "\nsource = " + receipt_quote(origin.source) +
           "\ninstalled_at = " + std::to_string(now) + "\n";
}

std::optional<InstallReceipt> install_receipt_read(const std::filesystem::path& data_dir)
{
    Result<std::string> content = state::read_text_file((update_dir(data_dir) / "receipt").string(), RECEIPT_MAX_BYTES);
    if (!content)
        return std::nullopt;
    InstallReceipt receipt;
    for (std::string_view line : text::split_lines_trim_cr(*content)) {
        line = text::trim_ascii_white_space(line);
        // The first `=` splits the line, so a value may contain more of them. Lines without one,
        // such as the heading, are skipped, unknown keys are ignored, and the last of several
        // equal keys wins.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = text::trim_ascii_white_space(line.substr(0, eq));
        const std::string value = unquote(text::trim_ascii_white_space(line.substr(eq + 1)));
        if (key == "link")
            receipt.link = value;
        else if (key == "channel")
            receipt.channel = value;
        else if (key == "source")
            receipt.source = value;
        else if (key == "installed_at")
            receipt.installed_at = text::parse_u64(value, text::LeadingPlus::allowed).value_or(0);
    }
    // The link is what ownership is checked against, so a receipt without it is treated as absent;
    // the other fields may be missing.
    if (receipt.link.empty())
        return std::nullopt;
    return receipt;
}

std::expected<void, std::string> install_receipt_write(const std::filesystem::path& command_path,
                                                       const std::filesystem::path& data_dir,
                                                       const InstallOrigin& origin)
{
    const std::time_t now = std::time(nullptr);
    const std::filesystem::path dir = update_dir(data_dir);
    if (Result<void> made = platform::create_directories(dir, 0700); !made)
        return std::unexpected(dir.string() + ": " + made.error().message());
    const std::filesystem::path path = dir / "receipt";
    // The atomic write keeps a reader from meeting a half-written receipt. A clock that fails or
    // stands before 1970 is stored as 0.
    if (Result<void> written =
            state::write_file_atomic(path, install_receipt_text(command_path, origin, now > 0 ? uint64_t(now) : 0));
        !written)
        return std::unexpected(path.string() + ": " + written.error().message());
    return {};
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path)
{
    Result<platform::PathFacts> facts = platform::path_facts(path, platform::FollowLinks::Yes);
    if (!facts)
        return std::nullopt;
    FileIdentity identity;
    // A time before the epoch becomes 0, because the conversion to an unsigned type would turn it
    // into a huge number.
    identity.modified_ns = facts->modified_ns > 0 ? (unsigned __int128)facts->modified_ns : 0;
    identity.size = facts->size;
    return identity;
}

std::optional<FileIdentity> current_exe_identity()
{
    const std::optional<std::filesystem::path> exe = platform::current_exe_path();
    return exe ? file_identity(*exe) : std::nullopt;
}

// Finds the file a command name stands for, much as a shell does. A name with a slash is a path,
// taken from `base` when relative: `bin/q` with base `/w` gives `/w/bin/q`. A plain name is tried
// in each folder of `path_list` in order, and the first regular file wins. Empty entries are
// skipped rather than read as the current folder.
std::optional<std::filesystem::path> resolve_command_path(std::string_view name, const std::optional<std::string>& path_list,
                                                          const std::optional<std::filesystem::path>& base)
{
    const std::filesystem::path command(name);
    if (name.empty())
        return std::nullopt;
    if (name.find('/') == std::string_view::npos) {
        if (!path_list)
            return std::nullopt;
        for (std::string_view entry : text::split_at(*path_list, ':')) {
            if (entry.empty())
                continue;
            const std::filesystem::path candidate = std::filesystem::path(entry) / command;
            if (names_regular_file(candidate))
                return candidate;
        }
        return std::nullopt;
    }
    std::filesystem::path full = command;
    if (command.is_relative()) {
        if (!base)
            return std::nullopt;
        full = *base / command;
    }
    if (names_regular_file(full))
        return full;
    return std::nullopt;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b)
{
    if (a == b)
        return true;
    if (a.filename().empty() || a.filename() != b.filename())
        return false;
    if (!a.has_parent_path() || !b.has_parent_path())
        return false;
    // Only the parents are resolved, never the last component, so a command that is itself a link
    // is compared by its own place and not by its target. If `/b` links to `/a`, then `/a/q` and
    // `/b/q` are the same. A parent that cannot be resolved is compared as written.
    const auto canonical = [](const std::filesystem::path& parent) {
        Result<std::filesystem::path> resolved = platform::canonical_path(parent);
        return resolved ? *resolved : parent;
    };
    return canonical(a.parent_path()) == canonical(b.parent_path());
}

std::optional<InstallReceipt> install_owns_executable(const std::optional<std::filesystem::path>& data_dir,
                                                      const std::optional<CommandLookup>& command,
                                                      const std::optional<std::filesystem::path>& running,
                                                      const std::optional<FileIdentity>& running_identity)
{
    if (!data_dir)
        return std::nullopt;
    std::optional<InstallReceipt> receipt = install_receipt_read(*data_dir);
    if (!receipt)
        return std::nullopt;
    // The first test is needed because two empty optionals compare equal: without it, an unknown
    // running identity would match a link whose file is missing.
    if (running_identity && file_identity(receipt->link) == running_identity)
        return receipt;
    if (command)
        if (std::optional<std::filesystem::path> found = resolve_command_path(command->name, command->path_list, command->base))
            if (same_path(*found, receipt->link))
                return receipt;
    if (!running)
        return std::nullopt;
    std::string text = running->string();
    // Without this cut the last component would read `quarnel (deleted)` and could not match the
    // link's file name below.
    if (text.ends_with(DELETED_SUFFIX))
        text.resize(text.size() - DELETED_SUFFIX.size());
    const std::filesystem::path exe(text);
    const std::filesystem::path store = *data_dir / "versions";
    if (lies_inside(exe, store))
        return receipt;
    // The system may report the program's path with links resolved while the data directory is
    // reached through one, so the store is compared in its resolved form too.
    if (Result<std::filesystem::path> canonical_store = platform::canonical_path(store)) {
        if (lies_inside(exe, *canonical_store))
            return receipt;
        // The program's file or its folder may be gone, and a missing path cannot be resolved, so
        // the walk climbs to the nearest ancestor that can. With `/l/versions/x/q` running and `x`
        // removed, `/l/versions` is resolved and compared. That one ancestor decides, and the walk
        // ends there whether or not it matches.
        for (std::filesystem::path ancestor = exe; ancestor.has_relative_path(); ancestor = ancestor.parent_path()) {
            if (Result<std::filesystem::path> resolved = platform::canonical_path(ancestor)) {
                if (lies_inside(*resolved, *canonical_store))
                    return receipt;
                break;
            }
            if (ancestor == ancestor.parent_path())
                break;
        }
    }
    if (same_path(exe, receipt->link))
        return receipt;
    return std::nullopt;
}

} // namespace quarnel::agent
