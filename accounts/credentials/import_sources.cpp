#include "accounts/credentials/config_import.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <system_error>

#include "state/fs/text_file.h"
#include "text/white_space.h"

namespace quarnel::accounts {

namespace {

constexpr std::string_view BY_HAND = "; name the directory by hand: `quarnel auth import DIR`";
constexpr size_t MOUNTS_MAX_BYTES = 1 << 20;

struct Candidate {
    std::filesystem::path dir;
    std::filesystem::file_time_type newest;
};

// The newest last write among the import's files present in the directory; none without any.
std::optional<std::filesystem::file_time_type> config_dir_newest_write(const std::filesystem::path& dir)
{
    std::optional<std::filesystem::file_time_type> newest;
    for (std::string_view name : {"auth.json", "models.toml", "settings.toml"}) {
        std::error_code ec;
        const std::filesystem::file_time_type when = std::filesystem::last_write_time(dir / name, ec);
        if (!ec && (!newest || when > *newest))
            newest = when;
    }
    return newest;
}

bool windows_profile_is_user(const std::filesystem::path& folder)
{
    const std::string name = folder.filename().string();
    return name != "Public" && name != "Default" && name != "Default User" && name != "All Users";
}

bool is_drive_c(std::string_view text)
{
    return text.size() >= 2 && (text[0] == 'c' || text[0] == 'C') && text[1] == ':';
}

// `path` (absolute) as it stands under `root`.
std::filesystem::path under_root(const std::filesystem::path& root, std::string_view path)
{
    return root / std::filesystem::path(path).relative_path();
}

// Where Windows' drive C: is mounted inside WSL, from the mount table.
std::filesystem::path windows_drive_root(const std::filesystem::path& root)
{
    const std::string table = state::read_text_file(under_root(root, "/proc/self/mounts").string(), MOUNTS_MAX_BYTES).value_or("");
    size_t start = 0;
    while (start < table.size()) {
        size_t end = table.find('\n', start);
        if (end == std::string::npos)
            end = table.size();
        std::string_view line(table.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::vector<std::string_view> fields;
        for (size_t at = 0; at <= line.size();) {
            const size_t blank = std::min(line.find(' ', at), line.size());
            fields.push_back(line.substr(at, blank - at));
            at = blank + 1;
        }
        if (fields.size() < 4 || (fields[2] != "9p" && fields[2] != "drvfs"))
            continue;
        bool drive = is_drive_c(fields[0]);
        for (size_t at = 0; !drive && at <= fields[3].size();) {
            const size_t cut = std::min(fields[3].find_first_of(",;", at), fields[3].size());
            const std::string_view option = fields[3].substr(at, cut - at);
            drive = option.starts_with("path=") && is_drive_c(option.substr(5));
            at = cut + 1;
        }
        if (!drive)
            continue;
        std::string mount(fields[1]);
        for (size_t at = mount.find("\\040"); at != std::string::npos; at = mount.find("\\040", at + 1))
            mount.replace(at, 4, " ");
        const size_t slash = mount.rfind('/');
        if (slash == std::string::npos)
            continue;
        return under_root(root, mount.substr(0, slash) + "/c");
    }
    return under_root(root, "/mnt/c");
}

// The Windows profiles under C:\Users that hold an installation.
std::vector<Candidate> windows_candidates(const std::filesystem::path& root)
{
    std::vector<Candidate> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(windows_drive_root(root) / "Users", ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!windows_profile_is_user(it->path()))
            continue;
        const std::filesystem::path dir = it->path() / "AppData" / "Roaming" / "quarnel";
        if (const std::optional<std::filesystem::file_time_type> when = config_dir_newest_write(dir))
            found.push_back({dir, *when});
    }
    return found;
}

// Another person's profile is never read on a guess: one installation is taken, several are
// listed for the person to name the one that is theirs.
Result<std::filesystem::path> only_candidate(const std::vector<Candidate>& found, std::string_view none)
{
    if (found.empty())
        return std::unexpected(Error(ErrorKind::NotFound, std::string(none) + std::string(BY_HAND)));
    if (found.size() == 1)
        return found.front().dir;
    std::string names;
    for (const Candidate& candidate : found)
        names += (names.empty() ? "" : ", ") + candidate.dir.string();
    return std::unexpected(Error::invalid("several installations: " + names + std::string(BY_HAND)));
}

} // namespace

bool running_inside_wsl(const std::filesystem::path& root)
{
    std::string release = state::read_text_file(under_root(root, "/proc/sys/kernel/osrelease").string(), 4096).value_or("");
    std::transform(release.begin(), release.end(), release.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return release.find("microsoft") != std::string::npos;
}

Result<std::filesystem::path> auth_import(const std::optional<std::string>& from, bool inside_wsl)
{
    const std::string given = from.value_or("");
    const std::string_view text = text::trim_unicode_white_space(given);
    // This system keeps no registry of WSL distributions, so a distribution is never found.
    const auto no_distribution = [](std::optional<std::string_view> name) -> Result<std::filesystem::path> {
        const std::string reason =
            name ? "no ~/.config/quarnel with those files in the WSL distribution " + std::string(*name)
                 : std::string("no WSL distribution with ~/.config/quarnel holding those files");
        return std::unexpected(Error(ErrorKind::NotFound, reason + std::string(BY_HAND)));
    };
    const auto nothing_beside = [&] {
        return std::unexpected(Error(ErrorKind::NotFound, "there is no " + std::string(text) +
                                                              " beside this system: name the directory, "
                                                              "`quarnel auth import /path/to/quarnel`"));
    };
    if (text.empty() || text == "windows") {
        if (inside_wsl)
            return only_candidate(windows_candidates("/"), "no %APPDATA%\\quarnel with auth.json, models.toml or "
                                                        "settings.toml under C:\\Users");
        if (text.empty())
            return no_distribution(std::nullopt);
        return Result<std::filesystem::path>(nothing_beside());
    }
    if (text == "wsl")
        return no_distribution(std::nullopt);
    if (text.starts_with("wsl:")) {
        if (text.size() > 4)
            return no_distribution(text.substr(4));
        if (inside_wsl)
            return std::unexpected(Error::invalid("this is WSL already: `auth import windows` takes Windows'"));
        return Result<std::filesystem::path>(nothing_beside());
    }
    return std::filesystem::path(text);
}

std::optional<OtherInstallation> other_installation_find(const std::filesystem::path& root)
{
    // Only inside WSL is there another side: the Windows one. A choice among several profiles is
    // the person's (`quarnel auth import DIR`), so none is offered then.
    if (!running_inside_wsl(root))
        return std::nullopt;
    const std::vector<Candidate> found = windows_candidates(root);
    if (found.size() != 1)
        return std::nullopt;
    return OtherInstallation{found.front().dir, "Windows"};
}

} // namespace quarnel::accounts
