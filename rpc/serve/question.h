// rpc/serve/question.h: the server's requests to its client while a turn waits for the person:
// `session.permission` (the permission asker) and `session.question` (the `question` tool's
// asker), and the wait for their answers on the input stream, refusing the client's other requests
// meanwhile. Called on the thread of the permission pass or of the `question` call.
#pragma once

#include "agent/permissions/asker.h"
#include "agent/question_args.h"
#include "json/writer.h"
#include "rpc/serve/protocol.h"
#include "rpc/serve/streams.h"
#include "turn/question_tool.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quarnel::rpc {

// A line read while an asker waits, as far as the wait cares: an answer (with its id when that is
// a string, and its `result`, none for an error answer), or anything else.
struct RpcAnswerLine {
    std::optional<std::string> id;
    RpcAnswer result;
};
std::optional<RpcAnswerLine> rpc_answer_line_read(std::string_view line);

// The serve loop's next line, appended under the input mutex (0 bytes at the end of input). A line
// that is not UTF-8 or is too long is taken whole from the input and reported as a fault, so that
// the server answers it and goes on reading. An answer to a request of the server's that an asker
// waits for (a background subagent's question between requests) is handed to that asker, and the
// next line is read in its place.
Result<RpcLineRead> rpc_read_request_line(RpcInput& input, std::string& line);

// How a wait ended: the awaited answer, the input's end (or a read error), or a failed output.
struct RpcWaitEnded {
    enum class Kind : uint8_t { Answered, InputEnded, OutputFailed };
    Kind kind = Kind::InputEnded;
    RpcAnswer result;
};

// A request of the server whose answer is awaited, from before the request is written until the
// wait ends, so that an answer another asker reads is kept for it.
class RpcPendingAnswer {
public:
    RpcPendingAnswer(std::shared_ptr<RpcInput> input, std::string id);
    ~RpcPendingAnswer();
    RpcPendingAnswer(const RpcPendingAnswer&) = delete;
    RpcPendingAnswer& operator=(const RpcPendingAnswer&) = delete;
    const std::string& id() const { return m_id; }

private:
    std::shared_ptr<RpcInput> m_input;
    std::string m_id;
};

// Waits for the answer to the pending request (of `method`): reads line after line, answers each
// of the client's requests with -32000 "the server is waiting for an answer to {id} ({method})" (a
// line that does not parse with its protocol error), ignores notifications and answers nobody
// waits for, and hands an answer to another waiting asker over to it.
RpcWaitEnded rpc_wait_answer(const RpcStreams& streams, const RpcPendingAnswer& pending, std::string_view method);

// The permission pass's asker under `--rpc`; every failure is a deny with an empty reason.
class RpcPermissionAsker final : public agent::PermissionAsker {
public:
    RpcPermissionAsker(RpcStreams streams, bool can_ask) : m_streams(std::move(streams)), m_can_ask(can_ask) {}
    agent::PermissionAnswer ask(const agent::PermissionQuestion& question,
                                const agent::InterruptedTest& interrupted) override;
    bool can_ask() const override { return m_can_ask; }

private:
    RpcStreams m_streams;
    bool m_can_ask;
    uint64_t m_counter = 0;
    json::JsonWriter m_writer;
};

// The `question` tool's asker under `--rpc` (installed when the client shows questions to a
// person).
class RpcQuestionAsker final : public turn::QuestionAsker {
public:
    explicit RpcQuestionAsker(RpcStreams streams) : m_streams(std::move(streams)) {}
    turn::QuestionReply ask(const agent::QuestionRequest& request) override;

private:
    RpcStreams m_streams;
    uint64_t m_counter = 0;
    json::JsonWriter m_writer;
};

// The decision of a permission answer's `result`: allow, allow_always, allow_auto, allow_yolo,
// anything else a deny with the `reason` member's text.
agent::PermissionAnswer rpc_permission_answer_read(std::string_view result);

// A `session.question` answer's `result` for these questions: answered (with each question's
// picks and own words), declined, or failed with its text.
turn::QuestionReply rpc_question_answer_read(const std::vector<agent::QuestionSpec>& questions,
                                             std::string_view result);

} // namespace quarnel::rpc
