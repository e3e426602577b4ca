"""bin/zant-map timed as a user runs it, whole processes from start to end, beside plain
Python 3 scripts that do the same job, and the module's roads in plain interpreters with
nothing preloaded; runs on Python 2.7 and 3.x.

The commands on a file run in turn, round after round (A B C ... A B C ...), each in a
fresh child, so that a change in the machine's speed falls on all of them alike; a ratio
is taken round by round and the median shown. A run's figures are the system's accounting
of the finished command (wait4): the wall clock, the CPU time of the command and of the
children it waited for, and the peak, the largest resident set of any one process of the
tree. The plain scripts:

    plain json    ../shared/plain_map.py beside the checkout, the script a user would write
    plain ujson   bench/plain_map_ujson.py, the same job with ujson (python3-ujson)

Both run under Debian's Python 3.11 where there is one (python3.11 on PATH otherwise).
"""
from __future__ import division, print_function

import collections
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import timing  # noqa: E402
from report import fmt_mb, fmt_time, print_table  # noqa: E402

ROOT_DIR = os.path.dirname(HERE)
DRIVER = os.path.join(ROOT_DIR, 'bin', 'zant-map')
PLAIN_MAP = os.path.join(os.path.dirname(ROOT_DIR), 'shared', 'plain_map.py')
PLAIN_MAP_UJSON = os.path.join(HERE, 'plain_map_ujson.py')
PLAIN_JSON = 'plain script, json'
PLAIN_UJSON = 'plain script, ujson'

# The files: spills of 10 triggers; spills of 10,000 triggers, by default as many as the
# workers of the many-worker row, so that each worker gets one (a spill is one line, which
# one worker maps); one spill of 50,000 triggers (41 MB) for the peak; one small spill.
SMALL_TRIGGERS = 10
LARGE_TRIGGERS = 10000
ONE_SPILL_TRIGGERS = 50000
MANY_WORKERS = 7

Run = collections.namedtuple('Run', 'wall cpu peak')
# label: the command's name in the tables; output: the file it writes, compared byte for
# byte with the reference's.
Command = collections.namedtuple('Command', 'label argv environment output')

# Runs the command given as its arguments, its standard output to /dev/null, and prints
# its exit code, wall clock, CPU time and peak. A command's peak counts the memory of the
# process that forked it (Linux carries it over at exec), so the command is started from
# this small interpreter (python -S), not from the benchmark, which holds the spills.
_RUNNER = r"""
import os, sys, time
start = time.time()
pid = os.fork()
if pid == 0:
    try:
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
        os.execvp(sys.argv[1], sys.argv[1:])
    finally:
        os._exit(127)
while True:
    try:
        _, status, usage = os.wait4(pid, 0)
        break
    except OSError as error:
        if error.errno != 4:  # EINTR
            raise
wall = time.time() - start
code = -os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status)
sys.stdout.write('%d %r %r %d\n' % (code, wall, usage.ru_utime + usage.ru_stime,
                                    usage.ru_maxrss * 1024))
"""


def run_measured(command):
    """The Run of one execution of command; a command that fails raises RuntimeError."""
    runner = [sys.executable, '-S', '-c', _RUNNER] + command.argv
    fields = subprocess.check_output(runner, env=command.environment).decode().split()
    if int(fields[0]) != 0:
        raise RuntimeError('%s: exit status %s' % (' '.join(command.argv), fields[0]))
    return Run(float(fields[1]), float(fields[2]), int(fields[3]))


def peak_floor():
    """The least peak that run_measured can show: the runner's own memory."""
    return run_measured(Command('true', ['true'], dict(os.environ), None)).peak


def run_in_turn(commands, rounds, warm_up=True):
    """{label: [Run of each round]}; warm_up: after one run of each that is not counted
    (the page cache, the interpreters' files)."""
    if warm_up:
        for command in commands:
            run_measured(command)
    runs = dict((command.label, []) for command in commands)
    for _ in range(rounds):
        for command in commands:
            runs[command.label].append(run_measured(command))
            sys.stderr.write('.')
    return runs


def median_ratio(numerators, denominators, field):
    """The median over the rounds of a Run field's numerator / denominator."""
    return timing.median([getattr(a, field) / getattr(b, field)
                          for a, b in zip(numerators, denominators)])


def median_run(runs):
    return Run(*[timing.median([getattr(run, field) for run in runs]) for field in Run._fields])


def first_difference(path_a, path_b, chunk_bytes=1 << 20):
    """None where the two files hold the same bytes, else the offset of the first byte
    where they differ (the shorter one's length where it is the start of the other)."""
    offset = 0
    with open(path_a, 'rb') as file_a, open(path_b, 'rb') as file_b:
        while True:
            a, b = file_a.read(chunk_bytes), file_b.read(chunk_bytes)
            if a != b:
                for index, (byte_a, byte_b) in enumerate(zip(a, b)):
                    if byte_a != byte_b:
                        return offset + index
                return offset + min(len(a), len(b))
            if not a:
                return None
            offset += len(a)


