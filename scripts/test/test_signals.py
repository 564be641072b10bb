"""Signals a person sends to the test command (scripts/test.sh with the project's own scripts over a small colcon
workspace), while a test of the AddressSanitizer pass runs: the whole command ends (test.sh, sanitize.sh, the
budget's runner, colcon, ctest and the test), by that signal, and leaves no process."""
import concurrent.futures
import os
import pathlib
import signal
import subprocess
import tempfile
import time
import unittest

import workspace

# waits runs until it is stopped in the AddressSanitizer pass, and passes at once in the others.
JMK = {"CMakeLists.txt": r"""cmake_minimum_required(VERSION 3.16)
project(zelvar_jmk NONE)
enable_testing()
add_test(NAME waits COMMAND sh -c "case $PWD in */build_address/*) touch $FIXTURE/waits_started; sleep 600;; esac")
"""}
SIM = {"CMakeLists.txt": "cmake_minimum_required(VERSION 3.16)\nproject(zelvar_jmk_sim NONE)\nenable_testing()\n"}

# (case, signal, to the command's whole process group (else to test.sh alone))
CASES = [
    ("Ctrl-C", signal.SIGINT, True),
    ("kill", signal.SIGTERM, False),
    ("Ctrl-\\", signal.SIGQUIT, True),
]


def default_signals():
    for number in (signal.SIGINT, signal.SIGQUIT):
        signal.signal(number, signal.SIG_DFL)


def send(folder, number, group):
    """test.sh in a workspace of its own in `folder`, sent `number` (to its process group or to it alone) once the
    sanitizer pass's test runs: whether that test ran, test.sh's exit code and the processes it left behind."""
    fixture = workspace.make(folder, dict(workspace.TEST_COMMAND_STAND_INS, zelvar_jmk=JMK, zelvar_jmk_sim=SIM))
    run = subprocess.Popen(["bash", "scripts/test.sh"], cwd=folder, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, start_new_session=True, preexec_fn=default_signals,
                           env=workspace.environment(fixture))
    try:
        deadline = time.monotonic() + 300
        while not (fixture / "waits_started").exists() and run.poll() is None and time.monotonic() < deadline:
            time.sleep(0.1)
        if not (fixture / "waits_started").exists():
            return False, None, []
        if group:
            os.killpg(run.pid, number)
        else:
            run.send_signal(number)
        # Within the 30 s grace after which what is left gets SIGKILL.
        try:
            rc = run.wait(timeout=60)
        except subprocess.TimeoutExpired:
            rc = None
        return True, rc, workspace.left_behind(fixture)
    finally:
        run.kill()
        run.wait()
        workspace.kill_left_behind(fixture)


class SignalsTest(unittest.TestCase):
    def test_a_signal_ends_the_whole_command_by_that_signal(self):
        with tempfile.TemporaryDirectory() as folder:
            folders = [pathlib.Path(folder) / str(i) for i in range(len(CASES))]
            for each in folders:
                each.mkdir()
            # Side by side: each waits mostly on its own command.
            with concurrent.futures.ThreadPoolExecutor(len(CASES)) as pool:
                runs = list(pool.map(lambda each, case: send(each, *case[1:]), folders, CASES))
            for (case, number, _), (ran, rc, left) in zip(CASES, runs):
                with self.subTest(case):
                    self.assertTrue(ran, "the sanitizer pass's test never ran")
                    self.assertEqual(rc, -number)
                    self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main()
