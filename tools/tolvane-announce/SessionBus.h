// The user's session D-Bus as the native announcer reaches it with GLib's
// GDBus (the media pauser, the KDE Connect source): a private connection
// of the caller's own, made on the caller's own main context and given up
// when the bus does not answer in time.  Native builds only.
#pragma once

#include <gio/gio.h>

#include <string>

namespace tolvane::announce {

// The interface every bus object's properties are read through.
constexpr char kBusProperties[] = "org.freedesktop.DBus.Properties";
// How long the session bus may take to answer a new connection.
constexpr int kSessionBusConnectMs = 5000;

// The session bus's address, as the bus libraries find it, but never one of
// a bus started for the asking (D-Bus's autolaunch): empty when there is
// none.
std::string SessionBusAddress();

// A new private connection to the session bus, made while `context` (the
// calling thread's default main context) is iterated, given up after
// `timeoutMs`.  Null with a short reason in `why` ("DBUS_SESSION_BUS_ADDRESS
// is not set", "the session bus has not answered in 5 s").
GDBusConnection *ConnectSessionBus(GMainContext *context, int timeoutMs, std::string &why);

// A GError's message fit for a line, "no answer" without one.
std::string BusError(const GError *error);

}  // namespace tolvane::announce
