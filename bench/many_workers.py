"""bin/zant-map with many workers, beside one worker and references outside the project;
runs on Python 2.7 and 3.x.

The commands of a table run in turn, round after round (A B C ... A B C), each in a fresh
child (bench/end_to_end.py's run_in_turn); a ratio is taken round by round and the median
shown. Every output is compared byte for byte with a one-worker run's, a shard's with that
run's lines of the shard (SHARD_RULES). W, the many workers, is 7, the rows pinned to 8
CPUs (taskset) where more are allowed; on fewer CPUs, as many workers as there are CPUs
less one for the parent (at least 2), and the goals set for 7 scaled by W/7. A command
that fails runs no more: its row says why. The tables:

    large files    20,000 spills of 10 triggers (160 MB) and 42 of 10,000 (330 MB), made
                   once in the build folder: one worker and W, the output to a file
                   (--output) and to a pipe (| cat > FILE); the limit, W times one
                   worker's rate; ../shared/plain_map_pool.py (orjson in a multiprocessing
                   pool) with W processes under pyenv's Python 3.11; the shards 0/8 and
                   3/8 with one worker, and one start (zant-map on a one-line file)
    the gzip       the first file gzipped, in the same rounds: gzip -dc FILE >/dev/null,
                   one worker and W, the same shards
    slow mappers   the chain --mapper ZANT.MapCppReconSetup --mapper slow_mappers.X
                   (bench/slow_mappers.py, with bench/ on PYTHONPATH): 10 ms a spill on 300
                   spills, one worker and W; 1 s a spill on 20 spills, W only
    a stall        3 workers on 100 MB of spills whose first holds its worker for
                   STALL_SECONDS (slow_mappers.Stalling first in the chain), beside the
                   same run without the wait (slow_mappers.PassingOn)

Read MB is what the whole tree of a command read (rchar; see end_to_end._RUNNER). The
stall rows sample the tree every 20 ms: their peak is the largest sum of the resident
sets (VmRSS) of all its processes at one time, the target's figure; beside it, the sum of
each process's own peak (VmHWM), which may come at different times.
"""
from __future__ import division, print_function

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import timing  # noqa: E402
from end_to_end import (DRIVER, SHARED_DIR, Command, RowTargets, allowed_cpus,  # noqa: E402
                        describe_difference, imports, kept_file, kept_spills, median_ratio,
                        median_run, on_path, parse_files, pyenv_python311, run_in_turn,
                        run_measured, write_spills)
from report import fmt_mb, fmt_time, print_table  # noqa: E402

PLAIN_MAP_POOL = os.path.join(SHARED_DIR, 'plain_map_pool.py')
# The files of the large-file tables, SPILLSxTRIGGERS: about 160 MB and 330 MB; the
# first is also gzipped.
WORKERS_FILES = '20000x10,42x10000'
RECON_SETUP = 'ZANT.MapCppReconSetup'

# The workers that the goals are set for, beside the parent's core.
GOAL_WORKERS = 7
# W workers over one, at least: the output to a file, and to a pipe.
OVER_ONE_TO_FILE = 6.0
OVER_ONE_TO_PIPE = 5.0
# From the gzip, W workers' rate at least the lower of this share of gzip -dc's and
# OVER_ONE_TO_FILE times one worker's.
OVER_GZIP = 0.8
# A shard of SHARDS: at most SHARD_SHARE / SHARDS of the whole one-worker run plus one
# start (from the gzip: the time to inflate it plus that share of the whole run), and it
# reads at most its share of the input and one line more.
SHARDS = 8
SHARD_INDEXES = (0, 3)
SHARD_SHARE = 1.25
# The slow mappers: W workers over one at least CHAIN_OVER_ONE on CHAIN_SPILLS spills of
# 10 ms; on SLOW_CHAIN_SPILLS spills of 1 s, W workers done within SLOW_CHAIN_SECONDS.
CHAIN_SPILLS = 300
CHAIN_OVER_ONE = 6.0
SLOW_CHAIN_SPILLS = 20
SLOW_CHAIN_ROUNDS = 2
SLOW_CHAIN_SECONDS = 4.0
CHAIN_TRIGGERS = 10
# The stall: STALL_WORKERS workers on STALL_SPILLS spills of 10 triggers (100 MB), the
# first held STALL_SECONDS; the tree's peak at most STALLED_PEAK_OVER_UNSTALLED times the
# same run's without the wait.
STALL_WORKERS = 3
STALL_SPILLS = 12000
STALL_TRIGGERS = 10
STALL_SECONDS = 5
STALLED_PEAK_OVER_UNSTALLED = 2.0

