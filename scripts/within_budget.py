#!/usr/bin/python3
"""Runs a command within a time budget: within_budget.py SECONDS COMMAND [ARGS...].

The command runs in a process group of its own, with SIGINT and SIGQUIT at their defaults whatever this program
inherited (a program started in the background by a non-interactive shell inherits both ignored). When SECONDS have
passed, the group is paused, every ctest among the command's processes gets a mark in its build folder that names
the run's log (Testing/Temporary/TimeBudgetStop, read by summarize_tests.py: only those runs count as stopped by the
budget), and the group gets SIGINT; what is left 30 s later gets SIGKILL. Exits with 124 then, else with the
command's exit code (128 + the signal's number after an end by a signal). SIGINT, SIGTERM and SIGHUP sent to this
program go on to the command's group.
"""
import os
import pathlib
import signal
import subprocess
import sys

import summarize_tests

KILL_AFTER = 30


def default_signals():
    for number in (signal.SIGINT, signal.SIGQUIT):
        signal.signal(number, signal.SIG_DFL)


def family(root):
    """`root` and the processes below it (their ids), from /proc."""
    parents = {}
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        # pid (comm) state ppid ...: comm may hold spaces and parentheses.
        parents.setdefault(int(stat[stat.rindex(")") + 2:].split()[1]), []).append(int(entry.name))
    found, todo = [root], [root]
    while todo:
        children = parents.get(todo.pop(), [])
        found += children
        todo += children
    return found


def ctest_log(pid):
    """The build folder and the running log of a ctest process, or None for any other process."""
    proc = pathlib.Path(f"/proc/{pid}")
    try:
        if os.path.basename(os.readlink(proc / "exe")) != "ctest":
            return None
        folder = pathlib.Path(os.readlink(proc / "cwd"))
        for fd in (proc / "fd").iterdir():
            target = pathlib.Path(os.readlink(fd))
            if target.name.startswith("LastTest_") and target.name.endswith(".log.tmp"):
                return folder, target.name
    except OSError:
        return None
    return None


def mark_stopped_runs(root):
    """Marks the run of every ctest in `root`'s family; returns the marks with the time (the file system's) of the
    stop."""
    marks = []
    for pid in family(root):
        found = ctest_log(pid)
        if found is None:
            continue
        folder, log = found
        mark = folder / summarize_tests.BUDGET_MARK
        try:
            mark.write_text(log + "\n")
            marks.append((mark, log, mark.stat().st_mtime_ns))
        except OSError as error:
            print(f"within_budget: cannot mark {folder}'s ctest run as stopped by the time budget: {error}",
                  file=sys.stderr)
    return marks


def main(argv):
    if len(argv) < 2:
        print("usage: within_budget.py SECONDS COMMAND [ARGS...]", file=sys.stderr)
        return 125
    budget = float(argv[0])
    child = subprocess.Popen(argv[1:], process_group=0, preexec_fn=default_signals)

    def forward(number, _frame):
        try:
            os.killpg(child.pid, number)
        except ProcessLookupError:
            pass

    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, forward)
    try:
        rc = child.wait(timeout=max(budget, 0))
        return rc if rc >= 0 else 128 - rc
    except subprocess.TimeoutExpired:
        pass
    # Paused, no ctest starts or ends between the marks and the stop.
    os.killpg(child.pid, signal.SIGSTOP)
    marks = mark_stopped_runs(child.pid)
    os.killpg(child.pid, signal.SIGINT)
    os.killpg(child.pid, signal.SIGCONT)
    try:
        child.wait(timeout=KILL_AFTER)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()
    # The mark is complete once the run has ended: the time of the stop, after which its log was no longer written.
    for mark, log, stopped in marks:
        mark.write_text(f"{log}\n{stopped}\n")
    return 124


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
