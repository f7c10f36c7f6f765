// The catalog entry: kinds against scopes, size limits, the JSON kinds read for one model
// (endpoint lists, Claude Code metadata and usage), and the finish with its validation.
#include "accounts/catalog/native/reader.h"
#include "tests/accounts/catalog_native_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::accounts {
namespace {

using namespace native_test;

// Checks how a single catalog document is read for one requested model, from the match of kind and
// scope to the finished result. Most cases go through native_catalog_read, which yields either an
// error text or a result with facts, notes, a seen flag and, for endpoint lists, an entry per
// route. Case tables run through check_reader, which compares the parts common to the kinds;
// routes and pending defaults are outside its reach and are read again separately. The last test
// fills results by hand and calls the finishing functions directly, because a zero limit in a
// document is already refused during reading.
NativeFacts limits_zero()
{
    NativeFacts facts;
    facts.context_window.state = TokenLimit::State::Known; // a zero limit never passes validation
    return facts;
}

// The match check and the full read must both report a misfit with this same text, so the two are
// compared with one constant.
constexpr const char* MISMATCH = "native catalog kind does not match scope";

// Provider, protocol, authentication and credential mode decide together whether a kind fits. The
// Codex model kind, for example, takes "openai" over OpenAiResponses with OAuth and an account,
// but refuses the same provider and protocol with a key. Letter case in the provider counts:
// "Devin" is refused for the Devin configs, while "devin" gets past this check in the size test.
TEST(CatalogNativeReader, KindsFitTheirConnectionsOnly)
{
    using P = ConnectionProtocol;
    using A = ConnectionAuth;
    using M = CredentialMode;
    // Local to this test, so the table type further down can use the same name with different
    // fields.
    struct ReaderCase {
        CatalogDocumentKind kind;
        CapabilityScope scope;
        bool fits;
    };
    // Kinds are plain numbers here, so a value such as 200 can reach the reader; it has to end as
    // a mismatch and not be read by some default rule.
    const std::vector<ReaderCase> cases = {
        {CATALOG_KIND_GENERIC, scope_of("deepseek", "m"), true},
        {CATALOG_KIND_GENERIC, scope_of("anthropic", "m", P::Anthropic), true},
        {CATALOG_KIND_GENERIC, scope_of("gemini", "m", P::Google), true},
        {CATALOG_KIND_GENERIC, scope_of("openai", "m", P::OpenAiResponses), true},
        {CATALOG_KIND_GENERIC, scope_of("openrouter", "m"), false},
        {CATALOG_KIND_GENERIC, scope_of("gemini-interactions", "m", P::Google), false},
        {CATALOG_KIND_GENERIC, scope_of("xai", "m", P::Devin), false},
        {CATALOG_KIND_OPENROUTER_MODELS, scope_of("openrouter", "m"), true},
        {CATALOG_KIND_OPENROUTER_ENDPOINTS, scope_of("openrouter", "m"), true},
        {CATALOG_KIND_OPENROUTER_MODELS, scope_of("openrouter", "m", P::OpenAiResponses), false},
        {11, scope_of("openrouter", "m"), true},
        {200, scope_of("deepseek", "m"), false},
        {CATALOG_KIND_CODEX_MODELS, scope_of("openai", "m", P::OpenAiResponses, A::OAuth, M::Account), true},
        {CATALOG_KIND_CODEX_MODELS, scope_of("openai", "m", P::OpenAiResponses, A::Keyed, M::ApiKey), false},
        {CATALOG_KIND_CODEX_MODELS, scope_of("codex", "m", P::OpenAiResponses, A::OAuth, M::ApiKey), false},
        {CATALOG_KIND_CODEX_LOCAL, scope_of("codex", "m", P::OpenAiResponses, A::OAuth, M::Account), true},
        {CATALOG_KIND_CODEX_LOCAL, scope_of("openai", "m", P::OpenAiResponses, A::OAuth, M::Account), false},
        {CATALOG_KIND_DEVIN_CONFIGS, scope_of("windsurf", "m", P::Devin), true},
        {CATALOG_KIND_DEVIN_CONFIGS, scope_of("Devin", "m", P::Devin), false},
        {CATALOG_KIND_CURSOR_MODELS, scope_of("cursor", "m", P::Cursor), true},
        {CATALOG_KIND_CLAUDE_INITIALIZE, scope_of("claude-code", "m", P::ClaudeCode), true},
        {CATALOG_KIND_CLAUDE_MODEL_USAGE, scope_of("claude-code", "m", P::Anthropic), false},
        {CATALOG_KIND_MUSE_MODELS, scope_of("muse", "m", P::OpenAiResponses), true},
        {CATALOG_KIND_MUSE_MODELS, scope_of("muse", "m", P::Muse), false},
        {CATALOG_KIND_ANTIGRAVITY, scope_of("antigravity", "m", P::Antigravity), true},
        {CATALOG_KIND_ANTIGRAVITY, scope_of("agy-cli", "m", P::Antigravity), false},
    };
    for (const ReaderCase& one : cases) {
        // Success shows as an empty error text, which lets a fitting and a refused row share one
        // comparison. The cast makes a failure message print the kind as a number whatever integer
        // type it has.
        EXPECT_EQ(error_of(native_catalog_kind_matches_scope(one.scope, one.kind)), one.fits ? "" : MISMATCH)
            << int(one.kind) << " " << one.scope.provider;
        if (!one.fits) {
            // The document "{}" has no rows and could not be read under a fitting kind either.
            // Getting the mismatch text shows that the scope is judged before the content.
            EXPECT_EQ(error_of(native_catalog_read(one.scope, one.kind, "{}")), MISMATCH);
        }
    }
    // The scope's identifiers are checked before the kind.
    EXPECT_EQ(error_of(native_catalog_read(scope_of("openrouter", "m m"), CATALOG_KIND_GENERIC, "{}")),
              "invalid provider or model identifier");
}

// The limit is inclusive: a document of exactly NATIVE_CATALOG_SIZE_MAX bytes is read, and one
// byte more is refused.
TEST(CatalogNativeReader, SizeLimitComesBeforeAnyReading)
{
    const CapabilityScope scope = scope_of("deepseek", "m");
    // Exactly 16 MiB: a valid document padded with white space.
    std::string document = R"({"data":[{"id":"m","max_tokens":5}]})";
    // White space after the closing brace is legal JSON, so the padding changes the size and
    // nothing else; the limit of 5 must still be found.
    document.resize(NATIVE_CATALOG_SIZE_MAX, ' ');
    auto read = native_catalog_read(scope, CATALOG_KIND_GENERIC, document);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->facts.output_limit, limit(5));
    // The extra space leaves the JSON valid, so the size is the sole reason for the refusal that
    // follows.
    document.push_back(' ');
    EXPECT_EQ(error_of(native_catalog_read(scope, CATALOG_KIND_GENERIC, document)),
              "native catalog exceeds size limit");
    // The same limit holds for the Devin kind. The scope has to fit that kind, or the mismatch
    // error would come first and the size would go untested.
    EXPECT_EQ(error_of(native_catalog_read(scope_of("devin", "m", ConnectionProtocol::Devin),
                                           CATALOG_KIND_DEVIN_CONFIGS, document)),
              "native catalog exceeds size limit");
    // The byte 0xff cannot occur in UTF-8. It stands after a complete object, so the reader must
    // look past the end of the first value to refuse it.
    EXPECT_EQ(error_of(native_catalog_read(scope, CATALOG_KIND_GENERIC, "{\"data\":[]}\xff")),
              "invalid native catalog JSON");
}

