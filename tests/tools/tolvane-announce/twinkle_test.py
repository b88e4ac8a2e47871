#!/usr/bin/env python3
"""End-to-end tests of tolvane-announce's Twinkle source.

Real calls on the loopback: a baresip softphone calls a twinkle-console
softphone, whose call scripts are tolvane-twinkle-hook (one test also the
announcer's own `tolvane-announce --twinkle-event`, as older profiles name
it); the
announcer listens for them natively with the real libtolvane.so speaking
into a WAV file.  Each softphone has a home of its own in the work folder
and ports chosen free at run time; the announcer and Twinkle share a private
XDG_RUNTIME_DIR in a short folder of the run's own under /tmp, wherever the
build tree lies.  Every process the tests start is stopped by its id.
Run one group with

    twinkle_test.py --exe ... --module ... --source-dir ... --work DIR GROUP
"""

import os
import re
import signal
import socket
import stat
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from announcing import (CALLER, DISPLAY_NAME, Baresip, Env, Twinkle, make_tone,  # noqa: E402
                        run_announce_groups, wait_ring_zero_after)
from calllog import default_log, records, table  # noqa: E402
from endtoend import LOG, Failure, Skip, check  # noqa: E402


class TwinkleEnv(Env):
    """The workspace, with a private runtime folder for the hook's socket,
    and the hook as Twinkle runs it: a link to tolvane-twinkle-hook (built
    beside the announcer) in the same short folder (Twinkle splits its
    script's command line at spaces), and one to the announcer for its
    --twinkle-event."""

    def __init__(self, options):
        super().__init__(options)
        self.runtime = os.path.join(self.scratch(), "run")
        os.makedirs(self.runtime)
        os.chmod(self.runtime, 0o711)  # the announcer's own folder inside keeps others out
        self.hook_program = os.path.join(self.scratch(), "tolvane-twinkle-hook")
        os.symlink(os.path.join(os.path.dirname(os.path.abspath(self.exe)),
                                "tolvane-twinkle-hook"), self.hook_program)
        self.announce_program = os.path.join(self.scratch(), "tolvane-announce")
        os.symlink(os.path.abspath(self.exe), self.announce_program)
        self.socket = os.path.join(self.runtime, "tolvane", "twinkle.sock")
        self.tone = os.path.join(self.work, "tone.wav")
        make_tone(self.tone)

    def env(self, extra=None):
        return super().env(dict({"XDG_RUNTIME_DIR": self.runtime}, **(extra or {})))

    def hook(self, *args):
        return [self.hook_program] + list(args)

    def old_hook(self, *args):
        """The hook as older profiles name it: the announcer's own."""
        return [self.announce_program, "--twinkle-event"] + list(args)

    def twinkle(self, name="callee", hook=True, hook_args=()):
        phone = Twinkle(self.work, name, "callee", self.hook(*hook_args) if hook else None,
                        env=self.env())
        self.started.append(phone)
        phone.start()
        return phone

    def caller(self, name="caller", user=CALLER, display=DISPLAY_NAME):
        phone = Baresip(self.work, name, user, display, self.tone, self.source_dir, "caller")
        self.started.append(phone)
        phone.start()
        phone.connect()
        return phone

    def announcer(self, *args):
        bridge = self.bridge("--contacts", self.file("none", ""),
                             "--wav", os.path.join(self.work, "speech.wav"), *args)
        bridge.wait_for(r"^! listening for Twinkle's calls on ")
        return bridge


def ringing_after(caller, callee):
    """Seconds from the caller's dial to the 180 Ringing it reads."""
    start = caller.process.mark()
    begun = time.monotonic()
    caller.command("dial", callee.aor)
    _, at = caller.process.wait_for(r"180 Ringing", start)
    return at - begun


def hang_up(caller):
    start = caller.process.mark()
    caller.command("hangup")
    caller.process.wait_for(r"terminate call|call closed|Call closed|closed", start)