ONE_START = 'zant-map on a 1-line file'
GZIP = 'gzip -dc FILE >/dev/null'


class Cores(object):
    """The CPUs of the rows and W, the workers of the many-worker runs: GOAL_WORKERS and a
    core for the parent, pinned with taskset where more CPUs are allowed; on fewer, as
    many workers as the CPUs allowed less one (at least 2)."""

    def __init__(self):
        cpus = allowed_cpus()
        wanted = GOAL_WORKERS + 1
        self.prefix = []
        self.notes = []
        if len(cpus) > wanted and on_path('taskset'):
            cpus = cpus[:wanted]
            self.prefix = ['taskset', '-c', ','.join(str(cpu) for cpu in cpus)]
        elif len(cpus) > wanted:
            self.notes.append('no taskset (util-linux): the many-worker rows run on all %d '
                              'CPUs' % len(cpus))
        self.cpus = cpus
        # At least two, so that the rows still weigh many workers against one.
        self.workers = max(2, min(GOAL_WORKERS, len(cpus) - 1))

    def speed_up(self, goal):
        """A speed-up goal set for GOAL_WORKERS, scaled to W."""
        return goal * self.workers / GOAL_WORKERS

    def seconds(self, goal):
        """A time goal set for GOAL_WORKERS, scaled to W."""
        return goal * GOAL_WORKERS / self.workers

    def short(self, text, goal, unit='x'):
        """The short text of a row's target, with the goal for GOAL_WORKERS where W is
        fewer."""
        if self.workers >= GOAL_WORKERS:
            return text
        return '%s (%g%s on %d, scaled)' % (text, goal, unit, GOAL_WORKERS)

    def text(self):
        pinned = ('pinned to CPUs %s (taskset)' % self.prefix[-1] if self.prefix
                  else 'on the %d CPUs allowed' % len(self.cpus))
        scaled = ('' if self.workers >= GOAL_WORKERS else
                  '; the goals set for %d workers scaled by %d/%d'
                  % (GOAL_WORKERS, self.workers, GOAL_WORKERS))
        return 'W = %d workers, %s%s' % (self.workers, pinned, scaled)


def _workers_text(workers):
    return '%d worker%s' % (workers, '' if workers == 1 else 's')


