"""What the sums of a sanitizer group say (scripts/sanitize.sh with the project's own scripts over a small colcon
workspace): a step that failed is never summed as green, also when the time budget stops the group later, and a
healthy stop is never summed as red."""
import concurrent.futures
import pathlib
import subprocess
import tempfile
import unittest

import workspace

# broken: one compile fails while another step of its build runs on (make waits for it).
BROKEN = {
    "CMakeLists.txt": """cmake_minimum_required(VERSION 3.16)
project(broken C)
add_library(bad STATIC bad.c)
add_custom_target(slow_step ALL COMMAND sh -c "touch $ENV{FIXTURE}/slow_step_started && sleep 600" VERBATIM)
""",
    "bad.c": "#error this file does not compile\n",
}
# notrun: ctest runs none of missing (its program is missing), needs_file (a required file is missing),
# uses_fixture (its fixture's set-up failed) and disabled (which is no failure); waits starts after them and runs
# until it is stopped (at once with WAITS_QUICKLY set).
NOT_RUN = {"CMakeLists.txt": r"""cmake_minimum_required(VERSION 3.16)
project(notrun NONE)
enable_testing()
add_test(NAME missing COMMAND /nonexistent/program)
add_test(NAME needs_file COMMAND sh -c "exit 0")
set_tests_properties(needs_file PROPERTIES REQUIRED_FILES /nonexistent/file)
add_test(NAME set_up COMMAND sh -c "exit 1")
set_tests_properties(set_up PROPERTIES FIXTURES_SETUP server)
add_test(NAME uses_fixture COMMAND sh -c "exit 0")
set_tests_properties(uses_fixture PROPERTIES FIXTURES_REQUIRED server)
add_test(NAME disabled COMMAND sh -c "exit 1")
set_tests_properties(disabled PROPERTIES DISABLED ON)
add_test(NAME waits COMMAND sh -c "[ -n \"$WAITS_QUICKLY\" ] && exit 0; touch $FIXTURE/waits_started; sleep 600")
set_tests_properties(waits PROPERTIES DEPENDS "missing;needs_file;uses_fixture")
"""}
# ended: dies fails at once, its ctest paused just before it ends (as the budget's pause can come between a test's
# end and ctest's reaping it), so that ctest has not logged its result when the budget stops the run; a watcher
# marks dies's end (dies then waits to be reaped).
ENDED = {"CMakeLists.txt": r"""cmake_minimum_required(VERSION 3.16)
project(ended NONE)
enable_testing()
add_test(NAME ok COMMAND sh -c "exit 0")
add_test(NAME dies COMMAND sh -c "pid=$$; (while [ \"$(cut -d ' ' -f 3 /proc/$pid/stat)\" != Z ]; do sleep 0.05; done; \
touch $FIXTURE/dies_ended) & kill -STOP $PPID; exit 1")
set_tests_properties(dies PROPERTIES DEPENDS ok)
"""}
# cut: writes runs until it is stopped, its report made but not whole.
CUT = {"CMakeLists.txt": r"""cmake_minimum_required(VERSION 3.16)
project(cut NONE)
enable_testing()
add_test(NAME ok COMMAND sh -c "exit 0")
add_test(NAME writes COMMAND sh -c "mkdir -p test_results; \
printf '<?xml version=\"1.0\"?><testsuites><testsuite name=\"writes\" tests=\"2\"><testcase name=\"a\"/><test' \
>test_results/writes.gtest.xml; touch $FIXTURE/writes_started; sleep 600")
set_tests_properties(writes PROPERTIES DEPENDS ok)
"""}

# wrapped: its tests registered as the project's ROS packages register theirs (ament_add_gtest: each goes through
# ament's runner, which writes a report of a missing result before it starts the program; GoogleTest writes its own
# only at its end). passes passes; so do ends and hangs, unless WRAPPED_FAILS is set (in the build too): then ends
# ends without a report of its own and hangs runs past its time-out of one second. waits starts after them and runs
# until it is stopped.
WRAPPED_TEST = r"""#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <string>
TEST(Wrapped, Runs)
{
  const std::string name = program_invocation_short_name;
  const bool fails = std::getenv("WRAPPED_FAILS") != nullptr;
  if (name == "ends" && fails) {
    std::_Exit(3);
  }
  if (name == "waits") {
    std::ofstream(std::string(std::getenv("FIXTURE")) + "/waits_started");
  }
  if (name == "waits" || (name == "hangs" && fails)) {
    sleep(600);
  }
}
"""
WRAPPED = {
    "CMakeLists.txt": """cmake_minimum_required(VERSION 3.16)
project(wrapped CXX)
find_package(ament_cmake REQUIRED)
find_package(ament_cmake_gtest REQUIRED)
foreach(name passes ends hangs waits)
  ament_add_gtest(${name} wrapped.cpp TIMEOUT 900)
endforeach()
if(DEFINED ENV{WRAPPED_FAILS})
  set_tests_properties(hangs PROPERTIES TIMEOUT 1)
endif()
set_tests_properties(waits PROPERTIES DEPENDS "passes;ends;hangs")
ament_package()
""",
    "package.xml": """<?xml version="1.0"?>
<package format="3"><name>wrapped</name><version>0.0.0</version><description>fixture</description>
<maintainer email="fixture@example.com">fixture</maintainer><license>MIT</license>
<buildtool_depend>ament_cmake</buildtool_depend><test_depend>ament_cmake_gtest</test_depend>
<export><build_type>ament_cmake</build_type></export></package>
""",
    "wrapped.cpp": WRAPPED_TEST,
}

