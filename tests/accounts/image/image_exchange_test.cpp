// The image exchanges against a scripted provider over HTTPS on loopback: requests sent with
// their key, answers downloaded with redirects, polled jobs run to their end, keys never shown.
#include "accounts/image/image_async.h"
#include "accounts/image/image_generate.h"
#include "accounts/image/image_http.h"
#include "tests/accounts/image/image_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

namespace quarnel::accounts {
namespace {

using image_test::HostReply;
using image_test::ImageHost;
using Kind = state::ImageProviderKind;

ImageProviderCandidate entry_at(const ImageHost& host, Kind kind, std::string key = "sk-secret-123")
{
    // The base is the scripted host's own loopback address, so polling addresses under {base}
    // count as the provider's own and downloads from it are allowed. Tests that need a provider
    // elsewhere change the base afterwards.
    return {"prov", "", "prov", std::move(key), host.base(), false, kind};
}

ImageRequest red_square()
{
    ImageRequest request;
    request.prompt = "a red square";
    return request;
}

// The twenty seconds run from the call, so call it where the request is made instead of keeping
// the value.
ImageDeadline soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(20); }

TEST(ImageExchange, ImagesAnswerIsDownloadedInOrderThroughRedirects)
{
    // The port is not known until the host has started, so the replies name their addresses
    // through {base}. The first image is inline and the second lies behind a redirect, which makes
    // three requests in all: the POST, a.png and b.png.
    ImageHost host({
        {"POST /images/generations",
         {{200, R"({"data":[{"b64_json":"Zmlyc3Q="},{"url":"{base}/cdn/a.png"}],"usage":{"cost":0.04}})"}}},
        {"GET /cdn/a.png", {{302, "", {{"Location", "{base}/cdn/b.png"}}}}},
        {"GET /cdn/b.png", {{200, "second"}}},
    });
    const ImageProviderCandidate entry = entry_at(host, Kind::OrcaRouter);
    const std::expected<ImageGenResult, std::string> got = image_generate(entry, "m", red_square(), {}, std::nullopt, nullptr);
    ASSERT_TRUE(got) << got.error();
    // The order is that of the answer's entries, whether an image came inline or had to be
    // downloaded.
    EXPECT_EQ(got->images, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(got->cost, 40000000000ull);
    const std::vector<image_test::HostCall> calls = host.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].headers.at("authorization"), "Bearer sk-secret-123");
    EXPECT_EQ(calls[0].body, R"({"model":"m","prompt":"a red square"})");
    EXPECT_EQ(calls[1].headers.at("accept"), "image/*,*/*;q=0.8");
}

TEST(ImageExchange, AFailedDownloadDropsTheImagesBeforeIt)
{
    ImageHost host({
        {"POST /images/generations", {{200, R"({"data":[{"b64_json":"Zmlyc3Q="},{"url":"{base}/gone.png"}]})"}}},
        {"GET /gone.png", {{404, "nope"}}},
    });
    // The first entry decodes without any request, yet the 404 for the second turns the whole
    // result into an error. A caller gets all the images or none.
    const std::expected<ImageGenResult, std::string> got =
        image_generate(entry_at(host, Kind::Recraft), "m", red_square(), {}, std::nullopt, nullptr);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "prov image download returned HTTP 404");
}

TEST(ImageExchange, ErrorBodiesAreOneLineWithTheKeyHidden)
{
    ImageHost host({
        {"POST /images/generations", {{401, R"({"error":{"message":"bad key sk-secret-123\n  try again","type":"auth"}})"}}},
    });
    const std::expected<ImageGenResult, std::string> got =
        image_generate(entry_at(host, Kind::Together), "m", red_square(), {}, std::nullopt, nullptr);
    ASSERT_FALSE(got);
    // The text is error.message alone, without the "type" beside it. The line break and the two
    // spaces after it shrink to one space.
    EXPECT_EQ(got.error(), "prov returned HTTP 401: bad key [redacted] try again");
}

