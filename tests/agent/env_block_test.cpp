// The environment block at the end of the system prompt and its update in place.
#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/env_block.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

TEST(EnvBlock, TextNamesTheDirectoryRepositoryShellAndDate)
{
    EXPECT_EQ(env_block_text("/work/p", std::filesystem::path("/work"), 0, "/bin/bash"),
              "<env>\nWorking directory: /work/p\nGit repository: yes, its root is /work\nPlatform: linux (commands "
              "run in /bin/bash)\nToday's date: 1970-01-01\n</env>");
    // 2024-03-05 12:00 UTC
    EXPECT_EQ(env_block_text("/tmp", std::nullopt, 1709640000, "bash"),
              "<env>\nWorking directory: /tmp\nGit repository: no\nPlatform: linux (commands run in bash)\n"
              "Today's date: 2024-03-05\n</env>");
    EXPECT_NE(env_block_text("/tmp", std::nullopt, 951782400, "bash").find("2000-02-29"), std::string::npos);
}

TEST(EnvBlock, Lines)
{
    EXPECT_TRUE(env_block_line("Working directory: "));
    EXPECT_TRUE(env_block_line("</env>"));
    EXPECT_FALSE(env_block_line("Platform:"));
    EXPECT_FALSE(env_block_line("Working directory:"));
    EXPECT_FALSE(env_block_line(" <env>"));
}

TEST(EnvBlock, BlockIsReplacedInPlace)
{
    AgentState agent;
    agent.model_record.system_prompt = "rules";
    const std::string day1 = env_block_text("/p", std::nullopt, 0, "bash");
    const std::string day2 = env_block_text("/p", std::nullopt, 86400, "bash");
    agent_set_env_block(agent, day1);
    EXPECT_EQ(agent_turn_scratch(agent).assembly.env_block, day1) << "the first block is only kept";
    agent.model_record.system_prompt = "rules\n\n" + day1 + "\n\ntail";
    agent_set_env_block(agent, day1);
    EXPECT_EQ(agent.model_record.system_prompt, "rules\n\n" + day1 + "\n\ntail");
    agent_set_env_block(agent, day2);
    EXPECT_EQ(agent.model_record.system_prompt, "rules\n\n" + day2 + "\n\ntail");

    // A prompt that no longer holds the block gets the new one appended after a blank line.
    agent.model_record.system_prompt = "edited";
    agent_set_env_block(agent, "junk line\n" + day1 + "\nmore junk");
    EXPECT_EQ(agent.model_record.system_prompt, "edited\n\n" + day1);
    // Nothing given and no rebuild pending: nothing changes.
    agent_set_env_block(agent, std::nullopt);
    EXPECT_EQ(agent_turn_scratch(agent).assembly.env_block, day1);
}

} // namespace
} // namespace quarnel::agent
