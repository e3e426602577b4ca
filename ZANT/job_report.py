"""The job report of a zant-map run: one JSON document (FORMAT) that says what the run
read, what it did and how it ended, for the programs that keep the books of many runs.

--report FILE writes it to FILE, however the run ends, with the run's status and last
line (ZANT.cli.ending). A part that --shard K/N --output PART seals also gets its own
beside its seal, PART.report.json (part_report_path), once it is sealed (a part that is
not whole has neither), which zant-slurm gathers into the run's report (gathered). Each
file is opened before any work, so that one that cannot be written fails the run at once,
and appears whole.

The counts are the RunCounts that the summary line is made of. The mappers' times
(MapperTimes) are measured only where --report or --timing asks for them (a part's
report alone has none): each process times its own calls of each mapper, and a worker
sends its sums to the driver as it ends (SpillMapper.report_bytes): where one was
stopped before it could (the run failed), the report gives none rather than short ones.
"""
from __future__ import absolute_import, division, print_function

import json
import os
import sys
import time

from ._version import __version__
from .atomic_output import AtomicOutput, same_file
from .cli import ToolError, UsageError, ending
from .stop_signals import StopSignals

FORMAT = 'zant-job-report/1'
# The report that zant-slurm gathers of its shards' reports.
RUN_FORMAT = 'zant-slurm-report/1'
PART_REPORT_SUFFIX = '.report.json'
# zant-slurm's report of the run, in the run's folder.
RUN_REPORT_NAME = 'report.json'

# A clock of the process's CPU time fine enough for one call (os.times counts in ticks).
_cpu_seconds = getattr(time, 'process_time', None) or time.clock  # pylint: disable=no-member
_wall_seconds = getattr(time, 'perf_counter', None) or time.time


def part_report_path(part):
    return part + PART_REPORT_SUFFIX


def iso_time(seconds):
    """A moment as ISO 8601 in UTC: 2027-01-03T23:40:12Z."""
    return time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime(seconds))


def _peak_bytes(who):
    """ru_maxrss in bytes (Linux counts it in KiB): of this process (RUSAGE_SELF), or of
    the largest of its children reaped (RUSAGE_CHILDREN)."""
    import resource
    return resource.getrusage(who).ru_maxrss * 1024


class MapperTimes(object):
    """The wall and CPU seconds of each mapper of a chain, summed over its calls in one
    process, and the wall seconds of the chain's whole work on the spills (their reading,
    conversion and writing too), of which each mapper's is a share."""

    def __init__(self, count):
        self.wall = [0.0] * count
        self.cpu = [0.0] * count
        self.mapping = 0.0

    # The clock of the wall times.
    now = staticmethod(_wall_seconds)

    def timed(self, index, function, *args):
        """function(*args), its time counted to the index-th mapper."""
        wall, cpu = _wall_seconds(), _cpu_seconds()
        try:
            return function(*args)
        finally:
            self.wall[index] += _wall_seconds() - wall
            self.cpu[index] += _cpu_seconds() - cpu

    def add(self, other):
        for index, seconds in enumerate(other.wall):
            self.wall[index] += seconds
        for index, seconds in enumerate(other.cpu):
            self.cpu[index] += seconds
        self.mapping += other.mapping

    def to_bytes(self):
        return json.dumps([self.wall, self.cpu, self.mapping]).encode('ascii')

    @classmethod
    def from_bytes(cls, data, count):
        """The times that to_bytes wrote; None where data holds none of a chain of count."""
        try:
            wall, cpu, mapping = json.loads(data.decode('ascii'))
        except ValueError:  # UnicodeDecodeError too
            return None
        if len(wall) != count or len(cpu) != count:
            return None
        times = cls(count)
        times.wall, times.cpu, times.mapping = wall, cpu, float(mapping)
        return times


def timing_text(names, times):
    """'MapCppReconSetup 93% (0.12 s)' for each mapper: its share of the chain's work and
    its wall seconds, summed over the processes."""
    texts = []
    for name, seconds in zip(names, times.wall):
        share = 100 * seconds / times.mapping if times.mapping > 0 else 0
        texts.append('%s %.0f%% (%.2f s)' % (name, share, seconds))
    return ', '.join(texts)


