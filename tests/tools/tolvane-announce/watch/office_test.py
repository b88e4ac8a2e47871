#!/usr/bin/env python3
"""End-to-end tests of tolvane-announce --watch: a real Kamailio on the
loopback (config written into the work folder by kamailio.py), two real
baresip phones registered with it as 100 and 200, and tolvane-announce
watching sip:200@ through SUBSCRIBE/NOTIFY with the real libtolvane.so
speaking into a WAV file.  Every process the tests start is stopped by its
id.  Run one group with

    office_test.py --exe tolvane-announce --module libtolvane.so \
        --source-dir DIR --work DIR GROUP
"""

import os
import re
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "support"))
from announcing import Baresip, Env, Process, free_port, make_tone  # noqa: E402
from calllog import default_log, records  # noqa: E402
from endtoend import check, run_groups  # noqa: E402
from kamailio import Kamailio, hold  # noqa: E402

CONTACT = "Alice Contact"
REALM = "127.0.0.1"  # the From domain, as the server challenges in it
WATCHER = "watcher"
PASSWORD = "pa55 w:rd"


class Phone(Baresip):
    """A baresip phone registered with the Kamailio at `port` as `user`;
    `name` is "caller" or "callee", the phone of the docs' loopback recipe
    whose config it takes."""

    def __init__(self, work, name, user, display, tone, port, source_dir):
        super().__init__(work, name, user, display, tone, source_dir)
        self.aor = "sip:%s@127.0.0.1:%d" % (user, port)
        with open(os.path.join(self.dir, "accounts"), "w") as f:
            f.write('"%s" <%s>;regint=600\n' % (display, self.aor))

    def start(self):
        super().start()
        self.process.wait_for(r"\{0/UDP/v4\} 200 OK")


class Office(Env):
    """A Kamailio, its two phones and the watcher under test."""

    def __init__(self, options):
        options.exe = os.path.abspath(options.exe)
        options.wine_prefix = None
        super().__init__(options)
        self.port = free_port()
        self.held = hold(self.port)  # until the server starts
        self.kamailio = None
        self.extension = "sip:200@127.0.0.1:%d" % self.port

    def server(self, credentials=None):
        self.kamailio = Kamailio(self.work, self.port, credentials, self.held)
        good, said = self.kamailio.check()
        check(good, "kamailio refuses its config:\n" + said)
        self.kamailio.start()
        self.started.append(self.kamailio)
        return self.kamailio

    def phones(self):
        tone = os.path.join(self.work, "tone.wav")
        make_tone(tone)
        caller = Phone(self.work, "caller", "100", "Alice Example", tone, self.port,
                       self.source_dir)
        desk = Phone(self.work, "callee", "200", "Desk", tone, self.port, self.source_dir)
        self.started += [caller, desk]
        caller.start()
        desk.start()
        caller.connect()
        return caller, desk

    def watcher(self, *args):
        contacts = self.file("contacts", '"%s" <sip:100@127.0.0.1>\n' % CONTACT)
        return self.bridge("--module", self.module, "--watch", self.extension,
                           "--wav", os.path.join(self.work, "calls.wav"), "--contacts", contacts,
                           *args)

    def credentials(self, text, mode=0o600):
        path = self.file("credentials", text)
        os.chmod(path, mode)
        return path

    def stop_all(self):
        super().stop_all()
        if self.kamailio is not None and os.path.exists(self.kamailio.log):
            with open(self.kamailio.log, errors="replace") as f:
                print("--- kamailio\n" + f.read()[-4000:] + "---")


WATCHING = r"^! watching sip:200@127\.0\.0\.1:\d+$"
RINGS = r"^> Ring\(1\)$"
ENDED = r"^< Ring\(0\) returned$"


