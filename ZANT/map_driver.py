"""zant-map: runs files of spill documents through the reconstruction setup mapper.

Each input holds one spill document as JSON per line (a file, a .gz file, or - for
standard input). Every line is handed as JSON text to MapCppReconSetup.process and the
result is written as one JSON line, in input order. Lines that hold only white space are
passed over and not counted. A malformed line becomes a spill that carries the mapper's
error entry; the run goes on. The framework log's debug level (the stack trace of each
refused spill) is off unless ZANT_LOG_LEVEL=0 asks for it.
"""
from __future__ import absolute_import, division, print_function

import argparse
import collections
import gzip
import json
import multiprocessing
import os
import Queue
import signal
import sys
import time
import zlib

from .cli import AtomicOutput, ToolError, add_version_option, run_tool, whole_number

# Lines handed to a worker at a time, and batches in flight per worker: enough to keep
# the workers busy, few enough that memory stays flat however long the input.
BATCH_LINES = 16
BATCHES_IN_FLIGHT_PER_WORKER = 4
PROGRESS_INTERVAL_SECONDS = 0.5

PROGRAM = 'zant-map'


class SpillCounts(object):
    """What a run has done, for the progress line and the summary."""

    def __init__(self):
        self.spills = 0
        self.physics_spills = 0
        self.recon_events = 0
        self.spills_with_errors = 0

    def add(self, summary):
        physics, recon_events, has_errors = summary
        self.spills += 1
        self.physics_spills += physics
        self.recon_events += recon_events
        self.spills_with_errors += has_errors


def summarise(document_text):
    """(is a physics spill, recon events made, carries error entries) of one result."""
    document = json.loads(document_text)
    has_errors = bool(document.get('errors'))
    physics = document.get('daq_event_type') == 'physics_event'
    made = 0
    if physics and not has_errors:
        made = len(document.get('recon_events') or ())
    return int(physics), made, int(has_errors)


class SpillMapper(object):
    """One mapper, born once with the datacards, and the conversion of its results."""

    def __init__(self, datacards):
        import ZANT
        self._string_repr = ZANT.converter.string_repr
        self._mapper = ZANT.MapCppReconSetup()
        self._mapper.birth(datacards)

    def map_line(self, line):
        """The result line (without its line feed) and its summary."""
        text = self._string_repr(self._mapper.process(line))
        return text, summarise(text)

    def close(self):
        self._mapper.death()


