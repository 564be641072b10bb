"""A sanitizer group that the time budget stops (scripts/sanitize.sh with the project's own scripts over a small
colcon workspace of two packages): one package's ctest is killed by one of its tests, then the budget stops the
other's while a test runs. Whatever SIGINT's disposition the command inherits, the killed run's unfinished tests
count as failed and the group fails; the stopped test gets the budget's SIGINT and is left out."""
import pathlib
import shutil
import tempfile
import unittest

import workspace

# killed: ok passes, then killer sends SIGKILL to its ctest (what the kernel's out-of-memory killer or a test that
# kills its parent does), so after never starts. stopped: ok passes, waits runs until it is stopped.
PACKAGES = {
    "killed": r"""cmake_minimum_required(VERSION 3.16)
project(killed NONE)
enable_testing()
add_test(NAME ok COMMAND sh -c "exit 0")
add_test(NAME killer COMMAND sh -c "touch $FIXTURE/killer_ran; kill -KILL $PPID")
set_tests_properties(killer PROPERTIES DEPENDS ok)
add_test(NAME after COMMAND sh -c "exit 0")
set_tests_properties(after PROPERTIES DEPENDS killer)
""",
    "stopped": r"""cmake_minimum_required(VERSION 3.16)
project(stopped NONE)
enable_testing()
add_test(NAME ok COMMAND sh -c "exit 0")
add_test(NAME waits COMMAND sh -c "trap \"touch $FIXTURE/waits_interrupted; exit 1\" INT; \
touch $FIXTURE/waits_started; sleep 600")
set_tests_properties(waits PROPERTIES DEPENDS ok)
""",
}
IGNORING = ["bash", "-c", 'trap "" INT; exec "$@"', "ignoring"]


class SanitizerGroupBudgetTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.workspace = pathlib.Path(self.dir.name)
        self.fixture = workspace.make(self.workspace, {name: {"CMakeLists.txt": project}
                                                       for name, project in PACKAGES.items()})

    def tearDown(self):
        workspace.kill_left_behind(self.fixture)
        self.dir.cleanup()

    def sanitize(self, prefix, budget, *packages):
        """sanitize.sh on `packages` under `budget`, started by `prefix`; the sums' lines, its exit code and
        output."""
        shutil.rmtree(self.fixture, ignore_errors=True)
        self.fixture.mkdir()
        picked, sums, rc, output = workspace.sanitize(self.workspace, self.fixture, packages, budget, prefix)
        return picked + sums, rc, output

    def group(self, prefix):
        """sanitize.sh on both packages, started by `prefix`, under a budget that runs out while waits runs (a
        budget that runs out before, on a slow machine, is tried again, longer); the sums' lines and its exit code."""
        for budget in (12, 30, 90, 240):
            lines, rc, output = self.sanitize(prefix, budget, "killed", "stopped")
            if "during the tests" in output and (self.fixture / "killer_ran").exists() and \
                    (self.fixture / "waits_started").exists():
                return lines, rc
        self.fail(f"the budget never ran out while waits ran:\n{output}")

    def test_a_killed_ctest_fails_the_group_that_the_budget_stopped_later(self):
        early = "not run to its end (its ctest run ended early, not stopped by the time budget: ctest was killed, " \
                "interrupted or crashed)"
        for name, prefix in (("inherited defaults", []), ("SIGINT ignored", IGNORING)):
            with self.subTest(name):
                lines, rc = self.group(prefix)
                self.assertEqual(lines, [f"FAILED build_address/killed/killer: {early}",
                                         f"FAILED build_address/killed/after: {early}",
                                         "LEFT OUT build_address/stopped/waits: not run to its end (the time budget "
                                         "of the test command stopped its ctest run)",
                                         "2 passed, 2 failed, 0 skipped"])
                self.assertEqual(rc, 1)
                self.assertTrue((self.fixture / "waits_interrupted").exists(), "the budget's SIGINT did not arrive")


if __name__ == "__main__":
    unittest.main()
