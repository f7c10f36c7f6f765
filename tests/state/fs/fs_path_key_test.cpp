/*
 * Fixes how a path turns into a lock name: the path is normalized to a lowercase key, and the key
 * is hashed into sixteen hex digits. Changing either step would give the same directory a
 * different lock file. Lowercasing is also checked alone, with a small table for the final sigma
 * and against Python for the rest of Unicode.
 */
#include "state/fs/path_key.h"
#include "text/unicode_lower.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::state;

TEST(PathKey, LockNamesAreFnvHashesInSixteenLowercaseDigits)
{
    struct Case {
        const char* key;
        const char* name;
    };
    // The empty key mixes in no byte and so gives FNV's starting value. "abc" and "ABC" agree
    // because the key is lowercased before hashing.
    const Case cases[] = {
        {"", "cbf29ce484222325"},
        {"abc", "e71fa2190541574b"},
        {"ABC", "e71fa2190541574b"},
        {"aa", "089c4307b54596b7"}, // a leading zero digit is kept
    };
    for (const auto& c : cases)
        EXPECT_EQ(lock_name_for_key(c.key), c.name) << c.key;
}

TEST(PathKey, SpellingsOfOnePathGiveOneKey)
{
    struct Case {
        const char* path;
        const char* key;
    };
    // Inner "." parts and doubled or trailing slashes go, but a leading "." and any ".." stay as
    // written. "İ" grows from two bytes to three, an i and a combining dot, so the key can be
    // longer than the path.
    const Case cases[] = {
        {"/Home//User/./Repo/", "/home/user/repo"},
        {"/home/user/repo", "/home/user/repo"},
        {"./src/./lib", "./src/lib"},
        {".", "."},
        {"a/../b", "a/../b"},
        {"//", "/"},
        {"", ""},
        {"relative/Dir/", "relative/dir"},
        {"/Users/ÄNDERUNG/Папка", "/users/änderung/папка"},
        {"/data/ΟΔΟΣ", "/data/οδος"},
        {"/x/İ", "/x/i\xcc\x87"},
        {"/bad/\xff\xfe/x", "/bad/\xef\xbf\xbd\xef\xbf\xbd/x"},
        {"/cut/\xe2\x82", "/cut/\xef\xbf\xbd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_key_normalize(c.path), c.key) << c.path;
    EXPECT_EQ(lock_name_for_key("/Home/User/Repo/"), lock_name_for_key("/home/user/repo"));
}

TEST(UnicodeLowercase, FinalSigmaTakesTheWordEndForm)
{
    struct Case {
        const char* text;
        const char* lower;
    };
    // Sigma takes the final form only with a letter before it and none after: "ΑΣ." changes, while
    // "Σ" alone and "ΑΣΑ" do not.
    const Case cases[] = {
        {"Σ", "σ"},
        {"ΑΣ", "ας"},
        {"ΑΣΑ", "ασα"},
        {"ΑΣ.", "ας."},
        {"ΑΣ Α", "ας α"},
        {" Σ ", " σ "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::unicode_lowercase(c.text), c.lower) << c.text;
}

TEST(UnicodeLowercase, AgreesWithPythonOverEveryCodePoint)
{
    // Every scalar value, each between blanks so no letter is a word's end for another.
    std::string text;
    for (uint32_t cp = 1; cp < 0x110000; ++cp) {
        // Surrogates have no valid UTF-8 form, and Python's decode() would raise on them.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        std::string one;
        if (cp < 0x80) {
            one += char(cp);
        } else if (cp < 0x800) {
            // For example U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            one += char(0xC0 | (cp >> 6));
            one += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            one += char(0xE0 | (cp >> 12));
            one += char(0x80 | ((cp >> 6) & 0x3F));
            one += char(0x80 | (cp & 0x3F));
        } else {
            one += char(0xF0 | (cp >> 18));
            one += char(0x80 | ((cp >> 12) & 0x3F));
            one += char(0x80 | ((cp >> 6) & 0x3F));
            one += char(0x80 | (cp & 0x3F));
        }
        text += one;
        text += ' ';
    }
    quarnel::test::ProgramRun run;
    // lower() follows the Unicode tables of the python3 found, so an interpreter with other tables
    // can differ on some letters.
    run.args = {"python3", "-c",
                "import sys; sys.stdout.buffer.write(sys.stdin.buffer.read().decode().lower().encode())"};
    run.stdin_text = text;
    auto python = quarnel::test::run_program("/usr/bin/env", run);
    ASSERT_EQ(python.exit_code, 0) << python.err;
    const std::string ours = text::unicode_lowercase(text);
    ASSERT_EQ(ours.size(), python.out.size());
    // Compared as a bool, so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(ours == python.out);
}

TEST(PathKey, IllFormedBytesBecomeOneReplacementPerMaximalPart)
{
    struct Case {
        const char* path;
        const char* key;
    };
    // A cut-off but valid start such as E2 82 counts as one part. ED cannot be followed by A0, so
    // ED, A0 and 80 are each replaced, giving three.
    const Case cases[] = {
        {"/\xc3\x84", "/\xc3\xa4"},
        {"/\xc0\xaf", "/\xef\xbf\xbd\xef\xbf\xbd"},         // overlong: two bad units
        {"/\xe2\x82x", "/\xef\xbf\xbdx"},                    // truncated three-byte form
        {"/\xed\xa0\x80", "/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // a surrogate
        {"/\xf4\x90\x80\x80", "/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_key_normalize(c.path), c.key) << c.path;
}
