// Recorded answer streams of three wire dialects, read once by our road (a loopback server, the
// provider stream request, decoding by dialect, the blocks of the assistant message) and once by
// the providers' official SDKs (tests/peers/sdk). The final text, thinking, tool calls, usage and
// stop reason must agree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ai/provider/stream_request.h"
#include "ai/stream/decode.h"
#include "ai/stream_blocks.h"
#include "json/writer.h"
#include "tests/ai/http_peers.h"
#include "tests/ai/provider_answers.h"
#include "tests/support/run_program.h"
#include "tests/support/read_file.h"

namespace quarnel::ai {
namespace {

namespace fs = std::filesystem;

const fs::path SDK_DIR = fs::path(QUARNEL_SOURCE_DIR) / "tests/peers/sdk";

using quarnel::test::read_file;

struct SdkCase {
    const char* name;
    const char* sdk; // decode.mjs's kind
    WireDialect dialect;
};

// Picks the factory and path for the dialect. The default branch serves chat completions, so a
// dialect added to the enum without a case here would be sent as chat.
provider::RequestConfig config_for(WireDialect dialect, const std::string& base)
{
    switch (dialect) {
    case WireDialect::AnthropicMessages:
        return *provider::request_config_anthropic_key("test-key", base + "/v1/messages");
    case WireDialect::OpenAiResponses:
        return *provider::request_config_responses("test-key", base + "/v1/responses");
    default:
        return *provider::request_config_chat("test-key", base + "/v1/chat/completions");
    }
}

// Our reading in decode.mjs's shape; tool arguments stay the streamed JSON text, which the
// comparison parses.
std::string our_reading(const SdkCase& c, const std::string& stream)
{
    quarnel::test::ScriptPeer peer({{{provider::test_answers::sse_answer(stream)}}});
    // The base is asked for with an empty path because config_for appends the dialect's own.
    provider::RequestConfig config = config_for(c.dialect, peer.url(""));
    // Both states live outside the callback because a message is spread over many events, and each
    // one continues where the last stopped.
    StreamDecodeState decode_state;
    TurnStreamState turn;
    // Live updates are of no interest here, so the listener drops them; the comparison uses only
    // what has gathered in the turn.
    const TurnListener listener{nullptr, [](void*, const TurnDelta&) {}};
    const auto sent = provider::provider_stream_request(config, "{}", [&](std::string_view chunk) {
        stream_decode_dispatch(decode_state, c.dialect, chunk, turn, listener);
    });
    EXPECT_TRUE(sent) << (sent ? "" : sent.error().text);
    // Usage and stop reason are copied before the turn is made into blocks, so the conversion
    // cannot affect them.
    const Usage usage = turn.usage;
    const uint8_t stop = turn.stop_reason;
    const ChatMessage message = turn_stream_into_blocks(turn);

    json::JsonWriter w;
    jsonw_begin_object(w);
    jsonw_key(w, "stop");
    // A stream without a stop reason is written as null, which keeps it distinct from any word the
    // SDK side may give.
    if (stop == STOP_REASON_NONE)
        jsonw_null(w);
    else
        jsonw_string(w, stop_reason_word(static_cast<StopReason>(stop)));
    jsonw_key(w, "texts");
    jsonw_begin_array(w);
    // The blocks are walked once per kind. The order within a kind is therefore compared, while
    // the order between texts, thinking and tools is not.
    for (const ContentBlock& block : message.blocks)
        if (const auto* text = std::get_if<TextBlock>(&block))
            jsonw_string(w, text->text);
    jsonw_end_array(w);
    jsonw_key(w, "thinking");
    jsonw_begin_array(w);
    for (const ContentBlock& block : message.blocks)
        if (const auto* thinking = std::get_if<ThinkingBlock>(&block)) {
            // Thinking is written as a pair of text and signature. The comparison adds reasoning
            // items in the same shape, with an empty signature.
            jsonw_begin_array(w);
            jsonw_string(w, thinking->text);
            jsonw_string(w, thinking->signature);
            jsonw_end_array(w);
        }
    jsonw_end_array(w);
    // Items kept in the provider's own JSON (a Responses message or reasoning item) are sorted
    // by their type in the comparison.
    jsonw_key(w, "kept");
    jsonw_begin_array(w);
    for (const ContentBlock& block : message.blocks)
        if (const auto* kept = std::get_if<RawJsonBlock>(&block)) {
            // The item goes in as raw JSON so that the script can read its type, with the display
            // text beside it as the part that gets compared.
            jsonw_begin_array(w);
            jsonw_raw(w, kept->json);
            jsonw_string(w, kept->display_text);
            jsonw_end_array(w);
        }
    jsonw_end_array(w);
    jsonw_key(w, "tools");
    jsonw_begin_array(w);
    for (const ContentBlock& block : message.blocks)
        if (const auto* call = std::get_if<ToolUseBlock>(&block)) {
            jsonw_begin_object(w);
            jsonw_key(w, "id");
            jsonw_string(w, call->id);
            jsonw_key(w, "name");
            jsonw_string(w, call->name);
            jsonw_key(w, "input");
            // Written as a string because a call without arguments may have streamed nothing,
            // which would not be valid as raw JSON. The script reads the empty string as an empty
            // object.
            jsonw_string(w, call->arguments);
            jsonw_end_object(w);
        }
    jsonw_end_array(w);
    jsonw_key(w, "usage");
    jsonw_begin_object(w);
    jsonw_key(w, "input");
    jsonw_u64(w, usage.input);
    jsonw_key(w, "output");
    jsonw_u64(w, usage.output);
    jsonw_key(w, "cache_read");
    jsonw_u64(w, usage.cache_read);
    jsonw_key(w, "cache_write");
    jsonw_u64(w, usage.cache_write);
    jsonw_end_object(w);
    jsonw_end_object(w);
    // The whole reading must stay on one line, because the comparison takes one line for each
    // side.
    return std::string(w.text());
}

// Compares the two readings as JSON values (after parsing our streamed tool arguments and sorting
// the kept items); prints
// "same" or both readings.
const char* COMPARE = R"(
import json, sys
ours, theirs = (json.loads(line) for line in sys.stdin.read().splitlines())
for item, shown in ours.pop("kept"):
    if item["type"] == "message":
        ours["texts"].append(shown)
    elif item["type"] == "reasoning":
        ours["thinking"].append([shown, ""])
    else:
        ours.setdefault("other", []).append(item)
for call in ours["tools"]:
    call["input"] = json.loads(call["input"]) if call["input"] else {}
print("same" if ours == theirs else "ours:   %s\nthe SDK: %s" % (json.dumps(ours, ensure_ascii=False), json.dumps(theirs, ensure_ascii=False)))
)";

class SdkPeer : public testing::TestWithParam<SdkCase> {};

TEST_P(SdkPeer, OurDecodingAgreesWithTheOfficialSdk)
{
    const SdkCase& c = GetParam();
    const std::string node = quarnel::test::node_path();
    // A missing tool fails the test instead of skipping it, so a setup without the SDKs cannot
    // pass unnoticed.
    ASSERT_FALSE(node.empty()) << "node is not installed: run scripts/setup-deps.sh --tests";
    // One package stands for the whole install; the others are not looked for.
    ASSERT_TRUE(fs::exists(SDK_DIR / "node_modules/openai")) << "the SDK peers are not installed: run scripts/setup-deps.sh --tests";
    const fs::path stream_file = SDK_DIR / "streams" / (std::string(c.name) + ".sse");
    const std::string stream = read_file(stream_file);
    // Stops on an empty recording, where two readings could agree without having decoded anything.
    ASSERT_FALSE(stream.empty()) << stream_file;

    // The SDK side decodes the file directly, while our side gets the same bytes through a
    // loopback server.
    const quarnel::test::ProgramOutput sdk = quarnel::test::run_program(node, {.args = {(SDK_DIR / "decode.mjs").string(), c.sdk, stream_file.string()}});
    ASSERT_EQ(sdk.exit_code, 0) << sdk.err;
    const std::string ours = our_reading(c, stream);
    // Our line comes first and the SDK's second, as the script unpacks them. It accepts exactly
    // two lines, so decode.mjs has to print its reading on one.
    const quarnel::test::ProgramOutput compared = quarnel::test::run_python(COMPARE, ours + "\n" + sdk.out);
    ASSERT_EQ(compared.exit_code, 0) << compared.err;
    // A difference is not an error exit: the script prints both readings, and they then appear in
    // this check's message.
    EXPECT_EQ(compared.out, "same\n");
}

// A new entry needs a recording of the same name under streams and a kind that decode.mjs knows.
INSTANTIATE_TEST_SUITE_P(RecordedStreams, SdkPeer,
                         testing::Values(SdkCase{"anthropic_tools", "anthropic", WireDialect::AnthropicMessages},
                                         SdkCase{"anthropic_limit", "anthropic", WireDialect::AnthropicMessages},
                                         SdkCase{"chat_tools", "chat", WireDialect::ChatCompletions},
                                         SdkCase{"chat_text", "chat", WireDialect::ChatCompletions},
                                         SdkCase{"responses_tools", "responses", WireDialect::OpenAiResponses}),
                         [](const testing::TestParamInfo<SdkCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quarnel::ai
