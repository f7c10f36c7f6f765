// A claude-code account's model list: the strict list rule and the per-account cache file.
#include "accounts/claude/claude_models.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace quarnel::accounts {
namespace fs = std::filesystem;

namespace {

// Joins the pieces without escaping, so a caller's text must already be valid inside a JSON
// string. That lets a case pass a backslash followed by n and have the parser decode it to a real
// line feed. The defaults "N" and "D" turn up again in the lists expected further down.
std::string model(std::string_view value, std::string_view name = "N", std::string_view description = "D")
{
    return R"({"value":")" + std::string(value) + R"(","displayName":")" + std::string(name) +
           R"(","description":")" + std::string(description) + R"("})";
}

// Numbers the values m0, m1 and so on because a repeated value is refused by itself. With distinct
// values, only the count decides whether the list passes. For n = 0 the result is "[]".
std::string list_of(size_t n)
{
    std::string text = "[";
    for (size_t i = 0; i < n; ++i)
        text += (i ? "," : "") + model("m" + std::to_string(i));
    return text + "]";
}

} // namespace

TEST(ClaudeModels, ListRule)
{
    // Limits are tested from both sides where a row accepts the largest size: 128 models pass and
    // 129 fail, a 1024-byte name passes and 1025 fails. One bad entry refuses the whole list. A
    // missing description is an error, while an unknown member such as "extra" is ignored. The
    // literal with the no-break space (C2 A0 in UTF-8) is split before "b" because b is a hex
    // digit and would otherwise be read as part of the escape.
    const std::pair<std::string, bool> cases[] = {
        {list_of(128), true},
        {list_of(129), false},
        {"[" + model("a") + "," + model("a") + "]", false},
        {"[" + model("-a") + "]", false},
        {"[" + model("a b") + "]", false},
        {"[" + model("a\xC2\xA0" "b") + "]", false},
        {"[" + model("") + "]", false},
        {"[" + model("a", std::string(1024, 'x')) + "]", true},
        {"[" + model("a", std::string(1025, 'x')) + "]", false},
        {"[" + model("a", "line\\nfeed") + "]", false},
        {"[" + model(std::string(257, 'v')) + "]", false},
        {R"([{"value":"a","displayName":"N"}])", false},
        {R"([{"value":"a","displayName":"N","description":"D","extra":1}])", true},
        {"{}", false},
        {"[] x", false},
    };
    // The message is cut to 80 characters, since the 128-entry list would flood the output of a
    // failing run.
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(claude_model_list_parse(text).has_value(), valid) << text.substr(0, 80);
    const auto parsed = claude_model_list_parse("[" + model("opus", "Opus", "the big one") + "]");
    ASSERT_TRUE(parsed);
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas in the initializer would split the macro's arguments.
    EXPECT_EQ(*parsed, (std::vector<ClaudeModelInfo>{{"opus", "Opus", "the big one"}}));
}

