/*
 * Turns the words after `quarnel update` into one site check, then turns that check's text answer
 * into a message and an exit code. Words are parsed and contradictions refused first, then help,
 * the off switch and the site address are settled, so a usage error or a help request never
 * reaches the network. The install paths come from the environment or from the receipt of an
 * earlier install and are handed to the check. Its answer is a single string split at a tab, and
 * the order of the tests on it decides which outcome is reported.
 */
#include "cli/update/update_command.h"

#include "agent/update/build_stamp.h"
#include "agent/update/cli_alias.h"
#include "agent/update/install_receipt.h"
#include "agent/update/site_check.h"
#include "cli/host/host_dirs.h"
#include "cli/update/self_install.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/terminal_safe.h"

#include <filesystem>
#include <optional>

namespace quarnel::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view UPDATE_HELP =
    "quarnel update — check for and install a newer quarnel release\n"
    "\n"
    "Usage:\n"
    "  quarnel update                 check the site, verify signatures, and install\n"
    "  quarnel update anyway          install over a local build whose commit is not\n"
    "  quarnel update --anyway        in the release's history (same as /update anyway)\n"
    "  quarnel update --check         check for a newer release without installing\n"
    "  quarnel update --help          show this help\n"
    "\n"
    "Environment:\n"
    "  QUARNEL_SITE        override the update site URL (https or http://localhost)\n"
    "  QUARNEL_NO_UPDATE   when set (non-zero), disables update checks\n";

constexpr std::string_view UPDATE_HELP_RU =
    "quarnel update — проверить и установить более новый выпуск quarnel\n"
    "\n"
    "Использование:\n"
    "  quarnel update                 проверить сайт, подписи и установить выпуск\n"
    "  quarnel update anyway          установить поверх локальной сборки, чей коммит\n"
    "  quarnel update --anyway        не входит в историю выпуска (как /update anyway)\n"
    "  quarnel update --check         проверить, есть ли новый выпуск, не устанавливая\n"
    "  quarnel update --help          показать эту справку и выйти\n"
    "\n"
    "Окружение:\n"
    "  QUARNEL_SITE        другой адрес сайта обновлений (https или http://localhost)\n"
    "  QUARNEL_NO_UPDATE   если задана (не ноль), все проверки обновлений отключены\n";

// The write result is dropped, so a closed or full stream does not change the exit code.
void update_put(std::FILE* out, std::string_view text) { (void)std::fwrite(text.data(), 1, text.size(), out); }
void line(std::FILE* out, std::string_view text) { update_put(out, std::string(text) + "\n"); }

// The English text is what gets translated, and the values then fill its {} places in order. They
// are views, so a temporary passed by a caller must live until the call's full expression ends.
std::string update_shown(std::string_view english, std::initializer_list<std::string_view> values = {})
{
    return state::translate_filled(english, values);
}

// A variable counts when it is set, not empty and valid Unicode.
std::optional<std::string> usable(const state::EnvSource& env, std::string_view name)
{
    std::optional<std::string> value = env.var(name);
    if (!value || value->empty() || !text::utf8_is_valid(*value))
        return std::nullopt;
    return value;
}

// Resolves a relative path against the current directory and folds `.` and `..` by text alone,
// without following links: in /home/u, `../b/./c` becomes /home/b/c. If the current directory
// can't be had, the path comes back unchanged.
fs::path lexically_absolute(const fs::path& path)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return error ? path : absolute.lexically_normal();
}

// Empty when either the data or the bin directory can't be derived; the caller still runs the
// check without paths.
std::optional<agent::InstallPaths> update_paths(const state::EnvSource& env)
{
    const std::optional<fs::path> data = state::data_dir_from_env(env);
    const std::optional<fs::path> bin = self_install_bin_dir(env);
    if (!data || !bin)
        return std::nullopt;
    agent::InstallPaths paths{lexically_absolute(*bin / agent::COMMAND_FILE_NAME), lexically_absolute(*data)};
    // A bin directory named by the user wins. Otherwise the link recorded in the receipt replaces
    // the default location, so an update reaches the command where it was really installed. The
    // receipt is looked up under the data directory, which must be absolute by now.
    if (!usable(env, "QUARNEL_BIN_DIR") && !usable(env, "XDG_BIN_HOME"))
        if (const std::optional<agent::InstallReceipt> receipt = agent::install_receipt_read(paths.second))
            paths.first = receipt->link;
    return paths;
}

} // namespace

