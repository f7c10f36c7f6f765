/*
 * Sends the server's own requests to the client and turns the lines that come back into permission
 * decisions or question replies. An asker registers its request id on a board inside the input,
 * writes the request, then either reads the input itself or sleeps until another reader leaves the
 * answer on the board. The input's read lock lets one thread read at a time, while a separate
 * board lock guards the waiting ids and the kept answers. Registration has to come before the
 * write, because the answer may be read by another thread as soon as the request is out.
 */
#include "json/members.h"
#include "rpc/serve/question.h"

#include "json/reader.h"
#include "text/white_space.h"

namespace quarnel::rpc {

namespace {

constexpr std::string_view TEXT_WAITING = "the server is waiting for an answer to ";
constexpr std::string_view TEXT_OUTPUT_CLOSED = "the client's output is closed";
constexpr std::string_view TEXT_INPUT_ENDED = "the client's input ended";
constexpr std::string_view TEXT_ANSWER_ERROR = "the client answered with an error";
constexpr std::string_view TEXT_NO_PARSE = "the client's answer did not parse";

// Prefix and number joined, as "perm-" and 1 give "perm-1". The board is keyed by the id alone, so
// the differing prefixes keep a permission request and a question apart though both askers count
// from 1.
std::string counter_id(std::string_view prefix, uint64_t counter)
{
    std::string id(prefix);
    id += std::to_string(counter);
    return id;
}

// Leaves the `params` object open: the caller adds its members, then end_request closes it. The
// reset drops the previous request's text, since each asker reuses one writer.
void begin_request(json::JsonWriter& w, std::string_view id, std::string_view method)
{
    json::jsonw_reset(w);
    json::jsonw_begin_object(w);
    json::jsonw_member_string(w, "jsonrpc", "2.0");
    json::jsonw_member_string(w, "id", id);
    json::jsonw_member_string(w, "method", method);
    json::jsonw_key(w, "params");
    json::jsonw_begin_object(w);
}

void end_request(json::JsonWriter& w)
{
    // The first call closes `params`, the second the request object around it.
    json::jsonw_end_object(w);
    json::jsonw_end_object(w);
}

// For the id "perm-1" the text ends in "an answer to perm-1 (session.permission)", so the client
// can tell which request holds it up.
RpcError waiting_error(std::string_view own_id, std::string_view method)
{
    std::string message(TEXT_WAITING);
    message += own_id;
    message += " (";
    message += method;
    message += ')';
    return {RPC_REFUSED, std::move(message)};
}

} // namespace

// Walks the members in whatever order they come and gives none for a line that is no answer, which
// the callers then treat as a possible request. A repeated `id` or `result` replaces the earlier
// one.
std::optional<RpcAnswerLine> rpc_answer_line_read(std::string_view line)
{
    json::JsonReader reader(line);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return std::nullopt;
    RpcAnswerLine answer;
    bool has_result = false;
    bool has_error = false;
    for (;;) {
        json::JsonResult<std::optional<json::JsonRawStr>> key = json::json_next_key(reader);
        if (!key)
            return std::nullopt;
        if (!*key)
            break;
        if (json::json_key_equals(**key, "id")) {
            std::expected<RpcId, RpcError> id = rpc_read_id(reader);
            if (!id)
                return std::nullopt;
            // The server's own ids are strings, so an answer with a number or null for its id
            // belongs to no asker and is left without one.
            if (id->kind == RpcId::Kind::String)
                answer.id = std::move(id->text);
            else
                answer.id.reset();
        } else if (json::json_key_equals(**key, "result")) {
            json::JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
            if (!raw)
                return std::nullopt;
            answer.result = std::string(*raw);
            has_result = true;
        } else if (json::json_key_equals(**key, "error")) {
            // An error's code and message are not kept; askers learn of it by the missing result.
            if (!json::json_skip_value(reader))
                return std::nullopt;
            has_error = true;
        } else if (json::json_key_equals(**key, "method")) {
            // A `method` marks a request or notification from the client, even when `result`
            // stands beside it.
            return std::nullopt;
        } else if (!json::json_skip_value(reader)) {
            return std::nullopt;
        }
    }
    if (!has_result && !has_error)
        return std::nullopt;
    // Done after the walk so that an error wins over a result whichever came first.
    if (has_error)
        answer.result.reset();
    return answer;
}

// The wait's access to the input's private state.
class RpcAnswerWait {
public:
    // From here on keep_for_other accepts an answer for this id; before, it would turn it away.
    static void enter(RpcInput& input, const std::string& id)
    {
        const std::lock_guard guard(input.m_board_lock);
        input.m_waiting.insert(id);
    }
    // Also erases an answer that was kept but not collected, for instance when the wait ended on a
    // failed output, so that nothing stays on the board for an id nobody waits for.
    static void leave(RpcInput& input, const std::string& id)
    {
        const std::lock_guard guard(input.m_board_lock);
        input.m_waiting.erase(id);
        input.m_answers.erase(id);
    }

