#!/usr/bin/env python3
"""The office figures: NOTIFY received, and the INVITE's arrival at the
extension's phone, to the first utterance started and to its first samples
written, beside their floors, over real calls.  Starts a Kamailio on the loopback and two baresip phones registered
as 100 and 200 (the end-to-end tests' own set-up), runs tolvane-watch-bench
(tolvane-announce's watch source and announcer) watching sip:200@, makes the calls from 100, each hung up once announced,
and prints the bench's figures.  The INVITEs are captured on the loopback's
packet socket, which needs CAP_NET_RAW (root); without it those rows are
left out.

    bench/office_bench.py [--build build/native] [--calls 20]
"""

import argparse
import os
import shutil
import signal
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tools", "tolvane-announce", "watch"))
from office_test import Phone, Process, free_port, make_tone  # noqa: E402
from kamailio import Kamailio  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "native"))
    parser.add_argument("--calls", type=int, default=20)
    options = parser.parse_args()
    bench = os.path.abspath(os.path.join(options.build, "bench", "tolvane-watch-bench"))
    if not os.path.exists(bench):
        print("office_bench.py: no %s; build the target tolvane-watch-bench first" % bench,
              file=sys.stderr)
        return 2

    work = tempfile.mkdtemp(prefix="tolvane-office-bench-")
    started = []
    try:
        port = free_port()
        server = Kamailio(work, port)
        server.start()
        started.append(server)
        tone = os.path.join(work, "tone.wav")
        make_tone(tone)
        source_dir = os.path.join(HERE, "..")
        caller = Phone(work, "caller", "100", "Alice Example", tone, port, source_dir)
        desk = Phone(work, "callee", "200", "Desk", tone, port, source_dir)
        started += [caller, desk]
        caller.start()
        desk.start()
        caller.connect()
        extension = "sip:200@127.0.0.1:%d" % port
        watcher = Process([bench, "--watch", extension, "--wav", os.path.join(work, "speech.wav"),
                           "--invite-port", str(desk.sip)],
                          dict(os.environ), work, "tolvane-watch-bench")
        started.append(watcher)
        watcher.wait_for(r"^! watching ")
        for call in range(1, options.calls + 1):
            start = watcher.mark()
            caller.command("dial", extension)
            early, _ = watcher.wait_for(r"^< early ", start)
            watcher.wait_for(r"^TTS SAPI Speaking\.\.\.$", early)
            caller.command("hangup")
            watcher.wait_for(r"^< Ring\(0\) returned$", early, timeout=30)
            time.sleep(0.3)
        end = watcher.mark()
        watcher.stop(signal.SIGTERM)
        figures = watcher.texts(end)
        first = [i for i, line in enumerate(figures) if line.startswith("tolvane-watch-bench: ")]
        for line in figures[first[0] if first else len(figures):]:
            print(line)
        return 0
    finally:
        for thing in reversed(started):
            thing.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
