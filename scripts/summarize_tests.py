#!/usr/bin/python3
"""Sums the results of the last `colcon test` runs as "N passed, N failed, N skipped".

GoogleTest reports (test_results/**/*.gtest.xml) count one per test case. A ctest test without such a report (a
script, a benchmark smoke run) counts as one case, and a ctest test that failed although its report shows no
failure (it crashed or timed out after writing it) counts as one failure more.

A ctest run that was stopped before its end (the time budget of scripts/test.sh) leaves no Test.xml; its log
(Testing/Temporary/LastTest_*.log.tmp) holds each test that ran to its end, passed or failed, its own time-out
included. Those count; a test it does not hold was stopped during its run or never started: it is left out of the
sums (whatever report the stop left behind) and named.
"""
import pathlib
import re
import sys
import xml.etree.ElementTree as ET


def gtest_counts(path):
    passed = failed = skipped = 0
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError:
        return 0, 1, 0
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


def last_ctest_run(package):
    """The last ctest run's tests that ran to their end, name: "passed" | "failed", and whether that run was stopped
    before its end."""
    def newest(pattern):
        return max(package.glob(pattern), key=lambda p: p.stat().st_mtime, default=None)

    done, stopped = newest("Testing/*/Test.xml"), newest("Testing/Temporary/LastTest_*.log.tmp")
    ctest = {}
    if stopped is not None and (done is None or stopped.stat().st_mtime > done.stat().st_mtime):
        name = None
        for line in stopped.read_text(errors="replace").splitlines():
            started = re.match(r"\d+/\d+ Testing: (.+)$", line)
            if started:
                name = started.group(1)
            elif name is not None and line in ("Test Passed.", "Test Failed."):
                ctest[name] = "passed" if line == "Test Passed." else "failed"
                name = None
        return ctest, True
    if done is not None:
        for test in ET.parse(done).getroot().iter("Test"):
            if test.get("Status") in ("passed", "failed"):
                ctest[test.findtext("Name")] = test.get("Status")
    return ctest, False


def count(build_base, packages=None):
    """Sums one build folder's results, of the named packages only when `packages` is given; also the tests a
    stopped run left out."""
    passed = failed = skipped = 0
    details, left_out = [], []
    base = pathlib.Path(build_base)
    if not base.is_dir():
        return passed, failed, skipped, details, left_out
    for package in sorted(p for p in base.iterdir() if p.is_dir()):
        if packages is not None and package.name not in packages:
            continue
        reports = {}
        for xml in package.glob("test_results/**/*.xml"):
            name = xml.name.split(".")[0]
            reports[name] = gtest_counts(xml)
        ctest, stopped = last_ctest_run(package)
        where = f"{base.name}/{package.name}" if base.name != "build" else package.name
        if stopped:
            left_out += [f"{where}/{name}" for name in ctest_names(package) if name not in ctest]
        for name, (p, f, s) in reports.items():
            if name in ctest or not (ctest or stopped):
                passed, failed, skipped = passed + p, failed + f, skipped + s
                if f:
                    details.append(f"FAILED {where}/{name}: {f} case(s)")
        for name, status in ctest.items():
            report = reports.get(name)
            if report is None:
                if status == "passed":
                    passed += 1
                else:
                    failed += 1
                    details.append(f"FAILED {where}/{name}")
            elif status == "failed" and report[1] == 0:
                failed += 1
                details.append(f"FAILED {where}/{name}: the process failed after its report")
    return passed, failed, skipped, details, left_out


def main(folders):
    """Each argument is a build folder, or FOLDER:pkg,pkg for some of its packages; the sums cover them all. With
    --left-out first, prints only the tests that stopped runs left out, on one line."""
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
        print(f"LEFT OUT {name}: not run to its end (its ctest run was stopped: the time budget)")
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
