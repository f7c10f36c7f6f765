// The image command's words and reports, and one run from the options to the written files.
#include "accounts/image/image_payload.h"
#include "accounts/web/image_command.h"
#include "tests/accounts/image/image_host.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "text/dates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>

namespace quarnel::accounts {
namespace {

namespace fs = std::filesystem;
using RunKind = state::ImageProviderKind;

// Follows the image command from its words to the files on disk. The parsing and report tests work
// on plain values, while the ImageRun tests call image_command_run with a context of two
// candidates and a temporary working directory. Where a request is expected, both candidates point
// at a local ImageHost that gives prepared answers; the refusal tests start no host. Together they
// fix how the provider, the model and the file name are chosen, and what stays on disk after an
// error.
std::expected<ImageOptions, std::string> parse(std::vector<std::string> words) { return image_options_parse(words); }

TEST(ImageOptionsParse, WordsAndTheirErrors)
{
    // After `--` a word is no longer read as a flag, so `--list` becomes the prompt.
    std::expected<ImageOptions, std::string> got = parse({"--", "--list"});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->prompt, "--list");
    EXPECT_FALSE(got->list);
    // Parsing stops at `--help`, so `--bogus` raises no error, while the earlier `--json` is kept.
    got = parse({"--json", "--help", "--bogus"});
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->help);
    EXPECT_TRUE(got->json);
    // The prompt words are joined with one space each, so the empty word leaves two between a and
    // b. `--out` takes the next word even if it looks like a flag, the later `-p` wins, and `-i`
    // and `--in` add to one list in the order given.
    got = parse({"a", "", "b", "-n", "+2", "--out", "--json", "-p", "x", "-p", "google", "-i", "1.png", "--in", "2.png"});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->prompt, "a  b");
    EXPECT_EQ(got->count, 2);
    EXPECT_EQ(got->out, "--json");
    EXPECT_FALSE(got->json);
    EXPECT_EQ(got->provider, "google");
    EXPECT_EQ(got->inputs, (std::vector<std::string>{"1.png", "2.png"}));

    // Counts just outside 1..4 are refused and quoted as typed. A value must be its own word, so
    // `--out=x.png` is an unknown flag, as is a lone hyphen. The limit on inputs counts repeats:
    // the fifth `-i a` fails although the paths are equal.
    const std::vector<std::pair<std::vector<std::string>, std::string>> failures = {
        {{"--count", "5"}, "invalid --count `5` (expected 1..4)"},
        {{"--count", "0"}, "invalid --count `0` (expected 1..4)"},
        {{"--count", "-1"}, "invalid --count `-1` (expected 1..4)"},
        {{"--count", "300"}, "invalid --count `300` (expected 1..4)"},
        {{"cat", "--out"}, "--out requires a value"},
        {{"-x"}, "unknown flag `-x` (see `quarnel image --help`)"},
        {{"--out=x.png"}, "unknown flag `--out=x.png` (see `quarnel image --help`)"},
        {{"-"}, "unknown flag `-` (see `quarnel image --help`)"},
        {{"-i", "a", "-i", "a", "-i", "a", "-i", "a", "-i", "a"}, "at most 4 --in images are allowed"},
    };
    for (const auto& [words, error] : failures) {
        got = parse(words);
        // The check has to stop the test on success, because error() may not be called on an
        // expected that holds a value.
        ASSERT_FALSE(got) << error;
        EXPECT_EQ(got.error(), error);
    }
}

