"""What the end-to-end tests of tolvane-announce share: free ports, programs
whose output lines are gathered as they come, baresip softphones on the
loopback, and the workspace of tolvane-announce with whatever a test starts
beside it."""

import fcntl
import json
import os
import random
import re
import signal
import socket
import subprocess
import threading
import time
import wave

from endtoend import EVENT, Failure, Skip, Workspace, check, run_groups, scratch_folder

CALLER = "2015551"
CONTACT_NAME = "Bob Contact"
DISPLAY_NAME = "Alice Example"



def _ephemeral_floor():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


# Ports drawn by any test process of this machine, one lock file each, held
# until the process ends: the tests of several builds and clones run side by
# side, and a port one of them drew is not yet bound while its phone starts.
# The folder is /tmp itself, whatever TMPDIR a run has, so that every run of
# the machine meets there.
_CLAIMS = "/tmp/tolvane-test-ports"
_claimed = {}  # port -> the open lock file


def _claim(port):
    if port in _claimed:
        return False
    try:
        os.makedirs(_CLAIMS, exist_ok=True)
        os.chmod(_CLAIMS, 0o1777)  # runs of other users meet here too
    except PermissionError:
        pass  # another user's folder: 1777 already
    path = os.path.join(_CLAIMS, str(port))
    try:
        fd = os.open(path, os.O_CREAT | os.O_RDWR, 0o666)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        return False
    _claimed[port] = fd
    return True


def _bindable(port):
    try:
        for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
            with socket.socket(socket.AF_INET, kind) as s:
                s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False


def free_port(count=1, even=False):
    """A port nothing uses right now, for TCP and UDP alike, and that no
    other test process running on this machine has drawn; with `count`, the
    first of that many in a row (baresip takes the SIP port and the next for
    TLS; RTP an even port and the next for RTCP), even with `even`.  Drawn
    below the ephemeral range: a phone started seconds later must still find
    it free, and the system hands ports of that range to any outgoing
    connection meanwhile (the bridge's own retries among them)."""
    high = min(_ephemeral_floor(), 32768) - count
    while True:
        port = random.randint(20000, high) & (~1 if even else ~0)
        ports = range(port, port + count)
        if all(_claim(p) for p in ports) and all(_bindable(p) for p in ports):
            return port


def netstring(message):
    data = json.dumps(message).encode()
    return str(len(data)).encode() + b":" + data + b","


class Process:
    """A program whose output lines are gathered as they come."""

    def __init__(self, argv, env, cwd, name, stdin=subprocess.DEVNULL):
        self.name = name
        self.argv = argv
        self.process = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, env=env, cwd=cwd)
        self.lines = []  # (arrival time, text)
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.process.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            with self.lock:
                self.lines.append((time.monotonic(), line))

    def snapshot(self):
        with self.lock:
            return list(self.lines)

    def mark(self):
        """Where the next wait_for starts looking."""
        return len(self.snapshot())

    def wait_for(self, pattern, start=0, timeout=20.0):
        """The index and arrival time of the first line from `start` on whose
        text (the event text for timestamped lines) matches `pattern`."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            lines = self.snapshot()
            for index in range(start, len(lines)):
                if regex.search(text_of(lines[index][1])):
                    return index, lines[index][0]
            if time.monotonic() > deadline or (self.process.poll() is not None and
                                               not self.reader.is_alive()):
                raise Failure("%s: no line matching %r\n%s" % (self.name, pattern,
                                                                 self.describe()))
            time.sleep(0.02)

    def texts(self, start=0, end=None):
        return [text_of(line) for _, line in self.snapshot()[start:end]]

    def event_texts(self, start=0):
        """The texts of the timestamped lines from `start` on, leaving out
        anything else the process or its children wrote."""
        return [text_of(line) for _, line in self.snapshot()[start:] if EVENT.match(line)]

    def events(self):
        found = []
        for _, line in self.snapshot():
            match = EVENT.match(line)
            if match:
                found.append((float(match.group(1)), match.group(2), match.group(3)))
        return found

    def stop(self, sig=signal.SIGTERM, timeout=20, again=None):
        """Sends `sig` to the process by its id and waits; sends it once more
        after `again` seconds if given, and SIGKILL if it will not end.
        Returns the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                if again is not None:
                    try:
                        self.process.wait(timeout=again)
                    except subprocess.TimeoutExpired:
                        self.process.send_signal(sig)
                self.process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=30)
        self.reader.join(timeout=10)
        return self.process.returncode

    def describe(self):
        return "--- %s: %s (status %s)\n%s\n---" % (
            self.name, " ".join(self.argv), self.process.poll(),
            "\n".join(line for _, line in self.snapshot()))


def text_of(line):
    match = EVENT.match(line)
    return match.group(3) if match else line


