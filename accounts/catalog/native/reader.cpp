// The entry of the native catalog readers: checks, dispatch by kind, finish.
#include "accounts/catalog/native/reader.h"

#include "ai/capability/rules.h"
#include "accounts/catalog/native/antigravity.h"
#include "accounts/catalog/native/devin_catalog.h"
#include "accounts/catalog/native/json_catalog.h"
#include "accounts/catalog/native/json_members.h"
#include "accounts/catalog/native/rows.h"
#include "accounts/catalog/native/strict_json.h"
#include "json/text.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::accounts {

using ai::capability::ConnectionAuth;
using ai::capability::ConnectionProtocol;
using ai::capability::ControlState;
using ai::capability::CredentialMode;

namespace {

constexpr std::string_view KIND_MISMATCH = "native catalog kind does not match scope";
// One text covers each way a text row can be refused: a bad id, a leading dash, an overlong
// description, a control character, a row too many or a repeated id.
constexpr std::string_view INVALID_ROW = "invalid Antigravity model row";

// Providers whose catalogs have a kind of their own and never read as Generic.
constexpr auto NOT_GENERIC = text::pack_texts([] {
    // "openai" and "windsurf" are left out on purpose of the lookup: kind_fits accepts them for
    // the Codex models or Devin kind, and still lets them read as Generic when their protocol
    // allows it.
    return std::to_array<std::string_view>({"muse", "codex", "devin", "cursor", "typesafe", "openrouter", "claude-code",
                                            "antigravity", "gemini-interactions"});
});

// Decides whether a document kind may be read for a connection, from provider and protocol, and
// for the two Codex kinds also from the sign-in. Provider names are compared byte for byte, so
// "Codex" would not match "codex".
bool kind_fits(const CapabilityScope& scope, CatalogDocumentKind kind)
{
    const std::string& provider = scope.provider;
    const ConnectionProtocol protocol = scope.protocol;
    // Both halves are needed: OAuth with another credential mode does not count as signed in and
    // is refused for the Codex kinds.
    const bool signed_in = scope.auth == ConnectionAuth::OAuth && scope.credential_mode == CredentialMode::Account;
    switch (kind) {
    case CATALOG_KIND_GENERIC:
        // The name test comes before the protocol test, because "codex" or "muse" on
        // OpenAiResponses would otherwise pass as Generic and be read with the wrong row and id
        // keys.
        for (std::string_view name : NOT_GENERIC)
            if (provider == name)
                return false;
        return protocol == ConnectionProtocol::OpenAiChat || protocol == ConnectionProtocol::OpenAiResponses ||
               protocol == ConnectionProtocol::Anthropic || protocol == ConnectionProtocol::Google;
    case CATALOG_KIND_CODEX_MODELS:
        return (provider == "codex" || provider == "openai") && protocol == ConnectionProtocol::OpenAiResponses &&
               signed_in;
    case CATALOG_KIND_CODEX_LOCAL:
        return provider == "codex" && protocol == ConnectionProtocol::OpenAiResponses && signed_in;
    case CATALOG_KIND_DEVIN_CONFIGS:
        return (provider == "devin" || provider == "windsurf") && protocol == ConnectionProtocol::Devin;
    case CATALOG_KIND_CURSOR_MODELS:
        return provider == "cursor" && protocol == ConnectionProtocol::Cursor;
    case CATALOG_KIND_CLAUDE_INITIALIZE:
    case CATALOG_KIND_CLAUDE_MODEL_USAGE:
        return provider == "claude-code" && protocol == ConnectionProtocol::ClaudeCode;
    case CATALOG_KIND_MUSE_MODELS:
        return provider == "muse" && protocol == ConnectionProtocol::OpenAiResponses;
    case CATALOG_KIND_ANTIGRAVITY:
        return provider == "antigravity" && protocol == ConnectionProtocol::Antigravity;
    default: // OpenRouter's two kinds and any value past the known ones
        return provider == "openrouter" && protocol == ConnectionProtocol::OpenAiChat;
    }
}

// A Devin answer: a Connect error object, else the checked protobuf and its rows.
Result<bool> devin_read(std::string_view document, NativeCatalogResult& result)
{
    // The error object is looked for before the protobuf check, so a reported failure gets its own
    // text instead of a decoding error.
    if (json::json_object_get_string(document, "code"))
        return native_fail("Devin catalog reports failure");
    uint32_t budget = DEVIN_CATALOG_FIELDS_MAX;
    // The whole document is checked before its models are walked, so a malformed part fails the
    // reading even when it has nothing to do with the requested model.
    QUARNEL_TRY(devin_catalog_read(document, 0, budget));
    bool found = false;
    for (const DevinCatalogEntry& config : devin_catalog_models(document)) {
        if (config.name != result.scope.model)
            continue;
        // The walk goes on after a match just to reach this test: a second entry with the same
        // name makes the document ambiguous, and neither entry is preferred.
        if (found)
            return native_fail("duplicate exact model in native catalog");
        found = true;
        // Zero stands for no stated window. The model still counts as found, and its context
        // window stays Unknown as in the fresh result.
        if (config.context_window != 0) {
            result.facts.context_window.state = ai::capability::TokenLimit::State::Known;
            result.facts.context_window.value = config.context_window;
        }
    }
    return found;
}

// The vertical tab too, unlike the ASCII trim.
std::string_view trim_ascii_space(std::string_view text)
{
    return text::trim_bytes_if(text, [](char c) { return c == '\v' || text::is_ascii_white_space(c); });
}

// The plain-text listing: "id<TAB>description" lines; lines without a tab are ignored.
Result<bool> antigravity_text_read(std::string_view document, NativeCatalogResult& result)
{
    const std::string& requested = result.scope.model;
    std::vector<std::string_view> ids;
    CapabilityVocabulary vocabulary;
    bool found = false;
    std::optional<std::string_view> own_word;
    size_t start = 0;
    // The bound is inclusive so that a last line without a newline is read. For "a<TAB>b" (3
    // bytes) no newline is found, start becomes 4 and the loop ends. A document that ends in a
    // newline gives one more, empty line, which has no tab and is skipped.
    while (start <= document.size()) {
        size_t end = document.find('\n', start);
        std::string_view line =
            document.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? document.size() + 1 : end + 1;
        // The carriage return is dropped just where a newline followed it; on an unterminated last
        // line it stays part of the text.
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos)
            continue;
        std::string_view id = trim_ascii_space(line.substr(0, tab));
        std::string_view description = line.substr(tab + 1);
        // The order matters: front() needs a non-empty id, so is_safe_id has to run before it. The
        // row count is tested before the id is added, so 128 rows are accepted and the next row
        // with a tab fails. These checks apply to every row with a tab, not just to the requested
        // model.
        if (!ai::capability::is_safe_id(id) || id.front() == '-' || description.size() > ANTIGRAVITY_DESCRIPTION_MAX ||
            text_has_control_char(description) || ids.size() >= ANTIGRAVITY_TEXT_ROWS_MAX)
            return native_fail(INVALID_ROW);
        // A repeated id fails the whole document, whichever model was asked for. The scan is
        // quadratic but bounded by the 128-row limit.
        for (std::string_view earlier : ids)
            if (earlier == id)
                return native_fail(INVALID_ROW);
        ids.push_back(id);
        auto suffix = antigravity_effort_suffix(id);
        // A row can matter in two ways. It can be the requested id itself, whose own suffix then
        // fixes the effort, or a variant whose base is the requested id, which adds one word to
        // choose from. If "m" is requested and two rows split into base "m" with the words "low"
        // and "high", the vocabulary ends up holding both.
        if (id == requested) {
            found = true;
            if (suffix)
                own_word = suffix->word;
        }
        if (suffix && suffix->base == requested)
            QUARNEL_TRY(capability_vocabulary_add(vocabulary, suffix->word));
    }
    NativeFacts& facts = result.facts;
    // The requested id's own suffix wins over collected variants: such an id already names one
    // effort, so the state is Fixed, with that word as the sole name and the default.
    if (own_word) {
        facts.efforts.state = ControlState::Fixed;
        facts.efforts.payload.names = {std::string(*own_word)};
        facts.efforts.payload.default_effort.state = DefaultWord::State::Known;
        facts.efforts.payload.default_effort.value = std::string(*own_word);
    } else if (!vocabulary.empty()) {
        // The efforts come from sibling rows here, so the model counts as found even if its bare
        // id has no row. No default is set, since the listing does not state one.
        facts.efforts.state = ControlState::Controllable;
        facts.efforts.payload.names = std::move(vocabulary);
        found = true;
    }
    return found;
}

