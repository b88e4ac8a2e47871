#!/usr/bin/env python3
"""End-to-end tests of the call log, tolvane-calls and the desktop notifications.

Real calls between baresip softphones on the loopback, recorded by
tolvane-announce and shown by tolvane-calls; bursts of calls from stand-in
control ports for a kill in the middle of writing, two announcers sharing one
log across its rotation, and a full disk; the notifications shown by a real
notification server (dunst under Xvfb) on a private session bus.  Run one
group with

    calllog_test.py --exe ... --module ... --source-dir ... --work DIR GROUP
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from announcing import (CALLER, DISPLAY_NAME, Baresip, Env, make_tone,  # noqa: E402
                        private_bus, run_announce_groups, wait_ring_zero_after)
from baresip_test import call_event, fake_port_bridge  # noqa: E402
from calllog import default_log, records, table, tolvane_calls  # noqa: E402
from endtoend import LOG, Failure, Skip, check, scratch_folder, small_disk  # noqa: E402

STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$")
LIMIT = 1 << 20  # where the log is rotated


def wait_until(what, condition, timeout=30.0, describe=None):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise Failure("waited in vain for %s%s" % (what, "\n" + describe() if describe else ""))
        time.sleep(0.05)


def record_line(number, outcome="missed"):
    """A record as an older announcer wrote it, for filling a log."""
    return json.dumps({"began": "2026-01-01T10:00:00+01:00", "ended": "2026-01-01T10:00:05+01:00",
                       "source": "baresip", "line": "sip:old@127.0.0.1", "number": number,
                       "international": "", "name": "", "nameFrom": "none", "withheld": False,
                       "outcome": outcome, "announced": 1}) + "\n"


def burst(control, prefix, count):
    """`count` calls that ring and are given up at once, numbered PREFIX0...;
    one send for all."""
    data = b""
    for i in range(count):
        call = "%s-%d" % (prefix, i)
        data += call_event("CALL_INCOMING", call, peer="sip:%s%d@127.0.0.1:5160" % (prefix, i))
        data += call_event("CALL_CLOSED", call)
    control.send(data)


# ---------------------------------------------------------------------------
# Groups


def test_calls(env):
    """Real calls, each recorded once with how it ended: one answered, one
    given up, one withheld, one named from a vCard book that rings when the
    announcer stops (missed); tolvane-calls shows them newest first,
    --missed the three not answered, --json the records, --since the
    window."""
    tone = os.path.join(env.work, "tone.wav")
    make_tone(tone)
    callee = Baresip(env.work, "callee", "b", "Callee", tone, env.source_dir)
    caller = Baresip(env.work, "caller", CALLER, DISPLAY_NAME, tone, env.source_dir)
    withheld = Baresip(env.work, "withheld", "anonymous", "Anonymous", tone, env.source_dir,
                       "caller")
    national = Baresip(env.work, "national", "0301234567", "Someone", tone, env.source_dir,
                       "caller")
    env.started += [callee, caller, withheld, national]
    for phone in (callee, caller, withheld, national):
        phone.start()
    book = env.file("contacts.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:J\u00fcrgen \u00d6zt\u00fcrk"
                    "\r\nTEL:+49 30 1234567\r\nEND:VCARD\r\n")
    bridge = env.bridge("--control", "127.0.0.1:%d" % callee.ctrl, "--contacts", book,
                        "--region", "DE", "--wav", os.path.join(env.work, "speech.wav"))
    bridge.wait_for(r"^! connected to baresip at ", timeout=60)
    log = default_log(env)

    def ring(phone):
        phone.connect()
        start = bridge.mark()
        phone.command("dial", callee.aor)
        ring, _ = bridge.wait_for(r"^> Ring\(1\)$", start)
        bridge.wait_for("^" + re.escape(LOG.speaking) + "$", ring)

    def give_up(phone):
        hangup = (bridge.mark(), time.monotonic())
        phone.command("hangup")
        bridge.wait_for(r"^< CALL_CLOSED ", hangup[0])
        wait_ring_zero_after(bridge, hangup, "the hang-up")

    ring(caller)
    answer = (bridge.mark(), time.monotonic())
    callee.answer()
    bridge.wait_for(r"^< CALL_ESTABLISHED ", answer[0])
    wait_ring_zero_after(bridge, answer, "the answer")
    check(records(log) == [], "nothing recorded while the answered call goes on", bridge)
    after = bridge.mark()
    caller.command("hangup")
    bridge.wait_for(r"^< CALL_CLOSED ", after)
    # Recorded once it is over, not when it was answered.
    wait_until("the answered call's record", lambda: len(records(log)) == 1,
               describe=bridge.describe)
    ring(caller)
    give_up(caller)
    ring(withheld)
    give_up(withheld)
    ring(national)
    check(bridge.stop() == 0, "SIGTERM ends it with status 0", bridge)

    kept = records(log)
    check([r["outcome"] for r in kept] == ["answered", "given-up", "given-up", "missed"],
          "one record a call, with how it ended: %r" % kept, bridge)
    for r in kept:
        check(STAMP.match(r["began"]) and STAMP.match(r["ended"]) and r["began"] <= r["ended"],
              "RFC 3339 times: %r" % r)
        check(r["source"] == "baresip" and r["line"] == callee.aor and r["announced"] >= 1,
              "source, line and utterances: %r" % r)
    answered, given_up, anonymous, named = kept
    check((answered["number"], answered["name"], answered["nameFrom"], answered["withheld"]) ==
          (CALLER, DISPLAY_NAME, "display name", False), "the caller's own name: %r" % answered)
    check(given_up["number"] == CALLER, "the given-up call: %r" % given_up)
    check((anonymous["name"], anonymous["nameFrom"], anonymous["withheld"],
           anonymous["international"]) == ("", "none", True, ""),
          "the withheld caller named by nobody: %r" % anonymous)
    check((named["number"], named["international"], named["name"], named["nameFrom"]) ==
          ("0301234567", "+49301234567", "J\u00fcrgen \u00d6zt\u00fcrk", "contacts.vcf, line 1"),
          "named from the card: %r" % named)

    rows = table(env)
    check([(r[1], r[2], r[3], r[4]) for r in rows] ==
          [(callee.aor, "J\u00fcrgen \u00d6zt\u00fcrk", "0301234567", "missed"),
           (callee.aor, "(withheld)", "-", "given up"),
           (callee.aor, DISPLAY_NAME, CALLER, "given up"),
           (callee.aor, DISPLAY_NAME, CALLER, "answered")], "the table, newest first: %r" % rows)
    check(all(re.match(r"^\d{4}-\d\d-\d\d \d\d:\d\d$", r[0]) and re.match(r"^\u00d7[1-9]\d*$",
                                                                              r[5]) for r in rows),
          "times and utterances in the table: %r" % rows)
    check([r[4] for r in table(env, "--missed")] == ["missed", "given up", "given up"],
          "--missed: the calls not answered here")
    status, out, _ = tolvane_calls(env, "--json")
    check(status == 0 and [json.loads(line) for line in out.splitlines()] == kept[::-1],
          "--json passes the records on, newest first")
    check(len(table(env, "--since", "1h")) == 4 and table(env, "--since", "2999-01-01") == [],
          "--since")


class Desktop:
    """A private session bus with dunst on it, under Xvfb, and a monitor of
    what is asked of the notification service; the announcer started by
    env.bridge sees them.  dunst's own timeout is short (1 s, every
    urgency), so a notification that is not kept for good is seen to go."""

    def __init__(self, env):
        for program in ("dbus-daemon", "dbus-monitor", "Xvfb", "dunst", "dunstctl", "dunstify"):
            if subprocess.run(["which", program], capture_output=True).returncode != 0:
                raise Skip("%s is not installed (scripts/install-deps.sh test)" % program)
        self.env = env
        address = private_bus(env)
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp"],
                                pass_fds=[write_fd], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        env.started.append(Stopper(xvfb))
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            display = ":" + f.readline().strip()
        desktop = {"DBUS_SESSION_BUS_ADDRESS": address, "DISPLAY": display}
        self.session = dict(os.environ, **desktop)
        rules = "".join("[%s]\n    timeout = 1\n" % urgency
                        for urgency in ("urgency_low", "urgency_normal", "urgency_critical"))
        dunstrc = env.file("dunstrc", "[global]\n    markup = full\n    history_length = 50\n"
                           "    idle_threshold = 0\n" + rules)
        dunst = subprocess.Popen(["dunst", "-config", dunstrc], env=self.session,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env.started.append(Stopper(dunst))
        self.monitored = os.path.join(env.work, "monitor.txt")
        monitor = subprocess.Popen(["dbus-monitor", "--session",
                                    "interface='org.freedesktop.Notifications'"],
                                   env=self.session, stdout=open(self.monitored, "w"),
                                   stderr=subprocess.DEVNULL)
        env.started.append(Stopper(monitor))
        wait_until("dunst on the bus", lambda: self.displayed() == 0)
        saved = env.env
        env.env = lambda extra=None: saved(dict(desktop, **(extra or {})))

    def dunstctl(self, *args, timeout=20):
        try:
            done = subprocess.run(["dunstctl"] + list(args), env=self.session,
                                  capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("dunst did not answer dunstctl %s within %d s" % (" ".join(args),
                                                                            timeout))
        return done.stdout

    def displayed(self):
        count = self.dunstctl("count", "displayed").strip()
        return int(count) if count.isdigit() else -1

    def monitor(self):
        with open(self.monitored) as f:
            return f.read()

    def asked(self, member):
        return self.monitor().count("member=%s\n" % member)

    def history(self):
        data = json.loads(self.dunstctl("history") or '{"data": [[]]}')["data"][0]
        return sorted(((n["id"]["data"], n["summary"]["data"], n["body"]["data"])
                       for n in data), key=lambda n: n[0])


def test_notify(env):
    """--notify against dunst on a private session bus: a notification opens
    while a call rings, naming the caller with its markup and its controls
    escaped; it is closed when the call is answered, and replaced by a
    lasting "Missed call" one when the caller gives up, still there after
    dunst's own timeout has closed a notification shown after it."""
    desktop = Desktop(env)
    control, bridge = fake_port_bridge(env, "--notify", "--contacts", env.file("none", ""),
                                       "--wav", os.path.join(env.work, "speech.wav"))
    # Short enough to be said whole, so nothing of it is cut before it is shown.
    hostile = "<b>Bob &amp;\u202e"
    escaped = "&lt;b&gt;Bob &amp;amp;\\u202e"
    line = "sip:b@127.0.0.1"

    control.send(call_event("CALL_INCOMING", "one", display=hostile))
    wait_until("the first call's notification", lambda: desktop.displayed() == 1,
               describe=bridge.describe)
    control.send(call_event("CALL_ESTABLISHED", "one"))
    wait_until("the answered call's notification closed", lambda: desktop.displayed() == 0,
               describe=bridge.describe)
    check(desktop.asked("CloseNotification") == 1, "closed by the announcer")
    shown = desktop.history()
    check(len(shown) == 1 and shown[0][1:] == (
        "Incoming call", "<b>%s</b>\n%s on %s" % (escaped, CALLER, line)),
          "the ringing call's notification: %r" % shown)

    control.send(call_event("CALL_INCOMING", "two", display="Carol"))
    wait_until("the second call's notification", lambda: desktop.asked("Notify") == 2)
    control.send(call_event("CALL_CLOSED", "two"))
    # The bus has passed the third Notify on: dunst answers what comes after
    # it (dunstctl's calls) only once it has taken it.
    wait_until("the missed call's notification", lambda: desktop.asked("Notify") == 3)
    check(desktop.displayed() == 1 and len(desktop.history()) == 1,
          "the ringing notification replaced, not closed: %s displayed, %r" %
          (desktop.displayed(), desktop.history()))
    # A notification with dunst's own timeout, shown after the missed call's:
    # once it has gone, so would have the missed one if it were not lasting.
    subprocess.run(["dunstify", "the timeout's witness"], env=desktop.session, check=True,
                   timeout=20)
    wait_until("the witness closed by dunst's timeout",
               lambda: any(n[1] == "the timeout's witness" for n in desktop.history()))
    check(desktop.displayed() == 1 and not any(n[1] == "Missed call" for n in desktop.history()),
          "the missed call's notification lasts past dunst's timeout: %s displayed, %r" %
          (desktop.displayed(), desktop.history()))
    desktop.dunstctl("close-all")
    wait_until("the missed call in dunst's history", lambda: len(desktop.history()) == 3)
    missed = [n for n in desktop.history() if n[1] == "Missed call"]
    check(len(missed) == 1 and re.match(r"^<b>Carol</b>\n%s on %s at \d\d:\d\d$" %
                                        (CALLER, re.escape(line)), missed[0][2]),
          "the missed call's notification: %r" % (missed,))
    check(bridge.stop() == 0, "SIGTERM ends it with status 0", bridge)
    check(not any(t.startswith("! no desktop notification") for t in bridge.texts()),
          "no complaint", bridge)


