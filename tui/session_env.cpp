/*
 * Keeps one process-wide session id behind a mutex: each export replaces the id before it, and
 * readers get their own copy.
 */
#include "tui/session_env.h"

#include <mutex>

namespace quarnel::tui {

namespace {

std::mutex g_mutex;
std::optional<std::string> g_session_id;

} // namespace

void session_export_env(std::string_view session_id)
{
    const std::lock_guard lock(g_mutex);
    g_session_id = std::string(session_id);
}

std::optional<std::string> session_exported_id()
{
    const std::lock_guard lock(g_mutex);
    return g_session_id;
}

} // namespace quarnel::tui
