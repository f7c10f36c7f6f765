// session/oneshot/prompt/oneshot_prompt.h: what a one-shot run sends: the prompt text, the files
// attached to it (-a/--attach, `-a -` for stdin, @path mentions) as image and document blocks, and
// the named paths that were not attached; main thread, before the run's session is checked out.
#pragma once

#include "ai/content_block.h"
#include "session/invocation.h"
#include "session/oneshot/prompt/attach_files.h"
#include "platform/error.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quarnel::session {

// Standard input as the prompt step reads it; swappable for tests.
class PromptStdin {
public:
    virtual ~PromptStdin() = default;
    virtual bool is_console() const = 0;
    // Everything up to the end, but never more than `max` bytes.
    virtual Result<std::string> read_up_to(size_t max) = 0;
};

// The process's standard input.
std::unique_ptr<PromptStdin> process_prompt_stdin();

// What the turn is given.
struct OneshotPrompt {
    std::string text;
    std::vector<ai::ContentBlock> attachments; // Image and Document blocks, in source order
    std::vector<std::string> not_attached;     // paths named in the prompt that stay text
    std::vector<std::string> notes;            // why a mentioned path could not be attached
};

// The prompt and its attachments; an error (its message the one line for the person, in the UI
// language) ends the run with code 2. Reads `input` at most once, and only for `-a -`.
Result<OneshotPrompt> oneshot_prompt_prepare(const Invocation& invocation, const std::filesystem::path& cwd,
                                             PromptStdin& input);

// The block of an attachment read from stdin (named stdin.EXT): sniffed, checked against the
// limits, a large PNG scaled down.
Result<ai::ContentBlock> stdin_attachment_block(std::string bytes, const AttachmentLimits& limits);

} // namespace quarnel::session
