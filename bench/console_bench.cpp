// Speed of the terminal's byte paths: frame writing, width measuring and input decoding.

#include "console/inline_writer.h"
#include "console/input_decoder.h"
#include "console/width.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace quarnel::console;

// Makes numbered rows with a bold number and a mix of ASCII and wide characters, so that a redraw
// has to handle styles and multi-byte text.
std::vector<std::string> redraw_lines(size_t count, size_t width)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; ++i) {
        std::string line = "\x1b[1m" + std::to_string(i) + "\x1b[0m ";
        // The 8 allows for the two escape sequences, which take bytes but no columns. The loop
        // counts bytes, and each 9-byte piece fills 8 columns: at width 300, row 10 ends at 11 +
        // 33 × 9 = 308 bytes but 3 + 33 × 8 = 267 columns, so it fits the terminal.
        while (line.size() < width + 8)
            line += "text \xe4\xb8\x80 ";
        lines.push_back(line);
    }
    return lines;
}

// Every live row of a 300 × 100 terminal written again (goal: at most 1 ms).
void BM_FullRedraw300x100(benchmark::State& state)
{
    InlineWriter writer = inline_writer_create(300, 100);
    const std::vector<std::string> lines = redraw_lines(99, 300);
    ScreenFrame frame;
    frame.live_lines = lines;
    // Rows count from 0, so this is the last of the 99 lines.
    frame.cursor_row = 98;
    size_t bytes = 0;
    for (auto _ : state) {
        // Set before every write, because an equal frame otherwise produces no bytes, as
        // BM_UnchangedFrame checks.
        writer.stale = true;
        bytes = frame_write(writer, frame).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_FullRedraw300x100);

// A frame equal to the last one: no bytes at all.
void BM_UnchangedFrame(benchmark::State& state)
{
    InlineWriter writer = inline_writer_create(300, 100);
    const std::vector<std::string> lines = redraw_lines(99, 300);
    ScreenFrame frame;
    frame.live_lines = lines;
    frame.cursor_row = 98;
    // The first write, outside the timing, gives the writer a frame to compare with; the loop then
    // repeats the same frame.
    frame_write(writer, frame);
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = frame_write(writer, frame).size();
        benchmark::DoNotOptimize(bytes);
    }
    if (bytes != 0)
        state.SkipWithError("an unchanged frame wrote bytes");
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_UnchangedFrame);

// One changed row (goal: at most 100 bytes).
void BM_OneChangedRow(benchmark::State& state)
{
    InlineWriter writer = inline_writer_create(120, 40);
    std::vector<std::string> lines(39, std::string(60, 'x'));
    ScreenFrame frame;
    frame.live_lines = lines;
    frame.cursor_row = 38;
    // Draws all 39 rows before the timing starts, so the loop pays only for row 20.
    frame_write(writer, frame);
    size_t bytes = 0;
    bool flip = false;
    for (auto _ : state) {
        // The text must differ from the previous iteration's, or the frame would count as
        // unchanged. The two versions have 23 and 24 characters and differ only in the final "!".
        flip = !flip;
        lines[20] = flip ? "> typed a line of input" : "> typed a line of input!";
        bytes = frame_write(writer, frame).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_OneChangedRow);

// Width of plain ASCII (goal: at least 1 GB/s).
void BM_StyledTextWidthAscii(benchmark::State& state)
{
    std::string text;
    // The phrase has 44 bytes, so 23,832 copies are needed to reach 1 MiB: 1,048,608 bytes.
    while (text.size() < (1 << 20))
        text += "the quick brown fox jumps over the lazy dog ";
    for (auto _ : state)
        benchmark::DoNotOptimize(styled_text_width(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_StyledTextWidthAscii);

// A 10 MiB bracketed paste decoded (goal: at least 500 MB/s).
void BM_DecodePaste10MiB(benchmark::State& state)
{
    std::string paste = "\x1b[200~";
    while (paste.size() < (10u << 20))
        paste += "pasted text with \xc3\xa9 accents and a few words\n";
    // The end marker completes the paste, so that a single input_decode call can return all of it
    // as one event.
    paste += "\x1b[201~";
    for (auto _ : state) {
        // A new decoder for each iteration, so no bytes or state carry over; feeding and decoding
        // are both timed.
        InputDecoder decoder;
        input_feed_bytes(decoder, paste);
        const InputEvent event = input_decode(decoder);
        if (event.kind != InputKind::Paste)
            state.SkipWithError("no paste");
        benchmark::DoNotOptimize(event.text.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(paste.size()));
}
BENCHMARK(BM_DecodePaste10MiB);

} // namespace