class WorkerCommands(object):
    """The commands of the rows: bin/zant-map on the build with one allocator, pinned to
    the Cores, gzip and the pool script beside it. notes says why a row is left out."""

    def __init__(self, build_dir, python, allocator, cores, folder):
        self.build_dir = build_dir
        self.cores = cores
        self.workers = cores.workers
        self._folder = folder
        self._environment = dict(os.environ, ZANT_BUILD_DIR=build_dir, ZANT_PYTHON=python,
                                 ZANT_ALLOCATOR=allocator)
        self._environment.pop('LD_PRELOAD', None)  # the launcher sets its own
        self._plain_environment = dict(os.environ)
        for name in ('LD_PRELOAD', 'PYTHONPATH'):
            self._plain_environment.pop(name, None)
        self.notes = list(cores.notes)
        self.gzip = on_path('gzip')
        if not self.gzip:
            self.notes.append('no gzip: the rows of the gzip are skipped')
        self._pool_python = pyenv_python311()
        if not os.path.exists(PLAIN_MAP_POOL):
            self._pool_python = None
            self.notes.append('no %s: the rows of the pool script are skipped'
                              % PLAIN_MAP_POOL)
        elif self._pool_python is None or not imports(self._pool_python, 'orjson'):
            self._pool_python = None
            self.notes.append('no pyenv Python 3.11 with orjson: the rows of the pool '
                              'script are skipped')

    def _output(self, input_path, label):
        name = os.path.basename(input_path) + '.' + label
        return os.path.join(self._folder, ''.join(c if c.isalnum() else '-' for c in name))

    def zant_map(self, label, input_path, workers, options=(), to_pipe=False):
        """zant-map --workers N --quiet OPTIONS, the output to a file, or to a pipe that
        cat drains into one; bench/ on PYTHONPATH where a --mapper is named."""
        output = self._output(input_path, label)
        argv = [DRIVER, '--workers', str(workers), '--quiet'] + list(options)
        if to_pipe:
            argv = (['bash', '-c', 'set -o pipefail; "$@" | cat > "$0"', output] + argv
                    + [input_path])
        else:
            argv += ['--output', output, input_path]
        environment = self._environment
        if '--mapper' in options:
            environment = dict(environment, PYTHONPATH=os.pathsep.join(
                [HERE] + [path for path in [environment.get('PYTHONPATH')] if path]))
        return Command(label, self.cores.prefix + argv, environment, output)

    def one_and_many(self, input_path, suffix, to_pipe=False, options=()):
        """zant-map with one worker and with W, their labels ending in suffix."""
        return [self.zant_map('zant-map %s, %s' % (_workers_text(workers), suffix),
                              input_path, workers, options, to_pipe)
                for workers in (1, self.workers)]

    def shards(self, input_path, suffix, text_path=None):
        """{label: (text_path, (index, count))} and the commands of the shards, one worker
        each; text_path: the input uncompressed, where it is not input_path."""
        shards, commands = {}, []
        for index in SHARD_INDEXES:
            label = 'zant-map --shard %d/%d, %s' % (index, SHARDS, suffix)
            shards[label] = (text_path or input_path, (index, SHARDS))
            commands.append(self.zant_map(label, input_path, 1,
                                          ['--shard', '%d/%d' % (index, SHARDS)]))
        return shards, commands

    def start(self, one_line_path):
        return self.zant_map(ONE_START, one_line_path, 1)

    def gunzip(self, gzip_path):
        return Command(GZIP, self.cores.prefix + ['gzip', '-dc', gzip_path],
                       self._plain_environment, None)

    def pool(self, input_path):
        """../shared/plain_map_pool.py with W processes; None where it cannot run."""
        if self._pool_python is None:
            return None
        label = 'plain_map_pool.py, %d processes' % self.workers
        output = self._output(input_path, label)
        return Command(label, self.cores.prefix + [self._pool_python, PLAIN_MAP_POOL,
                                                   input_path, output, str(self.workers)],
                       self._plain_environment, output)


# The two ways to cut the lines of a file of T bytes into N shards, and how a shard's
# output that matched one is shown: shard K the lines that begin in the bytes
# [T*K//N, T*(K+1)//N), or those whose index i (from 0) has i mod N = K.
SHARD_RULES = (('bytes', 'same bytes as its share of the bytes'),
               ('index', 'same bytes as the lines i mod N = K'))


def _in_shard(rule, number, offset, total, shard):
    index, count = shard
    if rule == 'bytes':
        return total * index // count <= offset < total * (index + 1) // count
    return number % count == index


def shard_lines(whole_output, input_path, shard, rule, expected):
    """Writes into expected the lines of the whole run's output whose input lines (one
    spill a line, none blank) shard K/N takes by the rule."""
    total = os.path.getsize(input_path)
    offset = 0
    with open(input_path, 'rb') as lines, open(whole_output, 'rb') as results, \
            open(expected, 'wb') as out:
        for number, (line, result) in enumerate(zip(lines, results)):
            if _in_shard(rule, number, offset, total, shard):
                out.write(result)
            offset += len(line)
    return expected


def compare_shard(output, whole_output, input_path, shard):
    """How a shard's output compares with the whole run's lines of that shard, by the
    first rule whose lines it holds, else against those of the first rule."""
    differences = []
    for rule, same in SHARD_RULES:
        expected = shard_lines(whole_output, input_path, shard, rule, output + '.expected')
        difference = describe_difference(output, expected)
        os.remove(expected)
        if difference == 'same bytes':
            return same
        differences.append(difference)
    return '%s (against its share of the bytes)' % differences[0]