uint8_t update_subcommand(const std::vector<std::string>& words, const state::EnvSource& env, std::FILE* out)
{
    bool help = false;
    bool anyway = false;
    bool check = false;
    // Words are gathered before any is acted on, so their order doesn't matter, and an unknown
    // word is a usage error even after `--help`.
    for (const std::string& word : words) {
        if (word == "-h" || word == "help" || word == "--help")
            help = true;
        else if (word == "anyway" || word == "--anyway")
            anyway = true;
        else if (word == "--check")
            check = true;
        else {
            line(out, "quarnel update: " + update_shown("unknown argument `{}` (see `quarnel update --help`)",
                                                        {text::display_safe_text(word)}));
            return 2;
        }
    }
    if (check && anyway) {
        line(out, "quarnel update: " + update_shown("`--check` cannot be combined with `anyway`"));
        return 2;
    }
    if (help) {
        update_put(out, state::lang_translates_now() ? UPDATE_HELP_RU : UPDATE_HELP);
        return 0;
    }
    // `0` leaves updates on, and `anyway` overrides the switch; `--check` does not, and is refused
    // with 1.
    if (const std::optional<std::string> off = usable(env, "QUARNEL_NO_UPDATE"); off && *off != "0" && !anyway) {
        line(out, update_shown("quarnel update: updates are disabled by QUARNEL_NO_UPDATE"));
        return 1;
    }
    const Result<std::string> site = release_site_from_env(env);
    if (!site) {
        line(out, state::fill_placeholders(state::lang_translates_now() ? "ошибка обновления quarnel: {}" : "quarnel update: {}",
                                           {site.error().message()}));
        return 1;
    }
    const std::optional<agent::InstallPaths> paths = update_paths(env);
    // `--check` clears the first option, so the same call serves both for looking and for
    // installing.
    const Result<agent::UpdateOutcome> outcome =
        agent::site_update_check(*site, paths, {uint8_t(!check), uint8_t(anyway), 1}, release_feed_fetch_checked,
                                 release_fetch_checked, own_stamp());
    if (!outcome) {
        line(out, state::fill_placeholders(state::lang_translates_now() ? "quarnel update: ошибка обновления — {}"
                                                                          : "quarnel update: {}",
                                           {outcome.error().message()}));
        return 1;
    }
    const std::string& answer = outcome->text;
    // An empty answer means nothing newer. A build without a stamp is shown as `?`.
    if (answer.empty()) {
        const std::optional<agent::BuildStamp> own = own_stamp();
        line(out, update_shown("quarnel {} is up to date", {own ? agent::stamp_short_label(*own) : std::string("?")}));
        return 0;
    }
    // Only the first tab splits the answer; a later one stays in the second part, where it may
    // introduce the `anyway` marker.
    const size_t tab = answer.find('\t');
    const std::string label = answer.substr(0, tab);
    const std::string second = tab == std::string::npos ? std::string() : answer.substr(tab + 1);
    // A label alone is success: already on disk when checking, just installed otherwise.
    if (second.empty()) {
        line(out, check ? update_shown("quarnel {} is already installed on disk (run /restart in open sessions)", {label})
                        : update_shown("installed quarnel {} (run /restart in open sessions to switch)", {label}));
        return 0;
    }
    // A refusal comes either as the whole second part or in brackets at its end. For `notes (not
    // installed: disk full)` the match is at 5 and the opening is 17 long, so 32 - 5 - 17 - 1 = 9
    // characters remain: `disk full`.
    std::optional<std::string> reason;
    constexpr std::string_view NOT_INSTALLED = "not installed: ";
    constexpr std::string_view INSIDE = " (not installed: ";
    if (second.starts_with(NOT_INSTALLED))
        reason = second.substr(NOT_INSTALLED.size());
    else if (const size_t at = second.find(INSIDE); at != std::string::npos && second.ends_with(")"))
        reason = second.substr(at + INSIDE.size(), second.size() - at - INSIDE.size() - 1);
    if (reason) {
        std::string suffix;
        // The marker is seven characters, tab included. It is cut from the shown reason and
        // becomes the hint to re-run.
        if (reason->ends_with("\tanyway")) {
            reason->resize(reason->size() - 7);
            suffix = update_shown(" (re-run with `quarnel update anyway` to install over your build)");
        }
        line(out, update_shown("quarnel {}: not installed — {}{}", {label, *reason, suffix}));
        // A check that learns of a refusal has still done its job, so only an install attempt
        // fails.
        return check ? 0 : 1;
    }
    if (check) {
        line(out, update_shown("update available: quarnel {} (run `quarnel update` to install)", {label}));
        return 0;
    }
    // Tested after `--check`, since looking needs no installed command but installing does.
    if (!paths) {
        line(out, update_shown("update available: quarnel {} (no installed command layout found; run `quarnel self-install` "
                        "first)",
                        {label}));
        return 1;
    }
    // Whatever text is left is shown as it came, and counts as a failure because no install was
    // confirmed.
    line(out, "quarnel " + label + ": " + second);
    return 1;
}

} // namespace quarnel::cli
