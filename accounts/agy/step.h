// accounts/agy/step.h: one step of a turn delegated to the agy program, as its back end reports
// it; plain value, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quarnel::accounts {

enum class AgyStepKind : uint8_t { Tool = 0, Subagent = 1, Thinking = 2 };
enum class AgyStepState : uint8_t { Running = 0, Done = 1, Error = 2 };

struct AgyStep {
    AgyStepKind kind = AgyStepKind::Tool;
    AgyStepState state = AgyStepState::Running;
    std::optional<uint64_t> index;
    std::optional<uint64_t> duration_ms;
    std::optional<int64_t> exit_code;
    std::string name;
    std::string gist;
    std::string error;
    std::string output_head;
    uint32_t output_lines = 0;
    uint64_t thinking_tokens = 0; // 0: unknown
    uint64_t output_tokens = 0;   // 0: unknown

    bool operator==(const AgyStep&) const = default;
};

} // namespace quarnel::accounts
