"""bin/zant-map timed as a user runs it, whole processes from start to end, beside plain
Python 3 scripts that do the same job, and the module's roads in plain interpreters with
nothing preloaded; runs on Python 2.7 and 3.x.

The commands on a file run in turn, round after round (A B C ... A B C ...), each in a
fresh child, so that a change in the machine's speed falls on all of them alike; a ratio
is taken round by round and the median shown. A run's figures are the system's accounting
of the finished command (wait4): the wall clock, the CPU time of the command and of the
children it waited for, and the peak, the largest resident set of any one process of the
tree. The references, each writing what zant-map writes:

    plain json    ../shared/plain_map.py beside the checkout, the script a user would write,
                  under Debian's /usr/bin/python3
    plain ujson   bench/plain_map_ujson.py, the same job with ujson (python3-ujson), under
                  the same interpreter
    plain orjson  ../shared/plain_map_orjson.py under pyenv's Python 3.11, which has orjson
    C++ floor     ../shared/floor_job.cc (RapidJSON), built here with g++ -O2 -std=c++17
                  into the build folder

Each table row of zant-map carries its targets and whether this run met them. The
many-worker rows on larger files are bench/many_workers.py's, built on the runs here.
"""
from __future__ import division, print_function

import collections
import glob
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
SHARED_DIR = os.path.join(os.path.dirname(ROOT_DIR), 'shared')
PLAIN_MAP = os.path.join(SHARED_DIR, 'plain_map.py')
PLAIN_MAP_ORJSON = os.path.join(SHARED_DIR, 'plain_map_orjson.py')
FLOOR_SOURCE = os.path.join(SHARED_DIR, 'floor_job.cc')
PLAIN_MAP_UJSON = os.path.join(HERE, 'plain_map_ujson.py')
PLAIN_JSON = 'plain script, json'
PLAIN_UJSON = 'plain script, ujson'
PLAIN_ORJSON = 'plain script, orjson'
FLOOR = 'C++ floor (RapidJSON)'
DEBIAN_PYTHON3 = '/usr/bin/python3'

# The files: spills of 10 triggers; spills of 10,000 triggers, by default as many as the
# workers of the many-worker row, so that each worker gets one (a spill is one line, which
# one worker maps); one spill of 50,000 triggers (41 MB) for the peak; one small spill.
SMALL_TRIGGERS = 10
LARGE_TRIGGERS = 10000
ONE_SPILL_TRIGGERS = 50000
MANY_WORKERS = 7

# The targets of zant-map's rows.
ONE_WORKER_OVER_JSON = 2.5       # speed-up over the plain json script, at least
ONE_WORKER_OVER_ORJSON = 1.5     # over the plain orjson script, at least
# The module in a plain interpreter against the Python 3 job in plain Python, at least:
# process(text) beside json.loads and the loop, process(proxy) beside the loop on the dict.
TEXT_ROAD_OVER_JOB = 1.0
PROXY_ROAD_OVER_JOB = 3.0
PEAK_OVER_JSON = 1.0             # peak on the large file over the json script's, at most
ONE_SPILL_PEAK_OVER_FILE = 6.0   # peak on the one-spill file over its size, at most
ONE_WORKER_OVER_FLOOR = 1.25     # speed-up of one worker over the C++ floor, at least
START_UP_OVER_BARE = 2.0         # a one-line file's run over `python -c pass`, at most
MANY_OVER_ONE_WORKER = 6.0       # MANY_WORKERS workers over one, at least

class Run(collections.namedtuple('Run', 'wall user sys peak read tree_rss tree_hwm')):
    """One execution's figures: seconds of wall clock and of CPU time in user and system
    mode (the command and every child it waited for), the peak in bytes, and the bytes
    that the whole tree read (see _RUNNER); where the tree was sampled, the largest sum of
    the resident sets of its processes (tree_rss) and the sum of their own peaks
    (tree_hwm), else 0."""
    __slots__ = ()

    @property
    def cpu(self):
        return self.user + self.sys
