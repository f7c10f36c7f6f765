/*
 * Turns the build's QUARNEL_RELEASE_PUBLIC_KEY macro into a constant the update check reads.
 */
#include "agent/update/release_key.h"

#ifndef QUARNEL_RELEASE_PUBLIC_KEY
#define QUARNEL_RELEASE_PUBLIC_KEY ""
#endif

namespace quarnel::agent {

std::string_view release_public_key() { return QUARNEL_RELEASE_PUBLIC_KEY; }

} // namespace quarnel::agent
