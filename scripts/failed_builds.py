#!/usr/bin/python3
"""Names the packages whose build failed in the last colcon build, with their first error:
failed_builds.py LOG_FOLDER BUILD_BASE WHAT [FALLBACK] (e.g. log_address/latest_build build_address "address build").
failed_builds.py --built LOG_FOLDER names the packages whose build started, comma-separated.

A package failed when colcon saw its job end with an exit code other than 0, or when make reported a step that
ended with an error ("*** [...] Error N"). The second holds also when the build was stopped later (the time budget
of the test command): make, and colcon, wait for their other jobs after a failed step, and a stop then ends the
package's job by the signal, as it ends one that had not failed. Prints "PACKAGE: the WHAT failed: FIRST ERROR" for
each and writes its report (BUILD_BASE/PACKAGE/test_results/PACKAGE/sanitize_build.gtest.xml, one failed case that
scripts/summarize_tests.py counts); exits 1 when it named one, else 0. Given FALLBACK (a package name, for a build
known to have failed), a build in which no package failed (colcon itself did) counts as a failure of FALLBACK.
"""
import ast
import pathlib
import re
import sys
from xml.sax.saxutils import quoteattr

import summarize_tests

MAKE_ERROR = re.compile(r"\*\*\* \[.*\] Error \d+$")
# A compiler's or linker's diagnostic ("file:line:col: error: ...", "ld.lld: error: ..."), or CMake's.
FIRST_ERROR = re.compile(r"(^|: )(fatal )?error: |^CMake Error")


def job_ends(log_folder):
    """colcon's exit code of each package's job (an int, or the name of the signal that ended it)."""
    ends = {}
    try:
        lines = (log_folder / "events.log").read_text(errors="replace").splitlines()
    except OSError:
        return ends
    for line in lines:
        found = re.match(r"\[[\d.]+\] \((.+?)\) JobEnded: (\{.*\})$", line)
        if found:
            try:
                ends[found.group(1)] = ast.literal_eval(found.group(2)).get("rc")
            except (ValueError, SyntaxError):
                pass
    return ends


def first_error(output, rc):
    """The first error line of a package's build output."""
    for pattern in (FIRST_ERROR, MAKE_ERROR):
        for line in output:
            if pattern.search(line):
                return line.strip()
    return f"its build exited with code {rc}"


def failed_builds(log_folder):
    """{package: first error} for every package whose build failed."""
    failed = {}
    ends = job_ends(log_folder)
    for package in sorted(p.name for p in log_folder.iterdir() if p.is_dir()) if log_folder.is_dir() else []:
        try:
            output = (log_folder / package / "stdout_stderr.log").read_text(errors="replace").splitlines()
        except OSError:
            output = []
        rc = ends.get(package)
        if (isinstance(rc, int) and rc != 0) or any(MAKE_ERROR.search(line) for line in output):
            failed[package] = first_error(output, rc)
    return failed


def write_report(path, message):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text('<?xml version="1.0" encoding="UTF-8"?>\n<testsuites><testsuite name="build" tests="1" '
                    f'failures="1"><testcase name="build"><failure message={quoteattr(message)}/></testcase>'
                    "</testsuite></testsuites>\n")


def main(argv):
    if len(argv) == 2 and argv[0] == "--built":
        # The packages whose build started, comma-separated.
        log_folder = pathlib.Path(argv[1])
        print(",".join(sorted(p.name for p in log_folder.iterdir() if p.is_dir())) if log_folder.is_dir() else "")
        return 0
    if len(argv) not in (3, 4):
        print("usage: failed_builds.py LOG_FOLDER BUILD_BASE WHAT [FALLBACK] | failed_builds.py --built LOG_FOLDER",
              file=sys.stderr)
        return 2
    log_folder, build_base, what = pathlib.Path(argv[0]), pathlib.Path(argv[1]), argv[2]
    failed = failed_builds(log_folder)
    if not failed and len(argv) == 4:
        failed[argv[3]] = "colcon failed without naming a package"
    for package, error in failed.items():
        message = f"the {what} failed: {error}"
        write_report(build_base / package / "test_results" / package / f"{summarize_tests.BUILD_REPORT}.gtest.xml",
                     message)
        print(f"{package}: {message}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