# label: the command's name in the tables; output: the file it writes, compared byte for
# byte with the reference's.
Command = collections.namedtuple('Command', 'label argv environment output')

# Runs the command given after its first argument (sample or wait), its standard output
# to /dev/null, and prints its exit code, wall clock, CPU time, peak and bytes read. A
# command's peak counts the memory of the process that forked it (Linux carries it over
# at exec), so the command is started from this small interpreter (python -S), not from
# the benchmark, which holds the spills. The bytes read are this process's rchar
# (/proc/self/io) after the command less before it: Linux adds the counts of a child
# that is reaped to its parent's, so they take in every process of the tree that its
# parent waited for. With sample, the tree (the processes whose parents are in it) is
# read every 20 ms for the sum of its resident sets (VmRSS) and each process's own peak
# (VmHWM); those reads of /proc count in rchar too.
_RUNNER = r"""
import os, sys, time

def read_chars():
    with open('/proc/self/io') as io:
        for line in io:
            if line.startswith('rchar:'):
                return int(line.split()[1])
    return 0

def parents():
    found = {}
    for name in os.listdir('/proc'):
        if name.isdigit():
            try:
                with open('/proc/%s/stat' % name) as stat:
                    found[int(name)] = int(stat.read().rpartition(')')[2].split()[1])
            except (IOError, OSError, ValueError, IndexError):
                pass
    return found

def tree(root):
    members, parent_of = set([root]), parents()
    while True:
        joining = [pid for pid, parent in parent_of.items()
                   if parent in members and pid not in members]
        if not joining:
            return members
        members.update(joining)

def memory_kb(pid):
    found = {}
    try:
        with open('/proc/%d/status' % pid) as status:
            for line in status:
                name = line.split(':', 1)[0]
                if name in ('VmRSS', 'VmHWM'):
                    found[name] = int(line.split()[1])
    except (IOError, OSError, ValueError):
        pass
    return found

sample = sys.argv[1] == 'sample'
read_before = read_chars()
start = time.time()
pid = os.fork()
if pid == 0:
    try:
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
        os.execvp(sys.argv[2], sys.argv[2:])
    finally:
        os._exit(127)
tree_rss, peaks = 0, {}
while True:
    try:
        ended, status, usage = os.wait4(pid, os.WNOHANG if sample else 0)
    except OSError as error:
        if error.errno != 4:  # EINTR
            raise
        continue
    if ended:
        break
    resident = 0
    for member in tree(pid):
        kb = memory_kb(member)
        resident += kb.get('VmRSS', 0)
        if 'VmHWM' in kb:
            peaks[member] = kb['VmHWM']
    tree_rss = max(tree_rss, resident)
    time.sleep(0.02)
wall = time.time() - start
read = read_chars() - read_before
code = -os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status)
sys.stdout.write('%d %r %r %r %d %d %d %d\n' % (code, wall, usage.ru_utime, usage.ru_stime,
                                               usage.ru_maxrss * 1024, read, tree_rss * 1024,
                                               sum(peaks.values()) * 1024))
"""


def run_measured(command, sample_tree=False):
    """The Run of one execution of command; a command that fails raises RuntimeError.
    sample_tree: the tree's memory sampled as it runs."""
    runner = [sys.executable, '-S', '-c', _RUNNER, 'sample' if sample_tree else 'wait']
    fields = subprocess.check_output(runner + command.argv,
                                     env=command.environment).decode().split()
    if int(fields[0]) != 0:
        raise RuntimeError('%s: exit status %s' % (' '.join(command.argv), fields[0]))
    return Run(*[float(field) for field in fields[1:4]] + [int(field) for field in fields[4:]])


def peak_floor():
    """The least peak that run_measured can show: the runner's own memory."""
    return run_measured(Command('true', ['true'], dict(os.environ), None)).peak


