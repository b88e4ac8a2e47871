#!/usr/bin/env python3
"""End-to-end tests of --kdeconnect: the calls of a phone paired with KDE
Connect, as its daemon relays them on the session bus.

A private session bus of the test's own, and on it a stand-in for KDE
Connect's daemon (kdeconnect_relay.py, GDBus through python3-gi) that owns
org.kde.kdeconnect, serves its devices' names and emits their telephony
signal callReceived(event, number, contactName) as the daemon does.
tolvane-announce follows it with the real libtolvane.so speaking into a WAV
file; what is heard is told by the speech file and the plug-in's lines, what
is kept by the call log.  The call timeout is the program's own
--kdeconnect-timeout, set short here.  Every process the tests start is
stopped by its id.  Run one group with

    kdeconnect_test.py --exe ... --module ... --source-dir ... --work DIR GROUP
"""

import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from announcing import Env, Stopper, private_bus, run_announce_groups  # noqa: E402
from calllog import default_log, records  # noqa: E402
from calllog_test import wait_until  # noqa: E402
from endtoend import LOG, Skip, check  # noqa: E402
from manners_test import Desk  # noqa: E402

RELAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kdeconnect_relay.py")
FOLLOWING = r"^! following the calls of KDE Connect's paired devices$"
TIMEOUT = 2  # --kdeconnect-timeout in these tests


def gi_python():
    """A Python that has GLib's bindings (python3-gi installs them for
    Debian's own python3, which may not be the one running the tests)."""
    for python in (sys.executable, "/usr/bin/python3"):
        if os.path.exists(python) and subprocess.run(
                [python, "-c", "import gi"], capture_output=True).returncode == 0:
            return python
    raise Skip("python3-gi is not installed (scripts/install-deps.sh test)")


class Relay:
    """The stand-in daemon on the bus at `address`, driven line by line."""

    def __init__(self, env, address):
        self.process = subprocess.Popen([gi_python(), RELAY, address], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, encoding="utf-8")
        env.started.append(Stopper(self.process))
        check(self.process.stdout.readline() == "ready\n", "the relay owns org.kde.kdeconnect")

    def send(self, *command):
        self.process.stdin.write(json.dumps(list(command)) + "\n")
        self.process.stdin.flush()
        check(self.process.stdout.readline() == "ok\n", "the relay did %r" % (command,))

    def device(self, device, name):
        self.send("device", device, name)

    def emit(self, device, event, number, contact):
        self.send("emit", device, event, number, contact)


class Phones:
    """The announcer following the relay with `args`, its speech in a file
    and its log in the work folder."""

    records = Desk.records
    heard = Desk.heard

    def __init__(self, env, args=()):
        self.env = env
        address = private_bus(env)
        env.env = (lambda saved: lambda extra=None: saved(
            dict({"DBUS_SESSION_BUS_ADDRESS": address}, **(extra or {}))))(env.env)
        self.relay = Relay(env, address)
        self.wav = os.path.join(env.work, "speech.wav")
        self.bridge = env.bridge("--kdeconnect", "--kdeconnect-timeout", str(TIMEOUT),
                                 "--wav", self.wav, *args)
        self.bridge.wait_for(FOLLOWING, timeout=30)

    def ring(self, device, number, contact, ends):
        """A call that rings and is spoken, then `ends` (the events that end
        it, none for the timeout), and has stopped ringing; its record."""
        bridge = self.bridge
        before = self.heard()
        count = len(records(default_log(self.env)))
        start = bridge.mark()
        self.relay.emit(device, "ringing", number, contact)
        bridge.wait_for(r"^> Ring\(1\)$", start)
        bridge.wait_for("^" + re.escape(LOG.speaking) + "$", start)
        for event in ends:
            self.relay.emit(device, event, number, contact)
        bridge.wait_for(r"^< Ring\(0\) returned$", start, timeout=TIMEOUT + 20)
        record = self.records(count + 1)[-1]
        check(self.heard() > before, "the call of %r was heard" % number, bridge)
        return start, record


