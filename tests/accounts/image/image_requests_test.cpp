// Each provider's request on the shapes its API takes: address, headers and the exact body.
#include "accounts/image/image_requests.h"

#include <gtest/gtest.h>

namespace quarnel::accounts {
namespace {

using Kind = state::ImageProviderKind;

// Builds image requests for many providers and compares their address, headers and body with
// literal text; nothing is sent. The helpers supply a candidate whose key is KEY and a request
// that holds only a prompt, and each test then sets the few fields it is about. Most cases go
// through image_request_build, which picks the form by the candidate's kind, while the BFL, fal
// and Replicate builders are also called directly. Whole bodies are compared as strings, so the
// order of the JSON keys counts as well as their values.
ImageProviderCandidate entry(Kind kind, std::optional<std::string> base = std::nullopt)
{
    return {"p", "", "p", "KEY", std::move(base), false, kind};
}

// The first field is already Base64 text and reaches the bodies unchanged. The second input has
// another data and media type, so a test with both can tell which image went where and that each
// keeps its own type.
const ImageInput PNG_IN{"AAAA", "image/png"};
const ImageInput JPG_IN{"BBBB", "image/jpeg"};

ImageRequest prompt(std::string text = "a cat")
{
    ImageRequest request;
    request.prompt = std::move(text);
    return request;
}

TEST(ImageRequests, TheBaseLosesEveryTrailingSlash)
{
    const ImageHttpRequest got =
        image_request_build(entry(Kind::Custom, "http://host/v1///"), "m", prompt(), {}, std::nullopt);
    // All three slashes go before the path is joined; keeping them would give
    // v1////images/generations.
    EXPECT_EQ(got.address, "http://host/v1/images/generations");
    EXPECT_EQ(got.headers, (ai::http::HeaderList{{"Content-Type", "application/json"}, {"Authorization", "Bearer KEY"}}));
    // Fields the request leaves unset are left out of the body, not written as null or as
    // defaults.
    EXPECT_EQ(got.body, R"({"model":"m","prompt":"a cat"})");
    // An empty override counts as none.
    EXPECT_EQ(image_request_build(entry(Kind::OpenAi, ""), "m", prompt(), {}, std::nullopt).address,
              "https://api.openai.com/v1/images/generations");
}

TEST(ImageRequests, GeminiWritesPartsAndThePresetOnly)
{
    ImageRequest plain = prompt();
    // The model already starts with models/, and the address must hold that prefix once, not
    // twice. The key travels in its own header here, without a Bearer word.
    ImageHttpRequest got = image_request_build(entry(Kind::Google), "models/gemini-x", plain, {}, std::nullopt);
    EXPECT_EQ(got.address, "https://generativelanguage.googleapis.com/v1/models/gemini-x:generateContent");
    EXPECT_EQ(got.headers, (ai::http::HeaderList{{"Content-Type", "application/json"}, {"x-goog-api-key", "KEY"}}));
    EXPECT_EQ(got.body, R"({"contents":[{"role":"user","parts":[{"text":"a cat"}]}],)"
                        R"("generationConfig":{"responseModalities":["TEXT","IMAGE"]}})");
    ImageRequest sized = prompt();
    sized.size = "3840x2160";
    sized.aspect = "16:9";
    // The pixel size is not sent as given: 3840x2160 is mapped to the preset name 4K, while the
    // aspect is passed on as written. The input image follows the prompt as a second part of the
    // same message.
    got = image_request_build(entry(Kind::AgentPlatform), "g", sized, std::vector{PNG_IN}, std::nullopt);
    EXPECT_EQ(got.body, R"({"contents":[{"role":"user","parts":[{"text":"a cat"},{"inlineData":{"mimeType":"image/png","data":"AAAA"}}]}],)"
                        R"("generationConfig":{"responseModalities":["TEXT","IMAGE"],"imageConfig":{"aspectRatio":"16:9","imageSize":"4K"}}})");
    // 800x600 matches no preset and the aspect is empty, so neither key can be written. The whole
    // imageConfig object must then vanish rather than stay behind empty.
    sized.size = "800x600";
    sized.aspect = "";
    got = image_request_build(entry(Kind::Google), "g", sized, {}, std::nullopt);
    EXPECT_EQ(got.body.find("imageConfig"), std::string::npos);
}

TEST(ImageRequests, EditsPathsAndInputForms)
{
    const ImageInput mask{"MMMM", "image/png"};
    // For OpenAI a mask without any input image is enough to choose the edits path, and no images
    // key is written.
    ImageHttpRequest got = image_request_build(entry(Kind::OpenAi), "gpt", prompt(), {}, mask);
    EXPECT_EQ(got.address, "https://api.openai.com/v1/images/edits");
    EXPECT_EQ(got.body, R"({"model":"gpt","prompt":"a cat","mask":{"image_url":"data:image/png;base64,MMMM"}})");

    // xAI takes one image as an object under "image" and several as an array under "images", so
    // the count of inputs decides both the key and the shape.
    got = image_request_build(entry(Kind::Xai), "grok", prompt(), std::vector{PNG_IN}, std::nullopt);
    EXPECT_EQ(got.address, "https://api.x.ai/v1/images/edits");
    EXPECT_EQ(got.body, R"({"model":"grok","prompt":"a cat","response_format":"b64_json",)"
                        R"("image":{"url":"data:image/png;base64,AAAA","type":"image_url"}})");
    got = image_request_build(entry(Kind::Xai), "grok", prompt(), std::vector{PNG_IN, JPG_IN}, std::nullopt);
    EXPECT_NE(got.body.find(R"("images":[{"url":"data:image/png;base64,AAAA","type":"image_url"},{"url":"data:image/jpeg;base64,BBBB")"),
              std::string::npos);
    // A mask alone keeps xAI on the generations path and is not sent.
    got = image_request_build(entry(Kind::Xai), "grok", prompt(), {}, mask);
    // Counterpart of the OpenAI case above: the same arguments lead to the other path.
    EXPECT_EQ(got.address, "https://api.x.ai/v1/images/generations");
    EXPECT_EQ(got.body.find("mask"), std::string::npos);

    // The body depends on the model name as well as on the provider. This one asks for b64_json
    // and gets its two images as an array, while wan-2 below has no response_format and gets its
    // single image as a bare string.
    got = image_request_build(entry(Kind::Alibaba), "qwen-image-3.0-pro", prompt(), std::vector{PNG_IN, JPG_IN}, std::nullopt);
    EXPECT_EQ(got.body, R"({"model":"qwen-image-3.0-pro","prompt":"a cat","response_format":"b64_json",)"
                        R"("image":["data:image/png;base64,AAAA","data:image/jpeg;base64,BBBB"]})");
    got = image_request_build(entry(Kind::Alibaba), "wan-2", prompt(), std::vector{PNG_IN}, std::nullopt);
    EXPECT_EQ(got.body, R"({"model":"wan-2","prompt":"a cat","image":"data:image/png;base64,AAAA"})");

    // Orcarouter never edits; custom does.
    got = image_request_build(entry(Kind::OrcaRouter), "o", prompt(), std::vector{PNG_IN}, std::nullopt);
    EXPECT_EQ(got.address, "https://api.orcarouter.ai/v1/images/generations");
    // The input image is dropped from the body too, so the request is a plain generation from the
    // prompt.
    EXPECT_EQ(got.body, R"({"model":"o","prompt":"a cat"})");
    got = image_request_build(entry(Kind::Custom, "https://mine/v1"), "c", prompt(), std::vector{PNG_IN}, std::nullopt);
    EXPECT_EQ(got.address, "https://mine/v1/images/edits");
    EXPECT_EQ(got.body, R"({"model":"c","prompt":"a cat","images":[{"image_url":"data:image/png;base64,AAAA"}]})");
}

TEST(ImageRequests, CountsAreWrittenOnlyAboveOne)
{
    ImageRequest three = prompt();
    three.count = 3;
    ImageRequest one = prompt();
    struct Case {
        Kind kind;
        std::string key;
    };
    // The model is a/b because Replicate reads a slash as owner and name; a name without one would
    // be sent as a version instead.
    for (const Case& c : {Case{Kind::OpenAi, R"("n":3)"}, Case{Kind::OpenRouter, R"("n":3)"}, Case{Kind::Fal, R"("num_images":3)"},
                          Case{Kind::Replicate, R"("num_outputs":3)"}, Case{Kind::Together, R"("n":3)"}}) {
        EXPECT_NE(image_request_build(entry(c.kind), "a/b", three, {}, std::nullopt).body.find(c.key), std::string::npos)
            << c.key;
        const std::string body = image_request_build(entry(c.kind), "a/b", one, {}, std::nullopt).body;
        // Swaps the last digit of the key, so "n":3 becomes "n":1, and checks that a single image
        // leaves the count out altogether.
        EXPECT_EQ(body.find(c.key.substr(0, c.key.size() - 1) + "1"), std::string::npos) << c.key;
    }
    // Zhipu and BFL take no count at all.
    EXPECT_EQ(image_request_build(entry(Kind::Zai), "z", three, {}, std::nullopt).body, R"({"model":"z","prompt":"a cat"})");
}

TEST(ImageRequests, PollingProvidersRequests)
{
    ImageRequest sized = prompt();
    sized.size = "1024x768";
    sized.quality = "hd";
    sized.count = 2;
    // The leading slash of the model is trimmed, so the address has no double slash. BFL gets raw
    // Base64 without a data: prefix, and its keys are numbered from the second image on. The
    // quality and the count of 2 are set on purpose: neither may show up in the body.
    ImageHttpRequest got = image_request_bfl(entry(Kind::Bfl), "/flux-2-pro", sized, std::vector{PNG_IN, JPG_IN, PNG_IN});
    EXPECT_EQ(got.address, "https://api.bfl.ai/v1/flux-2-pro");
    EXPECT_EQ(got.headers, (ai::http::HeaderList{{"Content-Type", "application/json"}, {"x-key", "KEY"}}));
    EXPECT_EQ(got.body, R"({"prompt":"a cat","width":1024,"height":768,"input_image":"AAAA","input_image_2":"BBBB","input_image_3":"AAAA"})");

    // The same sized request now does carry its count, as num_images, and the size becomes a
    // nested object. The quality is again left out, and the image is a data URL.
    got = image_request_fal(entry(Kind::Fal), "fal-ai/flux/schnell", sized, std::vector{PNG_IN});
    EXPECT_EQ(got.address, "https://fal.run/fal-ai/flux/schnell");
    EXPECT_EQ(got.headers[1], (std::pair<std::string, std::string>{"Authorization", "Key KEY"}));
    EXPECT_EQ(got.body, R"({"prompt":"a cat","num_images":2,"image_size":{"width":1024,"height":768},"image_url":"data:image/png;base64,AAAA"})");

    // Slashes at both ends of the model are trimmed before it is put in the middle of the address.
    // Only the first of the two images is sent.
    got = image_request_replicate(entry(Kind::Replicate), "/black-forest-labs/flux-schnell/", prompt(), std::vector{PNG_IN, JPG_IN});
    EXPECT_EQ(got.address, "https://api.replicate.com/v1/models/black-forest-labs/flux-schnell/predictions");
    EXPECT_EQ(got.headers.back(), (std::pair<std::string, std::string>{"Prefer", "wait=60"}));
    EXPECT_EQ(got.body, R"({"input":{"prompt":"a cat","image":"data:image/png;base64,AAAA"}})");
    // Without a slash the name is taken for a version: it moves from the address into the body,
    // beside the input.
    got = image_request_replicate(entry(Kind::Replicate), "5c7d5dc6dd8bf75c", prompt(), {});
    EXPECT_EQ(got.address, "https://api.replicate.com/v1/predictions");
    EXPECT_EQ(got.body, R"({"version":"5c7d5dc6dd8bf75c","input":{"prompt":"a cat"}})");
}

TEST(ImageRequests, SizesParse)
{
    using Size = std::optional<std::pair<uint64_t, uint64_t>>;
    EXPECT_EQ(image_size_parse("1024x768"), (Size{{1024, 768}}));
    EXPECT_EQ(image_size_parse("1024X768"), (Size{{1024, 768}}));
    // A plus sign before either number is accepted; the list below shows that a minus sign, or a
    // plus with no digits after it, is not.
    EXPECT_EQ(image_size_parse("+5x+6"), (Size{{5, 6}}));
    // The last entry has twenty nines, more than uint64_t can hold, and must fail instead of
    // wrapping to some smaller width.
    for (const char* bad : {"1024", "x1", "1x", "-1x5", "1024x768x2", "+x1", "99999999999999999999x1"})
        EXPECT_EQ(image_size_parse(bad), std::nullopt) << bad;
}

} // namespace
} // namespace quarnel::accounts
