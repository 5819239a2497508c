#!/usr/bin/python3
"""check-labels.py BUILD_DIR: fails, naming them, if any test of that
configured build carries no label (CONTRIBUTING: each test has one)."""

import json
import subprocess
import sys

listing = json.loads(subprocess.run(["ctest", "--show-only=json-v1"], cwd=sys.argv[1],
                                    capture_output=True, text=True, check=True).stdout)
unlabelled = [test["name"] for test in listing["tests"]
              if not any(p["name"] == "LABELS" and p["value"] for p in test.get("properties", []))]
if unlabelled:
    sys.exit("tests without a label in %s: %s" % (sys.argv[1], ", ".join(unlabelled)))
