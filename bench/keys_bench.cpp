// Speed of the prompt's line editor in a 100 KB prompt (goal: an edit or an undo in at most
// 20 µs), with every step recorded so the 64-step limit is reached and old steps are dropped.

#include "keys/line_editor.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace quarnel::keys;
using quarnel::console::KeyCode;
using quarnel::console::KeyEvent;
using quarnel::console::KeyTag;
using quarnel::console::MOD_ALT;
using quarnel::console::MOD_CTRL;
using quarnel::console::MOD_NONE;

LineEditor big_prompt()
{
    LineEditor ed;
    ed.wrap_width = 120;
    while (ed.text.size() < 100 * 1024)
        ed.text += "some words of a long prompt, line after line\n";
    ed.cursor = ed.text.size() / 2;
    ed.cursor -= ed.cursor % 46;
    return ed;
}

// A word character and a space in turn: each key starts a new undo step, the worst case.
void BM_TypeInBigPrompt(benchmark::State& state)
{
    LineEditor ed = big_prompt();
    const KeyEvent keys[2] = {{KeyCode::character('a'), MOD_NONE}, {KeyCode::character(' '), MOD_NONE}};
    size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(line_editor_handle_key(ed, keys[n & 1]));
        if (++n % 4096 == 0) {
            state.PauseTiming();
            ed = big_prompt();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_TypeInBigPrompt);

void BM_BackspaceKillYankInBigPrompt(benchmark::State& state)
{
    LineEditor ed = big_prompt();
    const KeyEvent keys[3] = {{KeyCode::character('w'), MOD_CTRL},
                              {KeyCode::character('y'), MOD_CTRL},
                              {KeyCode::plain(KeyTag::Backspace), MOD_NONE}};
    size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(line_editor_handle_key(ed, keys[n % 3]));
        ++n;
        if (n % 3 == 0)
            line_editor_handle_key(ed, KeyEvent{KeyCode::character('x'), MOD_NONE});
    }
}
BENCHMARK(BM_BackspaceKillYankInBigPrompt);

// Undo and redo in turn over a full stack of 64 steps.
void BM_UndoRedoInBigPrompt(benchmark::State& state)
{
    LineEditor ed = big_prompt();
    for (int i = 0; i < 64; ++i) {
        line_editor_handle_key(ed, KeyEvent{KeyCode::character('a'), MOD_NONE});
        line_editor_handle_key(ed, KeyEvent{KeyCode::character(' '), MOD_NONE});
    }
    const KeyEvent keys[2] = {{KeyCode::character('z'), MOD_CTRL}, {KeyCode::character('z'), MOD_ALT}};
    size_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(line_editor_handle_key(ed, keys[n++ & 1]));
}
BENCHMARK(BM_UndoRedoInBigPrompt);

void BM_UpDownInBigPrompt(benchmark::State& state)
{
    LineEditor ed = big_prompt();
    const KeyEvent keys[2] = {{KeyCode::plain(KeyTag::Up), MOD_NONE}, {KeyCode::plain(KeyTag::Down), MOD_NONE}};
    size_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(line_editor_handle_key(ed, keys[n++ & 1]));
}
BENCHMARK(BM_UpDownInBigPrompt);

} // namespace
