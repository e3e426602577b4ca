"""A driver that gets SIGTERM right after it first learns that a worker ended."""

import os
import signal
import sys

from pass_through import PassThrough  # pylint: disable=unused-import

DRIVER = os.getpid()
WAITS = tuple(getattr(os, name) for name in ('wait', 'waitpid', 'waitid') if hasattr(os, name))
SENT = []


def send_after_the_first_wait(frame, event, argument):
    # SIGTERM to the driver as the first call that waits for a child returns: its handler
    # runs right there, as that of a signal that lands there would.
    if event == 'c_return' and argument in WAITS and not SENT and os.getpid() == DRIVER:
        SENT.append(True)
        os.kill(DRIVER, signal.SIGTERM)


sys.setprofile(send_after_the_first_wait)