TEST(ClaudeModels, CacheFileRoundTripAndFaults)
{
    const test::TempDir dir;
    const std::string account = "claude-code/work";
    const auto path = claude_models_file_path(dir.path(), account);
    ASSERT_TRUE(path);
    // The name is the account's bytes in lowercase hex, so "claude-code/work" gives 32 digits. The
    // slash becomes 2f and cannot add a directory level.
    EXPECT_EQ(path->filename(), "636c617564652d636f64652f776f726b.json");
    EXPECT_FALSE(claude_models_file_path(dir.path(), "openai/work"));
    const auto refused = claude_models_file_write(dir.path(), "openai/work", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "invalid Claude Code account");
    EXPECT_FALSE(claude_models_file_read(dir.path(), "openai/work"));

    // An empty description is a value, unlike a missing one, and has to survive the round trip.
    const std::vector<ClaudeModelInfo> models = {{"opus", "Opus", "big"}, {"haiku", "Haiku", ""}};
    ASSERT_TRUE(claude_models_file_write(dir.path(), account, models));
    EXPECT_EQ(claude_models_file_read(dir.path(), account), models);

    // Puts arbitrary text where the reader looks, bypassing the writer. The stream is a temporary,
    // so it is flushed and closed at the end of its statement, before the read. The successful
    // write above must come first, because ofstream creates no directories.
    auto rewritten = [&](const std::string& text) {
        std::ofstream(*path) << text;
        return claude_models_file_read(dir.path(), account).has_value();
    };
    // Starts with a comma and closes the outer object, so each header it is appended to must leave
    // its object open. The header used without it closes itself, to show that a file lacking
    // "models" is refused.
    const std::string body = R"(,"models":[)" + model("a") + "]}";
    EXPECT_TRUE(rewritten(R"({"version":1,"account":"claude-code/work")" + body));
    // The account stored in the file must match the requested one exactly, including case.
    EXPECT_FALSE(rewritten(R"({"version":1,"account":"Claude-code/work")" + body));
    EXPECT_FALSE(rewritten(R"({"version":2,"account":"claude-code/work")" + body));
    // The version is compared as an integer: 1.0 is refused although it equals 1 numerically.
    EXPECT_FALSE(rewritten(R"({"version":1.0,"account":"claude-code/work")" + body));
    EXPECT_FALSE(rewritten(R"({"version":1,"account":"claude-code/work"})"));
    // 262,144 bytes are read; one more is not.
    const std::string head = R"({"version":1,"account":"claude-code/work")" + body;
    // Trailing spaces are legal after a JSON value, so the padding changes nothing but the size.
    EXPECT_TRUE(rewritten(head + std::string(CLAUDE_MODELS_MAX_BYTES - head.size(), ' ')));
    EXPECT_FALSE(rewritten(head + std::string(CLAUDE_MODELS_MAX_BYTES + 1 - head.size(), ' ')));
}

TEST(ClaudeModels, StoreKeepsOrForgetsTheList)
{
    const test::TempDir dir;
    const std::string account = "claude-code/home";
    claude_models_store(dir.path(), account, std::vector<ClaudeModelInfo>{{"opus", "Opus", ""}});
    EXPECT_EQ(claude_models_file_read(dir.path(), account), (std::vector<ClaudeModelInfo>{{"opus", "Opus", ""}}));
    // The result has two layers: the outer one says whether an entry exists, the inner one whether
    // that entry holds a list. Both are checked before the list is read.
    const auto held = claude_models_cache_lookup(dir.path(), account);
    ASSERT_TRUE(held && *held);
    EXPECT_EQ((*held)->front().id, "opus");

    // Forgetting removes the file and leaves a settled entry without a list.
    claude_models_store(dir.path(), account, std::nullopt);
    EXPECT_FALSE(fs::exists(*claude_models_file_path(dir.path(), account)));
    const auto forgotten = claude_models_cache_lookup(dir.path(), account);
    ASSERT_TRUE(forgotten);
    EXPECT_FALSE(*forgotten);
}

TEST(ClaudeModels, LiveSessionsGiveTheNewestListAndWriteItsFile)
{
    const test::TempDir dir;
    // The registry calls take no registry object, so their state is shared across the process. An
    // account name of its own keeps this test's sessions apart from those of the others.
    const std::string account = "claude-code/live";
    const uint64_t first = claude_session_registry_record(account, R"({"models":[)" + model("a") + "]}", dir.path());
    // Zero is the "not recorded" result, so a real record never has that number here.
    ASSERT_NE(first, 0u);
    // The newest record decides; one without a list is not recorded.
    const uint64_t second = claude_session_registry_record(account, R"({"models":[)" + model("b") + "]}", dir.path());
    EXPECT_EQ(claude_session_registry_record(account, R"({"account":{}})", dir.path()), 0u);
    // The value "-x" breaks the list rule, so the session counts as having no list.
    EXPECT_EQ(claude_session_registry_record(account, R"({"models":[{"value":"-x"}]})", dir.path()), 0u);
    auto newest = claude_models_cache_get(account);
    ASSERT_TRUE(newest && *newest);
    EXPECT_EQ((*newest)->front().id, "b");
    // Removing the newest record uncovers the older one, so the answer goes back from "b" to "a".
    claude_session_registry_remove(second);
    newest = claude_models_cache_get(account);
    ASSERT_TRUE(newest && *newest);
    EXPECT_EQ((*newest)->front().id, "a");

    // A list the table no longer holds is not written over a newer one.
    const ClaudeModelsShared stale = std::make_shared<const std::vector<ClaudeModelInfo>>(
        std::vector<ClaudeModelInfo>{{"old", "", ""}});
    // Success here only means that nothing failed, not that the file was written. The content
    // check after the second stale call shows that the list was skipped.
    ASSERT_TRUE(claude_models_cache_write_if_current(dir.path(), account, stale));
    const auto refreshed = claude_models_refresh_from_sessions(dir.path(), account);
    // The outer result reports failure, the inner bool whether a session had a list to write. With
    // no session left, the same call succeeds with false, as the last line checks.
    ASSERT_TRUE(refreshed);
    EXPECT_TRUE(*refreshed);
    EXPECT_EQ(claude_models_file_read(dir.path(), account), (std::vector<ClaudeModelInfo>{{"a", "N", "D"}}));
    ASSERT_TRUE(claude_models_cache_write_if_current(dir.path(), account, stale));
    EXPECT_EQ(claude_models_file_read(dir.path(), account), (std::vector<ClaudeModelInfo>{{"a", "N", "D"}}));

    claude_session_registry_remove(first);
    EXPECT_FALSE(claude_models_cache_get(account));
    EXPECT_EQ(claude_models_refresh_from_sessions(dir.path(), account), false);
}

