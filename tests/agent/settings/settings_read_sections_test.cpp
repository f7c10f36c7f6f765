// Per-model and per-account sections: entry readers, setters and their admission rules.
#include "state/settings/load.h"
#include "agent/settings/model_lookup.h"
#include "state/settings/sections.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using ai::EffortLevel;

// The stored form of a section: a plain vector of pairs, so the comparisons below check the order
// of the entries as well as their values.
template <class V>
using Entries = std::vector<state::KeyedValue<V>>;

TEST(SettingsReadSections, WindowsAndOutputLimits)
{
    // Only plain whole numbers survive, with underscores allowed; 200k and auto store nothing. The
    // quoted key loses both its quotes and its account part.
    const state::Settings s = state::settings_parse(R"([windows]
"gpt-x@acct" = 400_000
big = 200k
auto-model = auto
other = 1
[output]
gpt-x = 0
gpt-y = 4294967296
gpt-z = 4294967295
gpt-w = 7
gpt-z = 9
)");
    EXPECT_EQ(s.model_windows, (Entries<uint64_t>{{"gpt-x", 400000}, {"other", 1}}));
    // gpt-z is last although it was written before gpt-w: its second value removed the first entry
    // and was added at the end. Zero and 2^32 were never stored.
    EXPECT_EQ(s.model_output_limits, (Entries<uint64_t>{{"gpt-w", 7}, {"gpt-z", 9}}));
    // A window of 0 takes away the entry set by the line before it.
    EXPECT_TRUE(state::settings_parse("[windows]\ngpt-x = 5\ngpt-x = 0\n").model_windows.empty());
}

TEST(SettingsReadSections, EffortsKeepTheWordAndTheKnownLevel)
{
    const state::Settings s = state::settings_parse(R"([efforts]
gpt-x = high
gpt-y = turbo
"gpt-z@acct" = high
gpt-w = "two words"
)");
    // A section fills two lists. The level list holds only words with a known level, the word list
    // also keeps words like turbo. A key with an account part or a value of two words enters
    // neither.
    EXPECT_EQ(s.model_efforts, (Entries<EffortLevel>{{"gpt-x", EffortLevel::High}}));
    EXPECT_EQ(s.model_effort_words, (Entries<std::string>{{"gpt-x", "high"}, {"gpt-y", "turbo"}}));

    state::Settings t = s;
    EXPECT_TRUE(state::settings_set_model_effort(t, "gpt-x", "turbo"));
    // The new word has no known level, so the old High has to go too; otherwise the two lists
    // would disagree about gpt-x.
    EXPECT_TRUE(t.model_efforts.empty());
    EXPECT_EQ(t.model_effort_words, (Entries<std::string>{{"gpt-x", "turbo"}, {"gpt-y", "turbo"}}));
    // A word of 65 characters or one with a comma is refused, and the setter says so by returning
    // false.
    EXPECT_FALSE(state::settings_set_model_effort(t, "gpt-x", std::string(65, 'a')));
    EXPECT_FALSE(state::settings_set_model_effort(t, "gpt-x", "a,b"));
}

TEST(SettingsReadSections, TiersNamesAndLevels)
{
    const state::Settings s = state::settings_parse(R"([tiers]
gpt-x = priority
gpt-y = ""
gpt-z = )" + std::string(65, 'a') + R"(
[names]
openai/work = "Work account"
acct = plain
"bad key" = "x"
[levels]
gpt-x = "low..max"
gpt-y = "high..low"
gpt-z = "low,,high"
gpt-w = low, high
)");
    EXPECT_EQ(s.model_tiers, (Entries<std::string>{{"gpt-x", "priority"}}));
    EXPECT_EQ(s.account_names, (Entries<std::string>{{"openai/work", "Work account"}}));
    // The sets are bit masks. `low` is 0x02 and `high` is 0x08, so "low, high" gives 0x0a, and
    // "low..max" fills bits 1 to 5, which is 0x3e. 0x80 is present in each stored set. A
    // descending range or an empty item stores nothing.
    EXPECT_EQ(s.model_levels, (Entries<ai::EffortSet>{{"gpt-x", 0x80 | 0x3e}, {"gpt-w", 0x80 | 0x0a}}));

    state::Settings t = s;
    // Through the setter an empty tier is stored as "standard", while the same empty value in a
    // file was dropped above. The account part is cut off here too.
    state::settings_set_model_service_tier(t, "gpt-y@acct", "");
    // A refused value leaves the earlier "priority" in place.
    state::settings_set_model_service_tier(t, "gpt-x", "bad word");
    EXPECT_EQ(t.model_tiers, (Entries<std::string>{{"gpt-x", "priority"}, {"gpt-y", "standard"}}));
    // An empty name removes the entry, both here and in a file, as the last check shows.
    state::settings_set_account_name(t, "openai/work", "");
    EXPECT_TRUE(t.account_names.empty());
    state::settings_set_account_name(t, "acct", std::string(33, 'n'));
    EXPECT_TRUE(t.account_names.empty());
    // Spaces around the name are trimmed before it is stored.
    state::settings_set_account_name(t, "acct", "  Мой  ");
    EXPECT_EQ(t.account_names, (Entries<std::string>{{"acct", "Мой"}}));
    EXPECT_TRUE(state::settings_parse("[names]\nacct = \"x\"\nacct = \"\"\n").account_names.empty());
}

