#!/usr/bin/env python3
"""End-to-end tests of tolvane-announce.

Real calls: two baresip softphones on the loopback, each with a config folder
of its own in the work folder and ports chosen free at run time; the caller
dials the callee, whose ctrl_tcp port tolvane-announce watches, natively with
the real libtolvane.so speaking into a WAV file, and for the Windows build
tolvane-announce.exe with the real Tolvane.dll under Wine (whose voice cannot
speak).  Bad input comes from a stand-in control port served by this script.
Every process the tests start is stopped by its id.  Run one group with

    baresip_test.py --exe ... --module ... --source-dir ... --work DIR \
        [--wine-prefix DIR] GROUP
"""

import os
import re
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from announcing import (CALLER, CONTACT_NAME, DISPLAY_NAME, Baresip, Env,  # noqa: E402
                        make_tone, netstring, run_announce_groups, speech_seconds, text_of,
                        wait_ring_zero_after)
from endtoend import LOG, Skip, check, small_disk  # noqa: E402
from raw_sip import RawPhone  # noqa: E402


def wav_frames_exact(path):
    """The samples in a WAV file of the voice's layout whose header counts
    exactly what the file holds; fails the test otherwise."""
    with open(path, "rb") as f:
        data = f.read()
    check(len(data) >= 44 and data[:4] == b"RIFF" and data[36:40] == b"data",
          "%s is not a WAV file of the voice's layout" % path)
    riff = int.from_bytes(data[4:8], "little")
    size = int.from_bytes(data[40:44], "little")
    check(riff == len(data) - 8 and size == len(data) - 44,
          "%s: the header claims %d bytes of samples, the file holds %d" %
          (path, size, len(data) - 44))
    return size // 2


# ---------------------------------------------------------------------------
# Groups


def test_calls(env):
    """Two real calls: announced with the contact's name and stopped by the
    caller's hang-up, then stopped when the callee answers."""
    caller, callee = env.phones()
    contacts = env.file("contacts", "# test contacts\n\"%s\" <sip:%s@127.0.0.1>;presence=p2p\n"
                        % (CONTACT_NAME, CALLER))
    args = ["--control", "127.0.0.1:%d" % callee.ctrl, "--contacts", env.path(contacts)]
    wav = os.path.join(env.work, "speech.wav")
    if not env.windows:
        env.file("speech.wav", "an older file, replaced")
        args += ["--wav", wav]
    bridge = env.bridge(*args)
    connected, _ = bridge.wait_for(r"^! connected to baresip at 127\.0\.0\.1:%d$" % callee.ctrl,
                                   timeout=60)
    opening = bridge.texts(0, connected)
    check(opening[0].startswith("tolvane-announce: announcing the calls of baresip at"),
          "first line names what is announced", bridge)
    check(opening[1:] == ["> SetCallbacks(0x544C564E, log, connect, key)", LOG.loaded,
                          "> SetGetNumberDescriptionCallback(lookup)", "> Connect()",
                          LOG.voice_created, "< Connect() = 0"], "opening lines", bridge)

    # First call: rings until the caller hangs up.
    start = bridge.mark()
    caller.command("dial", callee.aor)
    incoming, _ = bridge.wait_for(r'^< CALL_INCOMING sip:%s@127\.0\.0\.1:%d "%s"$' % (
        CALLER, caller.sip, DISPLAY_NAME), start)
    ring, _ = bridge.wait_for(r"^> Ring\(1\)$", incoming)
    check(bridge.texts(incoming + 1, ring) == ['> SetCallState(1, "%s")' % CALLER],
          "SetCallState before Ring", bridge)
    if env.windows:
        failed, _ = bridge.wait_for(LOG.speak_failure.pattern, ring)
        bridge.wait_for("^" + re.escape(LOG.com_uninitialized) + "$", failed)
    else:
        bridge.wait_for(r'^\? lookup "%s" -> "%s" \(contacts, line 2\)$' % (CALLER, CONTACT_NAME),
                        ring)
        time.sleep(1.0)
    hangup = (bridge.mark(), time.monotonic())
    caller.command("hangup")
    closed, _ = bridge.wait_for(r"^< CALL_CLOSED sip:%s@" % CALLER, hangup[0])
    returned = wait_ring_zero_after(bridge, hangup, "the hang-up")
    if not env.windows:
        check(speech_seconds(wav) > 0.3, "speech in %s" % wav, bridge)

    # Second call: stopped when the callee answers.
    start = bridge.mark()
    caller.command("dial", callee.aor)
    incoming, _ = bridge.wait_for(r"^< CALL_INCOMING ", start)
    ring, _ = bridge.wait_for(r"^> Ring\(1\)$", incoming)
    if env.windows:
        # The speak failure released the voice: this call connects again.
        check(bridge.texts(incoming + 1, ring)[:3] == ["> Connect()", LOG.voice_created,
                                                      "< Connect() = 0"],
              "the voice is made again after a speak failure", bridge)
        bridge.wait_for(LOG.speak_failure.pattern, ring)
    else:
        bridge.wait_for("^" + re.escape(LOG.speaking) + "$", ring)
    answer = (bridge.mark(), time.monotonic())
    callee.answer()
    bridge.wait_for(r"^< CALL_ESTABLISHED sip:%s@" % CALLER, answer[0])
    returned = wait_ring_zero_after(bridge, answer, "the answer")
    after = bridge.mark()
    caller.command("hangup")
    bridge.wait_for(r"^< CALL_CLOSED ", after)
    time.sleep(0.3)
    check(not any(t.startswith("> Ring") for t in bridge.texts(returned)),
          "no ring after an answered call ends", bridge)

    # Wine hands SIGINT to the program as Ctrl-C.
    end = bridge.mark()
    sig = signal.SIGINT if env.windows else signal.SIGTERM
    status = bridge.stop(sig)
    check(status == 0, "%s ends it with status 0" % sig.name, bridge)
    # Under Wine the speak failure has already released the voice.
    closing = ["! stopping", "> Disconnect()"] + ([] if env.windows else [LOG.voice_released])
    check(bridge.event_texts(end)[-len(closing):] == closing, "Disconnect at the end", bridge)
    threads = sorted(set(who for _, who, _ in bridge.events()))
    check(threads[0] == "host" and all(t.startswith("worker") for t in threads[1:]),
          "threads %r" % threads, bridge)