def _remove(path):
    if path is not None and os.path.exists(path):
        os.remove(path)


def compare_with(commands, reference_label, shards, uncompared=(), failures=None):
    """{label: how the command's output compares with the reference command's}: a
    shard's (shards: {label: (input, (index, count))}, its input uncompressed) with the
    reference's lines of that shard; '-' for a command without an output or in
    uncompared, and why for one that failed (failures). The outputs are removed, and the
    seals of the shards."""
    failures = failures or {}
    reference = [command for command in commands if command.label == reference_label][0]
    compared = {}
    for command in commands:
        label = command.label
        if label in failures:
            compared[label] = 'failed: %s' % failures[label]
        elif command.output is None or label in uncompared:
            compared[label] = '-'
        elif command is reference:
            compared[label] = 'reference'
        elif reference_label in failures:
            compared[label] = 'no reference'
        elif label in shards:
            input_path, shard = shards[label]
            compared[label] = compare_shard(command.output, reference.output, input_path,
                                            shard)
        else:
            compared[label] = describe_difference(command.output, reference.output)
    for command in commands:
        for path in (command.output, command.output and command.output + '.done'):
            _remove(path)
    return compared


class TableRuns(object):
    """The runs of one table's commands, in turn round after round, those of once in one
    round after them (references of the output alone), and how their outputs compare with
    the reference's. size: the bytes of spills that the rates are of. A command that fails
    runs no more: its row says why, and its targets are not measured."""

    def __init__(self, title, size, commands, rounds, reference, shards=None, once=(),
                 uncompared=(), sample_tree=False):
        self.title = title
        self.size = size
        self.rounds = rounds
        self.commands = commands + list(once)
        self.failures = {}
        self.runs = run_in_turn(commands, rounds, False, sample_tree, self.failures)
        self.runs.update(run_in_turn(list(once), 1, False, sample_tree, self.failures))
        for label in [label for label, runs in self.runs.items() if not runs]:
            del self.runs[label]
        self.outputs = compare_with(self.commands, reference, shards or {}, uncompared,
                                    self.failures)

    def of(self, label):
        return self.runs.get(label)

    def median(self, label):
        """The median Run of the command; None where it failed."""
        return median_run(self.runs[label]) if label in self.runs else None

    def wall_ratio(self, numerator, denominator):
        """The median, round by round, of numerator's wall clock over denominator's; None
        where either did not run."""
        return self.field_ratio(numerator, denominator, 'wall')

    def field_ratio(self, numerator, denominator, field):
        """The median, round by round, of a Run field's numerator / denominator."""
        if numerator not in self.runs or denominator not in self.runs:
            return None
        return median_ratio(self.runs[numerator], self.runs[denominator], field)

    def per_round(self, function, *labels):
        """The median over the rounds of function(wall clock of each label's run)."""
        if any(label not in self.runs for label in labels):
            return None
        return timing.median([function(*[run.wall for run in runs])
                              for runs in zip(*[self.runs[label] for label in labels])])


def warm(paths):
    """Reads the files once, so that the first round finds them in the page cache."""
    for path in paths:
        with open(path, 'rb') as data:
            while data.read(1 << 24):
                pass


def longest_line(path):
    with open(path, 'rb') as lines:
        return max(len(line) for line in lines)


def gzipped(path):
    """path.gz beside path, made once (gzip -6) and reused."""
    def write(name):
        with open(name, 'wb') as out:
            subprocess.check_call(['gzip', '-c', '-6', path], stdout=out)
    return kept_file(path + '.gz', write)


