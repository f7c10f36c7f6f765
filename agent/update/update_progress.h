// agent/update/update_progress.h: the stage of this process's running site update and the bytes
// of its download, written by the update and read by the terminal UI's status line without a
// lock (a reader may see a stage with the counters of the one before); any thread.
#pragma once

#include <cstdint>
#include <string>

namespace quarnel::agent {

enum class UpdateStage : uint8_t { Idle = 0, Feed = 1, Checksums = 2, Download = 3, Checking = 4, Installing = 5 };

struct UpdateProgress {
    UpdateStage stage = UpdateStage::Idle;
    uint64_t received = 0;
    uint64_t expected = 0; // 0: the server did not say
};

UpdateProgress update_progress_read();
// A new stage starts both counters at 0.
void update_progress_stage(UpdateStage stage);
// Taken only while the build is downloaded: the other fetches of an update report no bytes.
void update_progress_bytes(uint64_t received, uint64_t expected);

// The status line's words for a running update ("update: downloading 3.1 of 30.0 MB"); empty
// when none runs.
std::string update_progress_text(const UpdateProgress& progress);

} // namespace quarnel::agent
