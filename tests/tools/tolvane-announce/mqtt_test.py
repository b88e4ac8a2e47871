#!/usr/bin/env python3
"""End-to-end tests of tolvane-announce --mqtt: the calls on an MQTT broker.

A real Mosquitto broker for each test, with a config, a port, a password file
(mosquitto_passwd) and an access list of its own, and for TLS a certificate
authority and a server certificate made with openssl; real baresip calls on
the loopback into an announcer that publishes them; a python3-paho-mqtt
client reading the retained states, the events and Home Assistant's
discovery messages.  Run one group with

    mqtt_test.py --exe ... --module ... --source-dir ... --work DIR GROUP
"""

import json
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from announcing import (CALLER, DISPLAY_NAME, Env, Process, free_port,  # noqa: E402
                        run_announce_groups, wait_ring_zero_after)
from baresip_test import FakeControl, call_event  # noqa: E402
from calllog import default_log, records  # noqa: E402
from endtoend import LOG, Failure, Skip, check  # noqa: E402

try:
    import paho.mqtt.client as paho
except ImportError:
    # Debian's python3-paho-mqtt, for a python3 that is not Debian's own.
    sys.path.append("/usr/lib/python3/dist-packages")
    try:
        import paho.mqtt.client as paho
    except ImportError:
        paho = None

NODE = "desk1"
PASSWORD = "s3cret pass:word"
LOG_FIELDS = ["began", "ended", "source", "line", "number", "international", "name",
              "nameFrom", "withheld", "outcome", "announced"]
# What Home Assistant's MQTT discovery requires of each entity.
SENSOR_KEYS = ["name", "unique_id", "state_topic", "device", "availability_topic"]
EVENT_KEYS = ["name", "unique_id", "state_topic", "event_types", "device", "availability_topic"]


def wait_until(what, condition, timeout=30.0, describe=None, every=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("waited in vain for %s%s" % (what, "\n" + describe() if describe else ""))
        time.sleep(every)


class Broker:
    """Mosquitto on a free loopback port, its files in a scratch folder:
    users `desk1` (who may write only its own topics) and `reader`, and
    TLS with a certificate of its own CA when asked."""

    def __init__(self, env, tls=False, persistent=False):
        for program in ("mosquitto", "mosquitto_passwd", "openssl"):
            if shutil.which(program) is None:
                raise Skip("%s is not installed (scripts/install-deps.sh test)" % program)
        if paho is None:
            raise Skip("python3-paho-mqtt is not installed (scripts/install-deps.sh test)")
        self.env = env
        self.dir = os.path.join(env.scratch(), "broker-%d" % free_port())
        os.makedirs(self.dir)
        self.port = free_port()
        self.tls = tls
        self.process = None
        passwords = os.path.join(self.dir, "passwords")
        for user, password in ((NODE, PASSWORD), ("reader", "reader")):
            subprocess.run(["mosquitto_passwd", "-b"] + (["-c"] if user == NODE else []) +
                           [passwords, user, password], check=True, capture_output=True)
        acl = self.file("acl", "user %s\ntopic readwrite tolvane/%s/#\n"
                        "topic write homeassistant/+/tolvane_%s/#\n"
                        "topic read homeassistant/status\n\n"
                        "user reader\ntopic read #\ntopic write homeassistant/status\ntopic write probe/#\n"
                        % (NODE, NODE, NODE))
        config = ["listener %d 127.0.0.1" % self.port, "allow_anonymous false",
                  "password_file " + passwords, "acl_file " + acl,
                  "persistence %s" % ("true" if persistent else "false"),
                  "persistence_location " + self.dir + "/",
                  "log_dest stderr", "log_type error", "log_type warning", "log_type notice", "log_type information",
                  "user " + pwd.getpwuid(os.getuid()).pw_name]
        if tls:
            self.make_certificates()
            config += ["cafile " + self.ca, "certfile " + self.cert, "keyfile " + self.key]
        self.config = self.file("mosquitto.conf", "\n".join(config) + "\n")
        env.started.append(self)

    def file(self, name, content):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(content)
        return path

    def make_certificates(self):
        def openssl(*args):
            subprocess.run(["openssl"] + list(args), check=True, capture_output=True,
                           cwd=self.dir)
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                "-subj", "/CN=Tolvane test CA")
        openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj",
                "/CN=localhost")
        self.file("ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n")
        openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "ext")
        self.ca = os.path.join(self.dir, "ca.pem")
        self.cert = os.path.join(self.dir, "server.pem")
        self.key = os.path.join(self.dir, "server.key")

    def url(self, host="127.0.0.1"):
        return "%s://%s:%d" % ("mqtts" if self.tls else "mqtt", host, self.port)

    def start(self):
        self.process = Process(["mosquitto", "-c", self.config], os.environ, self.dir,
                               "mosquitto")
        self.process.wait_for(r"mosquitto version .* running")

    def stop(self):
        """Stops it; its lines stay for the report."""
        if self.process is not None:
            self.process.stop()

    def credentials(self, password=PASSWORD, mode=0o600):
        """A credentials file for the announcer, the broker's host as realm."""
        path = self.env.file("mqtt-credentials", "# the broker\n127.0.0.1 %s:%s\n"
                             "* %s:%s\n" % (NODE, password, NODE, password))
        os.chmod(path, mode)
        return path


