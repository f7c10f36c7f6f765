// app/fact_form.h: the memory window's fact form: its one-line fields, the form for a new fact
// and for one read from the store, and the save it becomes. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/memory/fact_ops.h"
#include "app/memory_window_state.h"

namespace quarnel::app {

struct AppState;

// A field holding the text made terminal-safe with every control turned into a space, the
// cursor at its end; the limit is not applied to it.
FormTextField form_text_field_new(size_t limit, std::string_view initial);
// Inserts a typed character at the cursor; controls and a full field take nothing.
bool form_text_field_insert(FormTextField& field, char32_t code_point);

// An empty form (source "person", focus on the key) for a new fact in the scope.
FactForm fact_form_new(bool global);
// A form on a stored fact: its text on one line, focus on the text.
FactForm fact_form_from_fact(bool global, std::string_view key, uint32_t revision, std::string_view text,
                             std::string_view source);
// A form on the fact of a row, read from the store; from the row itself when the store no
// longer holds it.
FactForm fact_form_edit(AppState& state, size_t row);

// The save the form asks for: trimmed fields, the fact it was read at, the revision it may
// write over, and the scope it goes into.
agent::MemorySaveRequest memory_form_request_build(const FactForm& form);

} // namespace quarnel::app