def _worker_main(datacards, tasks, results):
    """A worker process: maps batches until it is sent None."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the parent decides when to stop
    mapper = SpillMapper(datacards)
    try:
        while True:
            task = tasks.get()
            if task is None:
                break
            batch_number, lines = task
            results.put((batch_number, [mapper.map_line(line) for line in lines]))
    finally:
        mapper.close()


def open_input(name):
    if name == '-':
        return sys.stdin
    try:
        if name.endswith('.gz'):
            return gzip.open(name, 'rb')
        return open(name, 'rb')
    except (IOError, OSError) as error:
        raise ToolError('cannot read %s: %s' % (name, error.strerror or error))


def read_lines(names, shard):
    """The selected spill lines of all inputs in order, read as they are needed."""
    index, count = shard
    line_number = 0
    for name in names:
        stream = open_input(name)
        try:
            while True:
                try:
                    line = stream.readline()
                except (IOError, OSError, EOFError, zlib.error) as error:
                    raise ToolError('cannot read %s: %s' % (name, error))
                if not line:
                    break
                if not line.strip():
                    continue
                if line_number % count == index:
                    yield line.rstrip('\r\n')
                line_number += 1
        finally:
            if stream is not sys.stdin:
                stream.close()


def batches(lines):
    batch = []
    for line in lines:
        batch.append(line)
        if len(batch) == BATCH_LINES:
            yield batch
            batch = []
    if batch:
        yield batch


def map_in_process(lines, datacards, emit):
    mapper = SpillMapper(datacards)
    try:
        for line in lines:
            emit(*mapper.map_line(line))
    finally:
        mapper.close()


def map_in_workers(lines, datacards, workers, emit):
    """Maps batches in worker processes and emits their results in input order."""
    tasks = multiprocessing.Queue()
    results = multiprocessing.Queue()
    processes = [multiprocessing.Process(target=_worker_main, args=(datacards, tasks, results))
                 for _ in range(workers)]
    for process in processes:
        process.daemon = True
        process.start()
    try:
        pending = {}
        next_to_emit = 0
        sent = 0
        limit = workers * BATCHES_IN_FLIGHT_PER_WORKER
        source = batches(lines)
        exhausted = False
        while True:
            while not exhausted and sent - next_to_emit < limit:
                batch = next(source, None)
                if batch is None:
                    exhausted = True
                    break
                tasks.put((sent, batch))
                sent += 1
            if next_to_emit == sent:
                break
            batch_number, mapped = _next_result(results, processes)
            pending[batch_number] = mapped
            while next_to_emit in pending:
                for text, summary in pending.pop(next_to_emit):
                    emit(text, summary)
                next_to_emit += 1
        for _ in processes:
            tasks.put(None)
        for process in processes:
            process.join()
            if process.exitcode != 0:
                raise ToolError('a worker process failed (exit status %s)'
                                   % process.exitcode)
    finally:
        for process in processes:
            if process.is_alive():
                process.terminate()


def _next_result(results, processes):
    """The next batch of results; fails if a worker died instead of answering."""
    while True:
        try:
            return results.get(timeout=1.0)
        except Queue.Empty:
            dead = [p for p in processes if not p.is_alive() and p.exitcode != 0]
            if dead:
                raise ToolError('a worker process failed (exit status %s)'
                                   % dead[0].exitcode)


class Progress(object):
    """The progress line on standard error while it is a terminal, and the summary."""

    def __init__(self, counts, quiet):
        self._counts = counts
        self._quiet = quiet
        self._live = not quiet and sys.stderr.isatty()
        self._start = time.time()
        self._last = 0.0

    def elapsed(self):
        return time.time() - self._start

    def update(self):
        if not self._live:
            return
        now = time.time()
        if now - self._last < PROGRESS_INTERVAL_SECONDS:
            return
        self._last = now
        counts = self._counts
        sys.stderr.write('\r%s: %d spills done, %.0f spills/s, %d with error entries'
                         % (PROGRAM, counts.spills, counts.spills / max(self.elapsed(), 1e-9),
                            counts.spills_with_errors))
        sys.stderr.flush()

    def finish(self):
        if self._quiet:
            return
        if self._live:
            sys.stderr.write('\r\033[K')
        counts = self._counts
        seconds = self.elapsed()
        sys.stderr.write(
            '%s: %d spills, %d physics spills, %d recon events made, '
            '%d spills with error entries, %.2f s, %.1f spills/s\n'
            % (PROGRAM, counts.spills, counts.physics_spills, counts.recon_events,
               counts.spills_with_errors, seconds, counts.spills / max(seconds, 1e-9)))
        sys.stderr.flush()


def parse_shard(text):
    try:
        index, count = [int(part) for part in text.split('/')]
    except ValueError:
        raise argparse.ArgumentTypeError('expected K/N, for example 0/4: %r' % text)
    if count < 1 or not 0 <= index < count:
        raise argparse.ArgumentTypeError('expected 0 <= K < N: %r' % text)
    return index, count


def make_parser():
    parser = argparse.ArgumentParser(
        prog=PROGRAM,
        description='Runs spill documents (JSON lines) through the reconstruction setup '
                    'mapper and writes the results as JSON lines, in input order.')
    parser.add_argument('inputs', metavar='INPUT', nargs='+',
                        help='a file of JSON lines, a .gz file, or - for standard input')
    parser.add_argument('--datacards', metavar='FILE',
                        help='the configuration text given to the mapper (default: {})')
    parser.add_argument('--workers', metavar='N', type=whole_number(0), default=1,
                        help='worker processes, each with its own mapper; 0: one per core '
                             '(default: 1)')
    parser.add_argument('--shard', metavar='K/N', type=parse_shard, default=(0, 1),
                        help='process only the spills whose line index i has i mod N = K')
    parser.add_argument('--output', metavar='FILE',
                        help='write here instead of standard output; the file appears '
                             'whole or not at all')
    parser.add_argument('--quiet', action='store_true',
                        help='no progress line and no summary')
    add_version_option(parser)
    return parser


def run(arguments):
    datacards = '{}'
    if arguments.datacards is not None:
        try:
            with open(arguments.datacards, 'rb') as cards:
                datacards = cards.read()
        except (IOError, OSError) as error:
            raise ToolError('cannot read %s: %s' % (arguments.datacards, error.strerror))
    for name in arguments.inputs:
        if name != '-':
            open_input(name).close()  # an unreadable input fails before any work

    workers = arguments.workers or multiprocessing.cpu_count()
    counts = SpillCounts()
    progress = Progress(counts, arguments.quiet)
    output = AtomicOutput(arguments.output, arguments.inputs)

    def emit(text, summary):
        output.stream.write(text)
        output.stream.write(b'\n')
        counts.add(summary)
        progress.update()

    try:
        lines = read_lines(arguments.inputs, arguments.shard)
        if workers == 1:
            map_in_process(lines, datacards, emit)
        else:
            map_in_workers(lines, datacards, workers, emit)
        output.commit()
    except BaseException:
        output.abandon()
        raise
    progress.finish()


def _main(argv):
    arguments = make_parser().parse_args(argv)
    # Every refused spill carries its error entry; the framework log's stack trace of each
    # (level 0) is only wanted when asked for with ZANT_LOG_LEVEL=0.
    if not os.environ.get('ZANT_LOG_LEVEL'):
        os.environ['ZANT_LOG_LEVEL'] = '1'
    run(arguments)


def main(argv=None):
    return run_tool(PROGRAM, _main, argv)


if __name__ == '__main__':
    sys.exit(main())
