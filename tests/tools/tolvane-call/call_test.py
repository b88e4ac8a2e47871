#!/usr/bin/env python3
"""End-to-end tests of tolvane-call.

Every test runs the real tolvane-call executable: natively against the real
libtolvane.so with its speech sent into a WAV file, and, for the Windows
build, tolvane-call.exe against the real Tolvane.dll under Wine, where the
system voice is created but cannot speak.  Run one group of tests with

    call_test.py --exe ... --module ... --fake ... --noring ... \
        --build-dir ... --source-dir ... --work DIR [--wine-prefix DIR] GROUP
"""

import array
import glob
import os
import pty
import re
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import time
import wave
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from endtoend import EVENT, LOG, Skip, Workspace, check, run_groups, small_disk  # noqa: E402

COOKIE = "0x544C564E"
WAV_REPORT = re.compile(r"^tolvane-call: (.*) holds (\d+\.\d) s of audio: (\d+) announcements?, "
                        r"(\d+\.\d) s of speech$")
NO_DEVICE = ("tolvane-call: no sound device could play the speech; use --wav FILE to have it "
             "written into a WAV file instead")
WINE_VOICE = ("tolvane-call: Wine's system voice cannot speak (E_NOTIMPL); on Windows the call is "
              "heard through the system voice")
def decoded(data, windows):
    """The program's output as text: UTF-8 natively, as the paths and names
    it prints are; under Wine byte for byte (the ANSI code page's bytes, and
    the console's), as Latin-1."""
    return data.decode("latin-1") if windows else data.decode("utf-8", "surrogateescape")


def encoded(text, windows):
    """The bytes of `text` that decoded() made."""
    return text.encode("latin-1") if windows else text.encode("utf-8", "surrogateescape")


class Result:
    def __init__(self, argv, rc, out, err, windows=False):
        self.argv, self.rc, self.raw_out, self.raw_err = argv, rc, out, err
        self.out = decoded(out, windows).replace("\r\n", "\n")
        self.err = decoded(err, windows).replace("\r\n", "\n")

    def describe(self):
        return "command: %s\nexit status: %d\n--- stdout\n%s--- stderr\n%s---" % (
            " ".join(self.argv), self.rc, self.out, self.err)

    def events(self):
        """(seconds, thread, text) of every timestamped line, in output order."""
        found = []
        for line in self.out.splitlines():
            match = EVENT.match(line)
            if match:
                found.append((float(match.group(1)), match.group(2), match.group(3)))
        return found

    def texts(self, thread):
        return [text for _, who, text in self.events() if who == thread]

    def error_lines(self):
        return [line for line in self.err.splitlines() if line.startswith("tolvane-call: ")]

    def check_no_blank_line(self):
        """Every line a text of the plug-in makes holds something: one that
        ends in line feeds (a speak failure ends in two) leaves no empty or
        indented-empty line after it."""
        blank = [n for n, line in enumerate(self.out.splitlines()) if not line.strip()]
        check(not blank, "blank lines at %r of stdout" % blank, self)


