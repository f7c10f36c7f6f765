// The kind-dependent rules of JSON catalog documents and the reading of one model's row.
#include "accounts/catalog/native/rows.h"

#include "ai/capability/rules.h"
#include "ai/http/message.h"
#include "accounts/catalog/native/vocabulary.h"
#include "json/reader.h"
#include "text/number.h"
#include "text/packed_texts.h"

namespace quarnel::accounts {

using ai::capability::ConnectionProtocol;
using ai::capability::Control;
using ai::capability::ControlState;
using ai::capability::EffortOptions;

namespace {

// Order is priority here: native_catalog_rows_locate takes the first key that is present, so a
// document with both "data" and "models" is read from "data".
constexpr std::string_view ROWS_DEFAULT[] = {"data", "models", "result"};
constexpr std::string_view ROWS_MODELS[] = {"models"};
constexpr std::string_view ROWS_MUSE[] = {"data", "rows"};
constexpr std::string_view IDS_DEFAULT[] = {"id", "name"};
constexpr std::string_view IDS_CLOUDFLARE[] = {"name"};
constexpr std::string_view IDS_CODEX[] = {"slug", "id"};
constexpr std::string_view IDS_CURSOR[] = {"modelId", "id"};
constexpr std::string_view IDS_CLAUDE[] = {"value"};
constexpr std::string_view IDS_MUSE[] = {"modelId", "model_id", "id"};
constexpr std::string_view HIDDEN_KEYS[] = {"is_hidden", "isHidden", "hidden"};
// Three spellings of one key. muse_metadata_members stops at the first one present, so the order
// decides when a row carries several.
constexpr auto MUSE_METADATA_KEYS = text::pack_texts([] {
    return std::to_array<std::string_view>({"muse-code", "muse_code", "museCode"});
});
constexpr std::string_view MUSE_INPUT_KEYS[] = {"input", "input_limit", "inputLimit", "max_input_tokens"};
constexpr std::string_view MUSE_CONTEXT_KEYS[] = {"context", "context_limit", "contextLimit", "context_window"};
constexpr std::string_view MUSE_OUTPUT_KEYS[] = {"output", "output_limit", "outputLimit", "max_output_tokens"};
constexpr LimitKeys MUSE_LIMIT_KEYS = {MUSE_INPUT_KEYS, MUSE_CONTEXT_KEYS, MUSE_OUTPUT_KEYS};
constexpr std::string_view MUSE_EFFORT_KEYS[] = {"reasoningEffort", "reasoning_effort", "effort"};
// The hidden spellings plus "disabled", which is honoured for variants but not for whole rows.
constexpr std::string_view VARIANT_FLAG_KEYS[] = {"disabled", "is_hidden", "isHidden", "hidden"};
constexpr std::string_view PROPERTY_ID_KEYS[] = {"property_id"};

// Tested by provider because Cloudflare has no document kind of its own: kind_fits admits it as
// Generic alone, so the kind cannot tell its rows apart.
bool is_cloudflare(const CapabilityScope& scope) { return scope.provider == "cloudflare"; }

// The kinds listed by name accept a narrower set of keys; "data" in a Codex document, for example,
// is not taken for its rows. Kinds without a case fall back to the default list.
KeyList rows_keys(CatalogDocumentKind kind)
{
    switch (kind) {
    case CATALOG_KIND_CODEX_MODELS:
    case CATALOG_KIND_CODEX_LOCAL:
    case CATALOG_KIND_CURSOR_MODELS:
    case CATALOG_KIND_CLAUDE_INITIALIZE:
        return ROWS_MODELS;
    case CATALOG_KIND_MUSE_MODELS:
        return ROWS_MUSE;
    default:
        return ROWS_DEFAULT;
    }
}

KeyList id_keys(const CapabilityScope& scope, CatalogDocumentKind kind)
{
    switch (kind) {
    case CATALOG_KIND_CODEX_MODELS:
    case CATALOG_KIND_CODEX_LOCAL:
        return IDS_CODEX;
    case CATALOG_KIND_CURSOR_MODELS:
        return IDS_CURSOR;
    case CATALOG_KIND_CLAUDE_INITIALIZE:
        return IDS_CLAUDE;
    case CATALOG_KIND_MUSE_MODELS:
        return IDS_MUSE;
    default:
        // The arms are converted explicitly because they are arrays of different lengths, one key
        // and two, which have no common type.
        return is_cloudflare(scope) ? KeyList(IDS_CLOUDFLARE) : KeyList(IDS_DEFAULT);
    }
}

// `visibility` as a string: present and other than "visible" hides the row.
Result<bool> visibility_hides(const JsonMemberList& members)
{
    auto value = json_member_present(members, "visibility");
    if (!value)
        return false;
    std::string text = QUARNEL_TRY(json_string_decode(*value));
    // The comparison is exact, so "Visible" or an empty text hides the row as well.
    return text != "visible";
}

// A row is hidden if either level says so: the row itself or its Muse metadata, each through a
// flag or through `visibility`. An absent flag and a false one both let the search go on, so a
// false flag on the row cannot overrule the metadata.
Result<bool> muse_row_hidden(const JsonMemberList& row)
{
    if (QUARNEL_TRY(native_flag_read(row, HIDDEN_KEYS)) == std::optional<bool>(true))
        return true;
    if (QUARNEL_TRY(visibility_hides(row)))
        return true;
    std::optional<JsonMemberList> metadata = QUARNEL_TRY(muse_metadata_members(row));
    if (!metadata)
        return false;
    if (QUARNEL_TRY(native_flag_read(*metadata, HIDDEN_KEYS)) == std::optional<bool>(true))
        return true;
    return visibility_hides(*metadata);
}

// A merge into the pending default: another word conflicts.
Result<void> pending_merge(DefaultWord& pending, const std::optional<std::string>& word)
{
    return effort_default_merge(pending, word);
}

// Adds what the nested metadata states to facts already filled from the row. Default effort words
// from the metadata, its options and its variants' context all meet in pending_effort_default,
// which is placed into the facts at the end. Limits, options and variants that are not objects are
// passed over without an error.
Result<void> muse_metadata_read(const JsonMemberList& metadata, NativeCatalogResult& result)
{
    NativeFacts& facts = result.facts;
    QUARNEL_TRY(native_model_declarations_read(metadata, facts, result.notes));
    QUARNEL_TRY(pending_merge(result.pending_effort_default, QUARNEL_TRY(native_effort_default_find(metadata, 0))));
    if (auto limits = native_limits_member(metadata); limits && raw_is_object(*limits)) {
        JsonMemberList inner = QUARNEL_TRY(json_object_members(*limits));
        QUARNEL_TRY(native_limits_read(inner, MUSE_LIMIT_KEYS, facts));
    }
    // Read before the variants, because muse_variants_read copies the pending default into the
    // efforts it builds; a default named here has to be merged by then.
    if (auto options = json_member_present(metadata, "options"); options && raw_is_object(*options)) {
        JsonMemberList inner = QUARNEL_TRY(json_object_members(*options));
        QUARNEL_TRY(pending_merge(result.pending_effort_default, QUARNEL_TRY(native_word_agreed(inner, MUSE_EFFORT_KEYS))));
    }
    if (auto variants = json_member_present(metadata, "variants"); variants && raw_is_object(*variants)) {
        JsonMemberList inner = QUARNEL_TRY(json_object_members(*variants));
        QUARNEL_TRY(muse_variants_read(inner, facts, result.pending_effort_default));
    }
    if (result.pending_effort_default.state == DefaultWord::State::Unknown)
        return {};
    // A default alone does not show which efforts may be chosen, so the efforts are left
    // undeclared. The word stays in pending_effort_default and a note tells of it.
    if (!efforts_declared(facts)) {
        native_note_add_once(result.notes, NOTE_DEFAULT_WITHOUT_OPTIONS);
        return {};
    }
    return pending_default_into_efforts(facts, result.pending_effort_default);
}

// The Cloudflare token properties: a decimal text with an optional "+", within 64 bits.
Result<uint64_t> cloudflare_token_limit(std::string_view raw)
{
    std::string text;
    // The value may be a JSON number or a JSON string: raw 8192 and "+8192" in quotes both give
    // 8192. Raw text other than a string goes to the parser as it is, so true or 1e5 is refused
    // there.
    if (!raw.empty() && raw.front() == '"')
        text = QUARNEL_TRY(json_string_decode(raw));
    else
        text = std::string(raw);
    const std::optional<uint64_t> value = text::parse_u64(text, text::LeadingPlus::allowed);
    if (!value)
        return native_fail("invalid Cloudflare token limit");
    // Zero is refused as a limit rather than read as unknown, unlike a zero context window in a
    // Devin entry.
    if (*value == 0)
        return native_fail("zero native token limit");
    return *value;
}

Result<void> top_provider_read(const JsonMemberList& row, NativeCatalogResult& result)
{
    auto value = json_member_present(row, "top_provider");
    if (!value)
        return {};
    // Stricter than the Muse members: a top_provider that is present but not an object fails the
    // row.
    if (!raw_is_object(*value))
        return native_fail(NATIVE_INVALID_JSON);
    JsonMemberList members = QUARNEL_TRY(json_object_members(*value));
    // A separate set of facts, so that what one provider declares cannot mix with or contradict
    // the model-wide facts of the row. Notes raised while reading still go to the shared list.
    NativeFacts facts;
    QUARNEL_TRY(native_model_declarations_read(members, facts, result.notes));
    // Validated on the spot because native_catalog_result_finish checks the facts and the
    // endpoints but not top_provider.
    QUARNEL_TRY(ai::capability::capability_native_validate(facts));
    result.top_provider = std::move(facts);
    native_note_add_once(result.notes, NOTE_TOP_PROVIDER);
    return {};
}

} // namespace

// Looks for a failure report inside a document that is itself valid JSON. A missing `success` is
// fine, and one that is neither true nor false is invalid. Even with success true, an `error`
// member still fails the document.
Result<void> native_catalog_failure_check(const JsonMemberList& top)
{
    if (auto success = json_member_present(top, "success")) {
        if (*success == "false")
            return native_fail("native catalog reports failure");
        if (*success != "true")
            return native_fail(NATIVE_INVALID_JSON);
    }
    if (json_member_present(top, "error"))
        return native_fail("native catalog reports failure");
    return {};
}

// Returns the raw value of the first matching rows key and notes whether the document is one page
// of several. The value is not checked to be an array; the caller finds that out when it splits
// the value into items.
Result<std::string_view> native_catalog_rows_locate(CatalogDocumentKind kind, const JsonMemberList& top,
                                                   std::vector<std::string>& document_notes)
{
    bool incomplete = false;
    if (auto has_more = json_member_present(top, "has_more")) {
        if (*has_more == "true")
            incomplete = true;
        else if (*has_more != "false")
            return native_fail(NATIVE_INVALID_JSON);
    }
    // The token is consulted just when has_more has not settled the matter. An empty token means
    // the last page, so it does not mark the document incomplete.
    if (!incomplete) {
        if (auto token = json_member_present(top, "nextPageToken")) {
            std::string text = QUARNEL_TRY(json_string_decode(*token));
            incomplete = !text.empty();
        }
    }
    // An incomplete document is still read; the note warns that a model or field missing here may
    // be on another page.
    if (incomplete)
        native_note_add_once(document_notes, NOTE_DOCUMENT_INCOMPLETE);
    for (std::string_view key : rows_keys(kind))
        if (auto rows = json_member_present(top, key))
            return *rows;
    return native_fail("native catalog has no model rows");
}

// Gives the id that is compared with the requested models. A row that is not an object, or has no
// id, gives an empty value and is skipped by the caller; a malformed object is an error.
Result<std::optional<std::string>> native_catalog_row_id(const CapabilityScope& scope, CatalogDocumentKind kind,
                                                         std::string_view raw_row)
{
    size_t start = 0;
    // raw_is_object is given the text from its first significant byte, so leading white space does
    // not make an object look like something else.
    while (start < raw_row.size() && json::json_is_whitespace(raw_row[start]))
        ++start;
    if (!raw_is_object(raw_row.substr(start)))
        return std::optional<std::string>();
    JsonMemberList row = QUARNEL_TRY(json_object_members(raw_row));
    std::optional<std::string> id = QUARNEL_TRY(native_string_read(row, id_keys(scope, kind)));
    // Google rows carry a resource prefix that requested ids are matched without: "models/abc"
    // loses its first 7 bytes and becomes "abc". Other protocols keep such an id whole.
    if (id && scope.protocol == ConnectionProtocol::Google && id->size() > 6 && id->starts_with("models/"))
        id->erase(0, 7);
    return id;
}

// Exact, case-sensitive match. The index also serves for the outcome list, which has the same
// order.
std::optional<size_t> requested_model_index(const std::vector<std::string>& requested, std::string_view model)
{
    for (size_t i = 0; i < requested.size(); ++i)
        if (requested[i] == model)
            return i;
    return std::nullopt;
}

// Availability has to be denied outright: a missing flag, null or another value leaves the row
// available. The comparison is with raw JSON text, so the literal false counts and the quoted
// string "false" does not.
Result<RowAvailability> native_catalog_row_available(CatalogDocumentKind kind, const JsonMemberList& row)
{
    if (kind == CATALOG_KIND_MUSE_MODELS && QUARNEL_TRY(muse_row_hidden(row)))
        return RowAvailability::Unavailable;
    // An `access` that is not an object says nothing about availability and is ignored.
    if (auto access = json_member_value(row, "access"); access && raw_is_object(*access)) {
        JsonMemberList inner = QUARNEL_TRY(json_object_members(*access));
        if (json_member_value(inner, "available") == std::optional<std::string_view>("false"))
            return RowAvailability::Unavailable;
    }
    if (json_member_value(row, "is_ready") == std::optional<std::string_view>("false"))
        return RowAvailability::Unavailable;
    return RowAvailability::Available;
}

// Reads one available row into the result of its model; the caller has already matched the id and
// checked availability. The order below is needed: the row's own declarations and default come
// first, then the provider-specific parts merge into them.
Result<void> native_catalog_row_declarations(CatalogDocumentKind kind, const JsonMemberList& row,
                                             NativeCatalogResult& result)
{
    // Reached when a second available row has the same id. The rows are not merged or compared, so
    // even two identical rows are an error.
    if (result.seen)
        return native_fail("duplicate exact model in native catalog");
    // Set before the reading, so that the Cursor return below also leaves the model marked as
    // found.
    result.seen = true;
    if (kind == CATALOG_KIND_CURSOR_MODELS) {
        native_note_add_once(result.notes, NOTE_CURSOR_IDS_ONLY);
        return {};
    }
    QUARNEL_TRY(native_model_declarations_read(row, result.facts, result.notes));
    // Starts from Unknown and takes the row's word, if there is one. It must stand before the Muse
    // and Cloudflare steps, whose merges then notice a different word.
    result.pending_effort_default = DefaultWord{};
    if (auto word = QUARNEL_TRY(native_effort_default_find(row, 0))) {
        result.pending_effort_default.state = DefaultWord::State::Known;
        result.pending_effort_default.value = std::move(*word);
    }
    if (kind == CATALOG_KIND_MUSE_MODELS) {
        if (std::optional<JsonMemberList> metadata = QUARNEL_TRY(muse_metadata_members(row)))
            QUARNEL_TRY(muse_metadata_read(*metadata, result));
    }
    if (is_cloudflare(result.scope))
        QUARNEL_TRY(cloudflare_properties_read(row, result.facts, result.pending_effort_default));
    if (kind == CATALOG_KIND_OPENROUTER_MODELS)
        QUARNEL_TRY(top_provider_read(row, result));
    return {};
}

// Goes down two levels, from `metadata` to the Muse object inside it. An empty value means there
// is nothing to read and is no error; it is shared by the hidden test and the declarations so that
// both look at the same object.
Result<std::optional<JsonMemberList>> muse_metadata_members(const JsonMemberList& row)
{
    auto metadata = json_member_value(row, "metadata");
    if (!metadata || !raw_is_object(*metadata))
        return std::optional<JsonMemberList>();
    JsonMemberList outer = QUARNEL_TRY(json_object_members(*metadata));
    for (std::string_view key : MUSE_METADATA_KEYS) {
        auto value = json_member_present(outer, key);
        if (!value)
            continue;
        // The first spelling present decides. If its value is not an object, the later spellings
        // are not tried.
        if (!raw_is_object(*value))
            return std::optional<JsonMemberList>();
        return std::optional<JsonMemberList>(QUARNEL_TRY(json_object_members(*value)));
    }
    return std::optional<JsonMemberList>();
}

// "limit" wins when both are present; the two are not merged or compared.
std::optional<std::string_view> native_limits_member(const JsonMemberList& members)
{
    if (auto limit = json_member_present(members, "limit"))
        return limit;
    return json_member_present(members, "limits");
}

// Turns the variants object into effort words. A variant counts under its key unless its options
// name an effort. For example, "fast" with reasoningEffort "high", "low" set to true, "max" set to
// null and "mini" with disabled true give the words "high" and "low".
Result<void> muse_variants_read(const JsonMemberList& variants, NativeFacts& facts, DefaultWord& pending)
{
    CapabilityVocabulary words;
    for (const JsonMember& variant : variants) {
        // Null and false switch a variant off. Other values that are not objects, such as true,
        // keep it under its key.
        if (variant.value == "null" || variant.value == "false")
            continue;
        std::string word = variant.key;
        if (raw_is_object(variant.value)) {
            JsonMemberList inner = QUARNEL_TRY(json_object_members(variant.value));
            if (QUARNEL_TRY(supported_is_false(inner)))
                continue;
            if (QUARNEL_TRY(native_flag_read(inner, VARIANT_FLAG_KEYS)) == std::optional<bool>(true))
                continue;
            if (auto options = json_member_value(inner, "options"); options && raw_is_object(*options)) {
                JsonMemberList option_members = QUARNEL_TRY(json_object_members(*options));
                if (auto named = QUARNEL_TRY(native_word_agreed(option_members, MUSE_EFFORT_KEYS)))
                    word = std::move(*named);
            }
        }
        QUARNEL_TRY(capability_vocabulary_add(words, word));
    }
    // With no usable variant nothing is declared; going on would claim a controllable effort
    // without a single choice.
    if (words.empty())
        return {};
    // Has to run while `words` still holds its content, which is moved into the efforts below.
    QUARNEL_TRY(off_words_merge(facts, words));
    Control<EffortOptions> efforts;
    efforts.state = ControlState::Controllable;
    efforts.payload.names = std::move(words);
    // May still be Unknown, in which case the variants are declared without a default.
    efforts.payload.default_effort = pending;
    return effort_options_merge(facts, efforts);
}

// Reads the `properties` array, whose items pair a property_id with a value, and merges the known
// ones into the facts the row already gave. Items without an id or value, and ids not named below,
// are skipped.
Result<void> cloudflare_properties_read(const JsonMemberList& row, NativeFacts& facts, DefaultWord& pending)
{
    auto properties = json_member_value(row, "properties");
    if (!properties)
        return {};
    std::vector<std::string_view> items = QUARNEL_TRY(json_array_items(*properties));
    for (std::string_view item : items) {
        // An item that is not an object fails the row, whereas a reasoning_effort value that is
        // not an object is just passed over.
        if (!raw_is_object(item))
            return native_fail(NATIVE_INVALID_JSON);
        JsonMemberList members = QUARNEL_TRY(json_object_members(item));
        std::optional<std::string> name = QUARNEL_TRY(native_word_read(members, PROPERTY_ID_KEYS));
        if (!name)
            continue;
        auto value = json_member_present(members, "value");
        if (!value)
            continue;
        if (*name == "reasoning_effort") {
            if (!raw_is_object(*value))
                continue;
            JsonMemberList inner = QUARNEL_TRY(json_object_members(*value));
            QUARNEL_TRY(native_catalog_efforts(inner, facts, EffortObjectForm::NotAllowed));
            QUARNEL_TRY(pending_merge(pending, QUARNEL_TRY(native_effort_default_find(inner, 0))));
        } else if (*name == "context_window") {
            // Merged rather than assigned, since the row's own declarations or an earlier property
            // may have set the same limit.
            QUARNEL_TRY(token_limit_merge(facts.context_window, QUARNEL_TRY(cloudflare_token_limit(*value))));
        } else if (*name == "max_input_tokens") {
            QUARNEL_TRY(token_limit_merge(facts.input_limit, QUARNEL_TRY(cloudflare_token_limit(*value))));
        } else if (*name == "max_output_tokens") {
            QUARNEL_TRY(token_limit_merge(facts.output_limit, QUARNEL_TRY(cloudflare_token_limit(*value))));
        }
    }
    // Done after the loop because the items can come in any order; the default has to wait until
    // each effort property has been read.
    return pending_default_into_efforts(facts, pending);
}

} // namespace quarnel::accounts
