// One ssh child run with its standard input fed from here: a run that goes on as a job of the
// session comes back when it is set aside, whatever is still to be written into it.
#include "platform/env.h"
#include "platform/signals.h"
#include "tests/support/temp_dir.h"
#include "tools/jobs/job_table.h"
#include "tools/jobs/job_threads.h"
#include "tools/ssh/run_captured.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quarnel::tools {
namespace {

TEST(SshRunCaptured, ARunSetAsideComesBackWhileItsInputIsStillUnread)
{
    platform::sigpipe_ignore();
    const quarnel::test::TempDir dir;
    const std::filesystem::path ended = dir / "ended";
    platform::SpawnRequest request;
    request.program = "/bin/sh";
    // It never reads its input, and says when it ends.
    request.args = {"-c", "sleep 8; : > '" + ended.string() + "'"};
    request.env = platform::process_environment();
    auto table = std::make_shared<JobTable>();
    SshCallLimits limits;
    limits.job = HandoffConfig{.table = table, .poll = [] { return true; }, .mode = HandoffMode::OnRequest};
    // Far more than a pipe holds: most of it stays unwritten while the command runs.
    const auto ran = ssh_run_captured(request, std::string(4 << 20, 'x'), limits);
    ASSERT_TRUE(ran.has_value()) << ssh_failure_text(ran.error());
    ASSERT_TRUE(ran->job.has_value());
    EXPECT_FALSE(std::filesystem::exists(ended)) << "the call came back only once its command had ended";
    (void)job_terminate(table, ran->job->first);
    jobs_wind_down(table);
}

} // namespace
} // namespace quarnel::tools
