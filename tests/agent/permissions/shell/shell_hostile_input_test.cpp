// Hostile text through every analyser: generated lines of shell punctuation never crash or hang
// them, and the splitter's and the stripper's promises hold on each.
#include "agent/permissions/rules/rule_grammar.h"
#include "agent/permissions/rules/rules_file.h"
#include "agent/permissions/rules/ssh_host_rules.h"
#include "agent/permissions/shell/command_prefixes.h"
#include "agent/permissions/shell/command_read_only.h"
#include "agent/permissions/shell/command_split.h"
#include "agent/permissions/shell/powershell_split.h"
#include "agent/permissions/shell/read_only_programs.h"

#include <gtest/gtest.h>
#include <random>

namespace quarnel::agent {
namespace {

// Joins 0 to 40 random pieces with nothing between them, so neighbours can merge into new tokens:
// `/bin/` and `rm` make a path, two `&` make `&&`. The generator comes in by reference, so each
// call moves it on and the next line differs.
std::string hostile_line(std::mt19937& random)
{
    // The pieces mix operators, quotes, wrapper names, PowerShell marks and bytes that are not
    // valid UTF-8. Syntax that an analyser learns later is not exercised here until a piece for it
    // is added.
    static constexpr std::string_view PIECES[] = {
        " ", "\t", "\n", ";", "|", "||", "&", "&&", "(", ")", "$(", "`", "'", "\"", "\\", "<", ">", "2>&1", "<<",
        "{", "}", "*", "?", "[", "]", "~", "=", "-", "--", "#", "@", ":", "ssh", "rm", "sudo", "env", "-S", "bash",
        "-c", "script", "-qc", "ls", "x", "/bin/", "\xc3\xa9", "\xe2\x80\x83", "\xff", "$null", "@(", "<#", "#>"};
    std::uniform_int_distribution<size_t> length(0, 40);
    std::uniform_int_distribution<size_t> pick(0, std::size(PIECES) - 1);
    std::string line;
    for (size_t i = length(random); i > 0; --i)
        line += PIECES[pick(random)];
    return line;
}

TEST(ShellHostileInput, AnalysersHoldTheirPromises)
{
    // The seed is fixed so that, with the same standard library, a failing line comes back on the
    // next run.
    std::mt19937 random(20261217);
    ReadOnlyJudges judges;
    // These predicates accept everything, so that a refused argument does not end the judging
    // early.
    judges.posix.argument_ok = [](std::string_view) { return true; };
    judges.ps_inside = [](std::string_view) { return true; };
    for (int round = 0; round < 3000; ++round) {
        const std::string line = hostile_line(random);
        // An unreadable line gives no commands to check, but it still goes through the analysers
        // below.
        if (auto commands = shell_split_command_line(line)) {
            for (const std::string& command : *commands) {
                EXPECT_FALSE(command.empty()) << line;
                EXPECT_NE(command.front(), ' ') << line;
                EXPECT_NE(command.back(), ' ') << line;
                // The parity of the round number switches assignment stripping on and off, so both
                // settings meet many lines.
                const std::string_view stripped = strip_command_prefixes(command, round % 2 == 0);
                // The result must be a slice of `command` itself, not of a temporary, so its ends
                // are compared as pointers. An empty result is let through, as it may point
                // anywhere.
                EXPECT_TRUE(stripped.empty() || (stripped.data() >= command.data() &&
                                                 stripped.data() + stripped.size() <= command.data() + command.size()))
                    << line;
                (void)command_program_word(command);
                (void)command_unwrapped_for_rules(command);
                (void)command_read_only_judged(false, command, true, judges);
                (void)rule_matches_command("ssh x *", command, line, "/w");
            }
        }
        (void)shell_words_with_redirections(line);
        (void)has_risky_glob(line, true, true);
        (void)has_shell_expansion(line);
        (void)ssh_target_parse(line);
        (void)ssh_remote_command_plain(line, [](std::string_view) { return true; });
        (void)command_line_is_plain(line);
        (void)ps_split_statements(line);
        (void)ps_split_words(line);
        (void)ps_has_unjudged_construct(line);
        (void)command_read_only_judged(true, line, true, judges);
        (void)rule_parse(line, RuleOrigin::Project);
        // A new set for each round keeps rules parsed from earlier lines from piling up.
        RuleSet set;
        rules_file_parse(line, round % 2 == 0, "/w", set);
    }
}

} // namespace
} // namespace quarnel::agent
