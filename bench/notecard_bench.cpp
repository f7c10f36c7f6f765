// Note cards: building a card whose body holds charts (each drawn at most four times until it
// fits 2 KiB), and cleaning a body at the 128 KiB cap.

#include <benchmark/benchmark.h>

#include "render/notecard.h"

namespace {

using namespace quarnel::render;

// Times the building of a card from a body with three charts and the cleaning of a body larger
// than the cap. Both bodies are function-local statics, made once on first use and returned by
// reference, so later iterations read the same text without building it again. Each loop hands its
// result to DoNotOptimize, which keeps the compiler from dropping the work.
const std::string& chart_body()
{
    static const std::string body = [] {
        std::string text = "# Release figures\n\nThe build got faster and the suite is green.\n\n";
        text += "```chart\nbar: Build minutes by target\n";
        for (int i = 0; i < 8; ++i)
            text += "target-with-a-rather-long-name-" + std::to_string(i) + " | " + std::to_string(3 + i) + "\n";
        text += "```\n\n```chart\nprogress: Milestones\nparser | 3/5\nchecker | 40%\nwriter | 1 | 4\n```\n\n";
        text += "```chart\ntimeline: Release\nfreeze | done\nbranch | done\nbuild | now\nship | todo\n```\n";
        return text;
    }();
    return body;
}

const std::string& long_body()
{
    static const std::string body = [] {
        std::string text;
        // Whole lines are added until 200 KiB is reached, which keeps the body well above the 128
        // KiB cap.
        while (text.size() < 200 * 1024)
            text += "A plain line of the card's body with some words in it, repeated to fill the card.\n";
        return text;
    }();
    return body;
}

void BM_NoteCardWithCharts(benchmark::State& state)
{
    for (auto _ : state) {
        std::optional<NoteCard> card = notecard_build("", "", chart_body(), NoteKind::Summary, 0, false, "");
        benchmark::DoNotOptimize(card);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(chart_body().size()));
}
BENCHMARK(BM_NoteCardWithCharts);

void BM_NoteCardCleanAtTheCap(benchmark::State& state)
{
    for (auto _ : state) {
        std::string cleaned = notecard_clean_markdown(long_body());
        benchmark::DoNotOptimize(cleaned);
    }
    // The rate counts the whole input of just over 200 KiB, including what lies beyond the cap, so
    // it reads higher than a rate over the capped text would.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(long_body().size()));
}
BENCHMARK(BM_NoteCardCleanAtTheCap);

} // namespace
