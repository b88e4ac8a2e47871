"""A Kamailio on the loopback for the watch tests: the config written into a
work folder (presence with dialog-info, the dialog module publishing every
call's state, registrations kept in db_text so that a restart keeps them),
started in the foreground and stopped by its id."""

import hashlib
import os
import shutil
import signal
import socket
import subprocess
import time

MODULES = "/usr/lib/x86_64-linux-gnu/kamailio/modules"
DBTEXT = "/usr/share/kamailio/dbtext/kamailio"
PRESENCE_TABLES = ("presentity", "active_watchers", "watchers", "xcap", "pua")
TABLES = ("version", "location", "location_attrs", "subscriber") + PRESENCE_TABLES

CONFIG = r"""#!KAMAILIO
debug=1
log_stderror=yes
children=2
tcp_children=1
auto_aliases=no
listen=udp:127.0.0.1:{port}
listen=tcp:127.0.0.1:{port}
alias="127.0.0.1:{port}"

mpath="{modules}"
loadmodule "tm.so"
loadmodule "sl.so"
loadmodule "rr.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "textops.so"
loadmodule "siputils.so"
loadmodule "xlog.so"
loadmodule "db_text.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "dialog.so"
loadmodule "auth.so"
loadmodule "auth_db.so"
loadmodule "presence.so"
loadmodule "presence_dialoginfo.so"
loadmodule "pua.so"
loadmodule "pua_dialoginfo.so"

modparam("auth_db", "db_url", "text://{db}")
modparam("usrloc", "db_url", "text://{db}")
modparam("usrloc", "db_mode", 1)
modparam("registrar", "min_expires", 1)
modparam("presence", "db_url", "text://{db}")
modparam("presence", "subs_db_mode", 0)
modparam("presence", "server_address", "sip:127.0.0.1:{port}")
modparam("pua", "db_url", "text://{db}")
modparam("pua", "db_mode", 0)
modparam("pua_dialoginfo", "include_callid", 1)

request_route {{
    if (!mf_process_maxfwd_header("10")) {{
        sl_send_reply("483", "Too Many Hops");
        exit;
    }}
    # From here to the end of the block: the lines the README shows.
    if (is_method("INVITE") && !has_totag()) {{
        dlg_manage();
    }}
    if (is_method("PUBLISH|SUBSCRIBE")) {{
{auth}        if (!t_newtran()) {{
            sl_reply_error();
            exit;
        }}
        if (is_method("PUBLISH")) {{
            handle_publish();
        }} else {{
            handle_subscribe();
        }}
        exit;
    }}
    if (has_totag()) {{
        if (loose_route()) {{
            t_relay();
            exit;
        }}
        if (is_method("ACK")) {{
            if (t_check_trans()) {{
                t_relay();
            }}
            exit;
        }}
        sl_send_reply("404", "Not here");
        exit;
    }}
    if (is_method("CANCEL")) {{
        if (t_check_trans()) {{
            t_relay();
        }}
        exit;
    }}
    t_check_trans();
    if (is_method("REGISTER")) {{
        save("location");
        exit;
    }}
    if (is_method("INVITE")) {{
        record_route();
    }}
    if (!lookup("location")) {{
        sl_send_reply("404", "Not Found");
        exit;
    }}
    t_relay();
}}
"""

# SUBSCRIBE is challenged, and answered from the subscriber table; the
# server's own PUBLISHes come from itself.
AUTH = r"""        if (is_method("SUBSCRIBE") && !auth_check("$fd", "subscriber", "1")) {
            auth_challenge("$fd", "0");
            exit;
        }
"""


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
        auth = ""
        if credentials is not None:
            auth = AUTH
            self._subscriber(*credentials)
        self.config = os.path.join(self.dir, "kamailio.cfg")
        with open(self.config, "w") as f:
            f.write(CONFIG.format(port=port, modules=MODULES, db=self.db, auth=auth))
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
        return ["kamailio", "-f", self.config, "-DD", "-E", "-Y", os.path.join(self.dir, "run"),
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