def test_calls(env):
    """A call the caller gives up, and one Twinkle answers: each rings with
    the caller's number and display name and stops; the socket and its
    folder are the user's alone; SIGTERM ends the announcer."""
    bridge = env.announcer("--twinkle")
    folder = os.path.dirname(env.socket)
    check(stat.S_IMODE(os.lstat(folder).st_mode) == 0o700, "the socket's folder is 0700", bridge)
    check(stat.S_IMODE(os.lstat(env.socket).st_mode) == 0o600, "the socket is 0600", bridge)
    check(bridge.texts()[0].startswith("tolvane-announce: announcing the calls of Twinkle (%s)"
                                       % env.socket), "first line names Twinkle", bridge)
    callee = env.twinkle()
    caller = env.caller()

    # Given up by the caller.
    start = bridge.mark()
    caller.command("dial", callee.aor)
    incoming, _ = bridge.wait_for(r'^< in_call sip:%s@127\.0\.0\.1:%d "%s"$'
                                  % (CALLER, caller.sip, DISPLAY_NAME), start)
    ring, _ = bridge.wait_for(r"^> Ring\(1\)$", incoming)
    check(bridge.texts(incoming + 1, ring) == ['> SetCallState(1, "%s")' % CALLER],
          "SetCallState before Ring", bridge)
    bridge.wait_for(r'^\? lookup "%s" -> "%s" \(display name\)$' % (CALLER, DISPLAY_NAME), ring)
    hangup = (bridge.mark(), time.monotonic())
    caller.command("hangup")
    bridge.wait_for(r"^< in_call_failed ", hangup[0])
    wait_ring_zero_after(bridge, hangup, "the hang-up")

    # Answered on Twinkle's console.
    start = bridge.mark()
    caller.command("dial", callee.aor)
    ring, _ = bridge.wait_for(r"^> Ring\(1\)$", start)
    bridge.wait_for("^" + re.escape(LOG.speaking) + "$", ring)
    answer = (bridge.mark(), time.monotonic())
    callee.command("answer")
    bridge.wait_for(r"^< in_call_answered ", answer[0])
    returned = wait_ring_zero_after(bridge, answer, "the answer")
    after = bridge.mark()
    caller.command("hangup")
    bridge.wait_for(r"^< remote_release ", after)
    time.sleep(0.3)
    check(not any(t.startswith("> Ring") for t in bridge.texts(returned)),
          "no ring after an answered call ends", bridge)

    end = bridge.mark()
    check(bridge.stop(signal.SIGTERM) == 0, "SIGTERM ends it with status 0", bridge)
    check(bridge.event_texts(end)[-3:] == ["! stopping", "> Disconnect()", LOG.voice_released],
          "Disconnect at the end", bridge)
    check(not os.path.exists(env.socket), "the socket is removed at the end", bridge)
    # Each call recorded once, on Twinkle's profile; tolvane-calls shows them.
    kept = [(r["source"], r["line"], r["number"], r["name"], r["outcome"])
            for r in records(default_log(env))]
    check(kept == [("twinkle", "callee", CALLER, DISPLAY_NAME, "given-up"),
                   ("twinkle", "callee", CALLER, DISPLAY_NAME, "answered")],
          "the call log: %r" % kept)
    check([r[4] for r in table(env)] == ["answered", "given up"] and
          [r[4] for r in table(env, "--missed")] == ["given up"], "tolvane-calls and --missed")


