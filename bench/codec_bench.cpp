// Throughput of the wire codecs: raw DEFLATE inflation beside zlib's on the same streams
// (bytes counted are inflated output), and HPACK decoding of response header blocks.
// Corpora: 1 MiB of JSON-like text, the same with binary runs (mostly literals), the text
// stored, and one 4 KiB answer (the cost of a call's set-up shows there).
#include "ai/deflate.h"
#include "ai/h2/hpack.h"

#include <benchmark/benchmark.h>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using namespace quarnel::ai;

// Text like a provider's JSON answer, and a mix of text with binary runs like a PNG body.
std::string sample(bool binary)
{
    static const char* WORDS[] = {"{\"type\":", "\"content_block_delta\",", "\"text\":", "\"the", "model", "answers",
                                  "with", "code\\n", "tool_use", "\"index\":", "0,", "}", "\n", "session"};
    // The fixed seed matters for correctness as well as for repeatable timing: corpus() calls this
    // separately for the plain text and for the text it compresses, and both calls must return the
    // same bytes.
    std::mt19937 random(7);
    std::string out;
    // The size is tested before each word, so the result runs slightly past 1 MiB.
    while (out.size() < (1 << 20)) {
        out += WORDS[random() % std::size(WORDS)];
        out += ' ';
        // The extra draw happens only for the binary mix, so its words soon differ from those of
        // the plain text. One word in 16 on average is followed by 200 random bytes; a word with
        // its space averages about 7.4 bytes, which makes roughly 119 bytes of text for every 200
        // of noise.
        if (binary && random() % 16 == 0)
            for (int i = 0; i < 200; ++i)
                out.push_back(static_cast<char>(random()));
    }
    return out;
}

// Compresses the whole input in one call and returns a bare DEFLATE stream, the form that both
// inflate_raw and the zlib benchmark read.
std::string deflate_raw(const std::string& data, int level)
{
    z_stream z{};
    // Negative window bits ask zlib for raw DEFLATE with a 32 KiB window and no header or
    // checksum; BM_InflateZlib has to pass the same -15 to read it.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialized stream, since the bound depends on its settings. A buffer
    // of that size lets a single Z_FINISH call complete, so no output loop is needed.
    std::string out(deflateBound(&z, data.size()), '\0');
    // zlib declares next_in without const by default, hence the cast; deflate only reads from it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // Cuts the buffer from the worst-case bound to the bytes really produced, so no padding
    // follows the stream.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The expected output beside its compressed form; the benchmarks take their size checks and byte
// counts from plain.
struct Corpus {
    std::string plain;
    std::string stream;
};

// The first call builds all four corpora and later calls only index them, so callers fetch theirs
// before the timed loop. The index is not range-checked: it must be 0 to 3.
const Corpus& corpus(int which)
{
    // The order has to match the argument name text0_mixed1_stored2_small3. Level 0 makes zlib
    // store the data without compressing it, which gives the third entry.
    static const Corpus corpora[] = {
        {sample(false), deflate_raw(sample(false), 6)},
        {sample(true), deflate_raw(sample(true), 6)},
        {sample(false), deflate_raw(sample(false), 0)},
        {sample(false).substr(0, 4096), deflate_raw(sample(false).substr(0, 4096), 6)},
    };
    return corpora[which];
}

void BM_InflateRaw(benchmark::State& state)
{
    const Corpus& c = corpus(static_cast<int>(state.range(0)));
    std::string out;
    // Reserved once, and clear() keeps the capacity, so the loop measures decoding without the
    // allocation of the output; BM_InflateRawFreshOutput is the counterpart that includes it.
    out.reserve(c.plain.size());
    for (auto _ : state) {
        out.clear();
        auto consumed = inflate_raw(c.stream, out, c.plain.size());
        // Checks the length only, not the content, which keeps the cost of the check out of the
        // measurement.
        if (!consumed || out.size() != c.plain.size())
            state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    // Counts inflated bytes, so that streams of different compression ratios, and zlib's results,
    // can be compared directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.plain.size()));
}
BENCHMARK(BM_InflateRaw)->ArgName("text0_mixed1_stored2_small3")->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// Into a new string each time, as callers that do not know the size do: growth included.
void BM_InflateRawFreshOutput(benchmark::State& state)
{
    const Corpus& c = corpus(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Declared inside the loop, so each iteration starts without capacity and pays for growing
        // and freeing the string.
        std::string out;
        auto consumed = inflate_raw(c.stream, out, c.plain.size());
        if (!consumed || out.size() != c.plain.size())
            state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.plain.size()));
}
BENCHMARK(BM_InflateRawFreshOutput)->ArgName("text0_mixed1_stored2_small3")->Arg(0)->Arg(1)->Arg(2)->Arg(3);

void BM_InflateZlib(benchmark::State& state)
{
    const Corpus& c = corpus(static_cast<int>(state.range(0)));
    // Already at its final size, so zlib never has to grow a buffer; the fair comparison is
    // BM_InflateRaw.
    std::string out(c.plain.size(), '\0');
    for (auto _ : state) {
        z_stream z{};
        // Set-up and inflateEnd are inside the timed loop, as they are part of what one call
        // costs; on the 4 KiB corpus they weigh most.
        inflateInit2(&z, -15);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(c.stream.data()));
        z.avail_in = static_cast<uInt>(c.stream.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        // With the whole input and enough room for the output, one Z_FINISH call must reach the
        // end of the stream; any other code means the data was not fully decoded.
        if (inflate(&z, Z_FINISH) != Z_STREAM_END)
            state.SkipWithError("zlib inflate failed");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.plain.size()));
}
BENCHMARK(BM_InflateZlib)->ArgName("text0_mixed1_stored2_small3")->Arg(0)->Arg(1)->Arg(2)->Arg(3);

