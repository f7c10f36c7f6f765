// Throughput and allocations of the JSON reader and writer on the program's hot paths:
// provider stream chunks (SSE data lines of chat-completions deltas) and journal lines.
#include "json/reader.h"
#include "json/tool_args.h"
#include "json/writer.h"
#include "bench/allocation_count.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace quarnel::json;

// 4,194,304 bytes. The builders check the size before adding a line, so a corpus passes this by
// less than one line.
constexpr size_t CORPUS_BYTES = 4 << 20;

// Joins words picked at random, each followed by a space, the last one too. The list mixes plain
// words with quotes, backslashes, a newline, a tab and multi-byte UTF-8, so that both escaping and
// plain copying get work. The generator is taken by reference: each call moves it on, and the next
// text differs.
std::string sample_text(std::mt19937& random, size_t words)
{
    static const char* WORDS[] = {"the",  "model", "answers", "with",  "code:", "\"quoted\"", "path\\to\\file",
                                  "line\n", "tab\t", "caf\xC3\xA9", "\xE2\x80\x94", "{braces}", "[1, 2]", "done."};
    std::string text;
    for (size_t i = 0; i < words; ++i) {
        text += WORDS[random() % std::size(WORDS)];
        text += ' ';
    }
    return text;
}

// "data: {...}" lines as a chat-completions stream sends them: text deltas, tool-call
// argument deltas and a closing chunk with usage.
std::vector<std::string> sse_lines()
{
    // The seed is fixed, and the standard fixes the sequence of mt19937, so every run measures the
    // same corpus. An added or removed random() call changes all that follows it, and with it the
    // figures.
    std::mt19937 random(1);
    std::vector<std::string> lines;
    size_t total = 0;
    JsonWriter w;
    while (total < CORPUS_BYTES) {
        jsonw_reset(w);
        jsonw_begin_object(w);
        jsonw_key(w, "id");
        jsonw_string(w, "chatcmpl-9f8e7d6c5b4a3210");
        jsonw_key(w, "object");
        jsonw_string(w, "chat.completion.chunk");
        jsonw_key(w, "created");
        jsonw_i64(w, 1765900000);
        jsonw_key(w, "model");
        jsonw_string(w, "gpt-5.1-codex");
        jsonw_key(w, "choices");
        jsonw_begin_array(w);
        jsonw_begin_object(w);
        jsonw_key(w, "index");
        jsonw_i64(w, 0);
        jsonw_key(w, "delta");
        jsonw_begin_object(w);
        // Kinds 0 to 6 carry text, 7 to 9 a piece of tool arguments, and 9 also the usage object:
        // about 70, 30 and 10 percent of the lines.
        unsigned kind = random() % 10;
        if (kind < 7) {
            jsonw_key(w, "content");
            jsonw_string(w, sample_text(random, 1 + random() % 12));
        } else {
            jsonw_key(w, "tool_calls");
            jsonw_begin_array(w);
            jsonw_begin_object(w);
            jsonw_key(w, "index");
            jsonw_i64(w, 0);
            jsonw_key(w, "function");
            jsonw_begin_object(w);
            jsonw_key(w, "arguments");
            // The writer escapes this whole text as one string, which keeps the line well-formed
            // whatever words were drawn. The text inside is simply joined together, and read_chunk
            // skips tool_calls without looking into it.
            jsonw_string(w, R"({"command":")" + sample_text(random, 3) + R"(","timeout":30})");
            jsonw_end_object(w);
            jsonw_end_object(w);
            jsonw_end_array(w);
        }
        jsonw_end_object(w);
        jsonw_key(w, "logprobs");
        jsonw_null(w);
        jsonw_key(w, "finish_reason");
        jsonw_null(w);
        jsonw_end_object(w);
        jsonw_end_array(w);
        if (kind == 9) {
            jsonw_key(w, "usage");
            jsonw_begin_object(w);
            jsonw_key(w, "prompt_tokens");
            jsonw_i64(w, 12345);
            jsonw_key(w, "completion_tokens");
            jsonw_i64(w, 678);
            jsonw_key(w, "cost");
            jsonw_f64(w, 0.0123);
            jsonw_end_object(w);
        }
        jsonw_end_object(w);
        // The prefix is six bytes long, the number that sse_payload cuts off. The buffer is copied
        // here, as the next round resets the writer.
        lines.push_back("data: " + w.buffer);
        total += lines.back().size();
    }
    return lines;
}

