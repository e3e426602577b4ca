"""zant-map: runs files of spill documents through a chain of the framework's mappers.

Each input holds one spill document as JSON per line (a file, a .gz file, or - for
standard input). The mappers are the types that --mapper MODULE.CLASS names, in order
(by default ZANT.MapCppReconSetup alone), each born once with the datacards. Every line
is handed as JSON text to the first mapper's process, each result (a proxy of the spill)
to the next mapper's, and the last result is written as one JSON line, in input order.
Lines that hold only white space are passed over and not counted. A malformed line
becomes a spill that carries the first mapper's error entry; the run goes on, and its
summary names the line (in its input) of the first few spills with error entries. The
framework log's debug level (the stack trace of each refused spill, headed by its error
and its line) is off unless --log-level debug or ZANT_LOG_LEVEL=debug asks for it.

The lines travel in blocks, ranges of an input (ZANT.map_blocks): with workers, the parent
hands out ranges, each worker reads its own and writes its results itself, into the file
at the places the parent gives, or in turn to the output's descriptor (ZANT.map_workers);
without, this process does the same in turn. A shard maps the lines of its share of the
inputs' bytes (ZANT.shards.share_ranges). --skip and --max-spills narrow the inputs'
ranges to a window of their spills (or of a shard's own), counted as the summary counts
them (ZANT.map_blocks.SpillWindow).
"""
from __future__ import absolute_import, division, print_function

import argparse
import os
import sys
import time

from .atomic_output import AtomicOutput
from .cli import (PLAINLY, ToolError, UsageError, add_version_option, cause, counted,
                  nonempty_name, output_tool_exit_statuses, plain_decimal_number,
                  plain_whole_number, run_tool, shown, tool_parser, whole_number)
from .digests import sha256
from .interpreter import import_extension
from .log_levels import INFO, add_log_level_option, choose_level, debug_level_chosen
from .map_blocks import (DEFAULT_MAX_LINE_BYTES, BlockPlanner, BlockSizer, InputCutShort,
                         Inputs, SpillWindow, read_owned_lines)
from .map_inputs import (BLOCK_BYTES, ERROR_LINES_NAMED, SpillFailure, check_inputs,
                         nul_refusal, spill_lines)
from .map_workers import (BlockDone, SpillNotes, WorkerPool, descriptors_can_be_shared,
                          line_in_input)
from .mapper_code import (DEFAULT_MAPPER, failure_reason, in_this_process, is_a_stop,
                          mapper_type)
from .trace_lines import FirstLines, TraceHeadings

PROGRESS_INTERVAL_SECONDS = 0.5
# Between the progress lines of a run whose standard error is a log, not a terminal.
LOG_PROGRESS_INTERVAL_SECONDS = 60
# The exit status of a whole run that gave a spill an error entry, with --fail-on-errors.
ERROR_ENTRIES_STATUS = 3
# A block of at most this many results is written piece by piece, with no copy of its
# long lines; one of more is joined first, one copy costing less than many short writes.
MAX_UNJOINED_RESULTS = 8
# Inputs of at most this many bytes in all are counted in lines before the workers start.
SMALL_INPUT_BYTES = 1 << 16
# More worker processes than any machine has cores is a mistake, not a request.
MAX_WORKERS = 4096

PROGRAM = 'zant-map'

def _as_text(line):
    """JSON text as the mapper takes it: the bytes themselves under Python 2, a str that
    keeps every byte under Python 3."""
    return line if isinstance(line, str) else line.decode('utf-8', 'surrogateescape')


def _as_bytes(text):
    """The bytes that _as_text was given, every one as it was read."""
    return text if isinstance(text, bytes) else text.encode('utf-8', 'surrogateescape')