std::string from_hex(std::string_view hex)
{
    // Accepts digits and lower-case letters only: 'c' gives 99 - 97 + 10 = 12, while an upper-case
    // letter would give a wrong value.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string out;
    // Takes two digits at a time; "4e" becomes 4 << 4 | 14 = 0x4E. A last digit without a partner
    // is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

// Three Huffman-coded responses sharing one dynamic table, as a server sends them.
const std::vector<std::string>& huffman_responses()
{
    // The order is part of the data: HPACK blocks may refer to table entries that earlier blocks
    // added, so these must be decoded from first to last with one table.
    static const std::vector<std::string> blocks = {
        from_hex("488264025885aec3771a4b6196d07abe941054d444a8200595040b8166e082a62d1bff6e919d29ad171863c78f0b97c8e9ae"
                 "82ae43d3"),
        from_hex("4883640effc1c0bf"),
        from_hex("88c16196d07abe941054d444a8200595040b8166e084a62d1bffc05a839bd9ab77ad94e7821dd7f2e6c7b335dfdfcd5b3960d5"
                 "af27087f3672c1ab270fb5291f9587316065c003ed4ee5b1063d5007"),
    };
    return blocks;
}

// A response head of raw literals, the shape of a service's answer with rate-limit headers.
std::string raw_response_head()
{
    // In HPACK the high bit marks a fully indexed field, and static entry 8 is :status 200, so
    // this one byte is the status. It comes first because HTTP/2 requires pseudo-header fields
    // ahead of the regular ones.
    std::string block = "\x88";
    const std::pair<const char*, const char*> fields[] = {
        {"content-type", "application/connect+proto"}, {"date", "Wed, 16 Dec 2026 20:00:00 GMT"},
        {"x-request-id", "4f1c2a9e-8d1b-4f0e-9a51-2c7b3d6e8f90"}, {"x-ratelimit-limit-requests", "10000"},
        {"x-ratelimit-remaining-requests", "9999"}, {"x-ratelimit-reset-requests", "6ms"},
        {"server", "envoy"}, {"vary", "accept-encoding"}, {"strict-transport-security", "max-age=31536000"},
    };
    for (const auto& [name, value] : fields)
        (void)quarnel::ai::h2::hpack_encode_field(block, 0, name, value);
    return block;
}

void BM_HpackDecodeHuffmanResponses(benchmark::State& state)
{
    const auto& blocks = huffman_responses();
    // Sums the encoded sizes, so the throughput is in wire bytes and not in decoded header text.
    size_t bytes = 0;
    for (const auto& b : blocks)
        bytes += b.size();
    quarnel::ai::h2::HpackDecoder decoder;
    for (auto _ : state) {
        // A maximum size of 0 evicts every entry, and the next line gives the table its 256 bytes
        // again. Without this pair, each pass after the first would begin with entries left by the
        // one before.
        decoder.table.set_max_size(0);
        decoder.table.set_max_size(256);
        for (const auto& b : blocks)
            if (!quarnel::ai::h2::hpack_block_decode(decoder.table, b, decoder.headers))
                state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(decoder.headers.store.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    // An item is one response block, so each iteration counts three.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * blocks.size()));
}
BENCHMARK(BM_HpackDecodeHuffmanResponses);

void BM_HpackDecodeRawResponseHead(benchmark::State& state)
{
    const std::string block = raw_response_head();
    // One decoder serves all iterations with no table reset between them, unlike in the Huffman
    // benchmark, where the blocks depend on a known starting table.
    quarnel::ai::h2::HpackDecoder decoder;
    for (auto _ : state) {
        if (!quarnel::ai::h2::hpack_block_decode(decoder.table, block, decoder.headers))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(decoder.headers.store.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
    // One item per iteration: a complete response head.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_HpackDecodeRawResponseHead);

} // namespace