TEST(SettingsReadSections, BashEnvVerbosityOverlaysQuotaAndShip)
{
    const state::Settings s = state::settings_parse(R"([bash_env]
PATH = 'C:\bin'
HOME = "a\tb"
9X = "1"
A = "1" x
B = bare
[verbosity]
gpt-x = HIGH
gpt-y = loud
[overlays]
gpt-x = off
gpt-y = maybe
[quota_auto_reset_accounts]
acct = yes
acct = on
[ship]
other = x
deploy = "./ship.sh --prod"
)");
    // Single quotes keep a backslash as it is, double quotes turn \t into a tab. The other three
    // lines fail on a name that starts with a digit, on text after the closing quote and on a
    // value without quotes.
    EXPECT_EQ(s.bash_env, (Entries<std::string>{{"PATH", "C:\\bin"}, {"HOME", "a\tb"}}));
    EXPECT_EQ(s.model_verbosity, (Entries<state::Verbosity>{{"gpt-x", state::Verbosity::High}}));
    EXPECT_EQ(s.model_overlays, (Entries<bool>{{"gpt-x", false}}));
    // This section keeps both lines of a repeated key, in file order. Only `on` gives true here;
    // `yes` is stored as false and not dropped.
    EXPECT_EQ(s.quota_auto_reset_accounts, (Entries<bool>{{"acct", false}, {"acct", true}}));
    EXPECT_EQ(s.ship_deploy, "./ship.sh --prod");
    // "off" clears the command set by the line before it.
    EXPECT_EQ(state::settings_parse("[ship]\ndeploy = x\ndeploy = \"off\"\n").ship_deploy, std::nullopt);
}

TEST(SettingsReadSections, SettersReplaceInPlaceOrMoveToTheEnd)
{
    state::Settings s;
    state::settings_set_model_window(s, "a", 1);
    state::settings_set_model_window(s, "b", 2);
    // The account part is cut off, so this replaces the value of "a" and keeps its first place.
    state::settings_set_model_window(s, "a@openai", 3);
    EXPECT_EQ(s.model_windows, (Entries<uint64_t>{{"a", 3}, {"b", 2}}));
    state::settings_set_model_output_limit(s, "a", 1);
    state::settings_set_model_output_limit(s, "b", 2);
    // Output limits behave differently: the old entry is removed and the new one goes to the end,
    // after "b".
    state::settings_set_model_output_limit(s, "a", 5);
    EXPECT_EQ(s.model_output_limits, (Entries<uint64_t>{{"b", 2}, {"a", 5}}));
    state::settings_set_model_levels(s, "m", 0x81);
    // An empty optional removes the entry, for levels as for shell variables below.
    state::settings_set_model_levels(s, "m", std::nullopt);
    EXPECT_TRUE(s.model_levels.empty());
    state::settings_set_bash_env(s, "X", "1");
    state::settings_set_bash_env(s, "Y", "2");
    state::settings_set_bash_env(s, "X", "3");
    EXPECT_EQ(s.bash_env, (Entries<std::string>{{"X", "3"}, {"Y", "2"}}));
    state::settings_set_bash_env(s, "X", std::nullopt);
    EXPECT_EQ(s.bash_env, (Entries<std::string>{{"Y", "2"}}));
    // A model name that the writer could not write is never stored.
    state::settings_set_model_window(s, "has space", 9);
    state::settings_set_model_levels(s, "a,b", 0x81);
    EXPECT_EQ(s.model_windows.size(), 2u);
    EXPECT_TRUE(s.model_levels.empty());
}

} // namespace
} // namespace quarnel::agent

namespace quarnel::agent {
namespace {

TEST(SettingsReadSections, LookupFindsTheModelPartAndTheCatalogColumns)
{
    std::vector<accounts::CatalogAccount> catalog(1);
    catalog[0].address = "antigravity";
    catalog[0].models = {"gemini-3"};
    const state::Settings s = state::settings_parse("[levels]\ngemini-3 = low\n[windows]\nm = 9\n");

    // The account written after the @ counts, not the one passed as an argument. That account's
    // catalog lists gemini-3, so the name with -high still finds the entry for gemini-3.
    const auto levels = settings_lookup_model_value(s.model_levels, catalog, "openai", "gemini-3-high@antigravity/x");
    EXPECT_TRUE(levels.found);
    EXPECT_EQ(levels.value, 0x82);
    // The value is found even though the catalog columns are not available. The check is fatal
    // because error() may only be called when there is no value.
    ASSERT_FALSE(levels.catalog_columns); // models.toml keeps no text column yet
    EXPECT_EQ(levels.catalog_columns.error().kind(), ErrorKind::NotAvailable);

    const auto window = settings_lookup_model_value(s.model_windows, catalog, "antigravity", "m");
    EXPECT_TRUE(window.found);
    EXPECT_EQ(window.value, 9u);
    ASSERT_FALSE(window.catalog_columns);
    EXPECT_EQ(window.catalog_columns.error().kind(), ErrorKind::NotAvailable);

    // The same name without an account falls to the one passed in. The catalog has no such
    // account, so -high is not cut off and nothing matches.
    const auto missing = settings_lookup_model_value(s.model_levels, catalog, "openai", "gemini-3-high");
    EXPECT_FALSE(missing.found);
}

} // namespace
} // namespace quarnel::agent