def run_in_turn(commands, rounds, warm_up=True, sample_tree=False, failures=None):
    """{label: [Run of each round]}; warm_up: after one run of each that is not counted
    (the page cache, the interpreters' files); sample_tree: as run_measured's. failures:
    a dict into which a command that fails goes (label: why) and then runs no more, where
    without it the error ends the whole benchmark."""
    runs = dict((command.label, []) for command in commands)
    for number in range(rounds + bool(warm_up)):
        for command in commands:
            if failures is not None and command.label in failures:
                continue
            try:
                run = run_measured(command, sample_tree)
            except RuntimeError as error:
                if failures is None:
                    raise
                failures[command.label] = str(error).rsplit(': ', 1)[-1]
                continue
            if number or not warm_up:
                runs[command.label].append(run)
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
    """Debian's Python 3 (CI has it, with python3-ujson), else python3 on PATH."""
    return DEBIAN_PYTHON3 if os.path.exists(DEBIAN_PYTHON3) else 'python3'


def pyenv_python311():
    """pyenv's Python 3.11 (the newest of its 3.11 releases), or None."""
    root = os.environ.get('PYENV_ROOT')
    if not root:
        try:
            root = subprocess.check_output(['pyenv', 'root']).decode().strip()
        except (OSError, subprocess.CalledProcessError):
            root = os.path.expanduser('~/.pyenv')
    found = sorted(glob.glob(os.path.join(root, 'versions', '3.11.*', 'bin', 'python3')),
                   key=lambda path: [int(part) if part.isdigit() else 0 for part in
                                     path.split(os.sep)[-3].split('.')])
    return found[-1] if found else None


