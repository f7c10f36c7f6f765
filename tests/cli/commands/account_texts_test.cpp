// Sign-in failure hints and the provider picker's refusal without a console.
#include <gtest/gtest.h>

#include "cli/commands/choice_list.h"
#include "cli/login/login_main.h"

namespace {

using namespace quarnel;

// Collects what the code under test prints in a string, so that the picker's refusal can be
// compared byte for byte; the sign-in hints are plain return values and need no sink.
class StringSink final : public session::OutputSink {
public:
    void write_all(std::string_view bytes) override { text += bytes; }
    void flush() override {}
    std::string text;
};

TEST(AccountTexts, HintsAreAddedOnlyToFailedSignIns)
{
    EXPECT_EQ(cli::sign_in_failed_hint("sign-in failed (403): denied", "X_HOST"),
              "sign-in failed (403): denied\nif the sign-in service moved, set it in X_HOST");
    EXPECT_EQ(cli::sign_in_failed_hint("timed out", "X_HOST"), "timed out");
    EXPECT_EQ(cli::entry_point_moved_hint("device sign-in failed", "Y_HOST"),
              "device sign-in failed\nif the service moved its entry point, set it in Y_HOST");
    EXPECT_EQ(cli::entry_point_moved_hint("refused", "Y_HOST"), "refused");
}

TEST(AccountTexts, ChoiceWithoutAConsoleNamesTheRows)
{
    StringSink out;
    const std::variant<std::string, int> chosen = cli::choice_list_ask(
        "sign in to", "the provider", {{"a", "first"}, {"b/x", "second"}}, false, out);
    // With no console to ask on, the call gives the int alternative, 2, in place of a chosen name,
    // and the message lists the first field of each row: a and b/x.
    ASSERT_TRUE(std::holds_alternative<int>(chosen));
    EXPECT_EQ(std::get<int>(chosen), 2);
    EXPECT_EQ(out.text, "quarnel: name the provider: a, b/x\n");
}

} // namespace