class JobReport(object):
    """What a run's report is made of, gathered as the run goes, and the files it goes to.
    The driver tells it what it learns (ran, inputs, pool, ...) and its last line
    (last_line); finish writes it."""

    def __init__(self, counts, path, timing, output, inputs, datacards):
        """counts: the run's RunCounts, of which its summary is made too; path: --report
        FILE or None; output (None or - for standard output), inputs and datacards (None
        for none): the run's, none of which a report may replace."""
        self.start = time.time()
        self.counts = counts
        # Whether the mappers' times are measured: a cost on a chain of quick mappers (a
        # few per cent), taken where asked for, not for a part's report alone.
        self._timed = timing or path is not None
        self._output = output or '-'
        self.input_names = list(inputs)
        self._refused = self.input_names + ([datacards] if datacards is not None else [])
        self._outputs = []
        if path is not None:
            self._open(path, '--report')
        self.mapper_names = []
        self.mapper_types = []
        self.datacards = None  # {'name', 'sha256'} where the run has datacards
        self.inputs = None     # the run's Inputs, once opened
        self.pool = None       # the WorkerPool, where the run has workers
        self.most_workers = None
        self._part = None      # a sealed part's (PartSeal, (K, N), its report's file)
        self.last_line = None  # the line the run ends with, without the tool's name
        self._times = []       # the MapperTimes of this process's chains

    def _open(self, path, option):
        """Opens a file of the report, refused where it is the run's output (its inputs
        AtomicOutput refuses)."""
        if _one_file(path, self._output):
            raise UsageError('%s %s: the run writes its output there' % (option, path))
        output = AtomicOutput(path, self._refused)
        self._outputs.append(output)
        return output

    def ran(self, mapper_names, mapper_types, datacards_path, datacards):
        """The chain, by the names the seal gives it, and the datacards (their bytes)."""
        self.mapper_names = list(mapper_names)
        self.mapper_types = list(mapper_types)
        if datacards_path is not None:
            from .digests import sha256
            self.datacards = {'name': _readable(datacards_path),
                              'sha256': sha256(datacards).hexdigest()}

    def beside_seal(self, seal, part, shard):
        """A part's report too, beside its seal, written once the part is sealed (a part
        that is not whole has neither): an earlier one is removed first, as the seal is,
        so that none but this run's is left beside the part."""
        path = part_report_path(part)
        try:
            os.unlink(path)
        except OSError:
            pass  # none, or AtomicOutput says why it cannot be written
        self._part = (seal, shard, self._open(path, '--shard'))

    def new_times(self, count):
        """A MapperTimes for a chain of count mappers made in this process, or None where
        nothing asks for them."""
        if not self._timed:
            return None
        times = MapperTimes(count)
        self._times.append(times)
        return times

    def mapper_times(self):
        """The mappers' times summed over the driver's chain or the workers'; None where
        they were not measured, or a worker ended without telling its own (it was
        stopped: the run failed), so that no sum is short of some."""
        if not self._timed or not self.mapper_types:
            return None
        total = MapperTimes(len(self.mapper_types))
        for times in self._times:
            total.add(times)
        if self.pool is not None:
            reports = self.pool.reports()
            if len(reports) < self.pool.started:
                return None
            for data in reports:
                found = MapperTimes.from_bytes(data, len(self.mapper_types))
                if found is None:
                    return None
                total.add(found)
        return total

    def timing_text(self):
        times = self.mapper_times()
        if times is None:
            return ''
        return timing_text([each.__name__ for each in self.mapper_types], times)

    def document(self, status, message):
        end = time.time()
        workers = self.pool.started if self.pool is not None else 0
        times = self.mapper_times()
        mappers = []
        for index, name in enumerate(self.mapper_names):
            mapper = {'name': name, 'wall_seconds': None, 'cpu_seconds': None}
            if times is not None:
                mapper.update(wall_seconds=round(times.wall[index], 6),
                              cpu_seconds=round(times.cpu[index], 6))
            mappers.append(mapper)
        counts = self.counts
        from resource import RUSAGE_CHILDREN, RUSAGE_SELF
        document = {
            'format': FORMAT,
            'tool': 'zant-map', 'version': __version__, 'host': os.uname()[1],
            'python': '%d.%d.%d' % sys.version_info[:3],
            'start': iso_time(self.start), 'end': iso_time(end),
            'wall_seconds': round(end - self.start, 6),
            'inputs': self._inputs(status),
            'datacards': self.datacards,
            'mappers': mappers,
            'mapping_wall_seconds': round(times.mapping, 6) if times is not None else None,
            'counts': dict((field, getattr(counts, field)) for field in counts.FIELDS),
            'workers': workers, 'most_workers': self.most_workers,
            'peak_bytes': _peak_bytes(RUSAGE_SELF),
            'worker_peak_bytes': _peak_bytes(RUSAGE_CHILDREN) if workers else None,
            'status': status, 'message': message,
        }
        if self._part is not None:
            seal, (index, count), _ = self._part
            document['part'] = {'run': seal.run, 'shard': index,
                                'shards': count}
        return document

    def _inputs(self, status):
        """Each input: its name, its size (the bytes read of a stream), and its SHA-256
        where the run computed it (a sealed part's stream) and read it whole."""
        readings = self.inputs.readings if self.inputs is not None else []
        found = []
        for place, name in enumerate(self.input_names):
            size = digest = None
            if place < len(readings):
                size = readings[place].stored_bytes
                if status in (0, 3):
                    digest = readings[place].sha256()
            elif name != '-':
                try:
                    size = os.path.getsize(name)
                except OSError:
                    pass  # missing: the run's message says so
            found.append({'name': _readable(name), 'stored_bytes': size, 'sha256': digest})
        return found

    def finish(self, status):
        """Writes the report of a run whose result is whole, which ends with status and
        last_line: a stop signal waits until it is written, then ends the run with that
        status."""
        with StopSignals.result_put_in_place(status):
            self._write(self.document(status, self.last_line))

    def failed(self, error):
        """Writes the report of a run that error ended, with the status and the line
        that the tool ends with. The ending is chosen: no stop signal cuts it short. A
        report that cannot be written is said on a line of its own: the run's own failure
        is the one it ends with."""
        StopSignals.raised = True
        message, status = ending(error)
        if self._part is not None and StopSignals.whole_status is None:  # not sealed
            part_output = self._part[2]
            self._outputs.remove(part_output)
            part_output.abandon()
        try:
            self._write(self.document(status, message))
        except ToolError as failure:
            sys.stderr.write('zant-map: %s\n' % failure)
            sys.stderr.flush()

    def _write(self, document):
        if not self._outputs:
            return
        text = (json.dumps(document, indent=1, separators=(',', ': '), sort_keys=True)
                + '\n').encode('utf-8')
        outputs, self._outputs = self._outputs, []
        try:
            for output in outputs:
                output.stream.write(text)
                output.commit()
        except BaseException:
            for output in outputs:
                output.abandon()
            raise