def stalling_spills(build_dir):
    """STALL_SPILLS spills of STALL_TRIGGERS triggers (as write_spills makes them), the
    first with a "stall_seconds" member of STALL_SECONDS; made once in build_dir."""
    def write(name):
        import make_spills
        with open(name, 'w') as out:
            lines = make_spills.spill_lines(STALL_SPILLS, STALL_TRIGGERS, 4, seed=STALL_TRIGGERS)
            out.write('{"stall_seconds":%d,%s\n' % (STALL_SECONDS, next(lines)[1:]))
            for line in lines:
                out.write(line + '\n')
    return kept_file(os.path.join(build_dir, 'end-to-end-%dx%d-stall%d.jsonl'
                                  % (STALL_SPILLS, STALL_TRIGGERS, STALL_SECONDS)), write)


class LargeFileRuns(TableRuns):
    """The runs of a large file: one worker and W to a file and to a pipe, the pool
    script, the shards and one start, and where with_gzip, the gzip's rows too."""

    def __init__(self, commands, spills, triggers, one_line, with_gzip, rounds):
        path = kept_spills(commands.build_dir, spills, triggers)
        warm([path])
        runs = commands.one_and_many(path, '--output')
        runs += commands.one_and_many(path, '| cat', to_pipe=True)
        runs += [pool for pool in [commands.pool(path)] if pool is not None]
        shards, shard_runs = commands.shards(path, 'the file')
        runs += shard_runs + [commands.start(one_line)]
        self.gzip_size = None
        if with_gzip:
            packed = gzipped(path)
            warm([packed])
            self.gzip_size = os.path.getsize(packed)
            runs += [commands.gunzip(packed)] + commands.one_and_many(packed, 'the gzip')
            gzip_shards, shard_runs = commands.shards(packed, 'the gzip', path)
            shards.update(gzip_shards)
            runs += shard_runs
        self.longest_line = longest_line(path)
        size = os.path.getsize(path)
        TableRuns.__init__(self, '%d spills of %d triggers (%s MB)' % (spills, triggers,
                                                                       fmt_mb(size)),
                           size, runs, rounds, runs[0].label, shards,
                           uncompared=(ONE_START,))


def measure_chains(commands, folder, rounds):
    """The TableRuns of the slow mappers: 10 ms a spill with one worker and W, 1 s a spill
    with W only, and one worker without the slow mapper, once, for the latter's output."""
    chain = write_spills(os.path.join(folder, 'chain.jsonl'), CHAIN_SPILLS, CHAIN_TRIGGERS)
    slow = write_spills(os.path.join(folder, 'slow-chain.jsonl'), SLOW_CHAIN_SPILLS,
                        CHAIN_TRIGGERS)
    ten = commands.one_and_many(chain, '10 ms a spill',
                                options=['--mapper', RECON_SETUP,
                                         '--mapper', 'slow_mappers.TenMilliseconds'])
    ten_table = TableRuns('%d spills of %d triggers' % (CHAIN_SPILLS, CHAIN_TRIGGERS),
                          os.path.getsize(chain), ten, rounds, ten[0].label)
    second = commands.one_and_many(slow, '1 s a spill',
                                   options=['--mapper', RECON_SETUP,
                                            '--mapper', 'slow_mappers.OneSecond'])[1]
    reference = commands.zant_map('zant-map 1 worker, %s alone' % RECON_SETUP, slow, 1)
    second_table = TableRuns('%d spills of %d triggers' % (SLOW_CHAIN_SPILLS, CHAIN_TRIGGERS),
                             os.path.getsize(slow), [second], min(rounds, SLOW_CHAIN_ROUNDS),
                             reference.label, once=[reference])
    return ten_table, second_table


def measure_stall(commands, build_dir, rounds):
    """The TableRuns of the stall: STALL_WORKERS workers held by the first spill and not
    held, sampled, and one worker not held, once, for the output."""
    path = stalling_spills(build_dir)
    warm([path])

    def held_or_not(label, mapper, workers):
        return commands.zant_map(label, path, workers,
                                 ['--mapper', 'slow_mappers.' + mapper, '--mapper', RECON_SETUP])
    held = held_or_not('zant-map %d workers, the first spill held %d s'
                       % (STALL_WORKERS, STALL_SECONDS), 'Stalling', STALL_WORKERS)
    free = held_or_not('zant-map %d workers, none held' % STALL_WORKERS, 'PassingOn',
                       STALL_WORKERS)
    reference = held_or_not('zant-map 1 worker, none held', 'PassingOn', 1)
    title = '%d spills of %d triggers (%s MB)' % (STALL_SPILLS, STALL_TRIGGERS,
                                                 fmt_mb(os.path.getsize(path)))
    return TableRuns(title, os.path.getsize(path), [held, free], rounds, reference.label,
                     once=[reference], sample_tree=True)


