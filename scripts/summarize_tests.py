#!/usr/bin/python3
"""Sums the results of the last `colcon test` runs as "N passed, N failed, N skipped".

GoogleTest reports (test_results/**/*.gtest.xml) count one per test case. A ctest test without such a report (a
script, a benchmark smoke run) counts as one case, and a ctest test that failed although its report shows no
failure (it crashed or timed out after writing it) counts as one failure more. A test that ctest did not run (its
program or a required file missing, a fixture's set-up failed: "Not Run") counts as failed. A report that does not
parse counts as one failure, unless it is the report of a test the time budget stopped during its run (the stop cut
its writing short): that test is left out. The report of a failed sanitizer build (sanitize_build.gtest.xml, written
by scripts/sanitize.sh) counts as one failure and is named with its message: the package and its first error.

A ctest run that did not reach its end leaves no Test.xml; its log (Testing/Temporary/LastTest_*.log.tmp) holds each
test that ran to its end, passed or failed, its own time-out included. Those count. A test it does not hold was
stopped during its run or never started:
- when the run was stopped by the time budget of the test command (scripts/within_budget.py marked it in its build
  folder, Testing/Temporary/TimeBudgetStop), it is left out of the sums and named ("LEFT OUT ..."), unless it wrote
  a report with a failure before the stop: that failure counts;
- otherwise (ctest was killed from outside, interrupted or crashed) it counts as failed, and so does each failure of
  its report.
A run is never taken for one the budget stopped without that mark. ament's runner (run_test.py, through which
ament_add_gtest runs each test of the ROS packages) writes a report of a missing result before it starts the test's
program and puts the program's report or output in its place once the program has ended: for a test that did not run
to its end, that report is no report of the test's (left out when the budget stopped the run, one failure when its
ctest run ended early); a test that ended with it (its program left no report, or ran past its time-out, and the
runner was ended with it) counts it as one failure.
"""
import pathlib
import re
import sys
import xml.etree.ElementTree as ET


BUILD_REPORT = "sanitize_build"


def gtest_counts(path):
    """Passed, failed and skipped cases of a report, or None when its XML is not whole."""
    passed = failed = skipped = 0
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError:
        return None
    for case in root.iter("testcase"):
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
        elif case.get("status") == "notrun" or case.get("result") == "skipped" or case.find("skipped") is not None:
            skipped += 1
        else:
            passed += 1
    return passed, failed, skipped


def ctest_names(folder):
    """The tests ctest runs in a build folder, in its order (CTestTestfile.cmake and the folders it names)."""
    names = []
    testfile = folder / "CTestTestfile.cmake"
    if not testfile.is_file():
        return names
    for line in testfile.read_text(errors="replace").splitlines():
        test = re.match(r'add_test\((?:\[(=*)\[(.+?)\]\1\]|"([^"]+)"|([^\s)]+))', line)
        if test:
            names.append(test.group(2) or test.group(3) or test.group(4))
        for sub in re.findall(r'"([^"]+)"', line) if line.startswith("subdirs(") else []:
            names += ctest_names(folder / sub)
    return names


# Written by scripts/within_budget.py into the build folder of each ctest run it stops: the run's log, then (once the
# run has ended) the time of the stop in the file system's nanoseconds.
BUDGET_MARK = "Testing/Temporary/TimeBudgetStop"
EARLY = "its ctest run ended early, not stopped by the time budget: ctest was killed, interrupted or crashed"


def budget_stop(package, log):
    """The time (ns) at which the time budget stopped the run that `log` belongs to, or None when it did not: the
    mark names that log, and the log was not written after the mark was completed."""
    mark = package / BUDGET_MARK
    try:
        lines = mark.read_text().splitlines()
        if len(lines) == 2 and lines[0] == log.name and log.stat().st_mtime_ns <= mark.stat().st_mtime_ns:
            return int(lines[1])
    except (OSError, ValueError):
        pass
    return None


# ament's runner (run_test.py of ament_cmake_test, through which ament_add_gtest runs each test of the ROS packages)
# writes a report of one missing result with this message before it starts the test's program, so that a program
# that leaves no report fails; once the program has ended, the runner puts the program's report or its output in
# its place. Stopped during the program's run, the runner leaves it as it was: no result of the test's.
RUNNER_PLACEHOLDER = "The test did not generate a result file."


def runner_placeholder(path):
    """Whether a report is the one ament's runner writes before it starts the test's program."""
    try:
        cases = list(ET.parse(path).getroot().iter("testcase"))
    except ET.ParseError:
        return False
    return len(cases) == 1 and cases[0].get("name", "").endswith(".missing_result") and \
        [(child.tag, child.get("message")) for child in cases[0]] == [("error", RUNNER_PLACEHOLDER)]


def first_failure(path):
    """The message of a report's first failure."""
    try:
        failure = ET.parse(path).getroot().find(".//failure")
    except ET.ParseError:
        return None
    return None if failure is None else failure.get("message")


def logged_results(log):
    """The results a ctest log holds, name: "passed" | "failed" | "skipped" | ("notrun", why). ctest writes each
    test's entry once the test has ended, and "Test Passed." for one it did not run: that one has no start time, and
    the line before its entry says why ("Unable to find executable: ..."), unless it was disabled."""
    results, name, why, started = {}, None, None, True
    for line in log.read_text(errors="replace").splitlines():
        entry = re.match(r"\d+/\d+ Testing: (.+)$", line)
        if entry:
            name, started = entry.group(1), True
        elif name is None:
            if line.strip() and not line.startswith(("-", "Start testing:", "End testing:", '"')):
                why = line
        elif line == f'"{name}" start time: ':
            started = False
        elif line in ("Test Passed.", "Test Failed."):
            if not started:
                # Without a reason, a disabled test (the DISABLED property), which ctest does not count as failed.
                results[name] = ("notrun", why.split(":")[0]) if why else "skipped"
            else:
                results[name] = "passed" if line == "Test Passed." else "failed"
            name, why = None, None
    return results