def test_numbers(env):
    """Real callers named from a vCard address book whatever the form of
    their number: a caller in national form named from a card in
    international form, a card added while the announcer runs named on the
    next call, and a withheld caller named by nobody.  The Windows build
    matches numbers only as written, separators aside: there the first
    caller gets its own display name."""
    tone = os.path.join(env.work, "tone.wav")
    make_tone(tone)
    callee = Baresip(env.work, "callee", "b", "Callee", tone, env.source_dir)
    national = Baresip(env.work, "national", "0301234567", "Someone", tone, env.source_dir,
                       "caller")
    later = Baresip(env.work, "later", "0407654321", "Somebody Else", tone, env.source_dir,
                    "caller")
    withheld = Baresip(env.work, "withheld", "anonymous", "Anonymous", tone, env.source_dir,
                       "caller")
    env.started += [callee, national, later, withheld]
    for phone in (callee, national, later, withheld):
        phone.start()
    book = env.file("contacts.vcf",
                    "BEGIN:VCARD\r\nVERSION:2.1\r\n"
                    "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=C3=96zt=C3=BCrk;J=C3=BCrgen\r\n"
                    "TEL;CELL:+49 30 1234567\r\nEND:VCARD\r\n")
    args = ["--control", "127.0.0.1:%d" % callee.ctrl, "--contacts", env.path(book),
            "--region", "DE"]
    if not env.windows:
        args += ["--wav", os.path.join(env.work, "speech.wav")]
    bridge = env.bridge(*args)
    bridge.wait_for(r"^! connected to baresip at 127\.0\.0\.1:%d$" % callee.ctrl, timeout=60)
    check(bridge.texts(0, 1)[0].endswith("contacts from %s (vCard file, 1 entry, region DE)"
                                         % env.shown(book)), "the first line names the book",
          bridge)
    juergen = "J\u00fcrgen \u00d6zt\u00fcrk"

    def call(phone, lookup):
        """`phone` calls; the lookup answers as `lookup` says; then it hangs up."""
        phone.connect()
        start = bridge.mark()
        phone.command("dial", callee.aor)
        incoming, _ = bridge.wait_for(r"^< CALL_INCOMING sip:%s@127\.0\.0\.1:%d " % (
            re.escape(phone.aor.split(":")[1].split("@")[0]), phone.sip), start)
        found, _ = bridge.wait_for(lookup, incoming)
        hangup = (bridge.mark(), time.monotonic())
        phone.command("hangup")
        bridge.wait_for(r"^< CALL_CLOSED ", hangup[0])
        wait_ring_zero_after(bridge, hangup, "the hang-up")
        return incoming

    # National form, named from the international form of the card.
    if env.windows:
        call(national, r'^\? lookup "0301234567" -> "Someone" \(display name\)$')
    else:
        call(national, r'^\? lookup "0301234567" -> "%s" \(contacts\.vcf, line 1\)$' % juergen)

    # A card added while the announcer runs is read at once, beside the
    # calls, and names the next call.
    added = bridge.mark()
    with open(book, "ab") as f:
        f.write(b"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Added Later\r\n"
                b"TEL;TYPE=HOME:040 765-4321\r\nEND:VCARD\r\n")
    bridge.wait_for(r"^! read %s again \(vCard file\): 2 entries$" % re.escape(env.shown(book)),
                    added)
    call(later, r'^\? lookup "0407654321" -> "Added Later" \(contacts\.vcf, line 6\)$')

    # Withheld: named by nobody, not even by the display name it sent.
    incoming = call(withheld, r'^\? lookup "anonymous": withheld$')
    # (Under Wine a Connect comes first: the speak failure released the voice.)
    said = bridge.texts(incoming, incoming + 6)
    check(said[0].startswith('< CALL_INCOMING sip:anonymous@') and
          re.match(r"^! baresip call \S+: the number is withheld; announced as an unknown caller$",
                   said[1]) and '> SetCallState(1, "anonymous")' in said[2:],
          "the withheld line, and the number handed over as it came", bridge)

    # A book that breaks is kept as it was, with one line.
    broken = bridge.mark()
    with open(book, "wb") as f:
        f.write(b"\xff" * 10 + b"\n" + b"x" * (2 * 1024 * 1024))
    bridge.wait_for(r"keeping the 2 entries read before$", broken)
    call(later, r'^\? lookup "0407654321" -> "Added Later" \(contacts\.vcf, line 6\)$')
    kept = [t for t in bridge.texts() if "keeping the 2 entries read before" in t]
    check(len(kept) == 1 and kept[0].startswith("! cannot read contacts file '%s': it is larger"
                                                 % env.shown(book)),
          "one line says why the book is kept", bridge)
    status = bridge.stop(signal.SIGINT if env.windows else signal.SIGTERM)
    check(status == 0, "ends with status 0", bridge)


def test_reconnect(env):
    """No baresip yet: one waiting line, retries once a second without
    spinning; a drop while ringing stops the ring and waits again."""
    tone = os.path.join(env.work, "tone.wav")
    make_tone(tone)
    caller = Baresip(env.work, "caller", CALLER, DISPLAY_NAME, tone, env.source_dir)
    callee = Baresip(env.work, "callee", "b", "Callee", tone, env.source_dir)
    env.started += [caller, callee]
    args = ["--control", "127.0.0.1:%d" % callee.ctrl, "--contacts",
            env.path(env.file("none", ""))]
    if not env.windows:
        args += ["--wav", os.path.join(env.work, "speech.wav")]
    bridge = env.bridge(*args)
    waiting = r"^! waiting for baresip at 127\.0\.0\.1:%d \(" % callee.ctrl
    bridge.wait_for(waiting, timeout=60)
    if not env.windows:
        with open("/proc/%d/stat" % bridge.process.pid) as f:
            before = sum(int(v) for v in f.read().rsplit(")", 1)[1].split()[11:13])
    time.sleep(3.0)
    if not env.windows:
        with open("/proc/%d/stat" % bridge.process.pid) as f:
            after = sum(int(v) for v in f.read().rsplit(")", 1)[1].split()[11:13])
        ticks = os.sysconf("SC_CLK_TCK")
        check((after - before) / ticks < 0.3, "%.2f s of CPU in 3 s of waiting" %
              ((after - before) / ticks), bridge)
    check(sum(1 for t in bridge.texts() if re.search(waiting, t)) == 1,
          "says once that it waits", bridge)

    callee.start()
    caller.start()
    caller.connect()
    bridge.wait_for(r"^! connected to baresip at ")
    start = bridge.mark()
    caller.command("dial", callee.aor)
    bridge.wait_for(r"^> Ring\(1\)$", start)
    drop = (bridge.mark(), time.monotonic())
    callee.process.stop(signal.SIGKILL)
    bridge.wait_for(r"^! baresip closed the connection$|^! lost the connection", drop[0])
    wait_ring_zero_after(bridge, drop, "the connection dropped")
    bridge.wait_for(waiting, drop[0])
    check(bridge.process.poll() is None, "still running", bridge)
    if not env.windows:
        end = bridge.mark()
        check(bridge.stop(signal.SIGINT) == 0, "SIGINT ends it with status 0", bridge)
        check(bridge.texts(end)[-3:] == ["! stopping", "> Disconnect()", LOG.voice_released],
              "Disconnect after SIGINT", bridge)


