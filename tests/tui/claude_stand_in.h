// tests/tui/claude_stand_in.h: the UI started on a claude-code session whose claude is the
// stand-in (fake_claude.py through QUARNEL_CLAUDE), scripted and logging in the test's own folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {

inline const std::string FAKE_CLAUDE = QUARNEL_SOURCE_DIR "/tests/cli/oneshot/fake_claude.py";

// Where the stand-in logs what it was started with and sent (argv.json, in.jsonl, events.jsonl).
inline std::filesystem::path claude_stand_in_log(const TmuxQuarnel& q) { return q.dir() / "claude-log"; }

// A start on claude-sonnet-5@claude-code, `cols` wide and 40 rows high, the stand-in playing
// `script` (its JSON); the script is written and the log folder made here.
inline TmuxStart claude_stand_in_start(const TmuxQuarnel& q, const std::string& script, uint16_t cols)
{
    std::filesystem::create_directories(claude_stand_in_log(q));
    std::ofstream(q.dir() / "script.json") << script;
    TmuxStart start;
    start.cols = cols;
    start.rows = 40;
    start.args = {"--model", "claude-sonnet-5@claude-code"};
    start.env = {{"QUARNEL_CLAUDE", FAKE_CLAUDE},
                 {"FAKE_CLAUDE_LOG", claude_stand_in_log(q).string()},
                 {"FAKE_CLAUDE_SCRIPT", (q.dir() / "script.json").string()}};
    return start;
}

} // namespace quarnel::test
