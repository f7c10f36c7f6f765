// core/agent/agent_state.h: the session's agent record, lent to one run at a time; the thread
// holding the loan is the only one that touches it, except the shared stop flag. The record is
// the one the turn switch already keeps; this header names it for the turn driver.
#pragma once

#include "core/agent/exchange_observations.h"
#include "core/toolexec/agent_state.h"
