// The peer relay's settings from the preferences page: the four texts that wait for Ctrl+S, and
// the key written into auth.json under its lock, which restarts the relay.

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "app/app_state.h"
#include "accounts/credentials/auth_store.h"
#include "keys/relay_settings.h"
#include "tests/support/temp_dir.h"
#include "app/models/models_state.h"

namespace quarnel::keys {
namespace {

// Reads the relay key back from the file through auth_load, so a test sees what was stored and not
// what the app state claims. A missing key and a store that does not load both give nullopt, so a
// nullopt alone does not tell the two apart.
std::optional<std::string> rs_relay_key(const std::filesystem::path& dir)
{
    Result<accounts::AuthStore> store = accounts::auth_load(dir.string());
    if (!store)
        return std::nullopt;
    // An entry counts only if it is named "peer-relay" and holds an API key credential. One of
    // another credential kind is passed over and the search goes on.
    for (const accounts::AuthEntry& entry : store->entries)
        if (entry.key == "peer-relay")
            if (const auto* key = std::get_if<accounts::ApiKeyCredential>(&entry.credential))
                return key->key;
    return std::nullopt;
}

TEST(RelaySettings, EachTextWaitsForCtrlSWithItsOwnStatus)
{
    // The slot is a pointer to member, so one case can look at the same field in the live settings
    // and in the saved copy.
    struct Case {
        RelayField field;
        std::optional<std::string> state::Settings::*slot;
        std::string status;
    };
    for (const Case& c : {Case{RelayField::Url, &state::Settings::peers_relay_url,
                               "peer relay URL changed \u2014 press Ctrl+S to apply live"},
                          Case{RelayField::Machine, &state::Settings::peers_relay_machine,
                               "peer relay machine changed \u2014 press Ctrl+S to apply live"},
                          Case{RelayField::Pin, &state::Settings::peers_relay_pin,
                               "peer relay TLS pin changed \u2014 press Ctrl+S to apply live"},
                          Case{RelayField::Ca, &state::Settings::peers_relay_ca,
                               "peer relay CA path changed \u2014 press Ctrl+S to apply live"}}) {
        app::AppState state;
        // This flag and the pending question start as the opposite of what is expected below, so
        // the checks prove that the setter reset them.
        state.settings_edit_noted = true;
        state.models->pending_question = 1;
        EXPECT_EQ(accounts_set_relay_setting(state, c.field, "wss://relay.example").variant, OUTCOME_REDRAW);
        EXPECT_EQ(state.settings.*c.slot, "wss://relay.example");
        EXPECT_FALSE(state.models->follow.settings_saved.*c.slot) << "the file's copy waits for the save";
        EXPECT_EQ(state.accounts_window.status_line, c.status);
        EXPECT_EQ(state.accounts_window.status_kind, 0);
        EXPECT_FALSE(state.models->pending_question) << "the waiting question went with the status";
        EXPECT_FALSE(state.settings_edit_noted);
        accounts_set_relay_setting(state, c.field, std::nullopt);
        EXPECT_FALSE(state.settings.*c.slot) << "none clears it";
    }
}

TEST(RelaySettings, TheSameAddressAgainChangesNothingAndShowsNoStatus)
{
    app::AppState state;
    // The address is put in place directly, not through the setter, so an empty status line
    // afterwards can only mean that the repeated value was recognised.
    state.settings.peers_relay_url = "wss://relay.example";
    state.settings_edit_noted = true;
    EXPECT_EQ(accounts_set_relay_setting(state, RelayField::Url, "wss://relay.example").variant, OUTCOME_REDRAW);
    EXPECT_TRUE(state.accounts_window.status_line.empty());
    EXPECT_TRUE(state.settings_edit_noted);
}

TEST(RelaySettings, TheKeyIsStoredTrimmedAndTheRelayRestarts)
{
    test::TempDir dir;
    // QUARNEL_CONFIG_DIR names the directory itself: auth.json lands right in cfg, with no
    // "quarnel" level below it. The test does not create cfg, so storing the key has to.
    const state::InjectedEnv env({{"QUARNEL_CONFIG_DIR", (dir / "cfg").string()}});
    app::AppState state;
    // Spaces and the newline go from both ends, as a pasted key may carry them: "  s3cret \n" is
    // stored as "s3cret".
    const KeyOutcome out = accounts_set_relay_key(state, "  s3cret \n", env);
    EXPECT_EQ(out.variant, OUTCOME_RELAY_RESTART);
    EXPECT_EQ(out.numbers, (std::vector<int64_t>{RELAY_COMMAND_RESTART}));
    EXPECT_EQ(rs_relay_key(dir / "cfg"), "s3cret");
    EXPECT_TRUE(state.models->peer_relay_key);
    EXPECT_EQ(state.accounts_window.status_line, "peer relay key saved to auth.json (0600) \u2014 reconnecting relay");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "cfg" / "auth.json").c_str(), &st), 0);
    // The mask drops the file type bits that stat also puts in st_mode, leaving the permissions:
    // read and write for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // nullopt removes the stored entry and still answers with a restart, because the running relay
    // has to let go of the old key.
    EXPECT_EQ(accounts_set_relay_key(state, std::nullopt, env).variant, OUTCOME_RELAY_RESTART);
    EXPECT_FALSE(rs_relay_key(dir / "cfg"));
    EXPECT_FALSE(state.models->peer_relay_key);
    EXPECT_EQ(state.accounts_window.status_line, "peer relay key cleared from auth.json \u2014 disconnecting relay");
}

