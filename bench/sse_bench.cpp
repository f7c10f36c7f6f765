// Server-sent-events parsing speed over a recorded-like Chat Completions stream cut at random
// points, alone and with the chunk decoder behind it.
#include "ai/dialects/chat_stream.h"
#include "ai/sse.h"

#include <benchmark/benchmark.h>
#include <random>
#include <string>
#include <vector>

namespace {

std::string make_stream()
{
    std::string s;
    s += ": keep-alive\n\n";
    for (int i = 0; s.size() < 4 * 1024 * 1024; ++i) {
        if (i % 50 == 0)
            s += "data: {\"choices\":[{\"index\":0,\"delta\":{\"reasoning_content\":\"Thinking about part " + std::to_string(i)
                + " of the answer\"}}]}\n\n";
        else if (i % 97 == 0)
            s += "event: message\ndata: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,"
                 "\"function\":{\"arguments\":\"{\\\"path\\\":\\\"src/x.cpp\\\"}\"}}]}}]}\ndata: \n\n";
        else
            s += "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"created\":1700000000,\"model\":\"m\","
                 "\"choices\":[{\"index\":0,\"delta\":{\"content\":\" word" + std::to_string(i) + "\"},\"finish_reason\":null}]}\r\n\r\n";
    }
    s += "data: [DONE]\n\n";
    return s;
}

// Pieces of 1 to `max_piece` bytes, cut anywhere, from a fixed seed.
std::vector<std::string_view> cut(const std::string& stream, size_t max_piece)
{
    std::mt19937_64 random(42);
    std::uniform_int_distribution<size_t> size(1, max_piece);
    std::vector<std::string_view> pieces;
    for (size_t at = 0; at < stream.size();) {
        const size_t n = std::min(size(random), stream.size() - at);
        pieces.push_back(std::string_view(stream).substr(at, n));
        at += n;
    }
    return pieces;
}

void BM_SseParse(benchmark::State& state)
{
    static const std::string stream = make_stream();
    const std::vector<std::string_view> pieces = cut(stream, static_cast<size_t>(state.range(0)));
    quarnel::ai::SseReader reader;
    size_t events = 0;
    for (auto _ : state) {
        reader.reset();
        for (std::string_view piece : pieces) {
            quarnel::ai::sse_feed(reader, piece);
            while (auto event = quarnel::ai::sse_parse_events(reader)) {
                benchmark::DoNotOptimize(event->data.data());
                ++events;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SseParse)->Arg(64)->Arg(1460)->Arg(16384);

void BM_SseAndChatDecode(benchmark::State& state)
{
    static const std::string stream = make_stream();
    const std::vector<std::string_view> pieces = cut(stream, 1460);
    quarnel::ai::SseReader reader;
    size_t count = 0;
    auto receive = [&](const quarnel::ai::StreamEvent&) { ++count; };
    for (auto _ : state) {
        reader.reset();
        quarnel::ai::ChatStreamState decode;
        for (std::string_view piece : pieces) {
            quarnel::ai::sse_feed(reader, piece);
            while (auto event = quarnel::ai::sse_parse_events(reader))
                quarnel::ai::chat_stream_chunk_decode(decode, event->data, quarnel::ai::stream_event_sink(receive));
        }
    }
    benchmark::DoNotOptimize(count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_SseAndChatDecode);

} // namespace