// Journal records: a message with text and tool-use blocks, a usage object, a time stamp.
std::vector<std::string> journal_lines()
{
    std::mt19937 random(2);
    std::vector<std::string> lines;
    size_t total = 0;
    JsonWriter w;
    while (total < CORPUS_BYTES) {
        jsonw_reset(w);
        jsonw_begin_object(w);
        jsonw_key(w, "t");
        jsonw_string(w, "msg");
        jsonw_key(w, "ts");
        jsonw_i64(w, 1765900000123);
        jsonw_key(w, "role");
        jsonw_string(w, random() % 2 ? "assistant" : "user");
        jsonw_key(w, "content");
        jsonw_begin_array(w);
        // One to three blocks a record. About two in three are text of 10 to 69 words, the others
        // a tool call whose input is an object.
        for (unsigned block = 0, blocks = 1 + random() % 3; block < blocks; ++block) {
            jsonw_begin_object(w);
            if (random() % 3) {
                jsonw_key(w, "type");
                jsonw_string(w, "text");
                jsonw_key(w, "text");
                jsonw_string(w, sample_text(random, 10 + random() % 60));
            } else {
                jsonw_key(w, "type");
                jsonw_string(w, "tool_use");
                jsonw_key(w, "id");
                jsonw_string(w, "toolu_01ABCDEF");
                jsonw_key(w, "name");
                jsonw_string(w, "bash");
                jsonw_key(w, "input");
                jsonw_begin_object(w);
                jsonw_key(w, "command");
                jsonw_string(w, sample_text(random, 6));
                jsonw_key(w, "timeout");
                jsonw_i64(w, 120);
                jsonw_end_object(w);
            }
            jsonw_end_object(w);
        }
        jsonw_end_array(w);
        jsonw_key(w, "usage");
        jsonw_begin_object(w);
        jsonw_key(w, "input_tokens");
        // Keep the values of this object integers: read_journal reads each of them with
        // json_read_i64, whatever its key.
        jsonw_i64(w, 23456);
        jsonw_key(w, "output_tokens");
        jsonw_i64(w, 789);
        jsonw_end_object(w);
        jsonw_end_object(w);
        lines.push_back(w.buffer);
        total += lines.back().size();
    }
    return lines;
}

// The corpus is built on the first call and then shared. The benchmarks call this for an argument
// of run, so the building is over before the timed loop starts.
const std::vector<std::string>& sse() { static const auto lines = sse_lines(); return lines; }
const std::vector<std::string>& journal() { static const auto lines = journal_lines(); return lines; }

