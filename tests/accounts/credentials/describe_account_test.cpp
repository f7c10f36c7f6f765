// Account descriptions: which rows an account shows and in what order, what the catalog adds to
// them, and the five notes per model.
#include "accounts/credentials/describe_account.h"
#include "state/lang/lang.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::accounts {
namespace {

// Fixed instants, in seconds, keep results independent of the real clock: NOW is what describe()
// passes as the current time, and catalog ages are counted back from it.
constexpr uint64_t NOW = 1'800'000'000;   // 2027-01-15
constexpr uint64_t DAY = 86400;
// Used as a catalog release date. Rows carrying it are expected to show the tag "21.09.26", which
// is day, month and two-digit year.
constexpr uint64_t RELEASED = 1'790'000'000; // 2026-09-21

// The credential is an API key, so an account found through this entry gets the "Key saved" source
// note. The models list supplies the rows tagged "recent".
AuthEntry entry_with_models(std::string key, std::vector<std::string> models)
{
    AuthEntry entry;
    entry.key = std::move(key);
    entry.credential = ApiKeyCredential{"sk"};
    entry.models = std::move(models);
    return entry;
}

// Fills only the address and the model list. Tests then set the other columns (added, pinned,
// windows, input and so on) by position, so the value at index i belongs to models[i]. Changing
// the order of the models means changing each column with it.
CatalogAccount account_section(std::string address, std::vector<std::string> models)
{
    CatalogAccount account;
    account.address = std::move(address);
    account.models = std::move(models);
    return account;
}

// Single route from these tests into account_describe. It fixes the time at NOW and the marker at
// 7, an arbitrary value that must come back unchanged in the result. Extras are empty and notes
// are off unless a test asks for them, so tests about rows can also check that no notes were
// built.
AccountDescription describe(const AuthStore& store, const std::vector<CatalogAccount>& catalogs, std::string account,
                            std::vector<ExtraModel> extras = {}, ModelNotesWanted notes = ModelNotesWanted::No)
{
    return account_describe(store, catalogs, AccountDescribeRequest{std::move(account), std::move(extras), 7}, NOW,
                            notes);
}

// Reduces a description to its row names in order, for tests where only presence, order and
// merging matter.
std::vector<std::string> account_names(const AccountDescription& description)
{
    std::vector<std::string> names;
    for (const AccountModelRow& row : description.models)
        names.push_back(row.name);
    return names;
}

TEST(DescribeAccount, AccountsWithoutModelsGiveOnlyTheirLine)
{
    struct Case {
        std::string account;
        std::string note;
    };
    // The two cases with an empty note are an address that is not accepted, "openai/Bad", and an
    // empty one. The others belong to services without chat models, where the note is the whole
    // answer.
    const std::vector<Case> cases = {
        {"openai/Bad", ""},
        {"", ""},
        {"firecrawl/work", "Web-only account: configure the search chain in Session preferences"},
        {"rucaptcha", "Web-only account: configure the search chain in Session preferences"},
        {"linear/team", "Linear account: the workspace's issues; no chat models"},
    };
    // Both sections hold a model on purpose: "firecrawl/work" matches by its full address and
    // "linear" by its provider, yet neither may produce a row.
    const std::vector<CatalogAccount> catalogs = {account_section("firecrawl/work", {"m"}), account_section("linear", {"m"})};
    // The UI language is state shared by the whole process, so it is saved here and put back after
    // the loop. Otherwise later tests would run in Russian.
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian); // these lines stay English
    for (const Case& c : cases) {
        AccountDescription expected;
        expected.source_note = c.note;
        expected.marker = 7;
        // Compares the whole description with one where just the note and marker are set. A stray
        // row, note, date or subscription flag would therefore fail too.
        EXPECT_EQ(describe(AuthStore{}, catalogs, c.account), expected) << c.account;
    }
    state::set_ui_language(before);
}