class Reader:
    """A paho client subscribed to everything, keeping what came."""

    made = 0

    def __init__(self, broker, topics=("#",), session=False, kept=True):
        """With `session`, its subscriptions and what they get while it is
        away outlast a restart of a persistent broker."""
        Reader.made += 1
        self.messages = []  # (topic, payload text, retained)
        self.lock = threading.Lock()
        self.connected = threading.Event()
        self.client = paho.Client(client_id="reader-%d-%d" % (os.getpid(), Reader.made), protocol=paho.MQTTv5)
        self.client.username_pw_set("reader", "reader")
        if broker.tls:
            self.client.tls_set(ca_certs=broker.ca)
        self.client.on_connect = lambda c, u, f, rc, p=None: self.connected.set()
        self.client.on_message = self.on_message
        properties = None
        if session:
            from paho.mqtt.properties import Properties
            from paho.mqtt.packettypes import PacketTypes
            properties = Properties(PacketTypes.CONNECT)
            properties.SessionExpiryInterval = 600
        self.client.reconnect_delay_set(min_delay=1, max_delay=1)
        self.client.connect("127.0.0.1" if not broker.tls else "localhost", broker.port,
                            clean_start=not session, properties=properties)
        self.client.loop_start()
        check(self.connected.wait(10), "the reader connects to the broker")
        for topic in topics:
            self.client.subscribe(topic, qos=1)
        if kept:
            broker.env.started.append(self)

    def on_message(self, client, userdata, message):
        with self.lock:
            self.messages.append((message.topic, message.payload.decode("utf-8", "replace"),
                                  bool(message.retain)))

    def all(self, topic=None):
        with self.lock:
            return [m for m in self.messages if topic is None or m[0] == topic]

    def mark(self):
        with self.lock:
            return len(self.messages)

    def since(self, start, topic=None):
        with self.lock:
            return [m for m in self.messages[start:] if topic is None or m[0] == topic]

    def wait_json(self, topic, condition, start=0, what=None, timeout=30.0):
        """The first JSON payload on `topic` from `start` on that meets `condition`."""
        def found():
            for _, payload, _ in self.since(start, topic):
                try:
                    value = json.loads(payload)
                except ValueError:
                    continue
                if condition(value):
                    return value
            return None
        return wait_until(what or "a message on %s" % topic, found, timeout,
                          lambda: "\n".join("%s %s" % m[:2] for m in self.all()))

    def events(self, start=0):
        return [json.loads(p) for _, p, _ in self.since(start, "tolvane/%s/event" % NODE)]

    def publish(self, topic, payload):
        self.client.publish(topic, payload, qos=1).wait_for_publish()

    def stop(self):
        self.client.loop_stop()
        self.client.disconnect()


