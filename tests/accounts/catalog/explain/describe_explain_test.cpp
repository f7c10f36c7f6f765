// What a fetched catalog proves, line by line: the selected model's limits, the published
// count, endpoint routes, offline copies and one explanation per distinct note.
#include "accounts/catalog/explain/metadata_explain.h"
#include "state/lang/lang.h"
#include "tests/accounts/catalog_native_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::accounts {
namespace {

using namespace native_test;

FetchedCatalog explain_catalog(CapabilityScope scope, std::vector<FetchedDocument> documents)
{
    FetchedCatalog catalog = catalog_from_scope(scope);
    catalog.documents = std::move(documents);
    return catalog;
}

struct Explained {
    std::vector<std::string> lines;
    CatalogExplanation result;
};

Explained explain(FetchedCatalog catalog)
{
    std::string written;
    const CatalogTextSink sink = [&](std::string_view line) -> Result<void> {
        written += line;
        return {};
    };
    Explained explained;
    explained.result = openrouter_endpoint_metadata(std::move(catalog), sink);
    size_t start = 0;
    for (size_t end; (end = written.find('\n', start)) != std::string::npos; start = end + 1)
        explained.lines.push_back(written.substr(start, end - start));
    EXPECT_EQ(start, written.size()) << "every line ends with a line feed";
    return explained;
}

std::string endpoints_document(const std::string& model, const std::string& endpoints)
{
    return R"({"data":{"id":")" + model + R"(","endpoints":)" + endpoints + "}}";
}

const std::string ROUTING_LINE = "endpoint limits are not selected-model limits; select a route before relying on them";
const std::string ABSENT_LINE = "metadata: the exact selected model is absent from this catalog; no capabilities "
                                "inferred; choose a listed model with /model or retry /models later";
const std::string INCOMPLETE_LINE = "catalog: the response is incomplete; missing capabilities remain unknown; use "
                                    "the available /model list or retry /models later";
const std::string UNAVAILABLE_LINE = "selected model metadata: unavailable or inconsistent; the model list is "
                                     "retained; check the provider catalog and retry /models";

TEST(DescribeExplain, WholeCatalogWithRoutesAndAKnownPublication)
{
    FetchedCatalog catalog =
        explain_catalog(scope_of("openrouter", "catalog"),
                   {{endpoints_document("catalog", R"([{"tag":"a","context_length":5},{"tag":"b","max_tokens":7}])"),
                     CATALOG_DOCUMENT_OPENROUTER_ENDPOINTS},
                    {R"({"data":[{"id":"vendor/x","context_length":9}]})", CATALOG_DOCUMENT_OPENROUTER_MODELS}});
    catalog.state = 0;
    catalog.published = 3;
    catalog.rows = {catalog_row_named("vendor/x")};
    const Explained out = explain(std::move(catalog));
    EXPECT_EQ(out.lines, (std::vector<std::string>{
                             "metadata: choose a model to inspect its limits; the catalog remains available",
                             "capabilities published for this connection, models: 3",
                             "endpoint metadata: 2 routes, none selected",
                             ROUTING_LINE,
                         }));
    EXPECT_FALSE(out.result.declaration);
    EXPECT_EQ(out.result.rows, std::vector<CatalogModelRow>{catalog_row_named("vendor/x")});
}

TEST(DescribeExplain, SelectedModelLines)
{
    struct Case {
        std::string name;
        std::vector<FetchedDocument> documents;
        uint8_t state;
        std::vector<std::string> lines;
    };
    const FetchedDocument with_output{R"({"data":[{"id":"m","max_tokens":8192}]})", CATALOG_DOCUMENT_GENERIC};
    const std::vector<Case> cases = {
        {"an output limit only", {with_output}, CATALOG_STATE_MADE,
         {"selected model metadata: input ?, context ?, output 8192 (preview; not published)"}},
        {"published", {with_output}, 1,
         {"selected model metadata: input ?, context ?, output 8192 (published for this connection)",
          "capabilities published for this connection, models: 0"}},
        {"two documents agree", {with_output, with_output}, 0,
         {"selected model metadata: input ?, context ?, output 8192 (preview; not published)",
          "capabilities published for this connection, models: 0"}},
        {"two documents disagree",
         {with_output, {R"({"data":[{"id":"m","max_tokens":4096}]})", CATALOG_DOCUMENT_GENERIC}}, CATALOG_STATE_MADE,
         {UNAVAILABLE_LINE}},
        {"a document that cannot be read", {with_output, {"not json", CATALOG_DOCUMENT_GENERIC}}, CATALOG_STATE_MADE,
         {UNAVAILABLE_LINE}},
        {"no documents", {}, CATALOG_STATE_MADE,
         {"selected model metadata: input ?, context ?, output ? (preview; not published)"}},
        {"the model is absent from both documents, explained once",
         {{R"({"data":[{"id":"other"}]})", CATALOG_DOCUMENT_GENERIC}, {R"({"data":[]})", CATALOG_DOCUMENT_GENERIC}},
         CATALOG_STATE_MADE,
         {"selected model metadata: input ?, context ?, output ? (preview; not published)", ABSENT_LINE}},
    };
    for (const Case& c : cases) {
        FetchedCatalog catalog = explain_catalog(scope_of("deepseek", "m"), c.documents);
        catalog.state = c.state;
        EXPECT_EQ(explain(std::move(catalog)).lines, c.lines) << c.name;
    }
}

TEST(DescribeExplain, SelectedModelDeclarationReachesItsRow)
{
    FetchedCatalog catalog = explain_catalog(
        scope_of("deepseek", "m"), {{R"({"data":[{"id":"m","context_length":64000,"max_tokens":8192}]})",
                                     CATALOG_DOCUMENT_GENERIC}});
    catalog.rows = {catalog_row_named("m"), catalog_row_named("n")};
    const Explained out = explain(std::move(catalog));
    ASSERT_TRUE(out.result.declaration);
    EXPECT_EQ(out.result.declaration->context_window, limit(64000));
    ASSERT_EQ(out.result.rows.size(), 2u);
    EXPECT_EQ(out.result.rows[0].windows, 64000u);
    EXPECT_EQ(out.result.rows[1], catalog_row_named("n"));
    EXPECT_EQ(out.lines[0], "selected model metadata: input ?, context 64000, output 8192 (preview; not published)");
}

TEST(DescribeExplain, AnUnreadableEndpointListKeepsTheModelLine)
{
    FetchedCatalog catalog = explain_catalog(
        scope_of("openrouter", "vendor/m"),
        {{R"({"data":[{"id":"vendor/m","context_length":1000}]})", CATALOG_DOCUMENT_OPENROUTER_MODELS},
         {endpoints_document("vendor/m", "5"), CATALOG_DOCUMENT_OPENROUTER_ENDPOINTS}});
    EXPECT_EQ(explain(std::move(catalog)).lines,
              (std::vector<std::string>{
                  "selected model metadata: input ?, context 1000, output ? (preview; not published)",
                  "OpenRouter: optional endpoint metadata unavailable or invalid; the model list is retained; retry "
                  "/models later for route metadata",
              }));
}

TEST(DescribeExplain, ConnectionLinesComeBeforeTheExplanations)
{
    FetchedCatalog catalog = explain_catalog(scope_of("claude-code", "catalog", ConnectionProtocol::ClaudeCode), {});
    catalog.confirmation = CATALOG_CONFIRMS_DECISION_ONLY;
    catalog.truncated = true;
    catalog.notes = {"catalog document is incomplete; missing fields remain unknown",
                     "offline Muse catalog; not a fresh server response",
                     "decision-only service has no safe catalog discovery endpoint",
                     "exact model absent from this catalog document",
                     "a note nobody explains",
                     "offline Codex catalog; not a fresh server response",
                     "registered connection has no safe model catalog endpoint; only a legacy model name is available"};
    const Explained out = explain(std::move(catalog));
    const std::string no_discovery = "catalog: no safe discovery endpoint; only legacy model names are available; use "
                                     "/model to choose, or /accounts to change the connection";
    EXPECT_EQ(out.lines, (std::vector<std::string>{
                             "metadata: choose a model to inspect its limits; the catalog remains available",
                             "this catalog does not enable conversation generation",
                             "Claude modelUsage: unavailable until an ordinary response is captured; no generation "
                             "requested",
                             "Codex: using this account's offline catalog, not a fresh server response",
                             "Muse: using this account's offline catalog, not a fresh server response",
                             INCOMPLETE_LINE,
                             no_discovery,
                             no_discovery, // two notes share one line
                         }));
    EXPECT_TRUE(out.result.incomplete);
    EXPECT_TRUE(out.result.truncated);
}

TEST(DescribeExplain, IncompleteCatalogIsExplainedLast)
{
    FetchedCatalog catalog = explain_catalog(scope_of("cursor", "catalog", ConnectionProtocol::Cursor), {});
    catalog.truncated = true;
    catalog.notes = {"Cursor catalog confirms model IDs only"};
    EXPECT_EQ(explain(std::move(catalog)).lines,
              (std::vector<std::string>{
                  "metadata: choose a model to inspect its limits; the catalog remains available",
                  "Cursor: the catalog confirms model IDs only; context windows and efforts remain unknown; use /model "
                  "to choose",
                  INCOMPLETE_LINE,
              }));
}

TEST(DescribeExplain, ObservedVersionsAreSortedBeforeTheScopeIsUsed)
{
    // Unsorted attributes would make every reading fail the scope check.
    FetchedCatalog catalog =
        explain_catalog(scope_of("deepseek", "m"), {{R"({"data":[{"id":"m","max_tokens":5}]})", CATALOG_DOCUMENT_GENERIC}});
    catalog.attributes = {"codex-client-2", "codex-client-1", "codex-client-2"};
    EXPECT_EQ(explain(std::move(catalog)).lines,
              std::vector<std::string>{"selected model metadata: input ?, context ?, output 5 (preview; not published)"});
}

TEST(DescribeExplain, LinesHaveRussianTwins)
{
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian);
    FetchedCatalog catalog = explain_catalog(scope_of("deepseek", "catalog"), {});
    catalog.state = 1;
    catalog.published = 2;
    const Explained out = explain(std::move(catalog));
    state::set_ui_language(before);
    EXPECT_EQ(out.lines, (std::vector<std::string>{
                             "метаданные: выберите модель, чтобы увидеть её пределы; каталог остаётся доступен",
                             "возможности опубликованы для этого подключения, моделей: 2",
                         }));
}