TEST(DescribeAccount, RowsComeInTheirOrderOnceEach)
{
    AuthStore store;
    // Entries are matched by full key, and the first match wins. "deepseek/other" shares the
    // provider but must not lend its "x-other", and the second "deepseek/work" entry must not add
    // "never-read".
    store.entries = {entry_with_models("deepseek/other", {"x-other"}),
                     entry_with_models("deepseek/work", {"r-1", "deepseek-flash"}),
                     entry_with_models("deepseek/work", {"never-read"})};
    // Repeats "r-1" and "deepseek-flash", which are already listed as recent models, so the merge
    // by name is exercised. The remaining rows must follow in a different order from this one: the
    // dated model first, then the pinned ones.
    CatalogAccount own = account_section("deepseek/work", {"c-1", "r-1", "c-2", "p-1", "deepseek-flash"});
    // Zero means no date, so only "c-1" gets a date tag. The pins in the next column then fall on
    // "c-2" and "p-1", which have no date and show "added".
    own.added = {RELEASED, 0, 0, 0, 0};
    own.pinned = {0, 0, 1, 1, 0};
    // Three days and five seconds back: the age counts whole days, so the remainder is dropped and
    // the result is 3.
    own.updated = NOW - 3 * DAY - 5;
    // The provider-wide section comes first in the list, yet the section with the exact address is
    // the one used. "from-provider-section" must not appear among the rows.
    const std::vector<CatalogAccount> catalogs = {account_section("deepseek", {"from-provider-section"}), own};
    // An extra for a model already listed completes its row without retagging it: "r-1" stays
    // "recent" but gains 64k and the limit 9. A new extra is appended with its label as the tag,
    // or "subscription" when the label is empty, as for "e-1".
    const AccountDescription described =
        describe(store, catalogs, "deepseek/work",
                 {{"r-1", "ignored label", 64000, 9}, {"e-1", "", 0, 0}, {"e-2", "beta", 2000000, 3}});
    const std::vector<AccountModelRow> expected = {
        {"r-1", "recent", "64k", "", 9, false},
        // The provider's default is already a recent model: listed once, tagged recent.
        {"deepseek-flash", "recent", "1M", "", 0, false},
        {"c-1", "21.09.26", "", "", 0, false},
        {"c-2", "added", "", "", 0, false},
        {"p-1", "added", "", "", 0, false},
        {"e-1", "subscription", "", "", 0, false},
        {"e-2", "beta", "2M", "", 3, false},
    };
    EXPECT_EQ(described.models, expected);
    EXPECT_TRUE(described.catalog_dated);
    EXPECT_EQ(described.catalog_age_days, 3u);
    EXPECT_EQ(described.marker, 7);
    EXPECT_FALSE(described.subscription_models);
    EXPECT_EQ(described.source_note, "Key saved; server acceptance not checked");
    EXPECT_TRUE(described.notes.empty());
}

TEST(DescribeAccount, AddedMarksTagOnlyRowsWithoutATag)
{
    // Antigravity names lose their effort suffix before the marks are matched, too.
    AuthStore store;
    store.entries = {entry_with_models("antigravity/a", {"r-high"})};
    // After the suffixes go, the two "gemini-4-neon" variants fall into one row and "r-low" joins
    // the recent "r". Marks on any variant then compete for a single tag.
    CatalogAccount own = account_section("antigravity/a", {"gemini-4-neon-low", "gemini-4-neon-high", "r-low", "solo-medium"});
    own.added = {RELEASED, 0, 0, 0};
    // The pin on "gemini-4-neon-high" loses to the date its "-low" twin brought, and the pin on
    // "r-low" loses to "recent". Only "solo" has no tag yet, so only it becomes "added".
    own.pinned = {0, 1, 1, 1};
    const AccountDescription described = describe(store, {own}, "antigravity/a");
    // Compares name and tag alone, leaving out contexts and limits, which are not the subject
    // here.
    std::vector<std::pair<std::string, std::string>> tags;
    for (const AccountModelRow& row : described.models)
        tags.emplace_back(row.name, row.tag);
    EXPECT_EQ(tags, (std::vector<std::pair<std::string, std::string>>{
                        {"r", "recent"},
                        {"gemini-3-flash", "default"},
                        {"gemini-4-neon", "21.09.26"},
                        {"solo", "added"},
                    }));
    // Release dates of single models do not make the catalog dated; that depends on the section's
    // own update time, which is left unset here.
    EXPECT_FALSE(described.catalog_dated);
}

TEST(DescribeAccount, DatesNeedAFullDateColumn)
{
    CatalogAccount short_dates = account_section("mistral", {"a", "b"});
    // One date for two models. A column whose length differs from the model list is ignored as a
    // whole, so even "a", which does have a value, stays untagged.
    short_dates.added = {RELEASED};
    short_dates.updated = NOW + DAY; // a time ahead gives age 0
    const AccountDescription described = describe(AuthStore{}, {short_dates}, "mistral/work");
    EXPECT_EQ(described.models, (std::vector<AccountModelRow>{{"a", "", "", "", 0, false}, {"b", "", "", "", 0, false}}));
    EXPECT_TRUE(described.catalog_dated);
    // The times are unsigned, so a plain NOW - updated would wrap to a huge age here. The result
    // has to stop at 0.
    EXPECT_EQ(described.catalog_age_days, 0u);
    // The provider's section counts for dates and age, but not for "added" pins.
    CatalogAccount pinned = account_section("mistral", {"a"});
    pinned.pinned = {1};
    EXPECT_EQ(describe(AuthStore{}, {pinned}, "mistral/work").models,
              (std::vector<AccountModelRow>{{"a", "", "", "", 0, false}}));
    EXPECT_FALSE(describe(AuthStore{}, {pinned}, "mistral/work").catalog_dated);
}

