// tests/agent/agent_conn_peer.cpp: the connection tests' scripted model provider and its answers.
#include "tests/agent/agent_conn_peer.h"

namespace quarnel::test {

namespace {

// Stands in for a model provider by translating between the model-level answers and requests of
// the tests and those of the shared answer host. Scripted answers are converted once, when the
// host is built, and received requests are converted back when asked for. The two SSE builders
// make bodies for such answers.
std::vector<HostAnswer> host_answers(const std::vector<ModelAnswer>& answers)
{
    std::vector<HostAnswer> out;
    for (const ModelAnswer& answer : answers)
        out.push_back({answer.status, answer.content_type, answer.body, {}});
    return out;
}

} // namespace

ModelHost::ModelHost(const std::vector<ModelAnswer>& answers) : m_host(host_answers(answers)) {}

std::vector<ModelRequest> ModelHost::requests()
{
    std::vector<ModelRequest> out;
    for (const HostRequest& request : m_host.requests())
        out.push_back({request.path, request.headers, request.body});
    return out;
}

std::string chat_sse_answer(const std::vector<std::string>& pieces)
{
    std::string out;
    // Quoting escapes line breaks and quotes, so a piece cannot split its data line. An empty list
    // leaves just the finish, usage and [DONE] events.
    for (const std::string& piece : pieces)
        out += "data: {\"id\":\"c1\",\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"content\":"
            + json_quote(piece) + "}}]}\n\n";
    // The usage is fixed at 11 and 7 tokens, whatever the pieces.
    out += "data: {\"id\":\"c1\",\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}],"
           "\"usage\":{\"prompt_tokens\":11,\"completion_tokens\":7}}\n\n";
    out += "data: [DONE]\n\n";
    return out;
}

std::string anthropic_sse_answer(const std::vector<std::string>& pieces)
{
    // Opens text block 0, which the deltas and the stop below name by the same index; they must
    // agree.
    std::string out = "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m1\",\"model\":"
                      "\"claude-x\",\"usage\":{\"input_tokens\":5,\"output_tokens\":1}}}\n\n"
                      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
                      "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n";
    for (const std::string& piece : pieces)
        out += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
               "\"text_delta\",\"text\":" + json_quote(piece) + "}}\n\n";
    // The final output count is 9, in place of the 1 announced at the start.
    out += "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
           "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
           "\"usage\":{\"output_tokens\":9}}\n\n"
           "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    return out;
}

} // namespace quarnel::test
