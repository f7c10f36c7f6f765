// The framing of kept-pipe exchanges (markers, scripts, quoting) and the classes of a failed
// connection; the exchange itself runs against a real `sh -s` standing in for the remote side.
#include "tools/ssh/pipe.h"

#include <gtest/gtest.h>

namespace quarnel::tools {
namespace {

TEST(SshPipe, MarkersEndTheOutputOnlyWhenWhole)
{
    // The pattern starts with the line feed, so a marker counts only at the start of a line, and
    // the reported position is that of the line feed before it.
    const std::string pattern = "\n__M__";
    struct Case {
        std::string window;
        bool with_status;
        std::optional<size_t> at;
        int32_t status;
    };
    // In the fourth case the `x` spoils the first marker, and the line feed at index 10 starts the
    // good one. An unfinished `:12` is no match yet, since more digits may follow, and 99999999999
    // does not fit the 32-bit status.
    for (const Case& c : std::vector<Case>{
             {"out\n__M__\n", false, 3, 0},
             {"out\n__M__\r\n", false, 3, 0},
             {"out\n__M__", false, std::nullopt, 0},        // its line end not yet here
             {"out\n__M__x\n__M__\n", false, 10, 0},
             {"a\n__M__:0\n", true, 1, 0},
             {"a\n__M__:-3\r\n", true, 1, -3},
             {"a\n__M__:abc\n\n__M__:7\n", true, 12, 7},   // letters are no status
             {"a\n__M__:99999999999\n", true, std::nullopt, 0},
             {"a\n__M__:12", true, std::nullopt, 0},
         }) {
        const auto match = pipe_marker_find(c.window, pattern, c.with_status);
        ASSERT_EQ(match.has_value(), c.at.has_value()) << c.window;
        if (match) {
            EXPECT_EQ(match->position, *c.at) << c.window;
            EXPECT_EQ(match->status, c.status) << c.window;
        }
    }
}

TEST(SshPipe, ScriptsQuoteTheCommandAndTheInput)
{
    EXPECT_EQ(sh_single_quote("it's"), "'it'\\''s'");
    EXPECT_EQ(sh_single_quote(""), "''");
    // The remote shell reads this script from its own stdin, so without `</dev/null` the command
    // could eat the lines after it. The status is saved at once, because the printf would
    // overwrite `$?`. Only the marker on stdout carries it.
    EXPECT_EQ(pipe_exchange_script("echo 'x'", std::nullopt, "M"),
              "sh -c 'echo '\\''x'\\''' </dev/null\n_quarnel_ec=$?\nprintf '\\nM:%d\\n' \"$_quarnel_ec\"\n"
              "printf '\\nM\\n' >&2\n");
    EXPECT_TRUE(pipe_exchange_script("cat", std::string("a'b"), "M").starts_with("printf '%s' 'a'\\''b' | sh -c 'cat'\n"));
    // Empty input is no input.
    EXPECT_TRUE(pipe_exchange_script("cat", std::string(), "M").starts_with("sh -c 'cat' </dev/null\n"));
    const std::string first = pipe_marker_next("", std::nullopt);
    // For a marker ending in `_1__` this builds the one ending in `_2__` and passes it as the
    // first argument. Cutting three characters assumes a counter of one digit.
    const std::string next = pipe_marker_next(first.substr(0, first.size() - 3) + std::to_string(std::stoi(
                                                  first.substr(first.rfind('_', first.size() - 3) + 1)) + 1) + "__",
                                              std::nullopt);
    EXPECT_NE(first, next);
    EXPECT_TRUE(first.starts_with("__QUARNEL_PIPE_"));
}

TEST(SshPipe, TheSameScriptRunsInAShellAndIsFramed)
{
    // /bin/sh stands in for the remote `sh -s`: what it prints is what the readers look for.
    const std::string marker = "__QUARNEL_PIPE_1_1__";
    const std::string script = pipe_exchange_script("printf 'a\\nb'; echo err >&2; exit 3", std::string("in"), marker);
    // The quoted 'EOF_Q' keeps the outer shell from expanding `$?` in the script. The script has
    // to end with a line feed, or the closing word would not stand on its own line.
    FILE* out = ::popen(("sh -s 2>/dev/null <<'EOF_Q'\n" + script + "EOF_Q").c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, out))
        text.append(buffer, n);
    ::pclose(out);
    // `exit 3` ends only the inner `sh -c`, so the marker still follows. The line feed before the
    // marker belongs to the pattern, which is why the output is "a\nb" without one at its end.
    const auto match = pipe_marker_find(text, "\n" + marker, true);
    ASSERT_TRUE(match.has_value()) << text;
    EXPECT_EQ(text.substr(0, match->position), "a\nb");
    EXPECT_EQ(match->status, 3);
}

TEST(SshPipe, FailedConnectionsAreClassedByTheirPhrases)
{
    struct Case {
        std::string err;
        SshConnectionKind kind;
    };
    // Several phrases can occur together, and the more telling one wins: a changed host key goes
    // before a failed verification, and that before a denied permission.
    for (const Case& c : std::vector<Case>{
             {"root@h: Permission denied (publickey).", SshConnectionKind::AuthRefused},
             {"Permission denied\nHost key verification failed.", SshConnectionKind::HostKeyUnknown},
             {"@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @\nHost key verification failed.",
              SshConnectionKind::HostKeyChanged},
             {"ssh: connect to host h port 22: Connection refused", SshConnectionKind::Unreachable},
             {"ssh: Could not resolve hostname nope", SshConnectionKind::Unreachable},
             {"ssh: connect to host h port 22: Connection timed out", SshConnectionKind::TimedOut},
             {"Too many authentication failures", SshConnectionKind::AuthRefused},
             {"something else", SshConnectionKind::Other},
         })
        EXPECT_EQ(ssh_connection_kind_of(c.err), c.kind) << c.err;
}

} // namespace
} // namespace quarnel::tools
