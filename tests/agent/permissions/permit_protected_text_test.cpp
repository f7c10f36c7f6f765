#include "agent/permissions/protected_text.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

class ProtectedText : public ::testing::Test {
protected:
    ProtectedText()
    {
        session.home_dir = "/home/me";
        session.config_dir = "/home/me/.config/quarnel";
        session.working_dir = "/home/me/proj";
    }
    bool touches(std::string_view command, std::string_view kind = "bash")
    {
        return command_touches_protected(session, kind, TargetCommand{std::string(command)});
    }
    PermitSession session;
};

TEST_F(ProtectedText, CommandsThatNameOrBuildTheProtectedSet)
{
    const struct {
        std::string_view command;
        bool touches;
    } cases[] = {
        {"cat ~/.config/quarnel/auth.json", true},
        {"cat /home/me/.config/quarnel/settings.toml", true},
        {"cat .quarnel/permissions.toml", true},
        {"type %APPDATA%\\quarnel\\settings.toml", true},
        {"git config user.name x", true},
        {"git config --get user.name", false},
        {"git -C sub config list", false},
        {"git -c core.hooksPath=x status", true},
        {"GIT_DIR=../x git status", true},
        {"ls .git", true},
        {"git status", false},
        {"cat \"$XDG_CONFIG_HOME\"/quarnel/keys", true},
        {"cat $X/quarnel", true},
        {"cat ~/.config/quarn?l/x", true},
        {"cat ~/.conf[i]g/*/x", true},
        {"echo $(printf %s .config)", true},
        {"tar cf a.tar quarnel", false},
        {"cd $X && tar cf a.tar quarnel", true},
        {"cd /tmp && cat x", false},
        {"ls -la", false},
        {"cargo test", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(touches(c.command), c.touches) << c.command;
    EXPECT_FALSE(touches("cat ~/.config/quarnel/auth.json", "read"));
    EXPECT_FALSE(command_touches_protected(session, "bash", TargetPath{"/home/me/.config/quarnel"}));
}

TEST_F(ProtectedText, SweepingCommandsAboveTheProtectedDirectory)
{
    session.working_dir = "/home/me";
    EXPECT_TRUE(touches("tar czf out.tgz ."));
    EXPECT_TRUE(touches("cp -r . x"));
    EXPECT_TRUE(touches("rsync -a ./ backup/"));
    EXPECT_FALSE(touches("ls ."));
    EXPECT_FALSE(touches("cp a x"));
}

TEST_F(ProtectedText, WordHelpers)
{
    EXPECT_EQ(word_expand_known_roots("~/x", std::string("/home/me"), std::nullopt), "/home/me/x");
    EXPECT_EQ(word_expand_known_roots("${HOME}", std::string("/home/me"), std::nullopt), "/home/me");
    EXPECT_EQ(word_expand_known_roots("$HOMEX/y", std::string("/home/me"), std::nullopt), "$HOMEX/y");
    EXPECT_EQ(word_expand_known_roots("$APPDATA/q", std::nullopt, std::string("/c")), "/c/q");

    const WildcardWord var = word_wildcard_unknown_vars("$X/quarnel");
    EXPECT_EQ(var.pattern, "/*/quarnel");
    EXPECT_TRUE(var.rooted_at_unknown);
    const WildcardWord tilde_user = word_wildcard_unknown_vars("~bob/x");
    EXPECT_EQ(tilde_user.pattern, "/*/x");
    EXPECT_TRUE(tilde_user.rooted_at_unknown);
    const WildcardWord middle = word_wildcard_unknown_vars("a/${B}/$1c");
    EXPECT_EQ(middle.pattern, "a/*/*c");
    EXPECT_FALSE(middle.rooted_at_unknown);

    EXPECT_EQ(path_components_lexical("/a/./b/../c//d"), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(glob_components_match({"home", "*"}, {"home", "me", ".config"}), MatchDepth::Ancestor);
    EXPECT_EQ(glob_components_match({"HOME", "m[a-f]", "{x,y}", "q*", "more"}, {"home", "me", ".config", "quarnel"}),
              MatchDepth::Inside);
    EXPECT_EQ(glob_components_match({"home", "m[!e]"}, {"home", "me"}), MatchDepth::NoMatch);

    std::vector<std::string> words;
    for (std::string_view piece : command_word_splitter("a=b;c\td"))
        words.emplace_back(piece);
    EXPECT_EQ(words, (std::vector<std::string>{"a", "b", "c", "d"}));
}

} // namespace
} // namespace quarnel::agent