// Fields are filled by position, and the trailing defaults let an error case stop after its error
// text. A case for a missing model has to spell out facts and notes to reach the last field.
struct ReaderCase {
    std::string name;
    CatalogDocumentKind kind;
    std::string document;
    std::string error; // "" when a result is expected
    NativeFacts facts{};
    std::vector<std::string> notes{};
    bool found = true;
};

// Runs a table against one scope. Failed comparisons do not stop the loop, so one run reports each
// bad case by name. Endpoints and the pending effort default are not compared here; a test that
// relies on them must check them itself.
void check_reader(const CapabilityScope& scope, const std::vector<ReaderCase>& cases)
{
    for (const ReaderCase& one : cases) {
        auto read = native_catalog_read(scope, one.kind, one.document);
        EXPECT_EQ(error_of(read), one.error) << one.name;
        // Facts can be compared only when a result was both expected and delivered. With an
        // unexpected error there is no value to dereference, and the mismatch has already been
        // reported one line earlier.
        if (!read || !one.error.empty())
            continue;
        EXPECT_EQ(read->facts, one.facts) << one.name;
        EXPECT_EQ(read->notes, one.notes) << one.name;
        EXPECT_EQ(read->seen, one.found) << one.name;
    }
}

// Held as std::string because the expected notes are vectors of strings.
const std::string ABSENT(NOTE_MODEL_ABSENT);
const std::string ROUTING(NOTE_ROUTING_SELECTION);

