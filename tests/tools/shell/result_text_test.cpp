/*
 * Checks the text a finished or handed-off shell command gives back: captured output, then notes,
 * then a status line, all held within a size cap that depends on whether there is a status line.
 * The composing functions take their helpers through a ResultTextServices value, so the tests pass
 * in small replacements whose cuts can be recognised by a mark. Other tests step the hand-off poll
 * through chosen clock times, and check that hand-off announcements are recognised again from
 * their wording. The last one builds a job table and reads the note about jobs still running.
 */
#include "tools/jobs/job_table.h"
#include "tools/shell/result_text.h"
#include "text/utf8.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::tools;
using namespace std::chrono_literals;

namespace {

// Plain stand-ins for the dispatcher's helpers: a cut that marks itself, no folding.
ResultTextServices result_text_services()
{
    ResultTextServices services;
    // An empty optional tells the caller that nothing was folded, so the output is used as it
    // came.
    services.squeeze_build_noise = [](std::string_view) { return std::optional<std::string>(); };
    // The mark counts towards the budget: for bash it is 10 bytes, so a budget of 100 keeps 90
    // bytes of text. A test that finds the mark knows this helper made the cut, and one that does
    // not knows the text was shortened elsewhere.
    services.truncate_tool_output = [](std::string_view text, uint64_t budget, std::string_view tool) {
        const std::string mark = "[" + std::string(tool) + " cut]";
        if (text.size() <= budget)
            return std::string(text);
        // The min keeps the unsigned subtraction from wrapping when the budget is smaller than the
        // mark. In that case only the mark is returned.
        return std::string(text.substr(0, budget - std::min<uint64_t>(budget, mark.size()))) + mark;
    };
    // The suffix is always kept whole and the text gives way to it. The budget must be at least
    // the suffix's length, as the subtraction is unsigned.
    services.truncate_with_suffix = [](std::string_view text, uint64_t budget, std::string_view suffix) {
        if (text.size() + suffix.size() > budget)
            text = text.substr(0, budget - suffix.size());
        return std::string(text) + std::string(suffix);
    };
    // The ellipsis shows that arguments were left out: "npm run dev" becomes "npm…", while "done"
    // stays as it is.
    services.command_first_word = [](std::string_view command) {
        return std::string(command.substr(0, command.find(' '))) + (command.find(' ') != std::string_view::npos ? "…" : "");
    };
    services.job_state_suffix = [](const JobSnapshot& job, JobClock::time_point now) {
        // The cast drops fractions of a second, so the tests can expect an exact count from the
        // times they pass in.
        return "running · " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - job.started_at).count()) + " s";
    };
    return services;
}

// No code at all stands for a command ended by a signal, which is different from code 0.
CommandOutcome result_text_exited(std::optional<int32_t> code)
{
    CommandOutcome outcome;
    outcome.exit_code = code;
    return outcome;
}

} // namespace