    // Keeps the read lock over the whole loop, so a thread waiting here for the next request also
    // serves the sleeping askers: their answers go to the board and the read goes on.
    static Result<RpcLineRead> read_request_line(RpcInput& input, std::string& line)
    {
        // Locked by hand because ReadLock does not lock, it just releases at scope end.
        input.m_lock.lock();
        const ReadLock reading(input);
        // The line is appended to what the caller passed in, so just the part from here on is
        // examined and, if handed over, removed.
        const size_t start = line.size();
        for (;;) {
            Result<RpcLineRead> read = input.read_line_locked(line);
            // The board is asked after the read, not before: an asker may register while this
            // thread is blocked waiting for input.
            if (!read || read->bytes == 0 || read->fault || !anyone_waits(input))
                return read;
            std::optional<RpcAnswerLine> answer =
                rpc_answer_line_read(text::trim_unicode_white_space(std::string_view(line).substr(start)));
            // A line is swallowed only when an asker took it. Otherwise it is returned with its
            // text intact, since the answer was parsed into copies.
            if (!answer || !answer->id || !keep_for_other(input, *answer->id, std::move(answer->result)))
                return read;
            line.resize(start);
        }
    }

    // Each round either finds the answer on the board or takes the read lock for one line. Giving
    // the lock up between lines lets other askers have their turn.
    static RpcWaitEnded run(const RpcStreams& streams, const std::string& own_id, std::string_view method)
    {
        RpcInput& input = *streams.input;
        std::string line;
        json::JsonWriter writer;
        for (;;) {
            // Declared outside the block because the refusal below needs it after the read lock is
            // released; a slow output then doesn't keep other askers from reading.
            std::optional<std::string_view> fault;
            {
                if (std::optional<RpcAnswer> kept = answer_or_read_turn(input, own_id))
                    return {RpcWaitEnded::Kind::Answered, std::move(*kept)};
                // Takes charge of the lock that answer_or_read_turn has just acquired, so that
                // each return and continue below releases it.
                const ReadLock reading(input);
                line.clear();
                const Result<RpcLineRead> read = input.read_line_locked(line);
                if (!read || read->bytes == 0)
                    return {RpcWaitEnded::Kind::InputEnded, std::nullopt};
                fault = read->fault;
                const std::string_view trimmed = text::trim_unicode_white_space(line);
                // A faulted line goes on even when its text is empty, because it still gets a
                // parse error as its answer.
                if (trimmed.empty() && !fault)
                    continue;
                if (std::optional<RpcAnswerLine> answer = fault ? std::nullopt : rpc_answer_line_read(trimmed)) {
                    // The thread's own answer is returned directly, without passing over the
                    // board.
                    if (answer->id && *answer->id == own_id)
                        return {RpcWaitEnded::Kind::Answered, std::move(answer->result)};
                    // Another asker's answer goes to it; an answer nobody waits for is dropped.
                    if (answer->id)
                        (void)keep_for_other(input, *answer->id, std::move(answer->result));
                    continue;
                }
            }
            std::expected<RpcRequest, RpcRefusal> request =
                fault ? std::unexpected(RpcRefusal{RpcId::null(), {RPC_PARSE_ERROR, std::string(*fault)}})
                      : rpc_parse_request(text::trim_unicode_white_space(line));
            // A notification has no id to answer to, so it is dropped without a reply.
            if (request && request->id.kind == RpcId::Kind::Absent)
                continue;
            if (request)
                rpc_write_error(writer, request->id, waiting_error(own_id, method));
            else
                rpc_write_error(writer, request.error().id, request.error().error);
            if (!rpc_write_line(*streams.output, writer.text()))
                return {RpcWaitEnded::Kind::OutputFailed, std::nullopt};
        }
    }

private:
    // The input's read lock, already taken; letting it go wakes the askers waiting for their turn.
    class ReadLock {
    public:
        // Precondition: the calling thread already holds m_lock.
        explicit ReadLock(RpcInput& input) : m_input(input) {}
        ~ReadLock()
        {
            // Unlock before waking: a woken asker tries the lock at once, and if it were still
            // held it would go back to sleep with no further wake-up due from this reader.
            m_input.m_lock.unlock();
            m_input.wake_waiters();
        }
        ReadLock(const ReadLock&) = delete;
        ReadLock& operator=(const ReadLock&) = delete;