// The key is hidden before a long message is cut: a cut through the key would show its start.
TEST(ImageExchange, ALongErrorBodyShowsNoPartOfTheKey)
{
    // 228 letters and " key " make 233 characters, which leaves 7 of the 240 that are kept:
    // "[redact" from the replacement, then the ellipsis. If the cut came first, those 7 would be
    // "sk-secr". Changing the length of this filler moves the cut away from the key and the test
    // would no longer show the order of the two steps.
    const std::string words(228, 'y');
    ImageHost host({
        {"POST /images/generations", {{401, R"({"error":{"message":")" + words + R"( key sk-secret-123 was refused"}})"}}},
    });
    const std::expected<ImageGenResult, std::string> got =
        image_generate(entry_at(host, Kind::Together), "m", red_square(), {}, std::nullopt, nullptr);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "prov returned HTTP 401: " + words + " key [redact\u2026");
    EXPECT_EQ(provider_error_body_text(words + " key sk-secret-123", "sk-secret-123"), words + " key [redact\u2026");
    // An empty key means there is nothing to hide, so the text must come back unchanged.
    EXPECT_EQ(provider_error_body_text("sk-secret-123", ""), "sk-secret-123");
}

TEST(ImageExchange, ErrorBodyText)
{
    // The nested error.message wins over the top-level message, a plain string under "error" also
    // serves, and a body that is not JSON is shown as it is with its whitespace folded. Control
    // characters do not reach the result, and an invalid UTF-8 byte becomes the replacement
    // character.
    EXPECT_EQ(provider_error_body_text(R"({"message":"top","error":{"message":"inner"}})"), "inner");
    EXPECT_EQ(provider_error_body_text(R"({"error":"plain"})"), "plain");
    EXPECT_EQ(provider_error_body_text(R"( {"message":"only top"})"), "only top");
    EXPECT_EQ(provider_error_body_text(" \n\t "), "empty error body");
    EXPECT_EQ(provider_error_body_text("<html>\n oops </html>"), "<html> oops </html>");
    EXPECT_EQ(provider_error_body_text("{\"error\":\"red \\u001b[31m alert\"}"), "red [31m alert");
    EXPECT_EQ(provider_error_body_text("bad \xFF byte"), "bad \uFFFD byte");
    // 300 characters are cut to 240, and the ellipsis is added on top of that limit.
    EXPECT_EQ(provider_error_body_text(std::string(300, 'a')), std::string(240, 'a') + "\u2026");
    // The key is matched as a plain substring wherever it stands, with no regard for word
    // boundaries: with the key "k" even the first letter of "key" is replaced.
    EXPECT_EQ(image_key_hidden("k in http://h/?key=k", "k"), "[redacted] in http://h/?[redacted]ey=[redacted]");
    EXPECT_EQ(image_key_hidden("same", ""), "same");
}

TEST(ImageExchange, DownloadsFollowThreeRedirectsAndNoMore)
{
    // Starting at /r1 takes three redirects (r2, r3, r4) and arrives; starting at /r0 takes a
    // fourth and fails. The steps use 301, 302, 307 and 308 and three spellings of the Location
    // header, all of which must be followed.
    ImageHost host({
        {"GET /r0", {{302, "", {{"Location", "{base}/r1"}}}}},
        {"GET /r1", {{301, "", {{"location", "{base}/r2"}}}}},
        {"GET /r2", {{307, "", {{"LOCATION", "{base}/r3"}}}}},
        {"GET /r3", {{308, "", {{"Location", "{base}/r4"}}}}},
        {"GET /r4", {{200, "deep"}}},
        {"GET /plain", {{302, "", {{"Location", "http://127.0.0.1:1/x"}}}}},
        {"GET /same", {{304, ""}}},
    });
    const ImageProviderCandidate entry = entry_at(host, Kind::OpenAi);
    EXPECT_EQ(image_download(host.base() + "/r1", std::nullopt, entry, nullptr), ImageResult("deep"));
    EXPECT_EQ(image_download(host.base() + "/r0", std::nullopt, entry, nullptr),
              ImageResult(std::unexpected("prov image download: too many redirects")));
    EXPECT_EQ(image_download(host.base() + "/plain", std::nullopt, entry, nullptr),
              ImageResult(std::unexpected(std::string(TEXT_NOT_HTTPS))));
    // A 304 is in the 3xx range but is not followed; it is reported like any other failed status.
    EXPECT_EQ(image_download(host.base() + "/same", std::nullopt, entry, nullptr),
              ImageResult(std::unexpected("prov image download returned HTTP 304")));
    EXPECT_EQ(image_download("http://127.0.0.1:1/a.png", std::nullopt, entry, nullptr),
              ImageResult(std::unexpected(std::string(TEXT_NOT_HTTPS))));
    // The flag is already set before the call, so an address that would answer with 200 still ends
    // as cancelled.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    EXPECT_EQ(image_download(host.base() + "/r4", std::nullopt, entry, cancel),
              ImageResult(std::unexpected(std::string(TEXT_DOWNLOAD_CANCELLED))));
    // An empty list of addresses is an error, not a successful result with no images.
    EXPECT_EQ(image_download_all({}, std::nullopt, entry, nullptr),
              (std::expected<std::vector<std::string>, std::string>(std::unexpected("prov returned no image URLs"))));
}

