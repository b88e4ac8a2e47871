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
                        run_announce_groups, speech_seconds, wait_ring_zero_after)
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
    users `desk1` (and the other `desks`: each may write only its own
    topics, and read every desk's), `reader`, and `mallory`, a stranger
    who publishes as the desk `mallory`; TLS with a certificate of its own
    CA when asked."""

    def __init__(self, env, tls=False, persistent=False, desks=(NODE,)):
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
        users = [(desk, PASSWORD) for desk in desks] + [("reader", "reader"),
                                                         ("mallory", "mallory")]
        for index, (user, password) in enumerate(users):
            subprocess.run(["mosquitto_passwd", "-b"] + (["-c"] if index == 0 else []) +
                           [passwords, user, password], check=True, capture_output=True)
        acl = self.file("acl", "".join(
            "user %s\ntopic readwrite tolvane/%s/#\ntopic read tolvane/#\n"
            "topic write homeassistant/+/tolvane_%s/#\n"
            "topic read homeassistant/status\n\n" % (desk, desk, desk) for desk in desks) +
            "user reader\ntopic read #\ntopic write homeassistant/status\ntopic write probe/#\n\n"
            "user mallory\ntopic write tolvane/mallory/#\n")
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

    def credentials(self, password=PASSWORD, mode=0o600, user=NODE):
        """A credentials file for the announcer, the broker's host as realm."""
        path = self.env.file("mqtt-credentials-" + user, "# the broker\n127.0.0.1 %s:%s\n"
                             "* %s:%s\n" % (user, password, user, password))
        os.chmod(path, mode)
        return path


class Reader:
    """A paho client subscribed to everything, keeping what came."""

    made = 0

    def __init__(self, broker, topics=("#",), session=False, kept=True, user="reader"):
        """With `session`, its subscriptions and what they get while it is
        away outlast a restart of a persistent broker."""
        Reader.made += 1
        self.messages = []  # (topic, payload text, retained)
        self.lock = threading.Lock()
        self.connected = threading.Event()
        self.client = paho.Client(client_id="reader-%d-%d" % (os.getpid(), Reader.made), protocol=paho.MQTTv5)
        self.client.username_pw_set(user, user)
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


class Desk:
    """An announcer on `broker` as the desk `node`, with a speech file and a
    call log of its own, until it says it is connected."""

    def __init__(self, env, broker, node, *args):
        self.node = node
        self.wav = os.path.join(env.work, "speech-%s.wav" % node)
        self.log = os.path.join(env.work, "calls-%s.jsonl" % node)
        self.bridge = env.bridge("--mqtt", broker.url(), "--mqtt-node", node,
                                 "--mqtt-credentials", broker.credentials(user=node),
                                 "--wav", self.wav, "--call-log", self.log, *args)
        self.bridge.wait_for(r"^! connected to the MQTT broker at ", timeout=30)

    def records(self):
        return records(self.log)

    def rung(self, start):
        """It rings and speaks after `start`; the index of its Ring(1)."""
        index, _ = self.bridge.wait_for(r"^> Ring\(1\)$", start, timeout=30)
        self.bridge.wait_for("^" + re.escape(LOG.speaking) + "$", index)
        return index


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


def test_follow(env):
    """One baresip and three desks: desk1 publishes its calls, desk2 follows
    it by name (with contacts and a label of its own), desk3 follows every
    desk.  A call answered and one given up are heard on all three and
    logged once in each; the followers' records name the desk they came
    from and the line; no follower publishes them again."""
    broker = Broker(env, desks=(NODE, "desk2", "desk3"))
    broker.start()
    reader = Reader(broker)
    caller, callee = env.phones()
    contacts = env.file("contacts.vcf", "BEGIN:VCARD\nVERSION:3.0\nFN:Carol Contact\n"
                        "TEL:%s\nEND:VCARD\n" % CALLER)
    one = Desk(env, broker, NODE, "--control", "127.0.0.1:%d" % callee.ctrl)
    one.bridge.wait_for(r"^! connected to baresip at ", timeout=60)
    two = Desk(env, broker, "desk2", "--follow", NODE, "--contacts", contacts,
               "--line", "%s=Support" % callee.aor)
    three = Desk(env, broker, "desk3", "--follow", "+")
    desks = (one, two, three)
    for desk in (two, three):
        desk.bridge.wait_for(r"announcing the calls of (the desk desk1|every desk) on mqtt://")

    def call(end):
        marks = [d.bridge.mark() for d in desks]
        caller.command("dial", callee.aor)
        for desk, start in zip(desks, marks):
            desk.rung(start)
        ended = ([d.bridge.mark() for d in desks], time.monotonic())
        end()
        for desk, start in zip(desks, ended[0]):
            wait_ring_zero_after(desk.bridge, (start, ended[1]), "the end on " + desk.node)

    def answer_and_hang_up():
        callee.answer()
        talking = reader.wait_json(line_topic(callee), lambda s: s["state"] == "talking")
        after = one.bridge.mark()
        caller.command("hangup")
        one.bridge.wait_for(r"^< CALL_CLOSED ", after)
        reader.wait_json(line_topic(callee), lambda s: s["state"] == "idle" and
                         s["id"] == talking["id"])

    call(answer_and_hang_up)
    call(lambda: caller.command("hangup"))
    for desk in desks:
        check(speech_seconds(desk.wav) > 0.3, "speech on %s" % desk.node, desk.bridge)
    wait_until("two records on each desk", lambda: all(len(d.records()) == 2 for d in desks))
    expected = {
        # desk: source, name, nameFrom
        NODE: ("baresip", DISPLAY_NAME, "display name"),
        "desk2": ("follow:desk1", "Carol Contact", "contacts.vcf, line 1"),
        "desk3": ("follow:desk1", DISPLAY_NAME, "display name"),
    }
    for desk in desks:
        source, name, name_from = expected[desk.node]
        logged = desk.records()
        check([(r["source"], r["line"], r["number"], r["name"], r["outcome"]) for r in logged] ==
              [(source, callee.aor, CALLER, name, outcome) for outcome in ("answered", "given-up")]
              and all(r["nameFrom"].startswith(name_from) for r in logged),
              "%s's records: %r" % (desk.node, logged))
    check(two.records()[0]["label"] == "Support", "desk2's label applies: %r" % two.records())
    for desk in (two, three):
        mine = [t for t, _, _ in reader.all() if t.startswith("tolvane/%s/" % desk.node) and
                t != "tolvane/%s/status" % desk.node]
        check(mine == [], "%s publishes no followed call: %r" % (desk.node, mine))
    for desk in desks:
        check(desk.bridge.stop() == 0, "%s ends with status 0" % desk.node, desk.bridge)


def test_follow_crash(env):
    """The followed desk killed (SIGKILL) while a call rings: its last will
    ends the call on the follower, logged as missed."""
    broker = Broker(env, desks=(NODE, "desk2"))
    broker.start()
    caller, callee = env.phones()
    one = Desk(env, broker, NODE, "--control", "127.0.0.1:%d" % callee.ctrl)
    one.bridge.wait_for(r"^! connected to baresip at ", timeout=60)
    two = Desk(env, broker, "desk2", "--follow", NODE)
    start = two.bridge.mark()
    caller.command("dial", callee.aor)
    one.rung(0)
    two.rung(start)
    killed = (two.bridge.mark(), time.monotonic())
    one.bridge.stop(signal.SIGKILL)
    offline, _ = two.bridge.wait_for(r"^! follow: desk1 went offline: its calls end here$",
                                     killed[0])
    two.bridge.wait_for(r"^> Ring\(0\)$", offline)
    wait_until("the record", lambda: two.records())
    check([(r["source"], r["outcome"]) for r in two.records()] == [("follow:desk1", "missed")],
          "the call is missed on desk2: %r" % two.records())
    check(two.bridge.stop() == 0, "desk2 ends with status 0", two.bridge)


def test_follow_mutual(env):
    """Two desks that follow each other: a call on desk1 is heard once on
    each and never comes back."""
    broker = Broker(env, desks=(NODE, "desk2"))
    broker.start()
    reader = Reader(broker)
    caller, callee = env.phones()
    one = Desk(env, broker, NODE, "--control", "127.0.0.1:%d" % callee.ctrl, "--follow", "desk2")
    one.bridge.wait_for(r"^! connected to baresip at ", timeout=60)
    two = Desk(env, broker, "desk2", "--follow", NODE)
    start = two.bridge.mark()
    caller.command("dial", callee.aor)
    one.rung(0)
    two.rung(start)
    # A renewal or two of the state, which an echo would ride on.
    renewed = reader.mark()
    reader.wait_json(line_topic(callee), lambda s: s["state"] == "ringing", renewed, timeout=15)
    hangup = ([one.bridge.mark(), two.bridge.mark()], time.monotonic())
    caller.command("hangup")
    for desk, mark in zip((one, two), hangup[0]):
        wait_ring_zero_after(desk.bridge, (mark, hangup[1]), "the hang-up on " + desk.node)
    wait_until("a record on each", lambda: one.records() and two.records())
    check([r["source"] for r in one.records()] == ["baresip"] and
          [r["source"] for r in two.records()] == ["follow:desk1"],
          "once on each: %r %r" % (one.records(), two.records()))
    check(all(len(re.findall(r"^> Ring\(1\)$", "\n".join(d.bridge.texts()), re.M)) == 1
              for d in (one, two)), "each rang once")
    check([t for t, _, _ in reader.all() if t.startswith("tolvane/desk2/") and
           not t.endswith("/status")] == [], "desk2 publishes nothing of it")
    for desk in (one, two):
        check(desk.bridge.stop() == 0, "%s ends with status 0" % desk.node, desk.bridge)


def test_follow_hostile(env):
    """A stranger publishing as the desk `mallory`, at a follower of every
    desk: each payload is bounded, read safely, its texts cut and escaped;
    a flood rings a bounded number of calls; no call it starts rings for
    ever; a real call from desk1 is announced afterwards."""
    broker = Broker(env, desks=(NODE, "desk2"))
    broker.start()
    caller, callee = env.phones()
    one = Desk(env, broker, NODE, "--control", "127.0.0.1:%d" % callee.ctrl)
    one.bridge.wait_for(r"^! connected to baresip at ", timeout=60)
    two = Desk(env, broker, "desk2", "--follow", "+")
    mallory = Reader(broker, topics=(), user="mallory")
    event = "tolvane/mallory/event"

    def ringing(call_id, **fields):
        body = {"event_type": "ringing", "id": call_id, "source": "baresip",
                "line": "sip:m@example.com", "number": "5550100"}
        body.update(fields)
        return json.dumps(body).encode()

    cases = [
        # name, payload, a line the follower says, what the record holds
        ("100 KB", b'{"event_type":"ringing","id":"big","name":"' + b"x" * 100000 + b'"}',
         r"^! dropped 1 MQTT message larger than 16384 bytes", None),
        ("bad JSON", b'{"event_type": "ringing", "id": ', r"^! follow: skipped .*not a JSON object",
         None),
        ("controls", ringing("c1", name="\x1b[2J\x07Evil\x00 Caller", number="5550101"),
         r"^< follow: mallory rings: call baresip/c1 ",
         lambda r: r["name"] == "\x1b[2J\x07Evil\x00 Caller"),
        # No number holds controls: an unknown caller's.
        ("controls in the number", ringing("c5", name="Eve", number="555\x1b[0m"),
         r"^! follow:mallory call baresip/c5: the number is withheld",
         lambda r: r["number"] == "" and r["withheld"] and r["name"] == ""),
        ("bidi controls", ringing("c2", name="\u202eresU\u2066 Evil", line="sip:\u202e@x"),
         r"^< follow: mallory rings: call baresip/c2 on sip:\\u202e@x$",
         lambda r: r["name"] == "\u202eresU\u2066 Evil"),
        ("Latin-1", b'{"event_type":"ringing","id":"c3","name":"J\xfcrgen","number":"5550103"}',
         r"^< follow: mallory rings: call /c3 ", lambda r: r["name"] == "J\u00fcrgen"),
        ("long name", ringing("c4", name="Bartholomew " * 200),
         r"^< follow: mallory rings: call baresip/c4 ", lambda r: len(r["name"]) <= 40),
        # Skipped, its line said with the next (at most one every 10 s).
        ("no id", json.dumps({"event_type": "ringing"}).encode(), None, None),
    ]
    # Once the follower has subscribed: a call of its own, told again until heard.
    wait_until("the follower hears mallory", lambda: mallory.publish(event, ringing("probe")) or
               any(t.startswith("< follow: mallory rings: call baresip/probe ")
                   for t in two.bridge.texts()), every=0.5)
    for name, payload, line, _ in cases:
        start = two.bridge.mark()
        mallory.publish(event, payload)
        if line is not None:
            two.bridge.wait_for(line, start)
    texts = "\n".join(two.bridge.texts())
    check(not re.search("[\x00-\x08\x0b-\x1f\x7f\u202a-\u202e\u2066-\u2069]", texts),
          "no control reaches the console", two.bridge)

    # A flood: a thousand new calls at once.
    flood = two.bridge.mark()
    for n in range(1000):
        mallory.client.publish(event, ringing("flood-%d" % n), qos=0)
    mallory.publish(event, ringing("after-flood"))
    # Nothing it started rings for ever: every one is over within the
    # renewal's time.
    two.bridge.wait_for(r"^< Ring\(0\) returned$", flood, timeout=40)
    rang = [t for t in two.bridge.texts(flood) if t.startswith("< follow: mallory rings")]
    skipped = [t for t in two.bridge.texts(flood) if t.startswith("! follow: skipped")]
    check(len(rang) <= 10 and len(skipped) <= 6,
          "the flood rings %d calls and says %d lines" % (len(rang), len(skipped)), two.bridge)
    wait_until("mallory's calls all logged", lambda: len(
        [r for r in two.records() if r["source"] == "follow:mallory"]) == 6 + len(rang))
    for name, _, _, holds in cases:
        if holds is not None:
            matching = [r for r in two.records() if holds(r)]
            check(matching, "%s: the record: %r" % (name, two.records()))
    check(all(r["outcome"] == "missed" for r in two.records()),
          "they are missed: %r" % two.records())

    # A real call is still heard.
    start = two.bridge.mark()
    caller.command("dial", callee.aor)
    two.rung(start)
    caller.command("hangup")
    two.bridge.wait_for(r"^< Ring\(0\) returned$", start)
    check(two.bridge.stop() == 0, "desk2 ends with status 0", two.bridge)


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
        (["--follow", "desk2"], r"--follow goes with --mqtt"),
        (["--mqtt", "mqtt://b", "--follow", "a/#"], r"--follow takes a desk.s node"),
        (["--mqtt", "mqtt://b", "--mqtt-node", "d", "--follow", "d"], r"names this desk"),
    ]
    for args, pattern in cases:
        status, out, err = env.run(*args)
        lines = err.strip().splitlines()
        check(status == 2 and re.search(pattern, lines[0]) is not None,
              "%r: status %d, %r" % (args, status, err))
    status, out, _ = env.run("--help")
    check(status == 0 and "--mqtt URL" in out and "--mqtt-credentials FILE" in out and
          "--no-mqtt-discovery" in out and "--follow NODE" in out, "--help names the options")


if __name__ == "__main__":
    sys.exit(run_announce_groups(__doc__, globals(), Env))