    private:
        RpcInput& m_input;
    };

    // Waits until the answer to `id` was kept by another reader (then given back) or the input is
    // free to read (then its read lock is taken and nothing is given back). Whoever reads hands
    // the answer over while it keeps reading, so waiting for the lock alone could wait for a line
    // the client has no reason to send.
    static std::optional<RpcAnswer> answer_or_read_turn(RpcInput& input, const std::string& id)
    {
        // Held from the checks until the wait begins, so an answer stored by keep_for_other cannot
        // slip in between and leave this asker asleep.
        std::unique_lock board(input.m_board_lock);
        for (;;) {
            // Checked before the read lock: an asker that took the turn with its answer already
            // kept would block on input for a line that has come and gone.
            if (auto kept = input.m_answers.find(id); kept != input.m_answers.end()) {
                RpcAnswer answer = std::move(kept->second);
                input.m_answers.erase(kept);
                return answer;
            }
            // Must not block. The reader needs the board lock to hand over an answer, and this
            // thread is holding it; the reader takes the two locks in the opposite order.
            if (input.m_lock.try_lock())
                return std::nullopt;
            // Gives up the board lock while asleep. Both conditions are tested again after waking,
            // so a wake-up meant for another asker does no harm.
            input.m_board_changed.wait(board);
        }
    }
    static bool anyone_waits(RpcInput& input)
    {
        const std::lock_guard guard(input.m_board_lock);
        return !input.m_waiting.empty();
    }
    // Keeps the answer for the asker that waits for it; false when none does.
    static bool keep_for_other(RpcInput& input, const std::string& id, RpcAnswer answer)
    {
        {
            const std::lock_guard guard(input.m_board_lock);
            // Checked under the same lock as the store, so an asker that has left cannot get an
            // entry that nobody would collect.
            if (!input.m_waiting.contains(id))
                return false;
            input.m_answers[id] = std::move(answer);
        }
        // Wakes all of them because the askers share one condition variable: waking a single one
        // might pick an asker with a different id, which would just sleep again.
        input.m_board_changed.notify_all();
        return true;
    }
};

RpcPendingAnswer::RpcPendingAnswer(std::shared_ptr<RpcInput> input, std::string id)
    : m_input(std::move(input)), m_id(std::move(id))
{
    // Uses the members, as the parameters have been moved from.
    RpcAnswerWait::enter(*m_input, m_id);
}

RpcPendingAnswer::~RpcPendingAnswer()
{
    RpcAnswerWait::leave(*m_input, m_id);
}

Result<RpcLineRead> rpc_read_request_line(RpcInput& input, std::string& line)
{
    return RpcAnswerWait::read_request_line(input, line);
}

RpcWaitEnded rpc_wait_answer(const RpcStreams& streams, const RpcPendingAnswer& pending, std::string_view method)
{
    return RpcAnswerWait::run(streams, pending.id(), method);
}

// A missing or non-string `decision` equals none of the names and so ends as a deny.
// `{"decision":"deny","reason":"not now"}` gives a deny with "not now"; without a string `reason`
// the text is empty.
agent::PermissionAnswer rpc_permission_answer_read(std::string_view result)
{
    using Kind = agent::PermissionAnswer::Kind;
    const std::optional<std::string> decision = rpc_param_required_string(result, "decision");
    if (decision == "allow")
        return {Kind::Allow, {}};
    if (decision == "allow_always")
        return {Kind::AllowAlways, {}};
    if (decision == "allow_auto")
        return {Kind::AllowAuto, {}};
    if (decision == "allow_yolo")
        return {Kind::AllowYolo, {}};
    return agent::PermissionAnswer::deny(rpc_param_required_string(result, "reason").value_or(""));
}

agent::PermissionAnswer RpcPermissionAsker::ask(const agent::PermissionQuestion& question,
                                                const agent::InterruptedTest&)
{
    // Registers the id before the request is written and holds it until the function returns, on
    // the early returns too.
    const RpcPendingAnswer pending(m_streams.input, counter_id("perm-", ++m_counter));
    begin_request(m_writer, pending.id(), "session.permission");
    // The id of the question itself, inside `params`; the answer must carry the request's id, such
    // as "perm-1".
    json::jsonw_member_string(m_writer, "id", question.id);
    json::jsonw_member_string(m_writer, "name", question.name);
    json::jsonw_member_string(m_writer, "summary", question.summary);
    json::jsonw_member_string(m_writer, "rule", question.rule);
    json::jsonw_member_string(m_writer, "why", question.why);
    json::jsonw_member_bool(m_writer, "offer_auto", question.offer_auto);
    json::jsonw_member_bool(m_writer, "offer_yolo", question.offer_yolo);
    json::jsonw_member_bool(m_writer, "once", question.once);
    end_request(m_writer);
    if (!rpc_write_line(*m_streams.output, m_writer.text()))
        return agent::PermissionAnswer::deny();
    RpcWaitEnded ended = rpc_wait_answer(m_streams, pending, "session.permission");
    // An answer without a result is the client's error response; it denies like a lost stream.
    if (ended.kind != RpcWaitEnded::Kind::Answered || !ended.result)
        return agent::PermissionAnswer::deny();
    return rpc_permission_answer_read(*ended.result);
}

namespace {

using QuestionParse = std::expected<void, std::monostate>;

// `picked`: integers only; a number outside the options is ignored, and a second one counts only
// for a multi-select question.
QuestionParse read_picked(json::JsonReader& reader, const agent::QuestionSpec& question, turn::QuestionAnswer& answer)
{
    // A `picked` that is no array counts as no pick and does not fail the reply, whereas a
    // non-integer inside the array does.
    if (reader.peek() != '[') {
        if (!json::json_skip_value(reader))
            return std::unexpected(std::monostate{});
        return {};
    }
    if (!json::json_begin_array(reader))
        return std::unexpected(std::monostate{});
    for (;;) {
        json::JsonResult<bool> more = json::json_array_has_next(reader);
        if (!more)
            return std::unexpected(std::monostate{});
        if (!*more)
            return {};
        json::JsonResult<int64_t> number = json::json_read_i64(reader);
        if (!number)
            return std::unexpected(std::monostate{});
        // The bound of 8 fits the one-byte mask that holds the picks. With three options, 0 to 2
        // are accepted while -1 and 3 are passed over.
        if (*number < 0 || *number >= int64_t(question.options.size()) || *number >= 8)
            continue;
        // Option n sets bit n. `[2,0]` gives 4 for a single choice, as the 0 comes second, and 4 |
        // 1 = 5 for multi-select.
        if (answer.chosen == 0 || question.multi_select)
            answer.chosen |= uint8_t(1u << *number);
    }
}

QuestionParse read_answer(json::JsonReader& reader, const agent::QuestionSpec& question, turn::QuestionAnswer& answer)
{
    json::JsonResult<void> walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (json::json_key_equals(key, "own")) {
            // An `own` that is no string, such as null, is skipped and leaves the text as it was.
            if (reader.peek() != '"')
                return json::json_skip_value(reader);
            json::JsonResult<json::JsonRawStr> raw = json::json_read_string(reader);
            if (!raw)
                return std::unexpected(raw.error());
            std::string decoded;
            if (json::JsonResult<void> step = json::json_unescape_into(raw->bytes, decoded); !step)
                return std::unexpected(step.error());
            answer.text = agent::collapse_whitespace(decoded);
            return {};
        }
        if (json::json_key_equals(key, "picked")) {
            if (!read_picked(reader, question, answer))
                return std::unexpected(json::JsonError{});
            // A failed read_picked carries no detail, so an empty JsonError stands in for it; the
            // callers look just at whether the walk failed.
            return {};
        }
        return json::json_skip_value(reader);
    });
    if (!walked)
        return std::unexpected(std::monostate{});
    return {};
}

