// The server's requests to its client while a turn waits: the lines sent, the answers read, the
// client's other requests refused meanwhile, and two askers waiting at once, each getting its own
// answer whatever order the client answers in. The client is the far end of two pipes.
#include "rpc/serve/question.h"

#include "platform/signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <unistd.h>

namespace quarnel::rpc {
namespace {

using namespace std::chrono_literals;

// Both ends start at -1, so a pipe that could not be made leaves values that the destructor of
// AskerPipes skips. The check is an EXPECT because a fatal ASSERT cannot be used in a constructor.
struct AskerPipe {
    int ends[2] = {-1, -1};
    AskerPipe() { EXPECT_EQ(::pipe(ends), 0); }
};

// The server's streams over two pipes; the test writes the client's lines and reads the server's.
struct AskerPipes {
    // Declaration order matters from here on: the pipes must exist before the pointers into them
    // and before the reader, which is built on in_pipe.ends[0]. Index 0 is the end to read from
    // and index 1 the end to write to. The two pointers aim into this same object, so a copy of it
    // would still point at the first one's descriptors.
    AskerPipe in_pipe;
    AskerPipe out_pipe;
    int* to_server = in_pipe.ends;
    int* from_server = out_pipe.ends;
    session::InterruptibleStdin reader;
    RpcStreams streams;
    // Bytes already read from the server but not yet handed out; one read may bring several lines
    // or part of one.
    std::string pending;