// Pastes both arguments into the JSON without escaping. This lets a case pass a broken list such
// as 5, but the caller must supply valid JSON text: "vendor/m" and "[]" give
// {"data":{"id":"vendor/m","endpoints":[]}}.
std::string reader_endpoints(const std::string& model, const std::string& endpoints)
{
    return R"({"data":{"id":")" + model + R"(","endpoints":)" + endpoints + "}}";
}

TEST(CatalogNativeReader, OpenRouterEndpointLists)
{
    const CapabilityScope scope = scope_of("openrouter", "vendor/m");
    const auto kind = CATALOG_KIND_OPENROUTER_ENDPOINTS;
    // The cases pin an order: data, then the model id, then the comparison with the requested
    // model, then the endpoints. That is why another model's malformed endpoints value of 5 gives
    // an absence note and no error. An absent key and a null value also differ: the first has its
    // own message, the second counts as invalid JSON. One bad or repeated routing id refuses the
    // whole document, not just its row.
    check_reader(scope, {
        {"another model with malformed endpoints", kind, reader_endpoints("vendor/x", "5"), "", {}, {ABSENT}, false},
        {"an empty list", kind, reader_endpoints("vendor/m", "[]"), "", {}, {ROUTING}},
        {"no data", kind, R"({"other":{}})", "missing endpoint catalog data"},
        {"data null", kind, R"({"data":null})", "invalid native catalog JSON"},
        {"no model id", kind, R"({"data":{"endpoints":[]}})", "endpoint catalog has no model identifier"},
        {"a model id with a space", kind, R"({"data":{"id":"a b"}})", "invalid native capability word"},
        {"no endpoints", kind, R"({"data":{"id":"vendor/m"}})", "missing endpoint catalog rows"},
        {"endpoints null", kind, R"({"data":{"id":"vendor/m","endpoints":null}})", "invalid native catalog JSON"},
        {"a row without routing id", kind, reader_endpoints("vendor/m", R"([{"tag":null,"context_length":5}])"),
         "endpoint row has no routing identifier"},
        {"equal tags", kind, reader_endpoints("vendor/m", R"([{"tag":"a"},{"tag":"a"}])"),
         "duplicate endpoint routing identifier"},
        {"a routing id with a scheme", kind, reader_endpoints("vendor/m", R"([{"tag":"http://x"}])"),
         "invalid endpoint routing identifier"},
        {"a routing id with a line feed", kind, reader_endpoints("vendor/m", R"([{"tag":"a\nb"}])"),
         "invalid endpoint routing identifier"},
        // Routes keep the provider's own names: only controls and "://" are refused.
        {"a routing name with parentheses", kind, reader_endpoints("vendor/m", R"js([{"provider_name":"Azure (EU)"}])js"),
         "", {}, {ROUTING}},
        {"a routing name that is not ASCII", kind, reader_endpoints("vendor/m", R"([{"tag":"z\u00fcrich"}])"), "", {},
         {ROUTING}},
        {"a routing id with a C1 control", kind, reader_endpoints("vendor/m", R"([{"tag":"a\u0085b"}])"),
         "invalid endpoint routing identifier"},
        {"a routing id with DEL", kind, reader_endpoints("vendor/m", R"([{"tag":"a\u007fb"}])"),
         "invalid endpoint routing identifier"},
        {"a routing id of 257 bytes", kind, reader_endpoints("vendor/m", R"([{"tag":")" + std::string(257, 'r') + R"("}])"),
         "invalid endpoint routing identifier"},
        {"a failure report", kind, R"({"success":false})", "native catalog reports failure"},
        {"an endpoint with a zero limit", kind, reader_endpoints("vendor/m", R"([{"tag":"a","context_length":0}])"),
         "zero native token limit"},
    });

    // The three rows take their labels from different keys: a null tag falls through to id, the
    // second row has just a provider_name, and the third has a tag of 256 bytes, the longest
    // accepted since 257 is refused above.
    auto read = native_catalog_read(
        scope, kind,
        reader_endpoints("vendor/m", R"([{"tag":null,"id":"one","context_length":5,"supported_efforts":["low","high"],"default_effort":"high"},{"provider_name":"Two Co","max_tokens":7},{"tag":")" +
                                           std::string(256, 'r') + R"("}])"));
    ASSERT_TRUE(read) << read.error().message();
    // Limits and efforts of a route stay with that route. The model's own facts remain empty, and
    // the routing note marks the result.
    EXPECT_EQ(read->facts, NativeFacts{});
    EXPECT_EQ(read->notes, std::vector<std::string>{ROUTING});
    ASSERT_EQ(read->endpoints.size(), 3u);
    EXPECT_EQ(read->endpoints[0].label, "one");
    // The expected facts combine the row's efforts and its context length. The default "high"
    // appears twice in the result: within these facts and as the route's native_default.
    NativeFacts first = efforts_only(ControlState::Controllable, {"low", "high"}, "high");
    first.context_window = limit(5);
    EXPECT_EQ(read->endpoints[0].facts, first);
    EXPECT_EQ(read->endpoints[0].native_default, word("high"));
    EXPECT_EQ(read->endpoints[1].label, "Two Co");
    EXPECT_EQ(read->endpoints[1].facts.output_limit, limit(7));
    EXPECT_EQ(read->endpoints[2].label, std::string(256, 'r'));

    // The js delimiter is needed because the name "Azure (EU)" puts a parenthesis directly before
    // a quote, which would end a plain raw string there.
    read = native_catalog_read(scope, kind,
                               reader_endpoints("vendor/m", R"js([{"provider_name":"Azure (EU)","context_length":9},)js"
                                                              R"js({"tag":"z\u00fcrich"}])js"));
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->endpoints.size(), 2u);
    EXPECT_EQ(read->endpoints[0].label, "Azure (EU)");
    EXPECT_EQ(read->endpoints[0].facts.context_window, limit(9));
    EXPECT_EQ(read->endpoints[1].label, "z\xc3\xbcrich");
}