TEST(ShellResultText, DurationTexts)
{
    EXPECT_EQ(limit_duration_text(30, 0), "30 s");
    // 1 s and 500,000,000 ns make 1500 ms, which whole seconds cannot express. In the next case
    // 400,000 ns is less than one millisecond and disappears, leaving 0 s.
    EXPECT_EQ(limit_duration_text(1, 500'000'000), "1500 ms");
    EXPECT_EQ(limit_duration_text(0, 400'000), "0 s");
}

TEST(ShellResultText, StatusLinesAndErrorFlags)
{
    const ResultTextServices services = result_text_services();
    CommandOutcome interrupted;
    interrupted.interrupted = true;
    interrupted.detached_count = 2;
    CommandOutcome timed_out;
    timed_out.timed_out = true;
    CommandOutcome moved;
    moved.moved_to_background = true;
    // Both flags are set when a command reaches its limit and is handed off. The move must win,
    // since the command still runs: no timeout line and no error.
    moved.timed_out = true;
    struct Case {
        CommandOutcome outcome;
        bool hint;
        std::string text;
        bool error;
    };
    // Only a clean exit and a move to the background are not errors. The two timeout cases share
    // one outcome and differ in the hint flag, which appends the advice about the session's
    // ceiling.
    const Case cases[] = {
        {result_text_exited(0), false, "out", false},
        {result_text_exited(1), false, "out\nexit code 1", true},
        {result_text_exited(std::nullopt), false, "out\nthe command was killed by a signal", true},
        {interrupted, false, "out\nthe command was interrupted: the turn was cancelled, its processes killed and 2 detached processes", true},
        {timed_out, false, "out\ntimeout 30 s: the command and its process group were killed, the output above is what it printed before", true},
        {timed_out, true,
         "out\ntimeout 30 s: the command and its process group were killed, the output above is what it printed before; that is "
         "the session's ceiling (bash_timeout in settings.toml) and timeout_ms cannot raise it: split the work into shorter "
         "commands, or ask the person to raise bash_timeout in settings.toml; do not poll in a loop of sleep",
         true},
        {moved, false, "out", false},
    };
    for (const Case& c : cases) {
        const ToolResultText result = compose_command_result(c.outcome, "out", "", 30, 0, c.hint, 0, services);
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.is_error, c.error) << c.text;
    }
    // Success with no output stays empty, with no status line and no stray newline.
    EXPECT_EQ(compose_command_result(result_text_exited(0), "", "", 30, 0, false, 0, services).text, "");
}

TEST(ShellResultText, MergingPutsStderrOnItsOwnLine)
{
    struct Case {
        std::string out, err, merged;
    };
    // A newline is added only when stdout has text that does not already end in one, so neither a
    // blank line nor a leading newline appears.
    const Case cases[] = {{"a", "b", "a\nb"}, {"a\n", "b", "a\nb"}, {"", "b", "b"}, {"a", "", "a"}};
    for (const Case& c : cases) {
        std::string text;
        merge_command_streams(c.out, c.err, text);
        EXPECT_EQ(text, c.merged);
    }
}

TEST(ShellResultText, TheCapDependsOnTheStatusLine)
{
    const ResultTextServices services = result_text_services();
    const std::string output(50'000, 'o');
    // The cap is the smaller of the caller's limit and a fixed size, 32,768 bytes with a status
    // line and 16,384 without. Here 20,000 is the smaller, and the 12-byte status is paid from it:
    // the output with its mark gets 19,988.
    const std::string with_status = compose_result_text(output, "", "\nexit code 1", 20'000, services);
    EXPECT_EQ(with_status.size(), 20'000u);
    EXPECT_TRUE(with_status.ends_with("[bash cut]\nexit code 1"));
    const std::string without = compose_result_text(output, "", "", 20'000, services);
    EXPECT_EQ(without.size(), 16'384u);
    const std::string big_limit = compose_result_text(output, "", "\nexit code 1", 100'000, services);
    EXPECT_EQ(big_limit.size(), 32'768u);
    // A limit of 0 switches the cap off, the fixed size included.
    EXPECT_EQ(compose_result_text(output, "", "", 0, services).size(), output.size());
}

TEST(ShellResultText, NotesStayWholeAndLongNotesAreCutWithTheRest)
{
    const ResultTextServices services = result_text_services();
    // The note with its newline takes 5 bytes and the status 12, so 83 are left for the output: 73
    // of its own and the 10-byte mark.
    const std::string text = compose_result_text(std::string(1000, 'o'), "NOTE", "\nexit code 2", 100, services);
    EXPECT_EQ(text.size(), 100u);
    EXPECT_TRUE(text.ends_with("[bash cut]\nNOTE\nexit code 2")) << text;
    // Notes longer than the whole limit cannot be set aside. Output and notes are then joined and
    // cut as one text, 90 bytes and the mark.
    const std::string notes(200, 'n');
    const std::string cut = compose_result_text("out", notes, "", 100, services);
    EXPECT_EQ(cut, ("out\n" + notes).substr(0, 90) + "[bash cut]");
    EXPECT_EQ(compose_result_text("out", "note", "", 100, services), "out\nnote");
}

// Output the capture already cut keeps the capture's note (the file with the whole output and
// its real size) through the second cut: no second spill file of the cut text.
TEST(ShellResultText, TheCapturesNoteSurvivesTheCutToTheCap)
{
    const ResultTextServices services = result_text_services();
    const std::string note = "\n… output truncated: all 14.9 MiB of it is in /run/q/1-out.txt — read it in parts with "
                             "read, or grep it …\n";
    const std::string plain = "\n… output truncated …\n";
    struct Case {
        std::string name;
        std::string output;
        std::string status;
        std::vector<std::string> notes;
    };
    // Each stream is a head, the capture's note and a tail, and each total exceeds its cap, so the
    // text around the notes has to shrink. The last case holds two such streams, as when stdout
    // and stderr were both cut.
    const Case cases[] = {
        {"stdout cut", std::string(16'000, 'h') + note + std::string(16'000, 't'), "", {note}},
        {"with a status line", std::string(17'000, 'h') + note + std::string(17'000, 't'), "\nexit code 2", {note}},
        {"both streams cut", std::string(16'000, 'h') + note + std::string(16'000, 't') + "\n" +
                                 std::string(16'000, 'H') + plain + std::string(16'000, 'T'),
         "", {note, plain}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = compose_result_text(c.output, "", c.status, 32'768, services);
        EXPECT_LE(text.size(), c.status.empty() ? 16'384u : 32'768u);
        // No mark means the general cut was not used; the windows were shortened around the note
        // instead.
        EXPECT_EQ(text.find("[bash cut]"), std::string::npos);
        // The search goes on from the end of the note just found, so the notes must appear in
        // order and one cannot be counted twice.
        size_t at = 0;
        for (const std::string& kept : c.notes) {
            at = text.find(kept, at);
            ASSERT_NE(at, std::string::npos);
            at += kept.size();
        }
        EXPECT_TRUE(text.starts_with("hhhh")) << text.substr(0, 20);
        EXPECT_TRUE(text.ends_with((c.notes.size() == 1 ? "tttt" : "TTTT") + c.status));
    }
    // A character is never split where the text was shortened.
    const std::string accented = "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9";
    std::string output;
    for (int i = 0; i < 2000; ++i)
        output += accented;
    output += note;
    for (int i = 0; i < 2000; ++i)
        output += accented;
    // The limit is one byte above the fixed cap, so the cap of 16,384 still decides.
    const std::string text = compose_result_text(output, "", "", 16'385, services);
    EXPECT_LE(text.size(), 16'384u);
    EXPECT_NE(text.find(note), std::string::npos);
    EXPECT_TRUE(quarnel::text::utf8_is_valid(text));
    // Output whose notes alone do not fit is cut as any other.
    EXPECT_NE(compose_result_text("a" + note + "b", "", "", 50, services).find("[bash cut]"), std::string::npos);
}

TEST(ShellResultText, HandOffPollWaitsThreeSecondsForMessagesButNotForCtrlB)
{
    bool ctrl_b = false, message = false, letter = false;
    // The callbacks read the flags by reference, so the test can change what the next poll sees
    // without building a new context.
    CommandPollContext context{.background_requested = [&] { return ctrl_b; },
                               .messages_waiting = [&] { return message; },
                               .letters_waiting = [&] { return letter; },
                               .turn_cancelled = [] { return false; }};
    // The state carries the moment a message was first seen from one poll to the next, so one
    // command needs the same state for all its polls.
    HandoffPollState state;
    const auto t0 = JobClock::now();
    EXPECT_FALSE(handoff_poll(state, context, t0));
    message = true;
    EXPECT_FALSE(handoff_poll(state, context, t0 + 1s));
    // The wait runs from the poll that first saw the message, at 1 s, not from the start. At 3.9 s
    // only 2.9 s have passed; at 4 s the three are full.
    EXPECT_FALSE(handoff_poll(state, context, t0 + 3900ms));
    EXPECT_TRUE(handoff_poll(state, context, t0 + 4s));
    EXPECT_EQ(state.handoff_reason, HandoffReason::PersonWrote);

    // A fresh state starts its own wait, so the letter seen at t0 is due at exactly 3 s.
    HandoffPollState letters;
    message = false;
    letter = true;
    EXPECT_FALSE(handoff_poll(letters, context, t0));
    EXPECT_TRUE(handoff_poll(letters, context, t0 + 3s));
    EXPECT_EQ(letters.handoff_reason, HandoffReason::PeerLetter);

    HandoffPollState pressed;
    ctrl_b = true;
    // The key press acts on the first poll, and it is the reason given although a letter is
    // waiting too.
    EXPECT_TRUE(handoff_poll(pressed, context, t0));
    EXPECT_EQ(pressed.handoff_reason, HandoffReason::CtrlB);
    EXPECT_FALSE(turn_cancelled_check(context));
}

TEST(ShellResultText, HandOffAnnouncementsAreRecognised)
{
    HandoffPollState state;
    state.handoff_reason = HandoffReason::CtrlB;
    // With the limit flag false, the text comes from the state's reason and the limit kind is not
    // mentioned.
    const std::string by_key = background_handoff_text(state, LimitKind::SessionCeiling, 3, 812, false, 0, 0);
    EXPECT_EQ(by_key, "the person sent the command to the background (Ctrl+B): it goes on as job 3 (process group 812); "
                      "job_output 3 reads what it prints from here on, job_stop 3 stops it, and you will be told when it ends");
    // With the flag true the limit kind decides the wording, even though the state still says
    // Ctrl+B.
    const std::string ceiling = background_handoff_text(state, LimitKind::SessionCeiling, 3, 812, true, 120, 0);
    EXPECT_EQ(ceiling, "the command still ran at the session's ceiling of 120 s (bash_timeout), so it goes on in the "
                       "background as job 3 (process group 812): job_output 3 reads what it prints from here on, job_stop 3 "
                       "stops it, and you will be told when it ends");
    // The half second arrives in nanoseconds, so the limit reads 1500 ms rather than a rounded
    // number of seconds.
    const std::string asked = background_handoff_text(state, LimitKind::AskedTimeout, 3, 812, true, 1, 500'000'000);
    EXPECT_TRUE(asked.starts_with("the command still ran at the 1500 ms you asked for (timeout_ms), so it goes on"));
    const std::string after = background_handoff_text(state, LimitKind::ForegroundLimit, 3, 812, true, 2, 0);
    EXPECT_EQ(after, "the command still ran after 2 s, so it goes on in the background as job 3 (process group 812) and you "
                     "will be told when it ends: go on with work that does not depend on it. job_output 3 reads what it "
                     "prints from here on, job_stop 3 stops it; a timeout_ms of your own keeps a command in the foreground "
                     "that long");
    for (const std::string& text : {by_key, ceiling, asked, after})
        EXPECT_TRUE(is_background_handoff_result(text)) << text;
    state.handoff_reason = HandoffReason::PersonWrote;
    EXPECT_TRUE(is_background_handoff_result(background_handoff_text(state, LimitKind::SessionCeiling, 1, 2, false, 0, 0)));
    // A job made from a leftover process also names a job and a process group, so recognition
    // cannot rest on those words. The next line shows that the opening words of an announcement
    // alone are not enough either.
    EXPECT_FALSE(is_background_handoff_result("a process it left running is job 3 (process group 812)"));
    EXPECT_FALSE(is_background_handoff_result("the command still ran after 2 s"));
}

TEST(ShellResultText, RunningJobsNote)
{
    const ResultTextServices services = result_text_services();
    auto table = std::make_shared<JobTable>();
    table->log_dir_state = JobTable::LogDirState::None;
    const auto now = JobClock::now();
    EXPECT_FALSE(running_jobs_note(*table, now, now, services).has_value());

    job_register(table, 1, "npm run dev", 0, false, std::nullopt);
    job_register(table, 2, "done", 0, false, std::nullopt);
    // Job 2 has ended, so the note must leave it out.
    job_mark_ended(*table, 2, 0);
    job_output_append(JobSink{.table = table, .id = 1}, "listening on 3000\n");
    {
        // Records are changed under the table's lock, as the job functions share them. Moving the
        // start time back gives the job an age without waiting.
        std::lock_guard guard(table->lock);
        table->records[0].started_at = now - 10s;
    }
    // The work began 5 s ago and the job 10 s ago, which makes it a job from before this work.
    const auto note = running_jobs_note(*table, now - 5s, now, services);
    ASSERT_TRUE(note);
    EXPECT_EQ(*note, "<note from=\"quarnel\">background jobs still running as this work ends:\n"
                     "job 1 (npm…) · running · 10 s · started before this work · last line: listening on 3000\n"
                     "Stop with job_stop the jobs this work left behind and no longer needs; keep a job started before it "
                     "unless it is clearly a leftover; for each job you keep, say why.</note>");
    {
        std::lock_guard guard(table->lock);
        // One second past five minutes, enough to add the check at the end of the note.
        table->records[0].started_at = now - 301s;
    }
    const auto long_note = running_jobs_note(*table, now - 400s, now, services);
    ASSERT_TRUE(long_note);
    EXPECT_TRUE(long_note->ends_with("\n5-min check — is everything ok? Check recent output with job_output to be sure "
                                     "nothing is hung or waiting on input; call job_stop if stuck or no longer needed, or "
                                     "confirm briefly if healthy.</note>"));
    // The work now began 400 s ago, before the job at 301 s. The search covers the whole note, so
    // the advice about keeping earlier jobs has to be gone along with the label on the job's line.
    EXPECT_EQ(long_note->find("started before"), std::string::npos);
}
