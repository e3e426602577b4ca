"""A mapper that fails, and a driver that gets SIGTERM as it writes the failure's
message."""

import os
import signal
import sys

DRIVER = os.getpid()
FAILED = []


def send_as_standard_error_is_written(frame, event, argument):
    # SIGTERM to the driver as it starts to write to standard error after the mapper failed.
    if (event == 'c_call' and FAILED == [True] and os.getpid() == DRIVER
            and getattr(argument, '__name__', None) == 'write'
            and getattr(argument, '__self__', None) is sys.__stderr__):
        FAILED.append(True)
        os.kill(DRIVER, signal.SIGTERM)


sys.setprofile(send_as_standard_error_is_written)


class Failing(object):

    def birth(self, datacards):
        pass

    def process(self, data):
        FAILED.append(True)
        raise RuntimeError('fails')

    def death(self):
        pass
