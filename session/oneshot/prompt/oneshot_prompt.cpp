// session/oneshot/prompt/oneshot_prompt.cpp: the one-shot prompt and its attachments.
#include "session/oneshot/prompt/oneshot_prompt.h"

namespace quarnel::session {

std::unique_ptr<PromptStdin> process_prompt_stdin() { return nullptr; }

Result<OneshotPrompt> oneshot_prompt_prepare(const Invocation&, const std::filesystem::path&, PromptStdin&)
{
    return std::unexpected(Error::not_available("one-shot attachments"));
}

Result<ai::ContentBlock> stdin_attachment_block(std::string, const AttachmentLimits&)
{
    return std::unexpected(Error::not_available("one-shot attachments"));
}

} // namespace quarnel::session