def last_ctest_run(package):
    """The last ctest run's tests that ran to their end, name: "passed" | "failed" | "skipped" | ("notrun", why),
    and how that run ended: None at its end, else the time (ns) the time budget stopped it, or "early" for any other
    end."""
    def newest(pattern):
        return max(package.glob(pattern), key=lambda p: p.stat().st_mtime, default=None)

    done, stopped = newest("Testing/*/Test.xml"), newest("Testing/Temporary/LastTest_*.log.tmp")
    ctest = {}
    if stopped is not None and (done is None or stopped.stat().st_mtime > done.stat().st_mtime):
        ctest = logged_results(stopped)
        stop = budget_stop(package, stopped)
        return ctest, "early" if stop is None else stop
    if done is not None:
        for test in ET.parse(done).getroot().iter("Test"):
            if test.get("Status") in ("passed", "failed"):
                ctest[test.findtext("Name")] = test.get("Status")
            elif test.get("Status") == "notrun":
                why = [m.findtext("Value") or "" for m in test.iter("NamedMeasurement")
                       if m.get("name") == "Completion Status"] or [""]
                # ctest counts a disabled test and one that asked to be skipped (SKIP_RETURN_CODE=...,
                # SKIP_REGULAR_EXPRESSION_MATCHED) as not run but not failed.
                skipped = why[0] == "Disabled" or why[0].startswith("SKIP_")
                ctest[test.findtext("Name")] = "skipped" if skipped else ("notrun", why[0] or "ctest did not run it")
    return ctest, None


def count(build_base, packages=None):
    """Sums one build folder's results, of the named packages only when `packages` is given; also the tests that
    the time budget left out."""
    passed = failed = skipped = 0
    details, left_out = [], []
    base = pathlib.Path(build_base)
    if not base.is_dir():
        return passed, failed, skipped, details, left_out
    for package in sorted(p for p in base.iterdir() if p.is_dir()):
        if packages is not None and package.name not in packages:
            continue
        reports, written, paths = {}, {}, {}
        for xml in package.glob("test_results/**/*.xml"):
            name = xml.name.split(".")[0]
            reports[name], written[name], paths[name] = gtest_counts(xml), xml.stat().st_mtime_ns, xml
        ctest, stop = last_ctest_run(package)
        where = f"{base.name}/{package.name}" if base.name != "build" else package.name
        unfinished = [name for name in ctest_names(package) if name not in ctest] if stop is not None else []
        for name, counts in list(reports.items()):
            if name in unfinished and runner_placeholder(paths[name]):
                # Written before the test's program started: the test reported nothing.
                del reports[name]
                continue
            if counts is None:
                # The budget's stop cut the report of a test it stopped: left out with its test.
                if name in unfinished and stop != "early":
                    del reports[name]
                    continue
                counts = reports[name] = (0, 1, 0)
            p, f, s = counts
            if name == BUILD_REPORT:
                passed, failed, skipped = passed + p, failed + f, skipped + s
                details.append(f"FAILED {where}: {first_failure(paths[name])}")
                continue
            if name in unfinished:
                # A failure reported before the budget's stop counts; the report of a test it stopped does not.
                if not f or (stop != "early" and written[name] >= stop):
                    continue
                passed, failed, skipped = passed + p, failed + f, skipped + s
                why = EARLY if stop == "early" else "reported before the time budget stopped its run"
                details.append(f"FAILED {where}/{name}: {f} case(s), not run to its end ({why})")
                unfinished.remove(name)
            elif name in ctest or not (ctest or stop):
                passed, failed, skipped = passed + p, failed + f, skipped + s
                if f:
                    details.append(f"FAILED {where}/{name}: {f} case(s)")
        for name in unfinished:
            if stop == "early":
                failed += 1
                details.append(f"FAILED {where}/{name}: not run to its end ({EARLY})")
            else:
                left_out.append(f"{where}/{name}")
        for name, status in ctest.items():
            report = reports.get(name)
            if isinstance(status, tuple):
                failed += 1
                details.append(f"FAILED {where}/{name}: not run by ctest ({status[1]})")
            elif report is None:
                if status == "passed":
                    passed += 1
                elif status == "skipped":
                    skipped += 1
                else:
                    failed += 1
                    details.append(f"FAILED {where}/{name}")
            elif status == "failed" and report[1] == 0:
                failed += 1
                details.append(f"FAILED {where}/{name}: the process failed after its report")
    return passed, failed, skipped, details, left_out


def main(folders):
    """Each argument is a build folder, or FOLDER:pkg,pkg for some of its packages; the sums cover them all. With
    --left-out first, prints only the tests that the time budget left out, on one line."""
    only_left_out = bool(folders) and folders[0] == "--left-out"
    if only_left_out:
        folders = folders[1:]
    passed = failed = skipped = 0
    details, left_out = [], []
    for argument in folders or ["build"]:
        folder, _, names = argument.partition(":")
        p, f, s, d, o = count(folder, set(names.split(",")) if names else None)
        passed, failed, skipped = passed + p, failed + f, skipped + s
        details += d
        left_out += o
    if only_left_out:
        print(" ".join(left_out))
        return 0
    for line in details:
        print(line)
    for name in left_out:
        print(f"LEFT OUT {name}: not run to its end (the time budget of the test command stopped its ctest run)")
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