def describe_difference(path, reference):
    """'same bytes', or where path differs from the reference and what each holds there."""
    offset = first_difference(path, reference)
    if offset is None:
        return 'same bytes'

    def around(name):
        with open(name, 'rb') as data:
            data.seek(max(0, offset - 20))
            return repr(data.read(40))
    return 'differ at byte %d: %s against %s' % (offset, around(path), around(reference))


def compare_outputs(commands, reference_label):
    """{label: how the command's output compares with the reference command's}: 'reference'
    for that one, the first command where none has the label. The outputs are removed."""
    reference = ([command for command in commands if command.label == reference_label]
                 or commands)[0]
    compared = dict((command.label, 'reference' if command is reference else
                     describe_difference(command.output, reference.output))
                    for command in commands)
    for command in commands:
        os.remove(command.output)
    return compared


def imports(python, module):
    """Whether python runs and imports module."""
    with open(os.devnull, 'wb') as devnull:
        try:
            return subprocess.call([python, '-c', 'import ' + module],
                                   stdout=devnull, stderr=devnull) == 0
        except OSError:
            return False


def default_plain_python():
    """Debian's Python 3.11 (CI has it, with python3-ujson), else python3.11 on PATH."""
    debian = '/usr/bin/python3.11'
    return debian if os.path.exists(debian) else 'python3.11'


def on_path(name):
    return any(os.access(os.path.join(folder, name), os.X_OK)
               for folder in os.environ.get('PATH', '').split(os.pathsep) if folder)


def allowed_cpus():
    """The CPUs this process may run on (Python 2 has no sched_getaffinity)."""
    with open('/proc/self/status') as status:
        for line in status:
            if line.startswith('Cpus_allowed_list:'):
                cpus = []
                for piece in line.split(':', 1)[1].strip().split(','):
                    first, _, last = piece.partition('-')
                    cpus.extend(range(int(first), int(last or first) + 1))
                return cpus
    return []


def driver_label(workers, allocator, two_cores=False):
    return 'zant-map %d worker%s%s, %s' % (workers, 's' if workers > 1 else '',
                                           ' on 2 cores' if two_cores else '', allocator)


class Commands(object):
    """The commands of the rows: bin/zant-map on a build with each allocator asked for,
    and the plain scripts. notes says why a row that was asked for is left out."""

    def __init__(self, build_dir, python, plain_python, allocators, folder):
        self._build_dir = build_dir
        self._python = python
        self._plain_python = plain_python
        self.allocators = allocators
        self._folder = folder
        self.notes = []
        self._plain_scripts = []
        if os.path.exists(PLAIN_MAP):
            self._plain_scripts.append((PLAIN_JSON, PLAIN_MAP))
        else:
            self.notes.append('no %s: the rows of the plain json script are skipped, and '
                              'the outputs compared with zant-map\'s' % PLAIN_MAP)
        if imports(plain_python, 'ujson'):
            self._plain_scripts.append((PLAIN_UJSON, PLAIN_MAP_UJSON))
        else:
            self.notes.append('%s has no ujson (Debian: python3-ujson): the rows of the '
                              'ujson script are skipped' % plain_python)
        cpus = allowed_cpus()
        self._two_cores = cpus[:2] if len(cpus) >= 2 and on_path('taskset') else None
        if self._two_cores is None:
            self.notes.append('not two CPUs to pin to (taskset, of util-linux): the row of '
                              '2 workers on 2 cores is skipped')

    def _output(self, input_path, label):
        name = os.path.basename(input_path) + '.' + label
        return os.path.join(self._folder, ''.join(c if c.isalnum() else '-' for c in name))

    def driver(self, input_path, workers, allocator, two_cores=False):
        label = driver_label(workers, allocator, two_cores)
        output = self._output(input_path, label)
        argv = [DRIVER, '--workers', str(workers), '--quiet', '--output', output, input_path]
        if two_cores:
            argv = ['taskset', '-c', ','.join(str(cpu) for cpu in self._two_cores)] + argv
        environment = dict(os.environ, ZANT_BUILD_DIR=self._build_dir,
                           ZANT_PYTHON=self._python, ZANT_ALLOCATOR=allocator)
        environment.pop('LD_PRELOAD', None)  # the launcher sets its own
        return Command(label, argv, environment, output)

    def plain(self, input_path, json_only=False):
        environment = dict(os.environ)
        for name in ('LD_PRELOAD', 'PYTHONPATH'):
            environment.pop(name, None)
        commands = []
        for label, script in self._plain_scripts[:1] if json_only else self._plain_scripts:
            output = self._output(input_path, label)
            commands.append(Command(label, [self._plain_python, script, input_path, output],
                                    environment, output))
        return commands

    def on_file(self, input_path):
        """zant-map with every allocator at 1 and MANY_WORKERS workers, 2 workers on two
        CPUs, then the plain scripts."""
        commands = [self.driver(input_path, workers, allocator)
                    for workers in (1, MANY_WORKERS) for allocator in self.allocators]
        if self._two_cores is not None:
            commands.append(self.driver(input_path, 2, self.allocators[0], two_cores=True))
        return commands + self.plain(input_path)

    def start_up(self, one_line_path):
        """zant-map --version, zant-map on one spill, and the interpreter doing nothing."""
        one_line = self.driver(one_line_path, 1, self.allocators[0])
        version = one_line._replace(label='zant-map --version', argv=[DRIVER, '--version'])
        one_line = one_line._replace(label='zant-map on a 1-line file')
        environment = dict(os.environ)
        environment.pop('LD_PRELOAD', None)
        nothing = Command('%s -c pass' % os.path.basename(self._python),
                          [self._python, '-c', 'pass'], environment, None)
        return [nothing, version, one_line]