def measure(build_dir, args, folder):
    """Every many-worker run: a dict for report()."""
    cores = Cores()
    commands = WorkerCommands(build_dir, sys.executable, args.allocators.split(',')[0], cores,
                              folder)
    one_line = write_spills(os.path.join(folder, 'one-line.jsonl'), 1, CHAIN_TRIGGERS)
    run_measured(commands.start(one_line))  # the interpreters' files in the page cache
    large = []
    for spills, triggers in parse_files(args.workers_files):
        large.append(LargeFileRuns(commands, spills, triggers, one_line,
                                   commands.gzip and not large, args.big_rounds))
        sys.stderr.write('.')
    chains = measure_chains(commands, folder, args.big_rounds)
    stall = measure_stall(commands, build_dir, args.big_rounds)
    return {'cores': cores, 'large': large, 'chains': chains, 'stall': stall,
            'notes': commands.notes}


def report(measured, targets):
    """Prints the tables of measure()'s figures and adds their targets."""
    cores = measured['cores']
    print('Many workers (%s; the commands in turn, round after round; MB/s: the spills\' '
          'megabytes over the wall clock; 1 worker/it: the one-worker run\'s wall clock of '
          'the same output over the command\'s, round by round; read MB: what the whole '
          'tree read; output: against the one-worker run\'s; targets: each goal, what this '
          'run measured and whether it met it):' % cores.text())
    print()
    for table in measured['large']:
        _report_large_file(table, cores, targets)
    _report_chains(measured['chains'], cores, targets)
    _report_stall(measured['stall'], targets)
    for note in measured['notes']:
        print('Note: %s.' % note)
    if measured['notes']:
        print()


_LARGE_HEADER = ['command', 'wall', 'user', 'sys', 'peak MB', 'MB/s', '1 worker/it',
                 'read MB', 'output', 'targets']


def _shown_ratio(value):
    return '-' if value is None else '%.2fx' % value


def _failed_row(label, columns, output, row_targets):
    """The row of a command that failed: its output column says why."""
    return [label] + ['-'] * (columns - 3) + [output, row_targets.text()]


def _row(table, label, baseline, row_targets, of_spills=True):
    """A row of the large-file tables; of_spills: its rate is of the table's spills."""
    run = table.median(label)
    if run is None:
        return _failed_row(label, len(_LARGE_HEADER), table.outputs[label], row_targets)
    return [label, fmt_time(run.wall), fmt_time(run.user), fmt_time(run.sys), fmt_mb(run.peak),
            '%.1f' % (table.size / run.wall / 1e6) if of_spills else '-',
            _shown_ratio(table.wall_ratio(baseline, label)), fmt_mb(run.read),
            table.outputs[label], row_targets.text()]


def _limit_row(table, one_label, workers):
    one = table.median(one_label)
    if one is None:
        return _failed_row('limit: %d x one worker\'s rate' % workers, len(_LARGE_HEADER), '-',
                           RowTargets(None))
    return ['limit: %d x one worker\'s rate' % workers, fmt_time(one.wall / workers), '-', '-',
            '-', '%.1f' % (workers * table.size / one.wall / 1e6), '%.2fx' % workers, '-', '-',
            '-']


def _many_over_one(table, cores, targets, one_label, many_label, goal, where):
    row_targets = RowTargets(targets, show_values=True)
    row_targets.at_least('%s: %d workers over 1, %s' % (table.title, cores.workers, where),
                         cores.short('1 worker', goal), table.wall_ratio(one_label, many_label),
                         cores.speed_up(goal))
    return row_targets


