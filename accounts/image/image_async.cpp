// accounts/image/image_async.cpp: the BFL, fal and Replicate job flows.
#include "accounts/image/image_async.h"

#include "accounts/image/image_requests.h"
#include "ai/http/url.h"
#include "json/reader.h"
#include "json/text.h"
#include <thread>

#include <algorithm>

namespace quarnel::accounts {

namespace {

using json::JsonReader;
using json::JsonResult;

// The two failures are kept apart because the job flows report them in different words: an answer
// that is no object at all, and one that breaks off or goes wrong inside.
enum class ObjectRead : uint8_t { Ok, NotObject, Syntax };

// Reads the members of an answer object with `visit`; an answer that does not begin with "{"
// is NotObject, a syntax error on the way Syntax.
template <class Visit>
ObjectRead answer_object_read(std::string_view body, Visit&& visit)
{
    JsonReader reader(body);
    if (reader.peek() != '{')
        return ObjectRead::NotObject;
    // `visit` is called with the reader standing at the member's value and has to consume that
    // value. What it stored before a syntax error stays stored, so callers use their variables
    // only after Ok.
    const JsonResult<void> read =
        json::json_each_member(reader, [&](const json::JsonRawStr& key) { return visit(reader, key); });
    return read ? ObjectRead::Ok : ObjectRead::Syntax;
}

// A text member: kept when it is a string that decodes (a later one replaces it), else absent.
JsonResult<void> text_member(JsonReader& reader, std::optional<std::string>& into)
{
    if (reader.peek() != '"')
        return json::json_skip_value(reader);
    const json::JsonRawStr raw = QUARNEL_TRY(json::json_read_string(reader));
    // Text that does not decode leaves `into` untouched, as does a value of another type. A null
    // error member therefore reads as no error text, and does not erase a text read earlier.
    if (std::optional<std::string> text = json::json_string_decode_strict(raw.bytes))
        into = std::move(text);
    return {};
}

// The "url" text of one image object, or nothing.
JsonResult<std::optional<std::string>> fal_image_url_read(JsonReader& reader)
{
    // The caller has already seen the "{". An object without a usable url gives none, which is not
    // an error.
    std::optional<std::string> url;
    QUARNEL_TRY(json::json_each_member(reader, [&](const json::JsonRawStr& key) -> JsonResult<void> {
        if (json::json_key_equals(key, "url"))
            return text_member(reader, url);
        return json::json_skip_value(reader);
    }));
    return url;
}

// Puts the domain constant between two pieces of a message, so the fal texts take the name from
// one place: "invalid ", the domain, " status JSON".
std::string fal_text(std::string_view before, std::string_view after)
{
    return std::string(before) + std::string(FAL_DOMAIN) + std::string(after);
}

// The provider's own words may repeat the key it was sent.
std::string failure_text(const ImageProviderCandidate& entry, const std::optional<std::string>& error,
                         std::string_view status)
{
    // Only the provider's error text goes through image_key_hidden. The status needs no such step,
    // because the callers pass it only after it has matched one of their fixed words.
    return entry.name + ": " + (error ? image_key_hidden(*error, entry.key) : std::string(status));
}

// Whether the provider's key may go to `address`: only to the host the job was submitted to, or,
// over https on the same port, to a name under that provider's own domain (the submit host
// without a leading "api.": BFL's regional api.*.bfl.ai, fal's queue.fal.run). An answer naming any
// other host is refused before anything is sent there.
std::optional<std::string> key_host_check(const ImageProviderCandidate& entry, std::string_view submit,
                                          std::string_view address)
{
    // None means the key may be sent; a text is the reason for refusing. A submit address that
    // does not parse also leads to refusal, since there is then no host to compare with.
    const ai::http::HttpResult<ai::http::HttpUrl> own = ai::http::http_url_parse(submit);
    const ai::http::HttpResult<ai::http::HttpUrl> named = ai::http::http_url_parse(address);
    if (!named)
        return entry.name + ": refused to send the key to an address that does not parse";
    if (own && named->tls == own->tls && named->port == own->port) {
        const std::string_view host = own->host;
        // With a submit host of api.bfl.ai the domain is bfl.ai, so api.eu.bfl.ai is accepted. A
        // host without the leading "api.", such as queue.fal.run, is its own domain.
        const std::string_view domain = host.starts_with("api.") ? host.substr(4) : host;
        // A host of only digits and dots, or one with a colon or an opening bracket, is an IP
        // address. Addresses have no subdomains, so for them only the exact host passes.
        const bool literal = host.find_first_not_of("0123456789.") == std::string_view::npos ||
                             host.find(':') != std::string_view::npos || host.starts_with('[');
        // The suffix is compared with its dot, so notbfl.ai does not pass for bfl.ai. The domain
        // itself must contain a dot too: a submit host of api.com would leave "com", and every
        // name ending in .com would match.
        if (named->host == host || (!literal && domain.find('.') != std::string_view::npos &&
                                    std::string_view(named->host).ends_with("." + std::string(domain))))
            return std::nullopt;
    }
    return entry.name + ": refused to send the key to " + named->host + ": not the provider's own host";
}

// Wraps the downloaded images as a result and hands a download error on unchanged, so the fal and
// Replicate flows can return the download directly.
std::expected<ImageGenResult, std::string> images_result(std::expected<std::vector<std::string>, std::string> images)
{
    if (!images)
        return std::unexpected(std::move(images.error()));
    ImageGenResult result;
    result.images = std::move(*images);
    return result;
}

// Submits the job, takes the polling address from the answer, then waits and polls until the
// status is a final word. Only the submit answer supplies that address; the poll answers are read
// for status, sample and error.
std::expected<ImageGenResult, std::string> bfl_run(const ImageProviderCandidate& entry, const ImageHttpRequest& request,
                                                   ImageDeadline deadline, const ImageCancel& cancel)
{
    ImageResult submitted = image_http_post(request, entry, deadline, cancel);
    if (!submitted)
        return std::unexpected(std::move(submitted.error()));
    std::optional<std::string> polling;
    switch (answer_object_read(*submitted, [&](JsonReader& reader, const json::JsonRawStr& key) -> JsonResult<void> {
        if (json::json_key_equals(key, "polling_url"))
            return text_member(reader, polling);
        return json::json_skip_value(reader);
    })) {
    case ObjectRead::NotObject: return std::unexpected("invalid BFL submit response JSON");
    case ObjectRead::Syntax: return std::unexpected("malformed BFL JSON");
    case ObjectRead::Ok: break;
    }
    if (!polling)
        return std::unexpected("BFL response missing polling_url");
    // This test is needed beside key_host_check, which only asks that the scheme match that of the
    // submit address and would let plain http through if the job had been submitted that way.
    if (!polling->starts_with("https://"))
        return std::unexpected(std::string(TEXT_NOT_HTTPS));
    // One check before the loop is enough, because the polling address does not change afterwards.
    if (std::optional<std::string> refused = key_host_check(entry, request.address, *polling))
        return std::unexpected(std::move(*refused));
    const ai::http::HeaderList headers = {{"x-key", entry.key}};
    for (;;) {
        // The wait comes before the first poll too. It is also what ends a job whose status never
        // becomes final, by reporting the deadline or a cancellation.
        if (std::optional<std::string> stop = image_poll_wait(deadline, cancel))
            return std::unexpected(std::move(*stop));
        ImageResult polled = image_http_poll(*polling, headers, entry, deadline, cancel);
        if (!polled)
            return std::unexpected(std::move(polled.error()));
        // Declared inside the loop so that each poll starts empty and a status or error from an
        // earlier answer can't be taken for the current one.
        std::optional<std::string> status, sample, error;
        switch (answer_object_read(*polled, [&](JsonReader& reader, const json::JsonRawStr& key) -> JsonResult<void> {
            if (json::json_key_equals(key, "status"))
                return text_member(reader, status);
            if (json::json_key_equals(key, "error"))
                return text_member(reader, error);
            // A result that is not an object, such as null while the job still runs, falls through
            // to the skip below.
            if (json::json_key_equals(key, "result") && reader.peek() == '{')
                return json::json_each_member(reader, [&](const json::JsonRawStr& inner) -> JsonResult<void> {
                    if (json::json_key_equals(inner, "sample"))
                        return text_member(reader, sample);
                    return json::json_skip_value(reader);
                });
            return json::json_skip_value(reader);
        })) {
        case ObjectRead::NotObject: return std::unexpected("invalid BFL poll response JSON");
        case ObjectRead::Syntax: return std::unexpected("malformed BFL poll JSON");
        case ObjectRead::Ok: break;
        }
        // A missing status becomes an empty word. That matches none of the final words, so the job
        // counts as still running and is polled again.
        const std::string_view word = status ? std::string_view(*status) : std::string_view();
        if (word == "Ready") {
            if (!sample)
                return std::unexpected("BFL Ready response missing result.sample");
            // The sample is fetched without the key header. The download is given `cancel` but not
            // the deadline, so the time limit of the job does not apply to it.
            ImageResult image = image_download(*sample, std::nullopt, entry, cancel);
            if (!image)
                return std::unexpected(std::move(image.error()));
            ImageGenResult result;
            result.images.push_back(std::move(*image));
            return result;
        }
        // These words end the job. Any other word leads to another round.
        if (word == "Error" || word == "Failed" || word == "Request Moderated" || word == "Content Moderated")
            return std::unexpected(failure_text(entry, error, word));
    }
}

// Unlike BFL, fal may answer the submit with the images themselves. If not, it names two
// addresses: one to poll for the status, and one that holds the result once the job is done.
std::expected<ImageGenResult, std::string> fal_run(const ImageProviderCandidate& entry, const ImageHttpRequest& request,
                                                   ImageDeadline deadline, const ImageCancel& cancel)
{
    ImageResult submitted = image_http_post(request, entry, deadline, cancel);
    if (!submitted)
        return std::unexpected(std::move(submitted.error()));
    std::expected<FalAnswer, std::string> answer = fal_answer_read(*submitted);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    // Images in the submit answer end the job at once, and the addresses are then neither needed
    // nor checked.
    if (!answer->images.empty())
        return images_result(image_download_all(answer->images, std::nullopt, entry, cancel));
    if (!answer->status_url || !answer->response_url)
        return std::unexpected(entry.name + " returned no image URLs");
    if (!answer->status_url->starts_with("https://") || !answer->response_url->starts_with("https://"))
        return std::unexpected(std::string(TEXT_NOT_HTTPS));
    // Both addresses will be sent the key, so both are checked before the first poll, not only
    // when the job completes.
    for (const std::string* address : {&*answer->status_url, &*answer->response_url})
        if (std::optional<std::string> refused = key_host_check(entry, request.address, *address))
            return std::unexpected(std::move(*refused));
    const ai::http::HeaderList headers = {{"Authorization", "Key " + entry.key}};
    for (;;) {
        if (std::optional<std::string> stop = image_poll_wait(deadline, cancel))
            return std::unexpected(std::move(*stop));
        ImageResult polled = image_http_poll(*answer->status_url, headers, entry, deadline, cancel);
        if (!polled)
            return std::unexpected(std::move(polled.error()));
        std::optional<std::string> status, error;
        switch (answer_object_read(*polled, [&](JsonReader& reader, const json::JsonRawStr& key) -> JsonResult<void> {
            if (json::json_key_equals(key, "status"))
                return text_member(reader, status);
            if (json::json_key_equals(key, "error"))
                return text_member(reader, error);
            return json::json_skip_value(reader);
        })) {
        case ObjectRead::NotObject: return std::unexpected(fal_text("invalid ", " status JSON"));
        case ObjectRead::Syntax: return std::unexpected(fal_text("malformed ", " status JSON"));
        case ObjectRead::Ok: break;
        }
        const std::string_view word = status ? std::string_view(*status) : std::string_view();
        if (word == "COMPLETED") {
            // The status answer is not read for images, so the finished job takes one more
            // request, made with the same key header and under the same deadline.
            ImageResult response = image_http_poll(*answer->response_url, headers, entry, deadline, cancel);
            if (!response)
                return std::unexpected(std::move(response.error()));
            // The result has the form of an immediate submit answer and goes through the same
            // reader.
            std::expected<FalAnswer, std::string> done = fal_answer_read(*response);
            if (!done)
                return std::unexpected(std::move(done.error()));
            return images_result(image_download_all(done->images, std::nullopt, entry, cancel));
        }
        if (word == "ERROR" || word == "FAILED")
            return std::unexpected(failure_text(entry, error, word));
    }
}

// One state of a job. The submit answer and every poll answer are read into this same form, which
// lets replicate_run handle both in one loop.
struct ReplicatePrediction {
    std::optional<std::string> status;
    std::vector<std::string> output;
    std::optional<std::string> polling;
    std::optional<std::string> error;
};

std::expected<ReplicatePrediction, std::string> replicate_read(std::string_view body)
{
    ReplicatePrediction prediction;
    switch (answer_object_read(body, [&](JsonReader& reader, const json::JsonRawStr& key) -> JsonResult<void> {
        if (json::json_key_equals(key, "status"))
            return text_member(reader, prediction.status);
        if (json::json_key_equals(key, "error"))
            return text_member(reader, prediction.error);
        if (json::json_key_equals(key, "output")) {
            // A repeated output member replaces the earlier list instead of adding to it.
            prediction.output.clear();
            // The output may be one string or an array of them, and both end up as a list. In an
            // array, items that are not usable strings are left out. A null output, or one of
            // another type, leaves the list empty.
            const int next = reader.peek();
            if (next == '"') {
                std::optional<std::string> one;
                QUARNEL_TRY(text_member(reader, one));
                if (one)
                    prediction.output.push_back(std::move(*one));
                return {};
            }
            if (next != '[')
                return json::json_skip_value(reader);
            return json::json_each_element(reader, [&]() -> JsonResult<void> {
                std::optional<std::string> item;
                QUARNEL_TRY(text_member(reader, item));
                if (item)
                    prediction.output.push_back(std::move(*item));
                return {};
            });
        }
        // Only `get` is taken from urls, as the address to poll next.
        if (json::json_key_equals(key, "urls") && reader.peek() == '{')
            return json::json_each_member(reader, [&](const json::JsonRawStr& inner) -> JsonResult<void> {
                if (json::json_key_equals(inner, "get"))
                    return text_member(reader, prediction.polling);
                return json::json_skip_value(reader);
            });
        return json::json_skip_value(reader);
    })) {
    case ObjectRead::NotObject: return std::unexpected("invalid Replicate prediction JSON");
    case ObjectRead::Syntax: return std::unexpected("malformed Replicate JSON");
    case ObjectRead::Ok: break;
    }
    return prediction;
}

std::expected<ImageGenResult, std::string> replicate_run(const ImageProviderCandidate& entry,
                                                         const ImageHttpRequest& request, ImageDeadline deadline,
                                                         const ImageCancel& cancel)
{
    // `body` holds the latest answer, first the submit's and then each poll's. The loop reads it
    // before waiting, so a prediction already finished at submission returns without any delay.
    ImageResult body = image_http_post(request, entry, deadline, cancel);
    if (!body)
        return std::unexpected(std::move(body.error()));
    const ImageHeader header{"Authorization", "Bearer " + entry.key};
    for (;;) {
        std::expected<ReplicatePrediction, std::string> prediction = replicate_read(*body);
        if (!prediction)
            return std::unexpected(std::move(prediction.error()));
        const std::string_view word = prediction->status ? std::string_view(*prediction->status) : std::string_view();
        // The outputs are public addresses: they get no key.
        if (word == "succeeded")
            return images_result(image_download_all(prediction->output, std::nullopt, entry, cancel));
        // Any status other than succeeded, failed or canceled, a missing one included, counts as
        // pending and needs an address to poll.
        if (word == "failed" || word == "canceled")
            return std::unexpected(failure_text(entry, prediction->error, word));
        if (!prediction->polling)
            return std::unexpected(entry.name + " prediction pending without polling URL");
        if (!prediction->polling->starts_with("https://"))
            return std::unexpected(std::string(TEXT_NOT_HTTPS));
        // Each answer names its polling address anew, so the https and host checks are repeated in
        // every round before the key goes out.
        if (std::optional<std::string> refused = key_host_check(entry, request.address, *prediction->polling))
            return std::unexpected(std::move(*refused));
        // Waiting after the checks means that a missing or refused address is reported at once,
        // not one interval later.
        if (std::optional<std::string> stop = image_poll_wait(deadline, cancel))
            return std::unexpected(std::move(*stop));
        body = image_http_poll(*prediction->polling, {header}, entry, deadline, cancel);
        if (!body)
            return std::unexpected(std::move(body.error()));
    }
}

} // namespace

// None means go on and poll; a text is the reason to stop. Cancellation is tested before the
// deadline, so a job that is both cancelled and late is reported as cancelled.
std::optional<std::string> image_poll_wait(ImageDeadline deadline, const ImageCancel& cancel)
{
    if (image_cancelled(cancel))
        return std::string(TEXT_IMAGE_CANCELLED);
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero())
        return std::string(TEXT_POLL_TIMED_OUT);
    // The sleep is cut to the time left, so it does not run past the deadline by a whole interval.
    // After such a short sleep the caller still gets one last poll, and the next wait reports the
    // time-out.
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(IMAGE_POLL_INTERVAL, left));
    // The sleep itself can't be interrupted. This second test stops a job cancelled meanwhile
    // before another request is sent, so a cancellation is noticed up to one interval late.
    if (image_cancelled(cancel))
        return std::string(TEXT_IMAGE_CANCELLED);
    return std::nullopt;
}

