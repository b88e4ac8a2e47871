#!/usr/bin/env python3
"""End-to-end tests of --pause-media: media players paused while a call is
announced and resumed after it.

Real players on a private session bus: mpv with the mpv-mpris script, its
audio to null, playing a generated tone on a loop; their status read back
and changed with playerctl, as a user would.  Real calls between baresip
softphones on the loopback, followed by tolvane-announce with the real
libtolvane.so speaking into a WAV file.  A player that never answers is a
real one stopped with SIGSTOP, holding its name on the bus.  Every process
the tests start is stopped by its id.  Run one group with

    media_test.py --exe ... --module ... --source-dir ... --work DIR GROUP
"""

import os
import re
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from announcing import Env, Stopper, private_bus, run_announce_groups  # noqa: E402
from calllog_test import Closer, wait_until  # noqa: E402
from endtoend import LOG, Skip, check  # noqa: E402
from manners_test import Desk, around_now  # noqa: E402

MPRIS_SCRIPT = "/usr/lib/mpv-mpris/mpris.so"
PAUSED = r"^! paused media player %s for the call$"
RESUMED = r"^! resumed media player %s after the call$"
LEFT = r"^! media player %s was played, paused or stopped during the call: it is left as it is$"
ANY_MEDIA = re.compile(r"^! (paused|resumed) media player |^! media player")


def use_bus(env, address):
    saved = env.env
    env.env = lambda extra=None: saved(dict({"DBUS_SESSION_BUS_ADDRESS": address},
                                            **(extra or {})))