def build_floor(build_dir):
    """The C++ floor's program, built into build_dir where its source is newer; (path or
    None, the note on why there is none)."""
    if not os.path.exists(FLOOR_SOURCE):
        return None, 'no %s: the rows of the C++ floor are skipped' % FLOOR_SOURCE
    program = os.path.join(build_dir, 'floor_job')
    if (not os.path.exists(program)
            or os.path.getmtime(program) < os.path.getmtime(FLOOR_SOURCE)):
        command = ['g++', '-O2', '-std=c++17', FLOOR_SOURCE, '-o', program]
        try:
            subprocess.check_call(command)
        except (OSError, subprocess.CalledProcessError) as error:
            return None, ('%s failed (%s): the rows of the C++ floor are skipped'
                          % (' '.join(command), error))
    return program, None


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
        self.allocators = allocators
        self._folder = folder
        self.notes = []
        # (label, the command before its input and output): the json script first, the
        # reference of every comparison.
        self._plain_scripts = []
        if os.path.exists(PLAIN_MAP):
            self._plain_scripts.append((PLAIN_JSON, [plain_python, PLAIN_MAP]))
        else:
            self.notes.append('no %s: the rows of the plain json script are skipped, and '
                              'the outputs compared with zant-map\'s' % PLAIN_MAP)
        if imports(plain_python, 'ujson'):
            self._plain_scripts.append((PLAIN_UJSON, [plain_python, PLAIN_MAP_UJSON]))
        else:
            self.notes.append('%s has no ujson (Debian: python3-ujson): the rows of the '
                              'ujson script are skipped' % plain_python)
        orjson_python = pyenv_python311()
        if not os.path.exists(PLAIN_MAP_ORJSON):
            self.notes.append('no %s: the rows of the orjson script are skipped'
                              % PLAIN_MAP_ORJSON)
        elif orjson_python is None or not imports(orjson_python, 'orjson'):
            self.notes.append('no pyenv Python 3.11 with orjson: the rows of the orjson '
                              'script are skipped')
        else:
            self._plain_scripts.append((PLAIN_ORJSON, [orjson_python, PLAIN_MAP_ORJSON]))
        floor, note = build_floor(build_dir)
        if floor is None:
            self.notes.append(note)
        else:
            self._plain_scripts.append((FLOOR, [floor]))
        cpus = allowed_cpus()
        self._two_cores = cpus[:2] if len(cpus) >= 2 and on_path('taskset') else None
        if self._two_cores is None:
            self.notes.append('not two CPUs to pin to (taskset, of util-linux): the row of '
                              '2 workers on 2 cores is skipped')

    def _output(self, input_path, label):
        name = os.path.basename(input_path) + '.' + label
        return os.path.join(self._folder, ''.join(c if c.isalnum() else '-' for c in name))

    def driver(self, input_path, workers, allocator, two_cores=False, build=None):
        """zant-map on this benchmark's build, or on build: (folder, its interpreter)."""
        build_dir, python = build or (self._build_dir, self._python)
        label = driver_label(workers, allocator, two_cores)
        output = self._output(input_path, label)
        argv = [DRIVER, '--workers', str(workers), '--quiet', '--output', output, input_path]
        if two_cores:
            argv = ['taskset', '-c', ','.join(str(cpu) for cpu in self._two_cores)] + argv
        environment = dict(os.environ, ZANT_BUILD_DIR=build_dir,
                           ZANT_PYTHON=python, ZANT_ALLOCATOR=allocator)
        environment.pop('LD_PRELOAD', None)  # the launcher sets its own
        return Command(label, argv, environment, output)

    def plain(self, input_path, labels=None):
        """The plain scripts and the floor on input_path; with labels, those alone."""
        environment = dict(os.environ)
        for name in ('LD_PRELOAD', 'PYTHONPATH'):
            environment.pop(name, None)
        commands = []
        for label, start in self._plain_scripts:
            if labels is not None and label not in labels:
                continue
            output = self._output(input_path, label)
            commands.append(Command(label, start + [input_path, output], environment, output))
        return commands

    def on_file(self, input_path):
        """zant-map with every allocator at 1 and MANY_WORKERS workers, 2 workers on two
        CPUs, then the references."""
        commands = self.workers_rows(input_path)
        if self._two_cores is not None:
            commands.append(self.driver(input_path, 2, self.allocators[0], two_cores=True))
        return commands + self.plain(input_path)

    def workers_rows(self, input_path):
        """zant-map with every allocator at 1 and MANY_WORKERS workers."""
        return [self.driver(input_path, workers, allocator)
                for workers in (1, MANY_WORKERS) for allocator in self.allocators]

    def start_up(self, one_line_path, other_builds=()):
        """For this benchmark's build and each of other_builds ((folder, interpreter)): the
        interpreter doing nothing, zant-map --version and zant-map on one spill; a list of
        those three commands per build."""
        environment = dict(os.environ)
        environment.pop('LD_PRELOAD', None)
        per_build = []
        for build in [(self._build_dir, self._python)] + list(other_builds):
            version = python_version(build[1])
            one_line = self.driver(one_line_path, 1, self.allocators[0], build=build)
            per_build.append([
                Command('python%s -c pass' % version, [build[1], '-c', 'pass'], environment,
                        None),
                one_line._replace(label='zant-map --version (py%s)' % version,
                                  argv=[DRIVER, '--version']),
                one_line._replace(label='zant-map on a 1-line file (py%s)' % version)])
        return per_build


def python_version(python):
    """X.Y of the interpreter python."""
    return subprocess.check_output(
        [python, '-c', 'import sys; print("%d.%d" % sys.version_info[:2])']).decode().strip()


def build_interpreter(build_dir):
    """The interpreter a build was made for (the path CMake wrote), or None."""
    try:
        with open(os.path.join(build_dir, 'python-interpreter')) as named:
            return named.read().strip()
    except IOError:
        return None


def write_spills(path, n_spills, n_triggers):
    import make_spills
    with open(path, 'w') as out:
        for line in make_spills.spill_lines(n_spills, n_triggers, 4, seed=n_triggers):
            out.write(line + '\n')
    return path


