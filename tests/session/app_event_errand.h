// tests/session/app_event_errand.h: the errand result of one type inside a posted event, for
// tests that read what a background read handed the UI.
#pragma once

#include <variant>

#include "session/app_event.h"

namespace quarnel::session {

// The errand result of type T inside an event, or null.
template <class T>
const T* app_event_errand(const AppEvent& event)
{
    const auto* errand = std::get_if<AppEventErrandDone>(&event);
    return errand ? std::get_if<T>(&errand->result) : nullptr;
}

} // namespace quarnel::session
