#include "cli/update/self_install.h"

#include "agent/update/build_stamp.h"
#include "agent/update/cli_alias.h"
#include "agent/update/versions_store.h"
#include "platform/file.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/number.h"
#include "text/unicode_lower.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "text/terminal_safe.h"

namespace quarnel::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view HELP = R"(quarnel self-install — install this binary as the command

  quarnel self-install [--keep N] [--alias | --no-alias] [--no-path]

  --keep N       N earlier versions are kept (1)
  --alias        also install `cli`, calling quarnel (without asking)
  --no-alias     do not install `cli` and do not ask
  --no-path      do not edit shell rc files to add the bin dir to PATH

Without --alias/--no-alias, a terminal is asked; QUARNEL_ALIAS=1 or 0
answers it. QUARNEL_NO_PATH=1 skips shell rc updates.
Another program's `cli` is never replaced.

The build goes to <data>/versions/<release>/ and the command in
$QUARNEL_BIN_DIR, else $XDG_BIN_HOME, else ~/.local/bin points at it;
running sessions offer /restart. The site's installers run it after
checking the download.
)";
constexpr std::string_view SELF_INSTALL_HELP_RU = R"(quarnel self-install — поставить этот исполняемый файл как команду

  quarnel self-install [--keep N] [--alias | --no-alias] [--no-path]

  --keep N       сколько прежних версий оставить (1)
  --alias        поставить и `cli`, вызывающую quarnel (не спрашивая)
  --no-alias     не ставить `cli` и не спрашивать
  --no-path      не править rc-файлы оболочки, чтобы добавить каталог bin в PATH

Без --alias/--no-alias спрашивается терминал; QUARNEL_ALIAS=1 или 0
отвечает за него. QUARNEL_NO_PATH=1 пропускает правку rc-файлов.
Чужая команда `cli` никогда не заменяется.

Сборка кладётся в <data>/versions/<release>/, а команда в
$QUARNEL_BIN_DIR, иначе $XDG_BIN_HOME, иначе ~/.local/bin указывает на неё;
запущенные сессии предложат /restart. Установщики сайта запускают её
после проверки загрузки.
)";

std::string_view self_install_help_text()
{
    return state::lang_translates_now() ? SELF_INSTALL_HELP_RU : HELP;
}
constexpr size_t ANSWER_MAX = 8 * 1024;

void install_put(std::FILE* f, std::string_view text)
{
    (void)std::fwrite(text.data(), 1, text.size(), f);
}

std::string with(std::string_view english, std::string_view value)
{
    std::string text(state::translate_ui_text(english));
    if (const size_t at = text.find("{}"); at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

fs::path absolute_or_as_is(const fs::path& path)
{
    std::error_code ec;
    fs::path full = fs::absolute(path, ec);
    return ec ? path : full;
}

} // namespace

std::expected<SelfInstallArgs, std::string> self_install_args_parse(const std::vector<std::string>& words,
                                                                    const state::EnvSource& env)
{
    SelfInstallArgs args;
    if (std::optional<std::string> alias = env.var("QUARNEL_ALIAS"))
        args.alias = *alias == "1" ? 1 : *alias == "0" ? 2 : 0;
    if (std::optional<std::string> no_path = env.var("QUARNEL_NO_PATH")) {
        const std::string word = text::ascii_lower(text::trim_ascii_white_space(*no_path));
        if (word == "1" || word == "yes" || word == "true")
            args.edit_path = false;
    }
    bool alias_word = false, no_alias_word = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "-h" || word == "help" || word == "--help") {
            args.help = true;
            return args;
        }
        if (word == "--keep") {
            if (i + 1 >= words.size())
                return std::unexpected(std::string(state::translate_ui_text("--keep wants a number")));
            const std::optional<uint64_t> keep = text::parse_u64(words[++i], text::LeadingPlus::allowed);
            if (!keep)
                return std::unexpected(with("--keep {}: not a number", words[i]));
            args.keep = *keep;
        } else if (word == "--alias" || word == "--no-alias") {
            (word == "--alias" ? alias_word : no_alias_word) = true;
            if (alias_word && no_alias_word)
                return std::unexpected(std::string(state::translate_ui_text("--alias and --no-alias exclude each other")));
            args.alias = word == "--alias" ? 1 : 2;
        } else if (word == "--no-path") {
            args.edit_path = false;
        } else {
            return std::unexpected(with("{}: not an argument of self-install", word));
        }
    }
    return args;
}

