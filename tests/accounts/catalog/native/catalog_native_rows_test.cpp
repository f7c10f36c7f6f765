// Whole JSON catalog documents read for several requested models at once: the rules that
// differ by kind, availability, duplicates, and the Muse, Cloudflare and OpenRouter rows.
#include "accounts/catalog/native/reader.h"
#include "accounts/catalog/native/rows.h"
#include "tests/accounts/catalog_native_fixture.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::accounts {
namespace {

using namespace native_test;

// Reads whole catalog documents through native_catalog_document_read for a list of requested
// models and checks the two levels of its answer. A fault of the document as a whole gives one
// error, otherwise there is one outcome per requested id, in the order asked, and each can succeed
// or fail by itself. Tables of RowsCase pair the requested ids with Expect values, and check_rows
// compares them position by position. The scope constants choose the row rules, since some depend
// on the provider and not just on the kind.
const std::string ROW_ABSENT(NOTE_MODEL_ABSENT);
const std::string INCOMPLETE(NOTE_DOCUMENT_INCOMPLETE);

// An argument left empty keeps that limit in its default state, which differs from a known limit
// of zero. The order is input, context, output, so limits_of(9, {}, {}) sets the input limit
// alone.
NativeFacts limits_of(std::optional<uint64_t> input, std::optional<uint64_t> context, std::optional<uint64_t> output)
{
    NativeFacts facts;
    if (input)
        facts.input_limit = limit(*input);
    if (context)
        facts.context_window = limit(*context);
    if (output)
        facts.output_limit = limit(*output);
    return facts;
}

NativeFacts limits_of_output(uint64_t output) { return limits_of(std::nullopt, std::nullopt, output); }

// One requested model's expected outcome.
struct Expect {
    std::string error; // "" when a result is expected
    NativeFacts facts{};
    std::vector<std::string> notes{};
    // A default effort the row names on its own, compared apart from the facts. It can be set even
    // when the facts accepted the same word as their default.
    DefaultWord pending{};
};

// Facts, notes and pending word stay at their defaults because check_rows does not compare them
// once an error is expected.
Expect fails(std::string text) { return Expect{std::move(text)}; }
Expect found(NativeFacts facts = {}, std::vector<std::string> notes = {}) { return Expect{"", std::move(facts), std::move(notes)}; }
// An absent model is a success with empty facts and a note, not an error. Pass the notes
// explicitly when the document adds its own, which come first.
Expect absent(std::vector<std::string> notes = {ROW_ABSENT}) { return Expect{"", {}, std::move(notes)}; }

// The entries of requested and expected belong together by index, so both lists need the same
// length. The expected list stays empty when document_error is set.
struct RowsCase {
    std::string name;
    CapabilityScope scope;
    CatalogDocumentKind kind;
    std::string document;
    std::vector<std::string> requested;
    std::string document_error; // "" when every model gets its own outcome
    std::vector<Expect> expected{};
};

// Absence is recognised by its note, as the seen flag is not compared. The top_provider facts are
// not compared either, so a test that needs them has to read the document again.
void check_rows(const std::vector<RowsCase>& cases)
{
    for (const RowsCase& one : cases) {
        auto read = native_catalog_document_read(one.scope, one.kind, one.document, one.requested);
        EXPECT_EQ(error_of(read), one.document_error) << one.name;
        // An error of the whole document leaves no list of outcomes to walk through.
        if (!read || !one.document_error.empty())
            continue;
        // Guards the indexing below. A failed ASSERT returns from this helper, so the remaining
        // cases of the table are not run after a wrong count.
        ASSERT_EQ(read->size(), one.expected.size()) << one.name;
        for (size_t i = 0; i < one.expected.size(); ++i) {
            const NativeCatalogOutcome& outcome = (*read)[i];
            const Expect& want = one.expected[i];
            EXPECT_EQ(error_of(outcome), want.error) << one.name << ": " << one.requested[i];
            // The same rule as for the document, applied to one model: without an expected and
            // delivered result there is nothing to dereference, but the next model is still
            // checked.
            if (!outcome || !want.error.empty())
                continue;
            // The outcome has to carry the requested id and not the model "catalog" from the scope
            // constants. This also catches outcomes returned in the wrong order.
            EXPECT_EQ(outcome->scope.model, one.requested[i]) << one.name;
            EXPECT_EQ(outcome->facts, want.facts) << one.name << ": " << one.requested[i];
            EXPECT_EQ(outcome->notes, want.notes) << one.name << ": " << one.requested[i];
            EXPECT_EQ(outcome->pending_effort_default, want.pending) << one.name << ": " << one.requested[i];
        }
    }
}

const CapabilityScope GENERIC = scope_of("deepseek", "catalog");
const CapabilityScope GOOGLE = scope_of("gemini", "catalog", ConnectionProtocol::Google);
// The Codex kinds need OAuth with an account credential; with an API key the read would end as a
// scope mismatch before reaching the rows. This one scope serves both the model list and the local
// kind.
const CapabilityScope CODEX = scope_of("codex", "catalog", ConnectionProtocol::OpenAiResponses,
                                       ConnectionAuth::OAuth, CredentialMode::Account);
const CapabilityScope CURSOR = scope_of("cursor", "catalog", ConnectionProtocol::Cursor);
const CapabilityScope MUSE = scope_of("muse", "catalog", ConnectionProtocol::OpenAiResponses);
// Read with the generic kind, so the provider name alone brings in the Cloudflare row rules.
const CapabilityScope CLOUDFLARE = scope_of("cloudflare", "catalog");
const CapabilityScope OPENROUTER = scope_of("openrouter", "catalog");

TEST(CatalogNativeRows, EnvelopeFailuresRowsAndNotes)
{
    // Failure marks are judged before the rows. For error, a value other than null counts, so even
    // false fails the document, while success must be a boolean. Two signs of further pages,
    // has_more and a page token, produce a single note. A null data key passes the search on to
    // models, but an object there is invalid. The Codex model kind does not look under data at
    // all.
    check_rows({
        {"success false", GENERIC, CATALOG_KIND_GENERIC, R"({"success":false,"data":[]})", {"m"},
         "native catalog reports failure"},
        {"success of another type", GENERIC, CATALOG_KIND_GENERIC, R"({"success":"yes","data":[]})", {"m"},
         "invalid native catalog JSON"},
        {"an error object", GENERIC, CATALOG_KIND_GENERIC, R"({"error":{},"data":[]})", {"m"},
         "native catalog reports failure"},
        {"error false still reports failure", GENERIC, CATALOG_KIND_GENERIC, R"({"error":false,"data":[]})", {"m"},
         "native catalog reports failure"},
        {"error null and empty rows", GENERIC, CATALOG_KIND_GENERIC, R"({"error":null,"success":true,"data":[]})",
         {"m", "n"}, "", {absent(), absent()}},
        {"incomplete document", GENERIC, CATALOG_KIND_GENERIC,
         R"({"has_more":true,"nextPageToken":"p2","data":[{"id":"m"}]})", {"m", "n"}, "",
         {found({}, {INCOMPLETE}), absent({INCOMPLETE, ROW_ABSENT})}},
        {"an empty page token is no note", GENERIC, CATALOG_KIND_GENERIC, R"({"nextPageToken":"","data":[]})", {"m"},
         "", {absent()}},
        {"a page token of another type", GENERIC, CATALOG_KIND_GENERIC, R"({"nextPageToken":5,"data":[]})", {"m"},
         "invalid native catalog JSON"},
        {"has_more of another type", GENERIC, CATALOG_KIND_GENERIC, R"({"has_more":1,"data":[]})", {"m"},
         "invalid native catalog JSON"},
        {"codex rows only under models", CODEX, CATALOG_KIND_CODEX_MODELS, R"({"data":[]})", {"m"},
         "native catalog has no model rows"},
        {"null rows fall through to the next key", GENERIC, CATALOG_KIND_GENERIC,
         R"({"data":null,"models":[{"id":"m","max_tokens":10}]})", {"m"}, "", {found(limits_of_output(10))}},
        {"not an object", GENERIC, CATALOG_KIND_GENERIC, R"([1])", {"m"}, "invalid native catalog JSON"},
        {"rows not an array", GENERIC, CATALOG_KIND_GENERIC, R"({"data":{}})", {"m"}, "invalid native catalog JSON"},
    });
}

TEST(CatalogNativeRows, RowIdsByKindAndScope)
{
    // The first id key present decides: a row with id "x" and name "m" does not answer to "m".
    // Rows that are bare strings or numbers are skipped, yet an object whose id is a number fails
    // the whole document. For Google the prefix is cut from the row and not from the request, so
    // "models/g-1" is found as "g-1" and absent under its full name.
    check_rows({
        {"strings and numbers are skipped", GENERIC, CATALOG_KIND_GENERIC,
         R"({"data":["m",3,{"name":"m","max_tokens":7}]})", {"m"}, "", {found(limits_of_output(7))}},
        {"a numeric id fails the document", GENERIC, CATALOG_KIND_GENERIC, R"({"data":[{"id":5}]})", {"m"},
         "invalid native catalog JSON"},
        {"id before name", GENERIC, CATALOG_KIND_GENERIC,
         R"({"data":[{"id":"x","name":"m","max_tokens":7}]})", {"m"}, "", {absent()}},
        {"codex slug", CODEX, CATALOG_KIND_CODEX_MODELS, R"({"models":[{"slug":"m","id":"x","max_tokens":7}]})",
         {"m", "x"}, "", {found(limits_of_output(7)), absent()}},
        {"cloudflare reads only name", CLOUDFLARE, CATALOG_KIND_GENERIC,
         R"({"result":[{"id":"m","name":"@cf/m"}]})", {"m", "@cf/m"}, "", {absent(), found()}},
        {"google rows with the models/ prefix", GOOGLE, CATALOG_KIND_GENERIC,
         R"({"models":[{"name":"models/g-1","inputTokenLimit":9},{"name":"models/"}]})", {"g-1", "models/g-1"}, "",
         {found(limits_of(9, {}, {})), absent()}},
        {"an invalid requested id gets its own error", GENERIC, CATALOG_KIND_GENERIC,
         R"({"data":[{"id":"m"}]})", {"m", "bad id"}, "", {found(), fails("invalid provider or model identifier")}},
    });
}

TEST(CatalogNativeRows, AvailabilityAndDuplicates)
{
    // Hidden or unavailable rows are dropped before duplicates are counted. With a hidden row of
    // limit 1 and a visible one of limit 2, the result is 2 and no duplicate is reported. Two
    // available rows fail that model and leave "n" intact. An access value that is no object, such
    // as "none", does not hide a row.
    check_rows({
        {"a second available row", GENERIC, CATALOG_KIND_GENERIC,
         R"({"data":[{"id":"m"},{"id":"n"},{"id":"m"}]})", {"m", "n"}, "",
         {fails("duplicate exact model in native catalog"), found()}},
        {"a hidden first row then an available one", MUSE, CATALOG_KIND_MUSE_MODELS,
         R"({"data":[{"id":"m","hidden":true,"max_tokens":1},{"id":"m","max_tokens":2}]})", {"m"}, "",
         {found(limits_of_output(2))}},
        {"muse visibility other than visible", MUSE, CATALOG_KIND_MUSE_MODELS,
         R"({"rows":[{"modelId":"m","visibility":"private"}]})", {"m"}, "", {absent()}},
        {"muse hidden flags disagree", MUSE, CATALOG_KIND_MUSE_MODELS,
         R"({"data":[{"id":"m","isHidden":true,"hidden":false}]})", {"m"}, "", {fails("conflicting native flags")}},
        {"muse metadata hides the row", MUSE, CATALOG_KIND_MUSE_MODELS,
         R"({"data":[{"id":"m","metadata":{"muse_code":{"visibility":"internal"}}}]})", {"m"}, "", {absent()}},
        {"access unavailable for every kind", GENERIC, CATALOG_KIND_GENERIC,
         R"({"data":[{"id":"m","access":{"available":false}},{"id":"n","access":"none"}]})", {"m", "n"}, "",
         {absent(), found()}},
        {"is_ready false", CODEX, CATALOG_KIND_CODEX_LOCAL, R"({"models":[{"slug":"m","is_ready":false}]})", {"m"}, "",
         {absent()}},
        {"visibility is not read outside muse", GENERIC, CATALOG_KIND_GENERIC,
         R"({"data":[{"id":"m","visibility":"private"}]})", {"m"}, "", {found()}},
        {"an error of one model leaves the others", GENERIC, CATALOG_KIND_GENERIC,
         R"({"data":[{"id":"m","context_length":0},{"id":"n","context_length":5}]})", {"m", "n"}, "",
         {fails("zero native token limit"), found(limits_of(std::nullopt, 5, std::nullopt))}},
    });
}

TEST(CatalogNativeRows, ProviderSpecialities)
{
    // Expected content of the separate top_provider part, used after the table because check_rows
    // does not compare it.
    NativeFacts top;
    top.output_limit = limit(1000);
    // Of the four variants just "low" and "max" remain: an object or true enables a word, while a
    // disabled flag or null removes it. The key museCode is one of three spellings used in these
    // cases, next to muse_code and muse-code.
    const std::string MUSE_VARIANTS =
        R"({"data":[{"id":"m","metadata":{"museCode":{"variants":{"low":{},"high":{"disabled":true},"max":true,"none":null}}}}]})";
    // A Cursor row confirms the id and nothing more, so its zero limit, an error elsewhere, is
    // ignored. Muse limits may repeat the row's value, 9 and 9, but 9 against 8 is a conflict.
    // Cloudflare limits may be strings, and "+100" reads as 100; an empty string or -5 gets the
    // Cloudflare message, whereas 0 gets the common one. Properties with another id, or without
    // one, are passed over whatever their value.
    check_rows({
        {"cursor rows confirm ids only", CURSOR, CATALOG_KIND_CURSOR_MODELS,
         R"({"models":[{"modelId":"m","max_output_tokens":0}]})", {"m"}, "",
         {found({}, {std::string(NOTE_CURSOR_IDS_ONLY)})}},
        {"muse variants", MUSE, CATALOG_KIND_MUSE_MODELS, MUSE_VARIANTS, {"m"}, "",
         {found(efforts_only(ControlState::Controllable, {"low", "max"}))}},
        {"muse variant words from options and a default", MUSE, CATALOG_KIND_MUSE_MODELS,
         R"({"data":[{"id":"m","metadata":{"muse-code":{"options":{"reasoningEffort":"hi"},"variants":{"a":{"options":{"effort":"hi"}},"off":{}}}}}]})",
         {"m"}, "",
         {Expect{"", [] {
                     // Variant "a" names the effort "hi" in its options, and that word replaces
                     // the key. The variant "off" has no such option, so its key is the word.
                     NativeFacts f = efforts_only(ControlState::Controllable, {"hi", "off"}, "hi");
                     // The word "off" plays two parts: it stays in the list of efforts and is also
                     // recorded as the value that turns reasoning off.
                     f.off_value.state = OffValue::State::Word;
                     f.off_value.word = "off";
                     return f;
                 }(), {}, word("hi")}}},
        {"muse limits", MUSE, CATALOG_KIND_MUSE_MODELS,
         R"({"data":[{"id":"m","context_window":9,"metadata":{"muse_code":{"limits":{"contextLimit":9,"output":4}}}}]})",
         {"m"}, "", {found(limits_of(std::nullopt, 9, 4))}},
        {"muse limits disagree with the row", MUSE, CATALOG_KIND_MUSE_MODELS,
         R"({"data":[{"id":"m","context_window":9,"metadata":{"muse_code":{"limit":{"context":8}}}}]})", {"m"}, "",
         {fails("conflicting native declarations")}},
        {"muse default without options", MUSE, CATALOG_KIND_MUSE_MODELS,
         R"({"data":[{"id":"m","metadata":{"muse_code":{"options":{"effort":"high"}}}}]})", {"m"}, "",
         {Expect{"", {}, {std::string(NOTE_DEFAULT_WITHOUT_OPTIONS)}, word("high")}}},
        {"cloudflare string token limit", CLOUDFLARE, CATALOG_KIND_GENERIC,
         R"({"result":[{"name":"m","properties":[{"property_id":"max_output_tokens","value":"8192"},{"property_id":"context_window","value":"+100"},{"property_id":"other","value":[1]},{"value":3}]}]})",
         {"m"}, "", {found(limits_of(std::nullopt, 100, 8192))}},
        {"cloudflare empty string", CLOUDFLARE, CATALOG_KIND_GENERIC,
         R"({"result":[{"name":"m","properties":[{"property_id":"max_output_tokens","value":""}]}]})", {"m"}, "",
         {fails("invalid Cloudflare token limit")}},
        {"cloudflare negative", CLOUDFLARE, CATALOG_KIND_GENERIC,
         R"({"result":[{"name":"m","properties":[{"property_id":"max_input_tokens","value":-5}]}]})", {"m"}, "",
         {fails("invalid Cloudflare token limit")}},
        {"cloudflare zero", CLOUDFLARE, CATALOG_KIND_GENERIC,
         R"({"result":[{"name":"m","properties":[{"property_id":"max_output_tokens","value":0}]}]})", {"m"}, "",
         {fails("zero native token limit")}},
        {"cloudflare properties null", CLOUDFLARE, CATALOG_KIND_GENERIC,
         R"({"result":[{"name":"m","properties":null}]})", {"m"}, "", {fails("invalid native catalog JSON")}},
        {"cloudflare reasoning effort", CLOUDFLARE, CATALOG_KIND_GENERIC,
         R"({"result":[{"name":"m","properties":[{"property_id":"reasoning_effort","value":{"supported_efforts":["low","high"],"default_effort":"high"}}]}]})",
         {"m"}, "",
         {Expect{"", efforts_only(ControlState::Controllable, {"low", "high"}, "high"), {}, word("high")}}},
        {"openrouter top_provider", OPENROUTER, CATALOG_KIND_OPENROUTER_MODELS,
         R"({"data":[{"id":"m","top_provider":{"max_completion_tokens":1000}}]})", {"m"}, "",
         {found({}, {std::string(NOTE_TOP_PROVIDER)})}},
        {"openrouter top_provider of another type", OPENROUTER, CATALOG_KIND_OPENROUTER_MODELS,
         R"({"data":[{"id":"m","top_provider":3}]})", {"m"}, "", {fails("invalid native catalog JSON")}},
    });
    // The table has shown that this limit does not enter the model's own facts. Reading the row
    // again shows where it is kept.
    auto read = native_catalog_document_read(OPENROUTER, CATALOG_KIND_OPENROUTER_MODELS,
                                             R"({"data":[{"id":"m","top_provider":{"max_completion_tokens":1000}}]})",
                                             {"m"});
    // The order matters: the document must have been read before its first outcome can be tested,
    // and both must hold before the dereference below.
    ASSERT_TRUE(read && (*read)[0]);
    EXPECT_EQ((*read)[0]->top_provider, std::optional<NativeFacts>(top));
}

// Python writes the documents (every non-ASCII character escaped): 20000 rows are read, one
// more refuses the whole document.
TEST(CatalogNativeRows, DocumentsWrittenByPythonJson)
{
    const std::string script = R"(
import json, sys
count = int(sys.stdin.read())
rows = [{"id": "m%d" % i, "name": "Mod\u00e8le %d" % i, "context_length": 1000 + i} for i in range(count)]
rows[7]["id"] = "caf\u00e9-7"
rows[8]["supported_reasoning_levels"] = [{"effort": "low"}, {"effort": "high", "default": True}]
print(json.dumps({"object": "list", "data": rows}, ensure_ascii=True))
)";
    // Sends the count through standard input. A failing script is reported with its error output
    // but does not stop the test; the reads that follow then work on whatever was printed.
    auto document = [&](size_t count) {
        quarnel::test::ProgramOutput out = quarnel::test::run_python(script, std::to_string(count));
        EXPECT_EQ(out.exit_code, 0) << out.err;
        return out.out;
    };
    const std::string full = document(20000);
    // The ids are asked for out of document order, and the outcomes must follow the request. The
    // first one belongs to the last row, which proves that reading goes on to the end.
    auto read = native_catalog_document_read(GENERIC, CATALOG_KIND_GENERIC, full, {"m19999", "m8", "caf\xc3\xa9-7", "m7"});
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->size(), 4u);
    // Row i has a context length of 1000 + i, so the last row, 19999, gives 20999.
    EXPECT_EQ((*read)[0]->facts, limits_of(std::nullopt, 20999, std::nullopt));
    NativeFacts eighth = efforts_only(ControlState::Controllable, {"low", "high"}, "high");
    eighth.context_window = limit(1008);
    EXPECT_EQ((*read)[1]->facts, eighth);
    // The default came from a flag on the option "high" and not from a word of its own, so nothing
    // is left pending although the facts do hold a default.
    EXPECT_EQ((*read)[1]->pending_effort_default, DefaultWord{});
    // The escaped id decodes to a name that is no safe identifier: that model alone is refused.
    EXPECT_EQ(error_of((*read)[2]), "invalid provider or model identifier");
    // Row 7 was given another id in the script. Its name text is not used as a substitute, so "m7"
    // has no row.
    EXPECT_EQ((*read)[3]->notes, std::vector<std::string>{ROW_ABSENT});
    // Row "m1" is near the start and valid, yet it is refused with the rest: the item limit
    // applies to the document and gives no partial result.
    EXPECT_EQ(error_of(native_catalog_document_read(GENERIC, CATALOG_KIND_GENERIC, document(20001), {"m1"})),
              "native catalog has too many items");
}

TEST(CatalogNativeRows, DocumentEntryChecksComeFirst)
{
    // The first two documents are well formed, and with a fitting scope they would just report "m"
    // as absent, so the errors come from the scope. A bad provider fails the whole call, unlike a
    // bad requested id, which fails its own outcome. Repeated keys are refused even when both
    // values are equal, instead of letting one of them win.
    check_rows({
        {"a kind that does not fit", OPENROUTER, CATALOG_KIND_GENERIC, R"({"data":[]})", {"m"},
         "native catalog kind does not match scope"},
        {"a bad scope", scope_of("bad provider", "catalog"), CATALOG_KIND_GENERIC, R"({"data":[]})", {"m"},
         "invalid provider or model identifier"},
        {"repeated keys", GENERIC, CATALOG_KIND_GENERIC, R"({"data":[],"data":[]})", {"m"},
         "invalid native catalog JSON"},
    });
}

} // namespace
} // namespace quarnel::accounts
