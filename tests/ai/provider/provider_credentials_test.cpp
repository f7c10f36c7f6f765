// The credential upkeep of a provider connection: where the credential sits in the headers, the
// token refresh schedule, the reload answers and what an identity change takes down.
#include <gtest/gtest.h>

#include "platform/wall_clock.h"

#include <deque>

#include "ai/provider/stream_request.h"

namespace quarnel::ai::provider {
namespace {

using http::HeaderList;

// No test here sends a request, so the address only has to be one the request_config builders
// accept; their results are dereferenced without a check.
constexpr std::string_view CREDENTIALS_ENDPOINT = "https://api.example.test/v1";

// Hands out its queued answers front to back and records the credential passed in, so a test sees
// how often the refresh asked and with which token. An empty queue answers nullopt, which is also
// how a failed refresh looks.
struct CredentialsRefresher final : TokenRefresher {
    std::deque<std::optional<RefreshedToken>> answers;
    std::vector<std::string> asked;
    std::optional<RefreshedToken> refresh(std::string_view current) override
    {
        asked.emplace_back(current);
        if (answers.empty())
            return std::nullopt;
        // This must be a copy: front() returns a reference, and pop_front destroys the element
        // behind it.
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Repeats fixed answers instead of using them up. Both entry points write to the same asked list,
// so its size counts the calls but does not tell a reload from a recheck.
struct FakeSource final : CredentialSource {
    CredentialAnswer answer;
    CredentialAnswer recheck; // what key_recheck answers
    std::vector<std::string> asked;
    explicit FakeSource(CredentialAnswer a, CredentialAnswer r = {}) : answer(std::move(a)), recheck(std::move(r)) {}
    CredentialAnswer reload(std::string_view current) override
    {
        asked.emplace_back(current);
        return answer;
    }
    CredentialAnswer key_recheck(std::string_view current) override
    {
        asked.emplace_back(current);
        return recheck;
    }
};

TEST(CredentialHeaders, TheFirstKeyHeaderGivesTheCurrentCredential)
{
    // Header names and the "Bearer " scheme, blank included, are matched in exact lower case, and
    // the first match in list order wins: with both key headers present the result is "a", not
    // "b". A bare "Bearer" or a Basic value is passed over, so the later "g" is found, while
    // "Bearer " with nothing behind it gives an empty string.
    const std::pair<HeaderList, std::string> cases[] = {
        {{}, ""},
        {{{"x-api-key", "a"}, {"authorization", "Bearer b"}}, "a"},
        {{{"authorization", "Bearer b"}, {"x-goog-api-key", "g"}}, "b"},
        {{{"authorization", "Bearer "}}, ""},
        {{{"authorization", "Bearer"}, {"x-goog-api-key", "g"}}, "g"},
        {{{"authorization", "Basic k-k"}, {"x-goog-api-key", "g"}}, "g"},
        {{{"Authorization", "Bearer b"}}, ""},
        {{{"authorization", "bearer b"}}, ""},
        {{{"X-Api-Key", "a"}}, ""},
    };
    for (const auto& [headers, expected] : cases)
        EXPECT_EQ(headers_current_credential(headers), expected);
}

TEST(CredentialHeaders, ReplacementKeepsTheSchemeOfEveryMatchingHeader)
{
    // Reading stops at the first match, but replacement has to reach all of them, duplicates
    // included, or one request would carry two credentials. Basic holds the key twice around a
    // dash, so "old-old" becomes "new-new"; "Token old" comes out as "Bearer new"; the accept
    // header is untouched.
    HeaderList headers = {{"x-api-key", "old"},        {"accept", "x"},
                          {"x-goog-api-key", "old"},   {"authorization", "Basic old-old"},
                          {"authorization", "Bearer old"}, {"authorization", "Token old"}};
    headers_replace_credential(headers, "new");
    EXPECT_EQ(headers, (HeaderList{{"x-api-key", "new"},
                                   {"accept", "x"},
                                   {"x-goog-api-key", "new"},
                                   {"authorization", "Basic new-new"},
                                   {"authorization", "Bearer new"},
                                   {"authorization", "Bearer new"}}));
}

// Hands back a config that owns the refresher, plus a plain pointer to it for the test. Moving the
// config leaves the refresher at the same heap address, so the pointer holds for as long as the
// config keeps that refresher.
RequestConfig chat_with_refresher(CredentialsRefresher*& refresher, uint64_t expires_ms)
{
    RequestConfig config = *request_config_chat("old", std::string(CREDENTIALS_ENDPOINT));
    auto owned = std::make_unique<CredentialsRefresher>();
    // Taken before the move below, after which owned is null.
    refresher = owned.get();
    config.token_refresher = std::move(owned);
    config.token_expires_ms = expires_ms;
    return config;
}

TEST(TokenRefresh, OnlyATokenNearItsExpiryIsRefreshed)
{
    // Read once for the whole table. The rows lie far from the limit, which falls somewhere
    // between 30 seconds and 2 minutes before expiry, so the time the loop takes cannot tip a
    // result.
    const uint64_t now = platform::unix_time_millis();
    struct Case {
        const char* name;
        uint64_t expires_ms;
        // A forced refresh skips the expiry test, even where the expiry is 0, which stands for
        // unknown and otherwise means no refresh.
        bool force;
        bool refreshed;
    };
    const Case cases[] = {
        {"expires in 30 s", now + 30'000, false, true},
        {"expired", now - 1'000, false, true},
        {"expires in 2 min", now + 120'000, false, false},
        {"expiry unknown", 0, false, false},
        {"forced with unknown expiry", 0, true, true},
        {"forced far from expiry", now + 3'600'000, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CredentialsRefresher* refresher = nullptr;
        RequestConfig config = chat_with_refresher(refresher, c.expires_ms);
        // Queued for the rows that are not due as well: a refresh made by mistake would then show
        // up as "fresh" instead of looking like a failed one.
        refresher->answers.push_back(RefreshedToken{"fresh", now + 3'600'000});
        EXPECT_EQ(token_refresh_if_due(config, c.force), c.refreshed);
        EXPECT_EQ(headers_current_credential(config.headers), c.refreshed ? "fresh" : "old");
        EXPECT_EQ(refresher->asked.size(), c.refreshed ? 1u : 0u);
        if (c.refreshed) {
            EXPECT_EQ(refresher->asked[0], "old");
            // Success takes the expiry from the answer and leaves no pause, so the next check goes
            // by the new expiry alone.
            EXPECT_EQ(config.token_expires_ms, now + 3'600'000);
            EXPECT_EQ(config.next_refresh_check_ms, 0u);
        }
    }
}

TEST(TokenRefresh, AFailedOrSameTokenWaitsAMinute)
{
    const uint64_t now = platform::unix_time_millis();
    // Two ways to gain nothing: no answer at all, or an answer that repeats the token already in
    // use. Both must lead to the same pause.
    for (const std::optional<RefreshedToken>& answer : {std::optional<RefreshedToken>{},
                                                       std::optional<RefreshedToken>{RefreshedToken{"old", now}}}) {
        CredentialsRefresher* refresher = nullptr;
        // One second before expiry the refresh is due without force, so the first call really does
        // ask.
        RequestConfig config = chat_with_refresher(refresher, now + 1'000);
        refresher->answers.push_back(answer);
        // This answer would succeed if it were asked for. That it stays in the queue shows the
        // pause stopped the second call, not a lack of tokens.
        refresher->answers.push_back(RefreshedToken{"fresh", now + 3'600'000});
        EXPECT_FALSE(token_refresh_if_due(config, false));
        // The refresh reads the clock itself, somewhere between the two readings made here, so the
        // end of the pause can only be held between two bounds.
        EXPECT_GE(config.next_refresh_check_ms, now + 60'000);
        EXPECT_LE(config.next_refresh_check_ms, platform::unix_time_millis() + 60'000);
        // Not even a forced refresh asks again within the minute.
        EXPECT_FALSE(token_refresh_if_due(config, true));
        EXPECT_EQ(refresher->asked.size(), 1u);
    }
}

TEST(CredentialReload, EachAnswerWithAndWithoutARefusal)
{
    using AnswerKind = CredentialAnswer::Kind;
    // The rows are filled by position, so the field order matters. An empty outcome is the default
    // ReloadOutcome, and an empty refusal is nullopt, not an empty text.
    struct Case {
        const char* name;
        CredentialAnswer answer;
        // Decides what a new credential means. A signed-in account gets its new token installed in
        // place; for a key account a different key counts as another identity, so "old" stays in
        // the headers and the connection is marked changed.
        bool signed_in;
        std::optional<std::string> refusal;
        ReloadOutcome outcome;
        bool identity_changed;
        std::string credential; // afterwards
        std::optional<std::string> refusal_after;
    };
    // The text comes from the source and must arrive word for word in both the outcome and
    // config.refusal.
    const std::string out = "account work was signed out outside this session: the turn will not go anywhere "
                            "until you sign in: `/accounts`";
    // A held refusal changes the result. A new token then reports KeyBack instead of
    // InstalledResend and clears "held", while a new key of a key account leaves "held" standing.
    // A second sign-out replaces "earlier" with the new text but returns the empty outcome, so the
    // same state is not announced twice.
    const Case cases[] = {
        {"unchanged", {AnswerKind::Unchanged}, false, {}, {}, false, "old", {}},
        // The signed-out account is back with the credential in use: the refusal is lifted.
        {"unchanged under a refusal", {AnswerKind::Unchanged}, false, "held", {ReloadOutcomeKind::KeyBack}, false,
         "old", {}},
        {"new key of a key account", {AnswerKind::NewCredential, "new", 5}, false, {},
         {ReloadOutcomeKind::IdentityChanged}, true, "old", {}},
        {"new token of a signed-in account", {AnswerKind::NewCredential, "new", 5}, true, {},
         {ReloadOutcomeKind::InstalledResend}, false, "new", {}},
        {"new token under a refusal", {AnswerKind::NewCredential, "new", 5}, true, "held",
         {ReloadOutcomeKind::KeyBack}, false, "new", {}},
        {"new key of a key account under a refusal", {AnswerKind::NewCredential, "new", 5}, false, "held",
         {ReloadOutcomeKind::IdentityChanged}, true, "old", "held"},
        {"moved to the main account", {AnswerKind::MovedTo, "anthropic"}, false, {},
         {ReloadOutcomeKind::MainAccountChanged, "anthropic"}, true, "old", {}},
        {"identity changed", {AnswerKind::IdentityChanged}, true, {}, {ReloadOutcomeKind::IdentityChanged}, true,
         "old", {}},
        {"identity changed with a reason", {AnswerKind::IdentityChangedWithReason, "other account"}, true, {},
         {ReloadOutcomeKind::Failed, "other account"}, true, "old", {}},
        {"signed out", {AnswerKind::SignedOut, out}, true, {}, {ReloadOutcomeKind::NewRefusal, out}, false, "old",
         out},
        {"signed out again", {AnswerKind::SignedOut, out}, true, "earlier", {}, false, "old", out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestConfig config = *request_config_chat("old", std::string(CREDENTIALS_ENDPOINT));
        config.signed_in = c.signed_in;
        config.refusal = c.refusal;
        // The binding has to be set up and then Resolved before the reload, or taking it down
        // could not be seen: one never set up stays NotSetUp.
        request_config_capability_defaults(config);
        config.capability.state = capability::CapabilityState::Resolved;
        auto source = std::make_unique<FakeSource>(c.answer);
        FakeSource* fake = source.get();
        config.credential_source = std::move(source);
        EXPECT_EQ(credential_reload(config), c.outcome);
        EXPECT_EQ(fake->asked, std::vector<std::string>{"old"});
        EXPECT_EQ(config.identity_changed, c.identity_changed);
        EXPECT_EQ(headers_current_credential(config.headers), c.credential);
        EXPECT_EQ(config.refusal, c.refusal_after);
        // An identity change and a sign-out, repeated or not, both make the capability stale and
        // Unresolved. A new token for the same account leaves it Resolved.
        const bool unbound = c.identity_changed || c.answer.kind == AnswerKind::SignedOut;
        EXPECT_EQ(config.capability.stale, unbound);
        EXPECT_EQ(config.capability.state, unbound ? capability::CapabilityState::Unresolved
                                                   : capability::CapabilityState::Resolved);
    }
}

// After a refused key: a key changed outside the session is taken; nothing else is.
TEST(CredentialKeyRecheck, TakesOnlyAChangedKeyOfAUsableConnection)
{
    using AnswerKind = CredentialAnswer::Kind;
    // The refusal and identity_changed fields are the state before the call; outcome, credential
    // and asked are what must be seen after it.
    struct Case {
        const char* name;
        CredentialAnswer recheck;
        std::optional<std::string> refusal;
        bool identity_changed;
        ReloadOutcomeKind outcome;
        std::string credential;
        // Zero means the source was not consulted at all: a refusal or an identity change ends the
        // recheck first, although "new" is on offer in both rows.
        size_t asked;
    };
    // A new key counts only if it is not empty and differs from the one in use, so "old" and ""
    // both end as Nothing with the source asked once.
    const Case cases[] = {
        {"a changed key", {AnswerKind::NewCredential, "new"}, {}, false, ReloadOutcomeKind::KeyChanged, "new", 1},
        {"no change", {}, {}, false, ReloadOutcomeKind::Nothing, "old", 1},
        {"the same key", {AnswerKind::NewCredential, "old"}, {}, false, ReloadOutcomeKind::Nothing, "old", 1},
        {"an empty key", {AnswerKind::NewCredential, ""}, {}, false, ReloadOutcomeKind::Nothing, "old", 1},
        {"signed out", {AnswerKind::NewCredential, "new"}, "out", false, ReloadOutcomeKind::Nothing, "old", 0},
        {"identity changed", {AnswerKind::NewCredential, "new"}, {}, true, ReloadOutcomeKind::Nothing, "old", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestConfig config = *request_config_chat("old", std::string(CREDENTIALS_ENDPOINT));
        config.refusal = c.refusal;
        config.identity_changed = c.identity_changed;
        // The reload answer is left at its default, so a recheck that went through reload by
        // mistake would find no key and fail the first row.
        auto source = std::make_unique<FakeSource>(CredentialAnswer{}, c.recheck);
        FakeSource* fake = source.get();
        config.credential_source = std::move(source);
        EXPECT_EQ(credential_key_recheck(config).kind, c.outcome);
        EXPECT_EQ(headers_current_credential(config.headers), c.credential);
        EXPECT_EQ(fake->asked.size(), c.asked);
    }
    // Without a source the recheck returns the empty outcome instead of reaching through a null
    // pointer.
    RequestConfig bare = *request_config_chat("old", std::string(CREDENTIALS_ENDPOINT));
    EXPECT_EQ(credential_key_recheck(bare), ReloadOutcome{});
}

TEST(CredentialReload, NothingToAskOrAlreadyChanged)
{
    RequestConfig config = *request_config_chat("k", std::string(CREDENTIALS_ENDPOINT));
    EXPECT_EQ(credential_reload(config), ReloadOutcome{});
    // The mark is tested before the source is asked: the source would say Unchanged, yet the
    // answer is IdentityChanged and its asked list stays empty.
    config.identity_changed = true;
    config.credential_source = std::make_unique<FakeSource>(CredentialAnswer{CredentialAnswer::Kind::Unchanged});
    EXPECT_EQ(credential_reload(config).kind, ReloadOutcomeKind::IdentityChanged);
    EXPECT_TRUE(static_cast<FakeSource&>(*config.credential_source).asked.empty());
}

TEST(CredentialReload, InstallWithARefresherSchedulesTheNextCheck)
{
    CredentialsRefresher* refresher = nullptr;
    // Expiry 1 is long past, and 99 below is a leftover pause. Installing must overwrite both, or
    // the next check would judge the new token by the old one's times.
    RequestConfig config = chat_with_refresher(refresher, 1);
    config.next_refresh_check_ms = 99;
    // A direct install reports plain Installed; the outcome that calls for another send comes from
    // credential_reload.
    EXPECT_EQ(credential_install(config, "new", 12345).kind, ReloadOutcomeKind::Installed);
    EXPECT_EQ(config.token_expires_ms, 12345u);
    EXPECT_EQ(config.next_refresh_check_ms, 0u);
    EXPECT_EQ(headers_current_credential(config.headers), "new");
}

TEST(CredentialReload, DevinKeysLiveInTheSession)
{
    RequestConfig config = *request_config_devin("old", std::string(CREDENTIALS_ENDPOINT));
    // The reload must read the key from here. A Basic header is passed over by
    // headers_current_credential, so the "old" that reaches the source is the session's key.
    config.devin_session->api_key = "old";
    config.devin_session->assignment = devin::DevinAssignment{.assigned_model = "m"};
    config.signed_in = true;
    auto source = std::make_unique<FakeSource>(CredentialAnswer{CredentialAnswer::Kind::NewCredential, "new", 1});
    FakeSource* fake = source.get();
    config.credential_source = std::move(source);
    EXPECT_EQ(credential_reload(config).kind, ReloadOutcomeKind::InstalledResend);
    EXPECT_EQ(fake->asked, std::vector<std::string>{"old"});
    EXPECT_EQ(config.devin_session->api_key, "new");
    // The assigned model was obtained with the old key, so it goes when the key is replaced. The
    // header is rewritten in the same step and stays in line with the session.
    EXPECT_FALSE(config.devin_session->assignment.has_value());
    EXPECT_EQ(*http::header_find(config.headers, "authorization"), "Basic new-new");
}

TEST(IdentityChange, TakesDownWarmUpCursorStateAndAssignment)
{
    RequestConfig cursor = *request_config_cursor("k", std::string(CREDENTIALS_ENDPOINT));
    // The test keeps its own handle to the shared slot, so it can still look at receiver_alive
    // after the config has let go of its handle.
    WarmupSlotHandle slot = warmup_slot_new();
    cursor.warmup = slot;
    request_config_capability_defaults(cursor);
    EXPECT_EQ(connection_mark_identity_changed(cursor).kind, ReloadOutcomeKind::IdentityChanged);
    EXPECT_TRUE(cursor.identity_changed);
    EXPECT_FALSE(cursor.warmup);
    // Dropping the handle is not enough. The flag tells a warm-up still under way that nobody will
    // take its connection, and its delivery is then turned down.
    EXPECT_FALSE(slot->receiver_alive);
    // Only the state inside the session goes; the session object stays. The check has to stop the
    // test here because the next line dereferences it.
    ASSERT_TRUE(cursor.cursor_session.has_value());
    EXPECT_FALSE(cursor.cursor_session->state);
    EXPECT_TRUE(cursor.capability.stale);

    // A binding never set up stays so.
    RequestConfig picker = *request_config_option_picker("k", std::string(CREDENTIALS_ENDPOINT));
    connection_mark_identity_changed(picker);
    EXPECT_EQ(picker.capability.state, capability::CapabilityState::NotSetUp);
    EXPECT_FALSE(picker.capability.stale);
}

} // namespace
} // namespace quarnel::ai::provider