TEST(ClaudeModels, AScopeChangeDropsTheUsageOfferedUnderTheOldOne)
{
    const std::string account = "claude-code/scoped";
    ai::capability::CapabilityScope sonnet;
    sonnet.provider = "claude-code";
    sonnet.model = "claude-sonnet-5";
    ai::capability::CapabilityScope opus = sonnet;
    opus.model = "claude-opus-5";

    // A session with a scope is recorded even without a list; its first stamp is of that scope.
    const uint64_t seq = claude_session_registry_record(account, R"({"account":{}})", std::nullopt, sonnet);
    ASSERT_NE(seq, 0u);
    const std::optional<ClaudeScopeStamp> first = claude_registry_scope_sync(seq, sonnet);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->scope, sonnet);
    // Repeating the scope must return an equal stamp, otherwise usage offered under the first one
    // would be turned away for no reason.
    EXPECT_EQ(claude_registry_scope_sync(seq, sonnet), first) << "the same scope changes nothing";

    claude_session_registry_offer_usage(seq, first, R"({"claude-sonnet-5":{"contextWindow":200000}})");
    auto live = claude_session_registry_live(account);
    ASSERT_TRUE(live && live->model_usage);
    EXPECT_EQ(*live->model_usage, R"({"claude-sonnet-5":{"contextWindow":200000}})");
    EXPECT_FALSE(live->models);

    // The model changed: the old usage goes, and what the old stamp offers is not taken.
    const std::optional<ClaudeScopeStamp> second = claude_registry_scope_sync(seq, opus);
    ASSERT_TRUE(second);
    // The change count tells stamps apart, in addition to the scope they carry.
    EXPECT_NE(second->changes, first->changes);
    live = claude_session_registry_live(account);
    ASSERT_TRUE(live);
    EXPECT_FALSE(live->model_usage);
    struct Offer {
        std::optional<ClaudeScopeStamp> stamp;
        bool kept;
    };
    // The order matters: the refused offers come first, while the usage is still empty from the
    // scope change. After an accepted offer the usage would be non-null whatever happened to a
    // later one.
    const Offer offers[] = {{first, false}, {std::nullopt, false}, {second, true}};
    for (const Offer& offer : offers) {
        claude_session_registry_offer_usage(seq, offer.stamp, "{}");
        live = claude_session_registry_live(account);
        ASSERT_TRUE(live);
        EXPECT_EQ(live->model_usage != nullptr, offer.kept);
    }

    // Without a scope the record takes usage only from a session that designates no stamp.
    EXPECT_EQ(claude_registry_scope_sync(seq, std::nullopt), std::nullopt);
    claude_session_registry_offer_usage(seq, second, R"({"a":1})");
    EXPECT_FALSE(claude_session_registry_live(account)->model_usage);
    claude_session_registry_offer_usage(seq, std::nullopt, R"({"a":1})");
    EXPECT_EQ(*claude_session_registry_live(account)->model_usage, R"({"a":1})");
    EXPECT_EQ(claude_registry_scope_sync(seq + 1000, sonnet), std::nullopt) << "no such record";

    claude_session_registry_remove(seq);
    EXPECT_FALSE(claude_session_registry_live(account));
}

} // namespace quarnel::accounts
