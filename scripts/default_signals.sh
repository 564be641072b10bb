# shellcheck shell=bash
# Sourced first by the test scripts (bash): a program started in the background by a non-interactive shell (a CI
# runner, a scheduler) inherits SIGINT and SIGQUIT ignored, and neither a shell nor what it starts can take an
# inherited ignore back. The script then starts again with both at their defaults, so that it, its tests and the
# time budget's stop behave as when started from a terminal. (What a program the shell starts inherits is read from
# that program's own /proc/self.)
zelvar_ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status 2>/dev/null)
if ((0x${zelvar_ignored:-0} & 6)); then
  exec env --default-signal=INT,QUIT bash "$0" "$@"
fi
unset zelvar_ignored
