// turn/extension_host.h: a front end's own tool provider (an extension host) as the batch sees
// it: the tools it serves, and the run of a stretch of calls it serves in one batch. The agent's
// thread; the host may call the batch's cancel check and progress callback from its own threads.
#pragma once

#include "ai/dialects/provider_request.h"
#include "turn/batch_slot.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::turn {

inline constexpr std::string_view TEXT_EXTENSION_NO_ANSWER = "the extension did not answer the call";

class ExtensionHost {
public:
    struct Answer {
        bool is_error = false;
        std::string text;
    };
    virtual ~ExtensionHost() = default;
    // The rows of the tools the host serves.
    virtual std::vector<ai::OfferedToolRow> tool_rows() = 0;
    // Runs the calls (name, arguments) under their ids, in order; answers at most one entry per
    // call, in order (a shorter list, or an empty entry, leaves the calls from there on unanswered). `cancel_check(index)` tells
    // whether call `index` was cancelled; `progress(index, payload)` reports on it.
    virtual std::vector<std::optional<Answer>> run_batch(std::span<const std::string> ids,
                                          std::span<const std::pair<std::string, std::string>> calls,
                                          const std::function<bool(size_t index)>& cancel_check,
                                          const std::function<void(size_t index, std::string_view payload)>& progress) = 0;
    // The byte budget of the host's answers (a host without one ignores it).
    virtual void set_byte_limit(uint64_t) {}
    // The notices the host holds for the session, taken out (none: nothing waits).
    virtual std::optional<std::string> take_notices() { return std::nullopt; }
    // The host's note for the model with each message of the person (none: it has nothing to add).
    virtual std::optional<std::string> prompt_text() { return std::nullopt; }
};

// Whether the batch's extension host serves `name`: it lists the tool, and the tool is not one the
// agent serves itself (`question` with a question asker at hand, the peer tools with the peer
// registry installed).
bool extension_host_serves(const BatchEnv& env, std::string_view name);

// Runs slots[start, start + count), all pending calls the host serves, as one host batch and
// finishes each call in order; calls the host left unanswered get the no-answer text as errors.
void extension_host_batch_run(BatchEnv& env, std::span<BatchSlot> slots, size_t start, size_t count);

} // namespace quarnel::turn