def write_spills(path, n_spills, n_triggers):
    import make_spills
    with open(path, 'w') as out:
        for line in make_spills.spill_lines(n_spills, n_triggers, 4, seed=n_triggers):
            out.write(line + '\n')
    return path


def plain_python_roads(build_dir, args):
    """The figures of bench/plain_python_roads.py (a dict) at LARGE_TRIGGERS in the
    interpreter of a build, with nothing preloaded; None where it cannot run."""
    try:
        with open(os.path.join(build_dir, 'python-interpreter')) as named:
            python = named.read().strip()
    except IOError as error:
        sys.stderr.write('\n%s: not measured (%s)\n' % (build_dir, error))
        return None
    environment = dict(os.environ, PYTHONPATH=os.path.join(build_dir, 'python'))
    environment.pop('LD_PRELOAD', None)
    command = [python, os.path.join(HERE, 'plain_python_roads.py'), '--repeat',
               str(args.repeat), '--min-run', str(args.min_run), '--clock', args.clock,
               '--triggers', str(LARGE_TRIGGERS)]
    try:
        return json.loads(subprocess.check_output(command, env=environment).decode())
    except (OSError, subprocess.CalledProcessError, ValueError) as error:
        sys.stderr.write('\n%s: not measured (%s)\n' % (python, error))
        return None


class FileRuns(object):
    """The runs of the commands on one file and how their outputs compare."""

    def __init__(self, title, path, commands, rounds, warm_up=True):
        self.title = '%s (%s MB)' % (title, fmt_mb(os.path.getsize(path)))
        self.size = os.path.getsize(path)
        self.commands = commands
        self.runs = run_in_turn(commands, rounds, warm_up)
        self.outputs = compare_outputs(commands, PLAIN_JSON)

    def of(self, label):
        return self.runs.get(label)


def measure(build_dir, args, folder):
    """Every end-to-end run and the plain-interpreter roads: a dict for report()."""
    small = write_spills(os.path.join(folder, 'small.jsonl'), args.small_spills,
                         SMALL_TRIGGERS)
    large = write_spills(os.path.join(folder, 'large.jsonl'), args.large_spills,
                         LARGE_TRIGGERS)
    one_spill = write_spills(os.path.join(folder, 'one-spill.jsonl'), 1, ONE_SPILL_TRIGGERS)
    one_line = write_spills(os.path.join(folder, 'one-line.jsonl'), 1, SMALL_TRIGGERS)
    sys.stderr.write('.')
    commands = Commands(build_dir, sys.executable, args.plain_python,
                        args.allocators.split(','), folder)
    start_up = commands.start_up(one_line)
    files = [FileRuns('%d spills of %d triggers' % (spills, triggers), path,
                      commands.on_file(path), args.rounds)
             for spills, triggers, path in ((args.small_spills, SMALL_TRIGGERS, small),
                                            (args.large_spills, LARGE_TRIGGERS, large))]
    one = FileRuns('one spill of %d triggers' % ONE_SPILL_TRIGGERS, one_spill,
                   [commands.driver(one_spill, 1, allocator)
                    for allocator in commands.allocators] + commands.plain(one_spill, True),
                   1, warm_up=False)
    roads = [plain_python_roads(build, args) for build in [build_dir] + args.build_py3]
    return {'start_up': (start_up, run_in_turn(start_up, args.start_up_rounds)),
            'files': files, 'one_spill': one, 'roads': [r for r in roads if r],
            'allocators': commands.allocators, 'rounds': args.rounds,
            'notes': commands.notes + ['a peak cannot read below the %s MB of the process '
                                       'that starts the command' % fmt_mb(peak_floor())]}