def test_one_client(env):
    """baresip's control port serves one client, dropping the one it has for
    a newcomer: a second announcer started against a baresip that one
    already follows says once that another client holds the port and backs
    off, with no flood of lines, while the first keeps announcing; once the
    first stops, the second takes over and announces."""
    caller, callee = env.phones()
    at = r"127\.0\.0\.1:%d" % callee.ctrl
    connected = r"^! connected to baresip at %s$" % at
    closed = r"^! baresip closed the connection$"
    holds = (r"^! another client holds baresip's control port at %s, which serves one client "
             r"at a time: waiting for it to let go$" % at)
    contacts = env.path(env.file("none", ""))

    def announcer(name):
        args = ["--control", "127.0.0.1:%d" % callee.ctrl, "--contacts", contacts]
        if not env.windows:
            args += ["--wav", os.path.join(env.work, name + ".wav")]
        return env.bridge(*args)

    def connection_lines(bridge):
        return [t for t in bridge.texts() if re.search(r"^! (connected to|waiting for|baresip "
                                                       r"closed|lost the|another client)", t)]

    def call(bridge):
        start = bridge.mark()
        caller.command("dial", callee.aor)
        rings, _ = bridge.wait_for(r"^> Ring\(1\)$", start)
        hangup = (bridge.mark(), time.monotonic())
        caller.command("hangup")
        wait_ring_zero_after(bridge, hangup, "the hang-up")
        return rings

    first = announcer("first")
    _, since = first.wait_for(connected, timeout=60)
    call(first)
    # A connection counts as the port's holder once it has lasted 3 s (a
    # newcomer's that the holder takes back lasts about 1 s): the first
    # follows baresip for longer than that before the second starts.
    time.sleep(max(0.0, since + 3.5 - time.monotonic()))
    before = first.mark()
    second = announcer("second")
    # It takes the port, the first takes it back, and again once more: the
    # second knows then, says so, and waits longer each time.
    second.wait_for(holds, timeout=15)
    check(len(connection_lines(second)) == 3,
          "the second says it connected, lost the port and why, and no more: %r"
          % connection_lines(second), second)
    last_loss = max(i for i, t in enumerate(first.texts()) if re.search(closed, t))
    first.wait_for(connected, last_loss)
    mark = second.mark()
    rings = call(first)
    check(not any(t.startswith("> Ring") for t in second.texts(mark)),
          "the second rings nothing while the first holds the port", second)
    losses = [t for t in first.texts(rings) if re.search(closed, t)]
    check(not losses, "the first kept the port through the call: %r" % losses, first)

    # Each attempt of the second takes the port from the first for a
    # second: they come at 0, 6 and 17 s.
    taken = [t for t in first.texts(before) if re.search(closed, t)]
    check(len(taken) <= 3, "the second took the port %d times" % len(taken), first)
    # Wine hands SIGINT to the program as Ctrl-C.
    check(first.stop(signal.SIGINT if env.windows else signal.SIGTERM) == 0,
          "the first ends with status 0", first)
    taken, _ = second.wait_for(connected, mark, timeout=40)
    lines = connection_lines(second)
    check(len(lines) == 4 and len([t for t in lines if re.search(holds, t)]) == 1,
          "while the first held the port, one line said so, and no flood: %r" % lines, second)
    call(second)