def retained(broker, topic):
    """What the broker holds on `topic` for a new subscriber: its payload, or
    None (asked with a probe message of our own, which comes after any
    retained one)."""
    reader = Reader(broker, topics=(), kept=False)
    got = threading.Event()
    probe = "probe/%d" % free_port()
    reader.client.subscribe([(topic, 1), (probe, 1)])
    reader.client.message_callback_add(probe, lambda c, u, m: got.set())
    reader.client.publish(probe, "x", qos=1)
    check(got.wait(10), "the probe comes back")
    held = [p for t, p, r in reader.all(topic) if r]
    reader.stop()
    return held[-1] if held else None


def line_topic(callee):
    return "tolvane/%s/line/%s/state" % (NODE, level_of(callee.aor))


def level_of(line):
    """The topic level of a line, as the announcer makes it."""
    level = "".join(c if c.isalnum() or c in "-_" else "_" for c in line[:48])
    if level == line:
        return level
    value = 2166136261
    for byte in line.encode():
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return "%s-%08x" % (level, value)


def publishing(env, broker, *args):
    """The announcer on `broker` as desk1, until it says it is connected."""
    bridge = env.bridge("--mqtt", broker.url(), "--mqtt-node", NODE,
                        "--mqtt-credentials", broker.credentials(),
                        "--wav", os.path.join(env.work, "speech.wav"), *args)
    bridge.wait_for(r"^! connected to the MQTT broker at ", timeout=30)
    return bridge


def ring(bridge, caller, callee):
    start = bridge.mark()
    caller.command("dial", callee.aor)
    index, _ = bridge.wait_for(r"^> Ring\(1\)$", start, timeout=30)
    bridge.wait_for("^" + re.escape(LOG.speaking) + "$", index)


# ---------------------------------------------------------------------------
# Groups


