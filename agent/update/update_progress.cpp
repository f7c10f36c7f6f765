// agent/update/update_progress.cpp: the running update's stage and download counters.
#include "agent/update/update_progress.h"

#include <atomic>
#include <cstdio>

#include "state/lang/lang.h"
#include "state/lang/ui_text.h"

namespace quarnel::agent {
namespace {

// Each value is read and written whole, but the three are separate atomics with relaxed order, so
// they never form one snapshot.
std::atomic<uint8_t> g_stage{0};
std::atomic<uint64_t> g_received{0};
std::atomic<uint64_t> g_expected{0};

// Counts a megabyte as 1,000,000 bytes: 3145728 bytes become "3.1". The largest uint64_t needs 16
// characters, well inside the buffer.
std::string megabytes(uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
    return text;
}

} // namespace

UpdateProgress update_progress_read()
{
    return {static_cast<UpdateStage>(g_stage.load(std::memory_order_relaxed)), g_received.load(std::memory_order_relaxed),
            g_expected.load(std::memory_order_relaxed)};
}

void update_progress_stage(UpdateStage stage)
{
    g_received.store(0, std::memory_order_relaxed);
    g_expected.store(0, std::memory_order_relaxed);
    g_stage.store(static_cast<uint8_t>(stage), std::memory_order_relaxed);
}

void update_progress_bytes(uint64_t received, uint64_t expected)
{
    // The Download stage has to be set before the first byte report, or that report is dropped.
    if (g_stage.load(std::memory_order_relaxed) != static_cast<uint8_t>(UpdateStage::Download))
        return;
    g_received.store(received, std::memory_order_relaxed);
    g_expected.store(expected, std::memory_order_relaxed);
}

std::string update_progress_text(const UpdateProgress& progress)
{
    switch (progress.stage) {
    case UpdateStage::Idle:
        return {};
    case UpdateStage::Feed:
        return state::ui_text("update: reading the feed");
    case UpdateStage::Checksums:
        return state::ui_text("update: reading the checksums");
    case UpdateStage::Download:
        // With an unknown total the text gives only the amount received, instead of "of 0.0 MB".
        if (progress.expected != 0)
            return state::translate_filled("update: downloading {} of {} MB",
                                           {megabytes(progress.received), megabytes(progress.expected)});
        return state::translate_filled("update: downloading {} MB", {megabytes(progress.received)});
    case UpdateStage::Checking:
        return state::ui_text("update: checking the download");
    case UpdateStage::Installing:
        return state::ui_text("update: installing");
    }
    // Every enumerator returns above; this covers a stage value outside the enum.
    return {};
}

} // namespace quarnel::agent