def loopback_config(source_dir, phone):
    """The config of `phone` ("caller" or "callee") as the recipe "Try it
    without a SIP provider" in docs/baresip.md gives it: (key, value)
    pairs of the indented block after the line <!-- loopback: PHONE/config -->."""
    path = os.path.join(source_dir, "docs", "baresip.md")
    marker = "<!-- loopback: %s/config -->" % phone
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    found = [i for i, line in enumerate(lines) if line.strip() == marker]
    check(found, "%s has no line %s" % (path, marker))
    pairs = []
    for line in lines[found[0] + 1:]:
        if not line.strip():
            if pairs:
                break
            continue
        pairs.append(tuple(line.split(None, 1)))
    return pairs


class Baresip:
    """One baresip softphone on the loopback, with its own config folder:
    the docs' recipe for it (`recipe`, "caller" or "callee"; the name by
    default), with free ports, the tests' tone for its microphone, and the
    console module and the control port in place of the keyboard."""

    def __init__(self, work, name, user, display, tone, source_dir, recipe=None):
        self.dir = os.path.join(work, name)
        os.makedirs(self.dir, exist_ok=True)
        self.name = name
        self.sip = free_port(2)
        self.ctrl = free_port()
        self.cons = free_port()
        self.aor = "sip:%s@127.0.0.1:%d" % (user, self.sip)
        # The tone and what the phone hears, named by paths without spaces.
        short = os.path.join(scratch_folder(), "baresip-%s-%d" % (name, self.sip))
        os.makedirs(short)
        os.symlink(os.path.abspath(tone), os.path.join(short, "tone.wav"))
        tone = os.path.join(short, "tone.wav")
        config = []
        for key, value in loopback_config(source_dir, recipe or name):
            device = value.split(",", 1)[0]
            if key == "sip_listen":
                value = "127.0.0.1:%d" % self.sip
            elif key == "ctrl_tcp_listen":
                value = "127.0.0.1:%d" % self.ctrl
            elif key == "audio_source":
                value = "%s,%s" % (device, tone)
            elif key == "audio_player":
                value = "%s,%s" % (device, os.path.join(short, "heard.wav"))
            elif (key, value) == ("module", "stdio.so"):
                # The tests answer through the console module.
                config += ["module cons.so", "cons_listen 127.0.0.1:%d" % self.cons]
                continue
            config.append("%s %s" % (key, value))
        if "module_app ctrl_tcp.so" not in config:
            # They dial through the caller's control port.
            config += ["module_app ctrl_tcp.so", "ctrl_tcp_listen 127.0.0.1:%d" % self.ctrl]
        with open(os.path.join(self.dir, "config"), "w") as f:
            f.write("\n".join(config + [""]))
        with open(os.path.join(self.dir, "accounts"), "w") as f:
            f.write('"%s" <%s>;regint=0\n' % (display, self.aor))
        with open(os.path.join(self.dir, "contacts"), "w") as f:
            f.write("")
        self.process = None
        self.control = None

    def start(self):
        self.process = Process(["baresip", "-f", self.dir], dict(os.environ), self.dir,
                               "baresip " + self.name)
        self.process.wait_for("baresip is ready")

    def connect(self):
        """Takes the control port (baresip serves one client at a time)."""
        deadline = time.monotonic() + 10
        while True:
            try:
                self.control = socket.create_connection(("127.0.0.1", self.ctrl), timeout=5)
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def command(self, command, params=None):
        message = {"command": command, "token": command}
        if params is not None:
            message["params"] = params
        self.control.sendall(netstring(message))

    def answer(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(b"a", ("127.0.0.1", self.cons))

    def stop(self):
        if self.control is not None:
            self.control.close()
        if self.process is not None:
            # baresip waits for its calls to end on the first signal and
            # ends at once on the second.
            self.process.stop(again=1.0)


class Twinkle:
    """One twinkle-console softphone on the loopback, the callee: a home of
    its own with the system settings (ALSA's null devices, without which it
    cannot answer, and its ports) and one user profile, whose call scripts
    are `hook` (an argv) when given.  Commands go to its console."""

    TRIGGERS = ["script_incoming_call", "script_in_call_answered", "script_in_call_failed",
                "script_local_release", "script_remote_release"]

    def __init__(self, work, name, user, hook=None, env=None):
        self.name = name
        self.home = os.path.join(work, name)
        self.dir = os.path.join(self.home, ".twinkle")
        os.makedirs(self.dir, exist_ok=True)
        self.sip = free_port()
        self.rtp = free_port(2, even=True)
        self.aor = "sip:%s@127.0.0.1:%d" % (user, self.sip)
        self.env = dict(env if env is not None else os.environ, HOME=self.home)
        with open(os.path.join(self.dir, "twinkle.sys"), "w") as f:
            f.write("\n".join(["dev_ringtone=alsa:null", "dev_speaker=alsa:null",
                               "dev_mic=alsa:null", "validate_audio_dev=no",
                               "sip_port=%d" % self.sip, "rtp_port=%d" % self.rtp,
                               "play_ringtone=no", "play_ringback=no", ""]))
        profile = ["user_name=%s" % user, "user_domain=127.0.0.1", "user_display=Callee",
                   "register_at_startup=no", "pres_publish_startup=no"]
        if hook is not None:
            profile += ["%s=%s" % (trigger, " ".join(hook)) for trigger in self.TRIGGERS]
        with open(os.path.join(self.dir, "%s.cfg" % name), "w") as f:
            f.write("\n".join(profile + [""]))
        self.process = None

    def start(self):
        self.process = Process(["twinkle-console", "%s.cfg" % self.name], self.env, self.home,
                               "twinkle " + self.name, stdin=subprocess.PIPE)
        self.process.wait_for("^Local IP:")

    def command(self, text):
        self.process.process.stdin.write((text + "\n").encode())
        self.process.process.stdin.flush()

    def stop(self):
        if self.process is None or self.process.process.poll() is not None:
            return
        try:
            self.command("quit")
            self.process.process.stdin.close()
            self.process.process.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.process.stop(signal.SIGKILL)


def make_tone(path, seconds=60):
    """An 8 kHz mono tone, the phones' microphone.  baresip ends a call when
    its audio source runs out, so it lasts longer than any call here."""
    import array
    import math
    period = array.array("h", (int(8000 * math.sin(2 * math.pi * 440 * i / 8000))
                               for i in range(8000)))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        for _ in range(seconds):
            w.writeframes(period.tobytes())


class Env(Workspace):
    """tolvane-announce under test, and what a test started beside it."""

    def __init__(self, options):
        super().__init__(options)
        self.source_dir = options.source_dir
        self.started = []

    def command(self, args):
        return (["wine", self.exe] if self.windows else [self.exe]) + list(args)

    def bridge(self, *args):
        process = Process(self.command(args), self.env(), self.work, "tolvane-announce")
        self.started.append(process)
        return process

    def run(self, *args, timeout=60):
        argv = self.command(args)
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=self.env(), cwd=self.work,
                              timeout=timeout)
        return done.returncode, done.stdout.decode("utf-8", "replace"), \
            done.stderr.decode("utf-8", "replace")

    def phones(self):
        tone = os.path.join(self.work, "tone.wav")
        make_tone(tone)
        caller = Baresip(self.work, "caller", CALLER, DISPLAY_NAME, tone, self.source_dir)
        callee = Baresip(self.work, "callee", "b", "Callee", tone, self.source_dir)
        self.started += [caller, callee]
        caller.start()
        callee.start()
        caller.connect()
        return caller, callee

    def stop_all(self):
        started = time.monotonic()
        for thing in reversed(self.started):
            try:
                thing.stop()
            except Exception as error:  # keep stopping the others
                print("while stopping: %s" % error)
        # What the host said, for reading with ctest -V.
        for thing in self.started:
            if isinstance(thing, Process):
                print(thing.describe())
            elif isinstance(getattr(thing, "process", None), Process):
                print(thing.process.describe())
        print("stopped everything in %.1f s" % (time.monotonic() - started))


