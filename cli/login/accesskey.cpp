// cli/login/accesskey.cpp: the AccessKey prompt and its save.
#include "cli/login/accesskey.h"
#include "cli/login/set_aside.h"

#include "cli/login/key_input.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::cli {

namespace {

constexpr uint64_t ACCESSKEY_LOCK_WAIT_SECONDS = 40;

std::string trimmed_line(std::optional<std::string> line)
{
    return std::string(text::trim_unicode_white_space(line.value_or(std::string())));
}

} // namespace

std::expected<std::optional<accounts::AccessKeyPair>, std::string> accesskey_prompt(bool interactive, bool skippable,
                                                                                session::OutputSink& out)
{
    if (interactive) {
        out.write_all(state::translate_filled(
                          "Alibaba Cloud AccessKey, for `auth balance` — the balance and this month's bill by model; a "
                          "RAM user's pair with read-only billing access will do: {}",
                          {ALIBABA_ACCESSKEY_PAGE})
                      + "\n");
        // The skip note stands whether or not Enter may skip.
        out.write_all(state::translate_filled("AccessKey ID{}: ", {state::translate_ui_text(" (Enter — skip)")}));
        out.flush();
    }
    const std::string id = trimmed_line(console_line_read());
    if (id.empty()) {
        if (skippable)
            return std::optional<accounts::AccessKeyPair>();
        return std::unexpected(std::string(state::translate_ui_text("empty AccessKey ID")));
    }
    std::string secret;
    if (interactive) {
        out.write_all(std::string(state::translate_ui_text("AccessKey secret (the input is not shown): ")));
        out.flush();
        secret = trimmed_line(key_read_hidden());
        out.write_all("\n");
        out.flush();
    } else {
        secret = trimmed_line(console_line_read());
    }
    if (secret.empty())
        return std::unexpected(std::string(state::translate_ui_text("empty AccessKey secret")));
    return std::optional<accounts::AccessKeyPair>(accounts::AccessKeyPair{id, secret});
}

std::string accesskey_not_written_text(std::string_view error)
{
    return state::translate_filled("AccessKey not written down: {}", {error});
}

int accesskey_save(const std::filesystem::path& config_dir, const state::AccountAddress& address,
                   const accounts::AccessKeyPair& pair, session::OutputSink& out)
{
    const std::string account = state::account_address_text(address);
    Result<accounts::LockedAuthStore> locked = accounts::auth_load_locked(config_dir.string(), ACCESSKEY_LOCK_WAIT_SECONDS);
    if (!locked) {
        out.write_all("quarnel: " + accesskey_not_written_text(locked.error().message()) + "\n");
        out.flush();
        return 1;
    }
    if (!accounts::auth_set_access_key(locked->store, address, pair)) {
        out.write_all("quarnel: " + state::translate_filled("no account {}", {account}) + "\n");
        out.flush();
        return 2;
    }
    if (const Result<void> saved = accounts::auth_save(locked->store); !saved) {
        out.write_all("quarnel: " + accesskey_not_written_text(saved.error().message()) + "\n");
        out.flush();
        return 1;
    }
    out.write_all(login_set_aside_line(locked->store));
    out.write_all(state::translate_filled("AccessKey kept with {} → {}; `quarnel auth balance {}` asks with it",
                                         {account, locked->store.path, account})
                  + "\n");
    out.flush();
    return 0;
}

} // namespace quarnel::cli
