/*
 * Checks the digest of a failed CI log. Control sequences are stripped first, then lines that look
 * like failures are picked out with a little context around them, and a log without such lines
 * gives its end instead. Each expected digest is spelled out in full, header included, so a change
 * to window sizes, separators or limits breaks the comparison. Two of the steps, taking the text
 * of a log line and adding a shortened line to the digest, are also tested by themselves.
 */
#include "tools/gh/ci_digest.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::tools {
namespace {

// A log of `n` plain lines "line 0" ... with the given lines replaced.
std::string ci_digest_log(size_t n, std::initializer_list<std::pair<size_t, std::string>> replaced = {})
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < n; ++i)
        lines.push_back("line " + std::to_string(i));
    // Each index has to be below `n`, as the access isn't checked.
    for (const auto& [at, text] : replaced)
        lines[at] = text;
    std::string log;
    for (const std::string& line : lines)
        log += line + "\n";
    return log;
}

TEST(CiDigest, EmptyLog)
{
    EXPECT_EQ(ci_failure_digest("", "42"), "run #42: empty failed log");
    // A log that holds nothing but control characters counts as empty after stripping.
    EXPECT_EQ(ci_failure_digest("\r\x1b[0m", "42"), "run #42: empty failed log");
}

TEST(CiDigest, NoMarkerGivesTheLastFortyLines)
{
    const std::string digest = ci_failure_digest(ci_digest_log(100), "7");
    std::string expected = "== run #7 failure digest (100 raw lines) ==\n";
    for (int i = 60; i < 100; ++i)
        expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(digest, expected);
    EXPECT_EQ(ci_failure_digest("a\nb", "7"), "== run #7 failure digest (2 raw lines) ==\na\nb\n");
}

TEST(CiDigest, MarkerWindowsAndSeparators)
{
    EXPECT_EQ(ci_failure_digest(ci_digest_log(10, {{0, "FAILED here"}}), "1"),
              "== run #1 failure digest (10 raw lines) ==\nFAILED here\nline 1\nline 2\n");
    EXPECT_EQ(ci_failure_digest(ci_digest_log(30, {{10, "error: one"}, {20, "error: two"}}), "1"),
              "== run #1 failure digest (30 raw lines) ==\nline 9\nerror: one\nline 11\nline 12\n---\n"
              "line 19\nerror: two\nline 21\nline 22\n");
    EXPECT_EQ(ci_failure_digest(ci_digest_log(30, {{10, "error: one"}, {13, "error: two"}}), "1"),
              "== run #1 failure digest (30 raw lines) ==\nline 9\nerror: one\nline 11\nline 12\nerror: two\n"
              "line 14\nline 15\n");
}

TEST(CiDigest, WhatCountsAsAMarker)
{
    // "Error:" counts only at the start of a line, while "Error[" also counts further in. "FAILED"
    // has to be in capitals.
    const struct {
        const char* text;
        bool marker;
    } cases[] = {
        {"Error: could not compile", true},
        {"ERROR: upper case prefix", true},
        {"the build said Error: later", false},
        {"x Error[E0308]: mismatched types", true},
        {"test failed", false},
        {"test FAILED", true},
        {"##[error]Process completed", true},
        {"thread 'main' panicked at src/lib.rs", true},
        {"Assertion left == right", true},
        {"test result: FAILED. 1 passed", true},
        {"Process completed with exit code 1.", true},
        {"all fine", false},
    };
    for (const auto& c : cases) {
        const std::string digest = ci_failure_digest(std::string("a\n") + c.text + "\n", "1");
        EXPECT_EQ(digest, std::string("== run #1 failure digest (2 raw lines) ==\na\n") + c.text + "\n") << c.text;
        // Found as a marker or kept only as part of the short tail: tell them apart with a long log.
        const std::string long_log = ci_digest_log(100, {{50, c.text}});
        EXPECT_EQ(ci_failure_digest(long_log, "1").find(c.text) != std::string::npos, c.marker) << c.text;
    }
}

TEST(CiDigest, LineTextDropsJobStepAndTimeStamp)
{
    EXPECT_EQ(ci_log_line_text("build\tRun tests\t2024-05-01T10:20:30.1234567Z test result: FAILED"),
              "test result: FAILED");
    // Without two tabs there is no job and step to drop, and the time stamp stays as well.
    EXPECT_EQ(ci_log_line_text("2024-05-01T10:20:30.1234567Z no tabs"), "2024-05-01T10:20:30.1234567Z no tabs");
    EXPECT_EQ(ci_log_line_text("job\t2024-05-01T10:20:30Z one tab"), "job\t2024-05-01T10:20:30Z one tab");
    EXPECT_EQ(ci_log_line_text("job\tstep\tplain text"), "plain text");
    EXPECT_EQ(ci_log_line_text("job\tstep\t2024-05-01 short"), "2024-05-01 short");
}

TEST(CiDigest, LongLinesAreCutAtACharacterBoundary)
{
    std::string digest;
    ci_digest_push_line(digest, std::string(1000, 'x'));
    EXPECT_EQ(digest, std::string(240, 'x') + "…\n");
    std::string accents = "a";
    for (int i = 0; i < 200; ++i)
        accents += "é";
    digest.clear();
    ci_digest_push_line(digest, accents);
    // One byte and then two-byte letters put byte 240 in the middle of a letter, so the cut falls
    // back to 239, which is 1 + 119 * 2.
    EXPECT_EQ(digest, accents.substr(0, 239) + "…\n");
}

TEST(CiDigest, ControlSequencesAreDropped)
{
    EXPECT_EQ(ci_failure_digest("\x1b[31merror:\x1b[0m red\r\n", "1"),
              "== run #1 failure digest (1 raw lines) ==\nerror: red\n");
    EXPECT_EQ(ci_failure_digest("title\x1b]0;name\x07 ok\nnext\x1b]8;;x\x1b\\ link\n", "1"),
              "== run #1 failure digest (2 raw lines) ==\ntitle ok\nnext link\n");
    // An unterminated sequence swallows everything up to the end, line feeds included. The header
    // says 1 raw line because lines are counted after stripping.
    EXPECT_EQ(ci_failure_digest("kept\x1b]unterminated\nall\nof\nthis\n", "1"),
              "== run #1 failure digest (1 raw lines) ==\nkept\n");
    // The escape takes the whole two-byte letter with it, so no half of a character is left.
    EXPECT_EQ(ci_failure_digest("a\x1b" "éb\n", "1"), "== run #1 failure digest (1 raw lines) ==\nab\n");
}

TEST(CiDigest, AtMostOneHundredFortyLines)
{
    std::string log;
    for (int i = 0; i < 300; ++i)
        log += (i < 200 ? "FAILED " : "line ") + std::to_string(i) + "\n";
    const std::string digest = ci_failure_digest(log, "9");
    std::string expected = "== run #9 failure digest (300 raw lines) ==\n";
    for (int i = 0; i < 140; ++i)
        expected += "FAILED " + std::to_string(i) + "\n";
    // The count covers every raw line not shown, 300 - 140 = 160, and not just the selected lines
    // that went over the limit.
    expected += "… (160 more lines omitted)\n";
    EXPECT_EQ(digest, expected);
}

} // namespace
} // namespace quarnel::tools
