// tests/tui/memory_cli.h: `quarnel memory ...` run beside a terminal test's session, in the
// session's own home, data and configuration folders, so it reads and writes the same facts.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {

// `quarnel memory ARGS`.
inline ProgramOutput memory_cli(const TmuxQuarnel& q, const std::vector<std::string>& args)
{
    ProgramRun run;
    run.args = {"memory"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.env = {{"HOME", (q.dir() / "home").string()},
               {"XDG_DATA_HOME", (q.dir() / "data").string()},
               {"QUARNEL_CONFIG_DIR", q.config_dir().string()}};
    run.cwd = q.work_dir().string();
    return run_quarnel(run);
}

// `quarnel memory list`'s output; the run must succeed.
inline std::string memory_list(const TmuxQuarnel& q)
{
    const ProgramOutput out = memory_cli(q, {"list"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return out.out;
}

} // namespace quarnel::test
