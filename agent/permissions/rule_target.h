// agent/permissions/rule_target.h: the rule grammar's view of a call target; pure, any thread.
#pragma once

#include "agent/permissions/call_target.h"
#include "agent/permissions/rules/rule_grammar.h"

namespace quarnel::agent {

// The rule grammar's form of a call target (a path target carries the touched path).
RuleTarget rule_target_of(const CallTarget& target);

} // namespace quarnel::agent