class FakeControl:
    """A stand-in for baresip's control port that sends what a test says."""

    def __init__(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(4)
        self.port = self.server.getsockname()[1]
        self.client = None

    def accept(self, timeout=60):
        self.server.settimeout(timeout)
        if self.client is not None:
            self.client.close()
        self.client, _ = self.server.accept()

    def send(self, data, pieces=1):
        step = max(1, -(-len(data) // pieces))
        for at in range(0, len(data), step):
            self.client.sendall(data[at:at + step])
            if pieces > 1:
                time.sleep(0.005)

    def closed_by_peer(self, timeout=10):
        self.client.settimeout(timeout)
        try:
            return self.client.recv(1) == b""
        except ConnectionResetError:
            return True

    def stop(self):
        if self.client is not None:
            self.client.close()
        self.server.close()


def call_event(kind, call_id, peer="sip:%s@127.0.0.1:5160" % CALLER, display=None,
               direction="incoming"):
    message = {"event": True, "type": kind, "class": "call", "accountaor": "sip:b@127.0.0.1",
               "direction": direction, "peeruri": peer, "id": call_id, "param": peer}
    if display is not None:
        message["peerdisplayname"] = display
    return netstring(message)


def quiet_announcer_args(env):
    """No contacts, and the speech into a file where the plug-in can write one."""
    args = ["--contacts", env.path(env.file("none", ""))]
    if not env.windows:
        args += ["--wav", os.path.join(env.work, "speech.wav")]
    return args


def fake_port_bridge(env, *args):
    """tolvane-announce connected to a stand-in control port: (port, announcer)."""
    control = FakeControl()
    env.started.append(control)
    bridge = env.bridge("--control", "127.0.0.1:%d" % control.port, *args)
    control.accept()
    bridge.wait_for(r"^! connected to baresip at ")
    return control, bridge


def test_input(env):
    """What a control port may send: several calls at once, outgoing calls,
    display names, URIs without a user, split and joined frames, and bad
    input, which is survived."""
    control = FakeControl()
    env.started.append(control)
    # A name longer than the plug-in's 128-byte buffer (200 bytes of UTF-8).
    long_name = "\u00dc" * 100
    contacts = env.file("contacts", "\"Office\" <sip:201@pbx.example>\n\"%s\" <sip:777@x>\n"
                        % long_name)
    args = ["--control", "127.0.0.1:%d" % control.port, "--contacts", env.path(contacts)]
    if not env.windows:
        args += ["--wav", os.path.join(env.work, "speech.wav")]
    bridge = env.bridge(*args)
    control.accept()
    bridge.wait_for(r"^! connected to baresip at ")

    def expect(data, lines, pieces=1):
        """Sends `data`, then a marker event, and checks the host's lines in
        between (the plug-in's own lines and lookups left out)."""
        start = bridge.mark()
        control.send(data + netstring({"event": True, "type": "MARK", "class": "call"}), pieces)
        end, _ = bridge.wait_for(r"^< MARK$", start)
        # Under Wine the worker ends after its first pass; the host notes it.
        said = [t for t in bridge.texts(start, end)
                if t.startswith(("> ", "< ", "! ")) and t != "< Ring(0) returned" and
                not t.startswith("! the ring worker has ended by itself")]
        check(said == lines, "after %r:\n%r\nexpected\n%r" % (data[:80], said, lines), bridge)

    # An outgoing call never rings; statistics and other classes are not shown.
    expect(call_event("CALL_INCOMING", "out", direction="outgoing") +
           netstring({"event": True, "type": "CALL_RTCP", "class": "call", "id": "x"}) +
           netstring({"event": True, "type": "CALL_LOCAL_SDP", "class": "other"}) +
           netstring({"response": True, "ok": True, "data": "", "token": "1"}),
           ['< CALL_INCOMING sip:%s@127.0.0.1:5160' % CALLER])
    # Three calls ring at once, split into pieces of a few bytes: the newest
    # is named; when it goes the older one is named again.
    expect(call_event("CALL_INCOMING", "a", peer="sip:201@pbx.example;transport=udp") +
           call_event("CALL_INCOMING", "b", peer="sip:%2B4930123@gw", display="Zoe") +
           call_event("CALL_INCOMING", "c", peer="sip:gw.example", display=""),
           ["< CALL_INCOMING sip:201@pbx.example;transport=udp", "> SetCallState(1, \"201\")",
            "> Ring(1)", '< CALL_INCOMING sip:%2B4930123@gw "Zoe"',
            '> SetCallState(1, "+4930123")', '< CALL_INCOMING sip:gw.example ""',
            "! baresip call c: the number is withheld; announced as an unknown caller",
            '> SetCallState(1, "")'], pieces=60)
    expect(call_event("CALL_CLOSED", "c"),
           ["< CALL_CLOSED sip:%s@127.0.0.1:5160 (sip:%s@127.0.0.1:5160)" % (CALLER, CALLER),
            '> SetCallState(1, "+4930123")'])
    if not env.windows:
        bridge.wait_for(r'^\? lookup "\+4930123" -> "Zoe" \(display name\)$')
    # Content that is not an event is skipped, once a frame, and the call
    # goes on ringing.
    expect(netstring({"event": True}) + b"5:[1,2,," + b"3:[1],",
           ['! skipped an event without a "type"', "! skipped a message that is not JSON",
            "! skipped a JSON message that is not an object"])
    expect(netstring({"event": True, "type": "CALL_INCOMING", "id": "d"}),
           ['! skipped a CALL_INCOMING event without "direction", "peeruri"'])
    expect(call_event("CALL_ANSWERED", "b") + call_event("CALL_ESTABLISHED", "unknown"),
           ["< CALL_ANSWERED sip:%s@127.0.0.1:5160" % CALLER, '> SetCallState(1, "201")',
            "< CALL_ESTABLISHED sip:%s@127.0.0.1:5160" % CALLER])
    if not env.windows:
        bridge.wait_for(r'^\? lookup "201" -> "Office" \(contacts, line 1\)$')

    if not env.windows:
        # Cut at a whole character: 63 two-byte characters fit in 127 bytes.
        expect(call_event("CALL_INCOMING", "long", peer="sip:777@x"),
               ["< CALL_INCOMING sip:777@x", '> SetCallState(1, "777")'])
        bridge.wait_for(r'^\? lookup "777" -> "%s" \(contacts, line 2, cut to 126 bytes\)$'
                        % ("\u00dc" * 63))
        expect(call_event("CALL_CLOSED", "long", peer="sip:777@x"),
               ["< CALL_CLOSED sip:777@x (sip:777@x)", '> SetCallState(1, "201")'])
    last_stop = bridge.mark()
    expect(call_event("CALL_CLOSED", "a"),
           ["< CALL_CLOSED sip:%s@127.0.0.1:5160 (sip:%s@127.0.0.1:5160)" % (CALLER, CALLER),
            "> Ring(0)"])

    # Bad framing: the connection is dropped, the ring stopped, and the
    # host comes back.  Each call starts once the last ring has stopped: a
    # call that comes and goes while Ring(0) waits is never rung.
    bridge.wait_for(r"^< Ring\(0\) returned$", last_stop, timeout=60)
    for bad, why in [(b"{\"event\":true}", "'{' where a length should start"),
                     (b"2000000:", "netstring frame of 2000000 bytes, over the 1 MiB limit"),
                     (b"5:hello;", "the frame of 5 bytes does not end in ','")]:
        start = bridge.mark()
        control.send(call_event("CALL_INCOMING", "e") + bad)
        bridge.wait_for(r"^> Ring\(1\)$", start)
        dropped, _ = bridge.wait_for(r"; dropping the connection$", start)
        check(why in bridge.texts()[dropped], "the reason is named", bridge)
        stopped, _ = bridge.wait_for(r"^> Ring\(0\)$", dropped)
        bridge.wait_for(r"^< Ring\(0\) returned$", stopped, timeout=60)
        check(control.closed_by_peer(), "the connection is closed", bridge)
        control.accept()
        bridge.wait_for(r"^! connected to baresip at ", dropped)
    # A frame of more than 1 MiB in full.  The bridge may drop the
    # connection as soon as it has read the length, while the rest is still
    # being sent.
    start = bridge.mark()
    try:
        control.send(b"1048577:" + b" " * 1048577 + b",")
    except (BrokenPipeError, ConnectionResetError):
        pass
    bridge.wait_for(r"over the 1 MiB limit; dropping the connection$", start)
    control.accept()
    bridge.wait_for(r"^! connected to baresip at ", start)
    check(bridge.process.poll() is None, "survives the bad input", bridge)


def test_driver(env):
    """The event loop never waits on the plug-in: while Ring(0) waits for a
    long utterance, events are read, shown and tracked, and the newest call
    that still rings is rung as soon as it returns; a signal then ends the
    program once Ring(0) is back.  At most a fixed number of calls is
    tracked, the oldest forgotten first."""
    control, bridge = fake_port_bridge(env, *quiet_announcer_args(env))

    # 150 calls that never end: 50 of them forgotten, oldest first.
    start = bridge.mark()
    control.send(b"".join(call_event("CALL_INCOMING", "flood%d" % i, peer="sip:%d@x" % i)
                          for i in range(150)))
    last, _ = bridge.wait_for(r'^> SetCallState\(1, "149"\)$', start)
    forgot = [t for t in bridge.texts(start, last + 1) if t.startswith("! more than")]
    check(forgot == ["! more than 100 calls ring: forgetting the oldest, baresip call flood%d" % i
                     for i in range(50)], "the oldest 50 are forgotten", bridge)
    start = bridge.mark()
    control.send(b"".join(call_event("CALL_CLOSED", "flood%d" % i, peer="sip:%d@x" % i)
                          for i in reversed(range(150))))
    stopped, _ = bridge.wait_for(r"^> Ring\(0\)$", start)
    check(len([t for t in bridge.texts(start, stopped) if t.startswith("> SetCallState")]) == 99,
          "the 100 calls kept are announced in turn, newest first", bridge)
    bridge.wait_for(r"^< Ring\(0\) returned$", stopped, timeout=60)
    if env.windows:
        return  # Wine's voice cannot speak, so Ring(0) never waits for an utterance

    # A caller whose name takes seconds to say gives up after one: Ring(0)
    # waits for the utterance.  Meanwhile a second call comes.
    slow = "ninety nine " * 8
    start = bridge.mark()
    control.send(call_event("CALL_INCOMING", "slow", peer="sip:301@x", display=slow))
    bridge.wait_for(r'^\? lookup "301" -> ', start)
    time.sleep(1.0)
    control.send(call_event("CALL_CLOSED", "slow", peer="sip:301@x"))
    stop, _ = bridge.wait_for(r"^> Ring\(0\)$", start)
    sent = time.monotonic()
    control.send(call_event("CALL_INCOMING", "next", peer="sip:302@x", display="Bob"))
    seen, seen_at = bridge.wait_for(r"^< CALL_INCOMING sip:302@x", stop)
    returned, returned_at = bridge.wait_for(r"^< Ring\(0\) returned$", stop, timeout=60)
    check(seen < returned and seen_at - sent < 0.5,
          "the second call is shown at once, %.2f s after it came, while Ring(0) waits"
          % (seen_at - sent), bridge)
    check(returned_at - seen_at > 1.0, "Ring(0) waited for the slow name", bridge)
    check([t for t in bridge.texts(returned + 1) if t.startswith("> ")][:2] ==
          ['> SetCallState(1, "302")', "> Ring(1)"],
          "the second call rings as soon as Ring(0) is back", bridge)
    rung = [at for index, (at, line) in enumerate(bridge.snapshot())
            if index > returned and text_of(line) == "> Ring(1)"][0]
    check(rung - returned_at < 0.2, "rung %.3f s after Ring(0) returned" % (rung - returned_at),
          bridge)
    bridge.wait_for(r'^\? lookup "302" -> "Bob" \(display name\)$', returned)

    # A signal while Ring(0) waits ends the program once it is back; a call
    # that came meanwhile is not rung.
    start = bridge.mark()
    control.send(call_event("CALL_CLOSED", "next", peer="sip:302@x"))
    stop, _ = bridge.wait_for(r"^> Ring\(0\)$", start)
    control.send(call_event("CALL_INCOMING", "late", peer="sip:303@x"))
    bridge.wait_for(r"^< CALL_INCOMING sip:303@x", stop)
    check(bridge.stop(signal.SIGTERM) == 0, "SIGTERM ends it with status 0", bridge)
    check(bridge.texts(stop)[-4:] == ["< Ring(0) returned", "! stopping", "> Disconnect()",
                                      LOG.voice_released], "stopped after Ring(0)", bridge)


def strangers_rig(env):
    """A real baresip callee that tolvane-announce follows, speaking into a
    WAV file, and a raw SIP phone that calls it as anyone; (bridge, phone)."""
    if env.windows:
        raise Skip("Wine's voice cannot speak, so no call is announced under Wine")
    tone = os.path.join(env.work, "tone.wav")
    make_tone(tone)
    callee = Baresip(env.work, "callee", "b", "Callee", tone, env.source_dir)
    env.started.append(callee)
    callee.start()
    wav = os.path.join(env.work, "speech.wav")
    bridge = env.bridge("--control", "127.0.0.1:%d" % callee.ctrl, "--contacts",
                        env.path(env.file("none", "")), "--wav", wav)
    bridge.wait_for(r"^! connected to baresip at ", timeout=60)
    phone = RawPhone(callee.sip)
    env.started.append(phone)
    return bridge, phone


def test_strangers(env):
    """Hostile callers, by raw INVITEs to a real baresip: a name slow to say,
    a name that is not UTF-8, terminal controls in a name, SIP quoted-pairs.
    Each is followed by an ordinary call, which must be announced."""
    bridge, phone = strangers_rig(env)

    slow = b"99 " * 42  # 126 bytes: about 27 s to say whole
    rows = [
        # what the caller sends, how long it rings, the name shown on its
        # event line, the name announced (as the lookup line shows it)
        (slow, 3.0, '"%s"' % ("99 " * 42), '"%s"' % " ".join(["99"] * 7)),
        (b"J\xfcrgen", 1.5, '"J\u00fcrgen"', '"J\u00fcrgen"'),
        (b"Es\x1b[2Jc\x07ape\rCR\xc2\x9b", 1.5, r'"Es\x1b[2Jc\x07ape\x0dCR\x9b"',
         r'"Es\x1b[2Jc\x07ape\x0dCR\x9b"'),
        (b'Al\\"ice \\\\ Bob', 1.5, r'"Al\\"ice \\\\ Bob"', r'"Al"ice \\ Bob"'),
    ]
    waits = []
    for display, ring, shown, announced in rows:
        start = bridge.mark()
        stranger = phone.call(display, user="666")
        incoming, _ = bridge.wait_for(r"^< CALL_INCOMING sip:666@127\.0\.0\.1:%d " % phone.port,
                                      start)
        check(bridge.texts()[incoming].endswith(" " + shown),
              "the event line shows %s" % shown, bridge)
        bridge.wait_for(r'^\? lookup "666" -> %s \(display name\)$' % re.escape(announced),
                        incoming)
        time.sleep(ring)
        hangup = bridge.mark()
        stranger.cancel()
        bridge.wait_for(r"^< CALL_CLOSED sip:666@", hangup)
        time.sleep(1.0)
        # The ordinary call after it, ringing 6 s: announced while it rings.
        start = bridge.mark()
        sent = time.monotonic()
        ordinary = phone.call(DISPLAY_NAME.encode(), user=CALLER)
        _, announced_at = bridge.wait_for(
            r'^\? lookup "%s" -> "%s" \(display name\)$' % (CALLER, DISPLAY_NAME), start,
            timeout=6.0)
        waits.append(announced_at - sent)
        time.sleep(max(0.0, 6.0 - (time.monotonic() - sent)))
        hangup = bridge.mark()
        ordinary.cancel()
        stopped, _ = bridge.wait_for(r"^> Ring\(0\)$", hangup)
        bridge.wait_for(r"^< Ring\(0\) returned$", stopped, timeout=60)
    print("the ordinary call after each stranger was announced %s s after it came" %
          ", ".join("%.2f" % w for w in waits))
    raw = [line for _, line in bridge.snapshot()]
    check(not any(c in line for line in raw for c in "\x1b\x07\r\x9b\ufffd"),
          "no control reached the output", bridge)


def test_long_names(env):
    """No caller holds the voice: a caller whose name would take half a
    minute to say hangs up as its announcement begins, and the next caller,
    who calls at once, is named within the longest utterance the voice
    makes (8 s, and its pause), not when the long name has been said."""
    bridge, phone = strangers_rig(env)
    longest = 8.1
    rows = [
        # what the caller sends (127 bytes), the name announced
        ("\u738b" * 42 + "!", "\u738b" * 12),
        ("".join(str(i % 10) for i in range(127)), "".join(str(i % 10) for i in range(15))),
        ("\u3042" * 42 + "!", "\u3042" * 28),
    ]
    held = []
    for display, announced in rows:
        start = bridge.mark()
        stranger = phone.call(display.encode(), user="666")
        bridge.wait_for(r'^\? lookup "666" -> "%s" \(display name\)$' % re.escape(announced),
                        start)
        hangup = bridge.mark()
        stranger.cancel()
        _, closed_at = bridge.wait_for(r"^< CALL_CLOSED sip:666@", hangup)
        start = bridge.mark()
        ordinary = phone.call(DISPLAY_NAME.encode(), user=CALLER)
        _, named_at = bridge.wait_for(
            r'^\? lookup "%s" -> "%s" \(display name\)$' % (CALLER, DISPLAY_NAME), start,
            timeout=60)
        held.append(named_at - closed_at)
        check(0 < named_at - closed_at < longest,
              "the next caller was named %.2f s after the long-named one hung up (at most %.1f)"
              % (named_at - closed_at, longest), bridge)
        hangup = bridge.mark()
        ordinary.cancel()
        stopped, _ = bridge.wait_for(r"^> Ring\(0\)$", hangup)
        bridge.wait_for(r"^< Ring\(0\) returned$", stopped, timeout=60)
    print("the next caller was named %s s after a long-named caller hung up" %
          ", ".join("%.2f" % h for h in held))
    check(bridge.stop() == 0, "SIGTERM ends it with status 0", bridge)


def test_hostile_port(env):
    """What a hostile control port may send, each row followed by an ordinary
    call that must still ring: calls never closed with huge names (the
    tracked state stays bounded), a megabyte URI (every line stays short),
    nesting bombs, a 1 MiB frame, a reset connection."""
    control, bridge = fake_port_bridge(env, *quiet_announcer_args(env))

    def rss_kib():
        if env.windows:
            return 0
        with open("/proc/%d/status" % bridge.process.pid) as f:
            return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))

    name = "N" * 500000
    uri = "sip:" + "9" * 1000000 + "@h"
    deep = b"[" * 500000 + b"]" * 500000
    rows = [
        # what is sent, a line that shows it was read (the ellipsis in host
        # text: UTF-8 natively, Windows-1252 under Wine), whether the
        # connection is dropped
        (b"".join(call_event("CALL_INCOMING", "never%d" % i, peer="sip:%d@x" % i, display=name)
                  for i in range(300)),
         r'^> SetCallState\(1, "299"\)$', False),
        (netstring({"event": True, "type": "CALL_INCOMING", "class": "call", "id": "mega",
                    "direction": "incoming", "peeruri": uri, "peerdisplayname": "Eve"}),
         r'^> SetCallState\(1, "9{200}." \(1000000 bytes\)\)$', False),
        (b"%d:%s," % (len(deep), deep), r"^! skipped a JSON message that is not an object$", False),
        (b"1048576:" + b"\x1b" * (1024 * 1024) + b",", r"^! skipped a message that is not JSON$",
         False),
        (None, r"^! lost the connection to baresip: |^! baresip closed the connection$", True),
    ]
    before = rss_kib()
    for data, read, drops in rows:
        start = bridge.mark()
        if data is None:
            # A reset: the peer goes away without closing the connection.
            control.client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                      b"\x01\x00\x00\x00\x00\x00\x00\x00")
            control.client.close()
            control.client = None
        else:
            control.send(data)
        bridge.wait_for(read, start, timeout=60)
        if drops:
            control.accept()
            bridge.wait_for(r"^! connected to baresip at ", start)
        # Still serving: an ordinary call rings.
        mark = bridge.mark()
        control.send(call_event("CALL_INCOMING", "ordinary", display="Bob"))
        bridge.wait_for(r'^> SetCallState\(1, "%s"\)$' % CALLER, mark)
        control.send(call_event("CALL_CLOSED", "ordinary"))
        bridge.wait_for(r"^< CALL_CLOSED sip:%s@" % CALLER, mark)
    grown = rss_kib() - before
    lines = [line for _, line in bridge.snapshot()]
    longest = max(len(line) for line in lines)
    print("%d lines, the longest %d characters; memory grew by %d KiB" %
          (len(lines), longest, grown))
    check(longest < 600, "every line stays short (the longest: %d characters)" % longest, bridge)
    check(sum(len(line) for line in lines) < 1000000, "the output stays small", bridge)
    # The state stays bounded: the oldest calls are forgotten (the figure
    # above shows the memory; under a sanitizer its allocator keeps more).
    forgot = [t for t in bridge.texts() if t.startswith("! more than 100 calls ring")]
    check(len(forgot) >= 200, "%d of 300 calls never closed forgotten" % len(forgot), bridge)
    check(bridge.process.poll() is None, "still running", bridge)


