// The agy-cli accounts registry: its one written form, the strict reading and the two locked
// updates a sign-in and a sign-out make.
#include "accounts/agy/registry.h"
#include "accounts/agy/slot_commands.h"
#include "accounts/agy/token_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::accounts {
namespace {

// Checks the registry as plain in-memory data, without starting agy or touching a disk. Text goes
// through the parser and back through the renderer; binding and unbinding then edit one registry
// in turn, each comparing what its caller saw earlier with what the registry holds now. An empty
// result from those two means success, and otherwise the result is the message for the user. The
// remaining cases cover how a login picks its alias and how a token's expiry text becomes
// milliseconds.
TEST(AgyRegistry, RendersItsOneFormAndReadsItBack)
{
    // The input is deliberately untidy: members out of order, zz before work, and tombstone a
    // given twice. Rendering sorts the aliases and tombstones, drops the repeat and fixes the
    // member order, so equal registries give equal bytes.
    const Result<AgyRegistry> read = agy_registry_parse(
        R"( {"tombstones":["b","a","a"],"version":1,"accounts":{"zz":{"profile":".profiles/9","email":"z@x.io"},)"
        R"("work":{"email":"w@x.io","profile":".profiles/1-2-3"}}} )");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(agy_registry_render(*read),
              R"({"version":1,"accounts":{"work":{"email":"w@x.io","profile":".profiles/1-2-3"},)"
              R"("zz":{"email":"z@x.io","profile":".profiles/9"}},"tombstones":["a","b"]})");
    EXPECT_EQ(agy_registry_render({}), R"({"version":1,"accounts":{},"tombstones":[]})");
    // Each text breaks one rule: the version must be the integer 1, not 2, a string or 1.0; no
    // extra member may appear; env cannot be an alias; a profile is a single name directly under
    // .profiles/. The message is the same for each of them.
    for (const char* bad : {R"({"version":2,"accounts":{},"tombstones":[]})", R"({"version":"1","accounts":{},"tombstones":[]})",
                            R"({"version":1.0,"accounts":{},"tombstones":[]})",
                            R"({"version":1,"accounts":{},"tombstones":[],"x":1})",
                            R"({"version":1,"accounts":{"env":{"email":"a@b","profile":".profiles/1"}},"tombstones":[]})",
                            R"({"version":1,"accounts":{"w":{"email":"a@b","profile":".profiles/a/b"}},"tombstones":[]})",
                            R"({"version":1,"accounts":{"w":{"email":"a@b","profile":"profiles/a"}},"tombstones":[]})"}) {
        const Result<AgyRegistry> refused = agy_registry_parse(bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().message(), "invalid agy-cli accounts registry") << bad;
    }
}

TEST(AgyRegistry, BindingChecksTheSnapshotAndUnbindingTheSlot)
{
    AgyRegistry registry;
    registry.tombstones = {"own:work", "keep"};
    // A successful bind also removes the alias's own: tombstone, while the unrelated keep entry
    // stays.
    EXPECT_FALSE(agy_registry_bind(registry, {}, "work", "w@x.io", ".profiles/1"));
    EXPECT_EQ(registry.tombstones, (std::set<std::string>{"keep"}));
    // Another process bound `work` while agy ran: the snapshot no longer matches.
    EXPECT_EQ(agy_registry_bind(registry, {}, "work", "v@x.io", ".profiles/2"),
              "agy-cli/work: binding changed during login; retry");
    const std::vector<AgyAccountEntry> snapshot = registry.accounts;
    // With a snapshot that matches the registry, binding a held alias replaces its entry, so the
    // count stays at one and only the profile moves to 3.
    EXPECT_FALSE(agy_registry_bind(registry, snapshot, "work", "w@x.io", ".profiles/3"));
    ASSERT_EQ(registry.accounts.size(), 1u);
    EXPECT_EQ(registry.accounts[0].profile, ".profiles/3");

    const std::filesystem::path root = "/data/agy-slots";
    EXPECT_EQ(agy_registry_unbind(registry, {"work", "w@x.io", root / ".profiles/1"}, root),
              "the agy-cli binding changed; retry logout");
    // The email must match exactly here, case included, although the profile is the current one.
    EXPECT_EQ(agy_registry_unbind(registry, {"work", "W@x.io", root / ".profiles/3"}, root),
              "the agy-cli binding changed; retry logout");
    // The doubled slash still names the bound directory, so the paths are not compared as raw
    // text. Success removes the account and puts back the tombstone that the first bind cleared.
    EXPECT_FALSE(agy_registry_unbind(registry, {"work", "w@x.io", root / ".profiles//3"}, root));
    EXPECT_TRUE(registry.accounts.empty());
    EXPECT_TRUE(registry.tombstones.contains("own:work"));
}

TEST(AgyRegistry, AliasesComeFromTheEmailsLocalPart)
{
    const std::vector<AgyAccountEntry> taken{{"account", "x@y.z", ".profiles/1"}};
    struct Case {
        std::string email;
        std::string alias;
    };
    // Letters are lowered and punctuation becomes a dash; a leading digit gets the prefix a-; env
    // is reserved, so the name falls back to account, which is taken, hence account-2; 40 letters
    // are cut to 32.
    const std::vector<Case> cases = {
        {"John.Smith+x@example.com", "john-smith-x"},
        {"12345@example.com", "a-12345"},
        {"env@example.com", "account-2"},
        {std::string(40, 'q') + "@example.com", std::string(32, 'q')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(agy_alias_from_email(taken, c.email), c.alias) << c.email;
    const std::vector<AgyAccountEntry> long_taken{{std::string(32, 'q'), "x@y.z", ".profiles/1"}};
    // The suffix counts towards the 32 characters: the stem shrinks to 30 to make room for -2.
    EXPECT_EQ(agy_alias_from_email(long_taken, std::string(40, 'q') + "@e.com"), std::string(30, 'q') + "-2");

    const std::vector<AgyAccountEntry> two{{"a", "same@x.io", ".profiles/1"}, {"b", "SAME@x.io", ".profiles/2"}};
    EXPECT_EQ(agy_alias_resolve(two, std::string("b"), "same@x.io"), "b");
    EXPECT_EQ(agy_alias_resolve(two, std::nullopt, "same@x.io").error(),
              "this email matches several aliases: a, b; retry login with an explicit matching agy-cli/ALIAS");
    // Alias a belongs to another email, so it is not taken over and new is derived from the
    // address; c is free and is used as asked.
    EXPECT_EQ(agy_alias_resolve(two, std::string("a"), "new@x.io"), "new");
    EXPECT_EQ(agy_alias_resolve(two, std::string("c"), "new@x.io"), "c");
}

TEST(AgyTokenFile, ExpiryTimesReadAsWritten)
{
    struct Case {
        std::string text;
        std::optional<uint64_t> ms;
    };
    // Fractions are cut to whole milliseconds, so .123456789 adds 123, and 02:00 at +02:00 is
    // midnight UTC. Impossible dates, hour 24, lowercase t or z, a dot without digits and times
    // before 1970 give no value.
    const std::vector<Case> cases = {
        {"2025-01-01T00:00:00Z", 1735689600000},       {"2025-01-01T00:00:00.5Z", 1735689600500},
        {"2025-01-01T00:00:00.123456789Z", 1735689600123}, {"2025-01-01T02:00:00+02:00", 1735689600000},
        {"2025-02-29T00:00:00Z", std::nullopt},        {"2025-01-01t00:00:00Z", std::nullopt},
        {"2025-01-01T00:00:00z", std::nullopt},        {"2025-01-01T24:00:00Z", std::nullopt},
        {"2025-01-01T00:00:00.Z", std::nullopt},       {"1969-12-31T23:59:59Z", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rfc3339_to_unix_ms(c.text), c.ms) << c.text;
}

} // namespace
} // namespace quarnel::accounts