TEST(DescribeAccount, CatalogRowsGiveContextPriceAndImages)
{
    CatalogAccount catalog = account_section("openrouter", {"wide", "plain", "cheap:free", "paid:free", "seen", "zero-window"});
    // Read down the columns for one model: "wide" has a window of 200000 that can grow to 1000000
    // and shows "200k/1M". "plain" has equal values, so just "128k" is shown. "seen" has no widest
    // value and shows "32k".
    catalog.windows = {200000, 128000, 0, 0, 32000, 0};
    catalog.widest = {1000000, 128000, 0, 0, 0, 0};
    // Prices are millionths of a dollar per million tokens, so 3000000 reads as "$3". With both
    // prices zero, the ":free" ending gives "free". "paid:free" has an input price, so the figures
    // win over its name: "$0.1/$0".
    catalog.input = {3000000, 0, 0, 100000, 0, 0};
    catalog.output = {15000000, 0, 0, 0, 0, 0};
    catalog.images = {1, 0, 0, 0, 1, 0};
    catalog.room = {64000, 0, 0, 0, 8192, 0};
    // The extra for "seen" shows which side wins on each field: its limit 42 replaces the
    // catalog's 8192, its zero context leaves "32k" alone, and its label "live" does not displace
    // the "images" tag.
    const AccountDescription described = describe(AuthStore{}, {catalog}, "openrouter", {{"seen", "live", 0, 42}},
                                                  ModelNotesWanted::Yes);
    const std::vector<AccountModelRow> expected = {
        {"wide", "images", "200k/1M", "$3/$15", 64000, false},
        {"plain", "", "128k", "", 0, false},
        {"cheap:free", "", "", "free", 0, false},
        {"paid:free", "", "", "$0.1/$0", 0, false},
        {"seen", "images", "32k", "", 42, false},
        {"zero-window", "", "", "", 0, false},
    };
    EXPECT_EQ(described.models, expected);
    // Notes run parallel to the rows, one per model in the same order. This has to be a fatal
    // check, because the lines below index into the notes.
    ASSERT_EQ(described.notes.size(), expected.size());
    EXPECT_EQ(described.notes[0].model, "wide");
    // The five lines have fixed positions: build, context, access, images, price. Token counts are
    // written in full here, while the suggested command uses the short form in lower case, "1m"
    // for 1000000.
    EXPECT_EQ(described.notes[0].lines,
              (std::array<std::string, 5>{
                  "This build: conversational tools supported by the adapter",
                  "Context: 200000 tokens, up to 1000000 — /context window 1m (provider catalog)",
                  "Account access: unverified; a catalog entry is not an entitlement",
                  "Images: taken in (provider catalog); reasoning not verified",
                  "Price: $3 read · $15 written per million tokens (provider catalog)",
              }));
    EXPECT_EQ(described.notes[1].lines[1], "Context: 128000 tokens (provider catalog)");
    EXPECT_EQ(described.notes[1].lines[3], "Model-specific tools, images and reasoning: not verified");
    EXPECT_EQ(described.notes[1].lines[4], "Price: unknown; a subscription does not imply unlimited use");
    // One known price is enough to print both sides, so the zero output price appears as "$0" and
    // not as unknown.
    EXPECT_EQ(described.notes[3].lines[4], "Price: $0.1 read · $0 written per million tokens (provider catalog)");
    EXPECT_EQ(described.notes[4].lines[1], "Context: 32000 tokens (provider catalog)");
    EXPECT_EQ(described.notes[5].lines[1], "Context: unknown");
}

