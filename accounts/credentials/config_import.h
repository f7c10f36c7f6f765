// accounts/credentials/config_import.h: taking from another installation's configuration
// directory what this one lacks (API keys, models.toml sections, model roles of settings.toml),
// and finding that other directory; the calling thread, one import at a time per directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/credentials/auth_store.h"
#include "state/settings/settings.h"
#include "platform/error.h"

namespace quarnel::accounts {

// What an import took (or, in a dry run, would take); every list in the order met.
struct ImportReport {
    std::vector<std::string> accounts;       // auth.json entries taken
    std::vector<std::string> same_here;      // the same key is here under this provider
    std::vector<std::string> kept_here;      // this side has another key under the name
    std::vector<std::string> oauth_skipped;  // sign-ins: a copied refresh token signs one side out
    std::vector<std::string> catalogs;       // models.toml sections taken
    std::vector<std::string> settings_notes; // what settings.toml gained
    std::optional<std::string> default_account;
    // The save set this side's damaged auth.json aside: the line that says so (auth_set_aside_note).
    std::optional<std::string> set_aside_note;

    bool took_anything() const
    {
        return !accounts.empty() || default_account || !catalogs.empty() || !settings_notes.empty();
    }
};

// Adds the source's API keys this side lacks to `destination`; true when it changed.
bool auth_import_merge(AuthStore& destination, const AuthStore& source, ImportReport& report);
// Fills what the destination leaves unset from the source; one note per item taken.
std::vector<std::string> settings_import_merge(state::Settings& destination, const state::Settings& source);

// Copies what this side lacks from `source` into `destination`; a dry run reads only. The
// destination's models.toml and settings.toml are checked before auth.json is touched, so a
// refusal of either leaves every file as it was.
Result<ImportReport> config_import(const std::filesystem::path& source, const std::filesystem::path& destination,
                                   bool dry_run);

// The report the `auth import` verb prints, every line ended.
std::string import_report_render(const std::filesystem::path& source, const std::filesystem::path& destination,
                                 const ImportReport& report, bool dry_run);

// The source directory that `from` (none, "windows", "wsl", "wsl:NAME" or a directory) names;
// a failure is the line to show. Only the current user's own installations are taken: when
// several profiles hold one, they are listed and the person names the directory.
Result<std::filesystem::path> auth_import(const std::optional<std::string>& from, bool inside_wsl);

// Whether this process runs inside a WSL distribution. `root` is where the system's own files
// (/proc, the mounted drives) are read: "/" but in tests.
bool running_inside_wsl(const std::filesystem::path& root = "/");

// The other installation an import takes from without being told where: inside WSL, the Windows
// side's %APPDATA%\quarnel when exactly one user profile there holds one; elsewhere none.
struct OtherInstallation {
    std::filesystem::path dir;
    std::string name; // "Windows"
};
std::optional<OtherInstallation> other_installation_find(const std::filesystem::path& root = "/");

} // namespace quarnel::accounts
