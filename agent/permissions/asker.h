// agent/permissions/asker.h: the interface through which a permission check asks the person, and
// the shared slot a front end installs its asker into; the slot may be used from any thread.
#pragma once

#include "agent/permissions/decision.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace quarnel::agent {

// Answers whether the turn that asks was interrupted; an asker may poll it while it waits.
using InterruptedTest = std::function<bool()>;

// A front end's way to put a question to the person (the terminal UI, the JSON-RPC server, a
// task child). `ask` blocks until the person answers or the turn is interrupted; `can_ask` says
// whether a person can be asked now. Destroying the asker releases what it holds.
class PermissionAsker {
public:
    virtual ~PermissionAsker() = default;
    virtual PermissionAnswer ask(const PermissionQuestion& question, const InterruptedTest& interrupted) = 0;
    virtual bool can_ask() const = 0;
};

// The place a front end installs its asker, shared between a session's permission state, the
// front end and the turns. Asking holds the lock for the whole question, so two turns cannot ask
// through the same slot at once; the two flags are read without it.
class SharedAskerSlot {
public:
    bool can_ask() const { return m_can_ask.load(); }
    bool installed() const { return m_installed.load(); }

private:
    friend void permit_install_asker(SharedAskerSlot& slot, std::unique_ptr<PermissionAsker> asker);
    friend PermissionAnswer shared_asker_ask(SharedAskerSlot& slot, const PermissionQuestion& question,
                                             const InterruptedTest& interrupted);

    std::mutex m_lock;
    std::unique_ptr<PermissionAsker> m_asker;
    std::atomic<bool> m_can_ask = false; // the asker's answer when it was installed
    std::atomic<bool> m_installed = false;
};

// Installs `asker` in the slot, releasing the one it replaces; its `can_ask` answer is asked
// before the lock is taken and kept with it. A null asker empties the slot.
void permit_install_asker(SharedAskerSlot& slot, std::unique_ptr<PermissionAsker> asker);

// Puts the question to the installed asker under the slot's lock; an empty slot answers Deny
// with an empty text.
PermissionAnswer shared_asker_ask(SharedAskerSlot& slot, const PermissionQuestion& question,
                                  const InterruptedTest& interrupted);

// The can-ask answer stored at install time, without locking.
inline bool shared_asker_can_ask(const SharedAskerSlot& slot)
{
    return slot.can_ask();
}

} // namespace quarnel::agent