def test_full_disk(env):
    """--wav on a file system that fills up: every call whose speech the file
    cannot take is said with the system's reason, and the announcing goes
    on."""
    if env.windows:
        raise Skip("Tolvane.dll speaks through the system voice only")
    with small_disk(env.work) as disk:
        try:
            wav = os.path.join(disk, "speech.wav")
            control, bridge = fake_port_bridge(env, "--contacts", env.path(env.file("none", "")),
                                               "--wav", wav)
            unwritten = ("tolvane-announce: cannot write the speech into '%s': No space left on "
                         "device" % wav)
            for call in ["first", "second"]:
                start = bridge.mark()
                control.send(call_event("CALL_INCOMING", call, display="Bob"))
                bridge.wait_for("^" + re.escape(unwritten) + "$", start)
                control.send(call_event("CALL_CLOSED", call))
                stopped, _ = bridge.wait_for(r"^> Ring\(0\)$", start)
                bridge.wait_for(r"^< Ring\(0\) returned$", stopped, timeout=60)
            check(bridge.process.poll() is None, "still serving", bridge)
            check(bridge.stop() == 0, "SIGTERM ends it with status 0", bridge)
            check(wav_frames_exact(wav) > 0, "what fitted is kept", bridge)
        finally:
            # Everything writing on the disk ends before it goes.
            for thing in reversed(env.started):
                thing.stop()


