/*
 * Finds out which Cloudflare account a token belongs to and writes it into the credential as a
 * base URL. cloudflare_accounts_fetch first asks cloudflare_accounts_lookup whether the base URL
 * already names one, and only otherwise requests the list. cloudflare_accounts_read turns the
 * answer into ids, adding an empty one as a mark that the page was incomplete. The fetch relies on
 * that mark: it settles on an id only when it is the sole entry, and otherwise tells the person
 * what to supply.
 */
#include "accounts/catalog/fetch/cloudflare_account.h"

#include "ai/http/message.h"
#include "accounts/catalog/fetch/cloudflare_models.h"
#include "accounts/catalog/fetch/model_list.h"
#include "state/lang/lang.h"
#include "text/number.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "json/reader.h"
#include "json/text.h"
#include "text/hex.h"

#include <algorithm>

namespace quarnel::accounts {

namespace {

using json::JsonRawStr;
using json::JsonReader;
using json::JsonResult;

constexpr std::string_view TEXT_NOT_FOUND = "the Cloudflare account was not found";
constexpr std::string_view TEXT_NOT_ACCOUNTS = "the answer does not look like a list of accounts";
constexpr std::string_view TEXT_NO_ACCOUNT =
    "the token lists no Cloudflare account (a Workers AI token alone cannot: Account Settings Read lets it) "
    "\xE2\x80\x94 give the account's id, the 32 hex digits of the dashboard's address, once: as the account's "
    "base URL in /accounts, or as {} for one `quarnel auth models`";
constexpr std::string_view TEXT_MANY_ACCOUNTS =
    "the token opens {} Cloudflare accounts: type the one to use as the account's base URL";

JsonResult<void> result_ids_read(JsonReader& reader, std::vector<std::string>& ids)
{
    // A "result" of another type, such as null, is skipped and leaves the list empty, so the
    // answer still counts as readable. Elements that are not objects are passed over in the same
    // way.
    if (reader.peek() != '[')
        return json::json_skip_value(reader);
    QUARNEL_TRY(json::json_begin_array(reader));
    while (QUARNEL_TRY(json::json_array_has_next(reader))) {
        if (reader.peek() != '{') {
            QUARNEL_TRY(json::json_skip_value(reader));
            continue;
        }
        // Stays unset for an object without "id", which then adds nothing. An "id" that is an
        // empty string is still added, and the fetch does not count it as named.
        std::optional<std::string> id;
        QUARNEL_TRY(json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
            if (!json::json_key_equals(key, "id"))
                return json::json_skip_value(reader);
            id = QUARNEL_TRY(json_text_value(reader));
            // An "id" that gives no text fails the whole read, so the person hears that the answer
            // is no list of accounts.
            if (!id)
                return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, reader.position()});
            return {};
        }));
        if (id)
            ids.push_back(std::move(*id));
    }
    return {};
}

} // namespace

std::optional<std::string> cloudflare_accounts_lookup(std::string_view base_url)
{
    base_url = text::trim_unicode_white_space(base_url);
    if (!base_url.starts_with(CLOUDFLARE_ACCOUNTS_URL))
        return std::nullopt;
    std::string_view rest = base_url.substr(CLOUDFLARE_ACCOUNTS_URL.size());
    // The "/" must follow directly, otherwise an address that merely begins alike, such as
    // ".../accountsfoo/...", would pass the prefix test.
    if (!rest.starts_with('/'))
        return std::nullopt;
    rest.remove_prefix(1);
    // What follows the id is dropped, so ".../accounts/{id}/ai/v1" names the same account as
    // ".../accounts/{id}".
    rest = rest.substr(0, rest.find('/'));
    // A Cloudflare account id is 32 hexadecimal digits; anything else is not one.
    if (rest.size() != 32 || !text::hex_digits_only(rest))
        return std::nullopt;
    return std::string(rest);
}

std::optional<std::vector<std::string>> cloudflare_accounts_read(std::string_view body)
{
    JsonReader reader(body);
    if (reader.peek() != '{')
        return std::nullopt;
    std::vector<std::string> ids;
    uint64_t total = 0;
    auto read = json::json_each_member(reader, [&](const JsonRawStr& key) -> JsonResult<void> {
        if (json::json_key_equals(key, "result"))
            return result_ids_read(reader, ids);
        if (json::json_key_equals(key, "result_info")) {
            const auto count = QUARNEL_TRY(json_field_text(reader, "total_count"));
            // A missing or unreadable count becomes 0, which no list is shorter than, so no empty
            // id is added on its account.
            total = count ? text::parse_u64(*count, text::LeadingPlus::allowed).value_or(0) : 0;
            return {};
        }
        return json::json_skip_value(reader);
    });
    if (!read)
        return std::nullopt;
    // The key opens accounts the page did not list.
    if (ids.size() < total)
        ids.emplace_back();
    // One empty entry stands for however many are missing: one listed id with a total of 50 gives
    // two entries.
    return ids;
}

std::expected<CatalogCredential, std::string> cloudflare_accounts_fetch(const ProviderSpec& provider,
                                                                       CatalogCredential credential,
                                                                       std::string_view accounts_url)
{
    // Either condition makes the request needless, and the credential goes back as it came.
    if (provider.endpoint.find("{account_id}") == std::string_view::npos
        || cloudflare_accounts_lookup(credential.base_url))
        return credential;
    auto answer = catalog_request(provider, credential, accounts_url, CATALOG_ANSWER_LIMIT);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    if (answer->status != 200)
        return std::unexpected(auth_status_message(answer->status, TEXT_NOT_FOUND));
    const auto ids = cloudflare_accounts_read(answer->body);
    if (!ids)
        return std::unexpected(std::string(state::translate_ui_text(TEXT_NOT_ACCOUNTS)));
    // Only a real id names the account: an unlisted one counted from "total_count" is no id.
    const size_t named = size_t(std::count_if(ids->begin(), ids->end(), [](const std::string& id) { return !id.empty(); }));
    // Both tests are needed: the size rules out a list with the empty mark, the named count rules
    // out a single entry that is itself empty.
    if (ids->size() == 1 && named == 1) {
        // With the default address and an id of 32 hex digits, cloudflare_accounts_lookup
        // recognizes this form, so a later fetch with the result makes no request.
        credential.base_url = std::string(accounts_url) + "/" + ids->front();
        return credential;
    }
    // Covers an empty list and a lone empty entry, as when "result" is [] but "total_count" is 3.
    // One real id plus the mark goes on to the text about several accounts.
    if (named == 0 && ids->size() <= 1)
        return std::unexpected(state::translate_filled(TEXT_NO_ACCOUNT, {CLOUDFLARE_ACCOUNT_ID_VAR}));
    return std::unexpected(state::translate_filled(TEXT_MANY_ACCOUNTS, {std::to_string(ids->size())}));
}

} // namespace quarnel::accounts

