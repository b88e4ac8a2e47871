"""A fake SIP server of dialog events for the watch tests: it answers
SUBSCRIBE as the test tells it (a grant of any length, a refusal, silence),
sends the NOTIFYs the test writes over UDP or TCP on the loopback, ends the
subscription, or vanishes.  What the watcher sent is kept for the test to
count."""

import random
import re
import socket
import threading
import time


def document(version, dialogs, state="full"):
    """A dialog-info document; `dialogs` are (id, state, remote identity,
    display or None) for dialogs of the watched extension as recipient.
    The texts go in as they are: a test that wants hostile bytes writes
    them."""
    body = ['<?xml version="1.0"?>\n<dialog-info xmlns="urn:ietf:params:xml:ns:dialog-info" '
            'version="%d" state="%s" entity="sip:200@127.0.0.1">\n' % (version, state)]
    for dialog_id, dialog_state, remote, display in dialogs:
        shown = "" if display is None else ' display="%s"' % display
        body.append('<dialog id="%s" direction="recipient"><state>%s</state>'
                    '<remote><identity%s>%s</identity></remote></dialog>\n' % (
                        dialog_id, dialog_state, shown, remote))
    body.append("</dialog-info>\n")
    return "".join(body).encode("utf-8")


def padded(body, size):
    """`body` grown to `size` bytes by a comment before its end."""
    head, tail = body.rsplit(b"</dialog-info>", 1)
    filler = size - len(body) - len(b"<!---->")
    assert filler >= 0, "a body of %d bytes cannot be cut to %d" % (len(body), size)
    return head + b"<!--" + b"x" * filler + b"-->" + b"</dialog-info>" + tail


class Message:
    def __init__(self, start, headers, body):
        self.start = start
        self.headers = headers  # [(name, value)], in order
        self.body = body

    def header(self, name, default=None):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return default

    def all(self, name):
        return [value for key, value in self.headers if key.lower() == name.lower()]

    @property
    def method(self):
        return None if self.start.startswith("SIP/2.0") else self.start.split(" ", 1)[0]


def parse(data):
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("utf-8", "replace").split("\r\n")
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append((name.strip(), value.strip()))
    return Message(lines[0], headers, body)


class Subscription:
    """One dialog the watcher made with the server."""

    def __init__(self, server, message, reply_to):
        self.server = server
        self.call_id = message.header("Call-ID")
        self.their = message.header("From")
        self.ours = message.header("To") + ";tag=%08x" % random.getrandbits(32)
        contact = re.search(r"<([^>]+)>", message.header("Contact", "") or "")
        self.target = contact.group(1) if contact else "sip:tolvane@127.0.0.1"
        self.reply_to = reply_to  # ("udp", address) or ("tcp", connection)
        self.cseq = 0
        self.granted = 0