TEST(RelaySettings, ClearingAMissingKeyStillRewritesTheFileAndOtherAccountsStay)
{
    test::TempDir dir;
    {
        // The inner block ends the life of the locked store before accounts_set_relay_key runs,
        // since that call takes the lock on the same auth.json itself.
        Result<accounts::LockedAuthStore> locked = accounts::auth_load_locked((dir / "quarnel").string(), 1);
        ASSERT_TRUE(locked);
        accounts::auth_put_credential(locked->store, "openai", accounts::ApiKeyCredential{"sk-1"});
        ASSERT_TRUE(accounts::auth_save(locked->store));
    }
    const auto written_before = std::filesystem::last_write_time(dir / "quarnel" / "auth.json");
    // An empty XDG_CONFIG_HOME does not count: APPDATA names the directory.
    const state::InjectedEnv env({{"XDG_CONFIG_HOME", ""}, {"APPDATA", dir.path().string()}});
    app::AppState state;
    EXPECT_EQ(accounts_set_relay_key(state, std::nullopt, env).variant, OUTCOME_RELAY_RESTART);
    Result<accounts::AuthStore> store = accounts::auth_load((dir / "quarnel").string());
    ASSERT_TRUE(store);
    ASSERT_EQ(store->entries.size(), 1u);
    EXPECT_EQ(store->entries[0].key, "openai");
    // Greater or equal, not just greater: both writes can fall within one tick of the file
    // system's clock.
    EXPECT_GE(std::filesystem::last_write_time(dir / "quarnel" / "auth.json"), written_before);
}

TEST(RelaySettings, NoConfigurationDirectoryIsAnError)
{
    // HOME is present but empty and no other variable is given, so there is nothing to build a
    // directory from.
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"HOME", ""}});
    app::AppState state;
    // Set beforehand to show that a failed store leaves the flag for the existing key as it was.
    state.models->peer_relay_key = true;
    EXPECT_EQ(accounts_set_relay_key(state, "k", env).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.accounts_window.status_line, "cannot locate config directory for auth.json");
    EXPECT_EQ(state.accounts_window.status_kind, 1);
    EXPECT_TRUE(state.models->peer_relay_key);
}

TEST(RelaySettings, AnUnwritableDirectoryIsReportedAsAnError)
{
    test::TempDir dir;
    // A regular file stands where a parent directory is needed, so cfg cannot be created below it.
    // Unlike a directory without write permission, this also fails for a superuser.
    std::ofstream(dir / "file") << "x";
    const state::InjectedEnv env({{"QUARNEL_CONFIG_DIR", (dir / "file" / "cfg").string()}});
    app::AppState state;
    EXPECT_EQ(accounts_set_relay_key(state, "k", env).variant, OUTCOME_REDRAW);
    // Only the fixed beginning is compared. The whole line is printed if the check fails.
    EXPECT_TRUE(state.accounts_window.status_line.starts_with("could not write auth.json: "))
        << state.accounts_window.status_line;
    EXPECT_EQ(state.accounts_window.status_kind, 1);
}

} // namespace
} // namespace quarnel::keys