def test_calls(env):
    """Each way a relayed call ends, announced by the name from the books
    (else the phone's own name for the caller) and logged with the
    phone's name as its line; other events (an SMS) ring nothing."""
    book = env.file("contacts.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Mum\r\nTEL:+12015551\r\n"
                    "END:VCARD\r\n")
    phones = Phones(env, ["--contacts", book])
    phones.relay.device("a1b2c3d4_e5f6", "Pixel 7")
    # (what, device, number, contact name sent, ending events, the line and
    # name logged, outcome, a line said)
    cases = [
        ("answered on the phone", "a1b2c3d4_e5f6", "+1 201 5551", "Mother",
         ["talking"], "Pixel 7", "Mum", "answered", None),
        ("missed", "a1b2c3d4_e5f6", "+12015552", "Bob", ["missedCall"], "Pixel 7", "Bob",
         "missed", None),
        ("no end told", "a1b2c3d4_e5f6", "+12015553", "+12015553", [], "Pixel 7", "", "missed",
         r"^! KDE Connect call a1b2c3d4_e5f6 \d+ has not rung for %d s: taken as ended$"
         % TIMEOUT),
        ("a device without a name", "0ff1ce", "+12015554", "Carol", ["talking"], "0ff1ce",
         "Carol", "answered", r"^! the name of KDE Connect's device \"0ff1ce\" is not known"),
    ]
    bridge = phones.bridge
    for what, device, number, contact, ends, line, name, outcome, said in cases:
        start, record = phones.ring(device, number, contact, ends)
        got = (record["source"], record["line"], record["number"], record["name"],
               record["outcome"])
        check(got == ("kdeconnect", line, number, name, outcome),
              "%s: the record %r" % (what, record), bridge)
        if said is not None:
            bridge.wait_for(said, start)
        lookups = [t for t in bridge.texts(start) if t.startswith("? lookup ")]
        answer = ('-> "%s" (%s)' % (name, "contacts.vcf, line 1" if name == "Mum"
                                    else "display name") if name else ": no description")
        check(lookups and all(t.endswith(answer) for t in lookups),
              "%s: announced as %r: %r" % (what, name, lookups), bridge)
    start = bridge.mark()
    phones.relay.emit("a1b2c3d4_e5f6", "sms", "+12015555", "hello")
    phones.relay.emit("a1b2c3d4_e5f6", "talking", "+12015556", "an outgoing call")
    phones.relay.emit("a1b2c3d4_e5f6", "ringing", "+12015557", "Dave")
    bridge.wait_for(r"^> Ring\(1\)$", start)
    rang = [t for t in bridge.texts(start) if t.startswith("> SetCallState(")]
    check(rang == ['> SetCallState(1, "+12015557")'],
          "only the ringing call rings: %r" % rang, bridge)
    check(bridge.stop() == 0, "SIGTERM ends it with status 0", bridge)


def test_hostile(env):
    """What a phone, or anyone on the bus, sends is bounded, made UTF-8 and
    escaped: control characters, bidirectional overrides and 100 KB in the
    device's name, the caller's name and the number never reach the
    console, and the log keeps the device's name cut at a whole character."""
    phones = Phones(env)
    hostile = "\x1b[31m\u202e\u2066Evil\x07\r\n" + "\u00e9" * 50000
    phones.relay.device("evil", hostile)
    # (what, number, contact, the number logged, whether the record's
    # name is as it should be)
    cases = [
        ("a hostile caller's name", "+12015551", "\u202eMallory\x1b]0;x\x07" + "B" * 100000,
         "+12015551", lambda r: r["name"].startswith("\u202eMallory") and len(r["name"]) <= 40),
        ("a hostile number", "0\x1b[2J" + "9" * 100000, "Eve", "",
         lambda r: r["withheld"] and r["name"] == ""),
    ]
    bridge = phones.bridge
    kept = hostile.encode("utf-8")[:256].decode("utf-8", "ignore")
    for what, number, contact, logged, named in cases:
        start, record = phones.ring("evil", number, contact, ["talking"])
        check(record["line"] == kept and record["number"] == logged[:64],
              "%s: the record's line and number: %r" % (what, record), bridge)
        check(named(record), "%s: the name kept: %r" % (what, record), bridge)
        for text in bridge.texts(start):
            check(len(text) < 2000 and not re.search("[\x00-\x08\x0b-\x1f\x7f\u202a-\u202e"
                                                     "\u2066-\u2069]", text),
                  "%s: a line unescaped or unbounded: %r" % (what, text[:300]), bridge)
    check(bridge.stop() == 0, "SIGTERM ends it with status 0", bridge)


def test_no_bus(env):
    """No session bus, or no KDE Connect on it: said once, and nothing waits
    (the plug-in is connected, SIGTERM ends it at once)."""
    missing = "unix:path=" + os.path.join(env.scratch(), "no-bus")
    # (what, the bus's address, the line said)
    cases = [
        ("no session bus", lambda: missing,
         r"^! KDE Connect's calls are not followed \(.*\): is there a session bus\?$"),
        ("no KDE Connect", lambda: private_bus(env),
         r"^! waiting for KDE Connect on the session bus \(is kdeconnectd running\?\)$"),
    ]
    for what, address, said in cases:
        saved = env.env
        bus = address()
        env.env = lambda extra=None: saved(dict({"DBUS_SESSION_BUS_ADDRESS": bus},
                                                **(extra or {})))
        bridge = env.bridge("--kdeconnect", "--wav", os.path.join(env.work, "speech.wav"))
        bridge.wait_for(r"^< Connect\(\) = 0$", timeout=10)
        bridge.wait_for(said, timeout=10)
        check(bridge.stop(timeout=5) == 0, "%s: SIGTERM ends it with status 0" % what, bridge)
        check(sum(1 for t in bridge.texts() if re.search(said, t)) == 1,
              "%s: said once" % what, bridge)
        env.env = saved


def test_options(env):
    """--help names the options; the timeout goes with --kdeconnect."""
    rc, out, _ = env.run("--help")
    check(rc == 0 and "--kdeconnect " in out and "--kdeconnect-timeout SECONDS" in out,
          "--help names --kdeconnect and --kdeconnect-timeout")
    rc, _, err = env.run("--kdeconnect-timeout", "5")
    check(rc != 0 and "--kdeconnect-timeout goes with --kdeconnect" in err,
          "--kdeconnect-timeout alone is refused: %d %r" % (rc, err))


if __name__ == "__main__":
    sys.exit(run_announce_groups(__doc__, globals(), Env))