// A header with a key goes along a redirect on the same origin and is dropped by one to another.
TEST(ImageExchange, ARedirectToAnotherOriginDropsTheKeyHeader)
{
    ImageHost host({
        {"GET /same", {{302, "", {{"Location", "{base}/kept"}}}}},
        {"GET /kept", {{200, "one"}}},
        {"GET /away", {{302, "", {{"Location", "{other}/landed"}}}}},
        {"GET /landed", {{200, "two"}}},
    });
    const ImageProviderCandidate entry = entry_at(host, Kind::OpenAi);
    const ImageHeader key{"Authorization", "Bearer sk-secret-123"};
    EXPECT_EQ(image_download(host.base() + "/same", key, entry, nullptr), ImageResult("one"));
    // {other} names the same server as localhost instead of 127.0.0.1. The host name alone makes
    // it another origin, though the port and the process are the same.
    const ImageResult away = image_download(host.base() + "/away", key, entry, nullptr);
    // Comparing through value_or prints the error text when the download fails, instead of just
    // reporting a missing value.
    EXPECT_EQ(away.value_or(away.error()), "two");
    std::map<std::string, size_t> keyed;
    for (const image_test::HostCall& call : host.calls())
        keyed[call.path] = call.headers.count("authorization");
    // /away itself still carries the header, since it is on the origin the caller asked for; the
    // header is gone from the request after the redirect.
    EXPECT_EQ(keyed, (std::map<std::string, size_t>{{"/same", 1}, {"/kept", 1}, {"/away", 1}, {"/landed", 0}}));
}

// A download a provider on the internet names must not reach this machine or its networks; a
// provider whose own base is loopback (a local stand-in) may name its own addresses.
TEST(ImageExchange, DownloadsToLocalAddressesAreRefusedUnlessTheProviderIsLocal)
{
    ImageHost host({{"GET /x.png", {{200, "local"}}}});
    const std::string local = host.base() + "/x.png";
    ImageProviderCandidate remote = entry_at(host, Kind::OpenAi);
    // Just the base differs from the local entry, so the refusal below comes from where the
    // provider is, not from the address of the image, which is the same in both calls.
    remote.base = "https://images.example.invalid/v1";
    // The search runs from the end because the first colon belongs to "https:"; the result keeps
    // its colon, as in ":8443".
    const std::string port = host.base().substr(host.base().rfind(':'));
    const ImageResult refused = image_download(local, std::nullopt, remote, nullptr);
    EXPECT_EQ(refused.value_or(refused.error()),
              "prov image download refused: 127.0.0.1 resolves to a private or local address 127.0.0.1" + port);
    // Without a base the provider counts as remote too, so a private network address is refused
    // just like loopback.
    remote.base.reset(); // the provider's own address
    const ImageResult private_net = image_download("https://10.0.0.7/a.png", std::nullopt, remote, nullptr);
    EXPECT_EQ(private_net.value_or(private_net.error()),
              "prov image download refused: 10.0.0.7 resolves to a private or local address 10.0.0.7:443");
    EXPECT_EQ(image_download(local, std::nullopt, entry_at(host, Kind::OpenAi), nullptr), ImageResult("local"));
    // One logged request, that of the local provider, shows that the refusal comes before a
    // request is made.
    EXPECT_EQ(host.calls().size(), 1u);
}

