// A refreshed model list stored for an account keeps the models the person keeps: a kept model the
// new list lacks stays, one that was not kept goes.
#include "accounts/catalog/fetch/catalog_notes.h"
#include "accounts/catalog/lookups.h"
#include "accounts/catalog/models_toml.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::accounts {
namespace {

CatalogModelRow store_kept_row(std::string name, bool pinned)
{
    CatalogModelRow row;
    row.name = std::move(name);
    row.pinned = pinned;
    row.windows = 128000;
    return row;
}

TEST(CatalogStoreKept, KeptModelsOutliveARefreshedList)
{
    quarnel::test::TempDir tmp;
    ASSERT_TRUE(models_catalog_store_models(
        tmp.path(), "openai", {store_kept_row("gpt-kept", true), store_kept_row("gpt-dropped", false)}, 1));
    ASSERT_TRUE(models_catalog_store_models(tmp.path(), "openai", {store_kept_row("gpt-new", false)}, 2));
    const std::vector<CatalogAccount> sections = models_catalog_read_or_empty(tmp.path());
    std::vector<std::string> models(catalog_account_models(sections, "openai").begin(),
                                    catalog_account_models(sections, "openai").end());
    std::sort(models.begin(), models.end());
    EXPECT_EQ(models, (std::vector<std::string>{"gpt-kept", "gpt-new"}));
    const std::optional<CatalogModelRow> kept = catalog_model_entry(sections, "openai", "gpt-kept");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->pinned);
    EXPECT_EQ(kept->windows, 128000u);
    // Another account's section is not consulted.
    ASSERT_TRUE(models_catalog_store_models(tmp.path(), "openai/work", {store_kept_row("gpt-other", false)}, 3));
    EXPECT_EQ(catalog_account_models(models_catalog_read_or_empty(tmp.path()), "openai/work").size(), 1u);

    // Python's own TOML reader reads the stored file the same way: both sections, their models,
    // and the kept mark beside each model.
    const quarnel::test::ProgramOutput read = quarnel::test::run_python(
        "import sys, tomllib\n"
        "d = tomllib.load(open(sys.stdin.read().strip(), 'rb'))\n"
        "for name in ('openai', 'openai/work'):\n"
        "    s = d[name]\n"
        "    marks = s.get('pinned', [0] * len(s['models']))\n"
        "    print(name, sorted(zip(s['models'], [int(m) for m in marks])))\n",
        (tmp / "models.toml").string());
    ASSERT_EQ(read.exit_code, 0) << read.err;
    EXPECT_EQ(read.out, "openai [('gpt-kept', 1), ('gpt-new', 0)]\nopenai/work [('gpt-other', 0)]\n");
}

} // namespace
} // namespace quarnel::accounts