def test_notify_burst(env):
    """A burst of 1,000 calls missed at once: the first few notified each,
    then one "N missed calls" updated in place holds them all; the
    notification traffic stays bounded and dunst keeps answering.  Prints
    the figures."""
    desktop = Desktop(env)
    control, bridge = fake_port_bridge(env, "--notify", "--contacts", env.file("none", ""),
                                       "--wav", os.path.join(env.work, "speech.wav"))
    count = 1000
    began = time.monotonic()
    burst(control, "5", count)
    summary = "string \"%d missed calls\"" % count
    wait_until("the summary of all %d" % count, lambda: summary in desktop.monitor(),
               timeout=60, describe=bridge.describe)
    took = time.monotonic() - began
    asked = time.monotonic()
    displayed = desktop.displayed()
    answered = time.monotonic() - asked
    notify, close = desktop.asked("Notify"), desktop.asked("CloseNotification")
    print("notify_burst: %d calls: %d Notify and %d CloseNotification asked, %d displayed; "
          "summary after %.2f s; dunst answered in %.3f s" % (count, notify, close, displayed,
                                                             took, answered))
    check(displayed == 1, "one notification on the screen for the burst: %d" % displayed)
    check(notify <= 40, "the notification traffic bounded: %d Notify" % notify)
    shown = desktop.history()
    desktop.dunstctl("close-all")
    wait_until("the summary in dunst's history", lambda: len(desktop.history()) > len(shown))
    last = [n for n in desktop.history() if n[1] == "%d missed calls" % count]
    check(len(last) == 1 and last[0][2].startswith("the last: <b>5%d</b>" % (count - 1)),
          "the summary names the last caller: %r" % last)
    check(bridge.stop() == 0, "SIGTERM ends it with status 0", bridge)