// Antigravity answers come as JSON or as plain text. The first byte after ASCII white space
// decides: "{" means JSON, and everything else, a blank document included, goes to the text
// reader.
Result<bool> antigravity_read(std::string_view document, NativeCatalogResult& result)
{
    size_t first = 0;
    while (first < document.size() && text::is_ascii_white_space(document[first]))
        ++first;
    if (first < document.size() && document[first] == '{') {
        // The strict JSON check is made here because native_catalog_read skips it for this kind,
        // whose document may not be JSON at all.
        QUARNEL_TRY(native_catalog_json_document_check(document));
        return antigravity_catalog_read(result.scope.model, document, result);
    }
    // A tighter bound than the one in entry_checks: 262144 bytes for text, while a JSON document
    // may reach 16777216.
    if (document.size() > ANTIGRAVITY_TEXT_SIZE_MAX)
        return native_fail("Antigravity catalog exceeds size limit");
    if (!text::utf8_is_valid(document))
        return native_fail("invalid Antigravity catalog text");
    return antigravity_text_read(document, result);
}

// The checks every document passes before its kind's reader: scope, kind, size.
Result<void> entry_checks(const CapabilityScope& scope, CatalogDocumentKind kind, std::string_view document)
{
    // Cheap checks on the scope come first; the document's size is looked at last and its content
    // not at all.
    QUARNEL_TRY(ai::capability::capability_identifier_validate(scope));
    QUARNEL_TRY(native_catalog_kind_matches_scope(scope, kind));
    if (document.size() > NATIVE_CATALOG_SIZE_MAX)
        return native_fail("native catalog exceeds size limit");
    return {};
}

} // namespace

