// accounts/image/image_http.cpp: the image exchanges over the program's HTTP client.
#include "accounts/image/image_http.h"

#include "ai/http/client.h"
#include "ai/http/credential_guard.h"
#include "ai/http/provider_error.h"
#include "ai/http/url.h"
#include "platform/socket.h"
#include "json/reader.h"
#include "json/text.h"
#include "text/ascii.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::accounts {

namespace {

namespace http = ai::http;

// Carries the HTTP traffic of image generation and turns failures into error texts. POSTs and
// polls share one exchange, which gives the client whatever time is left until the deadline.
// Downloads follow redirects themselves, so that each hop is checked again before it is requested.
// Descriptions of client failures and the provider's error bodies pass through image_key_hidden on
// their way into an error text. Nothing is kept between calls, and each request makes a new
// client.
std::string named(const ImageProviderCandidate& entry, std::string_view rest) { return entry.name + std::string(rest); }

// The wording that differs between a POST and a poll. Each piece is appended directly to the
// entry's name, so its leading space is part of the text. The members are views and must point at
// storage that outlives the exchange, as the literals below do.
struct ExchangeTexts {
    std::string_view timed_out;
    std::string_view connection_failed;
    std::string_view failed;
    std::string_view status;
};

constexpr ExchangeTexts POST_TEXTS = {" request timed out", " connection failed: ", " request failed: ", " returned HTTP "};
constexpr ExchangeTexts POLL_TEXTS = {" polling timed out", " poll connection failed: ", " poll failed: ",
                                      " poll returned HTTP "};

// The cancel flag is tested before the deadline, so a call that is both cancelled and late reports
// the cancel. The flag is not read again once the request has begun: a cancel set during it is
// seen by the next exchange or wait.
ImageResult exchange(std::string_view method, std::string_view address, const http::HeaderList& headers,
                     std::string_view body, const ImageProviderCandidate& entry, ImageDeadline deadline,
                     const ImageCancel& cancel, const ExchangeTexts& texts)
{
    if (image_cancelled(cancel))
        return std::unexpected(std::string(TEXT_IMAGE_CANCELLED));
    const auto left = deadline - std::chrono::steady_clock::now();
    // Exactly zero counts as expired too, so the client is given only a positive time.
    if (left <= std::chrono::nanoseconds::zero())
        return std::unexpected(named(entry, texts.timed_out));
    http::HttpResult<http::HttpClient> client = http::http_client_new(address);
    if (!client)
        return std::unexpected(
            named(entry, texts.connection_failed) + image_key_hidden(http::describe_provider_error(client.error()), entry.key));
    http::HttpResult<http::HttpResponse> answer = http::http_request(
        *client, http::HttpRequest{method, headers, body, IMAGE_ANSWER_LIMIT},
        std::chrono::duration_cast<std::chrono::nanoseconds>(left));
    if (!answer)
        return std::unexpected(named(entry, texts.failed) + image_key_hidden(http::describe_provider_error(answer.error()), entry.key));
    // Redirect answers are errors here, unlike in image_download: a 302 gives " returned HTTP 302:
    // " and the text of its body.
    if (answer->status < 200 || answer->status > 299)
        return std::unexpected(named(entry, texts.status) + std::to_string(answer->status) + ": "
                               + provider_error_body_text(answer->body, entry.key));
    return std::move(answer->body);
}

// Other 3xx statuses, such as 300 and 304, are not followed and end a download as an HTTP error.
bool is_redirect(uint16_t status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The first header of that name decides, in any letter case. If its value is not valid UTF-8 the
// result is nothing, even when a later one would be valid.
std::optional<std::string> location_of(const http::HeaderList& headers)
{
    for (const auto& [name, value] : headers)
        if (text::ascii_equal_nocase(name, "location"))
            return text::utf8_is_valid(value) ? std::optional<std::string>(value) : std::nullopt;
    return std::nullopt;
}

// The provider's own address is on this machine (a local stand-in): its downloads may be too.
bool base_is_loopback(const ImageProviderCandidate& entry)
{
    // An entry without a base, or with one that does not parse, counts as not local, which keeps
    // the address check of image_download in force.
    if (!entry.base)
        return false;
    const http::HttpResult<http::HttpUrl> base = http::http_url_parse(*entry.base);
    return base && http::host_is_loopback(base->host);
}

} // namespace

std::string image_key_hidden(std::string_view text, std::string_view key)
{
    std::string out(text);
    // An empty key would be found at every position, and the loop below would insert the mark
    // without end.
    if (key.empty())
        return out;
    constexpr std::string_view HIDDEN = "[redacted]";
    // The search goes on behind the inserted mark. Starting again at the same place would never
    // end for a key that occurs in the mark itself, such as "act".
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + HIDDEN.size()))
        out.replace(at, key.size(), HIDDEN);
    return out;
}

