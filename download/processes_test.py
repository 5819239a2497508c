import os
import signal
import subprocess
import sys
import time


HERE = os.path.dirname(os.path.abspath(__file__))


LEAVER = """
import subprocess, sys
sys.path.insert(0, {here!r})
from processes import adopt_orphans, run_command
adopt_orphans()
# The child leaves a grandchild in a session of its own and is ended
# while both run.
child = (
    "import subprocess, sys, time\\n"
    "left = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(60)'],"
    " start_new_session=True)\\n"
    "open({left!r}, 'w').write(str(left.pid))\\n"
    "time.sleep(60)\\n")
try:
    run_command([sys.executable, "-c", child], timeout=3)
except subprocess.TimeoutExpired:
    print("ended")
"""


def test_a_child_is_ended_with_what_it_left_in_a_session_of_its_own(tmp_path):
    left = tmp_path / "left"
    ran = subprocess.run([sys.executable, "-c", LEAVER.format(here=HERE, left=str(left))],
                         capture_output=True, text=True, timeout=60)
    assert ran.stdout == "ended\n", ran.stderr
    pid = int(left.read_text())
    # Ended and reaped before run_command returned: no such process now.
    assert not os.path.exists("/proc/%d" % pid)


CLEAN_UP = """
import sys, time
sys.path.insert(0, {here!r})
from command import run
from processes import private_folder

def main(_):
    with private_folder("held-") as folder:
        open({started!r}, "w").write(folder)
        try:
            time.sleep(60)
        finally:
            # A clean-up that takes its time, as removing a build does.
            for _ in range(50):
                time.sleep(0.01)
            open({cleaned!r}, "w").close()

run(main, "held")
"""


def test_only_the_first_signal_counts_so_a_held_ctrl_c_lets_the_clean_up_end(tmp_path):
    started, cleaned = tmp_path / "started", tmp_path / "cleaned"
    process = subprocess.Popen([sys.executable, "-c", CLEAN_UP.format(
        here=HERE, started=str(started), cleaned=str(cleaned))], stderr=subprocess.PIPE)
    deadline = time.monotonic() + 30
    while not started.exists() or not started.read_text():
        assert time.monotonic() < deadline and process.poll() is None
        time.sleep(0.01)
    while process.poll() is None:
        process.send_signal(signal.SIGINT)
        time.sleep(0.002)
    assert process.returncode == 128 + signal.SIGINT, process.stderr.read()
    assert b"Traceback" not in process.stderr.read()
    assert cleaned.exists() and not os.path.exists(started.read_text())
