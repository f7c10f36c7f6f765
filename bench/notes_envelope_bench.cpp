// The drovik notes channel carrying a 64 KiB card: the envelope (JSON body, base64url, cut into
// OSC 777 chunks) goes out in the write of the next frame, so that frame must still be drawn in
// time (goal: no frame over 16 ms), and cards that come together go out 1.05 s apart.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/frame_state.h"
#include "app/notes_bridge.h"
#include "bench/ui_fixtures.h"
#include "screen/frame_build.h"
#include "tui/tui_screen.h"

namespace {

using namespace quarnel;
using Clock = std::chrono::steady_clock;

// A Markdown card of 64 KiB: headings, lists and a table, as a long turn summary reads.
app::NoteRecord card_64k(size_t n)
{
    app::NoteRecord note;
    note.title = "Turn summary " + std::to_string(n);
    note.brief = "edited 12 files, checks green";
    note.options = {"Continue", "Review the diff", "Stop here"};
    while (note.text.size() < 64 * 1024) {
        note.text += "## Step " + std::to_string(note.text.size()) + "\n\n";
        note.text += "- `src/module_" + std::to_string(n) + ".cpp`: the parser keeps its place after an error — ";
        note.text += "überprüft, проверено, 検証済み.\n";
        note.text += "| file | lines | result |\n|---|---|---|\n| a.cpp | 120 | pass |\n| b.cpp | 88 | pass |\n\n";
    }
    note.text.resize(64 * 1024);
    while (!note.text.empty() && (static_cast<unsigned char>(note.text.back()) & 0xC0) == 0x80)
        note.text.pop_back();
    if (!note.text.empty() && static_cast<unsigned char>(note.text.back()) >= 0xC0)
        note.text.pop_back();
    return note;
}

// A bridge past its handshake, as the terminal's hello answer leaves it.
void bridge_ready(app::NotesBridge& bridge, Clock::time_point now)
{
    app::notes_bridge_start(bridge, "0c2f5d7e-bench", true, now);
    bridge.out.clear();
    console::NotesHelloAnswer hello;
    hello.key = "k3y-0f-th3-b3nch";
    hello.pane = "p1";
    app::notes_hello_take(bridge, std::move(hello), now);
    bridge.out.clear();
}

// One frame as the UI draws it: the bridge's timers, its bytes handed to the screen, the frame
// composed and its bytes made (the notes bytes go out in them). The envelope bytes it carried.
size_t frame(app::AppState& state, tui::TuiScreen& screen, app::NotesBridge& bridge, Clock::time_point now,
             size_t* chunks = nullptr)
{
    app::notes_bridge_tick(bridge, now);
    const size_t carried = bridge.out.size();
    if (chunks) {
        const std::string_view sent(bridge.out);
        *chunks = 0;
        for (size_t at = sent.find("\x1b]777;"); at != std::string_view::npos; at = sent.find("\x1b]777;", at + 1))
            ++*chunks;
    }
    screen.notes_queue() += bridge.out;
    bridge.out.clear();
    state.frame->now = now;
    const size_t count = screen::frame_build(state);
    console::ScreenFrame view;
    view.live_lines = std::span<const std::string>(state.frame->lines.lines).first(count);
    benchmark::DoNotOptimize(screen.draw(view).size());
    return carried;
}

// The frame that carries one 64 KiB card: the card handed to the bridge, its envelope made and
// written in the frame's bytes. Each card comes 1.05 s after the one before (no spacing waits).
void BM_NotesEnvelope64KiBFrame(benchmark::State& bench)
{
    std::unique_ptr<app::AppState> state = bench::resting_state(200, 60);
    tui::TuiScreen screen(true, 200, 60);
    app::NotesBridge bridge;
    Clock::time_point now = Clock::now();
    bridge_ready(bridge, now);
    const app::NoteRecord note = card_64k(0);
    size_t bytes = 0;
    size_t chunks = 0;
    for (auto _ : bench) {
        now += std::chrono::milliseconds(1050);
        app::notes_bridge_submit(bridge, app::NoteCommand{app::NoteCommandKind::Add, note}, now);
        bytes = frame(*state, screen, bridge, now, &chunks);
        bridge.in_flight_ordinary.reset();
        bridge.last_note.reset();
    }
    bench.counters["envelope_bytes"] = double(bytes);
    bench.counters["chunks"] = double(chunks);
}
BENCHMARK(BM_NotesEnvelope64KiBFrame)->Unit(benchmark::kMicrosecond);

// Three 64 KiB cards that came before the terminal's handshake answer, then frames at 60 a
// second over 2.2 s of the bridge's clock (the wall clock is not waited for): the first card goes
// with the answer, each further one 1.05 s after the one before, and the slowest frame of the run
// is reported (goal: at most 16 ms).
void BM_NotesThreeCardsPaced(benchmark::State& bench)
{
    std::unique_ptr<app::AppState> state = bench::resting_state(200, 60);
    tui::TuiScreen screen(true, 200, 60);
    std::vector<app::NoteRecord> cards = {card_64k(1), card_64k(2), card_64k(3)};
    double slowest_ms = 0;
    for (auto _ : bench) {
        app::NotesBridge bridge;
        const Clock::time_point start = Clock::now();
        app::notes_bridge_start(bridge, "0c2f5d7e-bench", false, start);
        for (const app::NoteRecord& card : cards)
            app::notes_bridge_submit(bridge, app::NoteCommand{app::NoteCommandKind::Add, card}, start);
        bridge.out.clear();
        std::vector<std::chrono::milliseconds> sent_at;
        for (int tick = 0; tick <= 2200 / 16; ++tick) {
            const Clock::time_point now = start + std::chrono::milliseconds(16 * tick);
            const Clock::time_point began = Clock::now();
            if (tick == 0) {
                console::NotesHelloAnswer hello;
                hello.key = "k3y-0f-th3-b3nch";
                hello.pane = "p1";
                app::notes_hello_take(bridge, std::move(hello), now);
            }
            const size_t carried = frame(*state, screen, bridge, now);
            const double took = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
            slowest_ms = std::max(slowest_ms, took);
            if (carried > 60 * 1024) {
                sent_at.push_back(std::chrono::milliseconds(16 * tick));
                // The terminal's answer frees the slot for the next card.
                bridge.in_flight_ordinary.reset();
            }
        }
        if (sent_at.size() != 3 || sent_at[1] - sent_at[0] < std::chrono::milliseconds(1050)
            || sent_at[2] - sent_at[1] < std::chrono::milliseconds(1050)) {
            bench.SkipWithError("the cards were not paced 1.05 s apart");
            return;
        }
    }
    bench.counters["slowest_frame_ms"] = slowest_ms;
}
BENCHMARK(BM_NotesThreeCardsPaced)->Unit(benchmark::kMillisecond);

} // namespace