class RunCounts(object):
    """What a run has done, over all its blocks, for the progress line and the summary:
    the spills mapped, the physics spills among the results, the recon events made (those
    of each result whose list of recon events is not the one its spill came with), the
    spills that the run gave error entries (more than they came with) and the spills that
    came with error entries."""

    # The counts of a block, in the order that add takes them.
    FIELDS = ('spills', 'physics_spills', 'recon_events', 'spills_with_errors',
              'spills_that_came_with_errors')

    def __init__(self):
        for field in self.FIELDS:
            setattr(self, field, 0)
        # (input's place among the inputs, its name, line number) of the first spills
        # given error entries, in input order.
        self.error_lines = []

    def add(self, block_counts, input_place, name, error_line_numbers):
        """Adds a block's counts (FIELDS), and the numbers of its first lines given error
        entries."""
        for field, count in zip(self.FIELDS, block_counts):
            setattr(self, field, getattr(self, field) + count)
        room = ERROR_LINES_NAMED - len(self.error_lines)
        self.error_lines.extend((input_place, name, number)
                                for number in error_line_numbers[:room])

    def error_lines_text(self, several_inputs):
        """The lines of the spills with error entries named: "lines 4, 9" in a run of one
        input, "line 4 of a.jsonl; line 2 of b.jsonl" in one of several, with "..." where
        there are more than are named; '' where there are none."""
        if not self.error_lines:
            return ''
        groups = []  # [input's place, name, [line numbers]], the lines of each input together
        for place, name, number in self.error_lines:
            if groups and groups[-1][0] == place:
                groups[-1][2].append(number)
            else:
                groups.append([place, name, [number]])
        texts = []
        for _, name, numbers in groups:
            text = '%s %s' % ('lines' if len(numbers) > 1 else 'line',
                              ', '.join(str(number) for number in numbers))
            texts.append('%s of %s' % (text, name) if several_inputs else text)
        separator = '; ' if several_inputs else ', '
        if self.spills_with_errors > len(self.error_lines):
            texts.append('...')
        return separator.join(texts)


class _MapperFailed(Exception):
    """A spill that a mapper of the chain failed to process, or whose result is no spill."""

    def __init__(self, mapper, error, returned=None):
        Exception.__init__(self, mapper, error)
        self.reason = failure_reason(error)
        if self.reason.startswith('out of memory'):  # no fault of the mapper
            return
        name = type(mapper).__name__
        if returned is None:
            self.reason = 'the mapper %s failed: %s' % (name, self.reason)
        else:
            self.reason = 'the mapper %s returned %s, which is no spill (%s)' % (
                name, returned, self.reason)


def _what_was_returned(result):
    """What a mapper returned, for a message: its type, and a short text of it."""
    text = repr(result)
    if len(text) > 40:
        text = text[:40] + '...'
    return text if result is None else '%s (%s)' % (text, type(result).__name__)


