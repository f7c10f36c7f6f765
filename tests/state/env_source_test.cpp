/*
 * Checks the two sources of environment variables: one reads the real process environment, the
 * other only the map it was given. Both tell an unset variable from an empty one, while the
 * helpers env_is_set and env_non_empty treat empty as missing.
 */
#include "state/env_source.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace quarnel;
using namespace quarnel::state;

TEST(EnvSource, ProcessEnvReadsSetEmptyAndUnsetVariables)
{
    ::setenv("QUARNEL_TEST_ENV_SET", "value", 1);
    ::setenv("QUARNEL_TEST_ENV_EMPTY", "", 1);
    ::unsetenv("QUARNEL_TEST_ENV_UNSET");
    ProcessEnv env;
    EXPECT_EQ(env.var("QUARNEL_TEST_ENV_SET"), "value");
    EXPECT_EQ(env.var("QUARNEL_TEST_ENV_EMPTY"), "");
    EXPECT_EQ(env.var("QUARNEL_TEST_ENV_UNSET"), std::nullopt);
    // The variable exists, as the empty string above shows, but an empty value counts as not set.
    EXPECT_FALSE(env_is_set(env, "QUARNEL_TEST_ENV_EMPTY"));
    EXPECT_TRUE(env_is_set(env, "QUARNEL_TEST_ENV_SET"));
    // Names that can never be set must not reach getenv as a shorter name.
    EXPECT_EQ(env.var(std::string_view("QUARNEL_TEST_ENV_SET\0X", 22)), std::nullopt);
    EXPECT_EQ(env.var(""), std::nullopt);
}

TEST(EnvSource, InjectedEnvNeverConsultsTheProcessEnvironment)
{
    ::setenv("QUARNEL_TEST_ENV_ONLY_PROCESS", "process", 1);
    InjectedEnv env(InjectedEnv::Vars{{"HOME", "/home/task"}, {"EMPTY", ""}});
    EXPECT_EQ(env.var("HOME"), "/home/task");
    EXPECT_EQ(env.var("QUARNEL_TEST_ENV_ONLY_PROCESS"), std::nullopt);
    EXPECT_EQ(env_non_empty(env, "EMPTY"), std::nullopt);
    EXPECT_EQ(env_non_empty(env, "HOME"), "/home/task");
}

TEST(EnvSource, CloneOutlivesTheOriginal)
{
    std::unique_ptr<EnvSource> clone;
    {
        InjectedEnv env(InjectedEnv::Vars{{"A", "1"}});
        // The clone has to own its variables, since env is destroyed at the end of this block.
        clone = env.clone_box();
    }
    EXPECT_EQ(clone->var("A"), "1");
    EXPECT_EQ(ProcessEnv().clone_box()->var("QUARNEL_TEST_ENV_NEVER_SET_X"), std::nullopt);
}