std::optional<fs::path> self_install_bin_dir(const state::EnvSource& env)
{
    if (std::optional<std::string> dir = state::env_non_empty(env, "QUARNEL_BIN_DIR"))
        return fs::path(*dir);
    if (std::optional<std::string> dir = state::env_non_empty(env, "XDG_BIN_HOME"))
        return fs::path(*dir);
    if (std::optional<std::string> dir = state::env_non_empty(env, "LOCALAPPDATA"))
        return fs::path(*dir) / "Programs" / "quarnel";
    if (std::optional<std::string> dir = state::env_non_empty(env, "HOME"))
        return fs::path(*dir) / ".local" / "bin";
    if (std::optional<std::string> dir = state::env_non_empty(env, "USERPROFILE"))
        return fs::path(*dir) / ".local" / "bin";
    return std::nullopt;
}

uint8_t console_yes_no(std::string_view question)
{
    // The terminal itself: a redirected standard input never answers the question.
    Result<platform::Fd> tty = platform::open_existing_read_write("/dev/tty");
    if (!tty)
        return 2;
    (void)platform::write_all(tty->get(), question);
    std::string line;
    char buffer[256];
    while (line.size() < ANSWER_MAX && line.find('\n') == std::string::npos) {
        Result<size_t> got = platform::read_some(tty->get(), std::span(buffer, sizeof buffer));
        if (!got)
            return 1;
        if (*got == 0)
            break;
        line.append(buffer, *got);
    }
    line = line.substr(0, line.find('\n'));
    if (!text::utf8_is_valid(line))
        return 1;
    const std::string answer = text::unicode_lowercase(text::trim_unicode_white_space(line));
    return answer == "y" || answer == "yes" || answer == "\xd0\xb4" || answer == "\xd0\xb4\xd0\xb0" ? 0 : 1;
}

uint8_t self_install_subcommand(const std::vector<std::string>& words, const state::EnvSource& env,
                                const std::optional<fs::path>& build, std::FILE* out, std::FILE* err)
{
    std::expected<SelfInstallArgs, std::string> args = self_install_args_parse(words, env);
    if (!args) {
        install_put(err, "quarnel: " + std::string(text::display_safe_text(args.error())) + "\n\n" +
                             std::string(self_install_help_text()));
        return 2;
    }
    if (args->help) {
        install_put(out, self_install_help_text());
        return 0;
    }
    const auto failed = [&](const std::string& why) {
        install_put(err, "quarnel: self-install: " + why + "\n");
        return uint8_t(1);
    };
    if (!build)
        return failed(with("where this binary lies: {}", "the system does not say"));
    const std::string_view image(agent::own_stamp_image(), agent::own_stamp_image_size());
    const std::optional<agent::BuildStamp> own =
        image.starts_with(agent::STAMP_MARKER) ? agent::build_stamp_parse(image.substr(agent::STAMP_MARKER.size()))
                                               : std::nullopt;
    if (!own)
        return failed(std::string(state::translate_ui_text("this build carries no stamp")));
    const std::optional<fs::path> data = state::data_dir_from_env(env);
    if (!data)
        return failed(std::string(state::translate_ui_text("no data directory: set HOME")));
    const std::optional<fs::path> bin = self_install_bin_dir(env);
    if (!bin)
        return failed(std::string(state::translate_ui_text("no HOME: set it, or QUARNEL_BIN_DIR")));
    const fs::path command = absolute_or_as_is(*bin / agent::COMMAND_FILE_NAME);
    const agent::InstallPaths paths{command, absolute_or_as_is(*data)};
    std::expected<std::string, std::string> report =
        agent::update_report(paths, *build, args->keep, {own->channel, "site"}, nullptr, {});
    if (!report)
        return failed(report.error());
    install_put(out, "quarnel: " + *report + "\n");

    bool alias = args->alias == 1;
    if (args->alias == 0)
        alias = console_yes_no(state::translate_ui_text("Also install the `cli` command for quarnel? [y/N] ")) == 0;
    if (alias) {
        const agent::AliasOutcome outcome = agent::cli_alias_install(command);
        switch (outcome.kind) {
        case agent::AliasOutcome::Kind::Installed: install_put(out, with("quarnel: `cli` installed: {}", outcome.path.string())); break;
        case agent::AliasOutcome::Kind::Ours: install_put(out, with("quarnel: `cli` is already quarnel: {}", outcome.path.string())); break;
        case agent::AliasOutcome::Kind::Foreign:
            install_put(out, with("quarnel: {} belongs to another program; left alone, `cli` not installed", outcome.path.string()));
            break;
        case agent::AliasOutcome::Kind::Failed: install_put(out, with("quarnel: `cli` not installed: {}", outcome.error)); break;
        }
        install_put(out, "\n");
    }
    install_put(out, std::string(state::translate_ui_text("quarnel: run: quarnel")) + "\n");
    return 0;
}

} // namespace quarnel::cli
