#include "state/settings/fresh_file.h"
#include "state/settings/load.h"
#include "tests/support/tomllib_peer.h"

#include <gtest/gtest.h>

#include <random>

namespace quarnel::state {
namespace {

// Texts built from the characters that decide a string's written form: quotes of both kinds,
// backslashes, '#', blanks inside, and a multi-byte letter. None begins or ends with a blank,
// since every reader trims.
std::string mixed_text(std::mt19937& random)
{
    static const std::string_view PIECES[] = {"a", "b", "'", "\"", "\\", "#", " ", "я", "\\\"", "''", "x"};
    std::uniform_int_distribution<size_t> length(1, 12);
    std::uniform_int_distribution<size_t> piece(0, std::size(PIECES) - 1);
    std::string text;
    for (size_t n = length(random); text.size() < n;)
        text += PIECES[piece(random)];
    if (text.front() == ' ')
        text.front() = 'a';
    if (text.back() == ' ')
        text.back() = 'z';
    return text;
}

// Every string key the writer escapes reads back exactly, by our reader and by tomllib.
TEST(SettingsWriteStrings, MixedQuotesAndBackslashesReadBackEverywhere)
{
    std::mt19937 random(20261216);
    for (int file = 0; file < 16; ++file) {
        Settings record;
        record.goal_final_check = mixed_text(random);
        record.goal_default_check = mixed_text(random);
        record.peers_relay_machine = mixed_text(random);
        record.peers_relay_ca = mixed_text(random);
        std::string text = settings_write_session_toml(record);

        Settings read = settings_parse(text);
        EXPECT_EQ(read.goal_final_check, record.goal_final_check) << text;
        EXPECT_EQ(read.goal_default_check, record.goal_default_check) << text;
        EXPECT_EQ(read.peers_relay_machine, record.peers_relay_machine) << text;
        EXPECT_EQ(read.peers_relay_ca, record.peers_relay_ca) << text;

        std::string error;
        auto peer = test::tomllib_read(text, &error);
        ASSERT_TRUE(peer.has_value()) << error << "\n" << text;
        EXPECT_EQ((*peer)["goal_final_check"], "S:" + *record.goal_final_check) << text;
        EXPECT_EQ((*peer)["goal_default_check"], "S:" + *record.goal_default_check) << text;
        EXPECT_EQ((*peer)["peers_relay_machine"], "S:" + *record.peers_relay_machine) << text;
        EXPECT_EQ((*peer)["peers_relay_ca"], "S:" + *record.peers_relay_ca) << text;
    }
}

} // namespace
} // namespace quarnel::state