def parse_files(text):
    """[(spills, triggers)] of a list such as '20000x10,42x10000'."""
    return [tuple(int(number) for number in piece.split('x')) for piece in text.split(',')
            if piece]


def kept_file(path, write):
    """path, made by write(name) where it is missing, and reused by later runs: written
    beside its name first, so that a run cut short leaves none half made."""
    if not os.path.exists(path):
        write(path + '.partial')
        os.rename(path + '.partial', path)
    return path


def kept_spills(build_dir, n_spills, n_triggers):
    """A file of spills in build_dir, made by the first run that needs it and reused by
    the next (the same arguments always give the same bytes)."""
    return kept_file(os.path.join(build_dir, 'end-to-end-%dx%d.jsonl' % (n_spills, n_triggers)),
                     lambda name: write_spills(name, n_spills, n_triggers))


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
    """The runs of the commands on one file and how their outputs compare; the commands
    of once (references of the output alone) run in one round, after the others."""

    def __init__(self, title, path, commands, rounds, warm_up=True, once=()):
        self.title = '%s (%s MB)' % (title, fmt_mb(os.path.getsize(path)))
        self.size = os.path.getsize(path)
        self.rounds = rounds
        self.commands = commands + list(once)
        self.runs = run_in_turn(commands, rounds, warm_up)
        self.runs.update(run_in_turn(list(once), 1, warm_up=False))
        self.outputs = compare_outputs(self.commands, PLAIN_JSON)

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
    other_builds = [(build, build_interpreter(build)) for build in args.build_py3
                    if build_interpreter(build)]
    start_up = commands.start_up(one_line, other_builds)
    files = [FileRuns('%d spills of %d triggers' % (spills, triggers), path,
                      commands.on_file(path), args.rounds)
             for spills, triggers, path in ((args.small_spills, SMALL_TRIGGERS, small),
                                            (args.large_spills, LARGE_TRIGGERS, large))]
    one = FileRuns('one spill of %d triggers' % ONE_SPILL_TRIGGERS, one_spill,
                   [commands.driver(one_spill, 1, allocator)
                    for allocator in commands.allocators]
                   + commands.plain(one_spill, (PLAIN_JSON, PLAIN_ORJSON, FLOOR)),
                   1, warm_up=False)
    roads = [plain_python_roads(build, args) for build in [build_dir] + args.build_py3]
    start_up_runs = run_in_turn([command for build in start_up for command in build],
                                args.start_up_rounds)
    return {'start_up': (start_up, start_up_runs),
            'files': files, 'one_spill': one, 'roads': [r for r in roads if r],
            'allocators': commands.allocators, 'rounds': args.rounds,
            'notes': commands.notes + ['a peak cannot read below the %s MB of the process '
                                       'that starts the command' % fmt_mb(peak_floor())]}


def report(measured, targets):
    """Prints the tables of measure()'s figures and adds their targets."""
    _report_start_up(measured['start_up'][0], measured['start_up'][1], targets)
    _report_files(measured['files'], measured['allocators'], measured['rounds'], targets)
    _report_one_spill(measured['one_spill'], measured['allocators'], targets)
    _report_roads(measured['roads'], targets)
    for note in measured['notes']:
        print('Note: %s.' % note)
    print()


def _report_start_up(per_build, runs, targets):
    """Each build's start-up beside its bare interpreter's; the one-line run's target."""
    rows = []
    for commands in per_build:
        nothing = runs[commands[0].label]
        for command in commands:
            own = runs[command.label]
            run = median_run(own)
            over_bare = median_ratio(own, nothing, 'wall')
            row_targets = RowTargets(targets)
            if command is commands[-1]:
                row_targets.at_most('start-up, %s: over %s' % (command.label,
                                                                commands[0].label),
                                    '-c pass', over_bare, START_UP_OVER_BARE)
            rows.append([command.label, fmt_time(run.wall), fmt_time(run.cpu),
                         fmt_mb(run.peak), '%.2fx' % over_bare, row_targets.text()])
    print('Start-up (wall clock, median of %d rounds in turn; zant-map on its default '
          'allocator):' % len(runs[per_build[0][0].label]))
    print_table(['command', 'wall', 'CPU', 'peak MB', 'over -c pass', 'targets'], rows)