TEST(DescribeAccount, ProviderSpecifics)
{
    // Subscriptions list no catalog models, whatever models.toml holds.
    for (const std::string account : {"codex", "claude-code/a"}) {
        const AccountDescription described = describe(AuthStore{}, {account_section(account, {"c-1", "c-2"})}, account);
        EXPECT_TRUE(described.subscription_models) << account;
        // The one expected row is the provider's default, even though the section's address equals
        // the account's.
        const std::string default_model = account == "codex" ? "gpt-6-astra" : "claude-sonnet-5";
        EXPECT_EQ(account_names(described), std::vector<std::string>{default_model}) << account;
    }
    // Antigravity names lose their effort suffix, and the variants become one row.
    AuthStore store;
    store.entries = {entry_with_models("antigravity", {"gemini-4-neon-high"})};
    // "gpt-oss-120b" shows that only effort endings are cut: "120b" also follows a hyphen but
    // stays. The default sits between the recent row and the remaining catalog row.
    EXPECT_EQ(account_names(describe(store, {account_section("antigravity", {"gemini-4-neon-low", "gemini-4-neon-high", "gpt-oss-120b"})},
                                "antigravity")),
              (std::vector<std::string>{"gemini-4-neon", "gemini-3-flash", "gpt-oss-120b"}));
    // "clef" is the cloudflare row; unknown providers have no default.
    EXPECT_EQ(account_names(describe(AuthStore{}, {}, "clef/x")), std::vector<std::string>{});
    // A provider the program does not know still lists what its catalog section holds, without a
    // default row in front.
    EXPECT_EQ(account_names(describe(AuthStore{}, {account_section("nosuch", {"m"})}, "nosuch")), std::vector<std::string>{"m"});
    // Documented windows fill an empty context, also through a regional twin of the provider.
    EXPECT_EQ(describe(AuthStore{}, {account_section("moonshot-cn", {"kimi-k3.1-pro"})}, "moonshot-cn").models,
              (std::vector<AccountModelRow>{{"kimi-k3", "default", "1M", "", 0, true},
                                            {"kimi-k3.1-pro", "", "1M", "", 0, false}}));
}

TEST(DescribeAccount, BuildNotesNameWhatServesTheModel)
{
    struct Case {
        std::string account;
        std::string model;
        std::string line;
    };
    // The deciding part varies. For "typesafe" or "cursor" it is the provider, while "openrouter"
    // and "cloudflare" are also judged by model: "clef-flash" is a permission checker, "other" is
    // not.
    const std::vector<Case> cases = {
        {"nosuch", "m", "This build: provider support unknown"},
        {"agy-cli/a", "m", "This build: external Antigravity CLI (`agy`) executes tools under its own permissions"},
        {"typesafe", "m", "This build: permission checker only, not a working model"},
        {"openrouter", "respan/x", "This build: permission checker only, not a working model"},
        {"clef", "clef-flash", "This build: permission checker only, not a working model"},
        {"cloudflare", "other", "This build: conversational tools supported by the adapter"},
        {"cursor", "m", "This build: turns and tools over Cursor's Run; no attachments, effort levels or output limit"},
        {"anthropic", "m", "This build: conversational tools supported by the adapter"},
    };
    for (const Case& c : cases) {
        // There is no catalog, so the model enters the list as an extra. Its context of 0 is what
        // makes the second line read "Context: unknown".
        const AccountDescription described =
            describe(AuthStore{}, {}, c.account, {{c.model, "", 0, 0}}, ModelNotesWanted::Yes);
        // A provider default may come before the model under test, so its note is looked up by
        // name. The flag makes the case fail if no note matches; without it the loop could pass
        // without checking anything.
        bool seen = false;
        for (const ModelNotes& notes : described.notes)
            if (notes.model == c.model) {
                EXPECT_EQ(notes.lines[0], c.line) << c.account;
                EXPECT_EQ(notes.lines[1], "Context: unknown") << c.account;
                seen = true;
            }
        EXPECT_TRUE(seen) << c.account;
        EXPECT_EQ(described.notes.size(), described.models.size()) << c.account;
    }
}

TEST(DescribeAccount, NotesSpeakTheUiLanguage)
{
    CatalogAccount catalog = account_section("deepseek", {"m"});
    // The smallest round values that show both forms: the Russian line prints 2000 in full and
    // "2k" in the command.
    catalog.windows = {1000};
    catalog.widest = {2000};
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian);
    const AccountDescription described = describe(AuthStore{}, {catalog}, "deepseek", {}, ModelNotesWanted::Yes);
    // Restored before the assertions, since a failing ASSERT leaves the function at once and would
    // skip a later restore.
    state::set_ui_language(before);
    // The first note belongs to the provider's default model and the second to "m", hence the
    // index 1 below.
    ASSERT_EQ(described.notes.size(), 2u);
    EXPECT_EQ(described.notes[1].lines[1], "Контекст: 1000 токенов, до 2000 — /context window 2k (каталог провайдера)");
    EXPECT_EQ(described.models[0].tag, "default"); // tags are data, never translated
}

} // namespace
} // namespace quarnel::accounts