def test_calls(env):
    """Real calls on the broker: "online", the discovery of the device, its
    event entity and the line's sensor; the line ringing, talking and idle
    (retained); one event for each step with the call log's own fields;
    Home Assistant's birth message sends the discovery again; at the end
    "offline"."""
    broker = Broker(env)
    broker.start()
    reader = Reader(broker)
    caller, callee = env.phones()
    bridge = publishing(env, broker, "--control", "127.0.0.1:%d" % callee.ctrl,
                        "--line", "%s=Support" % callee.aor)
    bridge.wait_for(r"^! connected to baresip at ", timeout=60)
    status = "tolvane/%s/status" % NODE
    wait_until("online", lambda: reader.all(status) and reader.all(status)[-1][1] == "online")
    calls_config = "homeassistant/event/tolvane_%s/calls/config" % NODE
    config = reader.wait_json(calls_config, lambda c: True)
    check(all(key in config for key in EVENT_KEYS) and
          config["state_topic"] == "tolvane/%s/event" % NODE and
          {"ringing", "answered", "missed", "given-up", "blocked", "quiet", "ended"} <=
          set(config["event_types"]) and config["availability_topic"] == status and
          config["device"]["identifiers"] == ["tolvane_%s" % NODE],
          "the event entity's discovery: %r" % config)

    # Answered, then hung up.
    ring(bridge, caller, callee)
    topic = line_topic(callee)
    ringing = reader.wait_json(topic, lambda s: s["state"] == "ringing")
    check((ringing["number"], ringing["name"], ringing["line"], ringing["label"],
           ringing["withheld"], ringing["node"], ringing["source"]) ==
          (CALLER, DISPLAY_NAME, callee.aor, "Support", False, NODE, "baresip") and
          ringing["id"] and ringing["began"] and not ringing["ended"],
          "the ringing state: %r" % ringing)
    held = json.loads(retained(broker, topic) or "{}")
    check(held.get("state") == "ringing", "the ringing state is retained: %r" % held)
    sensor = reader.wait_json("homeassistant/sensor/tolvane_%s/line_%s/config" %
                              (NODE, level_of(callee.aor)), lambda c: True)
    check(all(key in sensor for key in SENSOR_KEYS) and sensor["state_topic"] == topic and
          sensor["name"] == "Support" and sensor["value_template"] == "{{ value_json.state }}",
          "the line's sensor: %r" % sensor)
    answer = (bridge.mark(), time.monotonic())
    callee.answer()
    wait_ring_zero_after(bridge, answer, "the answer")
    talking = reader.wait_json(topic, lambda s: s["state"] == "talking")
    check(talking["id"] == ringing["id"] and talking["answered"], "talking: %r" % talking)
    after = bridge.mark()
    caller.command("hangup")
    bridge.wait_for(r"^< CALL_CLOSED ", after)
    idle = reader.wait_json(topic, lambda s: s["state"] == "idle")
    check(idle["id"] == ringing["id"] and idle["outcome"] == "answered" and idle["ended"],
          "idle after the call: %r" % idle)

    # Given up; then Home Assistant comes back.
    ring(bridge, caller, callee)
    hangup = (bridge.mark(), time.monotonic())
    caller.command("hangup")
    wait_ring_zero_after(bridge, hangup, "the hang-up")
    reader.wait_json(topic, lambda s: s["state"] == "idle" and s["outcome"] == "given-up")
    birth = reader.mark()
    reader.publish("homeassistant/status", "online")
    reader.wait_json(calls_config, lambda c: True, birth, "discovery again after the birth")
    reader.wait_json("homeassistant/sensor/tolvane_%s/line_%s/config" %
                     (NODE, level_of(callee.aor)), lambda c: True, birth)

    check(bridge.stop() == 0, "SIGTERM ends it with status 0", bridge)
    wait_until("offline at the end", lambda: reader.all(status)[-1][1] == "offline")
    events = reader.events()
    check([e["event_type"] for e in events] == ["ringing", "answered", "ended", "ringing",
                                                "given-up"],
          "one event a step: %r" % [e["event_type"] for e in events])
    logged = records(default_log(env))
    ends = [e for e in events if e["event_type"] in ("ended", "given-up")]
    check(len(logged) == 2 and
          all({k: e[k] for k in LOG_FIELDS} == {k: r[k] for k in LOG_FIELDS}
              for e, r in zip(ends, logged)),
          "the end events carry the call log's record: %r\n%r" % (ends, logged))
    check(len({e["id"] for e in events[:3]}) == 1 and events[0]["id"] != events[3]["id"],
          "the events name their call")
    check(PASSWORD not in "\n".join(bridge.texts()), "the password is never printed", bridge)