TEST(ImageReports, TextAndJson)
{
    ImageRunResult result;
    result.provider = "openai";
    result.model = "gpt-image";
    result.dialect = RunKind::OpenAi;
    // The sizes sit on the borders between units: 1023 stays in bytes, 1024 becomes 1.0 KiB and
    // 1048576 becomes 1.00 MiB. The second file has no dimensions, so both reports must leave them
    // out.
    result.files = {{"/work/p/out/a.png", 640, 480, "png", "image/png", 1023},
                    {"/work/p/b.jpg", std::nullopt, std::nullopt, "jpg", "image/jpeg", 1024},
                    {"/elsewhere/c.webp", 1, 2, "webp", "image/webp", 1048576}};
    // Paths inside the working directory are shown relative to it; the one outside stays whole.
    EXPECT_EQ(image_result_text(result, "/work/p"), "generated 3 image(s) via openai (gpt-image)\n"
                                                    "- out/a.png (png 640x480, 1023 B)\n"
                                                    "- b.jpg (jpg, 1.0 KiB)\n"
                                                    "- /elsewhere/c.webp (webp 1x2, 1.00 MiB)");
    // The JSON form keeps full paths and exact byte counts, so a program reading it needs neither
    // the working directory nor the rounding.
    EXPECT_EQ(image_result_json(result),
              R"({"provider":"openai","dialect":"openai","model":"gpt-image","files":[)"
              R"({"path":"/work/p/out/a.png","format":"png","bytes":1023,"width":640,"height":480},)"
              R"({"path":"/work/p/b.jpg","format":"jpg","bytes":1024},)"
              R"({"path":"/elsewhere/c.webp","format":"webp","bytes":1048576,"width":1,"height":2}]})");
    result.files.resize(1);
    // One dollar is 10^12 of these units, so 12000000000 is shown as $0.012.
    result.cost_picoticks = 12000000000ull;
    // The text report trims the note, while the JSON report further down keeps its spaces.
    result.note = "  a calmer cat ";
    EXPECT_EQ(image_result_text(result, "/work/p/out"), "generated 1 image(s) via openai (gpt-image) \u00B7 $0.012\n"
                                                        "- a.png (png 640x480, 1023 B)\nnote: a calmer cat");
    // This smaller amount, half a cent, is printed with four decimals, where the one above had
    // three.
    result.cost_picoticks = 5000000000ull;
    EXPECT_NE(image_result_text(result, "/").find(" \u00B7 $0.0050\n"), std::string::npos);
    EXPECT_NE(image_result_json(result).find(R"("cost_picoticks":5000000000,"note":"  a calmer cat ")"), std::string::npos);
}

// Builds only the start of a PNG: the signature, the header chunk's length and type, then width
// and height of 1, padded with zero bytes. That is enough for the format and size to be
// recognized, though it is no complete picture.
std::string tiny_png_base64()
{
    // The length is given because a string built from a plain literal would end at the first zero
    // byte. The four bytes are the number 1, highest byte first, as PNG stores it.
    const std::string be_one("\0\0\0\1", 4);
    // The 16 bytes are 8 of signature, 4 of chunk length and 4 of chunk type; a wrong count would
    // shift the width and height.
    return image_base64_encode(std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + be_one + be_one + std::string(20, '\0'));
}

class ImageRun : public ::testing::Test {
protected:
    // Both candidates share one base and are explicit only. The first has no model of its own and
    // the second has `gpt-own`, so a result shows which candidate ran and where its model came
    // from.
    ImageContext context_with(const std::string& base)
    {
        ImageContext context;
        context.set.candidates.push_back({"custom/mine", "", "custom/mine", "sk-1", base, true, RunKind::Custom});
        context.set.candidates.push_back({"openai", "gpt-own", "openai/env", "sk-2", base, true, RunKind::OpenAi});
        return context;
    }
    // GoogleTest builds a new fixture for each test, so files written by one test are not seen by
    // another.
    quarnel::test::TempDir m_tmp;
};

TEST_F(ImageRun, TwoImagesAreWrittenBesideTheOutPath)
{
    const std::string png = tiny_png_base64();
    image_test::ImageHost host({{"POST /images/generations",
                                 {{200, R"({"data":[{"b64_json":")" + png + R"("},{"b64_json":"/9j/4AAQ"}],"usage":{"cost":0.5}})"}}}});
    ImageOptions options;
    options.prompt = "two cats";
    // The `out` directory does not exist beforehand; the run creates it.
    options.out = "out/pic.png";
    // With two images a number goes in front of the extension: pic.png becomes pic-1.png and
    // pic-2.png.
    options.count = 2;
    const std::expected<ImageRunResult, std::string> run =
        image_command_run(context_with(host.base()), options, m_tmp.path(), nullptr);
    ASSERT_TRUE(run) << run.error();
    // Every candidate is explicit only: the first is taken, with the kind's model.
    EXPECT_EQ(run->provider, "custom/mine");
    EXPECT_EQ(run->model, "gpt-image-2.6-flare");
    // The answer's cost of 0.5 is turned into units of 10^-12, which gives 500000000000.
    EXPECT_EQ(run->cost_picoticks, 500000000000ull);
    ASSERT_EQ(run->files.size(), 2u);
    EXPECT_EQ(run->files[0].path, m_tmp.path() / "out/pic-1.png");
    EXPECT_EQ(run->files[1].path, m_tmp.path() / "out/pic-2.png"); // the out path's extension, though a JPEG
    EXPECT_EQ(run->files[1].format, "jpg");
    // The width comes from the image's own header bytes, as the answer states no size.
    EXPECT_EQ(run->files[0].width, 1u);
    // The length of 6 is needed because the fifth byte is zero. The file must hold the decoded
    // bytes unchanged.
    EXPECT_EQ(quarnel::test::read_file(run->files[1].path), std::string("\xFF\xD8\xFF\xE0\x00\x10", 6));
    // Both images are asked for in one request, through `n`.
    EXPECT_EQ(host.calls().at(0).body, R"({"model":"gpt-image-2.6-flare","prompt":"two cats","n":2})");
}

