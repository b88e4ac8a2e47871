#!/usr/bin/env python3
"""End-to-end tests of tolvane-announce's manners: quiet hours, callers who
ring through them and the quiet asked for from outside; lines announced
with their labels; blocked callers.

Real calls: baresip softphones on the loopback, each with a config folder of
its own in the work folder and ports chosen free at run time; the callee's
ctrl_tcp port is followed natively, the real libtolvane.so speaking into a
WAV file.  What is heard is told by the speech file (its loud seconds grow
with each call spoken) and by what the plug-in was given to say (the
lookup's answers).  Every process the tests start is stopped by its id.  Run
one group with

    manners_test.py --exe ... --module ... --source-dir ... --work DIR GROUP
"""

import json
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from announcing import (Baresip, Env, make_tone, run_announce_groups,  # noqa: E402
                        speech_seconds, wait_ring_zero_after)
from calllog import table  # noqa: E402
from endtoend import LOG, check  # noqa: E402


class Desk:
    """A callee baresip (with the given extra accounts), the announcer
    following it with `args`, and callers made on demand."""

    def __init__(self, env, args, user="b", accounts=()):
        self.env = env
        self.tone = os.path.join(env.work, "tone.wav")
        make_tone(self.tone)
        self.callee = Baresip(env.work, "callee", user, "Callee", self.tone, env.source_dir)
        with open(os.path.join(self.callee.dir, "accounts"), "a") as f:
            for other in accounts:
                f.write("<sip:%s@127.0.0.1:%d>;regint=0\n" % (other, self.callee.sip))
        env.started.append(self.callee)
        self.callee.start()
        self.wav = os.path.join(env.work, "speech.wav")
        self.bridge = env.bridge("--control", "127.0.0.1:%d" % self.callee.ctrl,
                                 "--wav", self.wav, *args)
        self.bridge.wait_for(r"^! connected to baresip at ", timeout=60)

    def caller(self, name, user, display):
        phone = Baresip(self.env.work, name, user, display, self.tone, self.env.source_dir,
                        "caller")
        self.env.started.append(phone)
        phone.start()
        phone.connect()
        return phone

    def records(self, count):
        """The call log's records once it holds `count` (each call is
        recorded once it has stopped ringing)."""
        path = os.path.join(self.env.work, "state", "tolvane", "calls.jsonl")
        deadline = time.monotonic() + 10
        while True:
            lines = []
            if os.path.exists(path):
                with open(path, encoding="utf-8") as f:
                    lines = [json.loads(line) for line in f if line.strip()]
            if len(lines) >= count or time.monotonic() > deadline:
                check(len(lines) == count, "%d records, not %d: %r" % (len(lines), count, lines),
                      self.bridge)
                return lines
            time.sleep(0.05)

    def heard(self):
        exists = os.path.exists(self.wav) and os.path.getsize(self.wav) > 44
        return speech_seconds(self.wav) if exists else 0.0

    def call(self, phone, expect, spoken, to=None, during=None):
        """`phone` calls the callee (its account `to`, else the first); the
        lines matching the patterns of `expect` follow in order; then it
        hangs up.  Spoken or not as `spoken` says: rung, and more speech in
        the file; or never rung, and none.  `during`, if given, runs while it
        rings.  Returns the index of its CALL_INCOMING line."""
        bridge = self.bridge
        before = self.heard()
        start = bridge.mark()
        target = self.callee.aor if to is None else "sip:%s@127.0.0.1:%d" % (to, self.callee.sip)
        phone.command("dial", target)
        incoming, _ = bridge.wait_for(r"^< CALL_INCOMING sip:%s@" % re.escape(
            phone.aor.split(":")[1].split("@")[0]), start)
        at = incoming
        for pattern in expect:
            at, _ = bridge.wait_for(pattern, at)
        if spoken:
            # Twice through, so that the speech is in the file.
            bridge.wait_for(r"^> Ring\(1\)$", incoming)
            bridge.wait_for("^" + re.escape(LOG.speaking) + "$", incoming)
            time.sleep(1.5)
        else:
            time.sleep(1.0)
        if during is not None:
            during()
        hangup = (bridge.mark(), time.monotonic())
        phone.command("hangup")
        bridge.wait_for(r"^< CALL_CLOSED ", hangup[0])
        rings = [t for t in bridge.texts(incoming, hangup[0]) if t.startswith("> Ring(")]
        rang = "> Ring(1)" in rings
        if rings and rings[-1] == "> Ring(1)":
            wait_ring_zero_after(bridge, hangup, "the hang-up")
        else:
            time.sleep(0.3)
        check(rang == spoken, "the call is %s" % ("rung" if spoken else "never rung"), bridge)
        grew = self.heard() - before
        check((grew > 0.3) == spoken, "%.2f s more speech in the file" % grew, bridge)
        return incoming