class RowTargets(object):
    """The targets of one table row, each added to the run's targets too, and the text
    beside the row: each goal and whether this run met it (with show_values, what this run
    measured too)."""

    def __init__(self, targets, show_values=False):
        self._targets = targets
        self._show_values = show_values
        self._shown = []

    def at_least(self, name, short, value, goal, unit='x'):
        self._targets.at_least(name, value, goal, unit)
        self._add(short, value, goal, value is not None and value >= goal, '>=', unit)

    def at_most(self, name, short, value, goal, unit='x'):
        self._targets.at_most(name, value, goal, unit)
        self._add(short, value, goal, value is not None and value <= goal, '<=', unit)

    def _add(self, short, value, goal, met, relation, unit):
        verdict = 'not measured' if value is None else 'met' if met else 'missed'
        measured = ' %.2f%s' % (value, unit) if self._show_values and value is not None else ''
        self._shown.append('%s%s %s %.2f%s: %s' % (short, measured, relation, goal, unit,
                                                   verdict))

    def text(self):
        return '; '.join(self._shown) or '-'


def _wall_ratio(runs, numerator_label, denominator_label):
    """The median, round by round, of numerator's wall clock over denominator's; None
    where either did not run."""
    numerators, denominators = runs.of(numerator_label), runs.of(denominator_label)
    if numerators is None or denominators is None:
        return None
    return median_ratio(numerators, denominators, 'wall')


def _shown_ratio(value):
    return '-' if value is None else '%.2fx' % value


def _workers_of(label):
    return int(label.split()[1]) if label.startswith('zant-map ') else None


def _allocator_of(label):
    return label.rsplit(', ', 1)[-1]


def _file_rows(runs, targets, speed_targets=True, peak_target=False):
    """The table rows of one file's commands, each zant-map row with its targets: with
    speed_targets, one worker's over the plain scripts; with peak_target, its peak."""
    rows = []
    for command in runs.commands:
        label = command.label
        own = runs.of(label)
        run = median_run(own)
        row_targets = RowTargets(targets)
        workers = _workers_of(label)
        allocator = _allocator_of(label)
        if workers == 1:
            row_targets.at_least('%s: zant-map 1 worker (%s) over the C++ floor'
                                 % (runs.title, allocator), 'floor',
                                 _wall_ratio(runs, FLOOR, label), ONE_WORKER_OVER_FLOOR)
        if workers == 1 and speed_targets:
            row_targets.at_least('%s: zant-map 1 worker (%s) over the plain json script'
                                 % (runs.title, allocator), 'json',
                                 _wall_ratio(runs, PLAIN_JSON, label), ONE_WORKER_OVER_JSON)
            if runs.of(PLAIN_ORJSON) is not None:
                row_targets.at_least('%s: zant-map 1 worker (%s) over the plain orjson '
                                     'script' % (runs.title, allocator), 'orjson',
                                     _wall_ratio(runs, PLAIN_ORJSON, label),
                                     ONE_WORKER_OVER_ORJSON)
            if peak_target and runs.of(PLAIN_JSON) is not None:
                row_targets.at_most('peak, %s: zant-map 1 worker (%s) over the plain json '
                                    'script' % (runs.title, allocator), 'peak/json',
                                    median_ratio(own, runs.of(PLAIN_JSON), 'peak'),
                                    PEAK_OVER_JSON)
        elif workers == MANY_WORKERS:
            row_targets.at_least('%s: %d workers over 1 (%s)'
                                 % (runs.title, MANY_WORKERS, allocator), '1 worker',
                                 _wall_ratio(runs, driver_label(1, allocator), label),
                                 MANY_OVER_ONE_WORKER)
        once = len(own) == 1 and runs.rounds > 1
        rows.append([label + (' (once)' if once else ''), fmt_time(run.wall),
                     fmt_time(run.user), fmt_time(run.sys), fmt_mb(run.peak),
                     '%.2fx' % (run.peak / float(runs.size)),
                     _shown_ratio(_wall_ratio(runs, PLAIN_JSON, label)),
                     _shown_ratio(_wall_ratio(runs, PLAIN_ORJSON, label)),
                     _shown_ratio(_wall_ratio(runs, label, FLOOR)),
                     runs.outputs[label], row_targets.text()])
    return rows


