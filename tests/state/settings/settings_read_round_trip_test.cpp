// What the session writer renders reads back to a record that renders the same text.
#include "state/settings/fresh_file.h"
#include "state/settings/load.h"

#include <gtest/gtest.h>

namespace quarnel::state {
namespace {

TEST(SettingsReadRoundTrip, WrittenFileReadsBackToTheSameRendering)
{
    const std::vector<std::string> texts = {
        R"(effort = high
steps = 0
default = "m@openai/work"
rotation = ["a", "b@anthropic"]
council = ["c"]
fallback = ["a", "b"]
compact_at = 0
context_max = 250k
clear_tools = 120_000
compact_keep = 20%
sidebar = compact
language = ru
jobs_keep = 90s
subagent_idle = 2h
goal_check_timeout = 61m
goal_final_check = 'C:\tools\check.cmd'
goal_default_check = "it's \"done\""
goal_dollars = 2.5
schedule_run_dollars = 0.505
memory_dream_model = "dream model"
peers_relay_url = "wss://relay.example/x"
peers_relay_ca = 'C:\certs\ca.pem'
peers_relay_machine = "box's \"main\""
search = ["@brave", "gpt-x@openai"]
image = ["fal"]
bash_path = ['C:\bin', "/usr/bin"]
env_passthrough = ["HOME", "*"]
[efforts]
gpt-x = high
gpt-y = turbo
[windows]
gpt-x = 400000
[output]
gpt-x = 9
[tiers]
gpt-x = priority
[names]
"openai/work" = "Работа"
)",
        "fallback = ring\nsearch = off\nimage = off\nbash_timeout = off\n",
        "",
    };
    for (const std::string& text : texts) {
        const std::string first = settings_write_session_toml(settings_parse(text));
        const std::string second = settings_write_session_toml(settings_parse(first));
        EXPECT_EQ(second, first) << text;
    }
}

// The amounts at the ends of their range read back as the file writes them: the most cents, the
// most turns and minutes of a goal.
TEST(SettingsReadRoundTrip, AmountsAtTheirLimitsReadBack)
{
    for (uint32_t amount : {0u, 5u, 1250u, 4294967294u, 4294967295u}) {
        Settings record;
        record.goal_dollars = amount;
        record.goal_turns = amount;
        record.goal_minutes = amount;
        const std::string text = settings_write_session_toml(record);
        const Settings read = settings_parse(text);
        EXPECT_EQ(read.goal_dollars, amount) << text;
        EXPECT_EQ(read.goal_turns, amount) << text;
        EXPECT_EQ(read.goal_minutes, amount) << text;
    }
}

} // namespace
} // namespace quarnel::state
