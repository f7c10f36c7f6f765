// The single-model reader of JSON catalogs: model lists, OpenRouter endpoint lists and the
// Claude Code metadata.
#include "accounts/catalog/native/json_catalog.h"

#include "accounts/catalog/native/json_members.h"
#include "accounts/catalog/native/rows.h"
#include "accounts/catalog/native/vocabulary.h"

namespace quarnel::accounts {

namespace {

// A member that must be an object when present: `null` is no object.
Result<JsonMemberList> object_of(std::string_view raw)
{
    if (raw == "null")
        return native_fail(NATIVE_INVALID_JSON);
    return json_object_members(raw);
}

// A route is named as the provider names it ("Azure (EU)" included): endpoint lists are only
// explained, never committed to the capability store, so its stricter label rule does not apply.
Result<void> routing_id_check(std::string_view id)
{
    if (id.empty() || id.size() > 256 || text_has_control_char(id) || id.find("://") != std::string_view::npos)
        return native_fail("invalid endpoint routing identifier");
    return {};
}

Result<bool> endpoints_read(std::string_view requested, const JsonMemberList& top, NativeCatalogResult& result)
{
    auto data_raw = json_member_value(top, "data");
    if (!data_raw)
        return native_fail("missing endpoint catalog data");
    JsonMemberList data = QUARNEL_TRY(object_of(*data_raw));
    constexpr std::string_view ID_KEY[] = {"id"};
    std::optional<std::string> model = QUARNEL_TRY(native_word_read(data, ID_KEY));
    if (!model)
        return native_fail("endpoint catalog has no model identifier");
    if (*model != requested)
        return false;
    auto rows_raw = json_member_value(data, "endpoints");
    if (!rows_raw)
        return native_fail("missing endpoint catalog rows");
    if (*rows_raw == "null")
        return native_fail(NATIVE_INVALID_JSON);
    constexpr std::string_view ROUTING_KEYS[] = {"tag", "id", "provider_name", "name"};
    for (std::string_view item : QUARNEL_TRY(json_array_items(*rows_raw))) {
        JsonMemberList row = QUARNEL_TRY(json_object_members(item));
        std::optional<std::string> label = QUARNEL_TRY(native_string_read(row, ROUTING_KEYS));
        if (!label)
            return native_fail("endpoint row has no routing identifier");
        QUARNEL_TRY(routing_id_check(*label));
        if (result.endpoints.size() >= NATIVE_ENDPOINTS_MAX)
            return native_fail("native catalog has too many endpoints");
        if (endpoint_routing_id_taken(result.endpoints, *label))
            return native_fail("duplicate endpoint routing identifier");
        EndpointDeclaration endpoint;
        endpoint.label = std::move(*label);
        QUARNEL_TRY(native_model_declarations_read(row, endpoint.facts, result.notes));
        if (auto word = QUARNEL_TRY(native_effort_default_find(row, 0))) {
            endpoint.native_default.state = DefaultWord::State::Known;
            endpoint.native_default.value = std::move(*word);
        }
        result.endpoints.push_back(std::move(endpoint));
    }
    result.notes.emplace_back(NOTE_ROUTING_SELECTION);
    return true;
}

// The object that carries the rows may sit under one or two "response" wrappers.
Result<JsonMemberList> claude_initialize_rows_object(JsonMemberList top)
{
    if (json_member_present(top, "models"))
        return top;
    auto response = json_member_value(top, "response");
    if (!response)
        return top;
    JsonMemberList first = QUARNEL_TRY(object_of(*response));
    if (json_member_present(first, "models"))
        return first;
    if (auto inner = json_member_value(first, "response"))
        return object_of(*inner);
    return first;
}

Result<bool> model_usage_read(std::string_view requested, const JsonMemberList& top, NativeCatalogResult& result)
{
    JsonMemberList map;
    if (auto usage = json_member_value(top, "modelUsage"))
        map = QUARNEL_TRY(object_of(*usage));
    else
        map = top;
    auto entry = json_member_value(map, requested);
    if (!entry)
        return false;
    JsonMemberList members = QUARNEL_TRY(json_object_members(*entry));
    QUARNEL_TRY(native_model_declarations_read(members, result.facts, result.notes));
    result.pending_effort_default = DefaultWord{};
    if (auto word = QUARNEL_TRY(native_effort_default_find(members, 0))) {
        result.pending_effort_default.state = DefaultWord::State::Known;
        result.pending_effort_default.value = std::move(*word);
    }
    return true;
}

Result<bool> row_procedure(std::string_view requested, CatalogDocumentKind kind, const JsonMemberList& top,
                           NativeCatalogResult& result)
{
    std::string_view rows_raw = QUARNEL_TRY(native_catalog_rows_locate(kind, top, result.notes));
    for (std::string_view raw_row : QUARNEL_TRY(json_array_items(rows_raw))) {
        std::optional<std::string> id = QUARNEL_TRY(native_catalog_row_id(result.scope, kind, raw_row));
        if (!id || *id != requested)
            continue;
        JsonMemberList row = QUARNEL_TRY(json_object_members(raw_row));
        if (QUARNEL_TRY(native_catalog_row_available(kind, row)) == RowAvailability::Unavailable)
            continue;
        QUARNEL_TRY(native_catalog_row_declarations(kind, row, result));
    }
    return result.seen;
}

} // namespace

Result<bool> native_json_catalog_read(std::string_view requested, CatalogDocumentKind kind,
                                      std::string_view document, NativeCatalogResult& result)
{
    JsonMemberList top = QUARNEL_TRY(json_object_members(document));
    QUARNEL_TRY(native_catalog_failure_check(top));
    switch (kind) {
    case CATALOG_KIND_OPENROUTER_ENDPOINTS:
        return endpoints_read(requested, top, result);
    case CATALOG_KIND_CLAUDE_INITIALIZE: {
        JsonMemberList chosen = QUARNEL_TRY(claude_initialize_rows_object(std::move(top)));
        return row_procedure(requested, kind, chosen, result);
    }
    case CATALOG_KIND_CLAUDE_MODEL_USAGE:
        return model_usage_read(requested, top, result);
    default:
        return row_procedure(requested, kind, top, result);
    }
}

bool endpoint_routing_id_taken(const std::vector<EndpointDeclaration>& endpoints, std::string_view label)
{
    for (const EndpointDeclaration& endpoint : endpoints)
        if (endpoint.label == label)
            return true;
    return false;
}

} // namespace quarnel::accounts
