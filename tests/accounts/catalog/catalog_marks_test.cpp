// Speed tiers, the trusted window and pinning a model to an account's section of models.toml.
#include "accounts/catalog/catalog_marks.h"

#include "accounts/catalog/lookups.h"
#include "state/fs/atomic_write.h"
#include "state/fs/text_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::accounts {
namespace {

// Checks which speed tiers an account offers for a model, when a context window is trusted, and
// how a model is pinned. The first two are worked out from sections in memory, where each column
// runs parallel to the models. Pinning works on a models.toml in a temporary directory: the test
// writes the file, pins, and then compares the raw text or reads the sections back through the
// look-ups.
CatalogAccount marks_section(std::string address, std::vector<std::string> models)
{
    CatalogAccount s;
    s.address = std::move(address);
    s.models = std::move(models);
    return s;
}

TEST(CatalogMarks, SpeedTiersByProvider)
{
    CatalogAccount claude = marks_section("anthropic", {"claude-opus-4-8", "claude-opus-4-9", "claude-opus-4-7", "claude-sonnet-5"});
    // Only claude-opus-4-9 carries the refusal. The section has no tiers column, so the Anthropic
    // answers rest on the model's name and this mark.
    claude.refused = {0, REFUSED_PRIORITY_BIT, 0, 0};
    CatalogAccount openai = marks_section("openai", {"fast", "both", "none"});
    // Each value is a set of bits, so one model can offer both tiers at once; 0 offers none.
    openai.tiers = {SPEED_TIER_ULTRAFAST, SPEED_TIER_PRIORITY | SPEED_TIER_ULTRAFAST, 0};
    const std::vector<CatalogAccount> catalog = {claude, openai};
    // A refusal mark of 0 is not enough by itself: claude-opus-4-7 and claude-sonnet-5 have it and
    // are still not offered priority. For openai a model without a row offers nothing, whereas
    // claude-opus-5 needs no row.
    const struct {
        std::string_view address, model, tier;
        bool offered;
    } cases[] = {
        {"anthropic", "claude-opus-4-8", "priority", true},
        {"anthropic/work", "claude-opus-4-8", "priority", true}, // the provider's section stands in
        {"claude-code", "claude-opus-5", "priority", true},      // no row: nothing refused
        {"anthropic", "claude-opus-4-9", "priority", false},     // refused bit 62
        {"anthropic", "claude-opus-4-7", "priority", false},
        {"anthropic", "claude-sonnet-5", "priority", false},
        {"anthropic", "claude-opus-4-8", "ultrafast", false},
        {"openai", "fast", "ultrafast", true},
        {"openai", "fast", "priority", false},
        {"openai/alias", "both", "priority", true},
        {"openai", "both", "standard", false},
        {"openai", "none", "priority", false},
        {"openai", "unlisted", "ultrafast", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(model_speed_tier_for_account(catalog, c.address, c.model, c.tier), c.offered)
            << c.address << " " << c.model << " " << c.tier;
    EXPECT_EQ(speed_tier_bit("priority"), 1u);
    EXPECT_EQ(speed_tier_bit("ultrafast"), 2u);
    // A name without a bit gives 0, in line with "standard" not being offered even for the model
    // that has both tiers.
    EXPECT_EQ(speed_tier_bit("standard"), 0u);
}

TEST(CatalogMarks, WindowTrustedOnlyWhenKnownAndNotBelowAccepted)
{
    CatalogAccount s = marks_section("openai", {"ok", "zero", "small"});
    // The window of 128000 covers the 64000 accepted and is trusted. For "small" an accepted
    // prompt of 2000 contradicts the 1000 stored, so the number is still returned but marked as
    // not trusted. A window of 0 means unknown.
    s.windows = {128000, 0, 1000};
    s.accepted = {64000, 0, 2000};
    const std::vector<CatalogAccount> catalog = {s};
    EXPECT_EQ(catalog_model_window(catalog, "openai", "ok"), (CatalogWindow{128000, true}));
    EXPECT_EQ(catalog_model_window(catalog, "openai", "zero"), (CatalogWindow{0, false}));
    EXPECT_EQ(catalog_model_window(catalog, "openai", "small"), (CatalogWindow{1000, false}));
    EXPECT_EQ(catalog_model_window(catalog, "openai", "missing"), (CatalogWindow{0, false}));
}

struct MarksCatalogDir {
    quarnel::test::TempDir dir;
    void put(std::string_view text) const { ASSERT_TRUE(state::write_file_atomic(dir / "models.toml", text)); }
    std::string text() const { return state::read_text_file((dir / "models.toml").string(), 1 << 20).value_or("<missing>"); }
};

TEST(CatalogMarks, PinAddsOrMarksAndLeavesAPinnedModelAlone)
{
    // m-2 starts out pinned and m-1 does not; every block below begins from this text in a
    // directory of its own.
    const std::string file = "version = 1\n[\"openai\"]\nupdated = 50\nmodels = [\"m-2\", \"m-1\"]\n"
                             "windows = [1000, 2000]\npinned = [1, 0]\n";
    {
        MarksCatalogDir d;
        d.put(file);
        const auto r = catalog_model_pin(d.dir.path(), "openai", "m-2");
        ASSERT_TRUE(r.has_value()) << r.error().message();
        // False means that nothing needed writing, which is not an error; the file keeps its exact
        // bytes.
        EXPECT_FALSE(*r);
        EXPECT_EQ(d.text(), file);
    }
    {
        MarksCatalogDir d;
        d.put(file);
        // True reports a write. Only the pin of m-1 may change: its window, the pin of m-2 and the
        // time of the last refresh have to survive.
        ASSERT_TRUE(catalog_model_pin(d.dir.path(), "openai", "m-1").value());
        const auto sections = models_catalog_read_or_empty(d.dir.path());
        const auto m1 = catalog_model_entry(sections, "openai", "m-1");
        ASSERT_TRUE(m1);
        EXPECT_TRUE(m1->pinned);
        EXPECT_EQ(m1->windows, 2000u);
        EXPECT_TRUE(catalog_model_entry(sections, "openai", "m-2")->pinned);
        EXPECT_EQ(catalog_account_updated(sections, "openai"), std::optional<uint64_t>(50));
    }
    {
        MarksCatalogDir d;
        d.put(file);
        // The model is not in the list, so pinning adds a row for it, with 0 for the window nobody
        // knows yet.
        ASSERT_TRUE(catalog_model_pin(d.dir.path(), "openai", "gpt-new-9").value());
        const auto sections = models_catalog_read_or_empty(d.dir.path());
        const auto added = catalog_model_entry(sections, "openai", "gpt-new-9");
        ASSERT_TRUE(added);
        EXPECT_TRUE(added->pinned);
        EXPECT_EQ(added->windows, 0u);
        // Looked up by name, so the check holds wherever the new row lands and would catch a
        // windows column that did not move along with the models.
        EXPECT_EQ(catalog_model_entry(sections, "openai", "m-1")->windows, 2000u);
        EXPECT_EQ(catalog_model_entry(sections, "openai", "m-2")->windows, 1000u);
        // Pinned now: a second pin changes nothing.
        const std::string after = d.text();
        EXPECT_FALSE(catalog_model_pin(d.dir.path(), "openai", "gpt-new-9").value());
        EXPECT_EQ(d.text(), after);
    }
    MarksCatalogDir broken;
    broken.put("version = 3\n");
    // A file with an unsupported version gives an error instead of false, so a caller can tell a
    // refusal from a model already pinned.
    EXPECT_FALSE(catalog_model_pin(broken.dir.path(), "openai", "m").has_value());
    EXPECT_EQ(broken.text(), "version = 3\n");
}

} // namespace
} // namespace quarnel::accounts
