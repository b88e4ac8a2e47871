// --mqtt and its options as the program takes them: MqttOptionsPosix.cpp,
// and MqttOptionsWin32.cpp for the Windows build, which has no MQTT (Debian
// has no Windows build of libmosquitto).
#pragma once

#include <string>

#include "CallRecorder.h"
#include "MqttSettings.h"
#include "SourceLines.h"

namespace tolvane::announce::mqtt {

// The options, as --help describes them.
std::string MqttOptionsHelp();

// Takes `option` (one of them) with its `value` into `settings`.  False with
// a one-line reason in `error`.
bool TakeMqttOption(const std::string &option, const std::string &value, MqttSettings &settings,
                    std::string &error);
// Once every option is read: false with the reason when they do not go
// together.
bool CheckMqttOptions(const MqttSettings &settings, std::string &error);

class Broker;

// This desk's calls on the broker.
class Publishing {
public:
    virtual ~Publishing() = default;
    // Where the call log tells of the calls.
    virtual CallObserver &Calls() = 0;
    // The connection, shared with what follows other desks' calls
    // (sources/follow/), and what it was started with.
    virtual Broker &Connection() = 0;
    virtual const MqttSettings &Settings() const = 0;
    // This desk's node: --mqtt-node, else the host name's.
    virtual const std::string &Node() const = 0;
    // At exit, once the last call has ended: "offline", a goodbye, and the
    // connection's thread ended; waits two seconds at most.
    virtual void Stop() = 0;
};

// The publisher `settings` ask for (null, with no error, when they name no
// broker), its connection started; never destroyed.  Null with the reason
// in `error` when it cannot be: the credentials file is wrong, libmosquitto
// cannot be set up.  A warning goes to `lines` when a password would cross
// the network without TLS.
Publishing *StartPublishing(const MqttSettings &settings, const std::string &version,
                            SourceLines lines, std::string &error);

// What StartPublishing started; null before, or when nothing was.
Publishing *RunningPublishing();

}  // namespace tolvane::announce::mqtt
