// accounts/image/image_requests.cpp: the request of each image provider.
#include "accounts/image/image_requests.h"

#include "json/members.h"
#include "json/writer.h"
#include "text/ascii.h"

#include <charconv>

namespace quarnel::accounts {

namespace {

using json::JsonWriter;

// Turns a provider entry, a model, the options and the input images of one generation into an HTTP
// request. image_request_build picks a builder by the format of the provider's row; the builder
// writes the JSON body through a JsonWriter, and json_request joins the finished text with address
// and headers. The writer is filled strictly in call order, so each begin call needs its end call
// before the body is taken. The put helpers leave a member out when its option is absent or empty,
// and an option that a builder does not write is dropped without an error.
bool given(const std::optional<std::string>& value) { return value && !value->empty(); }

void put_given(JsonWriter& w, std::string_view key, const std::optional<std::string>& value)
{
    if (given(value))
        json::jsonw_member_text(w, key, *value);
}

// A count of 0 is treated like 1: the member is left out.
void put_count(JsonWriter& w, std::string_view key, uint8_t count)
{
    if (count > 1) {
        json::jsonw_key(w, key);
        json::jsonw_u64(w, count);
    }
}

// Writes both members or neither: "1024x768" gives width 1024 and height 768, while a size such as
// "1K" has no "x" to split at and writes nothing.
void put_size_pair(JsonWriter& w, const ImageRequest& request)
{
    if (!given(request.size))
        return;
    if (std::optional<std::pair<uint64_t, uint64_t>> size = image_size_parse(*request.size)) {
        json::jsonw_key(w, "width");
        json::jsonw_u64(w, size->first);
        json::jsonw_key(w, "height");
        json::jsonw_u64(w, size->second);
    }
}

// One input as the string `one`, several as the array `many`; both of data URLs.
void put_data_urls(JsonWriter& w, std::string_view one, std::string_view many, std::span<const ImageInput> inputs)
{
    if (inputs.empty())
        return;
    // The JSON type depends on the number of inputs, not on the key. The DashScope builder passes
    // the same key for both cases, so its "image" is a string for one input and an array for
    // several.
    if (inputs.size() == 1) {
        json::jsonw_member_text(w, one, image_input_data_url(inputs[0]));
        return;
    }
    json::jsonw_key(w, many);
    json::jsonw_begin_array(w);
    for (const ImageInput& input : inputs)
        json::jsonw_string(w, image_input_data_url(input));
    json::jsonw_end_array(w);
}

// Unlike put_data_urls, a single input is still written as an array of one object. The mask is
// independent of the inputs and may be written without them.
void put_image_url_objects(JsonWriter& w, std::span<const ImageInput> inputs, const std::optional<ImageInput>& mask)
{
    if (!inputs.empty()) {
        json::jsonw_key(w, "images");
        json::jsonw_begin_array(w);
        for (const ImageInput& input : inputs) {
            json::jsonw_begin_object(w);
            json::jsonw_member_text(w, "image_url", image_input_data_url(input));
            json::jsonw_end_object(w);
        }
        json::jsonw_end_array(w);
    }
    if (mask) {
        json::jsonw_key(w, "mask");
        json::jsonw_begin_object(w);
        json::jsonw_member_text(w, "image_url", image_input_data_url(*mask));
        json::jsonw_end_object(w);
    }
}

// The callers put their own "/" before the model, so a leading one would double it in the address.
std::string_view strip_leading_slashes(std::string_view model)
{
    while (model.starts_with('/'))
        model.remove_prefix(1);
    return model;
}

// std::from_chars accepts no "+", so one is removed first; a second one makes the parse fail. The
// number must fill the whole half: "768px", an empty half and a value past 64 bits all give
// nothing, while 0 is accepted.
std::optional<uint64_t> size_half(std::string_view half)
{
    if (half.starts_with('+'))
        half.remove_prefix(1);
    if (half.empty())
        return std::nullopt;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(half.data(), half.data() + half.size(), value);
    if (error != std::errc() || end != half.data() + half.size())
        return std::nullopt;
    return value;
}

// Compares in upper case, so "2k" and "2048x2048" both give "2K". A size outside the list, such as
// "1536x1024", gives nothing and the caller then omits it. The returned views point at literals,
// so they outlive the local upper-case copy.
std::optional<std::string_view> gemini_size_preset(const std::optional<std::string>& size)
{
    if (!given(size))
        return std::nullopt;
    const std::string upper = text::ascii_upper(*size);
    if (upper == "1K" || upper == "1024X1024")
        return "1K";
    if (upper == "2K" || upper == "2048X2048")
        return "2K";
    if (upper == "4K" || upper == "4096X4096" || upper == "3840X2160")
        return "4K";
    if (upper == "512" || upper == "0.5K" || upper == "512X512")
        return "512";
    return std::nullopt;
}

// Moves the text out of the writer, so the body must be complete and the writer is not to be used
// afterwards.
ImageHttpRequest json_request(std::string address, ai::http::HeaderList headers, JsonWriter& w)
{
    return ImageHttpRequest{std::move(address), std::move(headers), std::move(w.buffer)};
}

// Passes the size on as it was given, without parsing it. The inputs become typed objects, each
// with its data URL nested one level deeper under "image_url", and the path is the same with or
// without them.
ImageHttpRequest request_openrouter(const ImageProviderCandidate& entry, std::string_view model,
                                    const ImageRequest& request, std::span<const ImageInput> inputs)
{
    ai::http::HeaderList headers = image_json_headers(entry.key);
    headers.emplace_back("X-Title", "quarnel");
    JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_member_text(w, "model", model);
    json::jsonw_member_text(w, "prompt", request.prompt);
    json::jsonw_member_text(w, "response_format", "b64_json");
    put_count(w, "n", request.count);
    put_given(w, "size", request.size);
    put_given(w, "aspect_ratio", request.aspect);
    put_given(w, "quality", request.quality);
    put_given(w, "output_format", request.output_format);
    put_given(w, "background", request.background);
    if (!inputs.empty()) {
        json::jsonw_key(w, "input_references");
        json::jsonw_begin_array(w);
        for (const ImageInput& input : inputs) {
            json::jsonw_begin_object(w);
            json::jsonw_member_text(w, "type", "image_url");
            json::jsonw_key(w, "image_url");
            json::jsonw_begin_object(w);
            json::jsonw_member_text(w, "url", image_input_data_url(input));
            json::jsonw_end_object(w);
            json::jsonw_end_object(w);
        }
        json::jsonw_end_array(w);
    }
    json::jsonw_end_object(w);
    return json_request(image_base_address(entry) + "/images", std::move(headers), w);
}

// The inputs decide both the shape and the path: none uses the generations path, one is written as
// the object "image", and several as the array "images"; the last two go to the edits path.
ImageHttpRequest request_xai(const ImageProviderCandidate& entry, std::string_view model, const ImageRequest& request,
                             std::span<const ImageInput> inputs)
{
    JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_member_text(w, "model", model);
    json::jsonw_member_text(w, "prompt", request.prompt);
    json::jsonw_member_text(w, "response_format", "b64_json");
    put_count(w, "n", request.count);
    put_given(w, "aspect_ratio", request.aspect);
    put_given(w, "quality", request.quality);
    // The size is reduced to one of two resolutions: "1K" and "1024x1024" both give "1k". With any
    // other size, such as "1536x1024", the member is left out and the request still goes ahead.
    if (given(request.size)) {
        const std::string lower = text::ascii_lower(*request.size);
        if (lower == "1k" || lower == "1024x1024")
            json::jsonw_member_text(w, "resolution", "1k");
        else if (lower == "2k" || lower == "2048x2048")
            json::jsonw_member_text(w, "resolution", "2k");
    }
    // Shared by the single and the array form, so an input looks the same in both.
    auto image_object = [&](const ImageInput& input) {
        json::jsonw_begin_object(w);
        json::jsonw_member_text(w, "url", image_input_data_url(input));
        json::jsonw_member_text(w, "type", "image_url");
        json::jsonw_end_object(w);
    };
    if (inputs.size() == 1) {
        json::jsonw_key(w, "image");
        image_object(inputs[0]);
    } else if (inputs.size() > 1) {
        json::jsonw_key(w, "images");
        json::jsonw_begin_array(w);
        for (const ImageInput& input : inputs)
            image_object(input);
        json::jsonw_end_array(w);
    }
    json::jsonw_end_object(w);
    return json_request(image_base_address(entry) + (inputs.empty() ? "/images/generations" : "/images/edits"),
                        image_json_headers(entry.key), w);
}

ImageHttpRequest request_dashscope(const ImageProviderCandidate& entry, std::string_view model,
                                   const ImageRequest& request, std::span<const ImageInput> inputs)
{
    JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_member_text(w, "model", model);
    json::jsonw_member_text(w, "prompt", request.prompt);
    put_count(w, "n", request.count);
    put_given(w, "size", request.size);
    // A plain substring test on the model name. The built-in default "qwen-image-3.0-pro" passes
    // it; a name without "3.0" is sent without a response format.
    if (model.find("3.0") != std::string_view::npos)
        json::jsonw_member_text(w, "response_format", "b64_json");
    put_data_urls(w, "image", "image", inputs);
    json::jsonw_end_object(w);
    return json_request(image_base_address(entry) + "/images/generations", image_json_headers(entry.key), w);
}

// Takes no inputs and writes no count, so image_request_build drops both for this format.
ImageHttpRequest request_zhipu(const ImageProviderCandidate& entry, std::string_view model, const ImageRequest& request)
{
    JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_member_text(w, "model", model);
    json::jsonw_member_text(w, "prompt", request.prompt);
    put_given(w, "size", request.size);
    put_given(w, "quality", request.quality);
    json::jsonw_end_object(w);
    return json_request(image_base_address(entry) + "/images/generations", image_json_headers(entry.key), w);
}

// The value that asks for inline images is "base64" here, where the other builders that set this
// member use "b64_json". The size is sent as separate numbers, and the aspect ratio is written
// beside them when both are given.
ImageHttpRequest request_together(const ImageProviderCandidate& entry, std::string_view model,
                                  const ImageRequest& request, std::span<const ImageInput> inputs)
{
    JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_member_text(w, "model", model);
    json::jsonw_member_text(w, "prompt", request.prompt);
    json::jsonw_member_text(w, "response_format", "base64");
    put_count(w, "n", request.count);
    put_given(w, "aspect_ratio", request.aspect);
    put_given(w, "output_format", request.output_format);
    put_size_pair(w, request);
    put_data_urls(w, "image_url", "reference_images", inputs);
    json::jsonw_end_object(w);
    return json_request(image_base_address(entry) + "/images/generations", image_json_headers(entry.key), w);
}

} // namespace

// Builders whose provider expects another key header or scheme, such as Gemini, Bfl and Fal, write
// their own list instead.
ai::http::HeaderList image_json_headers(std::string_view key)
{
    return {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + std::string(key)}};
}

