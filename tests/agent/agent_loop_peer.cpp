// tests/agent/agent_loop_peer.cpp: the loop's scripted model provider and its streamed answers.
#include "tests/agent/agent_loop_peer.h"

namespace quarnel::test {

namespace {

// Runs in the LoopHost constructor's initializer, so the whole script is turned into host answers,
// in the order given, before m_host is built.
std::vector<HostAnswer> host_answers(const std::vector<LoopAnswer>& answers)
{
    std::vector<HostAnswer> out;
    for (const LoopAnswer& answer : answers)
        out.push_back({answer.status, answer.content_type, answer.body, answer.headers});
    return out;
}

} // namespace

LoopHost::LoopHost(const std::vector<LoopAnswer>& answers) : m_host(host_answers(answers)) {}

// Copies the body of each recorded request in the order m_host lists them, so a test can compare
// the count with the exchanges it expects and then search each body by index.
std::vector<std::string> LoopHost::bodies()
{
    std::vector<std::string> out;
    for (const HostRequest& request : m_host.requests())
        out.push_back(request.body);
    return out;
}

// Builds a chat-completions reply as server-sent events, each closed by a blank line. With pieces
// {"Reading the ", "files now."} and a Stop end it gives two content events, a finish event and
// the [DONE] mark. The call_ parameters are read only when end is ToolCall.
std::string chat_answer(const std::vector<std::string>& pieces, AnswerEnd end, const std::string& call_id,
                        const std::string& call_name, const std::string& call_args, unsigned long long prompt_tokens)
{
    std::string out;
    // One event per piece lets a test have text arrive in steps. json_quote supplies the
    // surrounding quotes too, which is why the literal stops at the colon.
    for (const std::string& piece : pieces)
        out += "data: {\"id\":\"c1\",\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"content\":"
            + json_quote(piece) + "}}]}\n\n";
    // The arguments field is a JSON string that itself holds JSON, so {"path":"a"} is quoted once
    // more and goes out as "{\"path\":\"a\"}". The call comes whole in a single delta.
    if (end == AnswerEnd::ToolCall)
        out += "data: {\"id\":\"c1\",\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,"
               "\"id\":" + json_quote(call_id) + ",\"type\":\"function\",\"function\":{\"name\":"
            + json_quote(call_name) + ",\"arguments\":" + json_quote(call_args) + "}}]}}]}\n\n";
    const char* reason = end == AnswerEnd::Stop     ? "stop"
                         : end == AnswerEnd::Length  ? "length"
                         : end == AnswerEnd::Refusal ? "content_filter"
                                                     : "tool_calls";
    // The finish reason and the usage share this last JSON event; only the prompt count can be set
    // by the caller.
    out += "data: {\"id\":\"c1\",\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\""
        + std::string(reason) + "\"}],\"usage\":{\"prompt_tokens\":" + std::to_string(prompt_tokens)
        + ",\"completion_tokens\":7}}\n\n";
    out += "data: [DONE]\n\n";
    return out;
}

// The same kind of script in the Anthropic stream format: named events, with content in numbered
// blocks that are each opened, filled and stopped. Input tokens are reported at the start, the
// stop reason near the end.
std::string anthropic_answer(const std::vector<std::string>& pieces, AnswerEnd end, const std::string& call_id,
                             const std::string& call_name, const std::string& call_args, unsigned long long input_tokens)
{
    std::string out = "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m1\",\"model\":"
                      "\"claude-x\",\"usage\":{\"input_tokens\":" + std::to_string(input_tokens)
        + ",\"output_tokens\":1}}}\n\n";
    // Block numbers must run without a gap: a call after text is block 1, while a call with no
    // pieces is block 0 because no text block is opened.
    uint32_t index = 0;
    if (!pieces.empty()) {
        out += "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
               "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n";
        for (const std::string& piece : pieces)
            out += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
                   "\"text_delta\",\"text\":" + json_quote(piece) + "}}\n\n";
        out += "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n";
        index = 1;
    }
    if (end == AnswerEnd::ToolCall) {
        const std::string at = std::to_string(index);
        // The block opens with an empty input object; the arguments follow as a quoted string in
        // the input_json_delta, under the same index.
        out += "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":" + at
            + ",\"content_block\":{\"type\":\"tool_use\",\"id\":" + json_quote(call_id) + ",\"name\":"
            + json_quote(call_name) + ",\"input\":{}}}\n\n";
        out += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":" + at
            + ",\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":" + json_quote(call_args) + "}}\n\n";
        out += "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":" + at + "}\n\n";
    }
    const char* reason = end == AnswerEnd::Stop     ? "end_turn"
                         : end == AnswerEnd::Length  ? "max_tokens"
                         : end == AnswerEnd::Refusal ? "refusal"
                                                     : "tool_use";
    // This output count is the running total for the message, so it takes the place of the 1 sent
    // in message_start.
    out += "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"" + std::string(reason)
        + "\"},\"usage\":{\"output_tokens\":9}}\n\n"
          "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    return out;
}

} // namespace quarnel::test