def _shard_targets(table, targets, label, whole_label, gzip_label=None):
    """A shard's time against SHARD_SHARE / SHARDS of the whole run and one start (from
    the gzip: the time to inflate it and that share of the whole run), and, from the file,
    its bytes read less one start's against its share and a line."""
    row_targets = RowTargets(targets, show_values=True)
    share = SHARD_SHARE / SHARDS
    if gzip_label is None:
        row_targets.at_most('%s: %s, over %g/%d of the whole run and a start'
                            % (table.title, label, SHARD_SHARE, SHARDS),
                            'over %g/%d run + start' % (SHARD_SHARE, SHARDS),
                            table.per_round(lambda shard, whole, start:
                                            shard / (share * whole + start),
                                            label, whole_label, ONE_START), 1.0)
        shard, start = table.median(label), table.median(ONE_START)
        read = None if shard is None or start is None else (shard.read - start.read) / 1e6
        goal = table.size / SHARDS + table.longest_line
        row_targets.at_most('%s: %s, bytes read less a start\'s' % (table.title, label),
                            'read less a start', read, goal / 1e6, ' MB')
    else:
        row_targets.at_most('%s: %s, over inflating and %g/%d of the whole run'
                            % (table.title, label, SHARD_SHARE, SHARDS),
                            'over gzip -dc + %g/%d run' % (SHARD_SHARE, SHARDS),
                            table.per_round(lambda shard, whole, inflate:
                                            shard / (inflate + share * whole),
                                            label, whole_label, gzip_label), 1.0)
    return row_targets


def _report_large_file(table, cores, targets):
    workers = cores.workers
    one, many = ['zant-map %s, --output' % _workers_text(n) for n in (1, workers)]
    one_pipe, many_pipe = ['zant-map %s, | cat' % _workers_text(n) for n in (1, workers)]
    rows = [_row(table, one, one, RowTargets(targets)),
            _row(table, many, one, _many_over_one(table, cores, targets, one, many,
                                                  OVER_ONE_TO_FILE, '--output')),
            _row(table, one_pipe, one_pipe, RowTargets(targets)),
            _row(table, many_pipe, one_pipe,
                 _many_over_one(table, cores, targets, one_pipe, many_pipe, OVER_ONE_TO_PIPE,
                                'to a pipe')),
            _limit_row(table, one, workers)]
    pool = 'plain_map_pool.py, %d processes' % workers
    if table.of(pool) is not None:
        rows.append(_row(table, pool, one, RowTargets(targets)))
    for index in SHARD_INDEXES:
        label = 'zant-map --shard %d/%d, the file' % (index, SHARDS)
        rows.append(_row(table, label, one, _shard_targets(table, targets, label, one)))
    rows.append(_row(table, ONE_START, None, RowTargets(targets), of_spills=False))
    print('%s, medians of %d rounds:' % (table.title, table.rounds))
    print_table(_LARGE_HEADER, rows)
    if table.of(GZIP) is not None:
        _report_gzip(table, cores, targets, one)


def _report_gzip(table, cores, targets, whole_label):
    workers = cores.workers
    one, many = ['zant-map %s, the gzip' % _workers_text(n) for n in (1, workers)]
    row_targets = RowTargets(targets, show_values=True)
    goal = cores.speed_up(OVER_ONE_TO_FILE)
    row_targets.at_least('%s, the gzip: %d workers over the lower of %gx gzip -dc\'s rate and '
                         '%.2fx one worker\'s' % (table.title, workers, OVER_GZIP, goal),
                         cores.short('over the lower of %gx gzip -dc, %.2fx 1 worker'
                                     % (OVER_GZIP, goal), OVER_ONE_TO_FILE),
                         table.per_round(lambda it, inflate, single:
                                         max(inflate / OVER_GZIP, single / goal) / it,
                                         many, GZIP, one), 1.0)
    rows = [_row(table, GZIP, None, RowTargets(targets)),
            _row(table, one, one, RowTargets(targets)),
            _row(table, many, one, row_targets)]
    for index in SHARD_INDEXES:
        label = 'zant-map --shard %d/%d, the gzip' % (index, SHARDS)
        rows.append(_row(table, label, one,
                         _shard_targets(table, targets, label, whole_label, GZIP)))
    print('The same file gzipped (%s MB), in the same rounds; MB/s of the spills inflated; '
          'the shards against the whole run of the file:'
          % fmt_mb(table.gzip_size))
    print_table(_LARGE_HEADER, rows)