def cpu_seconds(process):
    with open("/proc/%d/stat" % process.process.pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def ring_and_end(env, caller, desk, watcher, answer):
    """100 calls 200: the watcher rings with 100's number and the contact's
    name, once, and stops when the caller gives up or 200 answers."""
    start = watcher.mark()
    caller.command("dial", env.extension)
    early, _ = watcher.wait_for(r"^< early sip:100@127\.0\.0\.1:%d \(dialog (\S+)\)$" % env.port,
                                start)
    dialog = re.search(r"\(dialog (\S+)\)", watcher.texts(early)[0]).group(1)
    rings, _ = watcher.wait_for(RINGS, early)
    check(watcher.texts(early + 1, rings) == ['> SetCallState(1, "100")'],
          "the call state, then the ring, at the early dialog", watcher)
    watcher.wait_for(r'^\? lookup "100" -> "%s" \(contacts, line 1\)$' % CONTACT, rings)
    if answer:
        desk.answer()
        state = "confirmed"
    else:
        caller.command("hangup")
        state = "terminated"
    over, _ = watcher.wait_for(r"^< %s sip:100@127\.0\.0\.1:%d \(dialog %s\)$" % (
        state, env.port, re.escape(dialog)), rings)
    stop, _ = watcher.wait_for(r"^> Ring\(0\)$", over)
    check(watcher.texts(over + 1, stop + 1) == ["> Ring(0)"], "Ring(0) at once", watcher)
    ended, _ = watcher.wait_for(ENDED, stop)
    if answer:
        caller.command("hangup")
        watcher.wait_for(r"^< terminated .* \(dialog %s\)$" % re.escape(dialog), ended)
    time.sleep(0.5)
    rang = [t for t in watcher.texts(start) if re.search(RINGS, t)]
    check(len(rang) == 1, "rings once for one call, not for its resent NOTIFYs", watcher)
    return dialog


# ---------------------------------------------------------------------------
# Groups


def test_calls(env):
    """A call the caller gives up, then one the desk answers."""
    env.server()
    caller, desk = env.phones()
    watcher = env.watcher()
    watcher.wait_for(WATCHING)
    first = ring_and_end(env, caller, desk, watcher, answer=False)
    second = ring_and_end(env, caller, desk, watcher, answer=True)
    check(first != second, "two calls, two dialogs", watcher)
    # The desk's own outgoing call is not announced.
    start = watcher.mark()
    desk.connect()
    desk.command("dial", "sip:100@127.0.0.1:%d" % env.port)
    caller.process.wait_for(r"Incoming call from", 0)
    time.sleep(1.5)
    desk.command("hangup")
    time.sleep(1.0)
    check(not any(re.search(RINGS, t) or t.startswith("< ") for t in watcher.texts(start)),
          "the desk's own call is left out", watcher)
    check(watcher.stop() == 0, "SIGTERM ends it with status 0", watcher)
    kept = [(r["source"], r["line"], r["outcome"]) for r in records(default_log(env))]
    check(kept == [("watch", env.extension, "given-up"), ("watch", env.extension, "answered")],
          "the call log, on the watched extension: %r" % kept)


def test_ringing(env):
    """Started while 200 already rings: it rings at once.  Watching the
    caller's extension too, its side of the call (initiator) is left out and
    the lines name the extension."""
    env.server()
    caller, desk = env.phones()
    caller.command("dial", env.extension)
    desk.process.wait_for(r"Incoming call from")
    watcher = env.watcher("--watch", "sip:100@127.0.0.1:%d" % env.port)
    first, _ = watcher.wait_for(r"^! watching ")
    watcher.wait_for(r"^! watching ", first + 1)
    rings, _ = watcher.wait_for(RINGS)
    early = [t for t in watcher.texts(0, rings) if "(dialog " in t]
    check(len(early) == 1 and re.match(
        r"^< early sip:100@127\.0\.0\.1:%d \(dialog \S+ of sip:200@127\.0\.0\.1:%d\)$" % (
            env.port, env.port), early[0]), "the first NOTIFY of 200 rings", watcher)
    caller.command("hangup")
    watcher.wait_for(ENDED, rings)
    time.sleep(0.5)
    check(len([t for t in watcher.texts() if re.search(RINGS, t)]) == 1, "rings once", watcher)


def test_restart(env):
    """No server at first: one waiting line, attempts every few seconds
    without spinning, and it watches once the server is up.  Kamailio
    restarted between two calls: the refresh is answered 481, the watcher
    says once that it waits, subscribes again, and the second call is
    announced."""
    watcher = env.watcher("--watch-expires", "6")
    watcher.wait_for(r"^! waiting for sip:200@127\.0\.0\.1:\d+ \(no answer\)$", timeout=30)
    before = cpu_seconds(watcher)
    time.sleep(4.0)
    spent = cpu_seconds(watcher) - before
    check(spent < 0.3, "%.2f s of CPU in 4 s of waiting" % spent, watcher)
    server = env.server()
    caller, desk = env.phones()
    watcher.wait_for(WATCHING, timeout=30)
    check(sum(1 for t in watcher.texts() if t.startswith("! waiting for")) == 1,
          "one waiting line while there was no server", watcher)
    ring_and_end(env, caller, desk, watcher, answer=False)
    start = watcher.mark()
    server.restart()
    waiting, _ = watcher.wait_for(r"^! waiting for sip:200@127\.0\.0\.1:\d+ \(481 ", start,
                                  timeout=30)
    watcher.wait_for(WATCHING, waiting, timeout=30)
    ring_and_end(env, caller, desk, watcher, answer=False)
    check(len([t for t in watcher.texts(start) if t.startswith("! waiting for")]) == 1,
          "one waiting line for the outage", watcher)


def test_challenge(env):
    """A server that challenges SUBSCRIBE: the right credentials watch; wrong
    ones give one plain line, no ring and no busy loop; a file others can
    read is refused before anything is sent."""
    env.server((WATCHER, PASSWORD))
    caller, desk = env.phones()

    shared = env.credentials("%s %s:%s\n" % (REALM, WATCHER, PASSWORD), 0o644)
    me = ("--watch-from", "sip:%s@127.0.0.1" % WATCHER)
    refused = env.watcher("--credentials", shared, *me)
    check(refused.process.wait(timeout=20) == 2, "a readable file is refused", refused)
    refused.wait_for(r"is open to others \(mode 0644\); make it private: chmod 600 ")
    check(not any(PASSWORD in t for t in refused.texts()), "the password is not shown", refused)

    wrong = env.credentials("%s %s:not-it\n" % (REALM, WATCHER))
    watcher = env.watcher("--credentials", wrong, *me)
    waiting = (r'^! waiting for sip:200@127\.0\.0\.1:\d+ \(40[17] [^:]+: the server refused '
               r'user watcher for realm "127\.0\.0\.1"\)$')
    watcher.wait_for(waiting)
    before = cpu_seconds(watcher)
    start = watcher.mark()
    caller.command("dial", env.extension)
    desk.process.wait_for(r"Incoming call from")
    time.sleep(7.0)  # two more attempts
    caller.command("hangup")
    spent = cpu_seconds(watcher) - before
    check(spent < 0.3, "%.2f s of CPU in 7 s of refused attempts" % spent, watcher)
    check(not any(re.search(RINGS, t) for t in watcher.texts(start)), "no ring", watcher)
    check(sum(1 for t in watcher.texts() if t.startswith("! waiting for")) == 1,
          "one waiting line", watcher)
    watcher.stop()

    right = env.credentials("# the office\n%s %s:%s\n" % (REALM, WATCHER, PASSWORD))
    watcher = env.watcher("--credentials", right, "--watch-expires", "4", *me)
    watcher.wait_for(WATCHING)
    ring_and_end(env, caller, desk, watcher, answer=False)
    # Refreshes are challenged too, and answered.
    time.sleep(5.0)
    ring_and_end(env, caller, desk, watcher, answer=False)
    check(not any(t.startswith("! waiting for") for t in watcher.texts()),
          "the refreshes kept the subscription", watcher)
    check(not any(PASSWORD in t for t in watcher.texts()), "the password is not shown", watcher)


def test_options(env):
    """The watch options refused before anything starts, each with one
    plain line and status 2."""
    missing = os.path.join(env.work, "no-such-file")
    cases = [
        (["--watch", "sips:200@127.0.0.1"], "--watch: not a sip: URI: sips:200@127.0.0.1"),
        (["--watch", "200"], "--watch: not a SIP URI: 200"),
        (["--watch", "sip:200@host", "--watch-from", "<sip:me@host>"],
         "--watch-from: not a SIP URI: <sip:me@host>"),
        (["--watch-from", "sip:me@host"],
         "--watch-from, --credentials and --watch-expires go with --watch"),
        (["--watch", "sip:200@host", "--watch-expires", "0"],
         "--watch-expires takes seconds from 1 to 86400, not '0'"),
        (["--watch", "sip:200@host", "--watch-expires", "86401"],
         "--watch-expires takes seconds from 1 to 86400, not '86401'"),
        (["--watch", "sip:200@host", "--credentials", missing],
         "cannot read %s: No such file or directory" % missing),
    ]
    for args, said in cases:
        status, out, err = env.run("--module", env.module, *args)
        check(status == 2 and said in err, "%r: status %d, said %r" % (args, status, err))
        check(not out.strip(), "%r: nothing on stdout (%r)" % (args, out))
    status, out, _ = env.run("--help")
    check(status == 0 and "--watch SIP-URI" in out and "--credentials FILE" in out,
          "--help names the watch options")


GROUPS = {name[5:]: f for name, f in globals().items() if name.startswith("test_")}


def main():
    return run_groups(__doc__.splitlines()[0], GROUPS,
                      ["--exe", "--module", "--source-dir", "--work"],
                      Office, finish=lambda env: env.stop_all())


if __name__ == "__main__":
    sys.exit(main())