// The `declined` member of a result object, read before the answers; none when the object or
// the member cannot be read.
std::optional<bool> declined_read(std::string_view result)
{
    json::JsonReader reader(result);
    if (reader.peek() != '{')
        return std::nullopt;
    bool declined = false;
    json::JsonResult<void> walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (!json::json_key_equals(key, "declined"))
            return json::json_skip_value(reader);
        json::JsonResult<bool> flag = json::json_read_bool(reader);
        if (!flag)
            return std::unexpected(flag.error());
        // With the member repeated, one true is enough. A value that is no boolean fails the whole
        // reply.
        declined = declined || *flag;
        return {};
    });
    if (!walked)
        return std::nullopt;
    return declined;
}

} // namespace

// Reads the result twice, since `declined` may stand after `answers`:
// `{"answers":5,"declined":true}` is Closed, though the 5 would fail the second pass.
turn::QuestionReply rpc_question_answer_read(const std::vector<agent::QuestionSpec>& questions, std::string_view result)
{
    turn::QuestionReply failed{turn::QuestionReply::Kind::Nobody, {}, std::string(TEXT_NO_PARSE)};
    // A declined answer stands whatever its `answers` hold.
    const std::optional<bool> declined = declined_read(result);
    if (!declined)
        return failed;
    if (*declined)
        return {turn::QuestionReply::Kind::Closed, {}, {}};
    json::JsonReader reader(result);
    // One slot for each question, empty until an answer object fills it; without an `answers`
    // member the reply is still Answered, with empty slots.
    std::vector<std::optional<turn::QuestionAnswer>> answers(questions.size());
    json::JsonResult<void> walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (!json::json_key_equals(key, "answers"))
            return json::json_skip_value(reader);
        if (json::JsonResult<void> step = json::json_begin_array(reader); !step)
                return std::unexpected(step.error());
        for (size_t index = 0;; ++index) {
            json::JsonResult<bool> more = json::json_array_has_next(reader);
            if (!more)
                return std::unexpected(more.error());
            if (!*more)
                return {};
            // Elements match questions by position. A skipped one still advances the index, so for
            // three questions `[null,{"picked":[0]}]` fills the second slot and leaves the others
            // empty. Elements past the last question are ignored.
            if (index >= questions.size() || reader.peek() != '{') {
                if (json::JsonResult<void> step = json::json_skip_value(reader); !step)
                return std::unexpected(step.error());
                continue;
            }
            turn::QuestionAnswer answer;
            if (!read_answer(reader, questions[index], answer))
                return std::unexpected(json::JsonError{});
            answers[index] = std::move(answer);
        }
    });
    if (!walked)
        return failed;
    return {turn::QuestionReply::Kind::Answered, std::move(answers), {}};
}

