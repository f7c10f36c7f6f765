// The analysis's forms against rule patterns: a form that holds text known only at run time
// matches a pattern for certain, may match it, or cannot; and the analysis of lines that nest
// shells and scripts, with its limits.
#include "agent/permissions/shell/command_analysis.h"

#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// A form written with '?' for each wild byte.
RuleForm form_of(std::string_view written)
{
    RuleForm form;
    for (char c : written) {
        form.text += c == '?' ? '*' : c;
        form.wild.push_back(c == '?');
    }
    if (written.find('?') == std::string_view::npos)
        form.wild.clear();
    return form;
}

TEST(ShellCommandAnalysis, FormsMeetPatterns)
{
    const struct {
        std::string_view pattern, form;
        FormMatch match;
    } cases[] = {
        {"rm *", "rm x", FormMatch::Matches},
        {"rm *", "rm ?", FormMatch::Matches},       // whatever the argument, it is rm
        {"rm *", "? x", FormMatch::MayMatch},       // the program is not known
        {"rm *", "r?m x", FormMatch::MayMatch},     // `r${X}m`: empty makes rm
        {"rm *", "ls ?", FormMatch::None},          // rm cannot appear
        {"rm *", "rmdir ?", FormMatch::None},
        {"rm *", "rm", FormMatch::Matches},         // the trailing " *" also covers the bare word
        {"rm *", "?", FormMatch::MayMatch},
        {"*victim*", "cat vic?", FormMatch::MayMatch},
        {"*victim*", "cat ?tim", FormMatch::MayMatch},
        {"*victim*", "cat notes", FormMatch::None},
        {"git config *", "git ? core.x y", FormMatch::MayMatch},
        {"git config *", "git status ?", FormMatch::None},
        {"git push * --force", "git push ? --force", FormMatch::Matches},
        {"git push * --force", "git push ?", FormMatch::MayMatch},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rule_form_match(c.pattern, form_of(c.form)), c.match) << c.pattern << " / " << c.form;
}

bool any_form_meets(const CommandAnalysis& analysis, std::string_view pattern)
{
    for (const RuleForm& form : analysis.forms)
        if (rule_form_match(pattern, form) != FormMatch::None)
            return true;
    return false;
}

TEST(ShellCommandAnalysis, ScriptsAreReadOnlyWithinTheirLimits)
{
    quarnel::test::TempDir dir;
    std::ofstream(dir / "a.sh") << "bash b.sh\n";
    std::ofstream(dir / "b.sh") << "rm x\n";
    std::ofstream(dir / "self.sh") << "bash self.sh\n";
    std::ofstream(dir / "clean.sh") << "echo hi\n";
    EXPECT_TRUE(any_form_meets(analyse_command_for_rules("bash a.sh", dir.path(), std::nullopt), "rm *"));
    EXPECT_FALSE(any_form_meets(analyse_command_for_rules("bash clean.sh", dir.path(), std::nullopt), "rm *"));
    // A script that runs itself is followed only so deep, then counts as unknown.
    const CommandAnalysis self = analyse_command_for_rules("bash self.sh", dir.path(), std::nullopt);
    EXPECT_TRUE(any_form_meets(self, "rm *"));
    EXPECT_LT(self.forms.size(), 200u);
    // A directory in place of a script is not read.
    std::filesystem::create_directories(dir / "d.sh");
    EXPECT_TRUE(any_form_meets(analyse_command_for_rules("sh d.sh", dir.path(), std::nullopt), "rm *"));
}

TEST(ShellCommandAnalysis, PermissionVariableAndFlags)
{
    const auto weakens = [](std::string_view line) {
        return analyse_command_for_rules(line, "/nonexistent", std::nullopt).weakens_permissions;
    };
    EXPECT_TRUE(weakens("QUARNEL_PERMIS\\\nSION=yolo q"));
    EXPECT_TRUE(weakens("export ${v}ISSION=yolo"));
    EXPECT_TRUE(weakens("readonly \"$n\""));
    EXPECT_TRUE(weakens("eval 'export QUARNEL_PERMISSION=auto'"));
    EXPECT_TRUE(weakens("q --yolo"));
    EXPECT_TRUE(weakens("q --permission=auto"));
    EXPECT_FALSE(weakens("export PATH=/x:$PATH"));
    EXPECT_FALSE(weakens("echo \"$QUARNEL_PERMISSION\""));
    EXPECT_FALSE(weakens("q --permission ask"));
}

} // namespace
} // namespace quarnel::agent