class Players:
    """mpv players on a private session bus, each known by its MPRIS name
    (mpv, mpv.instancePID), read and driven with playerctl."""

    def __init__(self, env):
        for program in ("mpv", "playerctl"):
            if subprocess.run(["which", program], capture_output=True).returncode != 0:
                raise Skip("%s is not installed (scripts/install-deps.sh test)" % program)
        if not os.path.exists(MPRIS_SCRIPT):
            raise Skip("mpv-mpris is not installed (scripts/install-deps.sh test)")
        self.env = env
        address = private_bus(env)
        use_bus(env, address)
        self.session = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
        self.session["HOME"] = env.work  # mpv keeps nothing in the user's home
        self.names = []
        self.processes = {}
        # What the players tell the bus of their status, as it comes.
        self.monitored = os.path.join(env.work, "monitor.txt")
        monitor = subprocess.Popen(
            ["dbus-monitor", "--session", "type='signal',member='PropertiesChanged',"
             "path='/org/mpris/MediaPlayer2'"], env=self.session,
            stdout=open(self.monitored, "w"), stderr=subprocess.DEVNULL)
        env.started.append(Stopper(monitor))
        wait_until("the monitor on the bus", lambda: os.path.getsize(self.monitored) > 0)

    def start(self, paused=False):
        """A player playing a tone on a loop (or paused at its start); its
        name once it is on the bus."""
        argv = ["mpv", "--no-config", "--ao=null", "--vo=null", "--idle=yes", "--loop-file=inf",
                "--really-quiet", "--script=%s" % MPRIS_SCRIPT, "av://lavfi:sine=frequency=440"]
        if paused:
            argv.insert(1, "--pause")
        process = subprocess.Popen(argv, env=self.session, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.env.started.append(Stopper(process))
        wanted = "mpv" if not self.names else "mpv.instance%d" % process.pid
        wait_until("%s on the bus" % wanted, lambda: wanted in self.listed())
        self.names.append(wanted)
        self.processes[wanted] = process
        wait_until("%s %s" % (wanted, "paused" if paused else "playing"),
                   lambda: self.status(wanted) == ("Paused" if paused else "Playing"))
        return wanted

    def listed(self):
        done = subprocess.run(["playerctl", "-l"], env=self.session, capture_output=True,
                              text=True, timeout=20)
        return done.stdout.split()

    def playerctl(self, name, *args):
        # "mpv" would match every instance too (and, ignored, leave them all
        # out): for it the instances are left out by name.
        others = [n for n in self.names if n != name] if name == "mpv" else []
        argv = ["playerctl", "-p", name] + (["-i", ",".join(others)] if others else [])
        done = subprocess.run(argv + list(args), env=self.session, capture_output=True,
                              text=True, timeout=20)
        return done.stdout.strip()

    def owner(self, name):
        done = subprocess.run(["dbus-send", "--session", "--print-reply=literal",
                               "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus.GetNameOwner",
                               "string:org.mpris.MediaPlayer2." + name],
                              env=self.session, capture_output=True, text=True, timeout=20)
        return done.stdout.strip()

    def told(self, owner, status):
        """How often the player `owner` has told the bus it is `status`."""
        with open(self.monitored) as f:
            signals = f.read().split("signal time=")
        said = re.compile(r'string "PlaybackStatus"\s+variant\s+string "%s"' % status)
        return sum(1 for s in signals if " sender=%s " % owner in s and said.search(s))

    def user(self, name, command, status, bridge):
        """What a user does: playerctl COMMAND, done once the player has
        told the bus (and so every one who follows it) it is `status`."""
        owner = self.owner(name)
        before = self.told(owner, status)
        self.playerctl(name, command)
        wait_until("%s telling the bus it is %s after playerctl %s" % (name, status, command),
                   lambda: self.told(owner, status) > before, describe=bridge.describe)

    def status(self, name):
        return self.playerctl(name, "status")

    def expect(self, name, status, when, bridge):
        wait_until("%s %s %s" % (name, status, when), lambda: self.status(name) == status,
                   describe=bridge.describe)


def media_lines(bridge, start=0):
    return [t for t in bridge.texts(start) if ANY_MEDIA.search(t)]


# ---------------------------------------------------------------------------
# Groups


def test_players(env):
    """Players in every state, one call: those that play are paused while it
    is announced and resumed after it; one the user played and paused again,
    or stopped, during the call is left so; one paused already is never
    touched.  The next call does it again."""
    players = Players(env)
    # (what, paused at the start, what the user does during the call, status
    # after it, what the announcer says then)
    cases = [
        ("playing", False, [], "Playing", RESUMED),
        ("paused already", True, [], "Paused", None),
        ("played and paused by the user", False, [("play", "Playing"), ("pause", "Paused")],
         "Paused", LEFT),
        ("stopped by the user", False, [("stop", "Stopped")], "Stopped", LEFT),
    ]
    names = [players.start(paused) for _, paused, _, _, _ in cases]
    desk = Desk(env, ["--pause-media"])
    bridge = desk.bridge
    caller = desk.caller("caller", "2015551", "Alice")

    def during():
        for name, (what, paused, actions, _, _) in zip(names, cases):
            if not paused:
                bridge.wait_for(PAUSED % re.escape(name), incoming)
            players.expect(name, "Paused", "while the call is announced (%s)" % what, bridge)
        for name, (_, _, actions, _, _) in zip(names, cases):
            for command, status in actions:
                players.user(name, command, status, bridge)
    incoming = bridge.mark()
    desk.call(caller, [], spoken=True, during=during)
    # Once each player it paused is said to be resumed or left, each is as
    # its case says.
    for name, (what, _, _, after, said) in zip(names, cases):
        if said is not None:
            at, _ = bridge.wait_for("|".join(p % re.escape(name) for p in (RESUMED, LEFT)),
                                    incoming)
            told = bridge.texts()[at]
            check(re.search(said % re.escape(name), told), "%s (%s) after the call: %r"
                  % (name, what, told), bridge)
    for name, (what, _, _, after, _) in zip(names, cases):
        check(players.status(name) == after, "%s (%s) is %s after the call, not %s"
              % (name, what, after, players.status(name)), bridge)

    # Again, with the players as the first call left them: the one paused
    # by the user is now one paused already.
    second = bridge.mark()
    resumed = [n for n, case in zip(names, cases) if case[3] == "Playing"]
    incoming = second
    desk.call(caller, [], spoken=True, during=lambda: [
        bridge.wait_for(PAUSED % re.escape(n), second) for n in resumed])
    for name in resumed:
        bridge.wait_for(RESUMED % re.escape(name), second)
    check(bridge.stop() == 0, "SIGTERM ends it with status 0", bridge)
    # Its lines are all out: each player was told what its case says, and
    # the others nothing.
    for name, (what, paused, _, after, said) in zip(names, cases):
        told = [t for t in media_lines(bridge) if re.search(r"player %s " % re.escape(name), t)]
        expected = 0 if paused else (4 if said == RESUMED else 2)
        check(len(told) == expected, "%s (%s): %d lines about it, not %d: %r"
              % (name, what, len(told), expected, told), bridge)
        check(players.status(name) == after, "%s (%s) is %s at the end" % (name, what, after))


def test_unheard(env):
    """A call that is not spoken (the quiet hours, a blocked caller) touches
    no player: the first thing the pauser does is for the spoken call after
    it."""
    blocked = env.file("blocked", "030 1234567\n")
    book = env.file("contacts.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Mum\r\nTEL:2015552\r\n"
                    "CATEGORIES:Family\r\nEND:VCARD\r\n")
    # (what, options, the caller not spoken and the line said for it, the
    # caller spoken after it)
    cases = [
        ("the quiet hours", ["--quiet-hours", around_now(60), "--ring-through", "Family"],
         ("2015551", r"in the quiet hours .*, shown, not announced$"), "2015552"),
        ("a blocked caller", ["--block", blocked, "--region", "DE"],
         ("0301234567", r"blocked by blocked, line 1 \(030 1234567\), not announced$"),
         "2015552"),
    ]
    players = Players(env)
    name = players.start()
    desk = None
    for what, args, (number, line), spoken in cases:
        if desk is not None:
            desk.bridge.stop()
            desk.bridge = env.bridge("--control", "127.0.0.1:%d" % desk.callee.ctrl,
                                     "--wav", desk.wav, "--pause-media", "--contacts", book, *args)
            desk.bridge.wait_for(r"^! connected to baresip at ", timeout=60)
        else:
            desk = Desk(env, ["--pause-media", "--contacts", book] + args)
        bridge = desk.bridge
        start = bridge.mark()
        unheard = desk.caller("unheard-%d" % len(env.started), number, "Caller")
        desk.call(unheard, [r"^! baresip call \S+: " + line], spoken=False,
                  during=lambda: check(players.status(name) == "Playing",
                                       "%s: still playing while the call rings" % what, bridge))
        heard = desk.caller("heard-%d" % len(env.started), spoken, "Mum")
        at = bridge.mark()
        desk.call(heard, [], spoken=True,
                  during=lambda: bridge.wait_for(PAUSED % re.escape(name), at))
        bridge.wait_for(RESUMED % re.escape(name), at)
        lines = bridge.texts(start)
        rang = next(i for i, t in enumerate(lines)
                    if t.startswith("< CALL_INCOMING sip:%s@" % spoken))
        first = next(i for i, t in enumerate(lines) if ANY_MEDIA.search(t))
        check(first > rang and lines[first] == "! paused media player %s for the call" % name,
              "%s: the pauser's first line is for the spoken call: %r" % (what, lines), bridge)
        players.expect(name, "Playing", "after the calls (%s)" % what, bridge)
    check(desk.bridge.stop() == 0, "SIGTERM ends it with status 0", desk.bridge)


def silent_bus(env):
    """A session bus that takes the connection and never answers."""
    silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    path = os.path.join(env.scratch(), "silent-bus")
    silent.bind(path)
    silent.listen(8)
    env.started.append(Closer(silent))
    use_bus(env, "unix:path=" + path)
    return None


def stuck_player(env):
    """A player playing beside one that holds its name on the bus and never
    answers (stopped with SIGSTOP); the one that plays is paused at once."""
    players = Players(env)
    playing = players.start()
    stuck = players.start()
    players.processes[stuck].send_signal(signal.SIGSTOP)
    return players, playing, stuck


def test_stuck(env):
    """A player or a bus that never answers delays nothing: the plug-in is
    rung and speaks before the pauser gives up on it, and a player that
    answers is paused and resumed all the same."""
    # (what, what sets it up, the line said when it gives up)
    cases = [
        ("a player that never answers", stuck_player,
         r"^! media player %s has not answered in 2 s: it is not paused$"),
        ("a bus that never answers", silent_bus,
         r"^! media players are not paused for the calls \(the session bus has not answered "
         r"in 5 s\): is there a session bus\?  The calls are announced all the same$"),
    ]
    own = env.env
    for what, setup, gives_up in cases:
        env.env = own  # each case on a bus of its own
        found = setup(env)
        if found is not None:
            players, playing, stuck = found
            gives_up = gives_up % re.escape(stuck)
        desk = Desk(env, ["--pause-media"])
        bridge = desk.bridge
        caller = desk.caller("caller-%d" % len(env.started), "2015551", "Alice")
        start = bridge.mark()
        order = {}

        def during():
            order["gives up"] = bridge.wait_for(gives_up, start, timeout=30)[0]
            if found is not None:
                order["paused"] = bridge.wait_for(PAUSED % re.escape(playing), start)[0]
                players.expect(playing, "Paused", "while the call is announced", bridge)
        desk.call(caller, [], spoken=True, during=during)
        order["rung"] = bridge.wait_for(r"^> Ring\(1\)$", start)[0]
        order["speaks"] = bridge.wait_for("^" + re.escape(LOG.speaking) + "$", start)[0]
        check(order["rung"] < order["speaks"] < order["gives up"],
              "%s: rung and spoken before the pauser gave up: %r" % (what, order), bridge)
        if found is not None:
            check(order["paused"] < order["gives up"],
                  "%s: the player that answers is paused before the pauser gives up on the "
                  "other: %r" % (what, order), bridge)
            bridge.wait_for(RESUMED % re.escape(playing), start)
            players.expect(playing, "Playing", "after the call", bridge)
        check(bridge.stop() == 0, "SIGTERM ends it with status 0", bridge)
        env.stop_all()
        env.started = []


def test_no_bus(env):
    """No session bus: said once, and every call is announced and ends as
    without --pause-media."""
    use_bus(env, "unix:path=" + os.path.join(env.scratch(), "no-bus"))
    desk = Desk(env, ["--pause-media"])
    bridge = desk.bridge
    caller = desk.caller("caller", "2015551", "Alice")
    for _ in range(2):
        desk.call(caller, [], spoken=True)
    check(bridge.stop() == 0, "SIGTERM ends it with status 0", bridge)
    said = [t for t in bridge.texts() if t.startswith("! media players are not paused")]
    check(len(said) == 1 and "is there a session bus?" in said[0],
          "one line for no bus: %r" % said, bridge)


def test_options(env):
    """--help names the option."""
    rc, out, _ = env.run("--help")
    check(rc == 0 and "--pause-media" in out, "--help names --pause-media")


if __name__ == "__main__":
    sys.exit(run_announce_groups(__doc__, globals(), Env))
