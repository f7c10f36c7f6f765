#include "turn/finish_notes.h"

namespace quarnel::turn {

void FinishNotes::before_event(std::string&) {}

void FinishNotes::after_event(std::string&) {}

} // namespace quarnel::turn
