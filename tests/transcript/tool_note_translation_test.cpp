// The Russian display of tool notes: phrases replaced in table order, job notes and the log line
// after them translated alone, and an ssh result's remote output left exactly as it came.
#include "transcript/tool_note_translation.h"

#include <gtest/gtest.h>

namespace quarnel::transcript {
namespace {

const std::string JOB_NOTE = "the command still ran after 2m, so it goes on in the background as job 4 (process group 99) "
                             "and you will be told when it ends: go on with work that does not depend on it. job_output 4 "
                             "reads what it prints from here on, job_stop 4 stops it; a timeout_ms of your own keeps a "
                             "command in the foreground that long";
const std::string JOB_NOTE_RU = "команда всё ещё выполняется спустя 2m, поэтому продолжается в фоне как задача 4 (группа "
                                "процессов 99), и вам скажут, когда она закончится: продолжайте работу, которая от неё не "
                                "зависит. job_output 4 читает, что она печатает дальше, job_stop 4 останавливает её; свой "
                                "timeout_ms держит команду на переднем плане столько времени";

TEST(ToolNoteTranslation, EnglishLeavesEveryTextAsItCame)
{
    EXPECT_EQ(translate_tool_phrases(false, "refused: host x"), std::nullopt);
    EXPECT_EQ(translate_job_notes(false, JOB_NOTE), std::nullopt);
    EXPECT_EQ(translate_ssh_output(false, "(timed out"), std::nullopt);
}

TEST(ToolNoteTranslation, PhrasesAreReplacedInTableOrderEveryTime)
{
    EXPECT_EQ(translate_tool_phrases(true, "`host` names more than 16 hosts, or one of them twice"),
              "в `host` больше 16 хостов либо один назван дважды");
    // The session's ceiling goes before the shorter phrase it begins with.
    EXPECT_EQ(translate_tool_phrases(true, "the command still ran at the session's ceiling of 1h"),
              "команда всё ещё выполняется на пределе сессии в 1h");
    EXPECT_EQ(translate_tool_phrases(true, "log: a\nlog: b"), "лог: a\nлог: b");
    EXPECT_EQ(translate_tool_phrases(true, "nothing known here"), std::nullopt);
}

TEST(ToolNoteTranslation, OnlyJobNotesAndTheLogLineAfterOneAreTranslated)
{
    const std::string output = "total 0 in /tmp\n" + JOB_NOTE + "\nlog: /r/jobs/4.log\nlog: not ours";
    EXPECT_EQ(translate_job_notes(true, output), "total 0 in /tmp\n" + JOB_NOTE_RU + "\nлог: /r/jobs/4.log\nlog: not ours");
    // Without a job note, not even a known phrase in the output is touched.
    EXPECT_EQ(translate_job_notes(true, "refused: host x\nlog: y"), std::nullopt);
}

TEST(ToolNoteTranslation, AnSshResultKeepsTheRemoteOutput)
{
    const std::string output = "whatever the host printed in /srv\n  the local path is theirs: unreachable.\n"
                               "(timed out here only: the remote command was NOT stopped and may still be running on the "
                               "host; stop it yourself with another ssh_run, e.g. `pkill`)";
    // The remote lines stand first and keep every phrase; the program's line opens with one of its own.
    const std::optional<std::string> shown = translate_ssh_output(true, output);
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, "whatever the host printed in /srv\n  the local path is theirs: unreachable.\n"
                      "(время истекло только здесь: удалённая команда НЕ остановлена и может ещё выполняться на хосте; "
                      "остановите её сами другим ssh_run, например `pkill`)");
    EXPECT_EQ(translate_ssh_output(true, "a remote line in /etc\nexit status of theirs"), std::nullopt);
    EXPECT_EQ(translate_ssh_output(true, "the copy was not made: `/x` is not absolute"),
              "копия не сделана: `/x` — не абсолютный путь");
}

// The person's own command: only the job line the program added at the end is translated; a
// command that printed the same words keeps them, and English shows everything as it came.
TEST(ToolNoteTranslation, APersonsCommandHasOnlyItsJobLineTranslated)
{
    const std::string sent = "it goes on in the background as job 3 (process group 812) \xc2\xb7 /jobs";
    const std::string left = "a process it left running is job 3 (process group 812); job_output 3 reads what it prints, "
                             "job_stop 3 stops it, and you will be told when it ends";
    struct Case {
        std::string printed;
        bool russian;
        std::string shown;
    } cases[] = {
        {"early\n" + sent + "\n", true, "early\nкоманда продолжается в фоне как задача 3 (группа процессов 812) \xc2\xb7 /jobs\n"},
        {left, true, "оставленный командой процесс — задача 3 (группа процессов 812); job_output 3 читает, что она печатает, "
                     "job_stop 3 останавливает её, и вам скажут, когда она закончится"},
        {sent + "\nlast line of its own", true, sent + "\nlast line of its own"},
        {"early\n" + sent, false, "early\n" + sent},
        {"", true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(person_command_output_localized(c.russian, c.printed), c.shown) << c.printed;
}

} // namespace
} // namespace quarnel::transcript
