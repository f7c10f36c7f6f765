// The command-line side's small services: the text of a refused memory write, the session's
// credentials read once, and the image providers' preparer over the settings and auth.json.
#include "agent/utils/cli_side.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

TEST(MemoryWriteErrorText, MessagesAndConflictsReadAsThePersonSeesThem)
{
    // A conflict lists the key, the scope, the revision, the text held now and the creation flag.
    // Without a text it reads as deleted; with a text, the flag chooses between "holds a fact
    // already" and "was changed meanwhile". Revision 4294967295 is the largest 32-bit unsigned
    // value and must not come out as -1.
    const std::vector<std::pair<MemoryWriteError, std::string>> cases = {
        {{std::string("the memory file is locked by another process")}, "the memory file is locked by another process"},
        {{MemoryWriteConflict{"editor", MemoryScope::Project, 4, std::nullopt, false}},
         "`editor` was deleted meanwhile (project, revision 4)"},
        // Deleted wins over the creation flag: there is no text to show.
        {{MemoryWriteConflict{"editor", MemoryScope::Global, 4, std::nullopt, true}},
         "`editor` was deleted meanwhile (global, revision 4)"},
        {{MemoryWriteConflict{"editor", MemoryScope::Global, 1, "uses helix", true}},
         "`editor` holds a fact already (global, revision 1): uses helix"},
        {{MemoryWriteConflict{"style", MemoryScope::Project, 4294967295u, "tabs", false}},
         "`style` was changed meanwhile (project, revision 4294967295 now): tabs"},
        // Any scope byte other than 0 reads as global.
        {{MemoryWriteConflict{"k", static_cast<MemoryScope>(7), 2, "", false}},
         "`k` was changed meanwhile (global, revision 2 now): "},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(memory_write_error_text(error), text);
}

TEST(CredentialsCell, IsFilledOnceAndNothingIsNotTriedAgain)
{
    CredentialsCell cell;
    EXPECT_FALSE(cell.filled());
    int loads = 0;
    // Both loaders count into the same variable, so the final count of 1 proves that the second
    // one did not run.
    auto none = [&]() -> std::optional<accounts::AuthStore> {
        ++loads;
        return std::nullopt;
    };
    EXPECT_EQ(cell.get_or_fill(none), nullptr);
    EXPECT_TRUE(cell.filled());
    auto some = [&]() -> std::optional<accounts::AuthStore> {
        ++loads;
        return accounts::AuthStore{};
    };
    // The cell remembers that the first load found nothing: the answer stays null although this
    // loader would have supplied a store.
    EXPECT_EQ(cell.get_or_fill(some), nullptr);
    EXPECT_EQ(loads, 1);
}

TEST(CredentialsCell, ConcurrentFirstUsersShareTheOneStore)
{
    CredentialsCell cell;
    // The counter is atomic so that a cell that wrongly ran the loader in two threads would show
    // up as a count of 2 and not as a data race.
    std::atomic<int> loads = 0;
    auto load = [&]() -> std::optional<accounts::AuthStore> {
        ++loads;
        accounts::AuthStore store;
        store.path = "auth.json";
        return store;
    };
    // The vector gets its full size before the threads start, so each thread writes its own
    // element and nothing is reallocated under them.
    std::vector<std::shared_ptr<const accounts::AuthStore>> seen(8);
    std::vector<std::thread> users;
    // The index is captured by value because the loop goes on changing it; the other captures
    // outlive the threads, which are joined below.
    for (size_t i = 0; i < seen.size(); ++i)
        users.emplace_back([&, i] { seen[i] = cell.get_or_fill(load); });
    // Joining makes the threads' writes visible to the checks below, and destroying a thread that
    // is still joinable would end the program.
    for (std::thread& user : users)
        user.join();
    EXPECT_EQ(loads.load(), 1);
    // Eight null pointers would also equal one another, so the first is checked for null before
    // the comparison.
    ASSERT_NE(seen[0], nullptr);
    // Comparing shared pointers compares addresses, so equal copies of the store would fail here.
    for (const auto& store : seen)
        EXPECT_EQ(store, seen[0]);
}

TEST(ImageProvidersPreparer, IsMadeUnlessTheSettingIsOffAndPassesTheSettingAsWritten)
{
    struct Case {
        state::ImageProviders image;
        std::optional<std::string> image_model;
        bool made;
    };
    // The blanks around the second model name must survive, since the preparer hands the setting
    // on untrimmed. In the third case a model is set, yet Off still prevents the preparer.
    const std::vector<Case> cases = {
        {{state::ListChoiceKind::Auto, {}}, std::nullopt, true},
        {{state::ListChoiceKind::List, {"qwen-image-3.0-pro@alibaba", "custom/orcarouter"}}, " gpt-image ", true},
        {{state::ListChoiceKind::Off, {}}, "gpt-image", false},
    };
    for (const Case& c : cases) {
        state::Settings settings;
        settings.image = c.image;
        settings.image_model = c.image_model;
        auto cell = std::make_shared<CredentialsCell>();
        const std::optional<ImageProvidersPreparer> preparer = image_providers_preparer_make(settings, cell, nullptr);
        ASSERT_EQ(preparer.has_value(), c.made);
        if (!preparer)
            continue;
        EXPECT_EQ(preparer->image, c.image);
        EXPECT_EQ(preparer->image_model, c.image_model);
        // It must be the very same cell, not a copy, so that credentials loaded by the preparer
        // are there for the cell's other users.
        EXPECT_EQ(preparer->credentials, cell);
    }
}

// Creates the parent directories first, because ofstream does not, and closes the file within the
// statement, so a reader that follows sees the whole text.
void side_write_file(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(ImageProvidersPreparer, FillsTheSessionsCredentialsFromTheConfigurationDirectory)
{
    // Three directories stand in for the configuration home: good holds two accounts, bad holds
    // JSON cut off after a colon, and empty has the quarnel directory without an auth.json.
    quarnel::test::TempDir home;
    side_write_file(home / "good/quarnel/auth.json",
               R"({"providers":{"openai":{"type":"api-key","key":"sk-1"},"google/work":{"type":"api-key","key":"g"}}})");
    side_write_file(home / "bad/quarnel/auth.json", "{\"providers\":");
    fs::create_directories(home / "empty/quarnel");

    struct Case {
        std::string name;
        state::InjectedEnv::Vars vars;
        bool has_store;
        size_t entries;
    };
    // A missing or malformed file still yields a store, with no entries, while having no
    // configuration directory yields no store at all. The cell counts as filled in each case, so
    // the lookup is not repeated.
    const std::vector<Case> cases = {
        {"readable", {{"XDG_CONFIG_HOME", (home / "good").string()}}, true, 2},
        {"missing auth.json", {{"XDG_CONFIG_HOME", (home / "empty").string()}}, true, 0},
        // A damaged file gives what read of it (here nothing), with the damage named.
        {"malformed auth.json", {{"XDG_CONFIG_HOME", (home / "bad").string()}}, true, 0},
        {"no configuration directory", {}, false, 0},
    };
    for (const Case& c : cases) {
        auto cell = std::make_shared<CredentialsCell>();
        auto env = std::make_shared<const state::InjectedEnv>(c.vars);
        Result<accounts::ImageProviderSet> gathered =
            image_providers_prepare({std::nullopt, state::ImageProviders{}, cell, env});
        // The stored API-key accounts become the candidates, in provider order.
        ASSERT_TRUE(gathered) << c.name;
        std::vector<std::string> names;
        for (const accounts::ImageProviderCandidate& candidate : gathered->candidates)
            names.push_back(candidate.name);
        // The file lists openai first, so this order shows that candidates do not simply follow
        // the file.
        const std::vector<std::string> expected =
            c.entries == 2 ? std::vector<std::string>{"google/work", "openai"} : std::vector<std::string>{};
        EXPECT_EQ(names, expected) << c.name;
        EXPECT_TRUE(cell->filled()) << c.name;
        // With a loader that returns nothing, this call just reads the cell: a filled cell does
        // not run the loader, and an unfilled one would give null and fail the cases that expect a
        // store.
        const std::shared_ptr<const accounts::AuthStore> store = cell->get_or_fill([] { return std::optional<accounts::AuthStore>(); });
        ASSERT_EQ(store != nullptr, c.has_store) << c.name;
        if (store) {
            EXPECT_EQ(store->entries.size(), c.entries) << c.name;
            EXPECT_EQ(store->damage.has_value(), c.name == "malformed auth.json") << c.name;
        }
    }
}

TEST(ImageProvidersPreparer, AFilledCellIsNotReadAgain)
{
    quarnel::test::TempDir home;
    auto cell = std::make_shared<CredentialsCell>();
    accounts::AuthStore earlier;
    // The path serves as a mark: it tells this store from one loaded out of the valid auth.json
    // written below, which the preparer could find through XDG_CONFIG_HOME.
    earlier.path = "earlier";
    cell->get_or_fill([&] { return std::optional<accounts::AuthStore>(earlier); });
    side_write_file(home / "quarnel/auth.json", R"({"providers":{"openai":{"type":"api-key","key":"sk-1"}}})");
    auto env = std::make_shared<const state::InjectedEnv>(state::InjectedEnv::Vars{{"XDG_CONFIG_HOME", home.path().string()}});
    (void)image_providers_prepare({std::nullopt, state::ImageProviders{}, cell, env});
    EXPECT_EQ(cell->get_or_fill([] { return std::optional<accounts::AuthStore>(); })->path, "earlier");
}

TEST(ImageProviderSet, OffGivesTheEmptySetWithoutReadingAnything)
{
    // An environment key, a stored account and a model name are all supplied, so the empty result
    // can come only from the Off setting.
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"GEMINI_API_KEY", "g"}});
    accounts::AuthEntry entry;
    entry.key = "openai";
    entry.credential = accounts::ApiKeyCredential{"sk"};
    const std::vector<accounts::AuthEntry> entries = {entry};
    EXPECT_EQ(accounts::image_providers_collect(env, entries, state::ImageProviders{state::ListChoiceKind::Off, {}}, "gpt-image"),
              accounts::ImageProviderSet{});
}

} // namespace
} // namespace quarnel::agent
