// The per-model and per-account readings and changes, and the read that tells a missing
// settings.toml from one that cannot be read.
#include <gtest/gtest.h>

#include <fstream>

#include "state/settings/load.h"
#include "state/settings/model_setting_ops.h"
#include "tests/support/temp_dir.h"

namespace quarnel::state {
namespace {

TEST(ModelSettingOps, EffortLevelsComeFromTheEntryThenTheSuffixThenTheRecord)
{
    // m1 has an entry of its own, which beats the general effort key, while other has none and
    // gets low. Entries are keyed by the bare model name, so the account after the @ plays no part
    // in the lookup.
    const Settings settings = settings_parse("effort = \"low\"\n[efforts]\nm1 = \"high\"\n");
    EXPECT_EQ(settings_model_effort_level(settings, "m1@openai"), ai::EffortLevel::High);
    EXPECT_EQ(settings_model_effort_level(settings, "other@openai/work"), ai::EffortLevel::Low);
    // With nothing set the answer is empty, not some default level, so a caller can tell the two
    // apart.
    EXPECT_EQ(settings_model_effort_level(Settings{}, "other"), std::nullopt);
}

TEST(ModelSettingOps, EffortsAreSetRemovedAndCleared)
{
    Settings settings = settings_parse("[efforts]\nm1 = \"high\"\nm2 = \"low\"\n");
    // An empty level removes the entry.
    settings_apply_model_effort(settings, "m2", std::nullopt);
    EXPECT_EQ(settings.model_efforts, (std::vector<KeyedValue<ai::EffortLevel>>{{"m1", ai::EffortLevel::High}}));
    // A full reference works too: the account is cut off to find m1.
    settings_remove_model_effort(settings, "m1@openai");
    EXPECT_TRUE(settings.model_efforts.empty());
    // Efforts are held twice, as levels and as the words written in the file. A change must reach
    // both lists or they would disagree.
    EXPECT_TRUE(settings.model_effort_words.empty());
    settings_apply_model_effort(settings, "m3", "max");
    EXPECT_EQ(settings_model_effort_level(settings, "m3"), ai::EffortLevel::Max);
    settings_clear_model_efforts(settings);
    EXPECT_TRUE(settings.model_efforts.empty() && settings.model_effort_words.empty());
}

TEST(ModelSettingOps, LookupsMatchTheModelNameAndTheExactKey)
{
    // m1 is listed twice to show that the first entry wins.
    const std::vector<KeyedValue<uint64_t>> limits = {{"m0", 1}, {"m1", 4000}, {"m1", 5000}};
    EXPECT_EQ(settings_model_number_lookup(limits, "m1@openai"), 4000u);
    EXPECT_EQ(settings_model_number_lookup(limits, "m2"), std::nullopt);
    const std::vector<KeyedValue<std::string>> names = {{"openai/work", "Work"}, {"openai", "Home"}};
    // Account keys must match whole and in the same case: openai skips openai/work, which stands
    // before it, and OpenAI finds nothing.
    EXPECT_EQ(text_pairs_lookup(names, "openai"), "Home");
    EXPECT_EQ(text_pairs_lookup(names, "OpenAI"), std::nullopt);
}

TEST(ModelSettingOps, PeersBridgeWords)
{
    // Unset counts as on. Only the exact words are switches, so "Off" with a capital is kept as
    // other text, just like an address. Spaces around the value are dropped.
    const std::pair<std::optional<std::string>, PeersBridgeValue> cases[] = {
        {std::nullopt, {PeersBridgeMode::On, ""}}, {" auto ", {PeersBridgeMode::On, ""}},
        {"true", {PeersBridgeMode::On, ""}},       {"false", {PeersBridgeMode::Off, ""}},
        {"Off", {PeersBridgeMode::Other, "Off"}},  {" ws://h ", {PeersBridgeMode::Other, "ws://h"}},
    };
    for (const auto& [text, value] : cases) {
        Settings settings;
        settings.peers_bridge = text;
        EXPECT_EQ(setting_parse_auto_bool(settings), value) << text.value_or("(unset)");
    }
}

TEST(ModelSettingOps, QuotaAutoResetFollowsTheSwitchAndTheAccountList)
{
    Settings settings;
    settings.quota_auto_reset = SettingToggle::On;
    EXPECT_TRUE(quota_auto_reset_applies(settings, "a"));
    // While the main switch is on, an account's own entry decides, and c, which has none, follows
    // the switch.
    settings.quota_auto_reset_accounts = {{"a", false}, {"b", true}};
    EXPECT_FALSE(quota_auto_reset_applies(settings, "a"));
    EXPECT_TRUE(quota_auto_reset_applies(settings, "b"));
    EXPECT_TRUE(quota_auto_reset_applies(settings, "c"));
    settings.quota_auto_reset = SettingToggle::Off;
    // The main switch off wins even over b's own true.
    EXPECT_FALSE(quota_auto_reset_applies(settings, "b"));
    // Unset is off: nothing is spent on its own that the person did not turn on.
    settings.quota_auto_reset = SettingToggle::Unset;
    EXPECT_FALSE(quota_auto_reset_applies(settings, "b"));
}

TEST(ModelSettingOps, AMissingFileIsNoneAndABrokenOneAnError)
{
    test::TempDir dir;
    // No file is a success that holds nothing, so a first start does not look like a failure.
    const Result<std::optional<std::string>> missing = settings_read_if_present(dir.path());
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
    // The byte 0xFF cannot occur in UTF-8, which makes the file unreadable as text. The stream is
    // a temporary, so the file is flushed and closed before the next line reads it.
    std::ofstream(dir.path() / "settings.toml", std::ios::binary) << "theme = \"\xFF\"\n";
    EXPECT_FALSE(settings_read_if_present(dir.path()));
    // Binary mode keeps the newline as written on each platform, since the text is compared byte
    // for byte.
    std::ofstream(dir.path() / "settings.toml", std::ios::binary) << "theme = \"nord\"\n";
    const Result<std::optional<std::string>> read = settings_read_if_present(dir.path());
    ASSERT_TRUE(read && read->has_value());
    EXPECT_EQ(**read, "theme = \"nord\"\n");
}

} // namespace
} // namespace quarnel::state