std::optional<std::pair<uint64_t, uint64_t>> image_size_parse(std::string_view size)
{
    size_t split = size.find('x');
    // "X" is looked for only when there is no "x" at all, so "1024X1024" splits at the "X".
    // Splitting happens once: in "1024x768x2" the second half is "768x2", which is not a number,
    // so the whole size is refused.
    if (split == std::string_view::npos)
        split = size.find('X');
    if (split == std::string_view::npos)
        return std::nullopt;
    const std::optional<uint64_t> width = size_half(size.substr(0, split));
    const std::optional<uint64_t> height = size_half(size.substr(split + 1));
    // There is no range check: "0x0" is a valid pair here.
    if (!width || !height)
        return std::nullopt;
    return std::pair{*width, *height};
}

std::string image_base_address(const ImageProviderCandidate& entry)
{
    // The custom row has an empty base, so a custom entry must bring its own address; otherwise
    // the result is empty and the request address would start with the path.
    std::string base = entry.base && !entry.base->empty() ? *entry.base : std::string(image_provider_row(entry.dialect).base);
    // The builders append paths that begin with "/", so a slash left here would be doubled.
    while (base.ends_with('/'))
        base.pop_back();
    return base;
}

// Sends only the prompt, the images, the aspect ratio and a size preset; count, quality, output
// format and background are not written.
ImageHttpRequest image_request_gemini(const ImageProviderCandidate& entry, std::string_view model,
                                      const ImageRequest& request, std::span<const ImageInput> inputs)
{
    // The address below adds "/models/" itself, so the prefix would appear twice.
    if (model.starts_with("models/"))
        model.remove_prefix(7);
    JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "contents");
    json::jsonw_begin_array(w);
    json::jsonw_begin_object(w);
    json::jsonw_member_text(w, "role", "user");
    json::jsonw_key(w, "parts");
    json::jsonw_begin_array(w);
    // The prompt is the first part and the images follow it in the order of the inputs, all inside
    // one user message.
    json::jsonw_begin_object(w);
    json::jsonw_member_text(w, "text", request.prompt);
    json::jsonw_end_object(w);
    for (const ImageInput& input : inputs) {
        json::jsonw_begin_object(w);
        // The media type and the bare Base64 travel in separate members, not as a data URL.
        json::jsonw_key(w, "inlineData");
        json::jsonw_begin_object(w);
        json::jsonw_member_text(w, "mimeType", input.mime_type);
        json::jsonw_member_text(w, "data", input.base64);
        json::jsonw_end_object(w);
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
    json::jsonw_end_array(w);
    json::jsonw_key(w, "generationConfig");
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "responseModalities");
    json::jsonw_begin_array(w);
    json::jsonw_string(w, "TEXT");
    json::jsonw_string(w, "IMAGE");
    json::jsonw_end_array(w);
    const std::optional<std::string_view> preset = gemini_size_preset(request.size);
    // The same two conditions guard the members inside, so an empty "imageConfig" is never
    // written. A size that matches no preset does not open it by itself.
    if (given(request.aspect) || preset) {
        json::jsonw_key(w, "imageConfig");
        json::jsonw_begin_object(w);
        put_given(w, "aspectRatio", request.aspect);
        if (preset)
            json::jsonw_member_text(w, "imageSize", *preset);
        json::jsonw_end_object(w);
    }
    json::jsonw_end_object(w);
    json::jsonw_end_object(w);
    ai::http::HeaderList headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", entry.key}};
    return json_request(image_base_address(entry) + "/models/" + std::string(model) + ":generateContent",
                        std::move(headers), w);
}

