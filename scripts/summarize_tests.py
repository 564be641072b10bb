#!/usr/bin/python3
"""Sums the results of the last `colcon test` runs as "N passed, N failed, N skipped".

GoogleTest reports (test_results/**/*.gtest.xml) count one per test case. A ctest test without such a report (a
script, a benchmark smoke run) counts as one case, and a ctest test that failed although its report shows no
failure (it crashed or timed out after writing it) counts as one failure more.
"""
import pathlib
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


def count(build_base, packages=None):
    """Sums one build folder's results, of the named packages only when `packages` is given."""
    passed = failed = skipped = 0
    details = []
    base = pathlib.Path(build_base)
    if not base.is_dir():
        return passed, failed, skipped, details
    for package in sorted(p for p in base.iterdir() if p.is_dir()):
        if packages is not None and package.name not in packages:
            continue
        reports = {}
        for xml in package.glob("test_results/**/*.xml"):
            name = xml.name.split(".")[0]
            reports[name] = gtest_counts(xml)
        runs = sorted(package.glob("Testing/*/Test.xml"))
        ctest = {}
        if runs:
            for test in ET.parse(runs[-1]).getroot().iter("Test"):
                if test.get("Status") in ("passed", "failed"):
                    ctest[test.findtext("Name")] = test.get("Status")
        where = f"{base.name}/{package.name}" if base.name != "build" else package.name
        for name, (p, f, s) in reports.items():
            if name in ctest or not ctest:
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
    return passed, failed, skipped, details


def main(folders):
    """Each argument is a build folder, or FOLDER:pkg,pkg for some of its packages; the sums cover them all."""
    passed = failed = skipped = 0
    details = []
    for argument in folders:
        folder, _, names = argument.partition(":")
        p, f, s, d = count(folder, set(names.split(",")) if names else None)
        passed, failed, skipped = passed + p, failed + f, skipped + s
        details += d
    for line in details:
        print(line)
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:] or ["build"]))
