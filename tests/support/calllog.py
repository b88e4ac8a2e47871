"""What the call-log tests share: the log of a workspace read back strictly
(every line whole and a record), and tolvane-calls run against it."""

import json
import os
import subprocess

from endtoend import Failure, check


def default_log(env):
    """The log tolvane-announce keeps by default in `env` (see Workspace.env)."""
    return os.path.join(env.env()["XDG_STATE_HOME"], "tolvane", "calls.jsonl")


def records(path):
    """The records of the log at `path`, oldest first: fails unless every
    line is whole (ends in a line feed) and one JSON object."""
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = f.read()
    check(data == b"" or data.endswith(b"\n"), "%s ends in half a line: %r" % (path, data[-80:]))
    found = []
    for number, line in enumerate(data.split(b"\n")[:-1], 1):
        try:
            record = json.loads(line.decode("utf-8"))
        except ValueError as error:
            raise Failure("%s line %d is no record (%s): %r" % (path, number, error, line))
        check(isinstance(record, dict), "%s line %d is no object" % (path, number))
        found.append(record)
    return found


def tolvane_calls(env, *args):
    """tolvane-calls (built beside tolvane-announce; under Wine for the
    Windows build, whose table is in the ANSI code page) with `args`:
    (status, stdout, stderr)."""
    exe = os.path.join(os.path.dirname(os.path.abspath(env.exe)), "tolvane-calls")
    argv = ["wine", exe + ".exe"] if env.windows else [exe]
    done = subprocess.run(argv + list(args), stdin=subprocess.DEVNULL, capture_output=True,
                          env=env.env(), cwd=env.work, timeout=60)
    errors = "replace" if env.windows else "strict"
    return (done.returncode, done.stdout.decode("utf-8", errors),
            done.stderr.decode("utf-8", errors))


def table(env, *args):
    """The rows of tolvane-calls' table (tab-separated off a terminal) after
    its heading, as lists of fields; fails on any status but 0 or a
    warning."""
    status, out, err = tolvane_calls(env, *args)
    check(status == 0 and err == "", "tolvane-calls %s: status %d\n%s%s" %
          (" ".join(args), status, out, err))
    lines = out.splitlines()
    check(lines[:1] == ["TIME\tLINE\tCALLER\tNUMBER\tENDED\tANNOUNCED"],
          "the heading of tolvane-calls: %r" % lines[:1])
    return [line.split("\t") for line in lines[1:]]