def test_hook(env):
    """The hook prints nothing and exits 0 at once, with or without an
    announcer, and keeps no inherited descriptor open, in both its forms
    (tolvane-twinkle-hook and the announcer's --twinkle-event, which older
    profiles name); Twinkle's caller hears 180 Ringing as soon with the hook
    installed as without; a call through the older form rings and ends."""
    call = dict(TWINKLE_TRIGGER="in_call", SIP_CALL_ID="x1", SIP_FROM_USER=CALLER,
                SIP_FROM='"%s" <sip:%s@127.0.0.1>;tag=1' % (DISPLAY_NAME, CALLER))
    # No announcer: nothing said, status 0; an inherited pipe is let go of
    # at once (the reader sees its end while the hook could still run).
    for hook in (env.hook(), env.old_hook()):
        read_end, write_end = os.pipe()
        begun = time.monotonic()
        done = subprocess.run(hook, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=env.env(call), pass_fds=(write_end,), timeout=10)
        took = time.monotonic() - begun
        os.close(write_end)
        check(os.read(read_end, 1) == b"", "%s: the inherited pipe is closed" % hook)
        os.close(read_end)
        check(done.returncode == 0 and done.stdout == b"" and done.stderr == b"",
              "%s, no announcer: status %d, out %r, err %r"
              % (hook, done.returncode, done.stdout, done.stderr))
        check(took < 1.0, "%s took %.2f s" % (hook, took))

    # 180 Ringing with and without the hook, the announcer running.
    bridge = env.announcer("--twinkle")
    plain = env.twinkle("plain", hook=False)
    hooked = env.twinkle("hooked")
    caller = env.caller()
    times = {"plain": [], "hooked": []}
    phones = {"plain": plain, "hooked": hooked}
    for _ in range(3):
        for name in ("plain", "hooked"):
            callee = phones[name]
            for attempt in range(3):
                cancelled = callee.process.mark()
                try:
                    times[name].append(ringing_after(caller, callee))
                    hang_up(caller)
                    callee.process.wait_for(r"far end cancelled call", cancelled)
                    break
                except Failure:
                    # twinkle-console 1.10.2 now and then dies of its own
                    # std::bad_alloc on a call that follows a cancelled one,
                    # with or without a hook: a new one takes its place.
                    if callee.process.process.poll() is None or attempt == 2:
                        raise
                    print("twinkle %s died (status %s); started again"
                          % (name, callee.process.process.poll()))
                    try:
                        hang_up(caller)
                    except Failure:
                        pass  # the call had ended with it
                    callee = phones[name] = env.twinkle(name, hook=(name == "hooked"))
    without, with_hook = statistics.median(times["plain"]), statistics.median(times["hooked"])
    print("180 Ringing after %.3f s without the hook, %.3f s with it" % (without, with_hook))
    check(with_hook - without < 0.2, "180 Ringing %.3f s later with the hook" %
          (with_hook - without), bridge)
    hooked = phones["hooked"]
    check(len([t for t in bridge.texts() if t.startswith("< in_call ")]) >= 3,
          "the hooked calls were announced", bridge)
    # A profile that still names the announcer's own --twinkle-event.
    ordinary_call(env, bridge, "older-form", hook=env.old_hook())

    # The announcer gone: Twinkle still rings its caller, the hook says nothing.
    check(bridge.stop(signal.SIGTERM) == 0, "SIGTERM ends it", bridge)
    ringing_after(caller, hooked)
    hang_up(caller)
    check("Critical" not in "\n".join(hooked.process.texts()), "Twinkle is content", hooked.process)