TEST(ImageExchange, NothingIsSentPastTheDeadlineOrAfterACancel)
{
    // The route would answer with 200, so a request that slipped through would show up as a
    // success and in the log.
    ImageHost host({{"POST /x", {{200, "{}"}}}});
    const ImageProviderCandidate entry = entry_at(host, Kind::OpenAi);
    const ImageHttpRequest request{host.base() + "/x", {}, "{}"};
    EXPECT_EQ(image_http_post(request, entry, std::chrono::steady_clock::now() - std::chrono::seconds(1), nullptr),
              ImageResult(std::unexpected("prov request timed out")));
    // A deadline equal to the present moment has already passed; there is no last attempt.
    EXPECT_EQ(image_http_poll(host.base() + "/x", {}, entry, std::chrono::steady_clock::now(), nullptr),
              ImageResult(std::unexpected("prov polling timed out")));
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    // The deadline is still ahead here, so the error can only come from the cancel flag.
    EXPECT_EQ(image_http_post(request, entry, soon(), cancel), ImageResult(std::unexpected(std::string(TEXT_IMAGE_CANCELLED))));
    EXPECT_TRUE(host.calls().empty());
    // A custom account without a base sends nothing at all.
    ImageProviderCandidate custom = entry;
    // A custom provider has no default address to fall back on, so an empty base is a
    // configuration error, named with the provider it belongs to.
    custom.dialect = Kind::Custom;
    custom.base = "";
    EXPECT_EQ(image_generate(custom, "m", red_square(), {}, std::nullopt, nullptr).error(),
              "custom image provider `prov` has no base URL configured in auth.json");
}

TEST(ImageExchange, BflJobIsPolledToItsEnd)
{
    // The poll route hands out its three replies in order, one for each poll. The status is
    // compared with its case, so the second reply keeps the job running although it reads "ready",
    // and the third ends it with the address to download.
    ImageHost host({
        {"POST /flux-2-pro", {{200, R"({"id":"1","polling_url":"{base}/poll?id=1"})"}}},
        {"GET /poll?id=1",
         {{200, R"({"status":"Pending"})"}, {200, R"({"status":"ready"})"}, {200, R"({"status":"Ready","result":{"sample":"{base}/s.png"}})"}}},
        {"GET /s.png", {{200, "pixels"}}},
    });
    const std::expected<ImageGenResult, std::string> got =
        image_generate(entry_at(host, Kind::Bfl), "flux-2-pro", red_square(), {}, std::nullopt, nullptr);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->images, std::vector<std::string>{"pixels"});
    EXPECT_EQ(got->cost, std::nullopt);
    const std::vector<image_test::HostCall> calls = host.calls();
    ASSERT_EQ(calls.size(), 5u); // submit, three polls (a lower-case "ready" is still pending), the download
    EXPECT_EQ(calls[1].headers.at("x-key"), "sk-secret-123");
    EXPECT_EQ(calls[4].path, "/s.png");
}

TEST(ImageExchange, BflFailuresAndShapes)
{
    ImageHost host({
        {"POST /moderated", {{200, R"({"polling_url":"{base}/p1"})"}}},
        {"GET /p1", {{200, R"({"status":"Content Moderated"})"}}},
        {"POST /errored", {{200, R"({"polling_url":"{base}/p2"})"}}},
        {"GET /p2", {{200, R"({"status":"Error","error":"out of credits"})"}}},
        {"POST /leaky", {{200, R"({"polling_url":"{base}/p4"})"}}},
        {"GET /p4", {{200, R"({"status":"Failed","error":"key sk-secret-123 has no credits"})"}}},
        {"POST /nosample", {{200, R"({"polling_url":"{base}/p3"})"}}},
        {"GET /p3", {{200, R"({"status":"Ready","result":{}})"}}},
        {"POST /plain", {{200, R"({"polling_url":"http://127.0.0.1:1/p"})"}}},
        {"POST /nourl", {{200, R"({"id":"x"})"}}},
        {"POST /array", {{200, R"([1])"}}},
        {"POST /broken", {{200, R"({"polling_url":)"}}},
    });
    // The model name is the path of the submit request, so it picks the scripted route for its
    // case. A failed job reports its "error" text if it has one, with the key hidden, and
    // otherwise its status, as for "Content Moderated". A submit answer that is valid JSON but not
    // an object is told apart from one that does not parse.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"moderated", "prov: Content Moderated"},
        {"errored", "prov: out of credits"},
        {"leaky", "prov: key [redacted] has no credits"},
        {"nosample", "BFL Ready response missing result.sample"},
        {"plain", std::string(TEXT_NOT_HTTPS)},
        {"nourl", "BFL response missing polling_url"},
        {"array", "invalid BFL submit response JSON"},
        {"broken", "malformed BFL JSON"},
    };
    for (const auto& [model, error] : cases) {
        const std::expected<ImageGenResult, std::string> got =
            image_generate(entry_at(host, Kind::Bfl), model, red_square(), {}, std::nullopt, nullptr);
        ASSERT_FALSE(got) << model;
        EXPECT_EQ(got.error(), error) << model;
    }
}

TEST(ImageExchange, BflPollingStopsWhenCancelled)
{
    ImageHost host({
        {"POST /slow", {{200, R"({"polling_url":"{base}/p"})"}}},
        {"GET /p", {{200, R"({"status":"Pending"})"}}},
    });
    // The route repeats "Pending" without end, so the flag set after 800 ms is what stops the
    // polling. The thread holds its own shared pointer to the flag.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread stopper([cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        cancel->store(true);
    });
    const std::expected<ImageGenResult, std::string> got =
        image_generate(entry_at(host, Kind::Bfl), "slow", red_square(), {}, std::nullopt, cancel);
    // Join before the first ASSERT: a failing one returns from the test, and destroying a thread
    // that is still joinable ends the whole process.
    stopper.join();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), TEXT_IMAGE_CANCELLED);
    // With a deadline that has been reached, the wait returns its timeout text instead of
    // sleeping.
    EXPECT_EQ(image_poll_wait(std::chrono::steady_clock::now(), nullptr), std::string(TEXT_POLL_TIMED_OUT));
}

