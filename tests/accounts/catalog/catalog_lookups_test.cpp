// Look-ups over loaded models.toml sections and the record of a learned context window.
#include "accounts/catalog/lookups.h"

#include "state/fs/text_file.h"
#include "state/fs/atomic_write.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::accounts {
namespace {

// Checks the look-ups that answer from catalog sections held in memory, and the one call that
// writes a learned window to models.toml. A section is a list of models with parallel columns, so
// the value at an index belongs to the model at that index. An address is looked up by its exact
// section first, then by the provider's section, the part before the slash. The writing test puts
// a file into a temporary directory, records a window, and reads the result back through the same
// look-ups.
CatalogAccount section(std::string address, std::vector<std::string> models)
{
    CatalogAccount s;
    s.address = std::move(address);
    s.models = std::move(models);
    return s;
}

// Copies the span into a vector, so that it can be compared with the expected vector.
std::vector<std::string> listed(std::span<const std::string> models) { return {models.begin(), models.end()}; }

TEST(CatalogLookups, SectionChoiceExactElseProvider)
{
    CatalogAccount main = section("openai", {"a-1", "b-1"});
    // Column values pair with models by position: a-1 has 100 and b-1 has 200.
    main.windows = {100, 200};
    CatalogAccount work = section("openai/work", {"b-1"});
    work.windows = {300};
    CatalogAccount empty = section("openai/empty", {});
    const std::vector<CatalogAccount> sections = {main, work, empty};
    const struct {
        std::string_view address;
        std::vector<std::string> models;
        uint64_t b_window; // 0: no entry for b-1
    } cases[] = {
        {"openai/work", {"b-1"}, 300},
        {"openai/home", {"a-1", "b-1"}, 200},
        {"openai", {"a-1", "b-1"}, 200},
        {"openai/empty", {}, 0}, // an exact section with no models hides the provider's
        {"xai", {}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(listed(catalog_account_models(sections, c.address)), c.models) << c.address;
        const auto entry = catalog_model_entry(sections, c.address, "b-1");
        EXPECT_EQ(entry ? entry->windows : 0, c.b_window) << c.address;
        if (entry) {
            EXPECT_TRUE(entry->in_catalog);
            EXPECT_EQ(entry->name, "b-1");
        }
    }
    // The fallback picks a section, not a model: openai/work exists, so the a-1 listed under
    // openai is not consulted.
    EXPECT_FALSE(catalog_model_entry(sections, "openai/work", "a-1"));
}

TEST(CatalogLookups, OnlyValidColumnsCount)
{
    CatalogAccount s = section("x", {"m-1", "m-2"});
    // One value for two models makes the column the wrong length, so the whole column is ignored
    // and m-1 reads 0 rather than 5.
    s.windows = {5};
    s.accepted = {7, 8};
    // The unknown marker reads back as nullopt, while a stored 0 is a real answer of zero.
    s.searches = {CATALOG_SEARCHES_UNKNOWN, 0};
    // Any nonzero mark counts as set; the 9 here makes m-2 take images.
    s.images = {0, 9};
    // Zero stands for no recorded time, so the look-up gives nullopt, the same as for an address
    // without a section.
    s.updated = 0;
    const std::vector<CatalogAccount> sections = {s};
    const auto m1 = catalog_model_entry(sections, "x", "m-1");
    const auto m2 = catalog_model_entry(sections, "x", "m-2");
    ASSERT_TRUE(m1 && m2);
    EXPECT_EQ(m1->windows, 0u);
    EXPECT_EQ(m2->accepted, 8u);
    EXPECT_EQ(m1->searches, std::nullopt);
    EXPECT_EQ(m2->searches, std::optional<uint64_t>(0));
    EXPECT_TRUE(m2->images);
    EXPECT_EQ(catalog_model_accepted(sections, "x/y", "m-1"), 7u);
    EXPECT_EQ(catalog_model_accepted(sections, "x", "none"), 0u);
    EXPECT_EQ(catalog_account_updated(sections, "x"), std::nullopt);
    EXPECT_EQ(catalog_account_updated({section("x", {})}, "y"), std::nullopt);
    CatalogAccount t = section("x", {});
    t.updated = 99;
    EXPECT_EQ(catalog_account_updated({t}, "x/work"), std::optional<uint64_t>(99));
}

TEST(CatalogLookups, CheapestListingAcrossAccounts)
{
    // Builds a section with one model, so each price column needs exactly one value to be valid.
    auto priced = [](std::string address, std::string model, uint64_t input, uint64_t output, uint64_t cached) {
        CatalogAccount s = section(std::move(address), {std::move(model)});
        s.input = {input};
        s.output = {output};
        s.cached = {cached};
        return s;
    };
    // With equal inputs of 2000000 the listing with output 1 wins over the one with output 2. An
    // input price of 0 still counts when the output is 800000, but a listing with both at 0 is no
    // price at all, even with 7 for cached. A listing may carry a provider prefix such as openai/
    // or ~openai/, whereas gpt-6-mini and gpt-6/x are other models.
    const struct {
        std::vector<CatalogAccount> sections;
        std::optional<CatalogPrices> found;
    } cases[] = {
        {{priced("a", "gpt-6", 2000000, 1, 0), priced("b", "gpt-6", 1500000, 2, 3)}, CatalogPrices{1500000, 2, 3}},
        {{priced("a", "gpt-6", 2000000, 1, 0), priced("b", "~openai/gpt-6", 2000000, 2, 3)},
         CatalogPrices{2000000, 1, 0}},
        {{priced("a", "gpt-6", 2000000, 1, 0), priced("b", "openai/gpt-6", 1500000, 2, 3),
          priced("c", "gpt-6", 0, 800000, 0)},
         CatalogPrices{0, 800000, 0}},
        {{priced("a", "gpt-6", 0, 0, 7)}, std::nullopt},
        {{priced("a", "gpt-6-mini", 1, 1, 1), priced("b", "gpt-6/x", 1, 1, 1)}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(catalog_find_model(c.sections, "gpt-6"), c.found);
    // gpt-6 does not match a wanted openai/gpt-6.
    EXPECT_EQ(catalog_find_model({priced("a", "gpt-6", 1, 1, 1)}, "openai/gpt-6"), std::nullopt);
}

TEST(CatalogLookups, RowsOfAProviderSectionLoseTheirPins)
{
    // Both models are pinned, but only m-1 has another fact, its window of 64000.
    CatalogAccount s = section("openai", {"m-2", "m-1"});
    s.pinned = {1, 1};
    s.windows = {0, 64000};
    const std::vector<CatalogAccount> sections = {s};
    // The section is borrowed from the provider, so the pins are dropped; m-2 then has nothing
    // left to tell and its row goes too.
    const auto home = catalog_account_rows(sections, "openai/home");
    ASSERT_EQ(home.size(), 1u);
    EXPECT_EQ(home[0].name, "m-1");
    EXPECT_FALSE(home[0].pinned);
    // Asked for by its own address, the same section keeps both rows and their pins.
    const auto own = catalog_account_rows(sections, "openai");
    ASSERT_EQ(own.size(), 2u);
    EXPECT_TRUE(own[0].pinned && own[1].pinned);
}

struct WindowDir {
    quarnel::test::TempDir dir;
    // A failed ASSERT here returns from put alone and not from the calling test.
    void put(std::string_view text) const { ASSERT_TRUE(state::write_file_atomic(dir / "models.toml", text)); }
    // A file that cannot be read gives "<missing>", which then shows up in the failed comparison.
    std::string text() const { return state::read_text_file((dir / "models.toml").string(), 1 << 20).value_or("<missing>"); }
};

TEST(CatalogLookups, RecordWindowWritesOnlyWhatIsNewAndBelievable)
{
    // m-2 has a window of 1000 with 500 accepted; m-1 has no known window but has already accepted
    // a prompt of 800.
    const std::string file = "version = 1\n[\"openai\"]\nupdated = 50\nmodels = [\"m-2\", \"m-1\"]\n"
                             "windows = [1000, 0]\naccepted = [500, 800]\npinned = [1, 0]\n";
    // For m-1 a window of 700 contradicts the 800 already accepted and is refused, while 900 is
    // believable. A model that is not listed, such as new-3, is added.
    const struct {
        std::string address;
        std::string model;
        uint64_t window;
        bool written;
    } cases[] = {
        {"openai", "m-2", 1000, false}, // already stored
        {"openai", "m-1", 700, false},  // below an accepted prompt
        {"openai", "m-1", 900, true},
        {"openai", "new-3", 2000, true},
        {"openai/home", "m-1", 4000, true},
    };
    for (const auto& c : cases) {
        // A new directory for each case keeps one case's write out of the next.
        WindowDir d;
        d.put(file);
        auto r = catalog_record_window(d.dir.path(), c.address, c.model, c.window);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(*r, c.written) << c.model << " " << c.window;
        if (!c.written) {
            // The text is compared byte for byte, so a rewrite with the same meaning would fail
            // too.
            EXPECT_EQ(d.text(), file);
            continue;
        }
        const auto sections = models_catalog_read_or_empty(d.dir.path());
        const auto entry = catalog_model_entry(sections, c.address, c.model);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->windows, c.window);
        // Learning a window is no refresh of the list, so the time stays 50, also when asked
        // through openai/home.
        EXPECT_EQ(catalog_account_updated(sections, c.address), std::optional<uint64_t>(50));
    }
    // An account without a section of its own gets one with the provider's models, unpinned.
    WindowDir d;
    d.put(file);
    ASSERT_TRUE(catalog_record_window(d.dir.path(), "openai/home", "m-1", 4000));
    const auto sections = models_catalog_read_or_empty(d.dir.path());
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[1].address, "openai/home");
    EXPECT_EQ(sections[1].models, (std::vector<std::string>{"m-2", "m-1"}));
    // With the only pin dropped, the column is left out rather than filled with zeros.
    EXPECT_EQ(sections[1].pinned, std::vector<uint64_t>{});
    // The 4000 went into the account's own section; the provider's m-1 still has 0.
    EXPECT_EQ(sections[0].windows, (std::vector<uint64_t>{1000, 0}));

    WindowDir broken;
    // An unsupported version makes the record fail with an error, and the file keeps its text.
    broken.put("version = 3\n");
    EXPECT_FALSE(catalog_record_window(broken.dir.path(), "openai", "m", 5).has_value());
    EXPECT_EQ(broken.text(), "version = 3\n");
}

// The images and decides marks as yes, no or unknown: a section where no model carries the images
// mark says nothing of images, while decides answers no there.
TEST(CatalogLookups, ImagesAndDecidesMarks)
{
    CatalogAccount marked = section("openrouter", {"see", "blind", "unlisted-column"});
    // Since "see" carries the mark, the 0 of "blind" is a real no and not an unknown.
    marked.images = {1, 0, 0};
    marked.decides = {0, 1, 0};
    CatalogAccount unmarked = section("openrouter/none", {"a"});
    unmarked.images = {0};
    unmarked.decides = {0};
    CatalogAccount broken = section("openrouter/broken", {"a", "b"});
    // One value for two models: the column is ignored, so even "a", whose mark is 1, stays
    // unknown. There is no decides column at all, which also means unknown.
    broken.images = {1};
    const std::vector<CatalogAccount> sections = {marked, unmarked, broken};
    const struct {
        std::string_view address;
        std::string_view model;
        std::optional<bool> images;
        std::optional<bool> decides;
    } cases[] = {
        {"openrouter", "see", true, false},
        {"openrouter", "blind", false, true},
        {"openrouter/other", "blind", false, true}, // the provider's section stands in
        {"openrouter", "missing", std::nullopt, std::nullopt},
        {"openrouter/none", "a", std::nullopt, false},
        {"openrouter/broken", "a", std::nullopt, std::nullopt},
        {"xai", "see", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(catalog_model_takes_images(sections, c.address, c.model), c.images) << c.address << " " << c.model;
        EXPECT_EQ(catalog_model_decides(sections, c.address, c.model), c.decides) << c.address << " " << c.model;
    }
}

} // namespace
} // namespace quarnel::accounts
