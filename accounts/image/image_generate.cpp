// accounts/image/image_generate.cpp: the engine of one generation.
#include "accounts/image/image_generate.h"

#include "accounts/image/image_answers.h"
#include "accounts/image/image_async.h"
#include "accounts/image/image_http.h"
#include "accounts/image/image_requests.h"

namespace quarnel::accounts {

// Takes one generation from the request to the image bytes, along one of two paths chosen by the
// provider row's answer kind. Asynchronous rows hand the whole job to image_generate_async; other
// rows build one request, post it and read the body with the Gemini reader or the images reader.
// Images held in the answer are moved into the result, and addresses are downloaded one after
// another, which keeps the answer's order. The first error ends the call and drops the images
// already collected.
std::expected<ImageGenResult, std::string> image_generate(const ImageProviderCandidate& entry, std::string_view model,
                                                          const ImageRequest& request,
                                                          std::span<const ImageInput> inputs,
                                                          const std::optional<ImageInput>& mask,
                                                          const ImageCancel& cancel)
{
    // Fixed once at entry, so the time spent building the request or starting a job counts against
    // it too.
    const ImageDeadline deadline = std::chrono::steady_clock::now() + IMAGE_GENERATION_TIME;
    const ImageProviderRow& row = image_provider_row(entry.dialect);
    if (row.answer == ImageAnswerKind::Asynchronous)
        return image_generate_async(entry, model, request, inputs, deadline, cancel);
    if (entry.dialect == ImageProviderKind::Custom && (!entry.base || entry.base->empty()))
        return std::unexpected("custom image provider `" + entry.name + "` has no base URL configured in auth.json");
    const ImageHttpRequest http_request = image_request_build(entry, model, request, inputs, mask);
    ImageResult body = image_http_post(http_request, entry, deadline, cancel);
    if (!body)
        return std::unexpected(std::move(body.error()));
    std::expected<ImageAnswer, std::string_view> answer = row.answer == ImageAnswerKind::GeminiReader
                                                              ? image_answer_read_gemini(*body)
                                                              : image_answer_read_images(*body);
    if (!answer)
        return std::unexpected(std::string(answer.error()));
    ImageGenResult result;
    result.cost = answer->cost;
    result.note = std::move(answer->note);
    for (ImageSource& source : answer->sources) {
        if (std::string* bytes = std::get_if<std::string>(&source)) {
            result.images.push_back(std::move(*bytes));
            continue;
        }
        // The deadline is not passed on: each download request has its own time, so a call can
        // outlast the generation time.
        ImageResult downloaded = image_download(std::get<ImageAddress>(source).url, std::nullopt, entry, cancel);
        if (!downloaded)
            return std::unexpected(std::move(downloaded.error()));
        result.images.push_back(std::move(*downloaded));
    }
    return result;
}

} // namespace quarnel::accounts
