// The shrink of an over-large PNG attachment to the request's side and byte limits (8000 pixels,
// 5 MiB), beside ImageMagick's `convert -resize` of the same file to the same side. The image is
// 9000 pixels wide and 6000 rows (a camera's size) or 3555 rows. It is either screen-like (flat
// panels and gradients, which fit at the side limit) or photograph-like (a little noise on every
// sample, which only codes fitted to the residuals pack: the size loop scales it further).
#include "ai/png_shrink.h"
#include "bench/scratch_dir.h"
#include "tests/support/png_pixels.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace {

constexpr uint32_t PNG_BENCH_WIDTH = 9000;
constexpr uint32_t PNG_BENCH_MAX_SIDE = 8000;
constexpr uint64_t PNG_BENCH_MAX_BYTES = 0x500000;

enum class PngBenchKind : int64_t { Screen = 0, Photo = 1 };

const char* png_bench_kind_name(PngBenchKind kind)
{
    return kind == PngBenchKind::Screen ? "screen" : "photo";
}

const std::string& png_bench_image(uint32_t height, PngBenchKind kind)
{
    static std::map<std::pair<uint32_t, PngBenchKind>, std::string> made;
    auto [at, fresh] = made.try_emplace({height, kind});
    if (fresh) {
        quarnel::test::PngPixels pixels;
        pixels.width = PNG_BENCH_WIDTH;
        pixels.height = height;
        pixels.data.resize(size_t(PNG_BENCH_WIDTH) * height * 3);
        uint32_t noise = 2463534242u;
        size_t i = 0;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < PNG_BENCH_WIDTH; ++x) {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                // Screen: bands of 600 rows, each a flat panel or a horizontal ramp.
                const uint32_t jitter = kind == PngBenchKind::Photo ? noise & 7 : 0;
                const uint32_t ramp = kind == PngBenchKind::Photo || (y / 600) % 2 == 1 ? x * 255 / PNG_BENCH_WIDTH : 40;
                pixels.data[i++] = char((ramp + jitter) & 0xff);
                pixels.data[i++] = char((y / 600 * 20 + jitter) & 0xff);
                pixels.data[i++] = char((ramp / 2 + jitter) & 0xff);
            }
        at->second = quarnel::test::png_write(pixels);
    }
    return at->second;
}

std::string png_bench_file(uint32_t height, PngBenchKind kind)
{
    const std::string path = (quarnel_bench::scratch_dir_shared() / "in.png").string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string& bytes = png_bench_image(height, kind);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

void BM_PngShrink(benchmark::State& state)
{
    const uint32_t height = uint32_t(state.range(0));
    const PngBenchKind kind = PngBenchKind(state.range(1));
    const std::string& png = png_bench_image(height, kind);
    std::optional<quarnel::ai::ShrunkPng> shrunk;
    for (auto _ : state) {
        shrunk = quarnel::ai::png_shrink_to_fit(png, PNG_BENCH_MAX_SIDE, PNG_BENCH_MAX_BYTES);
        benchmark::DoNotOptimize(shrunk);
    }
    state.SetLabel(png_bench_kind_name(kind));
    state.counters["in_MB"] = double(png.size()) / 1e6;
    state.counters["out_width"] = shrunk ? double(shrunk->width) : 0;
    state.counters["out_height"] = shrunk ? double(shrunk->height) : 0;
    state.counters["out_MB"] = shrunk ? double(shrunk->bytes.size()) / 1e6 : 0;
}
BENCHMARK(BM_PngShrink)->ArgsProduct({{6000, 3555}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertResize(benchmark::State& state)
{
    if (std::system("command -v convert >/dev/null 2>&1") != 0) {
        state.SkipWithError("ImageMagick's convert is not installed");
        return;
    }
    const uint32_t height = uint32_t(state.range(0));
    const PngBenchKind kind = PngBenchKind(state.range(1));
    state.SetLabel(png_bench_kind_name(kind));
    const std::string in = png_bench_file(height, kind);
    const std::string out = (quarnel_bench::scratch_dir_shared() / "out.png").string();
    const std::string side = std::to_string(PNG_BENCH_MAX_SIDE);
    const std::string command = "convert '" + in + "' -resize " + side + "x" + side + " '" + out + "' 2>/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            // Debian's ImageMagick policy caps the pixel cache (256 MiB of memory, 1 GiB of
            // disk), which a 9000 x 6000 image at 16 bits a sample exceeds.
            state.SkipWithError("convert -resize failed (its resource policy may refuse an image this large)");
            break;
        }
    }
}
BENCHMARK(BM_ConvertResize)->ArgsProduct({{6000, 3555}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
