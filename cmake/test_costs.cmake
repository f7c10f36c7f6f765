# cmake/test_costs.cmake: the seconds one ctest shard of each test binary takes, the mean of its
# shards in one run of the test command on 2 cores (scripts/test.sh, -j4). ctest starts the
# costliest shards first. Without these a fresh clone, which has no cost data of its own yet,
# starts the shards in the order they are declared, and the terminal and command-line shards,
# the longest, come last and stretch the end of the run. Only the order counts: measure again
# (build/ci/Testing/Temporary/CTestCostData.txt after a full run holds each shard's mean) when
# the suite has changed much. A binary not listed costs 0 and starts among the last.
set(QUARNEL_TEST_COST_test_tui 46)
set(QUARNEL_TEST_COST_test_cli 33)
set(QUARNEL_TEST_COST_test_ai 8.5)
set(QUARNEL_TEST_COST_test_json 8.4)
set(QUARNEL_TEST_COST_test_agent 6.6)
set(QUARNEL_TEST_COST_test_mcp 5.9)
set(QUARNEL_TEST_COST_test_tools 4.9)
set(QUARNEL_TEST_COST_test_console 4.8)
set(QUARNEL_TEST_COST_test_accounts 4.5)
set(QUARNEL_TEST_COST_test_lean 4.1)
set(QUARNEL_TEST_COST_test_text 3.4)
set(QUARNEL_TEST_COST_test_state 2.7)
set(QUARNEL_TEST_COST_test_render 2.4)
set(QUARNEL_TEST_COST_test_turn 1.6)
set(QUARNEL_TEST_COST_test_platform 1.5)
set(QUARNEL_TEST_COST_test_session 1.0)
set(QUARNEL_TEST_COST_test_keys 1.0)
set(QUARNEL_TEST_COST_test_screen 0.4)
set(QUARNEL_TEST_COST_test_app 0.4)
set(QUARNEL_TEST_COST_test_transcript 0.3)
set(QUARNEL_TEST_COST_test_rpc 0.3)
