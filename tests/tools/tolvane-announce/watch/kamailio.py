"""A Kamailio on the loopback for the watch tests: the office trial's config
(docs/office-kamailio.cfg, as it ships) written into a work folder (presence with dialog-info, the
dialog module publishing every call's state, registrations kept in db_text
so that a restart keeps them), started in the foreground and stopped by its
id."""

import hashlib
import os
import shutil
import signal
import socket
import subprocess
import time

DBTEXT = "/usr/share/kamailio/dbtext/kamailio"
PRESENCE_TABLES = ("presentity", "active_watchers", "watchers", "xcap", "pua")
TABLES = ("version", "location", "location_attrs", "subscriber") + PRESENCE_TABLES

# The configuration is the office trial's own, as it ships, with this
# server's port and database; without credentials, the lines that challenge
# SUBSCRIBE left out.
SHIPPED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "docs",
                       "office-kamailio.cfg")
SHIPPED_PORT = "127.0.0.1:5090"
SHIPPED_DB = "/var/lib/kamailio/dbtext"
# SUBSCRIBE is challenged, and answered from the subscriber table; the
# server's own PUBLISHes come from itself.
AUTH = r"""        if (is_method("SUBSCRIBE") && !auth_check("$fd", "subscriber", "1")) {
            auth_challenge("$fd", "0");
            exit;
        }
"""


def program():
    """kamailio where Debian installs it (/usr/sbin, which a normal user's
    PATH lacks), else as the PATH finds it."""
    return shutil.which("kamailio", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin") or \
        "kamailio"


def config(port, db, challenge):
    with open(SHIPPED, encoding="utf-8") as f:
        text = f.read()
    for part in (SHIPPED_PORT, SHIPPED_DB, AUTH):
        if part not in text:
            raise RuntimeError("%s has no %r" % (SHIPPED, part))
    text = text.replace(SHIPPED_PORT, "127.0.0.1:%d" % port).replace(SHIPPED_DB, db)
    return text if challenge else text.replace(AUTH, "")


def hold(port):
    """Sockets that keep `port` bound, UDP and TCP, until the server starts,
    so that no test running beside this one takes it for a server or phone
    of its own meanwhile."""
    held = []
    for kind in (socket.SOCK_DGRAM, socket.SOCK_STREAM):
        sock = socket.socket(socket.AF_INET, kind)
        sock.bind(("127.0.0.1", port))
        held.append(sock)
    return held


class Kamailio:
    def __init__(self, work, port, credentials=None, held=None):
        """`credentials`: (user, password) of the one subscriber account;
        with them SUBSCRIBE is challenged, in the realm 127.0.0.1."""
        self.dir = os.path.join(work, "kamailio")
        self.port = port
        self.db = os.path.join(self.dir, "db")
        os.makedirs(os.path.join(self.dir, "run"), exist_ok=True)
        if os.path.isdir(self.db):
            shutil.rmtree(self.db)
        os.makedirs(self.db)
        self._fresh_tables(TABLES)
        if credentials is not None:
            self._subscriber(*credentials)
        self.config = os.path.join(self.dir, "kamailio.cfg")
        with open(self.config, "w") as f:
            f.write(config(port, self.db, credentials is not None))
        self.log = os.path.join(self.dir, "kamailio.log")
        self.process = None
        self.held = held if held is not None else hold(port)

    def _release(self):
        for held in self.held:
            held.close()
        self.held = []

    def _listening(self):
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
                probe.bind(("127.0.0.1", self.port))
            return False
        except OSError:
            return True

    def argv(self):
        return [program(), "-f", self.config, "-DD", "-E", "-Y", os.path.join(self.dir, "run"),
                "-w", self.dir]

    def check(self):
        """kamailio -c: whether the config is good, with its complaints."""
        done = subprocess.run(self.argv() + ["-c"], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        return done.returncode == 0, done.stdout.decode("utf-8", "replace")

    def start(self):
        """Starts the server and waits until it listens."""
        self._release()
        out = open(self.log, "ab")
        # A session of its own: its children are stopped with it.
        self.process = subprocess.Popen(self.argv(), stdin=subprocess.DEVNULL, stdout=out,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        out.close()
        deadline = time.monotonic() + 20
        while not self._listening():
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("kamailio did not start listening on port %d (see %s)" %
                                   (self.port, self.log))
            time.sleep(0.02)

    def stop(self):
        self._release()
        if self.process is None:
            return
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(timeout=20)
        self.process = None

    def _subscriber(self, user, password, domain="127.0.0.1"):
        def md5(text):
            return hashlib.md5(text.encode()).hexdigest()

        def field(text):  # db_text escapes its separator
            return text.replace("\\", "\\\\").replace(":", "\\:")

        with open(os.path.join(self.db, "subscriber"), "a") as f:
            f.write("1:%s:%s:%s:%s:%s\n" % (
                field(user), domain, field(password), md5("%s:%s:%s" % (user, domain, password)),
                md5("%s@%s:%s:%s" % (user, domain, domain, password))))

    def _fresh_tables(self, tables):
        for table in tables:
            shutil.copy(os.path.join(DBTEXT, table), self.db)

    def restart(self):
        """Stopped and started again: registrations are kept, presence
        state is not (db_text cannot read back what presence wrote)."""
        self.stop()
        self._fresh_tables(PRESENCE_TABLES)
        self.start()