TEST(ImageExchange, FalAnswersAtOnceOrByItsStatusAddress)
{
    // The "now" answer carries images and a status address at once, and the images win: /never
    // must not be asked. The list comes before the single "image", and the entries without an
    // address, {"nourl":1} and "x", are skipped.
    ImageHost host({
        {"POST /fal-ai/now", {{200, R"({"images":[{"url":"{base}/f1.png"},{"nourl":1},"x"],"image":{"url":"{base}/f2.png"},"status_url":"{base}/never"})"}}},
        {"POST /fal-ai/queued", {{200, R"({"status_url":"{base}/st","response_url":"{base}/resp"})"}}},
        {"GET /st", {{200, R"({"status":"IN_QUEUE"})"}, {200, R"({"status":"COMPLETED"})"}}},
        {"GET /resp", {{200, R"({"images":[{"url":"{base}/f3.png"}]})"}}},
        {"POST /fal-ai/half", {{200, R"({"status_url":"{base}/st"})"}}},
        {"POST /fal-ai/failed", {{200, R"({"status_url":"{base}/st2","response_url":"{base}/resp"})"}}},
        {"GET /st2", {{200, R"({"status":"FAILED"})"}}},
        {"GET /f1.png", {{200, "one"}}},
        {"GET /f2.png", {{200, "two"}}},
        {"GET /f3.png", {{200, "three"}}},
    });
    const ImageProviderCandidate entry = entry_at(host, Kind::Fal);
    std::expected<ImageGenResult, std::string> got = image_generate(entry, "fal-ai/now", red_square(), {}, std::nullopt, nullptr);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->images, (std::vector<std::string>{"one", "two"}));
    // The leading slash in the model is dropped, so the request arrives at /fal-ai/queued with one
    // slash. After COMPLETED the images are read from the response address, not from the status
    // reply.
    got = image_generate(entry, "/fal-ai/queued", red_square(), {}, std::nullopt, nullptr);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->images, std::vector<std::string>{"three"});
    // A status address without a response address cannot lead to images, so this ends with the
    // same error as an answer without any.
    EXPECT_EQ(image_generate(entry, "fal-ai/half", red_square(), {}, std::nullopt, nullptr).error(), "prov returned no image URLs");
    EXPECT_EQ(image_generate(entry, "fal-ai/failed", red_square(), {}, std::nullopt, nullptr).error(), "prov: FAILED");
    bool polled_never = false;
    for (const image_test::HostCall& call : host.calls()) {
        polled_never = polled_never || call.path == "/never";
        if (call.path == "/st") {
            // Polls carry the key in the same "Key" form that this provider kind uses, not as a
            // bearer token.
            EXPECT_EQ(call.headers.at("authorization"), "Key sk-secret-123");
        }
    }
    EXPECT_FALSE(polled_never);
    EXPECT_EQ(fal_answer_read("[]").error(), "invalid fal.ai response JSON");
    EXPECT_EQ(fal_answer_read("{\"images\":[").error(), "malformed fal.ai JSON");
}

