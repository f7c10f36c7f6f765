// The custom relay's settings checked for a connection, the machine label and the pane relay's
// socket name from the environment.
#include <gtest/gtest.h>

#include <fstream>

#include "state/peers/relay_route_settings.h"
#include "tests/support/temp_dir.h"

namespace quarnel::state {
namespace {

// 64 hex digits make 32 bytes, the size of a SHA-256 digest. The last pair is ff, which the pin
// check below looks for at index 31.
const std::string HEX = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The key reader is installed for the whole process, so it is taken out after each test. Otherwise
// a key set by one test would reach the next, and the case of a missing key could not fail as
// expected.
class RelaySettingsResolve : public ::testing::Test {
protected:
    void TearDown() override { relay_key_reader_install(nullptr); }
    quarnel::test::TempDir m_dir;
};

TEST_F(RelaySettingsResolve, ChecksRunInOrderAndNameTheFault)
{
    struct Case {
        RelayConfig config;
        InjectedEnv::Vars env;
        std::string message;
        ErrorKind kind;
    };
    // Each row repairs the fault of the row before and keeps the later ones, so the message shows
    // which check runs first: URL present, scheme, key, then pin. The bad pin is in all four rows
    // but is reported only in the last. A URL or key of spaces counts as not set.
    const Case cases[] = {
        {{std::nullopt, "  ", std::nullopt, "bad", std::nullopt}, {}, "peers_relay_url is not configured", ErrorKind::Invalid},
        {{std::nullopt, "https://r", std::nullopt, "bad", std::nullopt}, {},
         "relay URL must start with `tls://` or `wss://`", ErrorKind::Invalid},
        {{std::nullopt, "tls://r", std::nullopt, "bad", std::nullopt}, {{"QUARNEL_RELAY_KEY", "  "}},
         "peer relay secret key is not set in auth.json", ErrorKind::PermissionDenied},
        {{std::nullopt, "tls://r", std::nullopt, "bad", std::nullopt}, {{"QUARNEL_RELAY_KEY", "k"}},
         "pin must start with `sha256:`", ErrorKind::Invalid},
    };
    for (const Case& c : cases) {
        auto got = relay_settings_resolve(c.config, InjectedEnv(c.env));
        ASSERT_FALSE(got.has_value()) << c.message;
        EXPECT_EQ(got.error().message(), c.message);
        EXPECT_EQ(got.error().kind(), c.kind);
    }
}

TEST_F(RelaySettingsResolve, TheAuthKeyWinsOverTheVariableAndValuesAreTrimmed)
{
    // The unnamed stream is destroyed at the end of this statement, which writes the text to disk
    // before it is read.
    std::ofstream(m_dir.path() / "ca.pem") << "PEM TEXT";
    // Answers only for a directory named "conf", so changing config_dir below is enough to make
    // the key unavailable here and bring the variable into play.
    relay_key_reader_install([](const std::filesystem::path& dir) -> std::optional<std::string> {
        return dir.filename() == "conf" ? std::optional<std::string>(" from-auth ") : std::nullopt;
    });
    // The values are padded with spaces and the pin's prefix is in upper case, to show that both
    // are accepted.
    const RelayConfig config{m_dir.path() / "conf", " wss://relay.example/p ", " my box ", "SHA256:" + HEX,
                             " " + (m_dir.path() / "ca.pem").string() + " "};
    auto got = relay_settings_resolve(config, InjectedEnv(InjectedEnv::Vars{{"QUARNEL_RELAY_KEY", "from-env"}}));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->url, "wss://relay.example/p");
    EXPECT_EQ(got->key, "from-auth");
    EXPECT_EQ(got->machine, "my box");
    // The setting is a path, but the result holds the content of the file.
    EXPECT_EQ(got->ca, "PEM TEXT");
    ASSERT_TRUE(got->pin.has_value());
    EXPECT_EQ((*got->pin)[31], 0xff);

    RelayConfig other = config;
    other.config_dir = m_dir.path() / "elsewhere";
    other.machine.reset();
    // The variable still provides a key, so the NotFound error comes from the missing file.
    other.ca = (m_dir.path() / "missing.pem").string();
    auto missing = relay_settings_resolve(other, InjectedEnv(InjectedEnv::Vars{{"QUARNEL_RELAY_KEY", "from-env"}}));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
    other.ca.reset();
    auto env_key = relay_settings_resolve(other, InjectedEnv({{"QUARNEL_RELAY_KEY", "from-env"}, {"HOSTNAME", "h"}}));
    ASSERT_TRUE(env_key.has_value());
    EXPECT_EQ(env_key->key, "from-env");
    // With no machine configured the label falls back to the default taken from the environment.
    EXPECT_EQ(env_key->machine, "h");
}

TEST(RelayMachineDefault, WslThenCleanedHostNameThenLocal)
{
    const std::string hundred(100, 'a');
    // The WSL name wins and keeps its slash, while a host name loses slashes, control characters
    // and outer spaces and is cut to 64 characters. The source is chosen before cleaning: a
    // HOSTNAME of spaces gives way to COMPUTERNAME, but "/" is chosen and then cleaned to nothing.
    // A value that is not UTF-8 gives "local".
    const std::pair<InjectedEnv::Vars, std::string> cases[] = {
        {{{"WSL_DISTRO_NAME", " Debian/x "}, {"HOSTNAME", "h"}}, "wsl:Debian/x"},
        {{{"HOSTNAME", " ho/st\x01" "name "}}, "hostname"},
        {{{"HOSTNAME", hundred}}, std::string(64, 'a')},
        {{{"HOSTNAME", "  "}, {"COMPUTERNAME", "PC"}}, "PC"},
        {{{"HOSTNAME", "/"}, {"COMPUTERNAME", "PC"}}, ""},
        {{{"HOSTNAME", "\xff"}}, "local"},
        {{}, "local"},
    };
    for (const auto& [vars, expected] : cases)
        EXPECT_EQ(relay_machine_default(InjectedEnv(vars)), expected);
}

TEST(RelayPanePipe, OnlyLowerCasePipeWithAName)
{
    // Outer spaces are trimmed and just the leading "pipe:" is cut, so "pipe:a:b" yields "a:b".
    // The prefix is case-sensitive and must come first, and a prefix with nothing after it yields
    // no name.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"pipe:", std::nullopt},       {" pipe:/run/x.sock ", "/run/x.sock"}, {"PIPE:x", std::nullopt},
        {"tcp:pipe:x", std::nullopt}, {"pipe:a:b", "a:b"},                    {"", std::nullopt},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(relay_pane_pipe_from_env(value), expected) << value;
}

} // namespace
} // namespace quarnel::state