def _one_file(first, second):
    """Whether two names of outputs (- for standard output) name one file: the same name,
    the same file (- and /dev/stdout, a pipe by two names), or a regular file not there
    yet by two paths."""
    if first == second:
        return True
    found = []
    for name in (first, second):
        try:
            found.append(os.fstat(1) if name == '-' else os.stat(name))
        except OSError:
            found.append(None)  # not there yet, or AtomicOutput says what is wrong
    if None not in found:
        return same_file(found[0], found[1])
    return '-' not in (first, second) and os.path.realpath(first) == os.path.realpath(second)


def _readable(name):
    if isinstance(name, bytes):
        return name.decode('utf-8', 'replace')
    return name.encode('utf-8', 'surrogateescape').decode('utf-8', 'replace')


def read_part_report(directory, shard, run, shards):
    """The report of shard K of the run, as its zant-map wrote it beside the part; None
    where there is none, it is unreadable, or it is another run's or shard's."""
    from .shards import part_path
    try:
        with open(part_report_path(part_path(directory, shard)), 'rb') as stream:
            document = json.loads(stream.read().decode('utf-8'))
    except (IOError, OSError, ValueError):  # UnicodeDecodeError too
        return None
    if not isinstance(document, dict) or document.get('format') != FORMAT:
        return None
    if document.get('part') != {'run': run, 'shard': shard, 'shards': shards}:
        return None
    return document