def test_broker_restart(env):
    """The broker stopped and started again while a call rings: the call is
    announced throughout; the ringing state is published again; a hang-up
    while the broker is away, and a call that rang and was given up then,
    arrive as their events and an idle state, and no ringing is replayed.  The reader's session outlasts the restarts, so
    it gets all that was published to it."""
    broker = Broker(env, persistent=True)
    broker.start()
    reader = Reader(broker, session=True)
    caller, callee = env.phones()
    bridge = publishing(env, broker, "--control", "127.0.0.1:%d" % callee.ctrl)
    bridge.wait_for(r"^! connected to baresip at ", timeout=60)
    topic = line_topic(callee)
    ring(bridge, caller, callee)
    reader.wait_json(topic, lambda s: s["state"] == "ringing")

    def spoken_after(start):
        index, _ = bridge.wait_for("^" + re.escape(LOG.speaking) + "$", start, timeout=30)
        return index
    lost = bridge.mark()
    broker.stop()
    said, _ = bridge.wait_for(r"^! lost the MQTT broker at .*: trying again", lost)
    spoken_after(said)
    again = reader.mark()
    broker.start()
    back, _ = bridge.wait_for(r"^! connected to the MQTT broker at ", said, timeout=30)
    state = reader.wait_json(topic, lambda s: True, again)
    check(state["state"] == "ringing" and state["number"] == CALLER,
          "the ringing state published again: %r" % state)
    spoken_after(back)

    broker.stop()
    away, _ = bridge.wait_for(r"^! lost the MQTT broker at ", back)
    hangup = (bridge.mark(), time.monotonic())
    caller.command("hangup")
    wait_ring_zero_after(bridge, hangup, "the hang-up while the broker is away")
    # A call that rings and is given up while the broker is away.
    ring(bridge, caller, callee)
    hangup = (bridge.mark(), time.monotonic())
    caller.command("hangup")
    wait_ring_zero_after(bridge, hangup, "the second hang-up")
    again = reader.mark()
    broker.start()
    bridge.wait_for(r"^! connected to the MQTT broker at ", away, timeout=30)
    idle = reader.wait_json(topic, lambda s: True, again)
    check(idle["state"] == "idle" and idle["outcome"] == "given-up", "idle again: %r" % idle)
    wait_until("the hang-ups' events", lambda: len(reader.events(again)) >= 2)
    check(json.loads(retained(broker, topic))["state"] == "idle", "idle is what the broker holds")
    check([e["event_type"] for e in reader.events()] == ["ringing", "given-up", "given-up"],
          "the events of the meantime, no ringing replayed: %r" % reader.events())
    said = [t for t in bridge.texts() if re.match(r"! (waiting for|lost) the MQTT", t)]
    check(len(said) == 2 and all(t.startswith("! lost") for t in said),
          "one line for each loss: %r" % said, bridge)


def test_refusals(env):
    """A wrong password and an untrusted certificate: one clear line each
    while it goes on being refused, and the calls are announced as ever;
    the right ones connect (TLS with --mqtt-ca).  A password that would
    cross the network in the clear is warned of."""
    plain = Broker(env)
    plain.start()
    tls = Broker(env, tls=True)
    tls.start()
    host = socket.gethostname()
    try:
        clear_host = host if socket.gethostbyname(host).startswith("127.") else None
    except OSError:
        clear_host = None
    cases = [
        # name, broker, URL host, password, arguments, the line said, refused
        ("wrong password", plain, "127.0.0.1", "not it", [],
         r"^! waiting for the MQTT broker at mqtt://127\.0\.0\.1:\d+ \(it refused the user "
         r"desk1: (Bad user name or password|Not authorized); see --mqtt-credentials\)", True),
        ("untrusted certificate", tls, "localhost", PASSWORD, [],
         r"^! waiting for the MQTT broker at mqtts://localhost:\d+ \(its certificate is not "
         r"trusted .*certificate verify failed.*--mqtt-ca FILE names the authority", True),
        ("trusted certificate", tls, "localhost", PASSWORD, ["--mqtt-ca", tls.ca],
         r"^! connected to the MQTT broker at mqtts://localhost:\d+$", False),
    ]
    if clear_host is not None and clear_host != "localhost":
        cases.append(("password in the clear", plain, clear_host, PASSWORD, [],
                      r"^! the password for the MQTT broker at %s goes over the network "
                      r"without TLS" % re.escape(clear_host), False))
    for name, broker, url_host, password, extra, line, refused in cases:
        control = FakeControl()
        env.started.append(control)
        credentials = broker.credentials(password)
        attempts = broker.process.mark()
        bridge = env.bridge("--control", "127.0.0.1:%d" % control.port, "--mqtt",
                            broker.url(url_host), "--mqtt-node", NODE, "--mqtt-credentials",
                            credentials, "--no-call-log", "--wav",
                            os.path.join(env.work, "speech.wav"), *extra)
        control.accept()
        said, _ = bridge.wait_for(line)
        start = bridge.mark()
        control.send(call_event("CALL_INCOMING", "one"))
        bridge.wait_for("^" + re.escape(LOG.speaking) + "$", start)
        if refused:
            # Refused twice more (after 1 s, then 2 s), and still one line.
            for _ in range(3):
                attempts, _ = broker.process.wait_for(r"(New|Client) connection from", attempts)
                attempts += 1
        control.send(call_event("CALL_CLOSED", "one"))
        bridge.wait_for(r"^< Ring\(0\) returned$", start)
        check(bridge.stop() == 0, "%s: SIGTERM ends it with status 0" % name, bridge)
        said = [t for t in bridge.texts() if re.match(r"! (waiting for|lost) the MQTT", t)]
        if refused:
            check(len(said) == 1, "%s: one line while it goes on: %r" % (name, said), bridge)
        check(PASSWORD not in "\n".join(bridge.texts()), "%s: no password printed" % name)
        control.stop()