TEST_F(ImageRun, ChoosingTheProviderAndNamingTheFile)
{
    image_test::ImageHost host({{"POST /images/generations", {{200, R"({"data":[{"b64_json":")" + tiny_png_base64() + R"("}]})"}}}});
    ImageOptions options;
    options.prompt = "cat";
    // This matches the second candidate's account, `openai/env`, ignoring case; the result then
    // carries its name, `openai`.
    options.provider = "OPENAI/ENV";
    // A name without an extension gets the one of the received format, and a single image gets no
    // number.
    options.out = "pic";
    std::expected<ImageRunResult, std::string> run = image_command_run(context_with(host.base()), options, m_tmp.path(), nullptr);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->provider, "openai");
    EXPECT_EQ(run->model, "gpt-own");
    EXPECT_EQ(run->files.at(0).path, m_tmp.path() / "pic.png");
    // An extension that is given stays, even if the bytes are of another kind; `format` still
    // reports what they are.
    options.out = "keep.jpg";
    // A model named in the options is trimmed and takes precedence over the candidate's `gpt-own`.
    options.model = " dall-x ";
    run = image_command_run(context_with(host.base()), options, m_tmp.path(), nullptr);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->model, "dall-x");
    EXPECT_EQ(run->files.at(0).path, m_tmp.path() / "keep.jpg");
    EXPECT_EQ(run->files.at(0).format, "png");
    options.out.reset();
    run = image_command_run(context_with(host.base()), options, m_tmp.path(), nullptr);
    ASSERT_TRUE(run) << run.error();
    const std::string name = run->files.at(0).path.filename().string();
    // The 25 characters are 6 for "image-", 15 for the time stamp and 4 for ".png".
    EXPECT_TRUE(name.starts_with("image-") && name.ends_with(".png") && name.size() == 25) << name;
}

// A stamped name already taken (another image of the same second) gets "-2", "-3", ...; the
// earlier file is left as it was.
TEST_F(ImageRun, AStampedNameIsNeverWrittenOver)
{
    image_test::ImageHost host({{"POST /images/generations", {{200, R"({"data":[{"b64_json":")" + tiny_png_base64() + R"("}]})"}}}});
    // Read once, so the loop that makes the earlier files and the loop that checks them cover the
    // same 30 seconds.
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Every second the runs below may fall in already has its file.
    for (int64_t second = now; second < now + 30; ++second)
        std::ofstream(m_tmp.path() / ("image-" + text::utc_stamp_compact(second) + ".png")) << "earlier";
    ImageOptions options;
    options.prompt = "cat";
    // Collects the paths, so that a second run landing on the first run's file would show up as a
    // size of 1.
    std::set<fs::path> names;
    for (int run_number = 0; run_number < 2; ++run_number) {
        const std::expected<ImageRunResult, std::string> run = image_command_run(context_with(host.base()), options, m_tmp.path(), nullptr);
        ASSERT_TRUE(run) << run.error();
        const std::string name = run->files.at(0).path.filename().string();
        // Two runs within one second end in -2 and -3. If the second changes between them, both
        // may end in -2, since their stamps differ.
        EXPECT_TRUE(name.starts_with("image-") && (name.ends_with("-2.png") || name.ends_with("-3.png"))) << name;
        // The first four bytes tell the new image from the text "earlier".
        EXPECT_EQ(quarnel::test::read_file(run->files.at(0).path).substr(0, 4), "\x89PNG");
        names.insert(run->files.at(0).path);
    }
    EXPECT_EQ(names.size(), 2u);
    for (int64_t second = now; second < now + 30; ++second)
        EXPECT_EQ(quarnel::test::read_file(m_tmp.path() / ("image-" + text::utc_stamp_compact(second) + ".png")), "earlier");
    // A name the person gives is written over.
    options.out = "mine.png";
    std::ofstream(m_tmp.path() / "mine.png") << "earlier";
    const std::expected<ImageRunResult, std::string> given = image_command_run(context_with(host.base()), options, m_tmp.path(), nullptr);
    ASSERT_TRUE(given) << given.error();
    // No suffix is added to a given name, although the file already exists.
    EXPECT_EQ(given->files.at(0).path, m_tmp.path() / "mine.png");
    EXPECT_EQ(quarnel::test::read_file(m_tmp.path() / "mine.png").substr(0, 4), "\x89PNG");
}