def _report_chains(chains, cores, targets):
    ten, second = chains
    workers = cores.workers
    one, many = ['zant-map %s, 10 ms a spill' % _workers_text(n) for n in (1, workers)]
    rows = [_chain_row(ten, one, one, RowTargets(targets)),
            _chain_row(ten, many, one, _many_over_one(ten, cores, targets, one, many,
                                                      CHAIN_OVER_ONE, '10 ms a spill'))]
    slow = 'zant-map %s, 1 s a spill' % _workers_text(workers)
    row_targets = RowTargets(targets, show_values=True)
    slow_run = second.median(slow)
    row_targets.at_most('%s: %d workers, 1 s a spill, wall clock' % (second.title, workers),
                        cores.short('wall', SLOW_CHAIN_SECONDS, ' s'),
                        None if slow_run is None else slow_run.wall,
                        cores.seconds(SLOW_CHAIN_SECONDS), ' s')
    reference = 'zant-map 1 worker, %s alone' % RECON_SETUP
    rows += [_chain_row(second, slow, None, row_targets),
             _chain_row(second, reference, None, RowTargets(targets))]
    print('Slow mappers: --mapper %s --mapper slow_mappers.TenMilliseconds (or OneSecond), '
          '%s; medians of %d rounds (%d at 1 s a spill, W workers alone, beside one worker '
          'without the slow mapper once, for the output):'
          % (RECON_SETUP, ten.title, ten.rounds, second.rounds))
    print_table(_CHAIN_HEADER, rows)


_CHAIN_HEADER = ['command', 'spills', 'wall', 'user', 'sys', 'spills/s', '1 worker/it',
                 'output', 'targets']


def _chain_row(table, label, baseline, row_targets):
    run = table.median(label)
    if run is None:
        return _failed_row(label, len(_CHAIN_HEADER), table.outputs[label], row_targets)
    spills = table.title.split()[0]
    return [label, spills, fmt_time(run.wall), fmt_time(run.user), fmt_time(run.sys),
            '%.1f' % (int(spills) / run.wall),
            _shown_ratio(table.wall_ratio(baseline, label)), table.outputs[label],
            row_targets.text()]


_STALL_HEADER = ['command', 'wall', 'user', 'sys', 'tree peak MB', 'sum of peaks MB',
                 'largest MB', 'peak/none held', 'output', 'targets']


def _report_stall(table, targets):
    held, free = [command.label for command in table.commands[:2]]
    rows = []
    for command in table.commands:
        label = command.label
        run = table.median(label)
        row_targets = RowTargets(targets, show_values=True)
        if label == held:
            row_targets.at_most('%s: the tree\'s peak, the first spill held %d s, over none '
                                'held' % (table.title, STALL_SECONDS), 'peak/none held',
                                table.field_ratio(held, free, 'tree_rss'),
                                STALLED_PEAK_OVER_UNSTALLED)
        if run is None:
            rows.append(_failed_row(label, len(_STALL_HEADER), table.outputs[label],
                                    row_targets))
            continue
        once = len(table.of(label)) == 1 and table.rounds > 1
        rows.append([label + (' (once)' if once else ''), fmt_time(run.wall),
                     fmt_time(run.user), fmt_time(run.sys), fmt_mb(run.tree_rss),
                     fmt_mb(run.tree_hwm), fmt_mb(run.peak),
                     _shown_ratio(table.field_ratio(label, free, 'tree_rss')),
                     table.outputs[label], row_targets.text()])
    print('A stalled first spill: --mapper slow_mappers.Stalling (or PassingOn) --mapper %s, '
          '%s, medians of %d rounds (tree peak: the largest sum of the resident sets of '
          'every process of the tree, sampled every 20 ms; sum of peaks: of each process\'s '
          'own; largest: the largest process\'s):' % (RECON_SETUP, table.title, table.rounds))
    print_table(_STALL_HEADER, rows)