def test_in_a_row(env):
    """Calls one after the other, each announced and closed while its first
    utterance is spoken: the lines of every call after the first are those
    of the first, whole; nothing the last call's log told is carried over."""
    control, bridge = fake_port_bridge(env, *quiet_announcer_args(env))
    peer = "sip:%s@127.0.0.1:5160" % CALLER
    expected = ['< CALL_INCOMING %s "Bob"' % peer, '> SetCallState(1, "%s")' % CALLER,
                "> Ring(1)", LOG.ring_thread_created, LOG.speaking,
                '? lookup "%s" -> "Bob" (display name)' % CALLER,
                "< CALL_CLOSED %s (%s)" % (peer, peer), "> Ring(0)", LOG.com_uninitialized,
                "< Ring(0) returned"]
    for call in ["first", "second", "third"]:
        start = bridge.mark()
        control.send(call_event("CALL_INCOMING", call, display="Bob"))
        bridge.wait_for(r'^\? lookup "%s" -> ' % CALLER, start)
        control.send(call_event("CALL_CLOSED", call))
        stopped, _ = bridge.wait_for(r"^> Ring\(0\)$", start)
        returned, _ = bridge.wait_for(r"^< Ring\(0\) returned$", stopped, timeout=60)
        time.sleep(0.3)  # a line the call would still cause comes within this
        lines = bridge.texts(start)
        check(lines == expected, "the %s call's lines:\n%r\nexpected\n%r"
              % (call, lines, expected), bridge)
    check(bridge.stop() == 0, "SIGTERM ends it with status 0", bridge)