_FILE_HEADER = ['command', 'wall', 'user', 'sys', 'peak MB', 'peak/file', 'json/it',
                'orjson/it', 'it/floor', 'output', 'targets']


def _print_file_table(runs, rows):
    print('%s, medians of %d rounds:' % (runs.title, runs.rounds))
    print_table(_FILE_HEADER, rows)


def _report_files(files, allocators, rounds, targets):
    print('End to end (whole processes, the commands in turn; peak: the largest process of '
          'the tree; json/it and orjson/it: that script\'s wall clock over the command\'s, '
          'round by round; it/floor: the command\'s over the C++ floor\'s; output: against '
          'the plain json script\'s; targets: each goal and whether this run met it):')
    print()
    for runs in files:
        _print_file_table(runs, _file_rows(runs, targets, peak_target=runs is files[-1]))


def _report_one_spill(runs, allocators, targets):
    rows = []
    for command in runs.commands:
        run = runs.of(command.label)[0]
        row_targets = RowTargets(targets)
        if command.label.startswith('zant-map '):
            row_targets.at_most('peak, %s: zant-map (%s) over the file'
                                % (runs.title, _allocator_of(command.label)), 'file',
                                run.peak / float(runs.size), ONE_SPILL_PEAK_OVER_FILE)
            row_targets.at_least('%s: zant-map 1 worker (%s) over the C++ floor'
                                 % (runs.title, _allocator_of(command.label)), 'floor',
                                 _wall_ratio(runs, FLOOR, command.label),
                                 ONE_WORKER_OVER_FLOOR)
            row_targets.at_least('%s: zant-map 1 worker (%s) over the plain json script'
                                 % (runs.title, _allocator_of(command.label)), 'json',
                                 _wall_ratio(runs, PLAIN_JSON, command.label),
                                 ONE_WORKER_OVER_JSON)
            if runs.of(PLAIN_ORJSON) is not None:
                row_targets.at_least('%s: zant-map 1 worker (%s) over the plain orjson '
                                     'script' % (runs.title, _allocator_of(command.label)),
                                     'orjson', _wall_ratio(runs, PLAIN_ORJSON, command.label),
                                     ONE_WORKER_OVER_ORJSON)
        rows.append([command.label, fmt_time(run.wall), fmt_mb(run.peak),
                     '%.2fx' % (run.peak / float(runs.size)),
                     _shown_ratio(_wall_ratio(runs, command.label, FLOOR)),
                     runs.outputs[command.label], row_targets.text()])
    print('The peak on %s, one run each:' % runs.title)
    print_table(['command', 'wall', 'peak MB', 'peak/file', 'it/floor', 'output', 'targets'],
                rows)


def _report_roads(measured, targets):
    """The roads in plain interpreters beside the plain jobs; the targets against the
    Python 3 job where there is one (the faster), else the interpreter's own."""
    if not measured:
        return
    python3 = [figures for figures in measured if figures['python'].startswith('3.')]
    rows = []
    for figures in measured:
        reference = (python3 or [figures])[0]
        for road, job, goal in (('text road', 'job on the text', TEXT_ROAD_OVER_JOB),
                                ('proxy road', 'job on the dict', PROXY_ROAD_OVER_JOB)):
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
