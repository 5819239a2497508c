"""How each command runs: a signal ends it through its clean-ups, what
its children leave comes to it, and every failure is a line of its own
under the command's name, as its door is called."""

import sys

from failure import ReleaseError
from output import print_lines, system_reason
from processes import Interrupted, adopt_orphans, exit_cleanly_on_signals


def run(main_function, program):
    exit_cleanly_on_signals()
    adopt_orphans()
    try:
        sys.exit(main_function(sys.argv[1:]))
    except ReleaseError as error:
        print_lines("%s: %s" % (program, error), file=sys.stderr)
        sys.exit(1)
    except OSError as error:
        print_lines("%s: %s" % (program, system_reason(error)), file=sys.stderr)
        sys.exit(1)
    except Interrupted as stop:
        sys.exit(128 + stop.args[0])