def test_closed_output(env):
    """Output nobody reads does not end the announcing: with standard output
    closed, the next call is still announced into the speech file."""
    if env.windows:
        raise Skip("the speech file shows the announcing natively only")
    control = FakeControl()
    env.started.append(control)
    wav = os.path.join(env.work, "speech.wav")
    process = subprocess.Popen(env.command(["--control", "127.0.0.1:%d" % control.port,
                                            "--contacts", env.path(env.file("none", "")),
                                            "--wav", wav]),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env.env(), cwd=env.work)
    try:
        control.accept()
        first = process.stdout.readline()
        process.stdout.close()  # as "| head -1" does
        check(first.startswith(b"tolvane-announce: announcing"), "the first line: %r" % first)
        control.send(call_event("CALL_INCOMING", "unread", display="Bob"))
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and (not os.path.exists(wav) or
                                               os.path.getsize(wav) < 20000):
            time.sleep(0.1)
        check(process.poll() is None and os.path.getsize(wav) >= 20000,
              "announced with stdout closed: %s bytes of speech, status %s" %
              (os.path.getsize(wav) if os.path.exists(wav) else "no", process.poll()))
    finally:
        process.send_signal(signal.SIGTERM)
        status = process.wait(timeout=60)
        err = process.stderr.read()
    check(status == 0, "SIGTERM ends it with status 0, not %s: %r" % (status, err))


def test_quiet(env):
    """--quiet shows the plug-in's log lines only."""
    control = FakeControl()
    env.started.append(control)
    args = ["--quiet", "--control", "127.0.0.1:%d" % control.port,
            "--contacts", env.path(env.file("none", ""))]
    if not env.windows:
        args += ["--wav", os.path.join(env.work, "speech.wav")]
    bridge = env.bridge(*args)
    control.accept()
    control.send(call_event("CALL_INCOMING", "q"))
    bridge.wait_for("^" + re.escape(LOG.ring_thread_created) + "$")
    control.send(call_event("CALL_CLOSED", "q"))
    bridge.wait_for("^" + re.escape(LOG.com_uninitialized) + "$")
    time.sleep(0.3)
    texts = bridge.texts()
    # Errors (stderr, read here with the rest) may still come.
    check(texts and all(not t.startswith(("> ", "< ", "! ", "? ", "tolvane-announce: announcing"))
                        for t in texts), "only plug-in lines with --quiet", bridge)
    check(LOG.loaded in texts and LOG.voice_created in texts, "the plug-in's lines", bridge)