Result<void> native_catalog_kind_matches_scope(const CapabilityScope& scope, CatalogDocumentKind kind)
{
    if (!kind_fits(scope, kind))
        return native_fail(KIND_MISMATCH);
    return {};
}

// Reads one document for scope.model. A model that is not found is no failure: the reader returns
// false and the finish adds a note to an otherwise normal result. An error from a reader ends the
// call and drops the facts gathered so far.
NativeCatalogOutcome native_catalog_read(const CapabilityScope& scope, CatalogDocumentKind kind,
                                         std::string_view document)
{
    QUARNEL_TRY(entry_checks(scope, kind, document));
    NativeCatalogResult result = native_catalog_result_fresh(scope);
    bool found = false;
    switch (kind) {
    // Devin and Antigravity leave the common JSON check out: the first is protobuf, the second
    // chooses its format by itself.
    case CATALOG_KIND_DEVIN_CONFIGS:
        found = QUARNEL_TRY(devin_read(document, result));
        break;
    case CATALOG_KIND_ANTIGRAVITY:
        found = QUARNEL_TRY(antigravity_read(document, result));
        break;
    default:
        QUARNEL_TRY(native_catalog_json_document_check(document));
        found = QUARNEL_TRY(native_json_catalog_read(scope.model, kind, document, result));
        break;
    }
    // Keeps `seen` in step with the batch path, where native_catalog_results_finish takes its
    // found value from this field.
    result.seen = found;
    return native_catalog_result_finish(std::move(result), found);
}

// Takes the result by value and hands it back only if validation passes; a broken rule replaces
// the whole result, notes included, with the error. Both the single and the batch reading end
// here.
NativeCatalogOutcome native_catalog_result_finish(NativeCatalogResult result, bool found)
{
    if (!found)
        result.notes.emplace_back(NOTE_MODEL_ABSENT);
    QUARNEL_TRY(ai::capability::capability_identifier_validate(result.scope));
    QUARNEL_TRY(ai::capability::capability_native_validate(result.facts));
    for (const EndpointDeclaration& endpoint : result.endpoints)
        QUARNEL_TRY(ai::capability::capability_native_validate(endpoint.facts));
    return result;
}

