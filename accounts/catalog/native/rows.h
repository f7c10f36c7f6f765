// accounts/catalog/native/rows.h: the rules of a JSON catalog document that differ by kind:
// failure reports, where the rows are, which key names a row's model, when a row counts as
// available, and what a requested model's row declares (with the Cursor, Muse, Cloudflare
// and OpenRouter specialities). Pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/capability/record.h"
#include "accounts/catalog/native/json_members.h"
#include "accounts/catalog/native/result.h"
#include "platform/error.h"

namespace quarnel::accounts {

enum class RowAvailability : uint8_t { Available, Unavailable };

// "native catalog reports failure" for `success` false or an `error` that is not null.
Result<void> native_catalog_failure_check(const JsonMemberList& top);
// The raw rows array of the kind; may add the incomplete-document note to `document_notes`.
Result<std::string_view> native_catalog_rows_locate(CatalogDocumentKind kind, const JsonMemberList& top,
                                                   std::vector<std::string>& document_notes);
// The row's model id, nothing when the row is no object or names none.
Result<std::optional<std::string>> native_catalog_row_id(const CapabilityScope& scope, CatalogDocumentKind kind,
                                                         std::string_view raw_row);
std::optional<size_t> requested_model_index(const std::vector<std::string>& requested, std::string_view model);
Result<RowAvailability> native_catalog_row_available(CatalogDocumentKind kind, const JsonMemberList& row);
// Reads one available row of the result's model; a second one fails.
Result<void> native_catalog_row_declarations(CatalogDocumentKind kind, const JsonMemberList& row,
                                             NativeCatalogResult& result);

Result<std::optional<JsonMemberList>> muse_metadata_members(const JsonMemberList& row);
// The raw value of `limit`, else of `limits`.
std::optional<std::string_view> native_limits_member(const JsonMemberList& members);
Result<void> muse_variants_read(const JsonMemberList& variants, NativeFacts& facts, DefaultWord& pending);
Result<void> cloudflare_properties_read(const JsonMemberList& row, NativeFacts& facts, DefaultWord& pending);

} // namespace quarnel::accounts
