"""A missing program is no pass: run by ctest (DUVO_REQUIRE_PROGRAMS, as
every workflow and CI run the suites), the suites that need a build fail
and say what is missing; run by hand, they skip and say why."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import helpers

TESTS = Path(__file__).resolve().parent
# The programs of the native and of the Windows suites, named where nothing
# lies.
NATIVE = {"DUVO_LAUNCHER": "/nonexistent/duvo-portmapper",
          "DUVO_STANDIN": "/nonexistent/standin",
          "DUVO_LAUNCHER_DYNAMIC": "/nonexistent/duvo-portmapper-dynamic"}
WINDOWS = {"DUVO_LAUNCHER_EXE": "/nonexistent/duvo-portmapper.exe",
           "DUVO_STANDIN_EXE": "/nonexistent/standin_win.exe",
           "DUVO_WINEPREFIX": "/nonexistent/prefix", "DUVO_ARCH": "x64",
           "DUVO_OBJDUMP": "objdump", "DUVO_ALLOWED_IMPORTS": "/nonexistent",
           "DUVO_VERSION": "1.0.0"}

# Where no tool is found: the suites run by absolute paths only.
NO_TOOLS = {"PATH": "/nonexistent"}


def run_suite(suite, programs, required):
    env = {key: value for key, value in os.environ.items() if not key.startswith("DUVO_")}
    env.update(programs)
    if required:
        env["DUVO_REQUIRE_PROGRAMS"] = "1"
    return subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-rs",
                           str(TESTS / suite)], cwd=TESTS, env=env, capture_output=True,
                          text=True, timeout=300)


@pytest.mark.parametrize("suite,programs,what", [
    ("e2e_wine_test.py", WINDOWS,
     "the .exe, its stand-in or the Wine prefix (ctest --preset windows)"),
    ("exe_check_test.py", WINDOWS, "the shipped .exe or its settings (ctest in a Windows build)"),
    ("launcher_cases_test.py", WINDOWS, "the launcher this suite runs"),
    ("launcher_cases_test.py", NATIVE, "the launcher this suite runs"),
    ("e2e_run_test.py", NATIVE,
     "the native launcher or its stand-in (DUVO_LAUNCHER, DUVO_STANDIN)"),
    ("memcheck_test.py", NATIVE,
     "the native launcher or its stand-in (DUVO_LAUNCHER, DUVO_STANDIN)"),
    # The namespace suites, run as root where no ip command is found.
    ("e2e_netns_test.py", NO_TOOLS, "ip"),
    ("router/router_test.py", NO_TOOLS, "ip"),
])
def test_a_suite_without_its_program_fails_under_ctest_and_skips_by_hand(suite, programs, what):
    under_ctest = run_suite(suite, programs, required=True)
    assert under_ctest.returncode == 1, under_ctest.stdout
    assert "%s is missing: the workflow should have built or installed it" % what \
        in under_ctest.stdout, under_ctest.stdout
    assert " passed" not in under_ctest.stdout
    by_hand = run_suite(suite, programs, required=False)
    assert by_hand.returncode == 0, by_hand.stdout
    assert "%s is missing (run through ctest, which builds it)" % what in by_hand.stdout
    assert " failed" not in by_hand.stdout and " skipped" in by_hand.stdout


@pytest.mark.parametrize("suite", ["e2e_netns_test.py", "router/router_test.py"])
def test_without_root_the_namespace_suites_skip_and_say_why(suite, tmp_path):
    if os.geteuid() != 0:
        pytest.skip("running as another user needs root")
    # As a player runs them from their own checkout, under ctest's settings:
    # without root, not even a missing build makes them fail.
    with helpers.reachable_folder("duvo-suite-guard-") as top:
        shutil.copytree(TESTS, top / "tests", ignore=shutil.ignore_patterns("__pycache__"))
        env = {"PATH": os.environ["PATH"], "HOME": str(top), "DUVO_REQUIRE_PROGRAMS": "1",
               **NATIVE}
        result = subprocess.run(["runuser", "-u", "nobody", "--", "env", "-i",
                                 *("%s=%s" % item for item in env.items()),
                                 sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                                 "-rs", str(top / "tests" / suite)],
                                cwd=top, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "network namespaces need root" in result.stdout
    assert " failed" not in result.stdout and " passed" not in result.stdout
    assert " skipped" in result.stdout
