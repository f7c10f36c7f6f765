// accounts/catalog/native/json_catalog.h: every JSON catalog kind but Devin's and Antigravity's,
// read for one requested model: model lists, OpenRouter endpoint lists and the Claude Code
// metadata; pure functions, any thread.
#pragma once

#include <string_view>
#include <vector>

#include "accounts/catalog/native/result.h"
#include "platform/error.h"

namespace quarnel::accounts {

// Reads the requested model into `result` from a document that passed the entry checks;
// answers whether it was found. On error the caller drops the result.
Result<bool> native_json_catalog_read(std::string_view requested, CatalogDocumentKind kind,
                                      std::string_view document, NativeCatalogResult& result);

bool endpoint_routing_id_taken(const std::vector<EndpointDeclaration>& endpoints, std::string_view label);

} // namespace quarnel::accounts