def test_silent_bus(env):
    """--notify with a session bus that takes the connection and never
    answers: said once, and every call is announced all the same."""
    import socket
    silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    path = os.path.join(env.scratch(), "silent-bus")
    silent.bind(path)
    silent.listen(8)
    env.started.append(Closer(silent))
    saved = env.env
    env.env = lambda extra=None: saved(dict({"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + path},
                                            **(extra or {})))
    control, bridge = fake_port_bridge(env, "--notify", "--contacts", env.file("none", ""),
                                       "--wav", os.path.join(env.work, "speech.wav"))
    first = bridge.mark()
    for call in ("one", "two", "three"):
        start = bridge.mark()
        control.send(call_event("CALL_INCOMING", call, display="Bob"))
        bridge.wait_for("^" + re.escape(LOG.speaking) + "$", start)
        control.send(call_event("CALL_CLOSED", call))
        bridge.wait_for(r"^< Ring\(0\) returned$", start, timeout=60)
        if call == "one":
            bridge.wait_for(r"^! no desktop notification \(the notification service has not "
                            r"answered in 5 s\)", first, timeout=30)
    said = [t for t in bridge.texts() if t.startswith("! no desktop notification")]
    check(len(said) == 1, "one line for the silent bus: %r" % said, bridge)
    check(bridge.stop() == 0, "SIGTERM ends it with status 0", bridge)


def test_no_bus(env):
    """--notify without a session bus: one line of its own (none of
    libnotify's), and every call is announced and recorded all the same."""
    saved = env.env
    env.env = lambda extra=None: saved(dict({"DBUS_SESSION_BUS_ADDRESS": "unix:path=" +
                                             os.path.join(env.scratch(), "no-bus")},
                                            **(extra or {})))
    control, bridge = fake_port_bridge(env, "--notify", "--contacts", env.file("none", ""),
                                       "--wav", os.path.join(env.work, "speech.wav"))
    for call in ("one", "two"):
        start = bridge.mark()
        control.send(call_event("CALL_INCOMING", call, display="Bob"))
        bridge.wait_for("^" + re.escape(LOG.speaking) + "$", start)
        control.send(call_event("CALL_CLOSED", call))
        bridge.wait_for(r"^< Ring\(0\) returned$", start, timeout=60)
    wait_until("both records", lambda: len(records(default_log(env))) == 2)
    check(bridge.stop() == 0, "SIGTERM ends it with status 0", bridge)
    said = [t for t in bridge.texts() if t.startswith("! no desktop notification")]
    check(len(said) == 1, "one line for no bus: %r" % said, bridge)
    theirs = [t for t in bridge.texts() if "WARNING **" in t]
    check(not theirs, "libnotify's own warnings kept off the terminal: %r" % theirs, bridge)


def test_kill(env):
    """SIGKILL while records are being written: every record in the log is
    whole, and a new announcer goes on writing it."""
    control, bridge = fake_port_bridge(env, "--contacts", env.file("none", ""),
                                       "--wav", os.path.join(env.work, "speech.wav"))
    log = default_log(env)
    burst(control, "1", 2000)
    wait_until("the first records", lambda: os.path.exists(log) and os.path.getsize(log) > 0)
    bridge.stop(signal.SIGKILL)
    written = len(records(log))
    check(0 < written < 2000, "killed in the middle of the burst (%d records)" % written, bridge)
    control.stop()
    control, again = fake_port_bridge(env, "--contacts", env.file("none", ""),
                                      "--wav", os.path.join(env.work, "speech.wav"))
    burst(control, "2", 3)
    wait_until("the new announcer's records", lambda: len(records(log)) == written + 3)
    check(again.stop() == 0, "SIGTERM ends it with status 0", again)


def test_shared(env):
    """Two announcers bursting into one log that rotates meanwhile: every
    record whole, none lost or doubled, one rotation keeping one older file,
    and tolvane-calls reads both files."""
    log = os.path.join(env.work, "shared", "calls.jsonl")
    os.makedirs(os.path.dirname(log))
    old = record_line("0")
    count = (LIMIT - 40 * 1024) // len(old)
    with open(log, "w") as f:
        f.write(old * count)
    args = ["--call-log", log, "--contacts", env.file("none", ""), "--wav"]
    first, one = fake_port_bridge(env, *(args + [os.path.join(env.work, "one.wav")]))
    second, two = fake_port_bridge(env, *(args + [os.path.join(env.work, "two.wav")]))
    burst(first, "1", 150)
    burst(second, "2", 150)

    def kept():
        return records(log + ".1") + records(log)
    wait_until("every record", lambda: len(kept()) >= count + 300, timeout=120)
    check(one.stop() == 0 and two.stop() == 0, "SIGTERM ends both with status 0")
    numbers = sorted(r["number"] for r in kept())
    check(numbers == sorted(["0"] * count + ["%d%d" % (p, i) for p in (1, 2) for i in range(150)]),
          "each record once: %d kept" % len(numbers))
    older = os.path.getsize(log + ".1")
    check(LIMIT - 40 * 1024 < older <= LIMIT and os.path.getsize(log) < 200 * 1024,
          "rotated once at the limit: %d and %d bytes" % (older, os.path.getsize(log)))
    check(len(table(env, "--call-log", log)) == count + 300, "tolvane-calls reads both files")
    with open(log, "a") as f:
        f.write("{\"began\": 12}\n")
    status, out, err = tolvane_calls(env, "--call-log", log, "--missed")
    check(status == 0 and len(out.splitlines()) == count + 301 and
          err == "tolvane-calls: %s: line %d is no call record; skipped\n" %
          (log, len(records(log))), "a damaged line skipped with one warning: %r" % err)


def test_terminal(env):
    """On a terminal tolvane-calls lines the columns up and colours the calls
    not answered (not with NO_COLOR); a caller's controls never reach the
    terminal, off it or on it."""
    import pty
    log = env.file("calls.jsonl", record_line("2015551", "answered").replace(
        '"name": ""', '"name": "Eve\\u001b]0;owned\\u0007"') + record_line("0301234567"))

    def on_terminal(extra):
        leader, follower = pty.openpty()
        done = subprocess.run([os.path.join(os.path.dirname(env.exe), "tolvane-calls"),
                               "--call-log", log], stdin=subprocess.DEVNULL, stdout=follower,
                              stderr=subprocess.PIPE, env=env.env(extra), timeout=60)
        os.close(follower)
        out = b""
        while True:
            try:
                data = os.read(leader, 65536)
            except OSError:
                break
            if not data:
                break
            out += data
        os.close(leader)
        check(done.returncode == 0, "tolvane-calls on a terminal: %r" % done.stderr)
        return out.decode("utf-8").replace("\r\n", "\n")

    coloured = on_terminal({"TERM": "xterm"}).splitlines()
    check(coloured[0].startswith("\x1b[1mTIME ") and "\t" not in "".join(coloured) and
          "\x1b[31mmissed\x1b[0m" in coloured[1] and "\x1b[31m" not in coloured[2],
          "padded columns, the missed call in red: %r" % coloured)
    plain = on_terminal({"TERM": "xterm", "NO_COLOR": "1"}).splitlines()
    check(len(plain) == 3 and "\x1b" not in "".join(plain) and
          plain[2].index("answered") == plain[1].index("missed") and
          "Eve\\x1b]0;owned\\x07" in plain[2], "no colour with NO_COLOR: %r" % plain)
    status, out, _ = tolvane_calls(env, "--call-log", log)
    check("\x1b" not in out and "Eve\\x1b]0;owned\\x07" in out, "escaped off it too: %r" % out)

    # Every field is anyone's text, how the call ended too.
    odd_outcome = env.file("outcome.jsonl", record_line("2015551", "\x1b[2J\x1b]0;owned\x07"))
    shown = "\\x1b[2J\\x1b]0;owned\\x07"
    status, out, _ = tolvane_calls(env, "--call-log", odd_outcome)
    check(status == 0 and "\x1b" not in out and shown in out.splitlines()[1].split("\t")[4],
          "an outcome escaped off a terminal: %r" % out)
    log = odd_outcome
    plain = on_terminal({"TERM": "xterm", "NO_COLOR": "1"})
    check("\x1b" not in plain and shown[:12] in plain, "an outcome escaped on it: %r" % plain)
    # Recorded in Berlin at 10:00, seen in Tokyo: its time there.
    saved = env.env
    env.env = lambda extra=None: saved(dict({"TZ": "JST-9"}, **(extra or {})))
    check([r[0] for r in table(env, "--call-log", odd_outcome)] == ["2026-01-01 18:00"] and
          len(table(env, "--call-log", odd_outcome, "--since", "2026-01-01 18:00")) == 1 and
          table(env, "--call-log", odd_outcome, "--since", "2026-01-01 18:01") == [],
          "times shown and read in the viewer's zone")
    status, out, _ = tolvane_calls(env, "--call-log", odd_outcome, "--json")
    check(json.loads(out)["began"] == "2026-01-01T10:00:00+01:00", "--json keeps the offset")
    env.env = saved
    # Missed: every call not answered here but a blocked one, the user's own
    # choice.
    outcomes = env.file("outcomes.jsonl", "".join(
        record_line(str(n), outcome) for n, outcome in
        enumerate(["answered", "given-up", "missed", "blocked", "quiet"])))
    check([r[4] for r in table(env, "--call-log", outcomes, "--missed")] ==
          ["quiet", "missed", "given up"], "--missed leaves the answered and blocked out")

    # A path is the user's, but a name in it may be anyone's: the warning and
    # the error that name the log show its controls escaped.
    odd = os.path.join(env.work, "e\x1b[2Jx\rCR\u202e")
    shown = os.path.join(env.work, r"e\x1b[2Jx\x0dCR\u202e")
    os.mkdir(odd)
    damaged = env.file(os.path.join(odd, "calls.jsonl"), record_line("2015551") + "{}\n")
    status, out, err = tolvane_calls(env, "--call-log", damaged)
    check(status == 0 and err == "tolvane-calls: %s/calls.jsonl: line 2 is no call record; "
          "skipped\n" % shown, "the damaged log named escaped: %r" % err)
    status, out, err = tolvane_calls(env, "--call-log", odd)
    check(status == 1 and err.startswith("tolvane-calls: cannot read %s: " % shown),
          "the unreadable log named escaped: %r" % err)
    status, out, err = tolvane_calls(env, odd)
    check(status == 2 and "unexpected argument '%s'" % shown in err,
          "the stray argument escaped: %r" % err)


def test_full_disk(env):
    """A log on a full disk: one line, the calls announced all the same, no
    half record; once there is room, one line and every record, in order."""
    with small_disk(env.work) as disk:
        try:
            # The log's one page holds room for part of a record, and the
            # filler takes every other: the next record fits only in part.
            log = os.path.join(disk, "calls.jsonl")
            old = record_line("0")
            with open(log, "w") as f:
                f.write(old[:-1] + " " * (4096 - 100 - len(old)) + "\n")
            filler = os.path.join(disk, "filler")
            with open(filler, "wb", buffering=0) as f:
                try:
                    while True:
                        f.write(b"x" * 512)
                except OSError:
                    pass
            control, bridge = fake_port_bridge(env, "--call-log", log, "--contacts",
                                               env.file("none", ""),
                                               "--wav", os.path.join(env.work, "speech.wav"))

            def call(name):
                start = bridge.mark()
                control.send(call_event("CALL_INCOMING", name, display="Bob"))
                bridge.wait_for("^" + re.escape(LOG.speaking) + "$", start)
                control.send(call_event("CALL_CLOSED", name))
                bridge.wait_for(r"^< Ring\(0\) returned$", start, timeout=60)

            call("one")
            call("two")
            said = [t for t in bridge.texts() if "call log" in t]
            check(said == ["! cannot keep the call log %s (cannot write it: No space left on "
                           "device): the calls wait in memory until it can be written; they are "
                           "announced all the same" % log], "one line: %r" % said, bridge)
            check(os.path.getsize(log) == 4096 - 100 and len(records(log)) == 1,
                  "what was written in part is taken back")
            os.remove(filler)
            call("three")
            wait_until("the records", lambda: len(records(log)) == 4)
            check([r["number"] for r in records(log)] == ["0"] + [CALLER] * 3 and
                  records(log)[1]["began"] <= records(log)[3]["began"],
                  "the waiting records first: %r" % records(log))
            check([t for t in bridge.texts() if "call log" in t][1:] ==
                  ["! the call log %s is written again" % log], "one line again", bridge)
            check(bridge.stop() == 0, "SIGTERM ends it with status 0", bridge)
        finally:
            for thing in reversed(env.started):
                thing.stop()


def slow_disk_library(env):
    """The LD_PRELOAD library of tests/lib/calllog/SlowDisk.c in this build,
    copied to a short folder: LD_PRELOAD splits its list at blanks and
    colons, which a build tree's path may hold."""
    path = os.path.join(os.path.dirname(os.path.abspath(env.exe)), "tests", "lib", "calllog",
                        "libtolvane_slow_disk.so")
    check(os.path.exists(path), "%s is built (calllog.build)" % path)
    copy = os.path.join(scratch_folder(), "libtolvane_slow_disk.so")
    if not os.path.exists(copy):
        shutil.copyfile(path, copy)
    return copy


def real_calls(env):
    """A real caller and callee, and two steps of a call between them
    followed by `bridge`: ring(bridge) dials and returns the seconds until
    the announcer rang the plug-in for it; give_up(bridge) hangs up and waits
    for the ring to stop."""
    caller, callee = env.phones()

    def ring(bridge):
        start = (bridge.mark(), time.monotonic())
        caller.command("dial", callee.aor)
        _, at = bridge.wait_for(r"^> Ring\(1\)$", start[0])
        bridge.wait_for("^" + re.escape(LOG.speaking) + "$", start[0])
        return at - start[1]

    def give_up(bridge):
        hangup = (bridge.mark(), time.monotonic())
        caller.command("hangup")
        bridge.wait_for(r"^< CALL_CLOSED ", hangup[0])
        bridge.wait_for(r"^< Ring\(0\) returned$", hangup[0], timeout=60)
    return callee, ring, give_up


def test_fifo(env):
    """Real calls with a FIFO nobody reads at the log's place, then a link to
    another file: each refused with one line, without waiting on it; every
    call is announced, SIGTERM ends the announcer, what the link points to
    is untouched."""
    callee, ring, give_up = real_calls(env)
    fifo = os.path.join(env.work, "calls.fifo")
    os.mkfifo(fifo)
    theirs = env.file("theirs.txt", "another user's file\n")
    link = os.path.join(env.work, "calls.link")
    os.symlink(theirs, link)
    for log, reason in ((fifo, "it is a FIFO, not a regular file"),
                        (link, "it is a symbolic link, which is not followed")):
        bridge = env.bridge("--control", "127.0.0.1:%d" % callee.ctrl, "--call-log", log,
                            "--contacts", env.file("none", ""),
                            "--wav", os.path.join(env.work, "speech.wav"))
        bridge.wait_for(r"^! connected to baresip at ", timeout=60)
        first = ring(bridge)
        give_up(bridge)
        # Its record is refused on the log's own thread: the next call is
        # read and announced all the same.
        bridge.wait_for(r"^! cannot keep the call log ")
        second = ring(bridge)
        give_up(bridge)
        print("%s: the first call rang the plug-in %.3f s after it was dialled, the next "
              "%.3f s" % (os.path.basename(log), first, second))
        said = [t for t in bridge.texts() if "call log" in t]
        check(said == ["! cannot keep the call log %s (%s): the calls wait in memory until it "
                       "can be written; they are announced all the same" % (log, reason)],
              "one line: %r" % said, bridge)
        check(bridge.stop() == 0, "SIGTERM ends it with status 0", bridge)
        check(any(t == "tolvane-announce: the call log %s could not be written in time: 2 calls "
                       "are not recorded" % log for t in bridge.texts()),
              "the calls not recorded are counted at the end", bridge)
    check(open(theirs).read() == "another user's file\n", "the link's target untouched")


def test_slow_disk(env):
    """Real calls recorded on a disk whose flushes do not return (held by the
    test): the next call is read and announced while the first record waits;
    once the disk returns the records land in order; and SIGTERM ends the
    announcer while a flush is still held, saying what went unrecorded."""
    callee, ring, give_up = real_calls(env)
    disk = os.path.realpath(os.path.join(env.work, "slow"))
    os.makedirs(disk)
    log = os.path.join(disk, "calls.jsonl")
    hold = os.path.join(env.work, "hold")
    seen = os.path.join(env.work, "flushes")
    saved = env.env
    asan = os.environ.get("ASAN_OPTIONS", "")
    env.env = lambda extra=None: saved(dict({
        "LD_PRELOAD": slow_disk_library(env), "TOLVANE_SLOW_DISK": disk,
        "TOLVANE_SLOW_DISK_HOLD": hold, "TOLVANE_SLOW_DISK_SEEN": seen,
        "ASAN_OPTIONS": "verify_asan_link_order=0" + (":" + asan if asan else "")},
        **(extra or {})))

    def flushes():
        return open(seen).read().count("flush\n") if os.path.exists(seen) else 0

    bridge = env.bridge("--control", "127.0.0.1:%d" % callee.ctrl, "--call-log", log,
                        "--contacts", env.file("none", ""),
                        "--wav", os.path.join(env.work, "speech.wav"))
    bridge.wait_for(r"^! connected to baresip at ", timeout=60)
    open(hold, "w").close()
    first = ring(bridge)
    give_up(bridge)
    wait_until("the first record's flush under way", lambda: flushes() > 0,
               describe=bridge.describe)
    second = ring(bridge)
    check(flushes() == 1 and os.path.exists(hold), "announced while the flush is held")
    give_up(bridge)
    print("the first call rang the plug-in %.3f s after it was dialled, the next %.3f s "
          "with the log's flush held" % (first, second))
    os.remove(hold)
    wait_until("both records", lambda: len(records(log)) == 2, describe=bridge.describe)
    check([(r["number"], r["outcome"]) for r in records(log)] ==
          [("2015551", "given-up")] * 2, "in order: %r" % records(log))
    check(records(log)[0]["began"] <= records(log)[1]["began"], "the first call first")

    # Held again: the end does not wait on it for long.
    open(hold, "w").close()
    before = flushes()
    ring(bridge)
    give_up(bridge)
    wait_until("the third record's flush under way", lambda: flushes() > before)
    check(bridge.stop(timeout=30) == 0, "SIGTERM ends it with status 0, the flush still held",
          bridge)
    check("tolvane-announce: the call log %s could not be written in time: 1 call is not "
          "recorded" % log in bridge.texts(), "the call not recorded is said", bridge)
    check(not any(t.startswith("! cannot keep") or "is slow to write" in t
                  for t in bridge.texts()),
          "no other line about the log", bridge)


def test_windows(env):
    """The Windows build under Wine: calls recorded in the log named and in
    %LOCALAPPDATA%\\tolvane\\calls.jsonl by default, shown by tolvane-calls.exe;
    --notify refused, as --help says."""
    if not env.windows:
        raise Skip("the Windows build's own group")
    status, out, err = env.run("--notify")
    check(status == 2 and "--notify is not in this build" in err, "--notify refused: %s" % err)
    log = os.path.join(env.work, "calls.jsonl")
    control, bridge = fake_port_bridge(env, "--call-log", env.path(log), "--contacts",
                                       env.path(env.file("none", "")))
    control.send(call_event("CALL_INCOMING", "one", display="Bob"))
    control.send(call_event("CALL_ESTABLISHED", "one"))
    control.send(call_event("CALL_CLOSED", "one"))
    control.send(call_event("CALL_INCOMING", "two", display="Carol"))
    control.send(call_event("CALL_CLOSED", "two"))
    wait_until("both records", lambda: len(records(log)) == 2, describe=bridge.describe)
    check(bridge.stop(signal.SIGINT) == 0, "Ctrl-C ends it with status 0", bridge)
    kept = [(r["name"], r["line"], r["outcome"], bool(STAMP.match(r["began"])))
            for r in records(log)]
    check(kept == [("Bob", "sip:b@127.0.0.1", "answered", True),
                   ("Carol", "sip:b@127.0.0.1", "given-up", True)], "the records: %r" % kept)
    rows = table(env, "--call-log", env.path(log), "--missed")
    check([(r[2], r[4]) for r in rows] == [("Carol", "given up")], "--missed: %r" % rows)

    # The default place, in the prefix the other tests share.
    control.stop()
    number = "%d" % (time.time() * 1000)
    control, bridge = fake_port_bridge(env, "--contacts", env.path(env.file("none", "")))
    control.send(call_event("CALL_INCOMING", "three", peer="sip:%s@127.0.0.1" % number))
    control.send(call_event("CALL_CLOSED", "three"))
    users = os.path.join(env.wine_prefix, "drive_c", "users")

    def ours():
        found = []
        for user in os.listdir(users):
            default = os.path.join(users, user, "AppData", "Local", "tolvane", "calls.jsonl")
            found += [r for r in records(default) if r["number"] == number]
        return found
    wait_until("the record in %LOCALAPPDATA%", lambda: len(ours()) == 1, describe=bridge.describe)
    check(bridge.stop(signal.SIGINT) == 0, "Ctrl-C ends it with status 0", bridge)


class Closer:
    """A socket of a test, closed at its end."""

    def __init__(self, sock):
        self.sock = sock

    def stop(self):
        self.sock.close()


class Stopper:
    """A helper process of a test, ended by its id."""

    def __init__(self, process):
        self.process = process

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


if __name__ == "__main__":
    sys.exit(run_announce_groups(__doc__, globals(), Env))