    AskerPipes() : reader(nullptr, in_pipe.ends[0])
    {
        // Input and output are shared pointers, so askers built from the same streams meet at one
        // reader and one writer. The test with two askers depends on this.
        streams.input = std::make_shared<RpcInput>(reader);
        streams.output = std::make_shared<RpcOutput>(from_server[1]);
    }
    ~AskerPipes()
    {
        // An end the test has closed itself is set to -1 and skipped here; closing it twice could
        // hit a descriptor that has since been given to something else.
        for (int fd : {to_server[0], to_server[1], from_server[0], from_server[1]})
            if (fd >= 0)
                ::close(fd);
    }
    void client_says(std::string line)
    {
        // The newline ends the message, and the line goes out in one write, short enough for an
        // empty pipe to take whole. A failed ASSERT leaves this helper only, not the test that
        // called it.
        line += '\n';
        ASSERT_EQ(::write(to_server[1], line.data(), line.size()), ssize_t(line.size()));
    }
    void client_closes()
    {
        ::close(to_server[1]);
        // The -1 tells both the destructor and within_seconds that the client's end is already
        // closed.
        to_server[1] = -1;
    }
    // The server's next line; the read blocks, so the callers only ask for lines that come.
    std::string server_said()
    {
        for (;;) {
            // Kept bytes are searched before reading again: if two lines came in one read, the
            // second is returned from pending, where another read could block for good.
            if (size_t end = pending.find('\n'); end != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                return line;
            }
            char buffer[4096];
            const ssize_t n = ::read(from_server[0], buffer, sizeof buffer);
            // Reached at end of input or on a read error. As long as this object holds
            // from_server[1] open there is no end of input, so a line that was not sent blocks the
            // read and does not give "<closed>".
            if (n <= 0)
                return "<closed>";
            pending.append(buffer, size_t(n));
        }
    }
};

agent::PermissionQuestion bash_question()
{
    // The arguments and the note are set, yet the request line expected below has neither. The
    // fields left alone here, such as offer_yolo and once, show up there as false.
    agent::PermissionQuestion q;
    q.id = "call_1";
    q.name = "bash";
    q.summary = "touch a";
    q.arguments = R"~({"command":"touch a"})~";
    q.rule = "bash(touch *)";
    q.why = "a command that writes";
    q.note = "scratch";
    q.offer_auto = true;
    return q;
}

// The asker's result; one that has not finished in ten seconds fails the test, and the client's
// input is closed so that it does finish.
template <class T>
T within_seconds(std::future<T>& answer, AskerPipes& pipes)
{
    // Needs a future made with std::launch::async; a deferred one would report deferred, not
    // ready, and fail here at once.
    if (answer.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "the asker did not finish";
        // A test may have closed the input before it waits, so the end is checked first. Closing
        // is enough to end a waiting ask: both askers return when their input ends.
        if (pipes.to_server[1] >= 0)
            pipes.client_closes();
    }
    // get() blocks until the asker's thread is done and empties the future, so each future can be
    // passed here once.
    return answer.get();
}

// The asker runs on its own thread while the test thread plays the client. One asker is used for
// three questions in turn, which shows the ids counting up and the wait ending by an answer, by a
// refusal with a reason and by the end of input.
TEST(RpcAsker, PermissionRequestsRefuseOtherRequestsUntilTheirAnswerComes)
{
    AskerPipes pipes;
    RpcPermissionAsker asker(pipes.streams, true);
    // std::launch::async is required: a deferred call would not start before get(), and
    // server_said would wait for a line nobody sends. The lambda captures by reference, which
    // holds because the future is declared after pipes and asker and is finished before they go.
    std::future<agent::PermissionAnswer> answer =
        std::async(std::launch::async, [&] { return asker.ask(bash_question(), [] { return false; }); });
    // The request's own id is "perm-1", while the id of the tool call travels inside params. The
    // whole line is compared, so a change in the order of the fields fails here too.
    EXPECT_EQ(pipes.server_said(),
              R"~({"jsonrpc":"2.0","id":"perm-1","method":"session.permission","params":{"id":"call_1","name":"bash",)~"
              R"~("summary":"touch a","rule":"bash(touch *)","why":"a command that writes","offer_auto":true,)~"
              R"~("offer_yolo":false,"once":false}})~");
    // A request with an id must not be left hanging: it is refused under its own id 9, and the
    // message names the request being waited for. The wait itself goes on.
    pipes.client_says(R"~({"jsonrpc":"2.0","id":9,"method":"tools.list"})~");
    EXPECT_EQ(pipes.server_said(),
              R"~({"jsonrpc":"2.0","id":9,"error":{"code":-32000,"message":"the server is waiting for an answer to perm-1 (session.permission)"}})~");
    // This is valid JSON but not an object, so there is no id to answer to and the error carries
    // null.
    pipes.client_says("[1]");
    EXPECT_EQ(pipes.server_said(),
              R"~({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"the line is not a JSON object"}})~");
    pipes.client_says(R"~({"method":"session.reset"})~"); // a notification: no answer
    pipes.client_says(R"~({"jsonrpc":"2.0","id":1,"result":{"decision":"allow"}})~"); // a number id: not ours
    // The line before this one says allow and this one allow_always, so the kind checked next
    // shows which of them was taken as the answer. The id has to match as the string "perm-1".
    pipes.client_says(R"~({"jsonrpc":"2.0","id":"perm-1","result":{"decision":"allow_always"}})~");
    EXPECT_EQ(within_seconds(answer, pipes).kind, agent::PermissionAnswer::Kind::AllowAlways);

    // The same asker counts on to perm-2, so a late answer to perm-1 could not be mistaken for
    // this one.
    std::future<agent::PermissionAnswer> second =
        std::async(std::launch::async, [&] { return asker.ask(bash_question(), [] { return false; }); });
    EXPECT_TRUE(pipes.server_said().starts_with(R"~({"jsonrpc":"2.0","id":"perm-2",)~"));
    // The answer has no jsonrpc member and is still accepted. "no" is not one of the allowing
    // decisions, so it becomes a denial that keeps the client's reason.
    pipes.client_says(R"~({"id":"perm-2","result":{"decision":"no","reason":"not now"}})~");
    EXPECT_EQ(within_seconds(second, pipes), agent::PermissionAnswer::deny("not now"));

    std::future<agent::PermissionAnswer> third =
        std::async(std::launch::async, [&] { return asker.ask(bash_question(), [] { return false; }); });
    (void)pipes.server_said();
    // The request has been read before the input closes, so the asker has already sent it and the
    // end of input meets its wait for the answer. The result is a denial without a reason.
    pipes.client_closes();
    EXPECT_EQ(within_seconds(third, pipes), agent::PermissionAnswer::deny());
}

// A request the client can no longer read is a denial, and the failed write raises the output's
// flag, which cancels the turn that asked: nobody is left to see it.
TEST(RpcAsker, ARequestTheClientCannotReadIsDeniedAndCancelsTheTurn)
{
    // Writing to a pipe whose reader is gone raises SIGPIPE, which would end the whole test
    // program; ignored, it leaves the write to fail with an error.
    platform::sigpipe_ignore();
    AskerPipes pipes;
    const session::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    // The output is replaced before the asker is built from the streams, so the asker writes
    // through the one that holds the cancel flag. The test keeps its own share of the flag to read
    // it afterwards.
    pipes.streams.output = std::make_shared<RpcOutput>(pipes.from_server[1], cancel);
    ::close(pipes.from_server[0]);
    pipes.from_server[0] = -1;
    RpcPermissionAsker asker(pipes.streams, true);
    // No second thread is needed: the ask has to return by itself once its write fails. The
    // client's input is still open, so an asker that went on to wait for an answer would hang
    // here.
    EXPECT_EQ(asker.ask(bash_question(), [] { return false; }), agent::PermissionAnswer::deny());
    EXPECT_TRUE(cancel->load());
}

TEST(RpcAsker, PermissionAnswersReadAsTheirDecision)
{
    using Kind = agent::PermissionAnswer::Kind;
    // Each pair is the result member of an answer and what it must read as. A missing decision, an
    // unknown one and a result that is not an object all fall to a denial; a reason is kept when
    // there is one.
    const std::pair<std::string_view, agent::PermissionAnswer> cases[] = {
        {R"~({"decision":"allow"})~", {Kind::Allow, ""}},
        {R"~({"decision":"allow_auto"})~", {Kind::AllowAuto, ""}},
        {R"~({"decision":"allow_yolo"})~", {Kind::AllowYolo, ""}},
        {R"~({})~", agent::PermissionAnswer::deny()},
        {R"~({"decision":"no","reason":"not now"})~", agent::PermissionAnswer::deny("not now")},
        {R"~("allow")~", agent::PermissionAnswer::deny()},
    };
    for (const auto& [result, expected] : cases)
        EXPECT_EQ(rpc_permission_answer_read(result), expected) << result;
}

// Both askers wait on the same input, and either of them may read the line meant for the other.
// Both count from 1, so the prefixes perm- and q- are what keep their ids apart.
TEST(RpcAsker, TwoAskersWaitingAtOnceEachGetTheirOwnAnswer)
{
    AskerPipes pipes;
    RpcPermissionAsker permission(pipes.streams, true);
    RpcQuestionAsker question(pipes.streams);
    // The permission request is started and its line read before the question is asked. That fixes
    // the order of the two lines; started together, either could come first.
    std::future<agent::PermissionAnswer> allowed =
        std::async(std::launch::async, [&] { return permission.ask(bash_question(), [] { return false; }); });
    (void)pipes.server_said();
    agent::QuestionRequest request{"call_2", {{"Pick", "Which one?", {{"a", ""}, {"b", ""}}, false, false}}};
    std::future<turn::QuestionReply> picked = std::async(std::launch::async, [&] { return question.ask(request); });
    EXPECT_TRUE(pipes.server_said().starts_with(R"~({"jsonrpc":"2.0","id":"q-1","method":"session.question",)~"));
    // The question's answer comes first: whoever reads it hands it over.
    pipes.client_says(R"~({"jsonrpc":"2.0","id":"q-1","result":{"answers":[{"picked":[1]}]}})~");
    // The answers come in the opposite order to the requests, so at least one asker has to get its
    // answer while the other's is already read or still due.
    pipes.client_says(R"~({"jsonrpc":"2.0","id":"perm-1","result":{"decision":"allow"}})~");
    EXPECT_EQ(within_seconds(allowed, pipes).kind, agent::PermissionAnswer::Kind::Allow);
    const turn::QuestionReply reply = within_seconds(picked, pipes);
    ASSERT_EQ(reply.kind, turn::QuestionReply::Kind::Answered);
    ASSERT_EQ(reply.answers.size(), 1u);
    // The picks come back as bits: picked [1] is the second option, so chosen is 1 << 1 = 2, and
    // the text of the user's own is empty.
    EXPECT_EQ(reply.answers[0], std::optional<turn::QuestionAnswer>(turn::QuestionAnswer{2, ""}));
}

TEST(RpcAsker, QuestionRequestsAndTheirAnswers)
{
    AskerPipes pipes;
    RpcQuestionAsker asker(pipes.streams);
    // The quotes in the question must be escaped in the line sent, or it would not be one JSON
    // object. The fourth value, true, is sent as multiSelect.
    agent::QuestionRequest request{"call_3",
                                   {{"Lang", "Which \"one\"?", {{"C", "old"}, {"Rust", ""}}, true, false}}};
    std::future<turn::QuestionReply> reply = std::async(std::launch::async, [&] { return asker.ask(request); });
    EXPECT_EQ(pipes.server_said(),
              R"~({"jsonrpc":"2.0","id":"q-1","method":"session.question","params":{"id":"call_3","questions":[)~"
              R"~({"header":"Lang","question":"Which \"one\"?","options":[{"label":"C","description":"old"},)~"
              R"~({"label":"Rust","description":""}],"multiSelect":true}]}})~");
    // An error in place of a result still ends the wait. It gives Nobody with a reason, unlike a
    // refusal by the user, which reads as Closed.
    pipes.client_says(R"~({"id":"q-1","error":{"code":1,"message":"x"}})~");
    const turn::QuestionReply failed = within_seconds(reply, pipes);
    EXPECT_EQ(failed.kind, turn::QuestionReply::Kind::Nobody);
    EXPECT_EQ(failed.reason, "the client answered with an error");

    // The same request is asked again and gets a new id, q-2. When the input ends, the reply tells
    // so in its reason, where a permission would be a bare denial.
    std::future<turn::QuestionReply> ended = std::async(std::launch::async, [&] { return asker.ask(request); });
    EXPECT_TRUE(pipes.server_said().starts_with(R"~({"jsonrpc":"2.0","id":"q-2",)~"));
    pipes.client_closes();
    EXPECT_EQ(within_seconds(ended, pipes).reason, "the client's input ended");
}

TEST(RpcAsker, QuestionAnswersReadPicksOwnWordsAndRefusals)
{
    // The two lists differ only in the flag for several picks, so the same answer read against
    // each shows what the flag changes.
    const std::vector<agent::QuestionSpec> single = {{"H", "Q", {{"a", ""}, {"b", ""}, {"c", ""}}, false, false}};
    const std::vector<agent::QuestionSpec> multi = {{"H", "Q", {{"a", ""}, {"b", ""}, {"c", ""}}, true, false}};
    struct Case {
        const std::vector<agent::QuestionSpec>* questions;
        std::string_view result;
        turn::QuestionReply::Kind kind;
        // Bit i stands for option i. With picks [2,0], several picks give 4 + 1 = 5, while a
        // single choice keeps the first one listed, option 2, and gives 4.
        uint8_t chosen;
        std::string_view own;
    };
    using K = turn::QuestionReply::Kind;
    // A declined of true wins over whatever the answers hold and wherever it stands in the object;
    // any other value leaves the answers to decide. Picks outside the options, such as -1 and 7 of
    // three, are dropped and the reply still counts as answered, but a pick that is a string
    // spoils the whole reply. Own words have their white space folded, and an answer beyond the
    // number of questions is ignored.
    const Case cases[] = {
        {&single, R"~({"declined":true,"answers":[{"picked":[0]}]})~", K::Closed, 0, ""},
        {&single, R"~({"declined":true,"answers":"junk"})~", K::Closed, 0, ""},
        {&single, R"~({"answers":[{"picked":["1"]}],"declined":true})~", K::Closed, 0, ""},
        {&single, R"~({"declined":false,"answers":"junk"})~", K::Nobody, 0, ""},
        {&single, R"~({"declined":"yes"})~", K::Nobody, 0, ""},
        {&single, R"~({"answers":[{"picked":[2,0]}]})~", K::Answered, 4, ""},
        {&single, R"~({"answers":[{"picked":[-1,7]}]})~", K::Answered, 0, ""},
        {&multi, R"~({"answers":[{"picked":[2,0]}]})~", K::Answered, 5, ""},
        {&single, R"~({"answers":[{"own":"  a\n  b  ","picked":"x"}, {"own":"extra"}]})~", K::Answered, 0, "a b"},
        {&single, R"~({"answers":[{"picked":["1"]}]})~", K::Nobody, 0, ""},
        {&single, R"~([1])~", K::Nobody, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        const turn::QuestionReply reply = rpc_question_answer_read(*c.questions, c.result);
        EXPECT_EQ(reply.kind, c.kind);
        // Every way of being unreadable shares one reason, so the cases need not carry it.
        if (c.kind == K::Nobody) {
            EXPECT_EQ(reply.reason, "the client's answer did not parse");
        }
        // The other kinds have no answers to compare, and the checks below would fail on them.
        if (c.kind != K::Answered)
            continue;
        // The size and the filled optional are asserted because the lines after them index and
        // dereference; a failure ends the whole test, not just this case.
        ASSERT_EQ(reply.answers.size(), 1u);
        ASSERT_TRUE(reply.answers[0]);
        EXPECT_EQ(reply.answers[0]->chosen, c.chosen);
        EXPECT_EQ(reply.answers[0]->text, c.own);
    }
}

} // namespace
} // namespace quarnel::rpc