class Host(Workspace):
    """Runs tolvane-call natively or under Wine."""

    def __init__(self, options):
        super().__init__(options)
        self.fake = options.fake
        self.noring = options.noring
        self.badcookie = options.badcookie
        self.build_dir = options.build_dir
        self.source_dir = options.source_dir

    def command(self, args, exe=None):
        exe = exe or self.exe
        return (["wine", exe] if self.windows else [exe]) + list(args)

    def run(self, *args, exe=None, env=None, timeout=120):
        argv = self.command(args, exe)
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=self.env(env), cwd=self.work,
                              timeout=timeout)
        return Result(argv, done.returncode, done.stdout, done.stderr, self.windows)

    def run_on_terminal(self, *args, timeout=120):
        """Runs with stdout and stderr on a pseudo-terminal; returns (rc, output)."""
        argv = self.command(args)
        leader, follower = pty.openpty()
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=follower,
                                   stderr=follower, env=self.env(), cwd=self.work)
        os.close(follower)
        output = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([leader], [], [], 0.5)
            if ready:
                try:
                    chunk = os.read(leader, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                output += chunk
            elif process.poll() is not None:
                break
        os.close(leader)
        return process.wait(timeout=30), decoded(output, self.windows)

    def version(self):
        with open(os.path.join(self.source_dir, "CMakeLists.txt")) as f:
            return re.search(r"project\(Tolvane VERSION ([0-9.]+)", f.read()).group(1)


def wav_seconds(path):
    with wave.open(path) as w:
        check(w.getsampwidth() == 2 and w.getnchannels() == 1, "%s is not 16-bit mono" % path)
        return w.getnframes() / w.getframerate()


def wav_exact(path):
    """Seconds of audio in a WAV file whose header counts exactly what the
    file holds (the voice's 44-byte layout); fails the test otherwise."""
    with open(path, "rb") as f:
        data = f.read()
    check(len(data) >= 44 and data[:4] == b"RIFF" and data[36:40] == b"data",
          "%s is not a WAV file of the voice's layout: %r" % (path, data[:44]))
    riff, size = struct.unpack("<I", data[4:8])[0], struct.unpack("<I", data[40:44])[0]
    check(riff == len(data) - 8 and size == len(data) - 44 and size % 2 == 0,
          "%s: the header claims %d bytes of samples (RIFF %d), the file holds %d" %
          (path, size, riff, len(data) - 44))
    return wav_seconds(path)


def wav_stretches(path):
    """(start, end) in seconds of each stretch of speech in a 16-bit mono WAV,
    in 10 ms frames whose peak stands out of silence; stretches closer than
    80 ms are one."""
    with wave.open(path) as w:
        rate, frames = w.getframerate(), w.readframes(w.getnframes())
    samples = array.array("h", frames)
    window = rate // 100
    stretches = []
    for first in range(0, len(samples), window):
        chunk = samples[first:first + window]
        if max(abs(v) for v in chunk) < 256:
            continue
        start, end = first / rate, (first + len(chunk)) / rate
        if stretches and start - stretches[-1][1] < 0.08:
            stretches[-1] = (stretches[-1][0], end)
        else:
            stretches.append((start, end))
    return stretches


def utterances(result):
    return result.texts("worker 1").count(LOG.speaking)


def check_wav_report(host, result, wav):
    """The closing report names the file and agrees with the file itself."""
    reports = [WAV_REPORT.match(line) for line in result.out.splitlines()]
    reports = [r for r in reports if r]
    check(len(reports) == 1, "expected one WAV report line", result)
    report = reports[0]
    check(report.group(1) == wav, "the report names %r, not %r" % (report.group(1), wav), result)
    audio, announcements, speech = (float(report.group(2)), int(report.group(3)),
                                    float(report.group(4)))
    check(announcements == len(wav_stretches(wav)), "reported %d announcements, the file has %d" %
          (announcements, len(wav_stretches(wav))), result)
    actual = wav_seconds(wav)
    check(abs(audio - actual) <= 0.06, "reported %.1f s of audio, the file has %.2f s" %
          (audio, actual), result)
    check(0 < speech <= audio, "speech %.1f s out of %.1f s of audio" % (speech, audio), result)
    # Silence between the words and after the comma and spaces: clearly less
    # than all, clearly more than half.
    check(speech >= 0.5 * audio, "only %.1f of %.1f s counted as speech" % (speech, audio), result)
    return speech, audio, announcements


def split_lookup_passes(host, result, number, answer):
    """The worker's lines: one lookup after every "TTS SAPI Speaking...";
    returns the lines after the passes."""
    worker = result.texts("worker 1")
    lookup = '? lookup "%s" -> "%s"' % (number, answer)
    passes = 0
    while worker[:2] == [LOG.speaking, lookup]:
        worker = worker[2:]
        passes += 1
    check(passes >= 1, "no pass with the lookup %r" % lookup, result)
    return passes, worker


# ---------------------------------------------------------------------------
# Groups


def test_whole_call(host):
    """One whole call through the real plug-in: every line in order, on the
    right thread; the module built beside the program is found by itself."""
    ring = "1.5"
    if host.windows:
        result = host.run("--name", "Alice", "--ring", ring, "2015551")
    else:
        # An earlier file of another layout would make the voice fail: it is
        # replaced, so the file holds this call only.
        wav = host.file("call.wav", "not a WAV file")
        result = host.run("--name", "Alice", "--ring", ring, "--wav", wav, "2015551")
    module = os.path.join(os.path.dirname(host.exe), os.path.basename(host.module))
    header = "tolvane-call: calling 2015551 through %s (interface 1.0), ringing %s s" % (
        host.path(module), ring)
    check(result.out.splitlines()[0] == header, "first line should be %r" % header, result)

    events = result.events()
    times = [t for t, _, _ in events]
    check(times == sorted(times), "times go backwards", result)
    threads = sorted(set(who for _, who, _ in events))
    check(threads == ["host", "worker 1"], "threads %r" % threads, result)
    check("ringing:" not in result.out, "progress line written to a pipe", result)

    opening = ["> SetCallbacks(%s, log, connect, key)" % COOKIE, LOG.loaded,
               "> SetGetNumberDescriptionCallback(lookup)", "> Connect()",
               LOG.voice_created, "< Connect() = 0", '> SetCallState(1, "2015551")',
               "> Ring(1)", LOG.ring_thread_created]
    host_lines = [line for line in result.texts("host") if not line.startswith("! ")]
    passes, tail = split_lookup_passes(host, result, "2015551", "Alice")

    if host.windows:
        check(result.rc == 1, "a speak failure exits with 1", result)
        result.check_no_blank_line()
        check(host_lines == opening + ["> Ring(0)", "< Ring(0) returned", "> Disconnect()"],
              "host lines", result)
        check(passes == 1 and len(tail) == 2, "one pass, then the failure", result)
        failure = LOG.speak_failure.match(tail[0])
        check(failure is not None, "speak failure line expected", result)
        code = int(failure.group(1))
        check(code != 0 and (code & 0xFFFFFFFF) == int(failure.group(2), 16),
              "decimal and hex results differ", result)
        check(tail[1] == LOG.com_uninitialized, "the worker leaves COM", result)
        # Wine's voice exists but cannot speak: said in one line.
        check(code == -2147467263, "Wine's voice fails with E_NOTIMPL", result)
        check(result.error_lines() == ["tolvane-call: call failed: " + tail[0], WINE_VOICE],
              "stderr names the failure and says what it means", result)
        return

    check(result.rc == 0, "the call should go through", result)
    check(host_lines == opening + ["> Ring(0)", "< Ring(0) returned", "> Disconnect()",
                                   LOG.voice_released], "host lines", result)
    check(tail == [LOG.com_uninitialized], "the worker ends leaving COM", result)
    # The worker ends between Ring 0 and its return.
    order = [text for _, _, text in events]
    check(order.index("> Ring(0)") < order.index(LOG.com_uninitialized) <
          order.index("< Ring(0) returned"), "Ring 0 waits for the worker", result)
    check(order.index("> Ring(1)") < order.index(LOG.speaking),
          "speaking starts after Ring", result)
    check("tolvane-call: call over, %d utterance%s started" % (passes, "" if passes == 1 else "s")
          in result.out.splitlines(), "summary counts the utterances", result)
    speech, audio, announcements = check_wav_report(host, result, wav)
    # Every pass went into the file: each utterance lasts about a second.
    check(0.7 * passes <= audio <= 4.0 * passes, "%.1f s of audio for %d utterances" %
          (audio, passes), result)
    check(announcements == passes, "%d announcements in the file for %d utterances" %
          (announcements, passes), result)
    check(result.err.count("tolvane-call:") == 0, "no errors expected", result)


def test_lookup(host):
    """What the lookup answers, from --name and from a directory file, and
    that it is heard in the speech."""
    directory = host.file("numbers.txt", "\ufeff# the neighbours\r\n\r\n"
                          "  2015551 , Alice Smith   # next door\r\n"
                          "201,Bob\n"
                          "2015552,Zo\u00eb\n")
    cases = [
        # number, options, expected lookup lines (empty: no lookup registered)
        ("2015551", ["--directory", host.path(directory)], '"Alice Smith"'),
        ("201", ["--directory", host.path(directory), "--name", "Fallback"], '"Bob"'),
        ("999", ["--directory", host.path(directory), "--name", "Fallback"], '"Fallback"'),
        # The last --name counts; its value may begin with a dash.
        ("999", ["--name", "First", "--name", "-x-"], '"-x-"'),
        # Controls never reach the terminal: they are shown escaped, and so
        # is a backslash.
        ("2015551", ["--name", "\x1b[2J\x1b]0;t\x07\rA\\x"],
         '"\\x1b[2J\\x1b]0;t\\x07\\x0dA\\\\x"'),
        ("201\x1b[1m", ["--name", "Bob"], '"Bob"'),
        ("12345", ["--directory", host.path(directory)], None),
    ]
    for number, options, answer in cases:
        result = host.run(*options, "--ring", "0.5", number)
        lookups = [t for t in result.texts("worker 1") if t.startswith("? lookup")]
        check(lookups, "the lookup should be asked", result)
        shown = number.replace("\x1b", "\\x1b")
        expected = ('? lookup "%s" -> %s' % (shown, answer) if answer else
                    '? lookup "%s": no description' % shown)
        check(set(lookups) == {expected}, "lookup lines should be %r" % expected, result)
        check(len(lookups) == utterances(result), "one lookup per pass", result)

    # A name from the UTF-8 file reaches the plug-in in its host code page:
    # UTF-8 natively, the ANSI code page (here Windows-1252) under Windows.
    result = host.run("--directory", host.path(directory), "--ring", "0.5", "2015552")
    name = b"Zo\xeb" if host.windows else "Zo\u00eb".encode("utf-8")
    check(b'-> "' + name + b'"' in result.raw_out, "the name should arrive as %r" % name, result)
    # On a terminal (UTF-8 here; under Wine the console) the name reads right.
    wav = ["--wav", os.path.join(host.work, "terminal.wav")] if not host.windows else []
    rc, output = host.run_on_terminal("--directory", host.path(directory), "--ring", "0.5", *wav,
                                      "2015552")
    check('-> "Zo\u00eb"'.encode("utf-8") in encoded(output, host.windows),
          "on a terminal the name should read Zo\u00eb:\n" + output)

    # An answer longer than the plug-in's buffer is cut to 127 bytes, never
    # inside a character: a UTF-8 sequence natively; under Windows the command
    # line arrives in the one-byte ANSI code page.
    cuts = [("x" * 300, "x" * 127, " (cut to 127 bytes)")]
    if host.windows:
        cuts += [("a" * 126 + "\u00e9", "a" * 126 + "\u00e9", ""),
                 ("a" * 126 + "\u00e9\u00e9", "a" * 126 + "\u00e9", " (cut to 127 bytes)")]
    else:
        # Characters of every width, the buffer's end falling after each of
        # their bytes but the last, and a mark that stays with its letter.
        euro, face, acute = "\u20ac", "\U0001f600", "e\u0301"
        cuts += [("a" * 125 + "\u00e9", "a" * 125 + "\u00e9", ""),
                 ("a" * 126 + "\u00e9", "a" * 126, " (cut to 126 bytes)"),
                 ("a" * 125 + euro, "a" * 125, " (cut to 125 bytes)"),
                 ("a" * 126 + euro, "a" * 126, " (cut to 126 bytes)"),
                 ("a" * 123 + face, "a" * 123 + face, ""),
                 ("a" * 124 + face, "a" * 124, " (cut to 124 bytes)"),
                 ("a" * 125 + face, "a" * 125, " (cut to 125 bytes)"),
                 ("a" * 126 + face, "a" * 126, " (cut to 126 bytes)"),
                 ("a" * 124 + acute, "a" * 124 + acute, ""),
                 ("a" * 125 + acute + "z", "a" * 125, " (cut to 125 bytes)")]
    for name, kept, note in cuts:
        result = host.run("--name", name, "--ring", "0.5", "2015551")
        shown = ('? lookup "2015551" -> "%s"%s' % (kept, note)).encode(
            "cp1252" if host.windows else "utf-8")
        lines = result.raw_out.replace(b"\r", b"").splitlines()
        check(any(line.endswith(b"  " + shown) for line in lines),
              "expected %r" % shown[:60], result)

    if host.windows:
        return
    # Heard in the text: what is spoken per utterance grows with the answer.
    # The voice is deterministic, so each utterance of one call has the same
    # length.
    def per_utterance(*options, number="2015551"):
        wav = os.path.join(host.work, "lookup.wav")
        result = host.run(*options, "--ring", "1", "--wav", wav, number)
        check(result.rc == 0 and utterances(result) > 0, "call should speak", result)
        return wav_seconds(wav) / utterances(result)

    nobody = per_utterance()  # seven digits, no lookup: "Incoming call,"
    short = per_utterance(number="2015")  # spoken itself
    alice = per_utterance("--name", "Alice")
    long_name = per_utterance("--name", "Alexandra Bartholomew Featherstonehaugh of Kensington")
    check(short > nobody + 0.3, "a four-digit number should be spoken (%.2f vs %.2f s)" %
          (short, nobody))
    check(alice > nobody + 0.2, "Alice should be heard (%.2f vs %.2f s)" % (alice, nobody))
    check(long_name > alice + 1.0, "a long name takes longer (%.2f vs %.2f s)" % (long_name, alice))


def test_numbers(host):
    """The directory's numbers matched whatever their form, against --region
    or the locale's country; a vCard file as the directory; withheld
    numbers looked up by nobody.  Without the phone-number library (the
    Windows build) numbers match only as written, separators aside."""
    vcf = host.file("contacts", "BEGIN:VCARD\r\nVERSION:2.1\r\n"
                    "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=C3=96zt=C3=BCrk;J=C3=BCrgen\r\n"
                    "TEL;CELL:+49 30 1234567\r\nEND:VCARD\r\n"
                    "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bob\r\n"
                    "TEL;VALUE=uri:tel:+1-201-555-0100\r\nEND:VCARD\r\n"
                    "BEGIN:VCARD\r\nVERSION:3.0\r\nTEL:999\r\nEND:VCARD\r\n")
    lines = host.file("numbers.txt", "+49 30 1234567,Alice\n201,Reception\n")
    juergen = "J\u00fcrgen \u00d6zt\u00fcrk"
    no_locale = {"LC_ALL": "", "LC_TELEPHONE": "", "LANG": "C.UTF-8"}
    full = not host.windows
    cases = [
        # number, options, environment, expected answer (None: no description)
        ("+49 30 123 45 67", [vcf], no_locale, juergen),
        ("+49301234567", [vcf, "--region", "de"], no_locale, juergen),
        ("030 1234567", [vcf, "--region", "DE"], no_locale, juergen if full else None),
        ("030 1234567", [vcf], no_locale, None),
        ("030 1234567", [vcf], {"LC_ALL": "", "LANG": "de_DE.UTF-8"}, juergen if full else None),
        ("tel:+1-201-555-0100", [vcf], no_locale, "Bob"),
        ("+1 (201) 555-0100", [vcf], no_locale, "Bob"),
        ("2015550100", [vcf, "--region", "US"], no_locale, "Bob" if full else None),
        ("0049301234567", [lines, "--region", "DE"], no_locale, "Alice" if full else None),
        ("201", [lines, "--region", "DE"], no_locale, "Reception"),
        ("+49201", [lines, "--region", "DE"], no_locale, None),
    ]
    for number, (path, *options), env, answer in cases:
        result = host.run("--directory", host.path(path), *options, "--ring", "0.3", number,
                          env=env)
        expected = ('? lookup "%s" -> "%s"' % (number, answer) if answer else
                    '? lookup "%s": no description' % number)
        # Names arrive in the host code page: UTF-8, or Windows-1252 under Wine.
        shown = expected.encode("cp1252" if host.windows else "utf-8")
        lookups = [line.split(b"worker 1  ", 1)[1]
                   for line in result.raw_out.replace(b"\r", b"").splitlines()
                   if b"worker 1  ? lookup" in line]
        check(lookups and set(lookups) == {shown}, "expected %r" % expected, result)

    # The card without a name is told of, the rest of the file read.
    result = host.run("--directory", host.path(vcf), "--ring", "0.3", "+49301234567")
    check(result.error_lines()[:1] == ["tolvane-call: %s:11: a card without a name (FN or N); "
                                       "card skipped" % host.path(vcf)], "the nameless card",
          result)

    # Withheld: looked up by nobody, --name included.
    for number in ["anonymous", "Anonymous", "unavailable", "restricted"]:
        result = host.run("--directory", host.path(lines), "--name", "Fallback", "--ring", "0.3",
                          number)
        lookups = {t for t in result.texts("worker 1") if t.startswith("? lookup")}
        check(lookups == {'? lookup "%s": withheld' % number}, "withheld", result)

    result = host.run("--directory", host.path(lines), "--region", "XX", "201")
    check(result.rc == 2 and result.error_lines()[0] ==
          "tolvane-call: --region needs a country's two-letter code (ISO 3166) such as DE, "
          "not 'XX'" if full else result.rc != 2, "an unknown region", result)
    result = host.run("--help")
    check(("whatever their form" if full else "only as written") in result.out,
          "--help says how numbers match", result)


def test_late(host):
    """--late gives the call state after ringing starts; the worker waits for
    it.  A call state of 0 makes the worker wait its full second."""
    result = host.run("--name", "Alice", "--ring", "2", "--late", "200", "2015551")
    order = [text for _, _, text in result.events()]
    check(order.index("> Ring(1)") < order.index('> SetCallState(1, "2015551")') <
          order.index(LOG.speaking), "speaking waits for the call state", result)

    result = host.run("--name", "Alice", "--ring", "2", "--state", "0", "2015551")
    events = result.events()
    ring = next(t for t, _, text in events if text == "> Ring(1)")
    speak = next(t for t, _, text in events if text == LOG.speaking)
    check(any(text == '> SetCallState(0, "2015551")' for _, _, text in events),
          "state 0 is handed over as it is", result)
    # A lower bound only: the worker's one-second wait.
    check(speak - ring >= 0.9, "the worker should wait about 1 s, waited %.3f s" %
          (speak - ring), result)


def test_errors(host):
    """Modules that cannot be used, a plug-in whose Connect fails, and
    malformed directory files."""
    missing = os.path.join(host.work, "nowhere", os.path.basename(host.module))
    result = host.run("--module", host.path(missing), "201")
    check(result.rc == 2, "a missing module exits with 2", result)
    lines = result.error_lines()
    prefix = "tolvane-call: cannot load module '%s': " % host.path(missing)
    check(len(lines) == 1 and lines[0].startswith(prefix) and len(lines[0]) > len(prefix),
          "message should name the module and the reason", result)
    check(result.out == "", "nothing on stdout", result)

    # A file that is not a module: the system's reason, whole, with the file
    # named where the message names it.
    bogus = host.file("bogus" + os.path.splitext(host.module)[1], "not a module\n")
    result = host.run("--module", host.path(bogus), "201")
    lines = result.error_lines()
    prefix = "tolvane-call: cannot load module '%s': " % host.path(bogus)
    check(result.rc == 2 and len(lines) == 1 and lines[0].startswith(prefix) and
          host.path(bogus) in lines[0][len(prefix):] and "%1" not in lines[0],
          "the reason should be complete", result)

    result = host.run("--module", host.path(host.noring), "201")
    check(result.rc == 2, "a module without an entry point exits with 2", result)
    check(result.error_lines() == ["tolvane-call: '%s' is not a Tolvane plug-in: no entry point "
                                   "Ring" % host.path(host.noring)], "names the entry point",
          result)

    # Connect fails: the host stops there and disconnects.
    result = host.run("--module", host.path(host.fake), "201")
    check(result.rc == 1, "a failed Connect exits with 1", result)
    check(result.texts("host") == [
        "> SetCallbacks(%s, log, connect, key)" % COOKIE, LOG.loaded,
        "> SetGetNumberDescriptionCallback(none)", "> Connect()",
        LOG.voice_not_created, "< Connect() = 1", "> Disconnect()"],
        "no ringing without a voice", result)
    check(result.error_lines() == ["tolvane-call: call failed: " + LOG.voice_not_created],
          "stderr names the failure", result)

    # A plug-in that does not hand back the host's cookie has failed.
    result = host.run("--module", host.path(host.badcookie), "201")
    wrong = "the plug-in called lpLog with cookie 0x544C564F instead of %s" % COOKIE
    check(result.rc == 1 and "! " + wrong in result.texts("host"), "a wrong cookie is shown",
          result)
    check(result.error_lines() == ["tolvane-call: call failed: " + wrong],
          "a wrong cookie is the call's failure", result)

    malformed = [
        ("2015551,Alice\nbogus line\n", 2, 'expected "number,name", found no comma'),
        ("# comment\n\n,Alice\n", 3, "the number before the comma is empty"),
        ("201,   # nobody\n", 1, "the name after the comma is empty"),
        ("201,Bob\n202,Carol\n 201 ,Dave", 3, "number 201 is already listed on line 1"),
        (b"201,Bob\r\n202,Zo\xeb\r\n", 2, "not valid UTF-8"),
    ]
    for content, line, message in malformed:
        path = host.file("bad.txt", content)
        result = host.run("--directory", host.path(path), "--module", host.path(host.fake), "201")
        expected = "tolvane-call: %s:%d: %s" % (host.path(path), line, message)
        check(result.rc == 2 and result.error_lines() == [expected],
              "expected %r" % expected, result)
        check(result.out == "", "no call is made", result)


def test_files(host):
    """Files the user names and output that cannot be written: only a regular
    directory file of at most 1 MiB is read, and anything else is refused with
    the reason before it can make tolvane-call wait or fill its memory."""
    line = "2015551,Alice\n"
    exact = host.file("exact.txt", "#" * (1024 * 1024 - len(line) - 1) + "\n" + line)
    result = host.run("--directory", host.path(exact), "--module", host.path(host.fake), "201")
    check(result.rc == 1 and LOG.voice_not_created in result.texts("host"),
          "a directory file of 1 MiB is read", result)
    not_regular = ", not a regular file"
    refused = [
        (os.path.join(host.work, "absent.txt"), None),
        (host.work, "it is a directory" + not_regular),
        (host.file("large.txt", line + "#" * (1024 * 1024)),
         "it is larger than 1 MiB (1048576 bytes), the most that is read"),
    ]
    if not host.windows:
        fifo = os.path.join(host.work, "fifo")
        os.mkfifo(fifo)
        refused += [("/dev/zero", "it is a character device" + not_regular),
                    (fifo, "it is a FIFO" + not_regular)]
    for path, reason in refused:
        before = os.stat(path) if os.path.exists(path) else None
        result = host.run("--directory", host.path(path), "--module", host.path(host.fake), "201",
                          timeout=30)
        prefix = "tolvane-call: cannot read directory file '%s': " % host.path(path)
        lines = result.error_lines()
        check(result.rc == 2 and len(lines) == 1 and lines[0].startswith(prefix) and
              len(lines[0]) > len(prefix) and (reason is None or lines[0] == prefix + reason),
              "expected %r" % (prefix + (reason or "<the reason>")), result)
        check(result.out == "", "no call is made", result)
        after = os.stat(path) if before else None
        check(before is None or (after.st_size, after.st_mtime_ns) ==
              (before.st_size, before.st_mtime_ns), "the directory file is left as it was", result)


    if host.windows:
        return

    # Output nobody reads (the reader has gone, or the disk is full) does not
    # end the call: it goes on, the speech file is whole, and at the end
    # tolvane-call says its output was lost and exits with 1.
    call = ["--name", "Alice", "--ring", "2", "--wav"]
    wav = os.path.join(host.work, "unread.wav")
    process = subprocess.Popen(host.command(call + [wav, "2015551"]), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=host.env(),
                               cwd=host.work)
    first = process.stdout.readline()
    process.stdout.close()  # as "| head -1" does
    err = decoded(process.stderr.read(), host.windows)
    rc = process.wait(timeout=60)
    check(first.startswith(b"tolvane-call: calling 2015551"), "the first line: %r" % first)
    check(rc == 1 and err == "tolvane-call: write error: Broken pipe\n",
          "a closed stdout: exit %d, stderr %r" % (rc, err))
    check(wav_exact(wav) >= 1.5, "the call went on into %s" % wav)

    with open("/dev/full", "wb") as full:
        for args in [call + [os.path.join(host.work, "full.wav"), "2015551"], ["--help"],
                     ["--version"]]:
            done = subprocess.run(host.command(args), stdin=subprocess.DEVNULL, stdout=full,
                                  stderr=subprocess.PIPE, env=host.env(), cwd=host.work,
                                  timeout=60)
            check(done.returncode == 1 and done.stderr ==
                  b"tolvane-call: write error: No space left on device\n",
                  "%r to /dev/full: exit %d, stderr %r" % (args, done.returncode, done.stderr))
    check(wav_exact(os.path.join(host.work, "full.wav")) >= 1.5, "the call went on into full.wav")


def test_full_disk(host):
    """--wav on a file system that fills up: the file stays a WAV that counts
    exactly the samples in it, and the call fails as a speak failure with the
    system's reason."""
    if host.windows:
        raise Skip("Tolvane.dll speaks through the system voice only")
    with small_disk(host.work) as disk:
        wav = os.path.join(disk, "speech.wav")
        result = host.run("--name", "Alice", "--ring", "4", "--wav", wav, "2015551")
        failure = "%s%d = 0x%08X." % (LOG.speak_failed_prefix, 28, 28)  # ENOSPC
        check(result.rc == 1 and failure in result.texts("worker 1"), "a speak failure", result)
        result.check_no_blank_line()
        check(result.error_lines() == [
            "tolvane-call: call failed: " + failure,
            "tolvane-call: cannot write the speech into '%s': No space left on device" % wav],
            "the system's reason on stderr", result)
        seconds = wav_exact(wav)
        check(seconds > 0.5 and os.path.getsize(wav) <= 64 * 1024,
              "what fitted is kept: %.2f s" % seconds, result)
        check_wav_report(host, result, wav)


def test_options(host):
    """Bad command lines exit with 2 and say what is wrong; --help and
    --version."""
    bad = [
        (["--bogus", "201"], "unknown option '--bogus'"),
        (["-x", "201"], "unknown option '-x'"),
        # Whole names only: no abbreviations, no bundled short options.
        (["--mod", "x", "201"], "unknown option '--mod'"),
        (["-hq", "201"], "unknown option '-hq'"),
        # A value is the next argument, whatever it looks like.
        (["--ring", "--", "201"], "--ring needs a number of seconds from 0 to 86400, not '--'"),
        (["--ring", "abc", "201"], "--ring needs a number of seconds from 0 to 86400, not 'abc'"),
        (["--ring=-1", "201"], "--ring needs a number of seconds from 0 to 86400, not '-1'"),
        (["--state", "1x", "201"], "--state needs a 32-bit integer, not '1x'"),
        (["--state", "4294967296", "201"], "--state needs a 32-bit integer, not '4294967296'"),
        (["--late", "-5", "201"], "--late needs a number of milliseconds from 0, not '-5'"),
        (["--ring", "1", "--late", "1500", "201"], "--late must not be longer than the ring time"),
        ([], "no NUMBER given"),
        (["201", "202"], "more than one NUMBER given ('201' and '202')"),
        (["201", "--module"], "option '--module' needs a value"),
        (["--module=", "201"], "option '--module' needs a non-empty value"),
        (["--quiet=yes", "201"], "option '--quiet' takes no value"),
    ]
    for args, message in bad:
        result = host.run(*args)
        check(result.rc == 2, "bad options exit with 2", result)
        check(result.err.splitlines() == ["tolvane-call: " + message,
                                          "Try 'tolvane-call --help'."],
              "expected %r" % message, result)
        check(result.out == "", "nothing on stdout", result)

    result = host.run("--help")
    check(result.rc == 0 and result.out.startswith("Usage: tolvane-call [options] NUMBER\n"),
          "--help prints the usage", result)
    check(host.run("-h").out == result.out, "-h is --help", result)
    # Only what works on this platform: no --wav on Windows.
    for option in ["--module PATH", "--name TEXT", "--directory FILE", "--ring SECONDS",
                   "--state N", "--late MS", "--quiet", "-h, --help, --version"]:
        check(option in result.out, "--help should list %s" % option, result)
    check(("--wav" in result.out) != host.windows, "--help and --wav", result)
    check('0 is "no call state yet"' in result.out, "--help explains --state 0", result)
    result = host.run("--version")
    check(result.rc == 0 and result.out == "tolvane-call %s\n" % host.version(), "--version",
          result)

    if host.windows:
        result = host.run("--wav", "x.wav", "201")
        check(result.rc == 2 and result.error_lines() == [
            "tolvane-call: --wav is not available here: Tolvane.dll speaks through the system "
            "voice only"], "--wav is refused on Windows", result)
    else:
        # After "--" a number may start with a dash.
        wav = os.path.join(host.work, "dash.wav")
        result = host.run("--ring=0.5", "--wav=" + wav, "--", "-5")
        check(result.rc == 0 and '> SetCallState(1, "-5")' in result.texts("host"),
              "'--' ends the options", result)


def test_wav(host):
    """--wav: the file is a recording of the call, pauses included; paths
    that cannot take the speech are refused before anything rings and left
    as they were; --wav wins over an inherited TOLVANE_SPEECH_FILE."""
    # A ring of S seconds gives about S seconds of audio, from the first
    # utterance to the end of the last (Ring 0 waits for the utterance and
    # its pause), with every utterance in it once and the 100 ms pauses
    # between them audible as silence.
    ring = 4.0
    wav = os.path.join(host.work, "ring.wav")
    result = host.run("--name", "Alice", "--ring", str(ring), "--wav", wav, "2015551")
    check(result.rc == 0, "the call should go through", result)
    spoken = utterances(result)
    speech, audio, announcements = check_wav_report(host, result, wav)
    check(ring - 0.5 <= audio <= ring + 2.0, "a %.1f s ring gave %.1f s of audio" % (ring, audio),
          result)
    check(2 <= spoken <= 5, "%d utterances in a %.1f s ring" % (spoken, ring), result)
    check(announcements == spoken, "%d announcements in the file for %d utterances" %
          (announcements, spoken), result)
    stretches = wav_stretches(wav)
    gaps = [b[0] - a[1] for a, b in zip(stretches, stretches[1:])]
    check(gaps and min(gaps) >= 0.09, "pauses between the announcements: %r" % gaps, result)

    # Refused, exit status 2, nothing rung, the target as it was.
    targets = os.path.join(host.work, "targets")
    os.makedirs(os.path.join(targets, "a-directory", "inside"))
    os.mkfifo(os.path.join(targets, "a-fifo"))
    os.symlink("a-directory", os.path.join(targets, "link-to-directory"))
    os.symlink("/dev/null", os.path.join(targets, "link-to-null"))
    os.symlink("missing.wav", os.path.join(targets, "link-to-nothing"))
    cases = [
        ("no-such-dir/x.wav", "No such file or directory"),
        ("a-directory", "it is a directory, not a regular file"),
        ("a-fifo", "it is a FIFO, not a regular file"),
        ("link-to-directory", "it is a symbolic link to a directory, not a regular file"),
        ("link-to-null", "it is a symbolic link to a character device, not a regular file"),
        ("link-to-nothing", "it is a symbolic link to nothing (No such file or directory)"),
        ("/dev/null", "it is a character device, not a regular file"),
    ]
    try:
        # A device node of the test's own (as root).
        os.mknod(os.path.join(targets, "a-device"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        cases.append(("a-device", "it is a character device, not a regular file"))
    except OSError:
        pass
    if os.geteuid() != 0:
        read_only = host.file("read-only.wav", b"RIFF")
        os.chmod(read_only, 0o444)
        cases.append((read_only, "Permission denied"))

    def state(path):
        """What a path is: the link, what it leads to, and a directory's
        entries."""
        link = os.lstat(path) if os.path.lexists(path) else None
        try:
            target = os.stat(path)
        except OSError:
            target = None
        seen = lambda st: st and (st.st_mode, st.st_ino, st.st_rdev, st.st_size, st.st_mtime_ns)
        entries = sorted(os.listdir(path)) if target and stat.S_ISDIR(target.st_mode) else None
        return seen(link), seen(target), entries, os.path.lexists(os.path.join(targets, "missing.wav"))

    for name, reason in cases:
        path = os.path.join(targets, name)
        before = state(path)
        result = host.run("--name", "Alice", "--ring", "1", "--wav", path, "2015551")
        expected = "tolvane-call: cannot write the speech into '%s': %s" % (path, reason)
        check(result.rc == 2 and result.error_lines() == [expected], "expected %r" % expected,
              result)
        check(result.out == "", "nothing is rung", result)
        check(state(path) == before, "%s was changed" % path, result)

    # An earlier regular file is emptied and reused in its place, through a
    # link as well; the link stays a link.
    kept = host.file("kept.wav", "not a WAV file")
    os.symlink(kept, os.path.join(targets, "link-to-file"))
    result = host.run("--ring", "0.5", "--wav", os.path.join(targets, "link-to-file"), "201")
    check(result.rc == 0 and os.path.islink(os.path.join(targets, "link-to-file")) and
          wav_seconds(kept) > 0.5, "the speech goes into the file the link leads to", result)

    # A path is the user's, but a name in it may be anyone's: the lines that
    # name the module and the speech file show its controls escaped.
    odd = os.path.join(host.work, "e\x1b[2Jx\rCR\u202e")
    shown = os.path.join(host.work, r"e\x1b[2Jx\x0dCR\u202e")
    os.mkdir(odd)
    module = os.path.join(odd, os.path.basename(host.module))
    shutil.copy(host.module, module)
    result = host.run("--module", module, "--ring", "0.5", "--wav", os.path.join(odd, "odd.wav"),
                      "201")
    check(result.rc == 0 and result.out.startswith("tolvane-call: calling 201 through %s (" %
                                                   os.path.join(shown, os.path.basename(module))),
          "the module named escaped", result)
    check(any((m := WAV_REPORT.match(line)) and m.group(1) == shown + "/odd.wav"
              for line in result.out.splitlines()), "the speech file named escaped", result)
    raw = [c for c in (b"\x1b", b"\r", "\u202e".encode()) if c in result.raw_out + result.raw_err]
    check(not raw, "raw controls reached the terminal: %r" % raw, result)

    inherited = os.path.join(host.work, "inherited.wav")
    chosen = os.path.join(host.work, "chosen.wav")
    result = host.run("--ring", "0.5", "--wav", chosen, "201", env={"TOLVANE_SPEECH_FILE": inherited})
    check(result.rc == 0 and os.path.exists(chosen) and not os.path.exists(inherited),
          "--wav decides where the speech goes", result)


def test_nodevice(host):
    """Without a sound device the call fails in plain words: the plug-in's
    failure line and one line with the way out, and nothing else on stderr
    (the sound library's own complaints stay out of the host's console)."""
    result = host.run("--name", "Alice", "--ring", "2", "2015551")
    if result.rc == 0:
        raise Skip("a sound device plays here")
    failure = "%s%d = 0x%08X." % (LOG.speak_failed_prefix, 0x100005FF, 0x100005FF)
    check(result.rc == 1 and failure in result.texts("worker 1"),
          "no sound device: the voice's failure", result)
    result.check_no_blank_line()
    expected = "tolvane-call: call failed: %s\n%s\n" % (failure, NO_DEVICE)
    check(result.err == expected, "stderr should be exactly %r" % expected, result)
    result = host.run("--quiet", "--name", "Alice", "--ring", "2", "2015551")
    check(result.rc == 1 and result.out == "" and result.err == expected,
          "--quiet: the same two lines only", result)


def test_output(host):
    """--quiet prints only errors; the progress line appears only on a
    terminal."""
    result = host.run("--quiet", "--module", host.path(host.fake), "201")
    check(result.rc == 1 and result.out == "" and
          result.err == "tolvane-call: call failed: %s\n" % LOG.voice_not_created,
          "quiet failure: only the error", result)

    if host.windows:
        result = host.run("--quiet", "--name", "Alice", "--ring", "1", "2015551")
        check(result.rc == 1 and result.out == "" and len(result.error_lines()) == 2 and
              result.error_lines()[0].startswith("tolvane-call: call failed: " +
                                                 LOG.speak_failed_prefix) and
              result.error_lines()[1] == WINE_VOICE,
              "quiet speak failure: only the error and what it means", result)
        return

    wav = os.path.join(host.work, "quiet.wav")
    result = host.run("--quiet", "--name", "Alice", "--ring", "1", "--wav", wav, "2015551")
    check(result.rc == 0 and result.out == "" and result.error_lines() == [],
          "a quiet call that goes through prints nothing", result)
    check(wav_seconds(wav) > 0.5, "the quiet call still speaks", result)

    rc, output = host.run_on_terminal("--name", "Alice", "--ring", "1.5", "--wav", wav, "2015551")
    check(rc == 0, "terminal run: exit status %d\n%s" % (rc, output))
    progress = re.findall(r"\r  ringing: (\d+\.\d) s left, (\d+) utterances? so far", output)
    check(progress, "a progress line on a terminal\n" + output)
    left = [float(p[0]) for p in progress]
    check(left == sorted(left, reverse=True) and left[0] <= 1.5,
          "seconds left count down: %r" % left[:10])
    counts = [int(p[1]) for p in progress]
    check(counts == sorted(counts), "utterances count up: %r" % counts[:10])
    check(LOG.speaking in output and LOG.voice_released in output,
          "the log is shown too\n" + output)


def test_interrupt(host):
    """Ctrl-C while ringing hangs up: Ring 0 and Disconnect still follow."""
    wav = os.path.join(host.work, "interrupted.wav")
    process, seen = ringing(host, "--name", "Alice", "--ring", "60", "--wav", wav, "2015551")
    result = hang_up(process, seen, host)
    check(result.rc == 0, "an interrupted call ends normally", result)
    host_lines = result.texts("host")
    check(host_lines[-5:] == ["! interrupted; stopping the ring", "> Ring(0)",
                              "< Ring(0) returned", "> Disconnect()", LOG.voice_released],
          "hangs up in order", result)
    ring0 = next(t for t, _, text in result.events() if text == "> Ring(0)")
    check(ring0 < 60, "the ring was stopped before its time", result)


def ringing(host, *args):
    """tolvane-call started with `args`, once its first utterance has begun;
    (process, what it printed so far)."""
    argv = host.command(list(args))
    process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=host.env(), cwd=host.work)
    seen = b""
    while LOG.speaking.encode() not in seen:
        line = process.stdout.readline()
        if not line:
            break
        seen += line
    return process, seen


def hang_up(process, seen, host):
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=120)
    return Result(process.args, process.returncode, seen + out, err, host.windows)


def test_wav_owner(host):
    """One writer per speech file: a second program given the file another
    one speaks into, by its name or through a link, is refused before it
    changes anything; the file is free again once the first has ended.  And
    a symbolic link put at the path while the phone rings is not followed."""
    shared = os.path.join(host.work, "shared.wav")
    link = os.path.join(host.work, "link.wav")
    os.symlink(shared, link)
    first, seen = ringing(host, "--name", "Alice", "--ring", "60", "--wav", shared, "201")
    for path in (shared, link):
        result = host.run("--name", "Bob", "--ring", "1", "--wav", path, "202")
        expected = ("tolvane-call: cannot write the speech into '%s': another program is writing "
                    "its speech into it (a tolvane-announce or tolvane-call given the same file); "
                    "give each its own file" % path)
        check(result.rc == 2 and result.error_lines() == [expected] and result.out == "",
              "expected %r" % expected, result)
    result = hang_up(first, seen, host)
    check(result.rc == 0, "the first call goes on undisturbed", result)
    speech, _, announcements = check_wav_report(host, result, shared)
    check(announcements == utterances(result) and speech > 0.5,
          "the file holds the first call's speech alone", result)
    result = host.run("--name", "Bob", "--ring", "0.5", "--wav", shared, "202")
    check(result.rc == 0, "the file is free once its writer has ended", result)

    # A link put in the file's place between two utterances: the speech
    # does not follow it, and the file it points to is not made.
    speech_file = os.path.join(host.work, "speech.wav")
    victim = os.path.join(host.work, "victim.wav")
    process, seen = ringing(host, "--name", "Alice", "--ring", "3", "--wav", speech_file, "201")
    os.symlink(victim, speech_file + ".new")
    os.rename(speech_file + ".new", speech_file)
    out, err = process.communicate(timeout=120)
    result = Result(process.args, process.returncode, seen + out, err, host.windows)
    reason = ("tolvane-call: cannot write the speech into '%s': a symbolic link was put in its "
              "place, and the speech does not follow links" % speech_file)
    check(result.rc == 1 and reason in result.error_lines(), "expected %r" % reason, result)
    check(not os.path.lexists(victim), "the speech followed the link", result)


def docs(host):
    """The documents a package holds beside the programs."""
    return ["README.md", "LICENSE"] + sorted(
        "docs/" + n for n in os.listdir(os.path.join(host.source_dir, "docs")))


def check_readme_links(readme):
    """Every relative link of the packaged README leads to a file in the
    package, and neither it nor a packaged page shows the tests' markers of
    their blocks."""
    with open(readme, encoding="utf-8") as f:
        links = re.findall(r"\]\(([^)#:]+)(?:#[^)]*)?\)", f.read())
    check(links, "the README links its documents")
    for link in links:
        check(os.path.isfile(os.path.join(os.path.dirname(readme), link)),
              "the packaged README links %s, which the package does not hold" % link)
    top = os.path.dirname(readme)
    for page in [readme] + glob.glob(os.path.join(top, "docs", "*.md")):
        with open(page, encoding="utf-8") as f:
            marked = [line for line in f if "<!-- fresh-machine:" in line or "<!-- example:" in line]
        check(not marked, "the packaged %s shows the tests' markers: %r" % (page, marked[:2]))


def check_stripped(path, objdump):
    """No debug information and no symbol table left in a shipped binary."""
    sections = subprocess.run([objdump, "-h", path], stdout=subprocess.PIPE, check=True).stdout
    check(b".debug" not in sections, "%s ships debug information" % path)
    symbols = subprocess.run([objdump, "-t", path], stdout=subprocess.PIPE).stdout
    check(not re.search(rb"^\[? *\d+\]?.*\S", symbols.split(b"SYMBOL TABLE:")[-1], re.M),
          "%s ships its symbol table" % path)


def test_package(host):
    """The packages, stripped, with the documents the README links:
    `cmake --install` natively (with the manual pages and the announcer's
    user unit), the CPack ZIP for Windows."""
    if host.windows:
        out = os.path.join(host.work, "cpack")
        done = subprocess.run(["cpack", "--config", os.path.join(host.build_dir, "CPackConfig.cmake"),
                               "-G", "ZIP", "-B", out], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, cwd=host.build_dir)
        check(done.returncode == 0, "cpack failed:\n" + done.stdout.decode(errors="replace"))
        zips = glob.glob(os.path.join(out, "*.zip"))
        check(len(zips) == 1, "one ZIP expected: %r" % zips)
        top = "Tolvane-%s-win32" % host.version()
        check(os.path.basename(zips[0]) == top + ".zip", "ZIP name %s" % zips[0])
        with zipfile.ZipFile(zips[0]) as archive:
            files = sorted(n for n in archive.namelist() if not n.endswith("/"))
            expected = sorted(top + "/" + n for n in
                              ["Tolvane.dll", "tolvane-call.exe", "tolvane-announce.exe",
                               "tolvane-calls.exe"] + docs(host))
            check(files == expected, "ZIP holds %r" % files)
            unpacked = os.path.join(host.work, "unpacked")
            archive.extractall(unpacked)
        check_readme_links(os.path.join(unpacked, top, "README.md"))
        for binary in ["Tolvane.dll", "tolvane-call.exe", "tolvane-announce.exe",
                       "tolvane-calls.exe"]:
            check_stripped(os.path.join(unpacked, top, binary), "i686-w64-mingw32-objdump")
        exe = os.path.join(unpacked, top, "tolvane-call.exe")
        # Nothing beyond system DLLs: no MinGW runtime to ship.
        dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", exe], stdout=subprocess.PIPE)
        imports = sorted(set(re.findall(rb"DLL Name: (\S+)", dump.stdout)))
        system = {b"kernel32.dll", b"msvcrt.dll", b"ole32.dll", b"user32.dll", b"advapi32.dll"}
        check(imports and all(name.lower() in system for name in imports),
              "tolvane-call.exe imports %r" % imports)
        # The unpacked program finds the unpacked DLL beside it.
        result = host.run("--name", "Alice", "--ring", "1", "2015551", exe=exe)
        dll = host.path(os.path.join(unpacked, top, "Tolvane.dll"))
        check(result.out.startswith("tolvane-call: calling 2015551 through %s " % dll),
              "uses the DLL beside it", result)
        check(result.rc == 1 and LOG.voice_created in result.texts("host") and
              any(LOG.speak_failure.match(t) for t in result.texts("worker 1")),
              "the unpacked pair makes the call up to Wine's speak failure", result)
        return

    prefix = os.path.join(host.work, "prefix")
    done = subprocess.run(["cmake", "--install", host.build_dir, "--prefix", prefix],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    check(done.returncode == 0, "cmake --install failed:\n" + done.stdout.decode(errors="replace"))
    installed = sorted(os.path.relpath(os.path.join(d, f), prefix)
                       for d, _, names in os.walk(prefix) for f in names)
    modules = [p for p in installed if p.endswith("/tolvane/libtolvane.so")]
    check(len(modules) == 1 and modules[0].startswith("lib"), "module in lib*/tolvane: %r" %
          installed)
    programs = ["tolvane-call", "tolvane-announce", "tolvane-calls", "tolvane-twinkle-hook"]
    expected = sorted(["bin/" + p for p in programs] + [modules[0]] +
                      ["share/man/man1/%s.1.gz" % p for p in programs] +
                      ["lib/systemd/user/tolvane-announce.service"] +
                      ["share/doc/Tolvane/" + n for n in docs(host)])
    check(installed == expected, "installed %r" % installed)
    check_readme_links(os.path.join(prefix, "share/doc/Tolvane/README.md"))
    for binary in ["bin/" + p for p in programs] + [modules[0]]:
        check_stripped(os.path.join(prefix, binary), "objdump")
    # The installed program finds the installed module by itself.
    wav = os.path.join(host.work, "installed.wav")
    result = host.run("--name", "Alice", "--ring", "1", "--wav", wav, "2015551",
                      exe=os.path.join(prefix, "bin", "tolvane-call"))
    check(result.rc == 0, "the installed program should make the call", result)
    first = result.out.splitlines()[0]
    used = re.match(r"tolvane-call: calling 2015551 through (.*) \(interface", first)
    # Named as it is: no "bin/.." in the path.
    check(used and used.group(1) == os.path.join(os.path.realpath(prefix), modules[0]),
          "uses the installed module, named plainly", result)
    check(wav_seconds(wav) > 0.5, "the installed module speaks", result)


GROUPS = {name[5:]: f for name, f in globals().items() if name.startswith("test_")}


def main():
    return run_groups(__doc__.splitlines()[0], GROUPS,
                      ["--exe", "--module", "--fake", "--noring", "--badcookie", "--build-dir",
                       "--source-dir", "--work"], Host)


if __name__ == "__main__":
    sys.exit(main())