def test_options(env):
    """--help, --version and the command-line errors."""
    rc, out, err = env.run("--help")
    check(rc == 0 and out.startswith("Usage: tolvane-announce [options]"), "--help: " + out)
    for option in ["--baresip [HOST:PORT]", "--control HOST:PORT", "--contacts PATH", "--region CC", "--module PATH", "--wav FILE",
                   "--quiet", "-h, --help, --version"]:
        check(option in out, "--help names %s" % option)
    check(env.run("-h")[:2] == (rc, out), "-h is --help")
    rc, out, err = env.run("--version")
    check(rc == 0 and re.match(r"^tolvane-announce \d+\.\d+\.\d+\s*$", out), "--version: " + out)
    missing = env.path(os.path.join(env.work, "no-such-contacts"))
    cases = [
        (["--control", "localhost"], "--control needs HOST:PORT"),
        (["--control", "127.0.0.1:0"], "--control needs HOST:PORT"),
        (["--control", "127.0.0.1:99999"], "--control needs HOST:PORT"),
        (["--control"], "option '--control' needs a value"),
        (["--frobnicate"], "unknown option '--frobnicate'"),
        (["--mod", "x"], "unknown option '--mod'"),
        (["--"], "unknown option '--'"),
        (["--contacts="], "option '--contacts' needs a non-empty value"),
        (["stray"], "unexpected argument 'stray'"),
        (["--baresip", "stray"], "--baresip takes HOST:PORT"),
        (["--baresip", "127.0.0.1:4444", "stray"], "unexpected argument 'stray'"),
        (["--quiet=yes"], "option '--quiet' takes no value"),
        (["--contacts", missing], "cannot read contacts file"),
        # Only regular files of at most 1 MiB (a folder is read as vCard
        # files): nothing can make it wait or fill its memory.
        (["--contacts", env.path(env.file("large", "#" * (1024 * 1024 + 1)))],
         "it is larger than 1 MiB (1048576 bytes), the most that is read"),
        (["--region", "Germany"], "--region needs a country's two-letter code (ISO 3166)"),
        (["--module", env.path(os.path.join(env.work, "nothing.so"))], "cannot load module"),
    ]
    if env.windows:
        cases.append((["--wav", "x.wav"], "--wav is not available here"))
    else:
        cases.append((["--wav", env.work], "cannot write the speech into '%s': it is a directory"
                       % env.work))
        fifo = os.path.join(env.work, "fifo")
        os.mkfifo(fifo)
        cases += [(["--contacts", "/dev/zero"], "'/dev/zero': it is a character device, not a "
                    "regular file"),
                  (["--contacts", fifo], "'%s': it is a FIFO, not a regular file" % fifo)]
    for args, why in cases:
        rc, out, err = env.run(*args)
        check(rc == 2 and err.startswith("tolvane-announce: ") and why in err,
              "%r: status %d, stderr %r" % (args, rc, err))
    # A contacts file with a bad line: the line is skipped with a warning.
    bad = env.file("bad-contacts", "\"Unclosed <sip:x@y>\n")
    control = FakeControl()
    env.started.append(control)
    bridge = env.bridge("--contacts", env.path(bad), "--control", "127.0.0.1:%d" % control.port)
    control.accept()
    bridge.wait_for(r"bad-contacts:1: the display name has no closing '\"'; line skipped$")
    if env.windows:
        return
    # The names of a folder's files are anyone's: every line shows them
    # escaped, controls and bidirectional controls alike.
    cards = os.path.join(env.work, "cards")
    os.mkdir(cards)
    env.file("cards/\x1b[2Jred\x07.vcf",
             "BEGIN:VCARD\r\nFN:Red\r\nTEL:2015551\r\nEND:VCARD\r\n")
    env.file("cards/\u202efdp.vcf", "no card")
    control = FakeControl()
    env.started.append(control)
    bridge = env.bridge("--contacts", cards, "--control", "127.0.0.1:%d" % control.port,
                        "--wav", os.path.join(env.work, "speech.wav"))
    control.accept()
    bridge.wait_for(r"/cards/\\u202efdp\.vcf: not vCard \(no BEGIN:VCARD\); file skipped$")
    control.send(call_event("CALL_INCOMING", "red", peer="sip:2015551@x"))
    bridge.wait_for(r'^\? lookup "2015551" -> "Red" \(\\x1b\[2Jred\\x07\.vcf, line 1\)$')
    raw = [t for t in bridge.texts() if "\x1b" in t or "\x07" in t or "\u202e" in t]
    check(not raw, "raw controls reached the terminal: %r" % raw, bridge)

    # A path is the user's, but a name in it may be anyone's: every line that
    # names a file, a socket or a value given shows its controls escaped, and
    # the rest as given.
    odd = os.path.join(env.work, "e\x1b[2Jx\rCR\u202e")
    shown = os.path.join(env.work, r"e\x1b[2Jx\x0dCR\u202e")
    os.mkdir(odd)
    refused = [
        (["--wav", odd], "cannot write the speech into '%s': it is a directory" % shown),
        (["--baresip", odd], "--baresip takes HOST:PORT with a port from 1 to 65535, not '%s'"
         % shown),
        (["--watch", "sip:1@127.0.0.1", "--credentials", os.path.join(odd, "none")],
         "cannot read %s/none: " % shown),
        (["--frobnicate" + odd], "unknown option '--frobnicate%s'" % shown),
    ]
    for args, why in refused:
        rc, out, err = env.run(*args)
        check(rc == 2 and why in err and not any(c in out + err for c in "\x1b\r\u202e"),
              "%r: status %d, stderr %r" % (args, rc, err))
    # The socket in a short folder of the test's own: its address holds at
    # most 107 bytes, whatever folder the suite runs from.
    odd_short = os.path.join(env.scratch(), "e\x1b[2Jx\rCR\u202e")
    shown_short = os.path.join(env.scratch(), r"e\x1b[2Jx\x0dCR\u202e")
    os.mkdir(odd_short)
    control = FakeControl()
    env.started.append(control)
    bridge = env.bridge("--control", "127.0.0.1:%d" % control.port, "--contacts",
                        env.file("none", ""), "--wav", os.path.join(odd, "speech.wav"),
                        "--block", env.file(os.path.join(odd, "block"), "0900*\n"),
                        "--call-log", os.path.join(odd, "calls.jsonl"),
                        "--twinkle", "--twinkle-socket", os.path.join(odd_short, "t.sock"))
    control.accept()
    bridge.wait_for(r"^tolvane-announce: announcing the calls of baresip at 127\.0\.0\.1:%d and "
                    r"Twinkle \(%s\) through " % (control.port,
                                                  re.escape(shown_short + "/t.sock")))
    bridge.wait_for(r"^tolvane-announce: blocking 1 entry of %s(;|$)" %
                    re.escape(shown + "/block"))
    bridge.wait_for(r"^! listening for Twinkle's calls on %s$" %
                    re.escape(shown_short + "/t.sock"))
    raw = [line for _, line in bridge.snapshot() if any(c in line for c in "\x1b\r\u202e")]
    check(not raw, "raw controls reached the terminal: %r" % raw, bridge)


def test_package(env):
    """Installed beside tolvane-call: the installed program finds the
    installed module by itself; the Windows one imports system DLLs only."""
    if env.windows:
        # What the ZIP holds is checked with tolvane-call's package.
        dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", env.exe], stdout=subprocess.PIPE)
        imports = sorted(set(re.findall(rb"DLL Name: (\S+)", dump.stdout)))
        system = {b"kernel32.dll", b"msvcrt.dll", b"ole32.dll", b"user32.dll", b"advapi32.dll",
                  b"ws2_32.dll"}
        check(imports and all(name.lower() in system for name in imports),
              "tolvane-announce.exe imports %r" % imports)
        return
    build_dir = os.path.dirname(env.exe)
    prefix = os.path.join(env.work, "prefix")
    done = subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    check(done.returncode == 0, "cmake --install failed:\n" + done.stdout.decode(errors="replace"))
    installed = os.path.join(prefix, "bin", "tolvane-announce")
    check(os.access(installed, os.X_OK), "bin/tolvane-announce installed")
    control = FakeControl()
    env.started.append(control)
    env.exe = installed
    bridge = env.bridge("--control", "127.0.0.1:%d" % control.port, "--contacts",
                        env.file("none", ""), "--wav", os.path.join(env.work, "speech.wav"))
    control.accept()
    first, _ = bridge.wait_for(r"^tolvane-announce: announcing the calls of baresip at ")
    used = re.search(r" through (.*) \(interface 1\.0\)", bridge.texts()[first])
    check(used and os.path.realpath(used.group(1)).startswith(os.path.realpath(prefix) + "/lib"),
          "uses the installed module", bridge)
    control.send(call_event("CALL_INCOMING", "p"))
    bridge.wait_for("^" + re.escape(LOG.speaking) + "$")


if __name__ == "__main__":
    sys.exit(run_announce_groups(__doc__, globals(), Env))