def gathered(record, reports, status, message, host):
    """The run's report that zant-slurm makes of its shards' (reports: {shard: report or
    None}): the counts and the mappers' times summed over the shards that reported, the
    peaks the largest, and each shard's status and line (null where it left no report)."""
    found = [reports[shard] for shard in sorted(reports) if reports[shard] is not None]
    stamps = record.get('stamps') or {}
    end = time.time()
    start = record.get('first_submitted') or end

    def stamped(path):
        stamp = stamps.get(path) or [None] * 3
        return {'name': path, 'stored_bytes': stamp[0],
                'sha256': stamp[2] if len(stamp) > 2 else None}

    # The chain as the shards' reports name it (the record names the default none).
    names = ([each['name'] for each in found[0]['mappers']] if found
             else record.get('mappers') or [])
    mappers = [{'name': name, 'wall_seconds': None, 'cpu_seconds': None} for name in names]
    alike = all(len(each['mappers']) == len(mappers) for each in found)
    for index, mapper in enumerate(mappers):
        for key in ('wall_seconds', 'cpu_seconds'):
            values = [each['mappers'][index][key] for each in found] if alike else [None]
            # A sum of every shard's, or none: a shard without the times leaves it short.
            if values and None not in values:
                mapper[key] = round(sum(values), 6)
    counts = {}
    for each in found:
        for field, count in each['counts'].items():
            counts[field] = counts.get(field, 0) + count

    def largest(key):
        values = [each.get(key) for each in found if each.get(key) is not None]
        return max(values) if values else None

    return {
        'format': RUN_FORMAT, 'tool': 'zant-slurm', 'version': __version__, 'host': host,
        'run': record['run'], 'shards': record['shards'],
        'start': iso_time(start), 'end': iso_time(end), 'wall_seconds': round(end - start, 6),
        'inputs': [stamped(path) for path in record.get('inputs') or []],
        'datacards': stamped(record['datacards']) if record.get('datacards') else None,
        'mappers': mappers, 'counts': counts,
        'workers': sum(each.get('workers') or 0 for each in found),
        'peak_bytes': largest('peak_bytes'), 'worker_peak_bytes': largest('worker_peak_bytes'),
        'status': status, 'message': message,
        'shard_reports': [_shard_entry(shard, reports[shard]) for shard in sorted(reports)],
    }


# What the run's report gives of each shard's report.
_SHARD_FIELDS = ('status', 'message', 'host', 'start', 'end', 'counts')


def _shard_entry(shard, report):
    """A shard in the run's report: its report's _SHARD_FIELDS, null where it has none."""
    entry = {'shard': shard}
    for key in _SHARD_FIELDS:
        entry[key] = report.get(key) if report is not None else None
    return entry


def write_run_report(directory, record, status, message):
    """DIR/report.json: the run's report, gathered of its shards' (gathered); its path."""
    reports = dict((shard, read_part_report(directory, shard, record['run'], record['shards']))
                   for shard in range(record['shards']))
    path = os.path.join(directory, RUN_REPORT_NAME)
    write_document(path, gathered(record, reports, status, message, os.uname()[1]))
    return path


def write_document(path, document):
    """Writes a report whole, or leaves the file as it was."""
    output = AtomicOutput(path)
    try:
        output.stream.write((json.dumps(document, indent=1, separators=(',', ': '),
                                        sort_keys=True) + '\n').encode('utf-8'))
        output.commit()
    except BaseException:
        output.abandon()
        raise
