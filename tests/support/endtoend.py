"""What the end-to-end tests of the host programs share: the timestamped
line format, the plug-in's log texts, failures and skips, a workspace for a
program run natively or under Wine, and the driver's main."""

import argparse
import atexit
import contextlib
import os
import re
import shutil
import subprocess
import tempfile

EVENT = re.compile(r"^ *(\d+\.\d{3})s  (host|worker \d+) +(.*)$")

# A test that cannot run here (ctest's SKIP_RETURN_CODE).
SKIPPED = 77


class LogTexts:
    """The plug-in's log lines as a host shows them (trailing line feeds
    dropped), read from the one list in include/tolvane/LogTexts.h:
    log_text::kVoiceCreated becomes LOG.voice_created."""

    def load(self, source_dir):
        with open(os.path.join(source_dir, "include", "tolvane", "LogTexts.h")) as f:
            found = re.findall(r'constexpr char k(\w+)\[\] = "((?:[^"\\]|\\.)*)";', f.read())
        check(found, "no log texts in LogTexts.h")
        for name, text in found:
            snake = re.sub(r"(?<!^)([A-Z])", r"_\1", name).lower()
            setattr(self, snake, text.encode().decode("unicode_escape").rstrip("\n"))
        self.speak_failure = re.compile(
            "^" + re.escape(self.speak_failed_prefix) + r"(-?\d+) = 0x([0-9A-F]{8})\.$")


LOG = LogTexts()


class Failure(Exception):
    pass


class Skip(Exception):
    pass


@contextlib.contextmanager
def small_disk(work):
    """A 64 KiB tmpfs at WORK/disk for the block, to fill up; a skip where
    mounting is not allowed."""
    disk = os.path.join(work, "disk")
    os.makedirs(disk)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tolvane-full", disk],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if mounted.returncode != 0:
        raise Skip("cannot mount a 64 KiB tmpfs here (%s)" %
                   (mounted.stderr.strip() or "mount exit %d" % mounted.returncode))
    try:
        yield disk
    finally:
        subprocess.run(["umount", disk], check=False)


def check(condition, message, result=None):
    if not condition:
        if result is not None:
            message += "\n" + result.describe()
        raise Failure(message)


_scratch = None


def scratch_folder():
    """A folder of this test process's own under /tmp, for what must not
    depend on where the build tree lies: a Unix socket's path holds at most
    107 bytes, baresip's config values end at the first space, and another
    user reaches a path only through folders it may traverse (this one is
    0755, /tmp is 1777).  Removed at the end of the run."""
    global _scratch
    if _scratch is None:
        _scratch = tempfile.mkdtemp(prefix="tolvane-", dir="/tmp")
        os.chmod(_scratch, 0o755)
        atexit.register(remove_scratch_folder)
    return _scratch


def remove_scratch_folder():
    global _scratch
    if _scratch is not None:
        shutil.rmtree(_scratch, ignore_errors=True)
        _scratch = None


class Workspace:
    """A program under test, run natively or under Wine, with a scratch
    folder of its own."""

    def __init__(self, options):
        self.exe = options.exe
        self.module = options.module
        self.work = options.work
        self.wine_prefix = options.wine_prefix
        self.windows = options.wine_prefix is not None
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)

    def scratch(self):
        return scratch_folder()

    def path(self, unix_path):
        """A path as the program under test names it."""
        if self.windows:
            return "Z:" + os.path.abspath(unix_path).replace("/", "\\")
        return unix_path

    def shown(self, unix_path):
        """A path as the program's output lines read it: under Windows the
        program prints the paths it was given in the ANSI code page
        (Windows-1252 here), which the lines' UTF-8 reading shows as it
        can."""
        if self.windows:
            return self.path(unix_path).encode("cp1252", "replace").decode("utf-8", "replace")
        return unix_path

    def file(self, name, content):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(content.encode("utf-8") if isinstance(content, str) else content)
        return path

    def env(self, extra=None):
        env = dict(os.environ)
        env.pop("TOLVANE_SPEECH_FILE", None)
        # The call log by default in the work folder, never in the user's home.
        env["XDG_STATE_HOME"] = os.path.join(os.path.abspath(self.work), "state")
        if self.windows:
            env.update(WINEPREFIX=self.wine_prefix, WINEARCH="win32", WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8")
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
        env.update(extra or {})
        return env


def run_groups(description, groups, options_wanted, make_workspace, finish=None):
    """The driver's main: parses --OPTION VALUE for each of `options_wanted`
    (all required), --wine-prefix and the group to run, runs it on the
    workspace that `make_workspace` makes of the options, and returns the
    exit status ctest reads (0, 1, or SKIPPED).  `finish`, if given, is
    called with the workspace at the end, whatever happened."""
    parser = argparse.ArgumentParser(description=description)
    for option in options_wanted:
        parser.add_argument(option, required=True)
    parser.add_argument("--wine-prefix")
    parser.add_argument("group", choices=sorted(groups))
    options = parser.parse_args()
    workspace = make_workspace(options)
    try:
        LOG.load(options.source_dir)
        groups[options.group](workspace)
    except Failure as failure:
        print("FAIL %s: %s" % (options.group, failure))
        return 1
    except Skip as skip:
        print("SKIP %s: %s" % (options.group, skip))
        return SKIPPED
    finally:
        if finish is not None:
            finish(workspace)
        remove_scratch_folder()
    print("PASS %s" % options.group)
    return 0
