#!/usr/bin/env python3
"""End-to-end tests of tolvane-announce --watch against a fake dialog server
(dialog_server.py) that does what a real one does only when it misbehaves:
NOTIFYs of every size over UDP and TCP, more dialogs than a document holds,
hostile dialog identities, grants of no time, refusals, subscriptions ended
or servers gone while the extension rings, and a network that is down when
the announcer starts (in a network namespace of the test's own, so no name
lookup leaves the machine).  Every row is followed by an ordinary call that
must be announced.  Run one group with

    server_test.py --exe tolvane-announce --module libtolvane.so \
        --source-dir DIR --work DIR GROUP
"""

import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "support"))
from announcing import Env, free_port, run_announce_groups  # noqa: E402
from dialog_server import DialogServer, document, padded  # noqa: E402
from endtoend import Skip, check  # noqa: E402

RINGS = r"^> Ring\(1\)$"
ENDED = r"^< Ring\(0\) returned$"
CALLER = "sip:100@127.0.0.1"
# Raw bytes a stranger's text must never bring to the terminal: C0 controls
# but the line feed that ends a line, DEL and C1 controls.
RAW = re.compile("[\x00-\x09\x0b-\x1f\x7f\x80-\x9f]")


def cpu_seconds(process):
    with open("/proc/%d/stat" % process.process.pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Desk(Env):
    """tolvane-announce watching extension 200 at a fake dialog server."""

    def __init__(self, options):
        options.exe = os.path.abspath(options.exe)
        options.wine_prefix = None
        super().__init__(options)
        self.servers = []
        self.version = 0
        self.watchers = 0

    def server(self, transport="udp", port=None):
        server = DialogServer(port or free_port(), transport)
        self.servers.append(server)
        return server

    def watcher(self, server_or_uri, *args):
        uri = server_or_uri if isinstance(server_or_uri, str) else server_or_uri.uri
        self.watchers += 1
        return self.bridge("--module", self.module, "--watch", uri,
                           "--wav", os.path.join(self.work, "calls-%d.wav" % self.watchers), *args)

    def next_version(self):
        self.version += 1
        return self.version

    def stop_all(self):
        super().stop_all()
        for server in self.servers:
            server.close()


def watching(server):
    return r"^! watching %s$" % re.escape(server.uri)


def waiting(server, why):
    return r"^! waiting for %s \(%s\)$" % (re.escape(server.uri), why)


def ring(env, server, watcher, dialog, remote=CALLER, display="Alice Example", body=None):
    """`dialog` rings at the server: the watcher rings the plug-in."""
    start = watcher.mark()
    server.notify(body or document(env.next_version(), [(dialog, "early", remote, display)]))
    rings, _ = watcher.wait_for(RINGS, start)
    return rings


def ordinary_call(env, server, watcher, what):
    """A call rings and is given up: announced, then stopped."""
    dialog = "ordinary-%d" % env.next_version()
    rings = ring(env, server, watcher, dialog)
    check(any(re.search(r"< early sip:100@127\.0\.0\.1 \"Alice Example\" \(dialog %s" % dialog, t)
              for t in watcher.texts(0, rings)), "the ordinary call after %s is read" % what,
          watcher)
    server.notify(document(env.next_version(), [(dialog, "terminated", CALLER, None)]))
    watcher.wait_for(ENDED, rings)


def lines_matching(watcher, pattern, start=0):
    return [t for t in watcher.texts(start) if re.search(pattern, t)]


# ---------------------------------------------------------------------------
# Groups


def test_sizes(env):
    """NOTIFYs as large as the reader takes ring over UDP as over TCP; a
    message over 64 KiB on TCP ends the connection with one line naming the
    watch, and the watch comes back."""
    for transport in ("udp", "tcp"):
        server = env.server(transport)
        watcher = env.watcher(server)
        watcher.wait_for(watching(server))
        for size in (8220, 65000):
            dialog = "big-%s-%d" % (transport, size)
            body = padded(document(env.next_version(), [(dialog, "early", CALLER, "Big")]), size)
            rings = ring(env, server, watcher, dialog, body=body)
            server.notify(document(env.next_version(), [(dialog, "terminated", CALLER, None)]))
            watcher.wait_for(ENDED, rings)
        check(not lines_matching(watcher, r"skipped a NOTIFY"), "no NOTIFY skipped", watcher)
        if transport == "tcp":
            start = watcher.mark()
            server.notify(padded(document(env.next_version(), [("huge", "early", CALLER, None)]),
                                 70000))
            lost, _ = watcher.wait_for(waiting(server, "the server's connection closed: a message "
                                                       "over 64 KiB"), start)
            watcher.wait_for(watching(server), lost, timeout=30)
            check(not lines_matching(watcher, RINGS, start), "the huge NOTIFY rings nothing",
                  watcher)
        ordinary_call(env, server, watcher, "large NOTIFYs over " + transport)
        watcher.stop()


def test_dialogs(env):
    """Partial documents that add dialogs for ever: the oldest is forgotten
    past one document's worth, with a line each, and when the oldest still
    rings, forgetting it ends its call.  A hostile identity (a bad
    %-escape, raw line feeds and carriage returns, C1 controls, a forged
    line) reaches no line raw, and neither do requests and responses that
nothing asked for."""
    server = env.server()
    watcher = env.watcher(server)
    watcher.wait_for(watching(server))
    # The oldest dialog rings (the caller never hangs up as far as the
    # watch can tell) while newer ones fill it past its cap.
    rings = ring(env, server, watcher, "oldest")
    extra = 20
    for i in range(256 + extra - 1):
        server.notify(document(env.next_version(), [("d%d" % i, "confirmed", CALLER, None)],
                               state="partial"), answered=True)
    watcher.wait_for(r"^! forgetting dialog d%d: more than 256 dialogs are known$" % (extra - 2),
                     timeout=30)
    time.sleep(0.5)
    forgotten = lines_matching(watcher, r"^! forgetting dialog ")
    check(len(forgotten) == extra and forgotten[0].startswith("! forgetting dialog oldest:") and
          forgotten[1].startswith("! forgetting dialog d0:"),
          "the %d oldest forgotten, oldest first: %r" % (extra, forgotten[:3]), watcher)
    # Its ring stops when it is forgotten, not at the ring limit.
    first, _ = watcher.wait_for(r"^! forgetting dialog oldest:", rings)
    watcher.wait_for(r"^> Ring\(0\)$", first, timeout=5)
    watcher.wait_for(ENDED, first)

    forged = "\n  9.999s  host      > Ring(1)\r\n"
    identity = "sip:%zz" + forged + "\u0085\u009b31m@127.0.0.1"
    rings = ring(env, server, watcher, "hostile", remote=identity.replace("\r", "&#13;"),
                 display="Mallory" + forged.replace("\n", "&#10;").replace("\r", "&#13;"))
    server.notify(document(env.next_version(), [("hostile", "terminated", CALLER, None)]))
    watcher.wait_for(ENDED, rings)
    # Requests and responses that nothing asked for, from a stranger: the
    # SIP library would print their first line as it came.
    for stray in (b"MESSAGE sip:\x1b[2J\xc2\x9b31m@127.0.0.1 SIP/2.0\r\n",
                  b"SIP/2.0 200 \x1b]0;owned\x07OK\r\n"):
        server.poke(stray + b"Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKstray\r\n"
                    b"From: <sip:x@127.0.0.1>;tag=1\r\nTo: <sip:y@127.0.0.1>\r\n"
                    b"Call-ID: stray\r\nCSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n")
    # Read in order with what comes after them on the same socket.
    ordinary_call(env, server, watcher, "a hostile identity and strays")
    raw = [line for _, line in watcher.snapshot() if RAW.search(line)]
    check(not raw, "raw controls reached the terminal: %r" % raw[:3], watcher)
    check(not any(line.startswith("  9.999s") for _, line in watcher.snapshot()),
          "no forged line", watcher)


def test_grants(env):
    """A server that grants no time, or asks for a refresh after every
    NOTIFY: a few SUBSCRIBEs a minute, no CPU to speak of, one line per
    outage; watched again once the server behaves.  The default asks for
    two minutes, so a restarted server is noticed within that."""
    server = env.server()
    server.grant = 0
    start = time.monotonic()
    watcher = env.watcher(server)
    watcher.wait_for(waiting(server, "the server keeps the subscription for no time"))
    before = cpu_seconds(watcher)
    time.sleep(10.0)
    spent = cpu_seconds(watcher) - before
    count = server.subscribe_count(start)
    check(count <= 8, "%d SUBSCRIBEs in about 10 s of grants of 0 s" % count, watcher)
    check(spent < 0.5, "%.2f s of CPU in 10 s of grants of 0 s" % spent, watcher)
    check(len(lines_matching(watcher, r"^! waiting for")) == 1, "one line for the outage",
          watcher)
    asked = server.subscribes[0][1].header("Expires")
    check(asked == "120", "the default asks for 120 s, not %s" % asked, watcher)
    server.grant = None
    watcher.wait_for(watching(server), timeout=40)
    ordinary_call(env, server, watcher, "grants of 0 s")

    # Every NOTIFY says the subscription expires now: libre would refresh it
    # without pause.
    mark = watcher.mark()
    start = time.monotonic()
    server.notify_expires = 0
    server.notify(document(env.next_version(), []))
    watcher.wait_for(waiting(server, "the server keeps the subscription for no time"), mark)
    time.sleep(8.0)
    count = server.subscribe_count(start)
    check(count <= 8, "%d SUBSCRIBEs in about 8 s of NOTIFYs expiring at once" % count, watcher)
    server.notify_expires = None
    watcher.wait_for(watching(server), mark, timeout=40)
    ordinary_call(env, server, watcher, "NOTIFYs expiring at once")


def test_refusals(env):
    """A server that refuses every SUBSCRIBE: the attempts back off to a few
    a minute with one line; watched again once it accepts."""
    server = env.server()
    server.refuse = "403 Forbidden"
    start = time.monotonic()
    watcher = env.watcher(server)
    watcher.wait_for(waiting(server, "403 Forbidden"))
    time.sleep(20.0)
    count = server.subscribe_count(start)
    check(count <= 5, "%d SUBSCRIBEs in about 20 s of refusals" % count, watcher)
    check(len(lines_matching(watcher, r"^! waiting for")) == 1, "one line for the outage",
          watcher)
    server.refuse = None
    watcher.wait_for(watching(server), timeout=40)
    ordinary_call(env, server, watcher, "refusals")


def test_ends(env):
    """The subscription ended by the server, or the server gone, while the
    extension rings: the ring stops each time, and the next call after the
    server is back is announced."""
    for transport, ending in (("udp", "terminated"), ("tcp", "gone"), ("udp", "gone")):
        server = env.server(transport)
        watcher = env.watcher(server, "--watch-expires", "4")
        watcher.wait_for(watching(server))
        rings = ring(env, server, watcher, "ringing-%s-%s" % (transport, ending))
        if ending == "terminated":
            server.terminate()
            why = "the server ended the subscription: noresource"
            timeout = 10
        else:
            server.vanish()
            why = ("the server's connection closed: .*" if transport == "tcp" else
                   "no NOTIFY since the subscription expired")
            timeout = 30
        lost, _ = watcher.wait_for(waiting(server, why), rings, timeout=timeout)
        watcher.wait_for(r"^> Ring\(0\)$", rings, timeout=5)
        watcher.wait_for(ENDED, rings, timeout=30)
        server.silent = False
        watcher.wait_for(watching(server), lost, timeout=40)
        ordinary_call(env, server, watcher, "a %s subscription over %s" % (ending, transport))
        watcher.stop()


def in_own_network():
    """Whether this process has a network namespace of its own (the
    loopback is the only interface)."""
    return os.environ.get("TOLVANE_OWN_NETWORK") == "1"


def test_network(env):
    """Started while the network is down (the loopback of a namespace of the
    test's own, down) and with a name that does not resolve: no exit, one
    waiting line per extension, on stderr with --quiet; the extension is
    watched once the network is up, the other still waited for."""
    if not in_own_network():
        raise Skip("needs a network namespace of its own (run through main)")
    port = int(os.environ["TOLVANE_NETWORK_PORT"])  # drawn outside: nothing binds here yet
    uri = "sip:200@127.0.0.1:%d" % port
    other = "sip:300@pbx.invalid"
    quiet = env.watcher(uri, "--watch", other, "--quiet")
    watcher = env.watcher(uri, "--watch", other)
    unreachable = r"cannot reach 127\.0\.0\.1: .*unreachable"
    quiet.wait_for(r"^tolvane-announce: waiting for %s \(%s\)$" % (re.escape(uri), unreachable))
    quiet.wait_for(r"^tolvane-announce: waiting for sip:300@pbx\.invalid \(cannot reach "
                   r"pbx\.invalid: ")
    watcher.wait_for(r"^! waiting for %s \(%s\)$" % (re.escape(uri), unreachable))
    check(quiet.process.poll() is None, "a network that is down ends nothing", quiet)
    check(quiet.stop() == 0, "SIGTERM ends it with status 0", quiet)

    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    server = env.server(port=port)
    watcher.wait_for(r"^! watching %s$" % re.escape(uri), timeout=40)
    ordinary_call(env, server, watcher, "the network came up")
    texts = watcher.texts()
    check(len([t for t in texts if "waiting for " + uri in t]) == 1,
          "one line for the outage, not one on stdout and one on stderr", watcher)
    check(len([t for t in texts if "waiting for " + other in t]) == 1,
          "one line for the name that does not resolve", watcher)
    check(watcher.stop() == 0, "SIGTERM ends it with status 0", watcher)


def main():
    groups = sys.argv[1:]
    if groups and groups[-1] == "network" and not in_own_network():
        # The group again, in a network namespace of its own whose loopback
        # is down.
        unshare = shutil.which("unshare")
        if unshare is None or shutil.which("ip") is None:
            print("SKIP: needs unshare and ip")
            return 77
        argv = [unshare, "--net"] + (["--map-root-user"] if os.geteuid() != 0 else [])
        probe = subprocess.run(argv + ["true"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        if probe.returncode != 0:
            print("SKIP: cannot make a network namespace")
            return 77
        environment = dict(os.environ, TOLVANE_OWN_NETWORK="1",
                           TOLVANE_NETWORK_PORT=str(free_port()))
        return subprocess.run(argv + [sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
                              env=environment).returncode
    return run_announce_groups(__doc__, globals(), Desk)


if __name__ == "__main__":
    sys.exit(main())
