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

# Each step runs through scripts/within_budget.py (`step SECONDS COMMAND...`, SECONDS "inf" for no budget), in the
# background so that a signal reaches this script's trap at once, not when the step ends: SIGINT (Ctrl-C to the
# process group), SIGTERM, SIGHUP and SIGQUIT (Ctrl-\) go on to the running step, which passes them to everything it
# started and ends once all of it has ended (SIGKILL to what is left after 30 s); then the script ends by the same
# signal, so that whoever started it sees that signal (exit status 128 + its number) and no later step starts.
zelvar_step=""
zelvar_end_by() {
  if [ -n "$zelvar_step" ]; then
    kill -s "$1" "$zelvar_step" 2>/dev/null
    wait "$zelvar_step"
  fi
  # bash does not end by a SIGQUIT it sends itself: the script's process ends as a kill(1) sending it to itself.
  ulimit -c 0
  exec env --default-signal="$1" /usr/bin/kill -s "$1" $$
}
for zelvar_signal in INT TERM HUP QUIT; do
  # shellcheck disable=SC2064
  trap "zelvar_end_by $zelvar_signal" "$zelvar_signal"
done
unset zelvar_signal
step() {
  # A command started in the background gets SIGINT and SIGQUIT ignored: within_budget.py sets them back for it.
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/within_budget.py" "$@" &
  zelvar_step=$!
  wait "$zelvar_step"
  local rc=$?
  zelvar_step=""
  return $rc
}