class Stopper:
    """A process started beside the programs under test, stopped by its id
    (continued first, should it have been stopped with SIGSTOP)."""

    def __init__(self, process):
        self.process = process

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGCONT)
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)


def private_bus(env):
    """A session bus of the test's own, in the scratch folder, stopped with
    the rest; its address."""
    if subprocess.run(["which", "dbus-daemon"], capture_output=True).returncode != 0:
        raise Skip("dbus-daemon is not installed (scripts/install-deps.sh test)")
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                            "--address=unix:path=%s" % os.path.join(env.scratch(), "bus")],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    env.started.append(Stopper(bus))
    address = bus.stdout.readline().decode().strip()
    check(address.startswith("unix:"), "the private bus's address: %r" % address)
    return address


def speech_seconds(path):
    """Seconds of 16-bit mono audio in `path` whose samples are not silent."""
    with wave.open(path) as w:
        check(w.getsampwidth() == 2 and w.getnchannels() == 1, "%s is not 16-bit mono" % path)
        frames = w.readframes(w.getnframes())
        rate = w.getframerate()
    loud = sum(1 for i in range(0, len(frames) - 1, 2)
               if abs(int.from_bytes(frames[i:i + 2], "little", signed=True)) > 300)
    return loud / rate


def wait_ring_zero_after(bridge, mark, what):
    """The bridge stops the ring (within a second of `mark`'s time) and
    Ring 0 returns; returns the index of "< Ring(0) returned"."""
    start, since = mark
    index, at = bridge.wait_for(r"^> Ring\(0\)$", start)
    check(at - since <= 1.0, "Ring(0) came %.2f s after %s" % (at - since, what), bridge)
    returned, _ = bridge.wait_for(r"^< Ring\(0\) returned$", index, timeout=60)
    return returned


def run_announce_groups(doc, namespace, make_env):
    """The main of a tolvane-announce test driver: runs the group named on
    the command line out of the test_GROUP functions of `namespace`."""
    groups = {name[5:]: f for name, f in namespace.items() if name.startswith("test_")}
    return run_groups(doc.splitlines()[0], groups, ["--exe", "--module", "--source-dir", "--work"],
                      make_env, finish=lambda env: env.stop_all())