def test_peers(env):
    """Another user cannot reach the default socket (its folder is 0700),
    and one that reaches a socket elsewhere is refused by its peer
    credentials; a second announcer on the same socket is refused."""
    if os.geteuid() != 0:
        raise Skip("connecting as another user needs root")
    probe = ("import socket,sys\n"
             "s = socket.socket(socket.AF_UNIX)\n"
             "try:\n"
             "    s.connect(sys.argv[1]); s.sendall(b'TWINKLE_TRIGGER=in_call\\0SIP_CALL_ID=z\\0')\n"
             "except OSError as e:\n"
             "    print(e.errno)\n")
    nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable,
              "-c", probe]
    bridge = env.announcer("--twinkle")
    done = subprocess.run(nobody + [env.socket], stdout=subprocess.PIPE, timeout=10)
    check(done.stdout.strip() == b"13", "another user cannot reach the default socket: %r"
          % done.stdout, bridge)
    rc, _, err = env.run("--twinkle", "--contacts", env.file("none", ""))
    check(rc == 2 and "another announcer listens on %s" % env.socket in err,
          "a second announcer is refused: %d %r" % (rc, err), bridge)
    bridge.stop(signal.SIGTERM)

    # A socket where anyone can reach it: refused by the peer's user.
    open_folder = os.path.join(env.scratch(), "open")
    os.makedirs(open_folder)
    os.chmod(open_folder, 0o777)
    path = os.path.join(open_folder, "t.sock")
    bridge = env.bridge("--twinkle", "--twinkle-socket", path, "--contacts", env.file("none", ""),
                        "--wav", os.path.join(env.work, "speech.wav"))
    bridge.wait_for(r"^! listening for Twinkle's calls on ")
    os.chmod(path, 0o666)
    start = bridge.mark()
    subprocess.run(nobody + [path], stdout=subprocess.PIPE, timeout=10)
    bridge.wait_for(r"^! refused a connection of user 65534 on %s" % re.escape(path), start)
    check(not any(t.startswith("> Ring") for t in bridge.texts(start)), "nothing rings", bridge)


