"""Signals a person sends to the test command (scripts/test.sh with the project's own scripts over a small colcon
workspace), while a test of the AddressSanitizer pass runs: the whole command ends (test.sh, sanitize.sh, the
budget's runner, colcon, ctest and the test), by that signal, and leaves no process."""
import os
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


class SignalsTest(unittest.TestCase):
    def test_a_signal_ends_the_whole_command_by_that_signal(self):
        for case, number, group in CASES:
            with self.subTest(case), tempfile.TemporaryDirectory() as folder:
                packages = dict(workspace.TEST_COMMAND_STAND_INS, zelvar_jmk=JMK, zelvar_jmk_sim=SIM)
                fixture = workspace.make(folder, packages)
                run = subprocess.Popen(["bash", "scripts/test.sh"], cwd=folder, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, start_new_session=True,
                                       preexec_fn=default_signals, env=workspace.environment(fixture))
                try:
                    deadline = time.monotonic() + 300
                    while not (fixture / "waits_started").exists() and run.poll() is None and \
                            time.monotonic() < deadline:
                        time.sleep(0.1)
                    self.assertTrue((fixture / "waits_started").exists(), "the sanitizer pass's test never ran")
                    if group:
                        os.killpg(run.pid, number)
                    else:
                        run.send_signal(number)
                    # Within the 30 s grace after which what is left gets SIGKILL.
                    self.assertEqual(run.wait(timeout=60), -number)
                    self.assertEqual(workspace.left_behind(fixture), [])
                finally:
                    run.kill()
                    run.wait()
                    workspace.kill_left_behind(fixture)


if __name__ == "__main__":
    unittest.main()
