"""A small colcon workspace for the test scripts' tests: the project's scripts (copied unchanged), its namespace
wrapper and the packages a test gives; setup.sh finds everything installed. Every process a test starts carries
FIXTURE (the folder for its marks) in its environment, by which the processes left behind are found."""
import os
import pathlib
import re
import shutil
import signal
import subprocess
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
# What scripts/test.sh runs beside the builds and tests: the project's fuzz targets and the scripts' own tests.
TEST_COMMAND_STAND_INS = {"scripts": {"fuzz.sh": "exit 0\n"},
                          "scripts/test": {"test_nothing.py": "def test_nothing():\n    pass\n"}}
SCRIPTS = ["test.sh", "sanitize.sh", "ccache.sh", "summarize_tests.py", "within_budget.py", "default_signals.sh",
           "failed_builds.py"]


def make(folder, packages):
    """The workspace in `folder` with `packages`: {name: {file name: text}}; returns its fixture folder."""
    folder = pathlib.Path(folder)
    (folder / "scripts").mkdir()
    for script in SCRIPTS:
        if (ROOT / "scripts" / script).exists():
            shutil.copy(ROOT / "scripts" / script, folder / "scripts" / script)
    (folder / "scripts/setup.sh").write_text("exit 0\n")
    (folder / "zelvar_jmk/test").mkdir(parents=True)
    shutil.copy(ROOT / "zelvar_jmk/test/netns_run.sh", folder / "zelvar_jmk/test/netns_run.sh")
    for name, files in packages.items():
        (folder / name).mkdir(exist_ok=True)
        for file, text in files.items():
            (folder / name / file).write_text(text)
    (folder / "fixture").mkdir()
    return folder / "fixture"


def environment(fixture, **extra):
    """This test's environment without the test command's own settings, with FIXTURE and `extra`."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("ZELVAR_SANITIZE", "ZELVAR_TEST", "CCACHE_STATSLOG"))}
    return dict(env, FIXTURE=str(fixture), **extra)


def left_behind(fixture):
    """The processes still running with this fixture's FIXTURE in their environment."""
    mark = f"FIXTURE={fixture}".encode() + b"\0"
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            if mark in (entry / "environ").read_bytes() + b"\0":
                found.append(int(entry.name))
        except OSError:
            pass
    return found


def kill_left_behind(fixture):
    """Ends what a failed test left running."""
    for _ in range(50):
        found = left_behind(fixture)
        if not found:
            return
        for pid in found:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.1)


def sanitize(folder, fixture, packages, budget=None, prefix=(), **env):
    """scripts/sanitize.sh address on `packages` in the workspace `folder` (under `budget` seconds unless None),
    started by `prefix`: the FAILED and LEFT OUT lines before its last sums line, that line, its exit code and its
    output (the compiler cache's statistics follow the sums)."""
    if budget is not None:
        env["ZELVAR_SANITIZE_BUDGET"] = str(budget)
    run = subprocess.run([*prefix, "bash", "scripts/sanitize.sh", "address", "--packages-select", *packages],
                         cwd=folder, capture_output=True, text=True, timeout=(budget or 0) + 240,
                         env=environment(fixture, **env))
    lines = run.stdout.splitlines()
    sums = [i for i, line in enumerate(lines) if re.fullmatch(r"\d+ passed, \d+ failed, \d+ skipped", line)][-1:]
    picked = [line for line in lines[:sums[0] if sums else 0] if line.startswith(("FAILED", "LEFT OUT"))]
    return picked, [lines[i] for i in sums], run.returncode, run.stdout + run.stderr
