"""How a stop signal ends a run of the tools: SIGTERM and SIGHUP raise Stopped, Ctrl-C
KeyboardInterrupt, once, where the run is; a stop that comes while the run's result is put
in place waits for it, and one that comes once the result is whole ends the run with the
status of what was done. run_tool (ZANT.cli) installs the handlers and turns the stop into
the tool's exit status and its line on standard error.
"""
from __future__ import absolute_import, division, print_function

import contextlib
import os
import signal


class Stopped(BaseException):
    """The run was stopped by a signal (SIGTERM or SIGHUP)."""

    def __init__(self, signal_number):
        BaseException.__init__(self, signal_number)
        self.signal_number = signal_number


STOP_SIGNALS = (signal.SIGTERM, signal.SIGHUP)


class StopSignals(object):
    """SIGTERM, SIGHUP and Ctrl-C end a run: the first raises Stopped (KeyboardInterrupt
    for Ctrl-C) where the run is; those that follow raise nothing, so that the ending (the
    output dropped, the workers stopped, the message written) is never cut short, nor
    escapes as a traceback. A signal that the tool was started with ignored (nohup, a
    background job's Ctrl-C) stays ignored. A process forked from the tool's (a worker
    before it sets its own handlers) leaves Ctrl-C to the tool and ends by the others."""

    raised = False
    owner = None  # the process of the tool
    # The exit status of the run once its result is whole (committed with a final
    # status): a stop from then on still ends the tool at once, with that status.
    whole_status = None
    deferring = False  # while the result is put in place: a stop waits until it is
    deferred = None    # the stop that came meanwhile

    @classmethod
    def install(cls):
        cls.raised = False
        cls.whole_status = None
        cls.deferring = False
        cls.deferred = None
        cls.owner = os.getpid()
        for number in STOP_SIGNALS + (signal.SIGINT,):
            if signal.getsignal(number) != signal.SIG_IGN:
                signal.signal(number, cls._on_signal)

    @classmethod
    def _on_signal(cls, signal_number, frame):
        if os.getpid() != cls.owner:
            if signal_number != signal.SIGINT:
                signal.signal(signal_number, signal.SIG_DFL)
                os.kill(os.getpid(), signal_number)
            return
        if cls.raised:
            return
        if cls.deferring:
            if cls.deferred is None:
                cls.deferred = signal_number
            return
        cls.raised = True
        raise cls.stop(signal_number)

    @staticmethod
    def stop(signal_number):
        return KeyboardInterrupt() if signal_number == signal.SIGINT else Stopped(signal_number)

    @classmethod
    @contextlib.contextmanager
    def result_put_in_place(cls, status):
        """The block puts the run's result in place; once it has, the run exits with
        status however it ends. A stop that comes during the block waits for its end.
        With status None, the block is no result of the run and nothing changes."""
        if status is None:
            yield
            return
        cls.deferring = True
        try:
            yield
            cls.whole_status = status
        finally:
            cls.deferring = False
        if cls.deferred is not None and not cls.raised:
            cls.raised = True
            raise cls.stop(cls.deferred)
