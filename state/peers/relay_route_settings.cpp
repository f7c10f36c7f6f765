/*
 * Turns stored relay texts and environment variables into checked connection settings, a machine
 * label or a pipe name. Blank and unset texts are treated alike throughout, so a fallback applies
 * to both. relay_settings_resolve stops at its first error, and it asks the installed key reader
 * before the environment, so the reader has to be installed before the first resolve that needs
 * it.
 */
#include "state/peers/relay_route_settings.h"

#include "platform/installed.h"
#include "state/fs/text_file.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::state {

namespace {

platform::Installed<RelayKeyReader> g_relay_key_reader;

// A bundle of trust roots is far below this; a larger file is refused rather than read whole.
constexpr size_t CA_FILE_LIMIT = 4 * 1024 * 1024;

// Set and not blank after trimming.
std::optional<std::string_view> set_value(const std::optional<std::string>& value)
{
    if (!value)
        return std::nullopt;
    const std::string_view trimmed = text::trim_unicode_white_space(*value);
    if (trimmed.empty())
        return std::nullopt;
    // The result is a view into the caller's string, which must stay alive and unchanged while the
    // view is used.
    return trimmed;
}

// The variable as Unicode text; unset or not valid UTF-8 counts as absent.
std::optional<std::string> env_text(const EnvSource& env, std::string_view name)
{
    std::optional<std::string> value = env.var(name);
    if (value && !text::utf8_is_valid(*value))
        return std::nullopt;
    return value;
}

// Drops "/" and the controls, keeps at most 64 characters, trims again.
std::string machine_clean(std::string_view name)
{
    std::string kept;
    size_t count = 0;
    for (size_t at = 0; at < name.size() && count < 64;) {
        const text::Utf8Step step = text::utf8_decode_at(name, at);
        // Advances before the `continue` below; otherwise a dropped character would be decoded
        // again without end.
        at += step.length;
        const char32_t c = step.code_point;
        if (c == '/' || c < 0x20 || (c >= 0x7f && c <= 0x9f))
            continue;
        text::utf8_push(kept, c);
        ++count;
    }
    // Dropping characters can expose white space that was inside the name: "/ box" becomes " box"
    // and then "box".
    return std::string(text::trim_unicode_white_space(kept));
}

} // namespace

RelayConfig relay_config_from_settings(const Settings& settings, const std::optional<std::filesystem::path>& config_dir)
{
    return RelayConfig{config_dir, settings.peers_relay_url, settings.peers_relay_machine, settings.peers_relay_pin,
                       settings.peers_relay_ca};
}

void relay_key_reader_install(RelayKeyReader reader) { g_relay_key_reader.set(std::move(reader)); }

Result<ai::relay::RelaySettings> relay_settings_resolve(const RelayConfig& config, const EnvSource& env)
{
    const std::optional<std::string_view> url = set_value(config.url);
    if (!url)
        return std::unexpected(Error::invalid("peers_relay_url is not configured"));
    // Serves as a check alone. The trimmed text is what gets stored, and the parsed form is
    // discarded.
    if (auto parsed = ai::relay::relay_url_parse(*url); !parsed)
        return std::unexpected(Error::invalid(parsed.error()));

    std::optional<std::string> key;
    if (config.config_dir) {
        if (const RelayKeyReader reader = g_relay_key_reader.get())
            key = reader(*config.config_dir);
    }
    // A blank key from the reader counts as missing and is replaced by the variable. If that is
    // unset as well, `key` ends up empty and the test below reports the error.
    if (!key || !set_value(key))
        key = env_text(env, "QUARNEL_RELAY_KEY");
    // A view into `key`, so `key` must not be reassigned from here until the copy into `settings`
    // is made.
    const std::optional<std::string_view> trimmed_key = set_value(key);
    if (!trimmed_key)
        return std::unexpected(Error(ErrorKind::PermissionDenied, "peer relay secret key is not set in auth.json"));

    ai::relay::RelaySettings settings;
    settings.url = std::string(*url);
    settings.key = std::string(*trimmed_key);
    if (const std::optional<std::string_view> pin = set_value(config.pin)) {
        auto parsed = ai::relay::relay_pin_parse(*pin);
        if (!parsed)
            return std::unexpected(Error::invalid(parsed.error()));
        settings.pin = *parsed;
    }
    if (const std::optional<std::string_view> ca = set_value(config.ca))
        settings.ca = QUARNEL_TRY(read_text_file(std::string(*ca), CA_FILE_LIMIT));
    const std::optional<std::string_view> machine = set_value(config.machine);
    // The environment is consulted just when no label is configured.
    settings.machine = machine ? std::string(*machine) : relay_machine_default(env);
    return settings;
}

std::string relay_machine_default(const EnvSource& env)
{
    if (const std::optional<std::string> wsl = env_text(env, "WSL_DISTRO_NAME")) {
        const std::string_view trimmed = text::trim_unicode_white_space(*wsl);
        if (!trimmed.empty())
            return "wsl:" + std::string(trimmed);
    }
    // The order sets the priority: a non-blank HOSTNAME wins and COMPUTERNAME is then not read.
    for (const char* name : {"HOSTNAME", "COMPUTERNAME"}) {
        const std::optional<std::string> value = env_text(env, name);
        if (value && !text::trim_unicode_white_space(*value).empty())
            return machine_clean(text::trim_unicode_white_space(*value));
    }
    return "local";
}

std::optional<std::string> relay_pane_pipe_from_env(std::string_view value)
{
    const std::string_view trimmed = text::trim_unicode_white_space(value);
    // The first colon must be at index 4, and something must follow it. "pipe:a:b" gives "a:b",
    // while "pipe:" has size 5 and is refused.
    if (trimmed.find(':') != 4 || !trimmed.starts_with("pipe") || trimmed.size() <= 5)
        return std::nullopt;
    return std::string(trimmed.substr(5));
}

} // namespace quarnel::state
