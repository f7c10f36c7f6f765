// The CI build's precompiled header for the tests of the libraries from app up: test.h and the
// project headers that at least seven in ten of their unity batches include (as upper.h, chosen
// from the test batches' own includes).
#pragma once

#include "test.h"

#include "agent/journal/records/lean_record.h"
#include "agent/skills/catalog.h"
#include "agent/turn_records.h"
#include "ai/http/deadline.h"
#include "app/app_effect.h"
#include "app/fwd.h"
#include "app/models/models_state.h"
#include "session/app_event.h"
#include "state/zone/zone.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "text/ascii.h"
#include "tools/dispatch/tool_outcome.h"
