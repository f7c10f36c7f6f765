// transcript/tool_note_translation.h: the Russian display of tool results that stay English for
// the model: the ssh tools' refusals, failures and notes and the notes that a shell command went
// on as a background job, translated phrase by phrase for the transcript only. Pure functions,
// any thread; `translate` is state::lang_translates_now() of the caller.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::transcript {

// Every phrase of the tool phrase table, in table order, replaced throughout; none when the flag
// is clear or no phrase occurs (the caller keeps its text).
std::optional<std::string> translate_tool_phrases(bool translate, std::string_view text);

// Only the lines that are job notes, and a "log: " line right after one, translated; none when
// the flag is clear or no line is a job note.
std::optional<std::string> translate_job_notes(bool translate, std::string_view text);

// The program's own lines of an ssh tool's output translated, the remote side's left as they
// came: a line is the program's when it opens with a phrase that opens one of its messages, or is
// a job note or the "log: " line after one. None when the flag is clear or nothing changed.
std::optional<std::string> translate_ssh_output(bool translate, std::string_view text);

// A shell tool's result with its job notes in the UI language when the flag is set (the text as
// it came otherwise).
std::string job_notices_localized(bool russian, std::string_view text);

// What the person's own `!` command printed, its last line in the UI language when the program
// wrote it (the job the command became); the command's own lines are never touched.
std::string person_command_output_localized(bool russian, std::string_view printed);

// A shell tool's result as the person reads it: `bash` with its job notes translated, `ssh_run`
// with the program's own lines as well (the job notes among them); the text as it came for any
// other tool or when the flag is clear.
std::string shell_result_localized(bool russian, std::string_view tool, std::string_view text);

// The head line's explanation of a failed ssh tool call in the UI language: the program's own
// lines of the reason translated, the remote side's left as they came.
std::string ssh_failure_explain(bool russian, std::string_view reason);

} // namespace quarnel::transcript