ImageResult image_http_post(const ImageHttpRequest& request, const ImageProviderCandidate& entry, ImageDeadline deadline,
                            const ImageCancel& cancel)
{
    return exchange("POST", request.address, request.headers, request.body, entry, deadline, cancel, POST_TEXTS);
}

ImageResult image_http_poll(std::string_view address, const http::HeaderList& headers, const ImageProviderCandidate& entry,
                            ImageDeadline deadline, const ImageCancel& cancel)
{
    return exchange("GET", address, headers, {}, entry, deadline, cancel, POLL_TEXTS);
}

ImageResult image_download(std::string_view address, const std::optional<ImageHeader>& extra,
                           const ImageProviderCandidate& entry, const ImageCancel& cancel)
{
    http::HeaderList headers = {{"Accept", "image/*,*/*;q=0.8"}};
    if (extra)
        headers.push_back(*extra);
    std::string current(address);
    // The origin of the first hop, with which every later hop is compared. The header list is
    // shared by all hops, so a header removed for another origin stays removed even if a later
    // redirect leads back to the first one.
    std::optional<http::HttpUrl> first;
    for (int redirects = 0;;) {
        if (image_cancelled(cancel))
            return std::unexpected(std::string(TEXT_DOWNLOAD_CANCELLED));
        // Tested again on each hop, so a redirect cannot move the download to plain HTTP.
        if (!current.starts_with("https://"))
            return std::unexpected(std::string(TEXT_NOT_HTTPS));
        http::HttpResult<http::HttpClient> client = http::http_client_new(current);
        if (!client)
            return std::unexpected(named(entry, " image download failed: ")
                                   + image_key_hidden(http::describe_provider_error(client.error()), entry.key));
        // A provider out on the internet names public addresses only: a download that would reach
        // this machine or its networks is refused, and the checked addresses are the ones used.
        if (!base_is_loopback(entry)) {
            Result<std::vector<platform::SocketAddress>> addresses =
                platform::resolve_host(client->origin.host, client->origin.port);
            if (!addresses)
                return std::unexpected(named(entry, " image download failed: ") + addresses.error().message());
            // A single special address among several refuses the whole download, since the client
            // might connect to any of them.
            for (const platform::SocketAddress& resolved : *addresses)
                if (http::socket_address_is_special(resolved))
                    return std::unexpected(named(entry, " image download refused: ") + client->origin.host +
                                           " resolves to a private or local address " + resolved.to_string());
            // Without this the client could look the name up a second time and reach an address
            // that was not checked.
            client->pinned_addresses = std::move(*addresses);
        }
        // A redirect to another origin takes no header that reads as a credential with it.
        if (!first)
            first = client->origin;
        else if (client->origin.host != first->host || client->origin.port != first->port)
            std::erase_if(headers, [](const auto& header) { return http::header_named_like_credential(header.first); });
        // Each hop starts with the full download time, so an image behind three redirects may take
        // up to four times 60 seconds, plus the time for name lookups.
        http::HttpResult<http::HttpResponse> answer =
            http::http_request(*client, http::HttpRequest{"GET", headers, {}, IMAGE_DOWNLOAD_LIMIT},
                               std::chrono::duration_cast<std::chrono::nanoseconds>(IMAGE_DOWNLOAD_TIME));
        if (!answer)
            return std::unexpected(named(entry, " image download failed: ")
                                   + image_key_hidden(http::describe_provider_error(answer.error()), entry.key));
        if (answer->status >= 200 && answer->status <= 299)
            return std::move(answer->body);
        // A redirect without a usable location is reported by its status, like any other failed
        // answer.
        std::optional<std::string> location = is_redirect(answer->status) ? location_of(answer->headers) : std::nullopt;
        if (!location)
            return std::unexpected(named(entry, " image download returned HTTP ") + std::to_string(answer->status));
        // The counter holds the redirects already followed. With a limit of 3, the fourth redirect
        // answer ends the download, after four requests in all.
        if (redirects == IMAGE_DOWNLOAD_REDIRECTS)
            return std::unexpected(named(entry, " image download: too many redirects"));
        ++redirects;
        current = std::move(*location);
    }
}

