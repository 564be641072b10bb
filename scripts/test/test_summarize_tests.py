"""The sums of scripts/summarize_tests.py over real ctest runs: one stopped the way the time budget stops a sanitizer
group (SIGINT to ctest's process group while a test runs), and one run to its end after it in the same folder."""
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import summarize_tests  # noqa: E402

REPORT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuites><testsuite name="{0}" tests="{1}">{2}</testsuite></testsuites>"""

# passes: a report of two passing cases. fails: exit code 1 at once. hangs: runs past its own time-out. cut: runs
# until the budget stops it and then writes a report of a missing result (what ament's runner leaves); with
# CUT_QUICKLY set it passes at once. never_started: waits for cut.
PROJECT = r"""cmake_minimum_required(VERSION 3.16)
project(fixture NONE)
enable_testing()
set(S ${CMAKE_SOURCE_DIR})
add_test(NAME passes COMMAND sh -c "mkdir -p test_results && cp ${S}/passes.xml test_results/passes.gtest.xml")
add_test(NAME fails COMMAND sh -c "exit 1")
add_test(NAME hangs COMMAND sh -c "sleep 60")
set_tests_properties(hangs PROPERTIES TIMEOUT 1)
add_test(NAME cut COMMAND sh -c "[ -n \"$CUT_QUICKLY\" ] && exit 0; \
trap \"cp ${S}/missing.xml test_results/cut.gtest.xml; exit 1\" INT; touch cut_started; sleep 60")
add_test(NAME never_started COMMAND sh -c "exit 0")
set_tests_properties(never_started PROPERTIES DEPENDS cut)
"""


class StoppedRunTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.base = pathlib.Path(self.dir.name) / "build_address"
        self.package = self.base / "pkg"
        source = pathlib.Path(self.dir.name) / "src"
        source.mkdir()
        (source / "passes.xml").write_text(REPORT.format("passes", 2, '<testcase name="a"/><testcase name="b"/>'))
        (source / "missing.xml").write_text(REPORT.format(
            "cut", 1, '<testcase name="cut"><failure message="The test did not generate a result file."/></testcase>'))
        (source / "CMakeLists.txt").write_text(PROJECT)
        subprocess.run(["cmake", "-S", source, "-B", self.package], check=True, stdout=subprocess.DEVNULL)
        self.ctest = ["ctest", "-D", "ExperimentalTest", "--no-compress-output", "-j", "2"]

    def tearDown(self):
        self.dir.cleanup()

    def stopped_run(self):
        """ctest until passes, fails and hangs have ended and cut runs; then SIGINT to its process group."""
        run = subprocess.Popen(self.ctest, cwd=self.package, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            logs = list(self.package.glob("Testing/Temporary/LastTest_*.log.tmp"))
            ended = logs[0].read_text().count("\n----------------------------------------------------------\n\n") \
                if logs else 0
            if ended >= 3 and (self.package / "cut_started").exists():
                break
            time.sleep(0.05)
        os.killpg(run.pid, signal.SIGINT)
        self.assertNotEqual(run.wait(timeout=30), 0)
        # cut writes its report once its sleep has ended too, maybe after ctest.
        report = self.package / "test_results/cut.gtest.xml"
        deadline = time.monotonic() + 30
        while not report.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(report.exists(), "cut left no report")

    def test_a_stopped_run_counts_what_ended_and_leaves_out_what_it_stopped(self):
        self.stopped_run()
        passed, failed, skipped, details, left_out = summarize_tests.count(self.base)
        # The two cases of passes; fails and hangs (its own time-out before the stop) failed; cut's report of a
        # missing result does not count.
        self.assertEqual((passed, failed, skipped), (2, 2, 0), details)
        self.assertEqual(sorted(details), ["FAILED build_address/pkg/fails", "FAILED build_address/pkg/hangs"])
        self.assertEqual(left_out, ["build_address/pkg/cut", "build_address/pkg/never_started"])

    def test_a_run_to_its_end_after_a_stopped_one_counts_as_a_whole(self):
        self.stopped_run()
        subprocess.run(self.ctest, cwd=self.package, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=dict(os.environ, CUT_QUICKLY="1"))
        (self.package / "test_results/cut.gtest.xml").unlink()
        passed, failed, skipped, details, left_out = summarize_tests.count(self.base)
        self.assertEqual((passed, failed, skipped, left_out), (4, 2, 0, []), details)


if __name__ == "__main__":
    unittest.main()
