// Speed of a key through the prompt's whole input dispatch (modal states, prompt-wide keys, the
// line editor, the slash check, the grey tail) in a 100 KB prompt; goal: an edit or an undo in
// at most 20 µs. And the recall search (Ctrl+R) over 10,000 earlier prompts: at most 1 ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "app/app_state.h"
#include "app/recall_state.h"
#include "keys/input_dispatch.h"

namespace {

using namespace quarnel;
using console::InputEvent;
using console::InputKind;
using console::KeyCode;

app::AppState big_prompt_state()
{
    app::AppState state;
    state.theme.reset = "\x1b[0m"; // colours on: the grey tail is computed
    state.input.wrap_width = 120;
    while (state.input.text.size() < 100 * 1024)
        state.input.text += "some words of a long prompt, line after line\n";
    state.input.cursor = state.input.text.size();
    for (int i = 0; i < 200; ++i)
        state.input.history.push_back("an earlier prompt number " + std::to_string(i));
    return state;
}

InputEvent key_event(KeyCode code, uint8_t mods)
{
    InputEvent event;
    event.kind = InputKind::Key;
    event.key = {code, mods};
    return event;
}

const auto NOW = std::chrono::steady_clock::time_point(std::chrono::seconds(1000));

// A word character and a space in turn at the end: each key starts a new undo step.
void BM_DispatchTypeInBigPrompt(benchmark::State& bench)
{
    app::AppState state = big_prompt_state();
    const InputEvent keys[2] = {key_event(KeyCode::character('a'), console::MOD_NONE),
                                key_event(KeyCode::character(' '), console::MOD_NONE)};
    size_t n = 0;
    for (auto _ : bench) {
        benchmark::DoNotOptimize(keys::input_dispatch(state, keys[n & 1], NOW));
        if (++n % 4096 == 0) {
            bench.PauseTiming();
            state.input.text.resize(100 * 1024);
            state.input.cursor = state.input.text.size();
            bench.ResumeTiming();
        }
    }
}
BENCHMARK(BM_DispatchTypeInBigPrompt);

// Ctrl+Z with a full history of steps, refilled by typing while the clock is paused.
void BM_DispatchUndoInBigPrompt(benchmark::State& bench)
{
    app::AppState state = big_prompt_state();
    const InputEvent undo = key_event(KeyCode::character('z'), console::MOD_CTRL);
    const InputEvent keys[2] = {key_event(KeyCode::character('a'), console::MOD_NONE),
                                key_event(KeyCode::character(' '), console::MOD_NONE)};
    for (auto _ : bench) {
        if (state.input.undo.empty()) {
            bench.PauseTiming();
            for (size_t i = 0; i < 64; ++i)
                keys::input_dispatch(state, keys[i & 1], NOW);
            bench.ResumeTiming();
        }
        benchmark::DoNotOptimize(keys::input_dispatch(state, undo, NOW));
    }
}
BENCHMARK(BM_DispatchUndoInBigPrompt);

// A cursor move (Left) in the middle of the prompt.
void BM_DispatchMoveInBigPrompt(benchmark::State& bench)
{
    app::AppState state = big_prompt_state();
    const InputEvent left = key_event(KeyCode::plain(console::KeyTag::Left), console::MOD_NONE);
    for (auto _ : bench) {
        if (state.input.cursor == 0)
            state.input.cursor = state.input.text.size();
        benchmark::DoNotOptimize(keys::input_dispatch(state, left, NOW));
    }
}
BENCHMARK(BM_DispatchMoveInBigPrompt);

// The recall search run again over 10,000 different prompts, mixed English and Russian, for a
// query in other letter case (each prompt folded as it is compared).
void BM_RecallSearchTenThousandPrompts(benchmark::State& bench)
{
    app::AppState state;
    for (int i = 0; i < 10000; ++i)
        state.input.history.push_back((i % 3 == 0 ? "Починить ёлку в модуле " : "refactor the Parser module number ") +
                                      std::to_string(i) + " and run its tests again");
    app::RecallState& recall = *state.recall;
    app::recall_open(recall, state.input.history);
    recall.query = bench.range(0) == 0 ? "PARSER MODULE NUMBER 99" : "ЕЛКУ В МОДУЛЕ 99";
    for (auto _ : bench) {
        app::recall_search_again(recall, state.input.history);
        benchmark::DoNotOptimize(recall.matches.data());
    }
    bench.counters["matches"] = double(recall.matches.size());
}
BENCHMARK(BM_RecallSearchTenThousandPrompts)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Ctrl+R over the same 10,000 prompts: the list made (each text once); with 1, also the first
// letter typed, which folds the list for the searches that follow.
void BM_RecallOpenTenThousandPrompts(benchmark::State& bench)
{
    app::AppState state;
    for (int i = 0; i < 10000; ++i)
        state.input.history.push_back((i % 3 == 0 ? "Починить ёлку в модуле " : "refactor the Parser module number ") +
                                      std::to_string(i) + " and run its tests again");
    for (auto _ : bench) {
        app::recall_open(*state.recall, state.input.history);
        if (bench.range(0) == 1)
            app::recall_type_char(*state.recall, U'e', state.input.history);
        benchmark::DoNotOptimize(state.recall->matches.data());
        app::recall_close(*state.recall);
    }
}
BENCHMARK(BM_RecallOpenTenThousandPrompts)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
