// session/run/connect/replay.cpp: a --replay scenario's text read into recorded answers.
#include "session/run/connect/replay.h"

#include <memory>

#include "session/run/account/credential.h"
#include "session/run/account/endpoints.h"
#include "session/run/modes.h"
#include "session/run/run_environment.h"
#include "state/fs/text_file.h"
#include "text/white_space.h"

namespace quarnel::session {

namespace {

bool replay_contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

bool replay_blank(std::string_view text) { return text::trim_unicode_white_space(text).empty(); }

} // namespace

std::vector<std::string> replay_pieces(std::string_view text)
{
    std::vector<std::string> pieces;
    for (;;) {
        const size_t at = text.find(REPLAY_SEPARATOR);
        std::string_view piece = text.substr(0, at);
        while (!piece.empty() && piece.front() == '\n')
            piece.remove_prefix(1);
        if (!replay_blank(piece))
            pieces.emplace_back(piece);
        if (at == std::string_view::npos)
            break;
        text.remove_prefix(at + REPLAY_SEPARATOR.size());
    }
    return pieces;
}

ai::WireDialect replay_dialect(const accounts::ProviderSpec& row, bool account_explicit, std::string_view text)
{
    if (account_explicit)
        return static_cast<ai::WireDialect>(row.wire_family);
    if (replay_contains(text, R"("type":"message_start")") || replay_contains(text, R"("type":"content_block_delta")"))
        return ai::WireDialect::AnthropicMessages;
    if (replay_contains(text, R"("type":"response.)"))
        return ai::WireDialect::OpenAiResponses;
    if (replay_contains(text, R"("candidates")"))
        return ai::WireDialect::GeminiGenerateContent;
    return ai::WireDialect::ChatCompletions;
}

accounts::ProviderSpec replay_row_for_target(const RunTarget& target, const RunEnvironment& env)
{
    if (target.provider->name != "custom")
        return *target.provider;
    return custom_spec_for_api(*target.provider, stored_api_type(env, target.account));
}

agent::RecordedAnswers read_replay_scenario(const accounts::ProviderSpec& row, bool account_explicit,
                                            std::string_view text)
{
    agent::RecordedAnswers answers;
    answers.dialect = replay_dialect(row, account_explicit, text);
    answers.state = std::make_shared<agent::ReplayState>();
    answers.state->streams = replay_pieces(text);
    return answers;
}

Result<std::string> replay_file_read(const std::string& path)
{
    Result<std::string> text = state::read_text_file(path, REPLAY_FILE_MAX);
    if (text)
        return text;
    // The file reader's message names the path already, mostly.
    const std::string message = text.error().message();
    if (message.starts_with(path + ": "))
        return std::unexpected(Error::invalid(message));
    return std::unexpected(Error::invalid(path + ": " + message));
}

} // namespace quarnel::session
