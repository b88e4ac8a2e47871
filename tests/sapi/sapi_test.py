#!/usr/bin/env python3
"""Tolvane.dll heard through a real speech interface.

Runs the real tolvane-call.exe and Tolvane.dll, or the DLL test host, under
Wine 10 in a Debian 13 root, whose own voice (sapi.dll) speaks through the
test engine registered as the machine's default voice.  Its audio goes to an
ALSA file sink.  The root and a stock Wine prefix are made once and kept
outside the build tree (tests/support/debian-root.sh); every run starts from
a fresh copy of the prefix.

    sapi_test.py --source-dir DIR --build-dir DIR --engine DLL --plugin DLL \
        --call EXE --host EXE --work DIR calls|host

Exit status 77 (skipped) where the root cannot be made or entered here.
"""

import argparse
import fcntl
import os
import shlex
import shutil
import subprocess
import sys

SKIPPED = 77
ROOT = ["trixie-wine", "trixie", "--i386", "wine", "wine32:i386"]
CACHE = os.environ.get("TOLVANE_ROOT_CACHE", "/var/cache/tolvane")
PREFIX_READY = ".tolvane-prefix-ready"
# Inside the root: the work folder and the build tree, both in the root's
# own /tmp so that the cached root is left as it was.  The work folder is
# also the home, for the ALSA configuration in its .asoundrc.
WORK, BUILD = "/tmp/w", "/tmp/b"
WINE_ENV = ("WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' "
            "WINEPREFIX=%s/prefix HOME=%s" % (WORK, WORK))

# Caller cases: (name, tolvane-call arguments, what the engine must be
# given, the fewest passes the ring must have made).  The first case's first
# Speak also loads the engine into a fresh prefix, which takes seconds on a
# busy machine: its ring is long enough for several passes after that.
CALLS = [
    ("described", ["--name", "Alice", "--ring", "5", "2015551"], "Incoming call from Alice,   ", 2),
    ("short-number", ["--ring", "1", "201"], "Incoming call from 201,   ", 1),
    ("long-number", ["--ring", "1", "2015551"], "Incoming call,   ", 1),
    ("no-number", ["--ring", "1", ""], "Incoming call,   ", 1),
    # The name reaches the plug-in in the host's ANSI code page (Windows-1252
    # here: "Zo\xeb"), and the engine in UTF-16.
    ("non-ascii", ["--name", "Zo\u00eb", "--ring", "1", "2015551"],
     "Incoming call from Zo\u00eb,   ", 1),
]

# What tolvane-call.exe says when the voice has no engine to speak with.
NO_ENGINE = [
    "tolvane-call: call failed: Couldn't speak with voice, rc = -2147200966 = 0x8004503A.",
    "tolvane-call: Wine's system voice has no speech engine (SPERR_NOT_FOUND); register one as "
    "its default voice (see docs/trying-it.md); on Windows the call is heard through the system "
    "voice"]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def root_tool(options, *args, **kwargs):
    return subprocess.run([os.path.join(options.source_dir, "tests", "support", "debian-root.sh")]
                          + list(args), **kwargs)


def make_root(options):
    if os.geteuid() != 0:
        print("skipped: entering the Debian root needs root")
        raise SystemExit(SKIPPED)
    done = root_tool(options, "make", *ROOT, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                     text=True, timeout=1800)
    sys.stderr.write(done.stderr)
    if done.returncode == SKIPPED:
        raise SystemExit(SKIPPED)
    check(done.returncode == 0, "the Debian 13 root with Wine 10 could not be made")
    return done.stdout.strip()


def run_in_root(options, root, script, timeout):
    """Runs the shell script inside the root, with the work folder and the
    build tree bound in, and the ALSA file sink as the default device."""
    with open(os.path.join(options.work, "run.sh"), "w") as f:
        f.write("set -u\nexport %s\n%s\n" % (WINE_ENV, script))
        # The last wine program's server writes the registry and ends before
        # the root's mounts go.
        f.write("timeout 60 wineserver -w || wineserver -k\n")
    done = root_tool(options, "run", root, "--bind", options.work, WORK,
                     "--bind", options.build_dir, BUILD,
                     "--", "bash", WORK + "/run.sh", stdout=subprocess.PIPE,
                     stderr=subprocess.STDOUT, text=True, errors="replace", timeout=timeout)
    if done.returncode == SKIPPED:
        sys.stderr.write(done.stdout)
        raise SystemExit(SKIPPED)
    check(done.returncode == 0, "running in the root failed:\n" + done.stdout)
    return done.stdout