TEST(ImageExchange, ReplicatePredictionIsPolledWhilePending)
{
    // Both "starting" and "processing" count as pending, and a 201 is as good as a 200. The output
    // may be a list or a single string; the number 7 in the list is skipped and the addresses
    // around it keep their order.
    ImageHost host({
        {"POST /models/owner/model/predictions", {{201, R"({"status":"starting","urls":{"get":"{base}/pred/1"}})"}}},
        {"GET /pred/1", {{200, R"({"status":"processing","urls":{"get":"{base}/pred/1"}})"},
                         {200, R"({"status":"succeeded","output":["{base}/o1.png",7,"{base}/o2.png"]})"}}},
        {"GET /o1.png", {{200, "r1"}}},
        {"GET /o2.png", {{200, "r2"}}},
        {"POST /models/owner/single/predictions", {{200, R"({"status":"succeeded","output":"{base}/o1.png"})"}}},
        {"POST /models/owner/plain/predictions", {{200, R"({"status":"processing","urls":{"get":"http://127.0.0.1:1/p"}})"}}},
        {"POST /models/owner/lost/predictions", {{200, R"({"status":"processing"})"}}},
        {"POST /models/owner/bad/predictions", {{200, R"({"status":"failed","error":"NSFW"})"}}},
    });
    const ImageProviderCandidate entry = entry_at(host, Kind::Replicate);
    std::expected<ImageGenResult, std::string> got = image_generate(entry, "owner/model", red_square(), {}, std::nullopt, nullptr);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->images, (std::vector<std::string>{"r1", "r2"}));
    got = image_generate(entry, "owner/single", red_square(), {}, std::nullopt, nullptr);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->images, std::vector<std::string>{"r1"});
    // A pending prediction needs an HTTPS address to be polled at: plain http is refused and a
    // missing address is an error of its own.
    EXPECT_EQ(image_generate(entry, "owner/plain", red_square(), {}, std::nullopt, nullptr).error(), TEXT_NOT_HTTPS);
    EXPECT_EQ(image_generate(entry, "owner/lost", red_square(), {}, std::nullopt, nullptr).error(),
              "prov prediction pending without polling URL");
    EXPECT_EQ(image_generate(entry, "owner/bad", red_square(), {}, std::nullopt, nullptr).error(), "prov: NSFW");
    // The prefix "/o" picks out the two output files o1.png and o2.png; the API paths begin with
    // /models or /pred.
    for (const image_test::HostCall& call : host.calls()) {
        // The key goes to the API only: the outputs are downloaded without it.
        if (call.path.starts_with("/o"))
            EXPECT_EQ(call.headers.count("authorization"), 0u) << call.path;
        else
            EXPECT_EQ(call.headers.at("authorization"), "Bearer sk-secret-123") << call.path;
    }
}

// A submit answer that names a polling address on another host gets no request there: the key
// goes only to the host the job was submitted to. "localhost" is the same server under another
// name, so the log shows that nothing reached it.
TEST(ImageExchange, PollingAddressesOnAnotherHostAreRefusedBeforeTheKeyGoesThere)
{
    ImageHost host({
        {"POST /flux-2-pro", {{200, R"({"polling_url":"{other}/poll"})"}}},
        {"POST /fal-ai/q", {{200, R"({"status_url":"{base}/st","response_url":"{other}/resp"})"}}},
        {"POST /models/o/m/predictions", {{201, R"({"status":"starting","urls":{"get":"{other}/pred"}})"}}},
    });
    // The refusal names the host without its port.
    const std::string refusal = "prov: refused to send the key to localhost: not the provider's own host";
    // For the second case the status address is on the provider's own host and just the response
    // address is not. The job is refused before its first poll, so both addresses have to be
    // checked up front.
    const std::pair<Kind, std::string> cases[] = {
        {Kind::Bfl, "flux-2-pro"}, {Kind::Fal, "fal-ai/q"}, {Kind::Replicate, "o/m"}};
    for (const auto& [kind, model] : cases) {
        const ImageProviderCandidate entry = entry_at(host, kind);
        const std::expected<ImageGenResult, std::string> got =
            image_generate(entry, model, red_square(), {}, std::nullopt, nullptr);
        ASSERT_FALSE(got) << model;
        EXPECT_EQ(got.error(), refusal) << model;
    }
    // A GET in the log would be a poll that went out, to either name of the server.
    for (const image_test::HostCall& call : host.calls())
        EXPECT_EQ(call.method, "POST") << call.path;
}

} // namespace
} // namespace quarnel::accounts
