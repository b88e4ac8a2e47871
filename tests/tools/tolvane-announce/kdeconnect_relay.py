#!/usr/bin/env python3
"""A stand-in for KDE Connect's daemon on a private session bus, for the
tests of --kdeconnect (the phone is the one thing the machine lacks).

It owns org.kde.kdeconnect, serves each device it is told of at
/modules/kdeconnect/devices/ID with its `name` property
(org.kde.kdeconnect.device), and emits the telephony plug-in's signal as
the daemon does: callReceived(s event, s number, s contactName) of
org.kde.kdeconnect.device.telephony from /modules/kdeconnect/devices/ID/telephony.

Commands come on stdin, one JSON array a line; each is answered "ok" on
stdout once done (a signal once it has left for the bus):
    ["device", ID, NAME]                  a device and its name
    ["emit", ID, EVENT, NUMBER, CONTACT]  its telephony signal
It says "ready" once it owns the name.  Run with the bus's address:
    kdeconnect_relay.py ADDRESS
"""

import json
import sys
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

SERVICE = "org.kde.kdeconnect"
DEVICES = "/modules/kdeconnect/devices/"
DEVICE = Gio.DBusNodeInfo.new_for_xml(
    "<node><interface name='org.kde.kdeconnect.device'>"
    "<property name='name' type='s' access='read'/></interface></node>").interfaces[0]


def main():
    bus = Gio.DBusConnection.new_for_address_sync(
        sys.argv[1], Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    names = {}
    loop = GLib.MainLoop()

    def get_property(connection, sender, path, interface, prop):
        return GLib.Variant("s", names[path[len(DEVICES):]])

    def register(device, name):
        names[device] = name
        bus.register_object(DEVICES + device, DEVICE, None, get_property, None)
        done.set()

    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (SERVICE, 4)), None, Gio.DBusCallFlags.NONE, -1,
                          None)
    assert reply.unpack()[0] == 1, "not the primary owner of " + SERVICE
    done = threading.Event()

    def commands():
        print("ready", flush=True)
        for line in sys.stdin:
            command = json.loads(line)
            if command[0] == "device":
                done.clear()
                # Objects are served from the loop's own thread.
                GLib.idle_add(lambda c=command: register(c[1], c[2]) and False)
                done.wait()
            else:
                _, device, event, number, contact = command
                bus.emit_signal(None, DEVICES + device + "/telephony",
                                "org.kde.kdeconnect.device.telephony", "callReceived",
                                GLib.Variant("(sss)", (event, number, contact)))
                bus.flush_sync(None)
            print("ok", flush=True)
        loop.quit()

    threading.Thread(target=commands, daemon=True).start()
    loop.run()


if __name__ == "__main__":
    main()