class SpillMapper(object):
    """The chain of mappers, each born once with the datacards, and the text and counts of
    the last one's results. A failure of a mapper's birth or death is a ToolError that
    names it; a process forked by a mapper that returns here ends at once."""

    def __init__(self, mapper_types, datacards, notes, times=None):
        """notes: the process's SpillNotes, where each spill and each mapper at work is
        noted; a crash of the process is the failure of the mapper noted. times: the
        MapperTimes (ZANT.job_report) that each mapper's calls are counted in, None for
        none."""
        self._times = times
        from ZANT import _converter
        self._string_repr_with_counts = _converter.string_repr_with_counts
        self._spill_counts = _converter.spill_counts
        self._recon_events_text = _converter.recon_events_text
        self._data_repr = _converter.data_repr
        self._read_spill = _converter.read_spill
        self._owner = os.getpid()
        self._notes = notes
        notes.watch_crashes(PROGRAM, [each_type.__name__ for each_type in mapper_types])
        self._mappers = []
        for index, each_type in enumerate(mapper_types):
            notes.mapper(index)
            try:
                mapper = in_this_process(self._owner, each_type)
                in_this_process(self._owner, mapper.birth, datacards)
            except BaseException as error:  # pylint: disable=broad-except
                if is_a_stop(error):
                    raise
                self.abandon()  # those born already
                raise ToolError('cannot start the mapper %s: %s'
                                % (each_type.__name__, failure_reason(error)))
            self._mappers.append(mapper)
        notes.mapper(-1)
        # A mapper that says it converts every form of the data (the framework's own) is
        # handed the record that the quick reader makes of a line, which it would have made
        # of the text itself; other mappers see the line as it is.
        self._records_first = bool(self._mappers) and \
            getattr(self._mappers[0], 'can_convert', False) is True

    def _process(self, line, notes):
        # The spill as the next mapper takes it: the line's text, or a record made of it,
        # then what each mapper returns in turn. The notes say which mapper is at work.
        spill, mappers, first = line, self._mappers, 0
        refusal = nul_refusal(line)
        if refusal is not None:
            # In place of what the first mapper would make of the line's text before its
            # NUL: the error spill it makes of a line its reader refuses.
            spill = self._data_repr({'errors': {type(mappers[0]).__name__: [refusal]}})
            mappers, first = mappers[1:], 1
            came = (0, 0, None)
        else:
            if self._records_first:
                # A line that the quick reader gives up is converted as the mapper would
                # convert it, once, for its counts and the mapper alike; None where the
                # text is refused: the mapper then reads it and makes its error entries
                # itself.
                record = self._read_spill(line)
                if record is None:
                    record = self._record_of_text(line)
                if record is not None:
                    spill = record
            # What the spill held as it came, before any mapper changes it.
            came = self._spill_counts(spill)
        times = self._times
        for index, mapper in enumerate(mappers, first):
            notes.mapper(index)
            try:
                if times is None:
                    spill = in_this_process(self._owner, mapper.process, spill)
                else:
                    spill = times.timed(index, in_this_process, self._owner, mapper.process,
                                        spill)
            except BaseException as error:  # pylint: disable=broad-except
                if is_a_stop(error):
                    raise
                raise _MapperFailed(mapper, error)
        notes.mapper(-1)
        try:
            text, is_physics, events, entries = self._string_repr_with_counts(spill)
        except (TypeError, ValueError) as error:
            # A result that cannot be read as a spill: the last mapper's fault.
            raise _MapperFailed(self._mappers[-1], error, _what_was_returned(spill))
        # The recon events made: those of a list that is not the one the spill came with.
        _, came_entries, came_list = came
        if came_list is not None and self._recon_events_text(text) == came_list:
            events = 0
        return text, is_physics, events, entries > came_entries, came_entries > 0

    def _record_of_text(self, line):
        """The record that the framework's converter makes of a line, or None where it
        refuses the text."""
        try:
            return self._data_repr(line)
        except ValueError:
            return None

    # The TraceHeadings that name each spill's line to the log, at its debug level only.
    headings = None

    def map_lines(self, lines, first_line=None):
        """The result lines of a block's lines, as a list of byte strings to write in
        turn, what the chain did with them (RunCounts.add), and the lines (from 0, in the
        block) of its first ERROR_LINES_NAMED spills given error entries. Each spill and
        each mapper at work on it is noted before it is mapped. A spill that cannot be
        mapped at all (a mapper fails, out of memory) raises SpillFailure. first_line:
        (the input's serial number, the number of the block's first line in it), where
        headings name the lines."""
        notes = self._notes
        name_line = (self.headings.block(*first_line) if self.headings and first_line
                     else None)
        began = self._times.now() if self._times is not None else None
        parts = []
        error_offsets = []
        spills = physics = recon_events = with_errors = came_with_errors = 0
        for offset, line in spill_lines(lines):
            notes.spill(offset)
            if name_line is not None:
                name_line(offset)
            try:
                # The line's bytes as they are, on 2.7 and 3 alike: a str decoded with
                # surrogateescape would be refused on 3 where 2.7 names the bad byte.
                text, is_physics, made, has_errors, came = self._process(line, notes)
            except _MapperFailed as failure:
                raise SpillFailure(offset, failure.reason)
            except Exception as error:  # pylint: disable=broad-except
                raise SpillFailure(offset, failure_reason(error))
            parts.append(text)
            parts.append(b'\n')
            spills += 1
            physics += is_physics
            recon_events += made
            with_errors += has_errors
            came_with_errors += came
            if has_errors and len(error_offsets) < ERROR_LINES_NAMED:
                error_offsets.append(offset)
        notes.idle()
        if name_line is not None:
            self.headings.clear()
        if began is not None:
            self._times.mapping += self._times.now() - began
        if spills > MAX_UNJOINED_RESULTS:
            parts = [b''.join(parts)]
        return (parts, (spills, physics, recon_events, with_errors, came_with_errors),
                error_offsets)

    def close(self):
        """Ends every mapper (death); the first that fails ends the run."""
        failure = None
        mappers, self._mappers = self._mappers, []
        for index, mapper in enumerate(mappers):
            self._notes.mapper(index)
            try:
                in_this_process(self._owner, mapper.death)
            except BaseException as error:  # pylint: disable=broad-except
                if is_a_stop(error):
                    raise
                if failure is None:
                    failure = ToolError('cannot end the mapper %s: %s'
                                        % (type(mapper).__name__, failure_reason(error)))
        self._notes.mapper(-1)
        if failure is not None:
            raise failure

    def report_bytes(self):
        """What a worker tells the driver of its work as it ends: the mappers' times, b''
        where none are measured."""
        return self._times.to_bytes() if self._times is not None else b''

    def abandon(self):
        """Ends every mapper where the run has failed already: that failure is the one
        reported."""
        try:
            self.close()
        except ToolError:
            pass


