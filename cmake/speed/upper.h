// The CI build's precompiled header for the libraries from app up (app, transcript, screen, keys,
// tui, cli): the standard headers and the project headers that most of their unity batches
// include, parsed once per build instead of once per batch. Only targets that already depend on
// the app library take it, so it holds nothing from above their layer. The optimised build keeps
// std.h alone: it compiles each file on its own, which is where a missing include must fail.
// Chosen as the headers at least seven in ten of these libraries' batches include, less those
// another of them includes. With upper_test.h the upper batches took 937 instead of 1,118
// CPU-seconds of a cold CI build, the two headers' own compiles included (35).
#pragma once

#include "std.h"

#include "agent/journal/records/lean_record.h"
#include "agent/turn_records.h"
#include "ai/http/deadline.h"
#include "app/background_windows_state.h"
#include "app/command_table.h"
#include "app/frame_state.h"
#include "app/models/models_state.h"
#include "app/notes_bridge.h"
#include "app/notices.h"
#include "platform/wall_clock.h"
#include "session/app_event.h"
#include "state/zone/zone.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/dispatch/tool_outcome.h"
#include "tools/git/git_errand.h"