// Like the permission asker's round trip, but a failure comes back as Nobody with a text saying
// what went wrong.
turn::QuestionReply RpcQuestionAsker::ask(const agent::QuestionRequest& request)
{
    const RpcPendingAnswer pending(m_streams.input, counter_id("q-", ++m_counter));
    begin_request(m_writer, pending.id(), "session.question");
    json::jsonw_member_string(m_writer, "id", request.id);
    json::jsonw_key(m_writer, "questions");
    json::jsonw_begin_array(m_writer);
    // The order written here is what the answer refers to: `answers` goes by question position and
    // `picked` by option position, both from 0.
    for (const agent::QuestionSpec& question : request.questions) {
        json::jsonw_begin_object(m_writer);
        json::jsonw_member_string(m_writer, "header", question.header);
        json::jsonw_member_string(m_writer, "question", question.question);
        json::jsonw_key(m_writer, "options");
        json::jsonw_begin_array(m_writer);
        for (const agent::QuestionOption& option : question.options) {
            json::jsonw_begin_object(m_writer);
            json::jsonw_member_string(m_writer, "label", option.label);
            json::jsonw_member_string(m_writer, "description", option.description);
            json::jsonw_end_object(m_writer);
        }
        json::jsonw_end_array(m_writer);
        json::jsonw_member_bool(m_writer, "multiSelect", question.multi_select);
        json::jsonw_end_object(m_writer);
    }
    json::jsonw_end_array(m_writer);
    end_request(m_writer);
    const auto failed = [](std::string_view text) {
        return turn::QuestionReply{turn::QuestionReply::Kind::Nobody, {}, std::string(text)};
    };
    if (!rpc_write_line(*m_streams.output, m_writer.text()))
        return failed(TEXT_OUTPUT_CLOSED);
    RpcWaitEnded ended = rpc_wait_answer(m_streams, pending, "session.question");
    switch (ended.kind) {
    case RpcWaitEnded::Kind::InputEnded:
        return failed(TEXT_INPUT_ENDED);
    case RpcWaitEnded::Kind::OutputFailed:
        return failed(TEXT_OUTPUT_CLOSED);
    case RpcWaitEnded::Kind::Answered:
        break;
    }
    // Answered without a result means the client sent an error response.
    if (!ended.result)
        return failed(TEXT_ANSWER_ERROR);
    return rpc_question_answer_read(request.questions, *ended.result);
}

} // namespace quarnel::rpc