def hook_event(env, trigger, call_id, sip_from='"%s" <sip:%s@127.0.0.1>;tag=1' % (DISPLAY_NAME,
                                                                                 CALLER),
               hook=None):
    """Runs the hook (`hook`, else tolvane-twinkle-hook) as Twinkle would for
    one event of call `call_id`."""
    call = dict(TWINKLE_TRIGGER=trigger, SIP_CALL_ID=call_id, SIP_FROM_USER=CALLER,
                SIP_FROM=sip_from)
    done = subprocess.run(hook or env.hook(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=env.env(call), timeout=10)
    check(done.returncode == 0 and done.stdout == b"" and done.stderr == b"",
          "the hook: status %d, out %r, err %r" % (done.returncode, done.stdout, done.stderr))


def ordinary_call(env, bridge, call_id, hook=None):
    """An ordinary call through the hook (`hook`, else tolvane-twinkle-hook),
    rung and ended; the seconds from the hook's start to the announcer's line
    for it."""
    start = bridge.mark()
    sent = time.monotonic()
    hook_event(env, "in_call", call_id, hook=hook)
    _, heard = bridge.wait_for(r'^< in_call sip:%s@127\.0\.0\.1 "%s"$' % (CALLER, DISPLAY_NAME),
                               start)
    # Its own utterance: an earlier call's may still be ending, with a lookup
    # that already names this caller.
    rung, _ = bridge.wait_for(r"^> Ring\(1\)$", start, timeout=60)
    bridge.wait_for(r'^\? lookup "%s" -> "%s" \(display name\)$' % (CALLER, DISPLAY_NAME),
                    rung, timeout=60)
    hangup = (bridge.mark(), time.monotonic())
    hook_event(env, "in_call_failed", call_id, hook=hook)
    wait_ring_zero_after(bridge, hangup, "the end of the ordinary call")
    return heard - sent


def raw_message(variables):
    return b"".join(b"%s=%s\0" % (name, value) for name, value in variables)


def test_hostile(env):
    """What a peer of the Twinkle socket may do, each row followed by an
    ordinary call that must ring at once and end: caller text of every
    size through the hook (it rings and ends), a message too large (refused,
    its call ends), idle connections, more than the socket serves at once,
    a peer that trickles."""
    bridge = env.announcer("--twinkle")
    path = re.escape(env.socket)
    # The From header that made the whole message exactly 65,536 bytes.
    rest = sum(len(name) + len(value) + 2 for name, value in [
        ("TWINKLE_TRIGGER", "in_call"), ("SIP_CALL_ID", "exact"), ("SIP_FROM_USER", CALLER),
        ("SIP_FROM", "")])
    tail = '" <sip:%s@127.0.0.1>;tag=1' % CALLER
    exact = '"' + "A" * (65536 - rest - len(tail) - 1) + tail
    huge = '"' + "B" * 100000 + tail
    held = []

    def connect(count):
        for _ in range(count):
            s = socket.socket(socket.AF_UNIX)
            s.connect(env.socket)
            held.append(s)

    def trickle():
        s = socket.socket(socket.AF_UNIX)
        s.connect(env.socket)
        held.append(s)
        for _ in range(30):
            try:
                s.send(b"S")
            except OSError:
                return  # dropped
            time.sleep(0.1)

    def too_large():
        hook_event(env, "in_call", "large")
        bridge.wait_for(r"^> Ring\(1\)$", start)
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(env.socket)
            s.sendall(raw_message([(b"SIP_CALL_ID", b"large"), (b"SIP_FROM", b"F" * 100000),
                                   (b"TWINKLE_TRIGGER", b"in_call_failed")]))

    def sized_call(call_id, sip_from):
        def run():
            hook_event(env, "in_call", call_id, sip_from)
            # The name as the voice keeps it: cut to 40 characters, and
            # shorter where it takes longer to say.
            bridge.wait_for(r'^\? lookup "%s" -> "(A{40}|B{1,40})" \(display name\)$'
                            % CALLER, start)
            hook_event(env, "in_call_failed", call_id, sip_from)
        return run

    def withheld_with_controls():
        # A withheld caller whose call id holds controls: shown escaped.
        call_id, anonymous = "w\x1b[2J\r\x9bid", '"Anonymous" <sip:anonymous@anonymous.invalid>'
        hook_event(env, "in_call", call_id, anonymous)
        bridge.wait_for(r"^> Ring\(1\)$", start)
        hook_event(env, "in_call_failed", call_id, anonymous)

    silent = r"^! dropped (a connection|\d+ connections) on %s that sent no Twinkle event " \
             r"within 1 s$" % path
    rows = [
        # what the peer does, the line that shows it was heard, how many
        # connections such lines name at least
        (sized_call("exact", exact), r"^> Ring\(0\)$", 1),
        (sized_call("huge", huge), r"^> Ring\(0\)$", 1),
        (too_large, r"^! refused a Twinkle event on %s of more than 65536 bytes; its call large "
                    r"ends$" % path, 1),
        (lambda: connect(30), silent, 30),
        (lambda: connect(200), r"^! dropped (a connection|\d+ connections) on %s, the oldest of "
                               r"the 64 served at once, for newer ones$" % path, 136),
        (lambda: threading.Thread(target=trickle, daemon=True).start(), silent, 1),
        (withheld_with_controls, r"^! twinkle call w\\x1b\[2J\\x0d\\x9bid: the number "
                                 r"is withheld; announced as an unknown caller$", 1),
    ]

    def named(pattern, start):
        """How many connections the lines from `start` on matching
        `pattern` name."""
        total = 0
        for text in bridge.texts(start):
            if re.search(pattern, text):
                count = re.search(r"dropped (\d+) connections", text)
                total += int(count.group(1)) if count else 1
        return total

    waits = []
    for number, (act, heard, count) in enumerate(rows):
        start = bridge.mark()
        act()
        # While idle peers hang on: the ordinary call rings at once.
        waits.append(ordinary_call(env, bridge, "ordinary%d" % number))
        bridge.wait_for(heard, start)
        deadline = time.monotonic() + 10
        while named(heard, start) < count and time.monotonic() < deadline:
            time.sleep(0.1)
        found = named(heard, start)
        check(found >= count, "row %d: %d of %r, not %d" % (number, found, heard, count), bridge)
        for s in held:
            s.close()
        del held[:]
    print("the ordinary call after each row was heard %s s after its hook started" %
          ", ".join("%.3f" % w for w in waits))
    check(max(waits) < 0.5, "an ordinary call waited %.3f s" % max(waits), bridge)
    longest = max(len(t) for t in bridge.texts())
    check(longest < 600, "every line stays short (the longest: %d characters)" % longest, bridge)
    check(not any(c in line for _, line in bridge.snapshot() for c in "\x1b\r\x9b"),
          "no control reached the output", bridge)


def test_owner(env):
    """One announcer per socket, decided by its lock: a second one, started
    while the first is stopped with its queue full, ends at once with one
    line and leaves the socket alone; the first, resumed, hears the next
    call.  A socket left by an announcer that was killed is taken over."""
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    first = env.announcer("--twinkle")
    first.process.send_signal(signal.SIGSTOP)
    filled = []
    try:
        # Fill the queue of connections the stopped one has not taken.
        while len(filled) < hard - 100:
            s = socket.socket(socket.AF_UNIX)
            s.setblocking(False)
            try:
                s.connect(env.socket)
            except BlockingIOError:
                s.close()
                break
            filled.append(s)
        print("%d connections fill the stopped announcer's queue" % len(filled))
        begun = time.monotonic()
        rc, out, err = env.run("--twinkle", "--contacts", env.file("none", ""), timeout=20)
        took = time.monotonic() - begun
        check(rc == 2 and out == "" and err.splitlines() == [
            "tolvane-announce: cannot take Twinkle's calls: another announcer listens on %s"
            % env.socket], "the second one: status %d, out %r, err %r" % (rc, out, err))
        print("the second announcer ended after %.2f s" % took)
        check(stat.S_ISSOCK(os.lstat(env.socket).st_mode), "the live socket is kept")
    finally:
        for s in filled:
            s.close()
        first.process.send_signal(signal.SIGCONT)
    ordinary_call(env, first, "after-second")

    # Killed: the lock goes with the process, and the socket it left is
    # taken over.
    first.stop(signal.SIGKILL)
    check(os.path.exists(env.socket), "a killed announcer leaves its socket")
    again = env.announcer("--twinkle")
    ordinary_call(env, again, "taken-over")


def test_ends(env):
    """No call rings for ever: one that rings past --ring-limit is ended
    with a line, and the caller's later hang-up changes nothing; a call
    ends when the Twinkle that reported it dies (the hook run through a
    wrapper script).  An ordinary call after each rings and ends."""
    bridge = env.announcer("--twinkle", "--ring-limit", "4")
    # The hook run by a wrapper script that outlives it by a moment: the
    # call is Twinkle's, not the wrapper's.
    # (Both named by short plain paths, as Twinkle splits its command at
    # spaces and a shell expands a $.)
    wrapper = os.path.join(env.scratch(), "wrapper.sh")
    with open(wrapper, "w") as f:
        f.write('#!/bin/sh\n%s\nsleep 0.2\n' % env.hook_program)
    os.chmod(wrapper, 0o755)

    def twinkle(name):
        phone = Twinkle(env.work, name, "callee", [wrapper], env=env.env())
        env.started.append(phone)
        phone.start()
        return phone

    callee = twinkle("callee")
    caller = env.caller()

    def ordinary(callee):
        start = bridge.mark()
        caller.command("dial", callee.aor)
        bridge.wait_for(r'^\? lookup "%s" -> "%s" \(display name\)$' % (CALLER, DISPLAY_NAME),
                        start)
        cancelled = callee.process.mark()
        hangup = (bridge.mark(), time.monotonic())
        caller.command("hangup")
        wait_ring_zero_after(bridge, hangup, "the hang-up")
        callee.process.wait_for(r"far end cancelled call", cancelled)

    # Rings past the limit.
    start = bridge.mark()
    caller.command("dial", callee.aor)
    _, rang = bridge.wait_for(r"^< in_call ", start)
    ended, at = bridge.wait_for(r"^! twinkle call .* has rung for 4 s, the most --ring-limit "
                                r"allows: it is no longer announced$", start, timeout=15)
    bridge.wait_for(r"^> Ring\(0\)$", ended)
    print("ended %.2f s after it came" % (at - rang))
    check(at - rang >= 3.9, "ended %.2f s after it came" % (at - rang), bridge)
    mark = bridge.mark()
    cancelled = callee.process.mark()
    caller.command("hangup")
    bridge.wait_for(r"^< in_call_failed ", mark)
    callee.process.wait_for(r"far end cancelled call", cancelled)
    time.sleep(0.3)
    check(not any(t.startswith("> Ring") for t in bridge.texts(mark)), "the hang-up rings nothing",
          bridge)
    ordinary(callee)

    # Twinkle dies while its call rings.
    start = bridge.mark()
    caller.command("dial", callee.aor)
    bridge.wait_for(r"^> Ring\(1\)$", start)
    pid = callee.process.process.pid
    killed = (bridge.mark(), time.monotonic())
    callee.process.process.kill()
    bridge.wait_for(r"^! Twinkle \(pid %d\) has ended: its call .* ends$" % pid, killed[0])
    wait_ring_zero_after(bridge, killed, "Twinkle's death")
    try:
        hang_up(caller)
    except Failure:
        pass  # the call had ended with Twinkle
    ordinary(twinkle("again"))


def test_both(env):
    """One announcer for baresip and Twinkle: the newest ringing call of
    either is announced."""
    baresip_callee = Baresip(env.work, "bcallee", "b", "Callee", env.tone, env.source_dir,
                             "callee")
    env.started.append(baresip_callee)
    baresip_callee.start()
    bridge = env.announcer("--baresip", "127.0.0.1:%d" % baresip_callee.ctrl, "--twinkle",
                           "--twinkle-socket", os.path.join(env.runtime, "both.sock"))
    bridge.wait_for(r"^! connected to baresip at ")
    check(bridge.texts()[0].startswith("tolvane-announce: announcing the calls of baresip at "
                                       "127.0.0.1:%d and Twinkle (" % baresip_callee.ctrl),
          "first line names both", bridge)
    callee = env.twinkle(hook_args=("--twinkle-socket", os.path.join(env.runtime, "both.sock")))
    first = env.caller("first", CALLER, "First")
    second = env.caller("second", "2025552", "Second")

    start = bridge.mark()
    first.command("dial", callee.aor)
    bridge.wait_for(r'^> SetCallState\(1, "%s"\)$' % CALLER, start)
    bridge.wait_for(r"^> Ring\(1\)$", start)
    second.command("dial", baresip_callee.aor)
    bridge.wait_for(r'^> SetCallState\(1, "2025552"\)$', start)
    mark = bridge.mark()
    second.command("hangup")
    bridge.wait_for(r'^> SetCallState\(1, "%s"\)$' % CALLER, mark)
    hangup = (bridge.mark(), time.monotonic())
    first.command("hangup")
    wait_ring_zero_after(bridge, hangup, "the last hang-up")


def test_label(env):
    """A Twinkle profile's line labelled (--line PROFILE=LABEL): the caller is
    heard with the label, and the log keeps it."""
    bridge = env.announcer("--twinkle", "--line", "callee=Front desk")
    callee = env.twinkle()
    caller = env.caller()
    start = bridge.mark()
    caller.command("dial", callee.aor)
    incoming, _ = bridge.wait_for(r"^< in_call ", start)
    bridge.wait_for(r"^! twinkle call \S+: for Front desk$", incoming)
    bridge.wait_for(r'^\? lookup "%s" -> "%s, for Front desk" \(display name; on callee\)$'
                    % (CALLER, DISPLAY_NAME), incoming)
    hangup = (bridge.mark(), time.monotonic())
    caller.command("hangup")
    bridge.wait_for(r"^< in_call_failed ", hangup[0])
    wait_ring_zero_after(bridge, hangup, "the hang-up")
    check(bridge.stop(signal.SIGTERM) == 0, "SIGTERM ends it with status 0", bridge)
    kept = [(r["line"], r.get("label"), r["name"]) for r in records(default_log(env))]
    check(kept == [("callee", "Front desk", DISPLAY_NAME)], "the call log: %r" % kept)


if __name__ == "__main__":
    sys.exit(run_announce_groups(__doc__, globals(), TwinkleEnv))