def report(measured, targets):
    """Prints the tables of measure()'s figures and adds their targets."""
    _report_start_up(*measured['start_up'])
    _report_files(measured['files'], measured['allocators'], measured['rounds'], targets)
    _report_one_spill(measured['one_spill'], measured['allocators'], targets)
    _report_roads(measured['roads'], targets)
    for note in measured['notes']:
        print('Note: %s.' % note)
    print()


def _report_start_up(commands, runs):
    nothing = runs[commands[0].label]
    rows = []
    for command in commands:
        run = median_run(runs[command.label])
        rows.append([command.label, fmt_time(run.wall), fmt_time(run.cpu), fmt_mb(run.peak),
                     '%.2fx' % median_ratio(runs[command.label], nothing, 'wall')])
    print('Start-up (wall clock, median of %d rounds in turn; zant-map on its default '
          'allocator):' % len(nothing))
    print_table(['command', 'wall', 'CPU', 'peak MB', 'over -c pass'], rows)


def _report_files(files, allocators, rounds, targets):
    rows = []
    for runs in files:
        reference = runs.of(PLAIN_JSON)
        for command in runs.commands:
            own = runs.of(command.label)
            run = median_run(own)
            rows.append([runs.title, command.label, fmt_time(run.wall), fmt_time(run.cpu),
                         fmt_mb(run.peak), '%.2fx' % (run.peak / float(runs.size)),
                         '-' if reference is None else
                         '%.2fx' % median_ratio(reference, own, 'wall'),
                         runs.outputs[command.label]])
        for allocator in allocators:
            one = runs.of(driver_label(1, allocator))
            if reference is not None:
                targets.at_least('end to end, %s: zant-map (%s) over the plain json script'
                                 % (runs.title, allocator),
                                 median_ratio(reference, one, 'wall'), 1.5)
            targets.at_least('end to end, %s: %d workers over 1 (%s)'
                             % (runs.title, MANY_WORKERS, allocator),
                             median_ratio(one, runs.of(driver_label(MANY_WORKERS, allocator)),
                                          'wall'), 6.0)
    large = files[-1]
    if large.of(PLAIN_JSON) is not None:
        for allocator in allocators:
            targets.at_most('peak, %s: zant-map (%s) over the plain json script'
                            % (large.title, allocator),
                            median_ratio(large.of(driver_label(1, allocator)),
                                         large.of(PLAIN_JSON), 'peak'), 1.0)
    print('End to end (whole processes, the commands in turn, medians of %d rounds; peak: the '
          'largest process of the tree; speed-up: the plain json script\'s wall clock over '
          'the command\'s, round by round; output: against the plain json script\'s):'
          % rounds)
    print_table(['file', 'command', 'wall', 'CPU', 'peak MB', 'peak/file', 'speed-up',
                 'output'], rows)


def _report_one_spill(runs, allocators, targets):
    rows = []
    for command in runs.commands:
        run = runs.of(command.label)[0]
        rows.append([command.label, fmt_time(run.wall), fmt_mb(run.peak),
                     '%.2fx' % (run.peak / float(runs.size)), runs.outputs[command.label]])
    for allocator in allocators:
        targets.at_most('peak, %s: zant-map (%s) over the file' % (runs.title, allocator),
                        runs.of(driver_label(1, allocator))[0].peak / float(runs.size), 10.0)
    print('The peak on %s, one run each:' % runs.title)
    print_table(['command', 'wall', 'peak MB', 'peak/file', 'output'], rows)


def _report_roads(measured, targets):
    """The roads in plain interpreters beside the plain jobs; the targets against the
    Python 3 job where there is one (the faster), else the interpreter's own."""
    if not measured:
        return
    python3 = [figures for figures in measured if figures['python'].startswith('3.')]
    rows = []
    for figures in measured:
        reference = (python3 or [figures])[0]
        for road, job, goal in (('text road', 'job on the text', 1.0),
                                ('proxy road', 'job on the dict', 1.5)):
            rows.append(['py%s' % figures['python'], road, fmt_time(figures[road]),
                         fmt_time(figures[job]), '%.2fx' % (figures[job] / figures[road]),
                         'py%s' % reference['python'],
                         '%.2fx' % (reference[job] / figures[road])])
            targets.at_least('nothing preloaded, py%s %s %d: over the py%s %s'
                             % (figures['python'], road, LARGE_TRIGGERS,
                                reference['python'], job), reference[job] / figures[road], goal)
    print('The module in plain interpreters, nothing preloaded, %d triggers (CPU time, the '
          'four calls in turn, medians):' % LARGE_TRIGGERS)
    print_table(['python', 'road', 'time/spill', 'its job', 'job / road', 'reference job',
                 'reference / road'], rows)