def stock_prefix(options, root):
    """A fresh Wine 10 prefix (32-bit, ALSA as its audio driver), made once
    beside the roots; makers that meet wait for each other."""
    prefix = os.path.join(CACHE, "wine", "trixie-wine-win32")
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    with open(prefix + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(os.path.join(prefix, PREFIX_READY)):
            shutil.rmtree(prefix, ignore_errors=True)
            shutil.rmtree(os.path.join(options.work, "prefix"), ignore_errors=True)
            run_in_root(options, root, "wineboot -i\n"
                        "wine reg add 'HKCU\\Software\\Wine\\Drivers' /v Audio /d alsa /f\n",
                        timeout=600)
            subprocess.run(["cp", "-a", os.path.join(options.work, "prefix"), prefix], check=True)
            open(os.path.join(prefix, PREFIX_READY), "w").close()
    return prefix


def windows_path(options, path):
    relative = os.path.relpath(os.path.abspath(path), os.path.abspath(options.build_dir))
    check(not relative.startswith(".."), "%s is not in the build tree" % path)
    return "Z:" + (BUILD + "/" + relative).replace("/", "\\")


def prepare(options):
    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    with open(os.path.join(options.work, ".asoundrc"), "w") as f:
        # Every open appends to the file (a plain path would truncate it).
        f.write('pcm.!default { type file; slave.pcm "null"; file "|cat >> %s/sink.raw"; '
                'format "raw" }\n' % WORK)
    root = make_root(options)
    prefix = stock_prefix(options, root)
    shutil.rmtree(os.path.join(options.work, "prefix"), ignore_errors=True)
    subprocess.run(["cp", "-a", "--reflink=auto", prefix, os.path.join(options.work, "prefix")],
                   check=True)
    os.unlink(os.path.join(options.work, "prefix", PREFIX_READY))
    register = "wine regsvr32 %s >%s/regsvr32.out 2>&1 || { cat %s/regsvr32.out; exit 1; }\n" % (
        shlex.quote(windows_path(options, options.engine)), WORK, WORK)
    return root, register


def read_work(options, name):
    """A file the run left in the work folder (empty if it left none)."""
    path = os.path.join(options.work, name)
    if not os.path.exists(path):
        return b""
    with open(path, "rb") as f:
        return f.read()


def read_engine_log(options, name):
    """The engine's records, in the order its Speak calls began: each
    {"speak": {field: value}, "fragments": [{...}], "end": {...} or None}."""
    records = {}
    for line in read_work(options, name).decode("ascii", "replace").splitlines():
        try:
            kind, number, *fields = line.split(" ")
            values = dict(field.split("=", 1) for field in fields)
            if kind == "speak":
                records[number] = {"speak": values, "fragments": [], "end": None}
            elif kind == "fragment":
                values["text"] = bytes.fromhex(values["text"]).decode("utf-8")
                records[number.split(".")[0]]["fragments"].append(values)
            elif kind == "end":
                records[number]["end"] = values
            else:
                raise ValueError(kind)
        except (ValueError, KeyError) as error:
            raise Failure("%s: cannot read '%s' (%s)" % (name, line, error))
    return list(records.values())


def calls(options):
    root, register = prepare(options)
    # First a call before the engine is registered: the voice has none.
    script = "timeout 120 wine %s --ring 1 201 >%s/no-engine.out 2>%s/no-engine.err\n" % (
        shlex.quote(windows_path(options, options.call)), WORK, WORK)
    script += "echo $? >%s/no-engine.rc\n%s" % (WORK, register)
    for name, args, _, _ in CALLS:
        script += ("TOLVANE_ENGINE_LOG='Z:\\tmp\\w\\%s.log' timeout 120 wine %s %s >%s/%s.out "
                   "2>%s/%s.err; echo $? >%s/%s.rc\n") % (
                       name, shlex.quote(windows_path(options, options.call)),
                       " ".join(shlex.quote(arg) for arg in args), WORK, name, WORK, name, WORK,
                       name)
    run_in_root(options, root, script, timeout=600)

    failures = []
    status = read_work(options, "no-engine.rc").strip().decode()
    errors = [line for line in read_work(options, "no-engine.err").decode("latin-1").splitlines()
              if line.startswith("tolvane-call: ")]
    if status != "1" or errors != NO_ENGINE:
        failures.append("no engine: exit status %s and stderr lines %r (expected 1 and %r)\n"
                        "--- stdout\n%s---" % (status or "missing", errors, NO_ENGINE,
                                                read_work(options, "no-engine.out").decode("latin-1")))
    for name, args, text, fewest in CALLS:
        out = read_work(options, name + ".out")
        try:
            status = read_work(options, name + ".rc").strip().decode()
            check(status == "0", "exit status %s" % (status or "missing"))
            speaks = read_engine_log(options, name + ".log")
            passes = out.count(b"worker 1  TTS SAPI Speaking...")
            # One Speak per pass, each over before the call ended.
            check(len(speaks) == passes, "%d passes but %d Speak calls" % (passes, len(speaks)))
            check(passes >= fewest, "%d passes" % passes)
            for record in speaks:
                speak, fragments, end = record["speak"], record["fragments"], record["end"]
                check(speak["flags"] == "0x0", "flags %s" % speak["flags"])
                check(len(fragments) == 1, "%d fragments" % len(fragments))
                check(fragments[0]["action"] == "0", "action %s" % fragments[0]["action"])
                check(fragments[0]["text"] == text,
                      "the engine was given %r, not %r" % (fragments[0]["text"], text))
                check(end is not None and end["result"] == "0x00000000"
                      and int(end["written"]) > 0, "not spoken: %r" % end)
            if name == "non-ascii":
                check(b'-> "Zo\xeb"' in out, "the lookup did not answer in Windows-1252")
            print("%-12s %d passes, the engine given %s in %s (%s)" % (
                name, passes, text.encode().hex(), speaks[0]["speak"]["format"],
                speaks[0]["speak"]["apartment"]))
        except Failure as failure:
            failures.append("%s (tolvane-call.exe %s): %s\n--- stdout\n%s--- stderr\n%s---" % (
                name, " ".join(args), failure, out.decode("latin-1"),
                read_work(options, name + ".err").decode("latin-1")))

    # The sink heard it: the tone, not silence.
    audio = read_work(options, "sink.raw")
    if not audio.strip(b"\0"):
        failures.append("the ALSA sink holds no audio (%d bytes)" % len(audio))
    print("the ALSA sink holds %d bytes" % len(audio))
    check(not failures, "\n".join(failures))


def host(options):
    root, script = prepare(options)
    script += ("TOLVANE_DLL=%s timeout 300 wine %s >%s/host.out 2>&1; echo $? >%s/host.rc\n" % (
        shlex.quote(windows_path(options, options.plugin)),
        shlex.quote(windows_path(options, options.host)), WORK, WORK))
    run_in_root(options, root, script, timeout=600)
    sys.stdout.write(read_work(options, "host.out").decode("latin-1"))
    check(read_work(options, "host.rc").strip() == b"0", "the DLL test host failed")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("source-dir", "build-dir", "engine", "plugin", "call", "host", "work"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("group", choices=["calls", "host"])
    options = parser.parse_args()
    try:
        {"calls": calls, "host": host}[options.group](options)
    except Failure as failure:
        print("FAILED: %s" % failure)
        print("(the work folder with its Wine prefix is kept: %s)" % options.work)
        return 1
    # The prefix copy is 0.6 GB; what the run left besides is kept.
    shutil.rmtree(os.path.join(options.work, "prefix"), ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
