// Secret material in texts: token forms at token starts with their minimum lengths, JSON Web
// Tokens, private-key lines, and the values of secret-looking environment variables.
#include "ai/secrets.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <vector>

namespace quarnel::ai {
namespace {

std::string run(size_t n, char c = 'a') { return std::string(n, c); }

TEST(SecretScanText, FindsKnownTokenFormsAtTheirMinimumLength)
{
    struct Form {
        std::string prefix;
        size_t min_chars;
    };
    const Form forms[] = {
        {"sk-ant-", 16}, {"sk-proj-", 16}, {"sk-orca-", 16}, {"sk-", 32},  {"qrnl_", 32},  {"ghp_", 30},
        {"gho_", 30},    {"ghs_", 30},     {"github_pat_", 30}, {"xoxb-", 10}, {"xoxp-", 10}, {"AKIA", 16},
    };
    for (const Form& f : forms) {
        EXPECT_TRUE(secret_scan_text(f.prefix + run(f.min_chars))) << f.prefix;
        EXPECT_TRUE(secret_scan_text("key: " + f.prefix + run(f.min_chars - 2, '_') + "9-" + ".")) << f.prefix;
        EXPECT_FALSE(secret_scan_text(f.prefix + run(f.min_chars - 1))) << f.prefix;
        EXPECT_FALSE(secret_scan_text(f.prefix + run(f.min_chars - 1) + " " + run(f.min_chars))) << f.prefix;
    }
}

// The prefix scan: a known form's prefix at a token start in any case, short or cut off, except
// the generic "sk-", which begins ordinary words and counts only with its full token.
TEST(SecretScanText, PrefixesOfKnownFormsInAnyCase)
{
    const struct {
        std::string text;
        bool found;
    } cases[] = {
        {"ghp_x", true},
        {"a token GHP_abc", true},
        {"the word pakiat holds akia", true},
        {"lin_api_short", true},
        {"sk-ant-", true},
        {"xoxb-1", true},
        {"risk-free and sk-learn", false},
        {"sk-" + run(32), true},
        {"mighp_x", false},
        {"a plain sentence about keys", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(secret_prefix_scan_text(c.text), c.found) << c.text;
    // Inside words too, when asked; the generic prefix still wants its whole token.
    EXPECT_TRUE(secret_prefix_scan_text("a trip to Slovakia", true));
    EXPECT_FALSE(secret_prefix_scan_text("a trip to Slovakia"));
    EXPECT_TRUE(secret_prefix_scan_text("mighp_x", true));
    EXPECT_FALSE(secret_prefix_scan_text("risk-free and sk-learn", true));
}

TEST(SecretScanText, TokenStartsAndShapes)
{
    const std::string key = "sk-ant-" + run(20);
    const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";
    struct Case {
        std::string text;
        bool secret;
    };
    const Case cases[] = {
        {key, true},
        {"x" + key, false},
        {"7" + key, false},
        {"-" + key, false},
        {"_" + key, false},
        {" " + key, true},
        {"\"" + key + "\"", true},
        {"KEY:" + key, true},
        {"\xC3\xA9" + key, true}, // after a non-ASCII character
        {"line one\n" + key, true},
        // Near a longer prefix, the generic form still counts.
        {"sk-an" + run(30), true},
        {"sk-an" + run(29), false},
        {"sk-ant-" + run(10) + "." + run(30), false},
        {"token " + jwt + " in a sentence", true},
        {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0", false},
        {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.", false},
        {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.short", false},
        {"eyJhbGciOi.eyJ.abcdefghij", true},
        {"eyJhbGciO.eyJ.abcdefghij", false},       // first part of 9
        {"eyJhbGciOiJ.eyJ.abcdefghi", false},      // third part of 9
        {"eyJhbGciOiJ.eyK1234.abcdefghij", false}, // second part is no object
        {"eyJhbG ciOiJ.eyJ1234.abcdefghij", false},
        {"xeyJhbGciOiJ.eyJ1234.abcdefghij", false},
        {"eyJhbGciOiJ.eyJ1234.abcdefghij.more", true},
        {"AKIA" + run(16, 'Z'), true},
        {"akia" + run(16, 'Z'), false},
        {"SK-ANT-" + run(40), false},
        {"", false},
        {"plain words, nothing secret: sk- alone, ghp_ alone, AKIA.", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(secret_scan_text(c.text), c.secret) << c.text;
}

TEST(TextHasSecretMaterial, PrivateKeysTokensAndEnvironmentValues)
{
    const std::vector<std::string> env = {
        "DEPLOY_TOKEN=  tok-1234567890  ", // trimmed value of 14 bytes
        "SHORT_KEY=12345678901",           // 11 bytes: never searched
        "db_password=lowercase-name-value",
        "HOME=/home/someone/projects",
        "PADDED_SECRET=      ab       ", // blank padding around a short value
        "EMPTY_PASSWORD=              ",
        "MY_API_KEY=value-of-the-key",
        "NOEQUALS_KEY",
        "KEY_NAME=not-a-secret-name-x",
    };
    struct Case {
        std::string text;
        bool secret;
    };
    const Case cases[] = {
        {"-----BEGIN RSA PRIVATE KEY-----\nMIIE...", true},
        {"-----BEGIN OPENSSH PRIVATE KEY-----", true},
        {"a PRIVATE KEY---- line cut short", false},
        {"-----BEGIN PUBLIC KEY-----", false},
        {"ghp_" + run(30), true},
        {"the value tok-1234567890 leaked", true},
        {"the value tok-123456789 differs", false},
        {"12345678901", false},
        {"lowercase-name-value", false},
        {"/home/someone/projects", false},
        {"ab cd", false},
        {"any text at all", false},
        {"prefix value-of-the-key suffix", true},
        {"not-a-secret-name-x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_has_secret_material(c.text, env), c.secret) << c.text;
}

TEST(TextHasSecretMaterial, ReadsTheProcessEnvironment)
{
    const std::string text = "the value qz-secret-only-here-8472 leaked";
    ASSERT_FALSE(text_has_secret_material(text));
    ASSERT_EQ(setenv("QUARNEL_SECRETS_TEST_TOKEN", "qz-secret-only-here-8472", 1), 0);
    EXPECT_TRUE(text_has_secret_material(text));
    EXPECT_FALSE(text_has_secret_material("the value qz-secret-only-here-847 differs"));
    unsetenv("QUARNEL_SECRETS_TEST_TOKEN");
    EXPECT_FALSE(text_has_secret_material(text));
}

TEST(SecretRedaction, PrivateKeyBlocksAndSecretLinesAreReplacedWhole)
{
    struct Case {
        std::string text;
        std::string redacted;
    };
    const std::string token = "ghp_" + std::string(30, 'x');
    const Case cases[] = {
        {"plain\r\ntext", "plain\ntext"},
        {"a\n-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\nq+/9Zz==\n-----END RSA PRIVATE KEY-----\nb", "a\n[redacted]\nb"},
        // Two keys: two replacements, the text between them kept.
        {"-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\nmid\n"
         "-----BEGIN OPENSSH PRIVATE KEY-----\nBBBB\n-----END OPENSSH PRIVATE KEY-----",
         "[redacted]\nmid\n[redacted]"},
        // No END: the rest of the text is hidden.
        {"a\n-----BEGIN PRIVATE KEY-----\nMIIE\nnot base64 at all", "a\n[redacted]"},
        // An END without its BEGIN (a cut-off output): the body lines above it go too.
        {"cmd failed\nMIIEowIBAAKCAQEA\nq+/9Zz==\n-----END PRIVATE KEY-----\ndone", "cmd failed\n[redacted]\ndone"},
        // A key on one line closes itself.
        {"-----BEGIN PRIVATE KEY----- MIIE -----END PRIVATE KEY-----\nafter", "[redacted]\nafter"},
        {"x " + token + " y\nnext", "[redacted]\nnext"},
        {"-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----", "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_redact_secret_lines(c.text), c.redacted) << c.text;
}

} // namespace
} // namespace quarnel::ai