class DialogServer:
    """Listens on 127.0.0.1:`port` over UDP and TCP.  `grant`: the Expires
    of a 200 (None: what was asked); `refuse`: a status to answer instead;
    `silent`: no answer at all."""

    def __init__(self, port, transport="udp"):
        self.port = port
        self.transport = transport
        self.grant = None
        self.notify_expires = None  # the expires of the NOTIFYs (None: the grant)
        self.refuse = None
        self.silent = False
        self.body = document(0, [])  # the state the first NOTIFY of a subscription tells
        self.subscribes = []  # (time, Message) of every SUBSCRIBE
        self.current = None
        self.lock = threading.Lock()
        self.answered = threading.Condition(self.lock)
        self.answers = set()  # (Call-ID, CSeq) of the NOTIFYs the watcher answered
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
        self.udp.bind(("127.0.0.1", port))
        self.tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.tcp.bind(("127.0.0.1", port))
        self.tcp.listen(8)
        self.connections = []
        self.running = True
        for target in (self._read_udp, self._accept):
            threading.Thread(target=target, daemon=True).start()

    @property
    def uri(self):
        suffix = ";transport=tcp" if self.transport == "tcp" else ""
        return "sip:200@127.0.0.1:%d%s" % (self.port, suffix)

    # -- what a test does

    def subscribe_count(self, since=0.0):
        with self.lock:
            return sum(1 for at, _ in self.subscribes if at >= since)

    def wait_subscribed(self, count=1, timeout=40):
        """Waits until `count` SUBSCRIBEs that were granted came; returns
        the newest subscription."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                if self.current is not None and len(self.subscribes) >= count:
                    return self.current
            time.sleep(0.02)
        raise AssertionError("no subscription came to the fake server in %d s" % timeout)

    def notify(self, body, state=None, answered=False):
        """A NOTIFY of `body` in the newest subscription; with `answered`,
        returns once the watcher answered it (as a server's transaction
        waits before the next, so that no datagram overtakes another)."""
        with self.lock:
            sub = self.current
        if state is None:
            expires = self.notify_expires if self.notify_expires is not None else sub.granted
            state = "active;expires=%d" % expires
        cseq = self._notify(sub, body, state)
        if answered:
            with self.answered:
                if not self.answered.wait_for(lambda: (sub.call_id, cseq) in self.answers,
                                              timeout=10):
                    raise AssertionError("NOTIFY %d was not answered" % cseq)

    def poke(self, data):
        """Raw bytes in one datagram to the watcher's UDP address (from the
        newest subscription's Contact), as any stranger may send them."""
        with self.lock:
            sub = self.current
        host, port = re.search(r"@([^:;>]+):(\d+)", sub.target).groups()
        self.udp.sendto(data, (host, int(port)))

    def terminate(self, reason="noresource"):
        """Ends the newest subscription with a NOTIFY, as a server does."""
        with self.lock:
            sub = self.current
            self.current = None
        self._notify(sub, b"", "terminated;reason=%s" % reason)

    def vanish(self):
        """Gone: nothing more is answered, and TCP connections close."""
        self.silent = True
        with self.lock:
            connections, self.connections = self.connections, []
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            connection.close()

    def close(self):
        self.running = False
        self.vanish()
        for sock in (self.udp, self.tcp):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()

    # -- the wire

    def _send(self, reply_to, data):
        kind, where = reply_to
        try:
            if kind == "udp":
                self.udp.sendto(data, where)
            else:
                where.sendall(data)
        except OSError:
            pass

    def _notify(self, sub, body, state):
        sub.cseq += 1
        lines = [
            "NOTIFY %s SIP/2.0" % sub.target,
            "Via: SIP/2.0/%s 127.0.0.1:%d;branch=z9hG4bK%016x" % (
                sub.reply_to[0].upper(), self.port, random.getrandbits(64)),
            "Max-Forwards: 70",
            "From: " + sub.ours,
            "To: " + sub.their,
            "Call-ID: " + sub.call_id,
            "CSeq: %d NOTIFY" % sub.cseq,
            "Contact: <sip:dialog@127.0.0.1:%d>" % self.port,
            "Event: dialog",
            "Subscription-State: " + state,
        ]
        if body:
            lines.append("Content-Type: application/dialog-info+xml")
        lines.append("Content-Length: %d" % len(body))
        self._send(sub.reply_to, ("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        return sub.cseq

    def _reply(self, message, reply_to, status, to=None, extra=()):
        lines = ["SIP/2.0 %s" % status]
        lines += ["Via: " + via for via in message.all("Via")]
        lines += ["From: " + message.header("From"), "To: " + (to or message.header("To")),
                  "Call-ID: " + message.header("Call-ID"), "CSeq: " + message.header("CSeq")]
        lines += list(extra) + ["Content-Length: 0"]
        self._send(reply_to, ("\r\n".join(lines) + "\r\n\r\n").encode())

    def _handle(self, message, reply_to):
        if message.method is None:
            cseq = (message.header("CSeq") or "0 ?").split()
            with self.answered:
                self.answers.add((message.header("Call-ID"), int(cseq[0])))
                self.answered.notify_all()
            return
        if message.method != "SUBSCRIBE":
            return
        with self.lock:
            self.subscribes.append((time.monotonic(), message))
        if self.silent:
            return
        if self.refuse is not None:
            self._reply(message, reply_to, self.refuse)
            return
        asked = int(message.header("Expires", "3600"))
        granted = asked if self.grant is None or asked == 0 else self.grant
        with self.lock:
            sub = self.current
            if sub is None or sub.call_id != message.header("Call-ID"):
                sub = Subscription(self, message, reply_to)
            sub.reply_to = reply_to
            sub.granted = granted
            self.current = sub if asked != 0 else None
        self._reply(message, reply_to, "200 OK", to=sub.ours,
                    extra=["Contact: <sip:dialog@127.0.0.1:%d>" % self.port,
                           "Expires: %d" % granted])
        if asked == 0:
            self._notify(sub, b"", "terminated;reason=timeout")
        else:
            self._notify(sub, self.body, "active;expires=%d" % (
                self.notify_expires if self.notify_expires is not None else granted))

    def _read_udp(self):
        while self.running:
            try:
                data, address = self.udp.recvfrom(70000)
            except OSError:
                return
            if data.strip():
                self._handle(parse(data), ("udp", address))

    def _accept(self):
        while self.running:
            try:
                connection, _ = self.tcp.accept()
            except OSError:
                return
            if self.silent:
                connection.close()
                continue
            with self.lock:
                self.connections.append(connection)
            threading.Thread(target=self._read_tcp, args=(connection,), daemon=True).start()

    def _read_tcp(self, connection):
        pending = b""
        while self.running:
            try:
                data = connection.recv(65536)
            except OSError:
                return
            if not data:
                return
            pending += data
            while True:
                stripped = pending.lstrip(b"\r\n")
                if len(stripped) < len(pending):
                    if pending.startswith(b"\r\n\r\n"):
                        self._send(("tcp", connection), b"\r\n")  # a keep-alive
                    pending = stripped
                end = pending.find(b"\r\n\r\n")
                if end < 0:
                    break
                length = re.search(rb"(?im)^content-length:\s*(\d+)", pending[:end])
                total = end + 4 + (int(length.group(1)) if length else 0)
                if len(pending) < total:
                    break
                message, pending = pending[:total], pending[total:]
                if not self.silent:
                    self._handle(parse(message), ("tcp", connection))
