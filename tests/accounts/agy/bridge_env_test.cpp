// The environment of a metadata run of agy: the allowed parent variables and the home variables
// agy finds its sign-in under, the person's own or a slot's.
#include "accounts/agy/slot_commands.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "accounts/agy/registry.h"

namespace quarnel::accounts {
namespace {

const state::InjectedEnv PARENT(state::InjectedEnv::Vars{{"HOME", "/home/p"},
                                                         {"XDG_CONFIG_HOME", "/home/p/.cfg"},
                                                         {"XDG_DATA_HOME", "/home/p/.data"},
                                                         {"PATH", "/usr/bin"},
                                                         {"LANG", "C.UTF-8"},
                                                         {"TERM", "xterm"},
                                                         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/bus"},
                                                         {"DEEPSEEK_API_KEY", "sk-secret"}});

TEST(AgyEnvironments, MetadataRunsKeepThePersonsHomeAndSlotsReplaceIt)
{
    EXPECT_EQ(agy_bridge_environment(PARENT, {}),
              (std::vector<std::string>{"LANG=C.UTF-8", "DBUS_SESSION_BUS_ADDRESS=unix:path=/bus", "HOME=/home/p",
                                        "XDG_CONFIG_HOME=/home/p/.cfg", "XDG_DATA_HOME=/home/p/.data", "PATH=/usr/bin"}));

    const std::vector<std::string> slot = agy_bridge_environment(PARENT, agy_slot_environment("/s/h"));
    for (const std::string_view kept : {"HOME=/s/h", "XDG_CONFIG_HOME=/s/h/.config", "PATH=/usr/bin", "LANG=C.UTF-8"})
        EXPECT_NE(std::ranges::find(slot, kept), slot.end()) << kept;
    for (const std::string_view gone : {"HOME=/home/p", "DBUS_SESSION_BUS_ADDRESS=", "TERM=", "DEEPSEEK_API_KEY="})
        EXPECT_TRUE(std::ranges::none_of(slot, [&](const std::string& var) { return var.starts_with(gone); })) << gone;
}

} // namespace
} // namespace quarnel::accounts
