"""Calls as a stranger makes them: raw SIP INVITEs over UDP, with whatever
bytes the test chooses in the From header's display name."""

import random
import socket
import threading

SDP = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
       "m=audio %d RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n")


class RawCall:
    """One INVITE transaction: sent by RawPhone.call, ended by cancel()."""

    def __init__(self, phone, display, user):
        self.phone = phone
        self.call_id = "%016x@127.0.0.1" % random.getrandbits(64)
        self.tag = "%08x" % random.getrandbits(32)
        self.branch = "z9hG4bK%016x" % random.getrandbits(64)
        self.display = display
        self.user = user.encode()

    def request(self, method, to_tag=None, extra=(), body=b""):
        phone = self.phone
        to = b"<" + phone.target + b">" + (b";tag=" + to_tag if to_tag else b"")
        lines = [
            b"%s %s SIP/2.0" % (method, phone.target),
            b"Via: SIP/2.0/UDP 127.0.0.1:%d;rport;branch=%s" % (phone.port, self.branch.encode()),
            b"Max-Forwards: 70",
            b"To: " + to,
            b'From: "' + self.display + b'" <sip:' + self.user + b"@127.0.0.1:%d>;tag=%s" %
            (phone.port, self.tag.encode()),
            b"Call-ID: " + self.call_id.encode(),
            b"CSeq: 1 " + method,
        ] + list(extra) + [b"Content-Length: %d" % len(body)]
        phone.send(b"\r\n".join(lines) + b"\r\n\r\n" + body)

    def invite(self):
        sdp = (SDP % (self.phone.port + 2)).encode()
        self.request(b"INVITE", extra=[
            b"Contact: <sip:%s@127.0.0.1:%d>" % (self.user, self.phone.port),
            b"Content-Type: application/sdp"], body=sdp)

    def cancel(self):
        """The caller hangs up before the call is answered."""
        self.request(b"CANCEL")


class RawPhone:
    """A UDP socket on the loopback that calls the baresip account `user` at
    `port` and acknowledges the final responses to its INVITEs."""

    def __init__(self, port, user="b"):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.address = ("127.0.0.1", port)
        self.target = b"sip:%s@127.0.0.1:%d" % (user.encode(), port)
        self.calls = {}
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def send(self, data):
        self.sock.sendto(data, self.address)

    def call(self, display, user="2015551"):
        """Sends an INVITE from `user` with the display name `display`
        (bytes, put between the quotes as they are)."""
        call = RawCall(self, display, user)
        self.calls[call.call_id] = call
        call.invite()
        return call

    def _read(self):
        while True:
            try:
                data, _ = self.sock.recvfrom(65536)
            except OSError:
                return
            head = data.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
            status = head[0].split(b" ")
            fields = {}
            for line in head[1:]:
                name, _, value = line.partition(b":")
                fields[name.strip().lower()] = value.strip()
            call = self.calls.get(fields.get(b"call-id", b"").decode("latin-1"))
            if (status[0] != b"SIP/2.0" or len(status) < 2 or not status[1].isdigit() or
                    int(status[1]) < 300 or not fields.get(b"cseq", b"").endswith(b"INVITE") or
                    call is None):
                continue
            to = fields.get(b"to", b"")
            tag = to.split(b"tag=")[1].split(b";")[0] if b"tag=" in to else None
            call.request(b"ACK", to_tag=tag)

    def stop(self):
        self.sock.close()