def test_crash(env):
    """An announcer killed (SIGKILL) while a call rings: the broker sends its
    last will, "offline", and the ringing state does not last."""
    broker = Broker(env)
    broker.start()
    reader = Reader(broker)
    caller, callee = env.phones()
    bridge = publishing(env, broker, "--control", "127.0.0.1:%d" % callee.ctrl)
    bridge.wait_for(r"^! connected to baresip at ", timeout=60)
    ring(bridge, caller, callee)
    topic = line_topic(callee)
    reader.wait_json(topic, lambda s: s["state"] == "ringing")
    check(json.loads(retained(broker, topic))["state"] == "ringing", "retained while it rings")
    killed = time.monotonic()
    bridge.stop(signal.SIGKILL)
    status = "tolvane/%s/status" % NODE
    wait_until("the last will", lambda: reader.all(status)[-1][1] == "offline", timeout=10)
    wait_until("the ringing state gone", lambda: retained(broker, topic) is None, timeout=40,
               every=1.0)
    print("the ringing state went %.1f s after the kill" % (time.monotonic() - killed))


def test_options(env):
    """What --mqtt's options refuse, each with one line and status 2; --help
    says how."""
    open_file = env.file("open-credentials", "* u:p\n")
    os.chmod(open_file, 0o644)
    other = env.file("other-credentials", "broker u:p\n")
    os.chmod(other, 0o600)
    cases = [
        (["--mqtt", "http://broker"], r"--mqtt takes mqtt://HOST\[:PORT\] or mqtts://"),
        (["--mqtt", "mqtt://broker:70000"], r"with a port from 1 to 65535"),
        (["--mqtt", "mqtt://"], r"--mqtt takes"),
        (["--mqtt", "mqtt://b", "--mqtt-node", "a/b"], r"--mqtt-node takes letters"),
        (["--mqtt", "mqtt://b", "--mqtt-prefix", "a/+"], r"--mqtt-prefix takes topic levels"),
        (["--mqtt-node", "a"], r"go with --mqtt"),
        (["--mqtt", "mqtt://b", "--mqtt-ca", "ca.pem"], r"--mqtt-ca goes with an mqtts://"),
        (["--mqtt", "mqtt://b", "--mqtt-credentials", open_file],
         r"--mqtt-credentials: cannot read .*open to others.*chmod 600"),
        (["--mqtt", "mqtt://b", "--mqtt-credentials", other],
         r"has no line for b nor '\*'"),
    ]
    for args, pattern in cases:
        status, out, err = env.run(*args)
        lines = err.strip().splitlines()
        check(status == 2 and re.search(pattern, lines[0]) is not None,
              "%r: status %d, %r" % (args, status, err))
    status, out, _ = env.run("--help")
    check(status == 0 and "--mqtt URL" in out and "--mqtt-credentials FILE" in out and
          "--no-mqtt-discovery" in out, "--help names the options")


if __name__ == "__main__":
    sys.exit(run_announce_groups(__doc__, globals(), Env))
