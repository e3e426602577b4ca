"""Descriptors as the tools read and write them: a call that a signal interrupted made
again (retrying), bytes written in pieces between which a signal's handler runs
(write_all, write_slices), a byte stream written straight to a descriptor
(DescriptorStream), a stream whose descriptor is pointed at /dev/null once it has failed
(silence), and the check that only the process that opened a stream writes it
(leave_if_forked).
"""
from __future__ import absolute_import, division, print_function

import errno
import os
import select


def retrying(call, *args):
    """call(*args), made again where a signal interrupted it: Python 2 does not retry by
    itself. A signal whose handler raises ends it all the same."""
    while True:
        try:
            return call(*args)
        except (EnvironmentError, select.error) as error:
            number = getattr(error, 'errno', None) or error.args[0]
            if number != errno.EINTR:
                raise


# The most bytes handed to one write. Linux copies a write of many megabytes into a file's
# page cache several times slower than the same bytes in writes of one (measured: 80 MB in
# writes of 10 MB, 0.16 s of system time; in writes of 1 MB, 0.02 s).
WRITE_BYTES = 1 << 20


def write_slices(data):
    """data as the pieces, none longer than WRITE_BYTES, that are written one by one."""
    if len(data) <= WRITE_BYTES:
        return [data]
    view = memoryview(data)
    return [view[start:start + WRITE_BYTES] for start in range(0, len(data), WRITE_BYTES)]


def write_all(descriptor, data):
    """Writes all of data, one os.write of at most WRITE_BYTES at a time, so that a
    signal's handler runs (and may end the run) between two of them."""
    view = memoryview(data)
    while view:
        view = view[retrying(os.write, descriptor, view[:WRITE_BYTES]):]


def write_rest(stream, view):
    """Writes all of view to stream, whose write may take less than it is given."""
    while view:
        view = view[stream.write(view):]


# Small writes to a descriptor are gathered into pieces of this many bytes.
_GATHERED_BYTES = 1 << 16


class DescriptorStream(object):
    """A byte stream written straight to a descriptor. Python 2's file objects write
    through C's stdio, which goes on writing when a signal has cut a write short, and so
    waits for the reader of a full pipe before the signal's handler can run: a run
    stopped then would wait for its reader."""

    def __init__(self, descriptor, owned):
        self._descriptor = descriptor
        self._owned = owned
        self._gathered = bytearray()

    def write(self, data):
        if len(self._gathered) + len(data) < _GATHERED_BYTES:
            self._gathered += data
            return
        self.flush()
        write_all(self._descriptor, data)

    def flush(self):
        if self._gathered:
            gathered, self._gathered = self._gathered, bytearray()
            write_all(self._descriptor, gathered)

    def fileno(self):
        return self._descriptor

    def close(self):
        if self._descriptor is None:
            return
        try:
            self.flush()
        finally:
            if self._owned:
                os.close(self._descriptor)
            self._descriptor = None


def leave_if_forked(owner):
    """Ends at once a process that is not owner but a copy of it, forked by a mapper's
    code, that has come back into the tool: the inputs, the output and the ending of the
    run are owner's (nothing is flushed, no handler runs)."""
    if os.getpid() != owner:
        os._exit(1)


def silence(stream):
    """Points the stream's descriptor at /dev/null after a failure: what the stream still
    holds then goes nowhere when it is closed or freed, or the interpreter exits, instead
    of failing again with a traceback (Exception ignored in ...)."""
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, stream.fileno())
        os.close(null)
    except (EnvironmentError, ValueError, AttributeError, TypeError):
        pass
