"""Entry points of the tools that `pip install` puts on a venv's PATH, where bin/ has its
launchers: zant-map and zant-merge run the drivers' main as they are."""
from __future__ import absolute_import

import os
import sys


def zant_slurm():
    """zant-slurm: its array's tasks run the job script and the zant-map that pip installed
    beside this tool's own script."""
    os.environ['ZANT_BIN_DIR'] = os.path.dirname(os.path.realpath(sys.argv[0]))
    from .slurm import main
    return main()