// Position i of the returned list belongs to requested[i]. native_catalog_document_read relies on
// this when it uses an index into `requested` to pick an outcome, so a bad id keeps its place as
// an error instead of being left out.
std::vector<NativeCatalogOutcome> native_catalog_results_init(const std::vector<std::string>& requested,
                                                              const CapabilityScope& scope,
                                                              const std::vector<std::string>& document_notes)
{
    std::vector<NativeCatalogOutcome> results;
    results.reserve(requested.size());
    for (const std::string& model : requested) {
        NativeCatalogResult result = native_catalog_result_fresh(scope);
        // The model must be set before the validation below, which is meant for the requested id
        // and not for the model the shared scope came with.
        result.scope.model = model;
        result.notes = document_notes;
        if (auto valid = ai::capability::capability_identifier_validate(result.scope); !valid)
            results.emplace_back(std::unexpected(valid.error()));
        else
            results.emplace_back(std::move(result));
    }
    return results;
}

std::vector<NativeCatalogOutcome> native_catalog_results_finish(std::vector<NativeCatalogOutcome> results)
{
    for (NativeCatalogOutcome& outcome : results) {
        // Errors from a bad id or a bad row are kept as they are; there is no result behind them
        // to finish.
        if (!outcome)
            continue;
        bool found = outcome->seen;
        outcome = native_catalog_result_finish(std::move(*outcome), found);
    }
    return results;
}

// Reads the document once and spreads its rows over the requested models. Failures up to and
// including the reading of row ids end the whole call, while a failure inside a requested model's
// row stays with that model.
Result<std::vector<NativeCatalogOutcome>> native_catalog_document_read(const CapabilityScope& scope,
                                                                       CatalogDocumentKind kind,
                                                                       std::string_view document,
                                                                       const std::vector<std::string>& requested)
{
    QUARNEL_TRY(entry_checks(scope, kind, document));
    QUARNEL_TRY(native_catalog_json_document_check(document));
    JsonMemberList top = QUARNEL_TRY(json_object_members(document));
    QUARNEL_TRY(native_catalog_failure_check(top));
    std::vector<std::string> document_notes;
    // Must run before the outcomes are set up: it fills document_notes, which are then copied into
    // each result.
    std::string_view rows_raw = QUARNEL_TRY(native_catalog_rows_locate(kind, top, document_notes));
    std::vector<NativeCatalogOutcome> results = native_catalog_results_init(requested, scope, document_notes);
    std::vector<std::string_view> rows = QUARNEL_TRY(json_array_items(rows_raw));
    for (std::string_view raw_row : rows) {
        // An error in a row's id fails the document even if the row may belong to a model nobody
        // asked for, since that cannot be known without the id.
        std::optional<std::string> id = QUARNEL_TRY(native_catalog_row_id(scope, kind, raw_row));
        if (!id)
            continue;
        std::optional<size_t> index = requested_model_index(requested, *id);
        // Skips rows of models not requested, and rows of models that already hold an error, so
        // the first error stays. It also makes the dereference of `outcome` below valid.
        if (!index || !results[*index])
            continue;
        NativeCatalogOutcome& outcome = results[*index];
        // The lambda gives QUARNEL_TRY a function of its own to return from; written straight into
        // the loop, one bad row would end the reading for all models.
        auto read_row = [&]() -> Result<void> {
            JsonMemberList row = QUARNEL_TRY(json_object_members(raw_row));
            // Leaves `seen` false, so a model whose rows are all unavailable is finished with the
            // absent-model note, and an unavailable row does not count as a duplicate.
            if (QUARNEL_TRY(native_catalog_row_available(kind, row)) == RowAvailability::Unavailable)
                return {};
            return native_catalog_row_declarations(kind, row, *outcome);
        };
        // Replaces the partly filled result, so no facts from the failed row remain.
        if (auto read = read_row(); !read)
            outcome = std::unexpected(read.error());
    }
    return native_catalog_results_finish(std::move(results));
}

} // namespace quarnel::accounts
