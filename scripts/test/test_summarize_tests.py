"""The sums of scripts/summarize_tests.py over real ctest runs: stopped by the time budget of the test command
(scripts/within_budget.py, which marks the runs it stops), ended early by anything else (a kill from inside or from
outside), and run to their end after a stopped one in the same folder; whatever SIGINT's disposition the tests
inherit."""
import contextlib
import io
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SCRIPTS = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SCRIPTS))
import summarize_tests  # noqa: E402

REPORT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuites><testsuite name="{0}" tests="{1}">{2}</testsuite></testsuites>"""

# passes: a report of two passing cases. fails: exit code 1 at once. hangs: runs past its own time-out. With
# NO_FAILURES set, fails and hangs pass at once. cut starts once those three have ended and runs until it is
# stopped; it first writes the report of a missing result that ament's runner writes before it starts a test's
# program (and leaves as it is when it is stopped). With CUT_REPORTS set it then writes a report of a passing and a
# failing case, with CUT_KILLS=SIG it then sends SIG to its ctest and ends; with CUT_QUICKLY set it passes at once.
# never_started waits for cut.
PROJECT = r"""cmake_minimum_required(VERSION 3.16)
project(fixture NONE)
enable_testing()
set(S ${CMAKE_SOURCE_DIR})
add_test(NAME passes COMMAND sh -c "mkdir -p test_results && cp ${S}/passes.xml test_results/passes.gtest.xml")
add_test(NAME fails COMMAND sh -c "[ -n \"$NO_FAILURES\" ] || exit 1")
add_test(NAME hangs COMMAND sh -c "[ -n \"$NO_FAILURES\" ] || sleep 60")
set_tests_properties(hangs PROPERTIES TIMEOUT 1)
add_test(NAME cut COMMAND sh -c "[ -n \"$CUT_QUICKLY\" ] && exit 0; mkdir -p test_results; \
cp ${S}/missing.xml test_results/cut.gtest.xml; \
[ -n \"$CUT_REPORTS\" ] && cp ${S}/failing.xml test_results/cut.gtest.xml; \
[ -n \"$CUT_KILLS\" ] && { touch cut_started; kill -$CUT_KILLS $PPID; exit 0; }; \
touch cut_started; sleep 600")
set_tests_properties(cut PROPERTIES DEPENDS "passes;fails;hangs")
add_test(NAME never_started COMMAND sh -c "exit 0")
set_tests_properties(never_started PROPERTIES DEPENDS cut)
"""

EARLY = f"not run to its end ({summarize_tests.EARLY})"
# What ament's runner (run_test.py of ament_cmake_test) writes before it starts the program of cut.
RUNNER_PLACEHOLDER = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="pkg" tests="1" failures="0" time="0.000" errors="1" skipped="0">
  <testcase classname="pkg" name="cut.gtest.missing_result" time="0.000">
    <error message="The test did not generate a result file."/>
  </testcase>
</testsuite>
"""


def default_signals():
    signal.signal(signal.SIGINT, signal.SIG_DFL)


class StoppedRunTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.base = pathlib.Path(self.dir.name) / "build_address"
        self.package = self.base / "pkg"
        source = pathlib.Path(self.dir.name) / "src"
        source.mkdir()
        (source / "passes.xml").write_text(REPORT.format("passes", 2, '<testcase name="a"/><testcase name="b"/>'))
        (source / "missing.xml").write_text(RUNNER_PLACEHOLDER)
        (source / "failing.xml").write_text(REPORT.format(
            "cut", 2, '<testcase name="a"/><testcase name="b"><failure message="b failed"/></testcase>'))
        (source / "CMakeLists.txt").write_text(PROJECT)
        subprocess.run(["cmake", "-S", source, "-B", self.package], check=True, stdout=subprocess.DEVNULL)
        self.ctest = ["ctest", "-D", "ExperimentalTest", "--no-compress-output", "-j", "2"]
        self.groups = []

    def tearDown(self):
        for group in self.groups:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(group, signal.SIGKILL)
        self.dir.cleanup()

    def start(self, command, restore=True, **env):
        """Starts `command` in the package's folder, in a session of its own, SIGINT at its default unless `restore`
        is false (then as this test has it)."""
        run = subprocess.Popen(command, cwd=self.package, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=dict(os.environ, **env), start_new_session=True,
                               preexec_fn=default_signals if restore else None)
        self.groups.append(run.pid)
        return run

    def wait_for(self, path, what):
        deadline = time.monotonic() + 30
        while not path.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(path.exists(), what)

    def stopped_run(self, **env):
        """ctest under the time budget of the test command, stopped while cut runs (passes, fails and hangs have
        ended then). A budget that runs out before cut has started (a slow machine) is tried again, longer."""
        for budget in (3, 10, 40, 120):
            budgeted = [sys.executable, str(SCRIPTS / "within_budget.py"), str(budget)] + self.ctest
            self.assertEqual(self.start(budgeted, restore=False, **env).wait(timeout=budget + 60), 124)
            if (self.package / "cut_started").exists():
                break
            subprocess.run(["rm", "-rf", "test_results", "Testing"], cwd=self.package, check=True)

    def killed_run(self, **env):
        """ctest killed from outside (SIGKILL to it alone) while cut runs."""
        run = self.start(self.ctest, **env)
        self.wait_for(self.package / "cut_started", "cut did not start")
        run.kill()
        run.wait(timeout=30)

    def sums(self):
        """What the sums print, and their exit code, run alone on the build folder."""
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            rc = summarize_tests.main([str(self.base)])
        return printed.getvalue().splitlines(), rc

    def test_a_stopped_run_counts_what_ended_and_leaves_out_what_it_stopped(self):
        self.stopped_run()
        passed, failed, skipped, details, left_out = summarize_tests.count(self.base)
        # The two cases of passes; fails and hangs (its own time-out before the stop) failed; the report of a
        # missing result that the runner wrote before cut started does not count.
        self.assertEqual((passed, failed, skipped), (2, 2, 0), details)
        self.assertEqual(sorted(details), ["FAILED build_address/pkg/fails", "FAILED build_address/pkg/hangs"])
        self.assertEqual(left_out, ["build_address/pkg/cut", "build_address/pkg/never_started"])

    def test_a_failure_reported_before_the_budget_stopped_its_test_counts(self):
        self.stopped_run(CUT_REPORTS="1")
        passed, failed, skipped, details, left_out = summarize_tests.count(self.base)
        self.assertEqual((passed, failed, skipped), (3, 3, 0), details)
        self.assertIn("FAILED build_address/pkg/cut: 1 case(s), not run to its end (reported before the time budget "
                      "stopped its run)", details)
        self.assertEqual(left_out, ["build_address/pkg/never_started"])

    def test_a_run_stopped_with_sigint_ignored_by_whoever_started_it_is_stopped_all_the_same(self):
        # What a program started in the background by a non-interactive shell inherits.
        previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
        try:
            self.stopped_run()
        finally:
            signal.signal(signal.SIGINT, previous)
        passed, failed, skipped, details, left_out = summarize_tests.count(self.base)
        self.assertEqual((passed, failed, skipped), (2, 2, 0), details)
        self.assertEqual(left_out, ["build_address/pkg/cut", "build_address/pkg/never_started"])

    def test_a_run_its_test_ended_early_counts_what_did_not_end_as_failed(self):
        # (what cut does, passed, failed): its own report counts as it stands.
        cases = [({"CUT_KILLS": "KILL"}, 2, 4), ({"CUT_KILLS": "TERM"}, 2, 4), ({"CUT_KILLS": "INT"}, 2, 4),
                 ({"CUT_KILLS": "KILL", "CUT_REPORTS": "1"}, 3, 4)]
        for env, passed, failed in cases:
            with self.subTest(**env):
                subprocess.run(["rm", "-rf", "test_results", "Testing", "cut_started"], cwd=self.package, check=True)
                self.assertNotEqual(self.start(self.ctest, **env).wait(timeout=60), 0)
                counted = summarize_tests.count(self.base)
                self.assertEqual(counted[:3], (passed, failed, 0), counted[3])
                cut = ("FAILED build_address/pkg/cut: 1 case(s), " + EARLY if "CUT_REPORTS" in env
                       else f"FAILED build_address/pkg/cut: {EARLY}")
                self.assertEqual(sorted(counted[3]), [cut, "FAILED build_address/pkg/fails",
                                                      "FAILED build_address/pkg/hangs",
                                                      f"FAILED build_address/pkg/never_started: {EARLY}"])
                self.assertEqual(counted[4], [])

    def test_the_sums_alone_on_a_run_killed_from_outside_count_its_unfinished_tests_as_failed(self):
        self.killed_run(NO_FAILURES="1")
        lines, rc = self.sums()
        self.assertEqual(lines, [f"FAILED build_address/pkg/cut: {EARLY}",
                                 f"FAILED build_address/pkg/never_started: {EARLY}", "4 passed, 2 failed, 0 skipped"])
        self.assertEqual(rc, 1)

    def test_the_mark_of_a_stop_by_the_budget_does_not_cover_a_later_run_killed_from_outside(self):
        self.stopped_run()
        (self.package / "cut_started").unlink()
        self.killed_run(NO_FAILURES="1")
        lines, rc = self.sums()
        self.assertEqual(lines[-1], "4 passed, 2 failed, 0 skipped")
        self.assertEqual(rc, 1)

    def test_a_run_to_its_end_after_a_stopped_one_counts_as_a_whole(self):
        self.stopped_run()
        self.start(self.ctest, CUT_QUICKLY="1").wait(timeout=60)
        (self.package / "test_results/cut.gtest.xml").unlink()
        passed, failed, skipped, details, left_out = summarize_tests.count(self.base)
        self.assertEqual((passed, failed, skipped, left_out), (4, 2, 0, []), details)


if __name__ == "__main__":
    unittest.main()