// Bytes per second and allocations per MB over the timed loop. The body answers the
// bytes it handled: the line read, or the JSON written.
template <class Body>
void run(benchmark::State& state, const std::vector<std::string>& lines, Body body)
{
    // One untimed pass first: reused buffers reach their steady size.
    for (const auto& line : lines)
        body(line);
    uint64_t allocations = 0, bytes = 0;
    for (auto _ : state) {
        // The count is read inside each iteration, around the lines alone, so what happens between
        // iterations stays out of it.
        uint64_t before = quarnel::bench::allocation_count();
        for (const auto& line : lines)
            bytes += body(line);
        allocations += quarnel::bench::allocation_count() - before;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // Both totals span all iterations: 50 allocations over 2,000,000 bytes give 25. The bytes are
    // the divisor, so a body must answer more than zero for the figure to mean anything.
    state.counters["allocs_per_MB"] = static_cast<double>(allocations) / (static_cast<double>(bytes) / 1e6);
}

// Expects a line that starts with "data: "; substr throws on one shorter than six bytes. The
// result is a view into the line and lives no longer than it.
std::string_view sse_payload(std::string_view line) { return line.substr(6); }

// The corpora are well-formed; a failing step is a broken reader.
#define CHECK_STEP(expr)                                                                                               \
    do {                                                                                                               \
        if (!(expr))                                                                                                   \
            std::abort();                                                                                              \
    } while (0)

// A stream-chunk reader as a dialect decoder writes one: the text delta or the tool
// argument piece, raw, and the usage numbers; everything else skipped.
void read_chunk(std::string_view payload, size_t& text_bytes, int64_t& tokens)
{
    JsonReader r(payload);
    CHECK_STEP(json_begin_object(r));
    for (;;) {
        auto key = json_next_key(r);
        CHECK_STEP(key);
        // Two answers are told apart: a failed read aborts in the check above, while a good read
        // without a key means that the object has ended.
        if (!*key)
            return;
        if (json_key_equals(**key, "choices")) {
            CHECK_STEP(json_begin_array(r));
            while (json_array_has_next(r).value()) {
                CHECK_STEP(json_begin_object(r));
                for (auto k = json_next_key(r); k && *k; k = json_next_key(r)) {
                    if (!json_key_equals(**k, "delta")) {
                        // Every key's value has to be consumed, wanted or not, since the reader
                        // moves only forward and the next key is looked for right after it.
                        CHECK_STEP(json_skip_value(r));
                        continue;
                    }
                    CHECK_STEP(json_begin_object(r));
                    for (auto d = json_next_key(r); d && *d; d = json_next_key(r)) {
                        if (json_key_equals(**d, "content")) {
                            auto text = json_read_string_fast(r);
                            CHECK_STEP(text);
                            // Counts the bytes as they stand in the JSON, escapes included: a word
                            // with a newline at its end, five bytes when decoded, counts six here.
                            text_bytes += text->bytes.size();
                        } else {
                            CHECK_STEP(json_skip_value(r));
                        }
                    }
                }
            }
        } else if (json_key_equals(**key, "usage")) {
            CHECK_STEP(json_begin_object(r));
            for (auto u = json_next_key(r); u && *u; u = json_next_key(r)) {
                // The corpus gives 12345 and 678, so a chunk with usage adds 13023. The cost is a
                // fraction and falls to the skip below.
                if (json_key_equals(**u, "prompt_tokens") || json_key_equals(**u, "completion_tokens")) {
                    auto n = json_read_i64(r);
                    CHECK_STEP(n);
                    tokens += *n;
                } else {
                    CHECK_STEP(json_skip_value(r));
                }
            }
        } else {
            CHECK_STEP(json_skip_value(r));
        }
    }
}

// A journal record reader: role, time stamp, text blocks decoded into a reused
// buffer, tool inputs kept raw, usage numbers.
void read_journal(std::string_view line, std::string& decoded, size_t& raw_bytes, int64_t& sum)
{
    // Walks the record once, front to back. The numbers go into sum and the sizes into raw_bytes,
    // which gives the caller a result that depends on each value read.
    JsonReader r(line);
    CHECK_STEP(json_begin_object(r));
    for (auto key = json_next_key(r); key && *key; key = json_next_key(r)) {
        if (json_key_equals(**key, "ts")) {
            sum += json_read_i64(r).value();
        } else if (json_key_equals(**key, "content")) {
            CHECK_STEP(json_begin_array(r));
            while (json_array_has_next(r).value()) {
                CHECK_STEP(json_begin_object(r));
                for (auto k = json_next_key(r); k && *k; k = json_next_key(r)) {
                    // This matches the key, not the value of "type", which may also be "text" and
                    // is skipped with its key.
                    if (json_key_equals(**k, "text")) {
                        auto text = json_read_string_fast(r);
                        CHECK_STEP(text);
                        // Clearing keeps the capacity, so the buffer can be used again without a
                        // new allocation. It holds one text at a time; only the size is carried
                        // on.
                        decoded.clear();
                        // Text without a backslash is already in its final form and is copied as
                        // it is; unescaping is paid for only where there is something to decode.
                        if (text->has_backslash) {
                            CHECK_STEP(json_unescape_into(text->bytes, decoded));
                        } else {
                            decoded.append(text->bytes);
                        }
                        raw_bytes += decoded.size();
                    } else if (json_key_equals(**k, "input")) {
                        // The tool input is taken as one span of JSON and its fields are not
                        // visited, so its size counts escapes and punctuation, unlike the decoded
                        // text above.
                        auto raw = json_read_raw_value(r);
                        CHECK_STEP(raw);
                        raw_bytes += raw->size();
                    } else {
                        CHECK_STEP(json_skip_value(r));
                    }
                }
            }
        } else if (json_key_equals(**key, "usage")) {
            CHECK_STEP(json_begin_object(r));
            // Reads every value as an integer without looking at the key. With the corpus values a
            // record adds 23456 + 789 = 24245 here.
            for (auto u = json_next_key(r); u && *u; u = json_next_key(r))
                sum += json_read_i64(r).value();
        } else {
            CHECK_STEP(json_skip_value(r));
        }
    }
}

void BM_SkipSseChunks(benchmark::State& state)
{
    run(state, sse(), [](std::string_view line) {
        JsonReader r(sse_payload(line));
        CHECK_STEP(json_skip_value(r));
        // The whole line is counted, with the six bytes of prefix that the reader never sees.
        return line.size();
    });
}
BENCHMARK(BM_SkipSseChunks);

void BM_SkipJournalLines(benchmark::State& state)
{
    run(state, journal(), [](std::string_view line) {
        JsonReader r(line);
        CHECK_STEP(json_skip_value(r));
        return line.size();
    });
}
BENCHMARK(BM_SkipJournalLines);

void BM_ReadSseChunks(benchmark::State& state)
{
    size_t text_bytes = 0;
    int64_t tokens = 0;
    // The totals are captured by reference and grow through the untimed pass and all timed ones.
    // They are handed to DoNotOptimize after the loop, so that the compiler cannot drop the
    // reading as unused.
    run(state, sse(), [&](std::string_view line) {
        read_chunk(sse_payload(line), text_bytes, tokens);
        return line.size();
    });
    benchmark::DoNotOptimize(text_bytes + tokens);
}
BENCHMARK(BM_ReadSseChunks);

void BM_ReadJournalLines(benchmark::State& state)
{
    std::string decoded;
    // A text has at most 69 words of up to 12 bytes and a space, 897 bytes in all, so 64 KiB is
    // never outgrown and the buffer adds no allocations to the count.
    decoded.reserve(1 << 16);
    size_t raw_bytes = 0;
    int64_t sum = 0;
    run(state, journal(), [&](std::string_view line) {
        read_journal(line, decoded, raw_bytes, sum);
        return line.size();
    });
    benchmark::DoNotOptimize(raw_bytes + sum);
}
BENCHMARK(BM_ReadJournalLines);

// Rewrites each journal record through a reused writer: strings escaped, numbers,
// tool input passed raw.
void BM_WriteJournalLines(benchmark::State& state)
{
    JsonWriter w;
    std::string decoded;
    decoded.reserve(1 << 16);
    run(state, journal(), [&](std::string_view line) {
        jsonw_reset(w);
        JsonReader r(line);
        CHECK_STEP(json_begin_object(r));
        jsonw_begin_object(w);
        for (auto key = json_next_key(r); key && *key; key = json_next_key(r)) {
            // The key is passed on as it stands in the input, without unescaping; this holds
            // because the corpus keys contain no escapes.
            jsonw_key(w, (*key)->bytes);
            // The first byte of a value chooses its path. In a corpus record "t" and "role" are
            // strings and "ts" is a number; "content" and "usage" start with a bracket or brace
            // and are copied whole, so the texts inside the blocks are not escaped again.
            if (r.peek() == '"') {
                auto text = json_read_string_fast(r);
                decoded.clear();
                // The string is decoded first because the writer escapes what it is given; passing
                // the raw bytes would escape their backslashes a second time.
                CHECK_STEP(json_unescape_into(text->bytes, decoded));
                jsonw_string(w, decoded);
            } else if (r.peek() == '-' || (r.peek() >= '0' && r.peek() <= '9')) {
                // Takes integers only, which is enough as "ts" is the one number at the top level
                // of a record.
                jsonw_i64(w, json_read_i64(r).value());
            } else {
                jsonw_raw(w, json_read_raw_value(r).value());
            }
        }
        jsonw_end_object(w);
        benchmark::DoNotOptimize(w.buffer.data());
        // Here the bytes are those written, not those read, so the rate is one of output.
        return w.buffer.size();
    });
}
BENCHMARK(BM_WriteJournalLines);

void BM_WriteEscapedStrings(benchmark::State& state)
{
    JsonWriter w;
    std::vector<std::string> texts;
    std::mt19937 random(3);
    // The step runs after the push, so back() always has a text to measure, even in the first
    // round.
    for (size_t total = 0; total < CORPUS_BYTES; total += texts.back().size())
        texts.push_back(sample_text(random, 50));
    run(state, texts, [&](std::string_view text) {
        jsonw_reset(w);
        jsonw_string(w, text);
        benchmark::DoNotOptimize(w.buffer.data());
        return w.buffer.size();
    });
}
BENCHMARK(BM_WriteEscapedStrings);

void BM_WriteNumbers(benchmark::State& state)
{
    JsonWriter w;
    // Only the number of these strings matters: run calls the body once for each, and the body
    // ignores its argument. That is why it has to answer the size of the written JSON.
    const std::vector<std::string> passes(4096);
    std::mt19937_64 random(4);
    std::vector<double> doubles(8);
    for (auto& d : doubles)
        d = static_cast<double>(random() % 1000000) / 1000.0;
    run(state, passes, [&](std::string_view) {
        jsonw_reset(w);
        jsonw_begin_array(w);
        for (double d : doubles) {
            jsonw_f64(w, d);
            // Each value is written as a fraction and again as an integer, which makes 16 numbers
            // an array and 65,536 a pass.
            jsonw_i64(w, static_cast<int64_t>(d * 1000));
        }
        jsonw_end_array(w);
        benchmark::DoNotOptimize(w.buffer.data());
        return w.buffer.size();
    });
}
BENCHMARK(BM_WriteNumbers);

// Tool arguments own their decoded fields, so this one allocates by design.
void BM_ParseToolArguments(benchmark::State& state)
{
    std::vector<std::string> texts;
    std::mt19937 random(5);
    JsonWriter w;
    // A quarter of CORPUS_BYTES, 1,048,576 bytes of argument objects.
    for (size_t total = 0; total < (1 << 20); total += texts.back().size()) {
        jsonw_reset(w);
        jsonw_begin_object(w);
        jsonw_key(w, "command");
        jsonw_string(w, sample_text(random, 8));
        jsonw_key(w, "timeout");
        jsonw_i64(w, 30);
        jsonw_key(w, "description");
        jsonw_string(w, sample_text(random, 5));
        jsonw_end_object(w);
        texts.push_back(w.buffer);
    }
    run(state, texts, [](std::string_view text) {
        // The parsed arguments live only for this call, so building and freeing them both fall
        // within the timed part.
        auto args = tool_args_parse_text(text);
        CHECK_STEP(args);
        benchmark::DoNotOptimize(args->size());
        return text.size();
    });
}
BENCHMARK(BM_ParseToolArguments);

} // namespace
