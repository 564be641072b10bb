"""scripts/default_signals.sh, which the test scripts source first: what a script started with SIGINT and SIGQUIT
ignored (as a non-interactive shell starts a program in the background) then starts gets both at their defaults;
its arguments and the other signals it inherited ignored (SIGHUP under nohup) stay as they were."""
import pathlib
import subprocess
import tempfile
import unittest

SCRIPTS = pathlib.Path(__file__).resolve().parent.parent

# Prints which of SIGHUP, SIGINT and SIGQUIT what it starts inherits ignored, directly and through a step (the
# runner started in the background), then its arguments.
SCRIPT = f""". {SCRIPTS / "default_signals.sh"}
ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status)
echo $((0x$ignored & 7))
step inf sh -c 'ignored=$(sed -n "s/^SigIgn:[[:space:]]*//p" /proc/self/status); echo $((0x$ignored & 7))'
printf '%s\\n' "$@"
"""


class DefaultSignalsTest(unittest.TestCase):
    def test_what_the_script_starts_gets_sigint_and_sigquit_at_their_defaults(self):
        # (what the script's starter ignores, what the script's children ignore: 1 SIGHUP, 2 SIGINT, 4 SIGQUIT)
        with tempfile.NamedTemporaryFile("w", suffix=".sh") as script:
            script.write(SCRIPT)
            script.flush()
            for ignored, expected in (("", 0), ("INT", 0), ("INT QUIT", 0), ("HUP INT", 1), ("HUP", 1)):
                with self.subTest(ignored=ignored):
                    # The starter begins with all three at their defaults, whatever this test inherited (nohup).
                    run = subprocess.run(["env", "--default-signal=HUP,INT,QUIT", "bash", "-c",
                                          f'trap "" {ignored} EXIT; bash "$0" "a b" ""', script.name],
                                         capture_output=True, text=True, check=True)
                    self.assertEqual(run.stdout.splitlines(), [str(expected), str(expected), "a b", ""], run.stderr)


if __name__ == "__main__":
    unittest.main()