std::expected<FalAnswer, std::string> fal_answer_read(std::string_view body)
{
    FalAnswer answer;
    // Shared by the images array and the single image member, so both add to one list in the order
    // read. A value that is not an object, or an object without a usable url, adds nothing.
    auto take_image = [&](JsonReader& reader) -> JsonResult<void> {
        if (reader.peek() != '{')
            return json::json_skip_value(reader);
        std::optional<std::string> url = QUARNEL_TRY(fal_image_url_read(reader));
        if (url)
            answer.images.push_back(std::move(*url));
        return {};
    };
    switch (answer_object_read(body, [&](JsonReader& reader, const json::JsonRawStr& key) -> JsonResult<void> {
        if (json::json_key_equals(key, "images")) {
            if (reader.peek() != '[')
                return json::json_skip_value(reader);
            return json::json_each_element(reader, [&] { return take_image(reader); });
        }
        if (json::json_key_equals(key, "image"))
            return take_image(reader);
        if (json::json_key_equals(key, "status_url"))
            return text_member(reader, answer.status_url);
        if (json::json_key_equals(key, "response_url"))
            return text_member(reader, answer.response_url);
        return json::json_skip_value(reader);
    })) {
    case ObjectRead::NotObject: return std::unexpected(fal_text("invalid ", " response JSON"));
    case ObjectRead::Syntax: return std::unexpected(fal_text("malformed ", " JSON"));
    case ObjectRead::Ok: break;
    }
    // An answer with neither images nor addresses is still returned as read. fal_run decides what
    // is missing, because a submit answer and a finished result need different members.
    return answer;
}

// Picks the job flow by the entry's dialect and blocks the calling thread until the job has ended,
// since the flows sleep between polls. The built request is passed along because its address is
// also what key_host_check compares later addresses with.
std::expected<ImageGenResult, std::string> image_generate_async(const ImageProviderCandidate& entry,
                                                                std::string_view model, const ImageRequest& request,
                                                                std::span<const ImageInput> inputs,
                                                                ImageDeadline deadline, const ImageCancel& cancel)
{
    switch (entry.dialect) {
    case ImageProviderKind::Bfl: return bfl_run(entry, image_request_bfl(entry, model, request, inputs), deadline, cancel);
    case ImageProviderKind::Fal: return fal_run(entry, image_request_fal(entry, model, request, inputs), deadline, cancel);
    case ImageProviderKind::Replicate:
        return replicate_run(entry, image_request_replicate(entry, model, request, inputs), deadline, cancel);
    default: break;
    }
    // Reached for a dialect that has no polling flow here. It comes back as an ordinary error
    // text, and nothing has been sent by then.
    return std::unexpected("internal error: " + entry.name + " does not answer by polling");
}

} // namespace quarnel::accounts