TEST_F(ImageRun, RefusalsBeforeAnyRequest)
{
    ImageContext empty;
    empty.set.skipped = {"google"};
    ImageOptions options;
    // Spaces alone count as an empty prompt. This error comes first although the context has no
    // candidate either.
    options.prompt = "   ";
    EXPECT_EQ(image_command_run(empty, options, m_tmp.path(), nullptr).error(), "image generation requires a non-empty prompt");
    options.prompt = "cat";
    // With no candidates left, the message names the skipped account, so the user learns why a
    // login that exists was not used.
    EXPECT_NE(image_command_run(empty, options, m_tmp.path(), nullptr).error().find("OAuth accounts [google]"), std::string::npos);
    const ImageContext two = context_with("https://127.0.0.1:1");
    // `gemini` is taken as another name for `google`, so the error speaks of that provider and the
    // variable that would supply its key.
    options.provider = "gemini";
    EXPECT_EQ(image_command_run(two, options, m_tmp.path(), nullptr).error(),
              "no API key configured for image provider `google` (set GEMINI_API_KEY or add an API-key account in /accounts)");
    // The bare word does not select `custom/mine`; the message lists the names that would work.
    options.provider = "custom";
    EXPECT_EQ(image_command_run(two, options, m_tmp.path(), nullptr).error(),
              "image provider `custom` is not configured (available: custom/mine, openai)");
    // Cleared so that the first candidate is taken and the missing input is the only thing left to
    // refuse.
    options.provider.reset();
    options.inputs = {"missing.png"};
    EXPECT_EQ(image_command_run(two, options, m_tmp.path(), nullptr).error(),
              "image input `missing.png`: cannot stat (No such file or directory)");
    // Cleared so that the mask alone fails; its error is the same text with "mask: " in front.
    options.inputs.clear();
    options.mask = "nomask.png";
    EXPECT_EQ(image_command_run(two, options, m_tmp.path(), nullptr).error(),
              "mask: image input `nomask.png`: cannot stat (No such file or directory)");
}

TEST_F(ImageRun, AnswerWithoutImagesOrWithOtherBytes)
{
    // The two answers are used in order: the first run gets an empty list, the second a valid
    // image followed by bytes of no known image format.
    image_test::ImageHost host({{"POST /images/generations",
                                 {{200, R"({"data":[]})"}, {200, R"({"data":[{"b64_json":")" + tiny_png_base64() + R"("},{"b64_json":"aGVsbG8="}]})"}}}});
    ImageOptions options;
    options.prompt = "cat";
    EXPECT_EQ(image_command_run(context_with(host.base()), options, m_tmp.path(), nullptr).error(),
              "custom/mine returned no images");
    // An answer without images leaves nothing behind in the working directory.
    EXPECT_TRUE(fs::is_empty(m_tmp.path()));
    // The option for the count is not set in this test, yet the file is numbered, because the
    // answer brought two images.
    options.out = "two.png";
    EXPECT_EQ(image_command_run(context_with(host.base()), options, m_tmp.path(), nullptr).error(),
              "provider returned bytes that are not a recognized PNG/JPEG/GIF/WebP/SVG image");
    EXPECT_TRUE(fs::exists(m_tmp.path() / "two-1.png")); // the first stays written
}

} // namespace
} // namespace quarnel::accounts
