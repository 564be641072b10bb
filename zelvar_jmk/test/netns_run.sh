#!/usr/bin/env bash
# Runs one command inside a private network namespace that holds only the loopback interface, so that DDS
# discovery and data never leave this machine and parallel test processes never see each other. The command also
# gets a private mount namespace with a /dev/shm of its own (an empty tmpfs): Fast DDS's shared-memory transport,
# which ROS 2 participants use beside UDP, keeps its ports in /dev/shm, where participants of two network
# namespaces would otherwise find each other and exchange data. And it gets a PID namespace of its own (with its
# /proc): however the command ends (its exit, a failure, ctest's time-out, the time budget of scripts/test.sh),
# every process it started ends with it, those that left its process group or session included: the kernel kills
# what is left in a PID namespace once its first process has ended, and unshare's --kill-child ends that one when
# unshare itself is killed. The command runs as a child of that first process (a shell that waits for it), so that
# it keeps the signals' usual defaults; an end by a signal comes back as exit code 128 + the signal's number.
# Usage: netns_run.sh COMMAND [ARGS...]
set -u
# Fast DDS 2.9 frees its statistics readers through a base pointer of another size; AddressSanitizer builds would
# stop at the first deleted reader. Only that check is relaxed; harmless without a sanitizer.
export ASAN_OPTIONS="new_delete_type_mismatch=0${ASAN_OPTIONS:+:${ASAN_OPTIONS}}"
# ThreadSanitizer builds: drop the reports that come from inside Fast DDS (see tsan.supp).
supp="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/tsan.supp"
[ -f "$supp" ] && export TSAN_OPTIONS="suppressions=${supp}${TSAN_OPTIONS:+ ${TSAN_OPTIONS}}"
inner='ip link set lo up 2>/dev/null || exit 97
ip link set lo multicast on 2>/dev/null
ip route add 224.0.0.0/4 dev lo 2>/dev/null
mount -t tmpfs -o mode=1777 netns_run_shm /dev/shm 2>/dev/null || {
  echo "netns_run: cannot mount a private /dev/shm" >&2
  exit 97
}
mount -t proc netns_run_proc /proc 2>/dev/null || {
  echo "netns_run: cannot mount the PID namespace'"'"'s /proc" >&2
  exit 97
}
# Numbers of a new PID namespace start at 1: the namespace starts at a random one instead, so that names made from
# getpid() (files in /tmp) stay apart from those of the same test in another run at the same time, as on the host.
max=$(cat /proc/sys/kernel/pid_max 2>/dev/null || echo 0)
[ "$max" -gt 100000 ] &&
  echo $(((RANDOM * 32768 + RANDOM) % (max - 60000) + 1000)) >/proc/sys/kernel/ns_last_pid 2>/dev/null
export ZELVAR_IN_NETNS=1
"$@"
exit $?'
# unshare -m makes the new mount namespace's mounts private: the tmpfs is seen by the command alone.
pid=(-p --fork --kill-child)
if unshare -n -m "${pid[@]}" true 2>/dev/null; then
  exec unshare -n -m "${pid[@]}" -- bash -c "$inner" netns_run "$@"
elif unshare -rnm "${pid[@]}" true 2>/dev/null; then
  exec unshare -rnm "${pid[@]}" -- bash -c "$inner" netns_run "$@"
fi
echo "netns_run: cannot create private network, mount and PID namespaces (unshare -nmp / unshare -rnmp refused);" >&2
echo "netns_run: DDS tests refuse to run on the host network." >&2
exit 97