// Does not write the aspect ratio. With `edits` false the inputs and the mask are left out without
// an error, and the prompt alone is sent.
ImageHttpRequest image_request_openai_compatible(const ImageProviderCandidate& entry, std::string_view model,
                                                 const ImageRequest& request, std::span<const ImageInput> inputs,
                                                 const std::optional<ImageInput>& mask, bool edits)
{
    // A mask without any input is enough to select the edits path. With `edits` true but neither
    // of them present, the request still goes to the generations path.
    const bool edit_path = edits && (!inputs.empty() || mask.has_value());
    JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_member_text(w, "model", model);
    json::jsonw_member_text(w, "prompt", request.prompt);
    put_count(w, "n", request.count);
    put_given(w, "size", request.size);
    put_given(w, "quality", request.quality);
    put_given(w, "output_format", request.output_format);
    put_given(w, "background", request.background);
    if (edits)
        put_image_url_objects(w, inputs, mask);
    json::jsonw_end_object(w);
    return json_request(image_base_address(entry) + (edit_path ? "/images/edits" : "/images/generations"),
                        image_json_headers(entry.key), w);
}

// The model appears only in the address, not in the body, and the count is not written.
ImageHttpRequest image_request_bfl(const ImageProviderCandidate& entry, std::string_view model,
                                   const ImageRequest& request, std::span<const ImageInput> inputs)
{
    JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_member_text(w, "prompt", request.prompt);
    put_size_pair(w, request);
    put_given(w, "aspect_ratio", request.aspect);
    put_given(w, "output_format", request.output_format);
    // The first input has no number and the numbering then starts at 2: three inputs become
    // "input_image", "input_image_2" and "input_image_3". The values are bare Base64, not data
    // URLs.
    for (size_t i = 0; i < inputs.size(); ++i)
        json::jsonw_member_text(w, i == 0 ? std::string("input_image") : "input_image_" + std::to_string(i + 1), inputs[i].base64);
    json::jsonw_end_object(w);
    ai::http::HeaderList headers = {{"Content-Type", "application/json"}, {"x-key", entry.key}};
    return json_request(image_base_address(entry) + "/" + std::string(strip_leading_slashes(model)), std::move(headers), w);
}