#include "state/peers/relay_route.h"

namespace quarnel::state {
namespace {

TEST(RelayRoute, TheRouteDecidesWhichLinkIfAny)
{
    const RelayConfig custom{std::nullopt, "tls://relay.example", "box", std::nullopt, std::nullopt};
    // Holds both a pipe and a key, so each null link below comes from the mode, route or config
    // under test and not from a missing variable.
    const InjectedEnv mux(InjectedEnv::Vars{{"QUARNEL_PEERS_RELAY", "pipe:/run/mux.sock"}, {"QUARNEL_RELAY_KEY", "k"}});
    // The mode Off wins over a route and config that would otherwise give a link.
    EXPECT_EQ(relay_link_for_settings(PeersRemoteMode::Off, PeerRelayRoute::Custom, custom, mux), nullptr);
    EXPECT_EQ(relay_link_for_settings(PeersRemoteMode::Unset, PeerRelayRoute::Off, custom, mux), nullptr);
    EXPECT_EQ(relay_link_for_settings(PeersRemoteMode::Unset, PeerRelayRoute::Custom, std::nullopt, mux), nullptr);
    RelayConfig bad = custom;
    bad.url = "tls://relay.example/path";
    EXPECT_EQ(relay_link_for_settings(PeersRemoteMode::Unset, PeerRelayRoute::Custom, bad, mux), nullptr);
    // This route needs the pipe from the environment; it does not fall back to the custom config.
    EXPECT_EQ(relay_link_for_settings(PeersRemoteMode::Unset, PeerRelayRoute::Drovik, custom, InjectedEnv()), nullptr);

    // With the route unset the pipe is taken even though a usable custom config is passed in.
    auto drovik = relay_link_for_settings(PeersRemoteMode::Own, PeerRelayRoute::Unset, custom, mux);
    ASSERT_NE(drovik, nullptr);
    EXPECT_EQ(drovik->address, "/run/mux.sock");
    EXPECT_EQ(drovik->pane_token, "");
    // Settings belong to a custom relay alone; a pipe link is described by its address.
    EXPECT_FALSE(drovik->settings.has_value());
    auto chosen = relay_link_for_settings(PeersRemoteMode::Unset, PeerRelayRoute::Custom, custom, mux);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->address, "tls://relay.example");
    EXPECT_EQ(chosen->settings->machine, "box");
}

TEST(RelayRoute, OnlyAChangeThatMattersMakesAnotherLink)
{
    const InjectedEnv env(InjectedEnv::Vars{{"QUARNEL_RELAY_KEY", "k"}});
    RelayConfig config{std::nullopt, "tls://relay.example", "box", std::nullopt, std::nullopt};
    auto first = relay_link_for_settings(PeersRemoteMode::Unset, PeerRelayRoute::Custom, config, env);
    config.url = "  tls://relay.example ";
    auto spaced = relay_link_for_settings(PeersRemoteMode::Unset, PeerRelayRoute::Custom, config, env);
    config.machine = "other";
    auto moved = relay_link_for_settings(PeersRemoteMode::Unset, PeerRelayRoute::Custom, config, env);
    // Differs from moved in the key alone, which is why the last check compares these two and not
    // first.
    auto rekeyed = relay_link_for_settings(PeersRemoteMode::Unset, PeerRelayRoute::Custom, config,
                                           InjectedEnv(InjectedEnv::Vars{{"QUARNEL_RELAY_KEY", "k2"}}));
    ASSERT_TRUE(first && spaced && moved && rekeyed);
    EXPECT_TRUE(relay_link_same(*first, *first));
    // Links are compared by their resolved values, so spaces around the URL do not force a
    // reconnection.
    EXPECT_TRUE(relay_link_same(*first, *spaced));
    EXPECT_FALSE(relay_link_same(*first, *moved));
    EXPECT_FALSE(relay_link_same(*moved, *rekeyed));
}

} // namespace
} // namespace quarnel::state