TEST(DescribeExplain, LimitTexts)
{
    TokenLimit unsupported;
    unsupported.state = TokenLimit::State::Unsupported;
    EXPECT_EQ(catalog_limit_text(TokenLimit{}), "?");
    EXPECT_EQ(catalog_limit_text(unsupported), "—");
    EXPECT_EQ(catalog_limit_text(limit(8192)), "8192");
}

TEST(DescribeExplain, DeclarationsRebuildTheRowsEffortSet)
{
    DefaultWord unsupported;
    unsupported.state = DefaultWord::State::Unsupported;
    struct Case {
        std::string name;
        NativeFacts facts;
        uint64_t efforts;
        uint64_t windows;
    };
    NativeFacts no_off_default = efforts_only(ControlState::Controllable, {"low", "high"});
    no_off_default.efforts.payload.default_effort = unsupported;
    NativeFacts windowed;
    windowed.context_window = limit(32000);
    const std::vector<Case> cases = {
        {"nothing declared keeps the row", NativeFacts{}, 0x11, 500},
        {"a window replaces the row's", windowed, 0x11, 32000},
        {"options with a default", efforts_only(ControlState::Controllable, {"low", "high"}, "high"), 0x8B, 500},
        {"the word none", efforts_only(ControlState::Controllable, {"low"}, "none"), 0xC3, 500},
        {"a default that does not apply", no_off_default, 0x8A, 500},
        {"a fixed effort without default", efforts_only(ControlState::Fixed, {"medium"}), 0x85, 500},
        {"efforts declared absent", efforts_only(ControlState::Unsupported, {}), 0x11, 500},
    };
    for (const Case& c : cases) {
        CatalogModelRow row = catalog_row_named("m");
        row.efforts = 0x11;
        row.windows = 500;
        std::vector<CatalogModelRow> rows = {catalog_row_named("other"), row};
        catalog_row_apply_metadata(rows, "m", c.facts);
        EXPECT_EQ(rows[1].efforts, c.efforts) << c.name;
        EXPECT_EQ(rows[1].windows, c.windows) << c.name;
        EXPECT_EQ(rows[0], catalog_row_named("other")) << c.name;
        std::vector<CatalogModelRow> unnamed = {row};
        catalog_row_apply_metadata(unnamed, "M", c.facts); // names compare exactly
        EXPECT_EQ(unnamed[0], row) << c.name;
    }
}

} // namespace
} // namespace quarnel::accounts