// As with Bfl, the model is the path of the address and is missing from the body.
ImageHttpRequest image_request_fal(const ImageProviderCandidate& entry, std::string_view model,
                                   const ImageRequest& request, std::span<const ImageInput> inputs)
{
    JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_member_text(w, "prompt", request.prompt);
    put_count(w, "num_images", request.count);
    if (given(request.size)) {
        // The same parse as in put_size_pair, but the two numbers are nested in an "image_size"
        // object. A size that does not parse leaves the whole object out.
        if (std::optional<std::pair<uint64_t, uint64_t>> size = image_size_parse(*request.size)) {
            json::jsonw_key(w, "image_size");
            json::jsonw_begin_object(w);
            json::jsonw_key(w, "width");
            json::jsonw_u64(w, size->first);
            json::jsonw_key(w, "height");
            json::jsonw_u64(w, size->second);
            json::jsonw_end_object(w);
        }
    }
    put_given(w, "aspect_ratio", request.aspect);
    put_given(w, "output_format", request.output_format);
    put_data_urls(w, "image_url", "image_urls", inputs);
    json::jsonw_end_object(w);
    // The scheme word is "Key", not "Bearer", so image_json_headers does not fit here.
    ai::http::HeaderList headers = {{"Content-Type", "application/json"}, {"Authorization", "Key " + entry.key}};
    return json_request(image_base_address(entry) + "/" + std::string(strip_leading_slashes(model)), std::move(headers), w);
}

