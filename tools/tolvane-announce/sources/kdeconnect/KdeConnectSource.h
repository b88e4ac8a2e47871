// The KDE Connect source: the calls of the phones paired with the desktop,
// as KDE Connect's daemon relays them on the session D-Bus.  Its telephony
// plug-in sends each device's call events as the signal callReceived(event,
// number, contactName) of org.kde.kdeconnect.device.telephony, from the
// device's object /modules/kdeconnect/devices/ID/telephony: "ringing"
// starts a call, "talking" (answered on the phone) and "missedCall" end it.
// Not every phone tells an end, so a call that has not rung again for the
// timeout is forgotten (recorded as missed).  The call's line is the
// device's name, read from the daemon once per call with a bounded wait.
//
// Everything on the bus is done on the source's own thread (Run), in a main
// context of its own, through GLib's GDBus, on a private connection made
// with a bounded wait; without a session bus that is said once and it is
// tried again now and then.  Native builds only.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "CallSource.h"
#include "Registry.h"
#include "SourceLines.h"

namespace tolvane::announce::kdeconnect {

// This source's entry in the registry (Plugin.cpp).
extern const SourcePlugin kPlugin;

// The most bytes kept of each text of a signal; the relay's texts are a
// stranger's (the phone's, and whoever else can send on the bus).
constexpr std::size_t kDeviceKept = 128;
constexpr std::size_t kNumberKept = 64;
constexpr std::size_t kNameKept = 256;
// The most calls followed at once: past it the one that rang longest ago is
// forgotten.
constexpr std::size_t kMostCalls = 64;

class KdeConnectSource : public CallSource {
public:
    // `timeoutSeconds`: how long a call that does not ring again is kept.
    KdeConnectSource(unsigned timeoutSeconds, SourceLines lines);

    const char *Name() const override { return kPlugin.name; }
    int Run(CallSink &sink) override;
    void Stop() override;

private:
    using Clock = std::chrono::steady_clock;
    enum class End { kNone, kAnswered, kMissed };
    struct Call {
        std::string id;
        std::string device;
        std::string number;
        std::string contact;       // the phone's name for the caller
        std::uint64_t serial = 0;  // which call of this device and number
        Clock::time_point until;   // forgotten then, unless it rings again
        bool reported = false;     // the sink knows it (its line has been read)
        End end = End::kNone;      // how it ended while its line was read
    };

    static void Received(GDBusConnection *bus, const gchar *sender, const gchar *path,
                         const gchar *interface, const gchar *signal, GVariant *parameters,
                         gpointer self);
    static void Appeared(GDBusConnection *bus, const gchar *name, const gchar *owner,
                         gpointer self);
    static void Vanished(GDBusConnection *bus, const gchar *name, gpointer self);
    void Event(const std::string &sender, const std::string &path, GVariant *parameters);
    void Ringing(const std::string &sender, const std::string &key, Call call);
    // The device's name read for the call `key`, then the call reported.
    void ReadLine(const std::string &sender, const std::string &key, std::uint64_t serial);
    void Report(Call &call, const std::string &line);
    void Finish(const Call &call, End end);
    void Expire();
    void ForgetAll();
    // Runs the context until `until`, Stop or the next event.
    void Iterate(Clock::time_point until);

    const std::chrono::seconds timeout_;
    const SourceLines say_;
    std::atomic<bool> stop_{false};
    GMainContext *const context_;

    // The thread's own.
    CallSink *sink_ = nullptr;
    GDBusConnection *bus_ = nullptr;
    std::map<std::string, Call> calls_;  // by device and number
    std::uint64_t serial_ = 0;
    bool relayAbsentSaid_ = false;
};

}  // namespace tolvane::announce::kdeconnect