class BlockRecorder(object):
    """What the run does with each block once the blocks before it are done: its counts
    and the lines of its spills with error entries added to the run's, the progress line;
    and the failure of a spill or an input, named by its line in its input."""

    def __init__(self, counts, progress):
        self._counts = counts
        self.progress = progress

    def done(self, done):
        source = done.task.source
        self._counts.add(done.counts, source.place, source.name,
                         [line_in_input(done.task, offset)
                          for offset in done.error_offsets])

    def failed(self, task, failure):
        raise ToolError('cannot map the spill on line %d of %s: %s'
                        % (line_in_input(task, failure.offset), task.source.name,
                           failure.reason))

    @staticmethod
    def cut_short(task, size_now):
        raise task.source.reading.cut_short(size_now)

    def wait_seconds(self):
        return self.progress.wait_seconds()

    def idle(self):
        self.progress.update()


def _import_before_the_workers(name):
    """Imports a module that every worker would import for itself (the proxies' ROOT,
    which the mappers' results import once they are made), so that each inherits it."""
    try:
        import_extension(name)
    except ImportError:
        pass  # each worker's mapper meets the failure itself, as one process would


def output_writer(output, seal):
    """write(piece) of the run's output: the piece written, and taken into a part's seal."""
    if seal is None:
        return output.stream.write

    def write(piece):
        output.stream.write(piece)
        seal.took(bytes(piece))  # hashed later, by a thread: a piece of a mapping is copied
    return write


def map_in_process(planner, mapper_types, datacards, recorder, write, input_names,
                   times=None):
    """Maps the blocks one after another in this process, writing each result as it
    comes. A crash while a spill is mapped is that spill's failure, as in a worker."""
    notes = SpillNotes(input_names=input_names)
    mapper = _with_headings(SpillMapper(mapper_types, datacards, notes, times), input_names)
    try:
        while True:
            # A stream is read a block ahead, as far as it goes, before the block is
            # mapped.
            while planner.wants_stream_bytes(BLOCK_BYTES):
                planner.fill()
            task = planner.next_task(1)
            if task is None:
                if planner.done_planning:
                    break
                continue
            source = task.source
            try:
                owned = read_owned_lines(source.descriptor, source.base, task.start, task.end,
                                         source.limit - source.base, task.line_bytes)
            except InputCutShort as short:
                recorder.cut_short(task, short.size_now)
            notes.block(task)
            try:
                pieces, counts, error_offsets = mapper.map_lines(
                    owned.lines, mapper.headings and (source.serial, line_in_input(task, 0)))
            except SpillFailure as failure:
                recorder.failed(task, failure)
            planner.done(task, owned.first, owned.stop, len(owned.lines))
            recorder.done(BlockDone(task, counts, len(owned.lines), owned.first, owned.stop,
                                    None, error_offsets))
            for piece in pieces:
                write(piece)
            recorder.idle()
    except BaseException:
        mapper.abandon()
        notes.unwatch_crashes()
        raise
    mapper.close()
    notes.unwatch_crashes()


def _with_headings(mapper, input_names):
    """The mapper, which names each spill's line to the framework log where its debug
    level is written: it heads the stack trace of the spill's refusal."""
    if debug_level_chosen():
        mapper.headings = TraceHeadings(PROGRAM, input_names)
    return mapper


def map_in_workers(pool, planner, recorder):
    """Maps the blocks in the pool's workers. The pool is closed (its workers reaped) by
    the caller, once the output is whole: a worker's process takes a while to end after
    its mapper has."""
    recorder.progress.pool = pool
    pool.map_blocks(planner, planner.sizer, recorder)