// The options go into a nested "input" object; the outer object holds at most a version beside it.
ImageHttpRequest image_request_replicate(const ImageProviderCandidate& entry, std::string_view model,
                                         const ImageRequest& request, std::span<const ImageInput> inputs)
{
    model = strip_leading_slashes(model);
    // Trailing slashes must go before the test below, which looks for any "/": without this,
    // "abc/" would count as a named model.
    while (model.ends_with('/'))
        model.remove_suffix(1);
    // A "/" inside the model, as in "black-forest-labs/flux-schnell", marks an owner and a name,
    // which go into the address. A model without one is taken as a version and goes into the body.
    // Body and address both depend on this flag and must stay in step.
    const bool named = model.find('/') != std::string_view::npos;
    JsonWriter w;
    json::jsonw_begin_object(w);
    if (!named)
        json::jsonw_member_text(w, "version", model);
    json::jsonw_key(w, "input");
    json::jsonw_begin_object(w);
    json::jsonw_member_text(w, "prompt", request.prompt);
    put_count(w, "num_outputs", request.count);
    put_given(w, "aspect_ratio", request.aspect);
    put_given(w, "output_format", request.output_format);
    // Only the first input is sent; further ones are ignored.
    if (!inputs.empty())
        json::jsonw_member_text(w, "image", image_input_data_url(inputs[0]));
    json::jsonw_end_object(w);
    json::jsonw_end_object(w);
    // The "Prefer" header asks the server to hold the reply for up to 60 seconds while the work
    // runs.
    ai::http::HeaderList headers = {
        {"Content-Type", "application/json"}, {"Authorization", "Bearer " + entry.key}, {"Prefer", "wait=60"}};
    const std::string base = image_base_address(entry);
    return json_request(named ? base + "/models/" + std::string(model) + "/predictions" : base + "/predictions",
                        std::move(headers), w);
}

// Only the two OpenAI formats are handed the mask. Formats are chosen through the row, so several
// kinds can share one builder.
ImageHttpRequest image_request_build(const ImageProviderCandidate& entry, std::string_view model,
                                     const ImageRequest& request, std::span<const ImageInput> inputs,
                                     const std::optional<ImageInput>& mask)
{
    switch (image_provider_row(entry.dialect).format) {
    case ImageRequestFormat::Gemini: return image_request_gemini(entry, model, request, inputs);
    case ImageRequestFormat::OpenRouter: return request_openrouter(entry, model, request, inputs);
    case ImageRequestFormat::OpenAi:
        return image_request_openai_compatible(entry, model, request, inputs, mask, true);
    case ImageRequestFormat::Xai: return request_xai(entry, model, request, inputs);
    case ImageRequestFormat::DashScope: return request_dashscope(entry, model, request, inputs);
    case ImageRequestFormat::Zhipu: return request_zhipu(entry, model, request);
    case ImageRequestFormat::Together: return request_together(entry, model, request, inputs);
    // Inputs and mask are sent only for the custom kind itself. A kind outside the table also gets
    // the custom row and lands here, but its dialect is not Custom, so it sends the prompt and
    // options alone.
    case ImageRequestFormat::OpenAiCompatible:
        return image_request_openai_compatible(entry, model, request, inputs, mask,
                                               entry.dialect == ImageProviderKind::Custom);
    case ImageRequestFormat::Bfl: return image_request_bfl(entry, model, request, inputs);
    case ImageRequestFormat::Fal: return image_request_fal(entry, model, request, inputs);
    case ImageRequestFormat::Replicate: return image_request_replicate(entry, model, request, inputs);
    }
    // The switch covers every format, so this is reached only by a value outside the enumeration.
    // Having no default case lets the compiler warn when a new format is not handled.
    return image_request_openai_compatible(entry, model, request, inputs, mask, false);
}

} // namespace quarnel::accounts