STOPPED = "not run to its end (the time budget of the test command stopped its ctest run)"
ERROR = "{ws}/broken/bad.c:1:2: error: #error this file does not compile"

# (case, package, its files, environment, what the budget must come after (None: no budget): a mark and what
# colcon's log of the package's build must hold, the sums' lines (FAILED ones in any order), exit code)
CASES = [
    ("a build that failed while another step ran on, stopped by the budget", "broken", BROKEN, {},
     ("slow_step_started", "error: #error"), [f"FAILED build_address/broken: the address build failed: {ERROR}",
                           "0 passed, 1 failed, 0 skipped"], 1),
    ("the same in a build-only group", "broken", BROKEN, {"ZELVAR_SANITIZE_BUILD_ONLY": "1"},
     ("slow_step_started", "error: #error"), [f"FAILED build_address/broken: the address build failed: {ERROR}",
                           "0 passed, 1 failed, 0 skipped"], 1),
    ("tests ctest did not run, in a run the budget stopped", "notrun", NOT_RUN, {}, ("waits_started", None),
     ["FAILED build_address/notrun/missing: not run by ctest (Unable to find executable)",
      "FAILED build_address/notrun/needs_file: not run by ctest (Unable to find required file)",
      "FAILED build_address/notrun/set_up",
      "FAILED build_address/notrun/uses_fixture: not run by ctest (Failed test dependencies)",
      f"LEFT OUT build_address/notrun/waits: {STOPPED}", "0 passed, 4 failed, 1 skipped"], 1),
    ("tests ctest did not run, in a run to its end", "notrun", NOT_RUN, {"WAITS_QUICKLY": "1"}, None,
     ["FAILED build_address/notrun/missing: not run by ctest (Unable to find executable)",
      "FAILED build_address/notrun/needs_file: not run by ctest (Required Files Missing)",
      "FAILED build_address/notrun/set_up",
      "FAILED build_address/notrun/uses_fixture: not run by ctest (Fixture dependency failed)",
      "1 passed, 4 failed, 1 skipped"], 1),
    ("a test that ended failing before the stop, not yet logged by ctest", "ended", ENDED, {}, ("dies_ended", None),
     ["FAILED build_address/ended/dies", "1 passed, 1 failed, 0 skipped"], 1),
    ("a report the stop cut short", "cut", CUT, {}, ("writes_started", None),
     [f"LEFT OUT build_address/cut/writes: {STOPPED}", "1 passed, 0 failed, 0 skipped"], 0),
    ("a wrapped test stopped during its run, its runner's report of a missing result written before", "wrapped",
     WRAPPED, {}, ("waits_started", None),
     [f"LEFT OUT build_address/wrapped/waits: {STOPPED}", "3 passed, 0 failed, 0 skipped"], 0),
    ("wrapped tests that ended without a report of their own before the stop, or ran past their time-out",
     "wrapped", WRAPPED, {"WRAPPED_FAILS": "1"}, ("waits_started", None),
     ["FAILED build_address/wrapped/ends: 1 case(s)", "FAILED build_address/wrapped/hangs: 1 case(s)",
      f"LEFT OUT build_address/wrapped/waits: {STOPPED}", "1 passed, 2 failed, 0 skipped"], 1),
]