class Progress(object):
    """The progress line on standard error and the summary. On a terminal the line is
    written over itself as the run goes; elsewhere (a batch job's log) a whole line is
    added every log_interval seconds, none where that is 0. It counts the spills done;
    where the inputs' size is known, the share of it done and the time left; and, with
    workers, the spill that holds the run up, where one has taken more than half the
    interval."""

    def __init__(self, counts, planner, quiet, log_interval, several_inputs):
        self._counts = counts
        self._planner = planner
        self._several_inputs = several_inputs
        self._quiet = quiet
        self._live = not quiet and sys.stderr.isatty()
        self._interval = PROGRESS_INTERVAL_SECONDS if self._live else log_interval
        self._start = time.time()
        # A log's first line comes an interval after the start, a terminal's at once.
        self._last = 0.0 if self._live else self._start
        self.pool = None  # the WorkerPool, where the run has workers

    def elapsed(self):
        return time.time() - self._start

    def wait_seconds(self):
        """How long the run may wait before the next line is due; None: no line is."""
        if self._quiet or not self._interval:
            return None
        return max(0.0, self._last + self._interval - time.time())

    def update(self):
        if self._quiet or not self._interval:
            return
        now = time.time()
        if now - self._last < self._interval:
            return
        self._last = now
        counts = self._counts
        elapsed = max(now - self._start, 1e-9)
        # With workers, blocks mapped while one before them is still mapped count too.
        waiting_spills, waiting_bytes = self.pool.waiting() if self.pool else (0, 0)
        spills = counts.spills + waiting_spills
        line = ('%s: %s done, %.0f spills/s, %d with error entries'
                % (PROGRAM, counted(spills, 'spill'), spills / elapsed,
                   counts.spills_with_errors))
        share = self._planner.share_done(waiting_bytes)
        if share is not None:
            line += ', %.0f%% of the input done' % (100 * share)
            if share > 0:
                line += ', about %s left' % _duration(elapsed * (1 - share) / share)
        line += self._holding_up()
        sys.stderr.write('\r%s\033[K' % line if self._live else line + '\n')
        sys.stderr.flush()

    def _holding_up(self):
        """'; working on line N for S s' for a spill mapped for more than half the
        interval whose line number is known (every block before its own is done)."""
        longest = self.pool.longest_spill() if self.pool is not None else None
        if longest is None:
            return ''
        task, offset, seconds = longest
        if seconds < self._interval / 2 or task.sequence != self._planner.next_done:
            return ''
        source = task.source
        where = ' of %s' % source.name if self._several_inputs else ''
        return '; working on line %d%s for %s' % (
            source.line_number(source.lines_done + offset), where, _duration(seconds))

    def finish(self, timing=''):
        """Writes the summary, with timing (the mappers' shares of the time) after its
        rate where there is one; the summary without the tool's name, also when quiet."""
        counts = self._counts
        seconds = self.elapsed()
        error_lines = counts.error_lines_text(self._several_inputs)
        came = counts.spills_that_came_with_errors
        summary = ('%s, %s, %s made, %s with error entries%s%s, %.2f s, %.1f spills/s%s'
                   % (counted(counts.spills, 'spill'),
                      counted(counts.physics_spills, 'physics spill'),
                      counted(counts.recon_events, 'recon event'),
                      counted(counts.spills_with_errors, 'spill'),
                      ' (%s)' % error_lines if error_lines else '',
                      ', %s came with error entries' % counted(came, 'spill') if came else '',
                      seconds, counts.spills / max(seconds, 1e-9),
                      '; ' + timing if timing else ''))
        if self._quiet:
            return summary
        if self._live:
            sys.stderr.write('\r\033[K')
        sys.stderr.write('%s: %s\n' % (PROGRAM, summary))
        sys.stderr.flush()
        return summary