std::expected<std::vector<std::string>, std::string> image_download_all(const std::vector<std::string>& addresses,
                                                                        const std::optional<ImageHeader>& extra,
                                                                        const ImageProviderCandidate& entry,
                                                                        const ImageCancel& cancel)
{
    // An empty list is a failure here, whereas image_generate accepts an answer without images.
    if (addresses.empty())
        return std::unexpected(named(entry, " returned no image URLs"));
    std::vector<std::string> images;
    for (const std::string& address : addresses) {
        ImageResult bytes = image_download(address, extra, entry, cancel);
        if (!bytes)
            return std::unexpected(std::move(bytes.error()));
        images.push_back(std::move(*bytes));
    }
    return images;
}

std::string provider_error_body_text(std::string_view body, std::string_view key)
{
    std::optional<std::string> message;
    size_t start = 0;
    while (start < body.size() && (body[start] == ' ' || body[start] == '\t' || body[start] == '\n' || body[start] == '\r'))
        ++start;
    // Only a body that opens with a brace is read as JSON; an HTML page or a JSON array is shown
    // as plain text.
    if (start < body.size() && body[start] == '{') {
        json::JsonReader reader(body.substr(start));
        std::optional<std::string> from_error;
        std::optional<std::string> top_message;
        // Consumes the string in either case, but a string that fails strict decoding leaves the
        // target as it was.
        auto read_string = [&](std::optional<std::string>& into) -> json::JsonResult<void> {
            const json::JsonRawStr raw = QUARNEL_TRY(json::json_read_string(reader));
            if (std::optional<std::string> decoded = json::json_string_decode_strict(raw.bytes))
                into = std::move(decoded);
            return {};
        };
        // A body that breaks off keeps what was read before the break.
        (void)json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
            // The callback must consume exactly one value per member, or the reader loses its
            // place. The value's first character is therefore looked at before choosing, and
            // values of an unexpected type are skipped.
            const int next = reader.peek();
            if (json::json_key_equals(key, "error")) {
                if (next == '"')
                    return read_string(from_error);
                if (next == '{')
                    return json::json_each_member(reader, [&](const json::JsonRawStr& inner) -> json::JsonResult<void> {
                        // A repeated `message` inside `error` replaces the earlier one, while at
                        // the top level the first one that decodes is kept.
                        if (json::json_key_equals(inner, "message") && reader.peek() == '"')
                            return read_string(from_error);
                        return json::json_skip_value(reader);
                    });
            } else if (json::json_key_equals(key, "message") && next == '"' && !top_message) {
                return read_string(top_message);
            }
            return json::json_skip_value(reader);
        });
        // `error` wins wherever it stands: {"message":"a","error":{"message":"b"}} gives "b". An
        // empty `error` string wins as well and ends as "empty error body".
        message = from_error ? from_error : top_message;
    }
    // Outside text goes on the person's screen: no control or direction character survives.
    std::string whole;
    text::push_flat_safe_text(message ? std::string_view(*message) : body, whole);
    std::string line = image_key_hidden(text::join_unicode_words(whole), key);
    if (line.empty())
        return "empty error body";
    if (line.size() > IMAGE_ERROR_BODY_BYTES) {
        // The cut moves back to a character boundary: if a two-byte character takes up bytes 239
        // and 240, counted from 0, 239 bytes stay. The ellipsis adds three more bytes, so the line
        // can be 243 bytes long.
        line.resize(text::utf8_floor_boundary(line, IMAGE_ERROR_BODY_BYTES));
        line += "\u2026";
    }
    return line;
}

} // namespace quarnel::accounts