def around_now(minutes):
    """The quiet hours from `minutes` before now to as long after, in local
    time: a range that may cross midnight."""
    now = time.localtime()
    here = now.tm_hour * 60 + now.tm_min
    start, end = (here - minutes) % 1440, (here + minutes) % 1440
    return "%02d:%02d-%02d:%02d" % (start // 60, start % 60, end // 60, end % 60)


# ---------------------------------------------------------------------------
# Groups


def test_quiet(env):
    """In the quiet hours a call is shown, not spoken; a caller whose card
    carries the ring-through category is spoken; SIGUSR2 wakes and SIGUSR1
    quiets from outside, a ring in progress included."""
    book = env.file("contacts.vcf",
                    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Mum\r\nTEL:2015551\r\n"
                    "CATEGORIES:Friends,family\r\nEND:VCARD\r\n"
                    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob Work\r\nTEL:2015552\r\n"
                    "CATEGORIES:Work\r\nEND:VCARD\r\n")
    hours = around_now(60)
    desk = Desk(env, ["--contacts", book, "--quiet-hours", hours, "--quiet-hours", "03:00-03:01",
                      "--ring-through", "Family"])
    bridge = desk.bridge
    check(bridge.texts()[1] == "tolvane-announce: quiet hours %s, 03:00-03:01 (local time), "
          "quiet now; ringing through: Family; SIGUSR1 quiets, SIGUSR2 wakes" % hours,
          "the state at start", bridge)
    mum = desk.caller("mum", "2015551", "Mum")
    bob = desk.caller("bob", "2015552", "Bob")
    quiet = r"^! baresip call \S+: in the quiet hours %s, 03:00-03:01, " % re.escape(hours)

    desk.call(bob, [quiet + r"shown, not announced$"], spoken=False)

    # Answered in the quiet hours: the call was taken, not missed.
    def answered():
        mark = bridge.mark()
        desk.callee.answer()
        bridge.wait_for(r"^< CALL_ESTABLISHED ", mark)
    desk.call(bob, [quiet + r"shown, not announced$"], spoken=False, during=answered)
    desk.call(mum, [quiet + r"rings through \(--ring-through\)$",
                    r'^\? lookup "2015551" -> "Mum" \(contacts\.vcf, line 1\)$'], spoken=True)

    # Woken from outside in the quiet hours: until they end.
    start = bridge.mark()
    bridge.process.send_signal(signal.SIGUSR2)
    bridge.wait_for(r"^! awake \(SIGUSR2\): calls are announced until the quiet hours begin "
                    r"again$", start)
    desk.call(bob, [r'^\? lookup "2015552" -> "Bob Work" \(contacts\.vcf, line 7\)$'],
              spoken=True)

    # Quieted from outside while a call is spoken: its ring stops.
    def quieted():
        mark = (bridge.mark(), time.monotonic())
        bridge.process.send_signal(signal.SIGUSR1)
        bridge.wait_for(r"^! quiet \(SIGUSR1\): calls are shown, not announced, until woken$",
                        mark[0])
        wait_ring_zero_after(bridge, mark, "SIGUSR1")
    incoming = desk.call(bob, [r"^> Ring\(1\)$"], spoken=True, during=quieted)
    check(bridge.texts(incoming).count("> Ring(1)") == 1, "rung once", bridge)
    desk.call(bob, [r"^! baresip call \S+: quieted from outside, shown, not announced$"],
              spoken=False)

    # And woken again.
    start = bridge.mark()
    bridge.process.send_signal(signal.SIGUSR2)
    bridge.wait_for(r"^! awake \(SIGUSR2\)", start)
    desk.call(bob, [r'^\? lookup "2015552" -> "Bob Work"'], spoken=True)
    # The log tells the calls that rang unheard in the quiet from the others.
    outcomes = [r["outcome"] for r in desk.records(7)]
    check(outcomes == ["quiet", "answered", "given-up", "given-up", "given-up", "quiet",
                       "given-up"], "the calls logged as %r" % outcomes, bridge)
    missed = [row[4] for row in table(env, "--missed")]
    check(len(missed) == 6 and "answered" not in missed,
          "tolvane-calls --missed leaves out the call answered: %r" % missed, bridge)
    check(bridge.stop() == 0, "SIGTERM ends it with status 0", bridge)


def test_lines(env):
    """Two accounts of one baresip, each labelled: a named caller heard as
    "NAME, for LABEL", a caller without a name with the label still, and an
    account without a label as before."""
    book = env.file("contacts", "# test contacts\n\"Bob Contact\" <sip:2015551@127.0.0.1>\n")
    desk = Desk(env, ["--contacts", book, "--line", "sip:support@127.0.0.1=Support",
                      "--line", "sales=Sales"], user="support", accounts=["sales", "other"])
    bridge = desk.bridge
    bridge.wait_for(r"^tolvane-announce: lines sip:support@127\.0\.0\.1 = Support, "
                    r"sales = Sales$")
    # sip:sales@... with its port is not the profile "sales": only the
    # address given with --line is labelled.
    named = desk.caller("named", "2015551", "Ignored")
    nameless = desk.caller("nameless", "2015552", "")
    short = desk.caller("short", "201", "")
    on = r"; on sip:%s@127\.0\.0\.1:%d\)$"
    desk.call(named, [r"^! baresip call \S+: for Support$",
                      r'^\? lookup "2015551" -> "Bob Contact, for Support" \(contacts, line 2'
                      + on % ("support", desk.callee.sip)], spoken=True)
    desk.call(nameless, [r"^! baresip call \S+: for Support$",
                         r'^\? lookup "2015552" -> "an unknown caller, for Support" \(no name'
                         + on % ("support", desk.callee.sip)], spoken=True)
    desk.call(short, [r'^\? lookup "201" -> "201, for Support"'], spoken=True)
    incoming = desk.call(nameless, [r'^\? lookup "2015552": no description$'], spoken=True,
                         to="sales")
    check(not any("for Sales" in t for t in bridge.texts(incoming)),
          "an account's address is not a profile's name", bridge)
    bridge.stop()

    # With the account's address and its port; what the user gave shown
    # escaped, an address holding ESC and BEL, a label U+202E.
    desk.bridge = bridge = env.bridge("--control", "127.0.0.1:%d" % desk.callee.ctrl,
                                      "--wav", desk.wav, "--contacts", book, "--line",
                                      "sip:sales@127.0.0.1:%d=Sales" % desk.callee.sip,
                                      "--line", "sip:x\x1b[2J\x07@h=Sup\u202etroppus")
    bridge.wait_for(r"^tolvane-announce: lines sip:sales@127\.0\.0\.1:%d = Sales, "
                    r"sip:x\\x1b\[2J\\x07@h = Sup\\u202etroppus$" % desk.callee.sip)
    bridge.wait_for(r"^! connected to baresip at ", timeout=60)
    desk.call(named, [r'^\? lookup "2015551" -> "Bob Contact, for Sales" \(contacts, line 2'],
              spoken=True, to="sales")
    desk.call(named, [r'^\? lookup "2015551" -> "Bob Contact" \(contacts, line 2\)$'],
              spoken=True, to="other")
    # The log keeps the name and the label apart.
    logged = [(r["name"], r.get("label", ""), r["line"].split("@")[0]) for r in desk.records(6)]
    check(logged == [("Bob Contact", "Support", "sip:support"), ("", "Support", "sip:support"),
                     ("", "Support", "sip:support"), ("", "", "sip:sales"),
                     ("Bob Contact", "Sales", "sip:sales"), ("Bob Contact", "", "sip:other")],
          "the calls logged as %r" % logged, bridge)


def test_blocked(env):
    """A blocked number written in another form than the one it arrives in,
    a prefix, a line added while the announcer runs, and a withheld caller:
    shown as blocked, never spoken; other callers as before."""
    blocked = env.file("blocked", "# never\n+49 30 1234567\n040 76*\n")
    desk = Desk(env, ["--contacts", env.file("none", ""), "--region", "DE",
                      "--block", blocked, "--block-withheld"])
    bridge = desk.bridge
    bridge.wait_for(r"^tolvane-announce: blocking 2 entries of %s; blocking withheld numbers"
                    % re.escape(blocked))
    national = desk.caller("national", "0301234567", "Spam Inc")
    prefixed = desk.caller("prefixed", "+494076543", "")
    withheld = desk.caller("withheld", "anonymous", "Anonymous")
    later = desk.caller("later", "0891234567", "Later")

    desk.call(national, [r"^! baresip call \S+: blocked by blocked, line 2 \(\+49 30 1234567\), "
                         r"not announced$"], spoken=False)
    desk.call(prefixed, [r"^! baresip call \S+: blocked by blocked, line 3 \(040 76\*\), "
                         r"not announced$"], spoken=False)
    incoming = desk.call(withheld, [r"^! baresip call \S+: blocked \(withheld, "
                                    r"--block-withheld\), not announced$"], spoken=False)
    check(not any("announced as an unknown caller" in t for t in bridge.texts(incoming)),
          "a blocked withheld caller is not said to be announced", bridge)
    desk.call(later, [r'^\? lookup "0891234567" -> "Later" \(display name\)$'], spoken=True)

    # Read again as soon as it changes, beside the calls; the next call is
    # judged by it.
    changed = bridge.mark()
    with open(blocked, "a") as f:
        f.write("tel:+49-89-1234567\n")
    bridge.wait_for(r"^! read %s again \(block file\): 3 entries$" % re.escape(blocked), changed)
    incoming = desk.call(later, [r"^! baresip call \S+: blocked by blocked, line 4"],
                         spoken=False)

    # Added while it rings and is announced: its ring stops as soon as the
    # file is read again, and it is not announced again.
    spammer = desk.caller("spammer", "0221234567", "Spam Two")

    def block_now():
        changed = bridge.mark()
        with open(blocked, "a") as f:
            f.write("0221 234567\n")
        read, at = bridge.wait_for(r"^! read %s again \(block file\): 4 entries$"
                                   % re.escape(blocked), changed)
        bridge.wait_for(r"^! baresip call \S+: blocked by blocked, line 5 \(0221 234567\), "
                        r"not announced$", read)
        returned = wait_ring_zero_after(bridge, (read, at), "the block file's change")
        time.sleep(1.5)  # as long as the voice takes to say the call again
        after = bridge.texts(returned)
        check(not any(t == "> Ring(1)" or t == LOG.speaking for t in after),
              "not announced once blocked: %r" % after, bridge)
    desk.call(spammer, [r'^\? lookup "0221234567" -> "Spam Two"'], spoken=True, during=block_now)
    outcomes = [r["outcome"] for r in desk.records(6)]
    check(outcomes == ["blocked", "blocked", "blocked", "given-up", "blocked", "blocked"],
          "the calls logged as %r" % outcomes, bridge)
    check(bridge.stop() == 0, "SIGTERM ends it with status 0", bridge)


def cpu_seconds(pid):
    """The user and system CPU time the process `pid` has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def test_cost(env):
    """A call that rings unspoken costs what an idle announcer costs, on
    every path by which the manners keep it unspoken: while it rings, the
    announcer prints no more than a few lines and uses next to no CPU (a
    loop would print hundreds of thousands and take a whole core), and it
    never rings the plug-in."""
    blocked = env.file("blocked", "030 1234567\n")
    unspoken = r"^! baresip call \S+: "
    cases = [
        # (what, options, caller's number, signals sent first, the line)
        ("the quiet hours", ["--quiet-hours", "00:00-24:00"], "0301111111", [],
         unspoken + r"in the quiet hours 00:00-24:00, shown, not announced$"),
        ("a blocked caller", ["--block", blocked, "--region", "DE"], "0301234567", [],
         unspoken + r"blocked by blocked, line 1 \(030 1234567\), not announced$"),
        ("withheld with --block-withheld", ["--block-withheld"], "anonymous", [],
         unspoken + r"blocked \(withheld, --block-withheld\), not announced$"),
        ("SIGUSR1", [], "0301111111", [signal.SIGUSR1],
         unspoken + r"quieted from outside, shown, not announced$"),
        ("SIGUSR2 then SIGUSR1 back to back", [], "0301111111", [signal.SIGUSR2, signal.SIGUSR1],
         unspoken + r"quieted from outside, shown, not announced$"),
    ]
    ring = 2.0
    desk = None
    for what, args, number, signals, line in cases:
        if desk is None:
            desk = Desk(env, args)
        else:
            desk.bridge.stop()
            desk.bridge = env.bridge("--control", "127.0.0.1:%d" % desk.callee.ctrl,
                                     "--wav", desk.wav, *args)
            desk.bridge.wait_for(r"^! connected to baresip at ", timeout=60)
        bridge = desk.bridge
        pid = bridge.process.pid
        for sig in signals:
            os.kill(pid, sig)
        if signals:
            bridge.wait_for(r"^! quiet \(SIGUSR1\)")
        phone = desk.caller("caller-%d" % len(env.started), number, "Caller")
        idle = cpu_seconds(pid)
        time.sleep(ring)
        idle = cpu_seconds(pid) - idle
        figures = {}

        def measure():
            start, cpu = bridge.mark(), cpu_seconds(pid)
            time.sleep(ring)  # the ring is measured, not waited for
            figures["lines"] = bridge.texts(start)
            figures["cpu"] = cpu_seconds(pid) - cpu
        desk.call(phone, [line], spoken=False, during=measure)
        print("%s: %.2f s CPU and %d lines in %.1f s of ring (%.2f s CPU idle)"
              % (what, figures["cpu"], len(figures["lines"]), ring, idle))
        check(figures["cpu"] < 0.3 and len(figures["lines"]) <= 5,
              "%s: a call not spoken costs what idle costs, not %.2f s CPU and %d lines in "
              "%.1f s: %r" % (what, figures["cpu"], len(figures["lines"]), ring,
                              figures["lines"][:10]), bridge)
    check(desk.bridge.stop() == 0, "SIGTERM ends it with status 0", desk.bridge)


def test_options(env):
    """The manners' command-line errors."""
    cases = [
        (["--quiet-hours", "22-07"], "--quiet-hours takes HH:MM-HH:MM (22:00-07:00), not \"22-07\""),
        (["--quiet-hours", "22:00-24:30"], "--quiet-hours takes HH:MM-HH:MM"),
        (["--quiet-hours", "07:00-07:00"], "is an empty range"),
        (["--line", "support"], "--line takes ADDRESS=LABEL"),
        (["--line", "sip:a@b=" + "x" * 41], "takes 41 bytes; a label may take at most 40 (40 "
         "letters A-Z; other letters and scripts take 2 to 4 bytes each)"),
        (["--line", "sip:a@b=" + "\U0001F4DE" * 40], "takes 160 bytes; a label may take at most 40"),
        (["--line", "a=A", "--line", "a=B"], "is given a label twice"),
        (["--block", os.path.join(env.work, "missing")], "cannot read block file"),
    ]
    for args, why in cases:
        rc, out, err = env.run(*args)
        check(rc == 2 and err.startswith("tolvane-announce: ") and why in err,
              "%r: status %d, stderr %r" % (args, rc, err))
    rc, out, err = env.run("--help")
    for option in ["--quiet-hours HH:MM-HH:MM", "--ring-through CATEGORY",
                   "--line ADDRESS=LABEL", "--block FILE", "--block-withheld", "SIGUSR1"]:
        check(option in out, "--help names %s" % option)


if __name__ == "__main__":
    sys.exit(run_announce_groups(__doc__, globals(), Env))
