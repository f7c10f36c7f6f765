// session/run/account/outside_homes.cpp: the installed readers of the outside agents' homes.
#include "session/run/account/outside_homes.h"

#include "platform/installed.h"

namespace quarnel::session {
namespace {

platform::Installed<OutsideHomeReaders> g_outside_readers;

OutsideHomeReaders outside_installed()
{
    return g_outside_readers.get();
}

} // namespace

void outside_home_readers_install(OutsideHomeReaders readers)
{
    g_outside_readers.set(std::move(readers));
}

Result<CodexHomeListing> codex_home_listing(const state::EnvSource& env)
{
    const OutsideHomeReaders readers = outside_installed();
    if (!readers.codex)
        return std::unexpected(Error::not_available("reading the Codex home's profiles and accounts"));
    return readers.codex(env);
}

Result<AgyListing> agy_listing(const state::EnvSource& env)
{
    const OutsideHomeReaders readers = outside_installed();
    if (!readers.agy)
        return std::unexpected(Error::not_available("reading the agy-cli accounts registry"));
    return readers.agy(env);
}

} // namespace quarnel::session
