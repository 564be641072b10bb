#!/usr/bin/python3
"""Runs a command within a time budget: within_budget.py SECONDS COMMAND [ARGS...] (SECONDS "inf": no budget).

The command runs in a process group of its own, with SIGINT and SIGQUIT at their defaults whatever this program
inherited (a program started in the background by a non-interactive shell inherits both ignored). When SECONDS have
passed, the group is paused; a ctest whose test ended just before (not yet reaped, so not yet in its log) is resumed
alone until it has logged that test's result; every ctest among the command's processes then gets a mark in its
build folder that names the run's log (Testing/Temporary/TimeBudgetStop, read by summarize_tests.py: only those
runs count as stopped by the budget), and the group gets SIGINT. Exits with 124 then, else with the command's exit
code (128 + the signal's number after an end by a signal).

SIGINT, SIGTERM, SIGHUP and SIGQUIT sent to this program go on to the command's group (SIGHUP and SIGTERM only when
not ignored by whoever started this program, as nohup does); this program then waits for every process it started,
however far below, and ends by the same signal, so that the shell that started it sees the signal and ends too. This program is a subreaper: what the command leaves behind when its parent ends comes back
to it and is waited for. Whatever is left KILL_AFTER seconds after a stop or a signal gets SIGKILL.
"""
import ctypes
import os
import pathlib
import resource
import signal
import subprocess
import sys
import time

import summarize_tests

KILL_AFTER = 30
FORWARDED = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)
PR_SET_CHILD_SUBREAPER = 36


def default_signals():
    for number in (signal.SIGINT, signal.SIGQUIT):
        signal.signal(number, signal.SIG_DFL)


def stat(pid):
    """The state letter and the parent's id of a process, or None once it is gone."""
    try:
        text = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    # pid (comm) state ppid ...: comm may hold spaces and parentheses.
    fields = text[text.rindex(")") + 2:].split()
    return fields[0], int(fields[1])


def family(root):
    """`root` and the processes below it (their ids), from /proc."""
    parents = {}
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        found = stat(entry.name)
        if found is not None:
            parents.setdefault(found[1], []).append(int(entry.name))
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


def results_logged(log):
    """How many test results a ctest run's log holds (one line each, "Test Passed." or "Test Failed.")."""
    try:
        return sum(line in ("Test Passed.", "Test Failed.") for line in log.read_text(errors="replace").splitlines())
    except OSError:
        return 0


def ended_unlogged(ctest):
    """The tests of a paused ctest that have ended but that it has not reaped yet (so not logged)."""
    return [pid for pid in family(ctest)[1:] if stat(pid) == ("Z", ctest)]


def let_ctest_log_ended_tests(ctests):
    """ctest logs a test's result once it has reaped the test: each paused ctest with such tests is resumed alone
    (its other tests stay paused) until their results are in its log, then paused again. A failure that happened
    before the stop thus counts as one."""
    for pid in ctests:
        found = ctest_log(pid)
        ended = ended_unlogged(pid)
        if found is None or not ended:
            continue
        log = found[0] / "Testing/Temporary" / found[1]
        wanted = results_logged(log) + len(ended)
        os.kill(pid, signal.SIGCONT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and results_logged(log) < wanted and log.exists():
            state = stat(pid)
            if state is None or state[0] == "Z":
                break
            time.sleep(0.01)
        try:
            os.kill(pid, signal.SIGSTOP)
        except ProcessLookupError:
            pass


def reap():
    """Reaps the ended processes that are this program's children (the command, and what came back to it)."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def end_all(deadline):
    """Waits until every process below this program has ended; SIGKILL to what is left at `deadline`."""
    while True:
        reap()
        left = family(os.getpid())[1:]
        if not left:
            return
        if time.monotonic() >= deadline:
            break
        time.sleep(0.05)
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    # A killed process is gone at once unless the kernel holds it (a disk wait); this program does not wait forever.
    deadline = time.monotonic() + 10
    while family(os.getpid())[1:] and time.monotonic() < deadline:
        reap()
        time.sleep(0.05)


def end_by(number):
    """Ends this program by the signal `number` (no core file for SIGQUIT)."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    signal.signal(number, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [number])
    os.kill(os.getpid(), number)
    sys.exit(128 + number)


def main(argv):
    if len(argv) < 2:
        print("usage: within_budget.py SECONDS COMMAND [ARGS...]", file=sys.stderr)
        return 125
    budget = float(argv[0])
    # Orphans of the command come back to this program, which waits for them after a signal or a stop.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    received, ended, started = [], [], []

    def forward(number, _frame):
        received.append(number)
        # Once the command has been waited for, its process group's id may belong to another group.
        if ended or not started:
            return
        try:
            os.killpg(started[0].pid, number)
        except ProcessLookupError:
            pass

    for number in FORWARDED:
        # SIGHUP or SIGTERM ignored by whoever started this program (nohup) stays ignored, for the command too; SIGINT
        # and SIGQUIT come ignored to any program a non-interactive shell starts in the background, and are taken.
        if number in (signal.SIGHUP, signal.SIGTERM) and signal.getsignal(number) == signal.SIG_IGN:
            continue
        signal.signal(number, forward)
    child = subprocess.Popen(argv[1:], process_group=0, preexec_fn=default_signals)
    started.append(child)
    if received:
        # A signal that came while the command was being started.
        os.killpg(child.pid, received[0])
    deadline = time.monotonic() + max(budget, 0)
    rc = None
    while rc is None and not received and time.monotonic() < deadline:
        try:
            rc = child.wait(timeout=min(1.0, max(deadline - time.monotonic(), 0)))
        except subprocess.TimeoutExpired:
            pass
    if received:
        end_all(time.monotonic() + KILL_AFTER)
        ended.append(True)
        end_by(received[0])
    if rc is not None:
        ended.append(True)
        return rc if rc >= 0 else 128 - rc
    # Paused, no ctest starts or ends between the marks and the stop.
    os.killpg(child.pid, signal.SIGSTOP)
    let_ctest_log_ended_tests([pid for pid in family(child.pid) if ctest_log(pid) is not None])
    os.killpg(child.pid, signal.SIGSTOP)
    marks = mark_stopped_runs(child.pid)
    os.killpg(child.pid, signal.SIGINT)
    os.killpg(child.pid, signal.SIGCONT)
    end_all(time.monotonic() + KILL_AFTER)
    ended.append(True)
    # The mark is complete once the run has ended: the time of the stop, after which its log was no longer written.
    for mark, log, stopped in marks:
        mark.write_text(f"{log}\n{stopped}\n")
    if received:
        end_by(received[0])
    return 124


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