TEST(CatalogNativeReader, OpenRouterEndpointListHoldsAtMost1024Routes)
{
    // Numbers the tags t0, t1 and so on, because equal tags would be refused as duplicates before
    // the count could be tested.
    auto document = [](size_t count) {
        std::string rows = "[";
        for (size_t i = 0; i < count; ++i)
            rows += (i ? ",{\"tag\":\"t" : "{\"tag\":\"t") + std::to_string(i) + "\"}";
        return reader_endpoints("vendor/m", rows + "]");
    };
    const CapabilityScope scope = scope_of("openrouter", "vendor/m");
    auto read = native_catalog_read(scope, CATALOG_KIND_OPENROUTER_ENDPOINTS, document(1024));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->endpoints.size(), 1024u);
    // One route too many fails the read; the list is not cut down to the first 1024.
    EXPECT_EQ(error_of(native_catalog_read(scope, CATALOG_KIND_OPENROUTER_ENDPOINTS, document(1025))),
              "native catalog has too many endpoints");
}

TEST(CatalogNativeReader, ClaudeCodeMetadataAndUsage)
{
    const CapabilityScope scope = scope_of("claude-code", "opus", ConnectionProtocol::ClaudeCode);
    NativeFacts window;
    window.context_window = limit(200000);
    // The outermost rows win. With models at the top, a list under response is ignored, and
    // response.models hides response.response.models, so "opus" in the inner list counts as
    // absent. Usage works alike: once modelUsage exists, an "opus" key beside it is not consulted.
    check_reader(scope, {
        {"rows at the top", CATALOG_KIND_CLAUDE_INITIALIZE,
         R"({"models":[{"value":"opus","context_window":200000}],"response":{"models":[]}})", "", window},
        {"rows under two responses", CATALOG_KIND_CLAUDE_INITIALIZE,
         R"({"response":{"response":{"models":[{"value":"opus","context_window":200000}]}}})", "", window},
        {"rows under one response", CATALOG_KIND_CLAUDE_INITIALIZE,
         R"({"response":{"models":[{"value":"x"}],"response":{"models":[{"value":"opus"}]}}})", "", {}, {ABSENT},
         false},
        {"a response that is null", CATALOG_KIND_CLAUDE_INITIALIZE, R"({"response":null})",
         "invalid native catalog JSON"},
        {"no rows anywhere", CATALOG_KIND_CLAUDE_INITIALIZE, R"({"response":{"account":{}}})",
         "native catalog has no model rows"},
        {"usage at the top", CATALOG_KIND_CLAUDE_MODEL_USAGE, R"({"opus":{"contextWindow":200000}})", "", window},
        {"usage under modelUsage", CATALOG_KIND_CLAUDE_MODEL_USAGE,
         R"({"modelUsage":{"sonnet":{}},"opus":{"contextWindow":5}})", "", {}, {ABSENT}, false},
        {"usage that is no object", CATALOG_KIND_CLAUDE_MODEL_USAGE, R"({"modelUsage":{"opus":3}})",
         "invalid native catalog JSON"},
        {"modelUsage null", CATALOG_KIND_CLAUDE_MODEL_USAGE, R"({"modelUsage":null})", "invalid native catalog JSON"},
    });
    // A default effort without declared options is kept aside with a note instead of entering the
    // facts. This needs a separate read because check_reader does not look at the pending word.
    auto read = native_catalog_read(scope, CATALOG_KIND_CLAUDE_MODEL_USAGE, R"({"opus":{"default_effort":"high"}})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->pending_effort_default, word("high"));
    EXPECT_EQ(read->notes, std::vector<std::string>{std::string(NOTE_DEFAULT_WITHOUT_OPTIONS)});
}

TEST(CatalogNativeReader, FinishValidatesWhatWasRead)
{
    const CapabilityScope scope = scope_of("deepseek", "m");
    // In the first case the options hold just "low", so the default "high" is refused. In the
    // second the default comes from the flag on the "high" option and is accepted, as that option
    // is in the list.
    check_reader(scope, {
        {"a default outside the options", CATALOG_KIND_GENERIC,
         R"({"data":[{"id":"m","reasoning_efforts":["low"],"reasoning":{"default_effort":"high"}}]})",
         "default effort is not declared"},
        {"a generic model list", CATALOG_KIND_GENERIC,
         R"({"object":"list","data":[{"id":"x"},{"id":"m","max_output_tokens":8,"supported_reasoning_levels":[{"effort":"low"},{"effort":"high","default":true}]}]})",
         "", [] {
             NativeFacts f = efforts_only(ControlState::Controllable, {"low", "high"}, "high");
             f.output_limit = limit(8);
             return f;
         }()},
    });
    NativeCatalogResult result = native_catalog_result_fresh(scope);
    // Validation must reach into the routes: the result's own facts are empty and valid, and the
    // zero limit sits in this route alone. The message also differs from the "zero native token
    // limit" given while reading.
    result.endpoints.push_back({"route", limits_zero(), {}});
    EXPECT_EQ(error_of(native_catalog_result_finish(result, true)), "zero token limit");
    // The second argument says whether the model was seen. A result that was not seen still
    // succeeds and gains the absence note.
    auto finished = native_catalog_result_finish(native_catalog_result_fresh(scope), false);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->notes, std::vector<std::string>{ABSENT});

    // Results of a document: an error stays, a result is finished by whether it was seen.
    std::vector<NativeCatalogOutcome> results =
        native_catalog_results_init({"m", "n", "bad id"}, scope, {std::string(NOTE_DOCUMENT_INCOMPLETE)});
    // Outcomes keep the order and number of the requested ids. The unusable "bad id" holds its own
    // error in its place, so later positions do not shift.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(error_of(results[2]), "invalid provider or model identifier");
    // Stands for a row found in the document. The outcome for "n" is left unseen, so that
    // finishing treats the two differently.
    results[0]->seen = true;
    results = native_catalog_results_finish(std::move(results));
    EXPECT_EQ(results[0]->notes, std::vector<std::string>{std::string(NOTE_DOCUMENT_INCOMPLETE)});
    // Notes of the document come first and the absence note is added after them; the vectors are
    // compared in order.
    EXPECT_EQ(results[1]->notes, (std::vector<std::string>{std::string(NOTE_DOCUMENT_INCOMPLETE), ABSENT}));
    // The requested id has replaced the model "m" of the scope passed in.
    EXPECT_EQ(results[1]->scope.model, "n");
    EXPECT_EQ(error_of(results[2]), "invalid provider or model identifier");
}

} // namespace
} // namespace quarnel::accounts