def run_case(folder, package, files, env, mark):
    """sanitize.sh on `package` in a workspace of its own in `folder`, under a budget that runs out after `mark`
    (none when it is None; a budget that runs out before the mark, on a slow machine, is tried again, longer): the
    sums' lines (FAILED and LEFT OUT ones sorted), the exit code, the output, whether the budget came after the mark,
    and the processes left behind."""
    fixture = workspace.make(folder, {package: files})
    try:
        for budget in (20, 45, 120) if mark else (None,):
            picked, sums, code, output = workspace.sanitize(folder, fixture, [package], budget, **env)
            log = pathlib.Path(folder) / "log_address/latest_build" / package / "stdout_stderr.log"
            after_mark = mark is None or ((fixture / mark[0]).exists() and "stopped by the time budget" in output
                                          and (mark[1] is None or mark[1] in log.read_text(errors="replace")))
            if after_mark:
                break
        return sorted(picked) + sums, code, output, after_mark, workspace.left_behind(fixture)
    finally:
        workspace.kill_left_behind(fixture)


class SanitizerSumsTest(unittest.TestCase):
    def test_each_step_is_summed_as_it_ended(self):
        with tempfile.TemporaryDirectory() as folder:
            folders = [pathlib.Path(folder) / str(i) for i in range(len(CASES))]
            for each in folders:
                each.mkdir()
            # Side by side: the cases wait mostly on their budgets.
            with concurrent.futures.ThreadPoolExecutor(len(CASES)) as pool:
                runs = list(pool.map(lambda each, case: run_case(each, *case[1:5]), folders, CASES))
            for each, (case, _, _, _, mark, expected, rc), (lines, code, output, after_mark, left) in zip(
                    folders, CASES, runs):
                with self.subTest(case):
                    self.assertTrue(after_mark, f"the budget never ran out after {mark}:\n{output}")
                    expected = [line.format(ws=each) for line in expected]
                    self.assertEqual((lines, code), (sorted(expected[:-1]) + expected[-1:], rc), output)
                    self.assertEqual(left, [])

    def test_the_command_sums_every_failed_step(self):
        # zelvar_jmk's test missing does not run in any pass; broken_lib, under zelvar_hardware, fails to build under
        # ThreadSanitizer alone (in the build-only group of the libraries).
        cmake = "cmake_minimum_required(VERSION 3.16)\nproject({} NONE)\nenable_testing()\n"
        manifest = """<?xml version="1.0"?>
<package format="3"><name>{}</name><version>0.0.0</version><description>fixture</description>
<maintainer email="fixture@example.com">fixture</maintainer><license>MIT</license>{}
<export><build_type>cmake</build_type></export></package>
"""
        packages = {
            "zelvar_jmk": {"CMakeLists.txt": cmake.format("zelvar_jmk") + "add_test(NAME ok COMMAND sh -c \"exit 0\")\n"
                           "add_test(NAME missing COMMAND /nonexistent/program)\n"},
            "zelvar_jmk_sim": {"CMakeLists.txt": cmake.format("zelvar_jmk_sim")},
            "zelvar_gripper": {"CMakeLists.txt": cmake.format("zelvar_gripper")},
            "zelvar_hardware": {"CMakeLists.txt": cmake.format("zelvar_hardware"),
                                "package.xml": manifest.format("zelvar_hardware", "<depend>broken_lib</depend>")},
            "broken_lib": {"CMakeLists.txt": "cmake_minimum_required(VERSION 3.16)\nproject(broken_lib C)\n"
                           "if(ZELVAR_SANITIZER STREQUAL \"thread\")\n  add_library(bad STATIC bad.c)\nendif()\n",
                           "bad.c": "#error this file does not compile\n",
                           "package.xml": manifest.format("broken_lib", "")},
        }
        with tempfile.TemporaryDirectory() as folder:
            fixture = workspace.make(folder, dict(workspace.TEST_COMMAND_STAND_INS, **packages))
            try:
                run = subprocess.run(["bash", "scripts/test.sh"], cwd=folder, capture_output=True, text=True,
                                     timeout=600, env=workspace.environment(fixture))
                self.assertIn("sanitizer pass (thread): build failed: (the ROS libraries under them)",
                              run.stdout.splitlines(), run.stdout)
                lines = run.stdout[run.stdout.rindex("--- all runs"):].splitlines()[1:]
                missing = "missing: not run by ctest (Unable to find executable)"
                self.assertEqual((sorted(lines[:-1]), lines[-1], run.returncode), (sorted([
                    f"FAILED zelvar_jmk/{missing}", f"FAILED build_address/zelvar_jmk/{missing}",
                    f"FAILED build_thread/zelvar_jmk/{missing}",
                    f"FAILED build_thread/broken_lib: the thread build failed: {ERROR.format(ws=folder)}".replace(
                        "/broken/", "/broken_lib/")]), "4 passed, 4 failed, 0 skipped", 1), run.stdout + run.stderr)
            finally:
                workspace.kill_left_behind(fixture)


if __name__ == "__main__":
    unittest.main()
