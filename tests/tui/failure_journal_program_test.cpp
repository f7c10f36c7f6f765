// Turns of the terminal UI in a real terminal (tmux) against the scripted provider, read back
// from the session's journal: a turn that fails keeps the failure as a failure record after the
// person's message, and no answer of the model's holds the failure's text; a turn that is
// answered keeps its signature after its messages, and each answer the cache facts of its request.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "agent/journal/journal_line.h"
#include "agent/journal/record_reads.h"
#include "agent/journal/session_record.h"
#include "agent/journal/state_records.h"
#include "tests/support/read_file.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// The one session journal under the data directory.
std::optional<std::filesystem::path> failure_journal(const std::filesystem::path& data)
{
    std::optional<std::filesystem::path> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(data, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().extension() != ".jsonl" || it->path().parent_path().parent_path().filename() != "sessions")
            continue;
        if (found)
            return std::nullopt;
        found = it->path();
    }
    return found;
}

// Each line's kind, a message's with its role and its first block's text, a failure's with its text.
std::vector<std::string> failure_journal_shape(const std::string& journal)
{
    std::vector<std::string> shape;
    std::istringstream lines(journal);
    for (std::string line; std::getline(lines, line);) {
        const auto record = agent::session_parse_journal_line(line);
        if (!record) {
            shape.push_back("unreadable: " + record.error());
            continue;
        }
        std::string entry(agent::session_record_kind_word(record->kind));
        if (const auto* message = std::get_if<ai::ChatMessage>(&record->body)) {
            entry += message->role == ai::Role::User ? " user" : " assistant";
            if (!message->blocks.empty())
                if (const auto* text = std::get_if<ai::TextBlock>(&message->blocks.front()))
                    entry += ": " + text->text;
        } else if (const auto* failed = std::get_if<agent::FailedRecord>(&record->body)) {
            entry += ": " + failed->why;
        } else if (const auto signature = agent::session_record_signature(*record); signature && *signature) {
            const agent::TurnSignature& signed_turn = **signature;
            entry += ":";
            for (const agent::SignatureModel& model : signed_turn.models)
                entry += " " + model.model;
            entry += " in " + std::to_string(signed_turn.input) + " out " + std::to_string(signed_turn.output) +
                     " requests " + std::to_string(signed_turn.requests);
        }
        shape.push_back(std::move(entry));
    }
    return shape;
}

// Starts the UI on the provider, sends `prompt`, waits for `shown` on the screen and for a record
// of `kind` in the journal (a turn's end writes its environment block, `tail`, last), and gives
// the journal's text.
void turn_journaled(TmuxQuarnel& q, const TmuxTestProvider& provider, const std::string& prompt,
                    const std::string& shown, const std::string& kind, std::string& journal_text)
{
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, prompt);
    ASSERT_TRUE(q.wait_screen(shown, 20s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::optional<std::filesystem::path> journal = failure_journal(q.dir() / "data");
            return journal && read_file(*journal).find("\"kind\":\"" + kind + "\"") != std::string::npos;
        },
        15s))
        << q.screen();
    journal_text = read_file(*failure_journal(q.dir() / "data"));
}

TEST(FailureJournalProgram, AFailedTurnIsJournaledAsAFailureAfterThePersonsMessage)
{
    TmuxTestProvider provider(R"([{"status": 400, "body": "{\"error\":{\"message\":\"bad thing\"}}"}])");
    TmuxQuarnel q;
    std::string journal;
    ASSERT_NO_FATAL_FAILURE(turn_journaled(q, provider, "do the work", "bad thing", "tail", journal));
    const std::vector<std::string> expected = {
        "meta",
        "model",
        "message user: do the work",
        R"(failed: the provider answered 400: {"error":{"message":"bad thing"}})",
        "tail",
    };
    EXPECT_EQ(failure_journal_shape(journal), expected);
}

// The signature shown under an answered turn is the journal's too: a signed record after the
// turn's messages, with the model that answered and the tokens and requests it counted.
TEST(FailureJournalProgram, AnAnsweredTurnIsJournaledWithItsSignatureAfterItsMessages)
{
    TmuxTestProvider provider(R"([{"text": "all done"}])");
    TmuxQuarnel q;
    std::string journal;
    ASSERT_NO_FATAL_FAILURE(turn_journaled(q, provider, "do the work", "all done", "signed", journal));
    const std::vector<std::string> expected = {
        "meta",
        "model",
        "message user: do the work",
        "message assistant: all done",
        "tail",
        "signed: test-model in 12 out 5 requests 1",
    };
    EXPECT_EQ(failure_journal_shape(journal), expected);
}

// Each answer's line keeps the cache's marks and how long after the request before it its own
// went out: the session's first request is marked as the first (8) and has none before it; the
// turn's second, after a tool call, has one.
TEST(FailureJournalProgram, EachAnswerKeepsTheCacheMarksAndTheTimeSinceTheRequestBefore)
{
    TmuxTestProvider provider(R"([{"tool": "read", "args": {"path": "notes.txt"}}, {"text": "read it"}])");
    TmuxQuarnel q;
    std::string journal;
    ASSERT_NO_FATAL_FAILURE(turn_journaled(q, provider, "read the notes", "read it", "tail", journal));
    std::vector<std::string> answers;
    std::istringstream lines(journal);
    for (std::string line; std::getline(lines, line);) {
        const auto record = agent::session_parse_journal_line(line);
        const auto* message = record ? std::get_if<ai::ChatMessage>(&record->body) : nullptr;
        if (!message || message->role != ai::Role::Assistant)
            continue;
        const agent::LineCacheFields cache = agent::journal_line_cache_fields(line);
        answers.push_back("causes " + std::to_string(cache.causes) + (cache.paused_ms ? ", paused" : ""));
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"causes 8", "causes 0, paused"})) << q.screen();
}

} // namespace
} // namespace quarnel::test
