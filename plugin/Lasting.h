// Module state that a thread may still touch while the process ends: a
// worker finishing its last steps, a host thread waiting in Ring(0), a host
// callback that calls exit.  It is built when the module is loaded and never
// destroyed at process exit.  Only when the module is unloaded while the
// process goes on (no worker can be running then: each keeps the module
// loaded until its last instruction) is it destroyed with the module's other
// statics, so that loading the module again and again keeps nothing behind.
#pragma once

#include "platform/Edge.h"

namespace tolvane {

template <class T>
class Lasting {
public:
    Lasting() : m_object(new T) {}
    ~Lasting()
    {
        if (!edge::ProcessIsEnding()) {
            delete m_object;
        }
    }
    Lasting(const Lasting &) = delete;
    Lasting &operator=(const Lasting &) = delete;

    T &operator*() const { return *m_object; }
    T *operator->() const { return m_object; }

private:
    T *const m_object;
};

}  // namespace tolvane
