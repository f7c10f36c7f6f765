#include "ai/side/side_messages.h"

#include "ai/amounts.h"
#include "ai/dialects/anthropic_request.h"
#include "ai/dialects/chat_request.h"
#include "ai/dialects/gemini_contents.h"
#include "ai/dialects/responses_request.h"
#include "ai/stream/side_exchange.h"
#include "json/writer.h"
#include "text/white_space.h"

namespace quarnel::ai {

namespace {

ChatMessage text_message(Role role, std::string text)
{
    ChatMessage message;
    message.role = role;
    message.blocks.emplace_back(TextBlock{std::move(text)});
    return message;
}

} // namespace

std::vector<ChatMessage> side_conversation_build(std::span<const SideExchange> earlier, std::string_view question)
{
    std::vector<ChatMessage> messages;
    messages.reserve(earlier.size() * 2 + 1);
    for (const SideExchange& exchange : earlier) {
        messages.push_back(text_message(Role::User, side_question_wrap(exchange.question)));
        const bool blank = text::trim_unicode_white_space(exchange.answer).empty();
        messages.push_back(text_message(Role::Assistant, blank ? std::string(SIDE_NO_ANSWER) : exchange.answer));
    }
    messages.push_back(text_message(Role::User, side_question_wrap(question)));
    return messages;
}

bool side_dialect_supported(WireDialect dialect)
{
    switch (dialect) {
    case WireDialect::AnthropicMessages:
    case WireDialect::ChatCompletions:
    case WireDialect::GeminiGenerateContent:
    case WireDialect::OpenAiResponses: return true;
    case WireDialect::GeminiInteractions:
    case WireDialect::OptionPicker:
    case WireDialect::CursorAgent:
    case WireDialect::DevinConnect: return false;
    }
    return false;
}

std::optional<std::string> side_messages_write(WireDialect dialect, std::span<const ChatMessage> messages,
                                               const RequestControls* controls)
{
    if (!side_dialect_supported(dialect))
        return std::nullopt;
    // Blocks the side exchanges produced carry no provider name; the same empty name lets their
    // thinking and items go back to the provider that made them.
    constexpr std::string_view provider;
    json::JsonWriter w;
    json::jsonw_begin_array(w);
    switch (dialect) {
    case WireDialect::AnthropicMessages: {
        ProviderRequest request;
        request.messages = messages;
        request.provider = provider;
        anthropic_message_list_write(w, request);
        break;
    }
    case WireDialect::ChatCompletions:
        for (const ChatMessage& message : messages)
            chat_messages_write(w, message, provider, false);
        break;
    case WireDialect::GeminiGenerateContent: {
        const std::string_view response_key = controls && controls->function_response_key
                                                  ? std::string_view(*controls->function_response_key)
                                                  : std::string_view("result");
        gemini_history_write(w, messages, provider, {}, response_key, false);
        break;
    }
    case WireDialect::OpenAiResponses:
        for (const ChatMessage& message : messages)
            responses_input_write(w, message, provider);
        break;
    default: return std::nullopt;
    }
    return w.buffer.substr(1);
}

std::optional<std::string> side_body_splice(std::string_view body, size_t messages_end, std::string_view elements)
{
    if (messages_end > body.size())
        return std::nullopt;
    std::string spliced;
    spliced.reserve(body.size() + elements.size() + 1);
    spliced.append(body.substr(0, messages_end));
    if (!elements.empty()) {
        if (messages_end == 0 || body[messages_end - 1] != '[')
            spliced.push_back(',');
        spliced.append(elements);
    }
    spliced.append(body.substr(messages_end));
    return spliced;
}

} // namespace quarnel::ai