def _duration(seconds):
    """'12 s', '4 min 5 s', '2 h 3 min'."""
    seconds = int(round(seconds))
    if seconds < 60:
        return '%d s' % seconds
    if seconds < 3600:
        return '%d min %d s' % (seconds // 60, seconds % 60)
    return '%d h %d min' % (seconds // 3600, seconds % 3600 // 60)


def _seconds(text):
    value = plain_decimal_number(text)
    if value is None or value == float('inf'):
        raise argparse.ArgumentTypeError('expected a number of seconds, 0 or more, in its '
                                         'shortest plain form, as 30 or 0.5 (not 030, +30, '
                                         '30.0 or 3e1): %s' % shown(text))
    return value


def parse_shard(text):
    index, _, count = text.partition('/')
    index, count = plain_whole_number(index), plain_whole_number(count)
    if index is None or count is None:
        raise argparse.ArgumentTypeError('expected K/N, each %s, for example 0/4: %s'
                                         % (PLAINLY, shown(text)))
    if index >= count:
        raise argparse.ArgumentTypeError('expected 0 <= K < N: %s' % shown(text))
    return index, count


def parse_run_name(text):
    from .shards import RUN_NAME  # here, as PartSeal below: only a shard's run needs them
    if not RUN_NAME.match(text):
        raise argparse.ArgumentTypeError('expected letters, digits, ".", "_" and "-": %s'
                                         % shown(text))
    return text


def make_parser():
    parser = tool_parser(
        PROGRAM,
        'Runs spill documents (JSON lines) through a chain of mappers (by default the '
        'reconstruction setup mapper) and writes the results as JSON lines, in input order.',
        exit_statuses=[(1, 'a failure, in one line on standard error (a file that cannot be '
                           'read or written, a mapper that fails or crashes the process, a '
                           'reader of standard output that went away)'),
                       (ERROR_ENTRIES_STATUS, 'with --fail-on-errors: the output is whole, and '
                                              'the run gave spills error entries')]
        + output_tool_exit_statuses())
    parser.add_argument('inputs', metavar='INPUT', nargs='+', type=nonempty_name,
                        help='a file of JSON lines, a .gz file, or - for standard input')
    parser.add_argument('--mapper', metavar='MODULE.CLASS', action='append', dest='mappers',
                        help='a mapper type to run; repeated, the mappers run in the order '
                             'given, each handed what the one before returned (default: '
                             '%s)' % DEFAULT_MAPPER)
    parser.add_argument('--datacards', metavar='FILE', type=nonempty_name,
                        help='the configuration text given to every mapper (default: {})')
    parser.add_argument('--workers', metavar='N', type=whole_number(0, MAX_WORKERS),
                        help='at most N worker processes, each with its own mappers, started '
                             'as the input needs them; 1: map in this process; 0: one per '
                             'core that the run may use (default: 0)')
    parser.add_argument('--shard', metavar='K/N', type=parse_shard,
                        help='map only shard K of N: the lines whose first byte lies in the '
                             'K-th of N equal shares of the inputs\' texts (decompressed), '
                             'taken one after another, so that the N parts, one after '
                             'another, are the whole run; a regular file is read only in '
                             'its share, gzip data and standard input whole; with --output '
                             'FILE, the part is sealed with FILE.done, for zant-merge')
    parser.add_argument('--run', metavar='NAME', type=parse_run_name,
                        help='with --shard, the name of the run that the part\'s seal gives '
                             '(default: one made from what the run reads)')
    parser.add_argument('--output', metavar='FILE', type=nonempty_name,
                        help='write here instead of standard output; the file appears '
                             'whole or not at all')
    parser.add_argument('--quiet', action='store_true',
                        help='no progress line and no summary (which counts what the run '
                             'did: the spills, the physics spills, the recon events made, '
                             'those of results whose list of recon events is not the one '
                             'their spill came with, the spills given error entries, and '
                             'the spills that came with error entries)')
    parser.add_argument('--progress-interval', metavar='SECONDS', type=_seconds,
                        default=LOG_PROGRESS_INTERVAL_SECONDS,
                        help='where standard error is no terminal (a batch job\'s log), '
                             'write a progress line every SECONDS; 0: none (default: %d)'
                             % LOG_PROGRESS_INTERVAL_SECONDS)
    parser.add_argument('--fail-on-errors', action='store_true',
                        help='exit with status %d, once the output is written whole, where '
                             'the run gave any spill an error entry (default: 0)'
                             % ERROR_ENTRIES_STATUS)
    parser.add_argument('--report', metavar='FILE', type=nonempty_name,
                        help='write the run\'s report here, one JSON document (its inputs, '
                             'mappers, counts, each mapper\'s time, peak memory, exit status '
                             'and last line), whole, however the run ends; a part that '
                             '--shard seals has one beside its seal too, '
                             'OUTPUT.report.json')
    parser.add_argument('--timing', action='store_true',
                        help='end the summary with each mapper\'s share of the chain\'s '
                             'time and its seconds, summed over the workers')
    parser.add_argument('--max-line-bytes', metavar='N', type=whole_number(1),
                        default=DEFAULT_MAX_LINE_BYTES,
                        help='fail the run at once on a line longer than N bytes (its line '
                             'feed not counted), rather than read it on into memory '
                             '(default: %d, %d GiB)'
                             % (DEFAULT_MAX_LINE_BYTES, DEFAULT_MAX_LINE_BYTES >> 30))
    parser.add_argument('--skip', metavar='N', type=whole_number(0), default=0,
                        help='pass over the first N spills (lines that hold more than white '
                             'space, as the summary counts them) of the inputs, taken one '
                             'after another; with --shard, the first N of the shard\'s own '
                             '(default: 0)')
    parser.add_argument('--max-spills', metavar='N', type=whole_number(0),
                        help='map at most N spills, those after the ones --skip passes over, '
                             'and read no further; with --shard, of the shard\'s own '
                             '(default: every one)')
    add_log_level_option(parser, INFO)
    add_version_option(parser)
    return parser


def read_datacards(path):
    """The datacards text, checked to be JSON before any work; {} without a file."""
    if path is None:
        return '{}'
    try:
        with open(path, 'rb') as cards:
            text = cards.read()
    except EnvironmentError as error:
        raise ToolError('cannot read %s: %s' % (path, cause(error)))
    if b'\0' in text:
        raise ToolError('cannot use the datacards %s: they hold a NUL byte' % path)
    import json  # here: a run without datacards does without it
    try:
        json.loads(text.decode('utf-8'))
    except ValueError as error:  # UnicodeDecodeError too
        raise ToolError('cannot use the datacards %s: they are not JSON (%s)' % (path, error))
    return _as_text(text)


def usable_cores():
    """The cores this process may run on: its CPU affinity (a cpuset, a Slurm allocation,
    taskset), which may be fewer than the machine has."""
    if hasattr(os, 'sched_getaffinity'):  # Python 3
        return len(os.sched_getaffinity(0))
    try:
        with open('/proc/self/status') as status:
            for line in status:
                if line.startswith('Cpus_allowed_list:'):
                    return _cpu_list_length(line.split(':', 1)[1])
    except (IOError, OSError, ValueError):
        pass
    import multiprocessing  # only where /proc cannot say: importing it slows every start
    return multiprocessing.cpu_count()


def _cpu_list_length(text):
    """How many CPUs a list such as '0-3,8,10-11' names."""
    count = 0
    for piece in text.strip().split(','):
        first, _, last = piece.partition('-')
        count += int(last or first) - int(first) + 1
    return count


def spill_window(arguments):
    """The SpillWindow of --skip and --max-spills, or None where neither narrows the run."""
    if not arguments.skip and arguments.max_spills is None:
        return None
    return SpillWindow(arguments.skip, arguments.max_spills)


def run(arguments, report):
    """Maps the run; its exit status. report: its JobReport, which is told what the run
    reads and does, and holds the counts that the summary gives."""
    if arguments.run is not None and arguments.shard is None:
        raise UsageError('--run names the run of a part: give --shard K/N too')
    mapper_names = arguments.mappers or [DEFAULT_MAPPER]
    mapper_types = [mapper_type(name) for name in mapper_names]
    datacards = read_datacards(arguments.datacards)
    report.ran(mapper_names, mapper_types, arguments.datacards, _as_bytes(datacards))
    check_inputs(arguments.inputs)
    output = AtomicOutput(arguments.output, arguments.inputs)
    # The mappers' prints, in this process and in the workers, go to the log.
    output.keep_off_standard_output()
    workers = arguments.workers or usable_cores()
    counts = report.counts
    several_inputs = len(arguments.inputs) > 1
    shard = arguments.shard or (0, 1)
    seal = None
    if arguments.shard is not None and output.replaces_a_file:
        from .shards import PartSeal
        cards_sha256 = (sha256(_as_bytes(datacards)).hexdigest()
                        if arguments.datacards else None)
        window = spill_window(arguments)
        seal = PartSeal(arguments.output, arguments.run, shard, mapper_names, cards_sha256,
                        None if window is None else (arguments.skip, arguments.max_spills))
        seal.remove_stale()
        report.beside_seal(seal, arguments.output, shard)
    inputs = None
    pool = None
    try:
        inputs = Inputs(arguments.inputs, shard, hashed=seal is not None,
                        max_line_bytes=arguments.max_line_bytes)
        report.inputs = inputs
        if not arguments.workers:  # one a core
            # No more workers than lines: a file of one line is mapped here, without a
            # worker's start.
            lines = inputs.lines_at_most(SMALL_INPUT_BYTES)
            if lines is not None:
                workers = min(workers, max(lines, 1))
            if arguments.max_spills is not None:
                workers = min(workers, max(arguments.max_spills, 1))
        in_workers = workers > 1 and descriptors_can_be_shared()
        report.most_workers = workers if in_workers else 0
        planner = BlockPlanner(inputs, BlockSizer(fixed=None if in_workers else BLOCK_BYTES),
                               one_at_a_time=not in_workers, window=spill_window(arguments))
        progress = Progress(counts, planner, arguments.quiet, arguments.progress_interval,
                            several_inputs)
        recorder = BlockRecorder(counts, progress)
        write = output_writer(output, seal)
        if in_workers:
            _import_before_the_workers('ROOT')
            pool = report.pool = WorkerPool(
                lambda notes: _with_headings(
                    SpillMapper(mapper_types, datacards, notes,
                                report.new_times(len(mapper_types))), arguments.inputs),
                workers, write)
            if debug_level_chosen():  # each block is sent with the number of its first line
                pool.first_lines = FirstLines()
            map_in_workers(pool, planner, recorder)
        else:
            map_in_process(planner, mapper_types, datacards, recorder, write,
                           arguments.inputs, report.new_times(len(mapper_types)))
        planner.finish()
        for reading in inputs.readings:
            reading.check_still_there()
        # The status of the run once its result (the output, and a part's seal) is whole:
        # a stop from then on changes it no more.
        status = (ERROR_ENTRIES_STATUS if arguments.fail_on_errors and counts.spills_with_errors
                  else 0)
        output.commit(final_status=None if seal is not None else status)
    except BaseException:
        output.abandon()
        raise
    finally:
        if pool is not None:
            pool.close()
        if inputs is not None:
            inputs.close()
    if seal is not None:
        seal.write(inputs.readings, counts.spills, final_status=status)
    if arguments.max_spills == 0:
        sys.stderr.write('%s: --max-spills 0: no spill is mapped\n' % PROGRAM)
    report.last_line = progress.finish(report.timing_text() if arguments.timing else '')
    if status == ERROR_ENTRIES_STATUS:
        # The output is whole: this is the run's verdict on the data, not a failure.
        report.last_line = ('%d of %s %s given error entries, on %s (--fail-on-errors)'
                            % (counts.spills_with_errors, counted(counts.spills, 'spill'),
                               'was' if counts.spills_with_errors == 1 else 'were',
                               counts.error_lines_text(several_inputs)))
        sys.stderr.write('%s: %s\n' % (PROGRAM, report.last_line))
        sys.stderr.flush()
        return ERROR_ENTRIES_STATUS
    return 0


def _main(argv):
    arguments = make_parser().parse_args(argv)
    # Every refused spill carries its error entry; the framework log's stack trace of each
    # (the debug level) is only wanted when asked for, with --log-level or ZANT_LOG_LEVEL.
    choose_level(PROGRAM, arguments.log_level, INFO)
    from .job_report import JobReport
    # Opened first: a report that cannot be written fails the run before any work.
    report = JobReport(RunCounts(), arguments.report, arguments.timing, arguments.output,
                       arguments.inputs, arguments.datacards)
    try:
        status = run(arguments, report)
    except BaseException as error:  # pylint: disable=broad-except
        report.failed(error)
        raise
    report.finish(status)
    return status


def main(argv=None):
    return run_tool(PROGRAM, _main, argv)


if __name__ == '__main__':
    sys.exit(main())
