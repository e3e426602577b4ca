"""zant-slurm: runs one run's shards as a Slurm job array.

Task K of the array runs `zant-map --shard K/N` on every input (the job script
bin/zant-map-array.sbatch): it maps the lines that begin in the K-th of N equal shares of
the inputs' bytes, writes DIR/part-K.jsonl, whole or not at all, and then seals it with
DIR/part-K.jsonl.done (see ZANT.shards); its standard output and error go to
DIR/logs/part-K.log. bin/zant-merge puts the parts back together, one after another.

DIR/zant-slurm.json records the run the folder holds: a name of its own, the inputs with
their size, modification time and SHA-256, the datacards, the number of shards, when it was first
submitted, the arrays submitted for it and the version of ZANT that submitted the last
(each part's seal names the version that made it). zant-map's --skip and --max-spills
are refused: a part mapped with them is no shard of the run. Running the same command
again submits only the shards without a sealed part that are not queued or running
already; a folder of another run, or of inputs that have changed since, is refused.

Waiting polls squeue, which every Slurm cluster answers: sacct would need the accounting
database, which a small cluster may not have, and a task's own record leaves squeue a few
minutes after it ends. (sbatch --wait polls the controller too, and would leave the
arrays of an earlier command, and the progress line, to this polling all the same.)
Whether a task succeeded is read from what it left: its sealed part file and the
zant-map summary line at the end of its log; the run's report, DIR/report.json, gathers
the reports that the tasks left beside their parts (ZANT.job_report). A wait stopped by
a signal leaves the tasks running and says how to wait for them again or cancel them.
"""
from __future__ import absolute_import, division, print_function

import argparse
import contextlib
import errno
import json
import os
import re
import signal
import stat
import subprocess
import sys
import time
import uuid

from ._version import __version__
from .atomic_output import AtomicOutput
from .cli import (ToolError, UsageError, add_version_option, cause, counted, nonempty_name,
                  run_tool, shown, tool_parser, whole_number)
from .log_levels import INFO, NAMES, add_log_level_option, choose_level
from .mapper_code import DEFAULT_MAPPER, mapper_type
from .shards import (RECORD_NAME, few, file_sha256, found_parts, log_path, part_path,
                     read_record, record_identity, seal_problem)
from .stop_signals import STOP_SIGNALS, Stopped

PROGRAM = 'zant-slurm'
JOB_SCRIPT_NAME = 'zant-map-array.sbatch'

# Polling squeue: often at first, then less and less, not to burden the controller.
POLL_FIRST_SECONDS = 1.0
POLL_GROWTH = 1.5
POLL_MOST_SECONDS = 30.0
# squeue failures in a row that end the wait.
SQUEUE_TRIES = 8
# Earlier arrays kept in the record, to recognise their tasks still in the queue.
JOBS_REMEMBERED = 20
LOG_LINES_SHOWN = 5
SIGNAL_NAMES = {signal.SIGTERM: 'SIGTERM', signal.SIGHUP: 'SIGHUP', signal.SIGINT: 'Ctrl-C'}

SUMMARY = re.compile(
    r'^zant-map: (?P<spills>\d+) spills?, (?P<physics>\d+) physics spills?, '
    r'(?P<recon>\d+) recon events? made, (?P<errors>\d+) spills? with error entries'
    r'(?: \(.*?\))?, '  # the lines of the first of them
    r'(?:(?P<came>\d+) spills? came with error entries, )?'
    r'(?P<seconds>[0-9.]+) s, ', re.MULTILINE)
# zant-map's options that map some of the spills, which a run of shards refuses.
WINDOW_OPTIONS = ('--skip', '--max-spills')
# The figures that a shard's summary gives and the run's adds up.
FIGURES = ('spills', 'physics', 'recon', 'errors', 'came')


@contextlib.contextmanager
def signals_held():
    """Defers SIGTERM, SIGHUP and Ctrl-C to the end of the block: a job submitted is then
    also in the record, so that a later command finds it."""
    caught = []
    # A signal the command was started with ignored (nohup, a background job's Ctrl-C)
    # stays ignored here too.
    held = [number for number in list(STOP_SIGNALS) + [signal.SIGINT]
            if signal.getsignal(number) != signal.SIG_IGN]
    previous = dict((number, signal.signal(number, lambda got, frame: caught.append(got)))
                    for number in held)
    try:
        yield
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)
    if caught:
        if caught[0] == signal.SIGINT:
            raise KeyboardInterrupt()
        raise Stopped(caught[0])


def native(data):
    """Bytes read from a file as the interpreter's own text."""
    return data if str is bytes else data.decode('utf-8', 'replace')


def say(text):
    """A line of what the command does, on standard output, in order with its errors."""
    sys.stdout.write(text + '\n')
    sys.stdout.flush()


def shards_text(shards):
    """'shard 3' or 'shards 0-2,5'."""
    return '%s %s' % ('shard' if len(shards) == 1 else 'shards', array_ranges(shards))


def array_ranges(shards):
    """Slurm's --array text for a sorted list of indices: 0-2,5,7-8."""
    ranges = []
    for shard in shards:
        if ranges and ranges[-1][1] == shard - 1:
            ranges[-1][1] = shard
        else:
            ranges.append([shard, shard])
    return ','.join('%d' % low if low == high else '%d-%d' % (low, high)
                    for low, high in ranges)


def log_pattern(directory):
    """sbatch --output for the tasks' logs: Slurm reads '%' in it as its own patterns,
    so the folder's own are doubled, and a backslash would turn all of them off."""
    if '\\' in directory:
        raise ToolError('%s holds a backslash, which turns off Slurm\'s %%a in the tasks\' '
                        'log names: give another --output folder' % directory)
    return os.path.join(directory.replace('%', '%%'), 'logs', 'part-%a.log')


# The record of the run that a folder holds.

def stamps(paths):
    """{path: [size, modification time, SHA-256]} of the run's input files: each is read
    once, to tell an edit that kept the size and the time (touch -r)."""
    found = {}
    for path in paths:
        status = os.stat(path)
        found[path] = [status.st_size, status.st_mtime, file_sha256(path)]
    return found


def changed_inputs(record, contents):
    """The recorded inputs whose size or modification time is not what it was, and, with
    contents, whose SHA-256 is not (each read once)."""
    changed = []
    for path, stamp in sorted(record.get('stamps', {}).items()):
        size, mtime = stamp[:2]
        try:
            status = os.stat(path)
        except OSError as error:
            changed.append('%s (%s)' % (path, error.strerror))
            continue
        if status.st_size != size:
            changed.append('%s (size was %d, now %d)' % (path, size, status.st_size))
        elif status.st_mtime != mtime:
            changed.append('%s (modified %s, now %s)'
                           % (path, time_text(mtime), time_text(status.st_mtime)))
        elif contents and len(stamp) < 3:
            changed.append('%s (the record, of an older %s, holds no digest of it)'
                           % (path, PROGRAM))
        elif contents and file_sha256(path) != stamp[2]:
            changed.append('%s (its content differs: SHA-256 was %s, now another)'
                           % (path, stamp[2]))
    return changed


def time_text(seconds):
    return time.strftime('%Y-%m-%d %H:%M:%S', time.localtime(seconds))


def check_inputs_unchanged(directory, record, contents):
    changed = changed_inputs(record, contents)
    if changed:
        raise ToolError('%s changed since the run in %s was first submitted: its parts would '
                        'mix the old and the new; give another --output folder'
                        % (few(changed), directory))


def write_record(directory, record):
    """Replaces the record whole, so that an interrupted write leaves the old one."""
    output = AtomicOutput(os.path.join(directory, RECORD_NAME))
    try:
        text = json.dumps(record, indent=1, separators=(',', ': '), sort_keys=True)
        output.stream.write(text.encode('utf-8') + b'\n')
        output.commit()
    except BaseException:
        output.abandon()
        raise


def folder_record(directory, identity):
    """The folder's record, checked against this run, or a new one (not written yet)."""
    if os.path.exists(directory) and not os.path.isdir(directory):
        raise ToolError('%s is not a folder' % directory)
    record = read_record(directory) if os.path.isdir(directory) else None
    if record is None:
        if os.path.isdir(directory) and found_parts(directory):
            raise ToolError('%s holds part files but no %s: it is not a folder that %s '
                            'made; give another --output folder'
                            % (directory, RECORD_NAME, PROGRAM))
        # Stamped by stamp_inputs, once the cheaper refusals are past.
        return dict(identity, run=uuid.uuid4().hex, stamps=None, jobs=[],
                    first_submitted=None)
    for key, wanted in sorted(identity.items()):
        if record.get(key) != wanted:
            raise ToolError('%s holds another run (its %s: %s, not %s); give another '
                            '--output folder, or remove this one'
                            % (directory, key, described(record.get(key)), described(wanted)))
    check_inputs_unchanged(directory, record, contents=False)
    record.setdefault('stamps', {})  # an older record may hold none
    record.setdefault('jobs', [])
    record.setdefault('first_submitted', None)
    return record


def stamp_inputs(directory, record):
    """Stamps the inputs of a new record, or checks those of a folder's record by their
    digests too: either reads every input whole."""
    if record['stamps'] is None:
        files = record['inputs'] + ([record['datacards']] if record['datacards'] else [])
        record['stamps'] = stamps(files)
    else:
        check_inputs_unchanged(directory, record, contents=True)


def described(value):
    """A value of the record in a message: a long list of inputs by its first ones."""
    if isinstance(value, list):
        return '[%s]' % few(json.dumps(item) for item in value)
    return json.dumps(value)


def prepare_folder(directory, record):
    logs = os.path.join(directory, 'logs')
    try:
        if not os.path.isdir(logs):
            os.makedirs(logs)  # Slurm opens the task's log before the task starts
        write_record(directory, record)
    except (IOError, OSError) as error:
        raise ToolError('cannot write in %s: %s'
                        % (getattr(error, 'filename', None) or directory, cause(error)))


# Talking to Slurm.

class ClientMissing(ToolError):
    """A Slurm client command that is not on PATH."""


def slurm(arguments, environment=None):
    """(status, output, error text) of a Slurm client command."""
    try:
        process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=environment, universal_newlines=True)
    except OSError as error:
        if error.errno == errno.ENOENT:
            raise ClientMissing('%s not found: is Slurm\'s client installed and on PATH?'
                                % arguments[0])
        raise
    out, err = process.communicate()
    return process.returncode, out, err


def last_word(error_text, status):
    """The last line a failed Slurm command wrote (the one that says why it gave up),
    so that the failure stays one line."""
    lines = [line.strip() for line in error_text.splitlines() if line.strip()]
    return lines[-1] if lines else 'exit status %d' % status


def no_cluster(why):
    """The refusal where no cluster answers, with the way to start one to try the tool on."""
    return ToolError('no Slurm cluster found (%s); to try %s on this machine, start one with '
                     'tools/test-cluster' % (why, PROGRAM))


def check_array_size(shards):
    """Refuses more shards than a job array of this cluster may hold. The first question
    to the cluster: where it cannot be asked, there is no cluster to submit to."""
    try:
        status, out, err = slurm(['scontrol', 'show', 'config'])
    except ClientMissing:
        raise no_cluster('no scontrol on PATH')
    except OSError as error:
        raise no_cluster('scontrol: %s' % cause(error))
    if status != 0:
        raise no_cluster(last_word(err, status))
    found = re.search(r'^MaxArraySize\s*=\s*(\d+)\s*$', out, re.MULTILINE)
    if found and shards > int(found.group(1)):
        limit = found.group(1)
        raise ToolError('--shards %d is more than this cluster\'s MaxArraySize (%s): a job '
                        'array of it holds at most %s tasks' % (shards, limit, limit))


def queued_tasks(jobs):
    """{shard: (job, state)} of the tasks of these arrays still queued or running."""
    if not jobs:
        return {}
    status, out, err = slurm(['squeue', '--noheader', '--array', '--jobs=' + ','.join(jobs),
                              '--format=%F %K %T'])
    if status != 0:
        if 'Invalid job id' in err:  # none of them is known any more: all have ended
            return {}
        raise ToolError('squeue failed: %s' % last_word(err, status))
    return tasks_of(out, jobs)


def ended_tasks(jobs):
    """{shard: state} of the tasks of these arrays that Slurm still remembers; the
    latest array's word for each shard. Only to say more when a task failed."""
    if not jobs:
        return {}
    try:
        status, out, _ = slurm(['squeue', '--noheader', '--array', '--states=all',
                                '--jobs=' + ','.join(jobs), '--format=%F %K %T'])
    except ToolError:
        return {}
    if status != 0:
        return {}
    order = dict((job, position) for position, job in enumerate(jobs))
    latest = {}
    for shard, (job, state) in sorted(tasks_of(out, jobs, every=True),
                                      key=lambda item: order[item[1][0]]):
        latest[shard] = state
    return latest


def tasks_of(squeue_output, jobs, every=False):
    wanted = set(jobs)
    tasks = []
    for line in squeue_output.splitlines():
        fields = line.split()
        if len(fields) != 3 or fields[0] not in wanted:
            continue
        job, index, state = fields
        if not index.isdigit():
            continue
        tasks.append((int(index), (job, state)))
    return tasks if every else dict(tasks)


def submit(arguments, record, directory, bin_directory, shards):
    command = ['sbatch', '--parsable', '--array=' + array_ranges(shards),
               '--output=' + log_pattern(directory)]
    if arguments.partition:
        command.append('--partition=' + arguments.partition)
    if arguments.workers == 0:
        command.append('--exclusive')
    else:
        command.append('--cpus-per-task=%d' % arguments.workers)
    command += [os.path.join(bin_directory, JOB_SCRIPT_NAME), record['run'],
                str(record['shards']), directory]
    if record['datacards']:
        command += ['--datacards', record['datacards']]
    for mapper in record.get('mappers') or []:
        command += ['--mapper', mapper]
    if arguments.log_level is not None:
        command += ['--log-level', NAMES[arguments.log_level]]
    if arguments.timing:
        command.append('--timing')
    command += record['inputs']

    # The task finds zant-map through ZANT_MAP, which sbatch passes on with the rest of
    # this environment.
    environment = dict(os.environ)
    environment.setdefault('ZANT_MAP', os.path.join(bin_directory, 'zant-map'))
    status, out, err = slurm(command, environment)
    if status != 0 or not out.strip():
        raise ToolError('sbatch failed: %s' % last_word(err, status))
    return out.strip().split(';')[0]


class Waiting(object):
    """Waits until no task of a run's arrays is queued or running any more, and knows
    which arrays it last saw with tasks, to name them should the wait be stopped."""

    def __init__(self, jobs, shards, progress):
        self.jobs = jobs
        self.active = list(jobs)
        self._shards = shards
        self._progress = progress

    def run(self):
        interval = POLL_FIRST_SECONDS
        failures = 0
        while True:
            try:
                queued = queued_tasks(self.jobs)
                failures = 0
            except ToolError as error:
                # A controller that is busy or restarting does not end the wait at once.
                failures += 1
                if failures == SQUEUE_TRIES:
                    self._progress.clear()
                    raise ToolError('%s (%d times in a row); stopped waiting, the tasks go on'
                                    % (error, failures))
                self._progress.show('squeue failed, asking again')
                time.sleep(interval)
                interval = min(interval * POLL_GROWTH, POLL_MOST_SECONDS)
                continue
            self.active = sorted(set(job for job, _ in queued.values()), key=int)
            if not queued:
                self._progress.clear()
                return
            running = sum(1 for _, state in queued.values() if state == 'RUNNING')
            self._progress.show('%d of %s running, %d waiting'
                                % (running, counted(self._shards, 'shard'),
                                   len(queued) - running))
            time.sleep(interval)
            interval = min(interval * POLL_GROWTH, POLL_MOST_SECONDS)

    def stopped(self, signal_number):
        """The line that says the wait was stopped, the tasks go on, and what then."""
        self._progress.clear()
        jobs = ' '.join(self.active)
        if len(self.active) > 1:
            what, going, them = 'jobs ' + jobs, 'go', 'them'
        else:
            what, going, them = 'job ' + jobs, 'goes', 'it'
        return ('%s: stopped waiting (%s); %s %s on: the same command waits for %s again, '
                'scancel %s cancels %s'
                % (PROGRAM, SIGNAL_NAMES.get(signal_number, 'signal %d' % signal_number),
                   what, going, them, jobs, them))


class Progress(object):
    """A line on standard error that updates itself while it is a terminal."""

    def __init__(self):
        self._live = sys.stderr.isatty()
        self._shown = False

    def show(self, text):
        if self._live:
            sys.stderr.write('\r\033[K%s: %s' % (PROGRAM, text))
            sys.stderr.flush()
            self._shown = True

    def clear(self):
        if self._shown:
            sys.stderr.write('\r\033[K')
            sys.stderr.flush()
            self._shown = False


# What the tasks left.

def read_tail(path, size=65536):
    with open(path, 'rb') as stream:
        stream.seek(0, os.SEEK_END)
        stream.seek(max(0, stream.tell() - size))
        return native(stream.read())


def shard_summary(directory, shard):
    """The figures of a shard's zant-map summary line, or None if its log has none."""
    try:
        text = read_tail(log_path(directory, shard))
    except (IOError, OSError):
        return None
    matches = list(SUMMARY.finditer(text))
    if not matches:
        return None
    found = matches[-1]
    figures = dict((key, int(found.group(key) or 0)) for key in FIGURES)
    figures['seconds'] = float(found.group('seconds'))
    return figures


def last_log_lines(directory, shard):
    try:
        text = read_tail(log_path(directory, shard), 8192)
    except (IOError, OSError) as error:
        return ['(no log: %s)' % (error.strerror or error)]
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[-LOG_LINES_SHOWN:] or ['(the log is empty)']


def unfinished_shards(directory, record, shards):
    identity = record_identity(record)
    return [shard for shard in shards if seal_problem(directory, identity, shard)]


def check(directory, record):
    """The summaries of all shards, or None after naming every shard that failed."""
    summaries = {}
    failed = []
    identity = record_identity(record)
    for shard in range(record['shards']):
        summary = shard_summary(directory, shard)
        problem = seal_problem(directory, identity, shard)
        if problem is None and summary is not None:
            summaries[shard] = summary
        else:
            failed.append((shard, problem))
    if failed:
        states = ended_tasks(record['jobs'])
        for shard, problem in failed:
            state = states.get(shard)
            said = ' (Slurm: %s)' % state if state else ''
            if problem is None:
                sys.stderr.write('%s: shard %d: its part is sealed but its log has no '
                                 'zant-map summary%s: see %s; remove %s to run it again\n'
                                 % (PROGRAM, shard, said, log_path(directory, shard),
                                    part_path(directory, shard)))
            else:
                sys.stderr.write('%s: shard %d failed%s: %s; see %s\n'
                                 % (PROGRAM, shard, said, problem, log_path(directory, shard)))
            for line in last_log_lines(directory, shard):
                sys.stderr.write('    %s\n' % line)
        sys.stderr.write('%s: %d of %s failed; running the same command again '
                         'submits the shards without a sealed part\n'
                         % (PROGRAM, len(failed), counted(record['shards'], 'shard')))
        return None
    return summaries


def summary_line(summaries, seconds):
    total = dict((key, sum(s[key] for s in summaries.values())) for key in FIGURES)
    came = (', %s came with error entries' % counted(total['came'], 'spill')
            if total['came'] else '')
    return ('%s: %s, %s, %s, %s made, %s with error entries%s, %.2f s wall time, '
            'longest shard %.2f s'
            % (PROGRAM, counted(len(summaries), 'shard'), counted(total['spills'], 'spill'),
               counted(total['physics'], 'physics spill'),
               counted(total['recon'], 'recon event'), counted(total['errors'], 'spill'),
               came, seconds, max(s['seconds'] for s in summaries.values())))


def make_parser():
    parser = tool_parser(
        PROGRAM,
        'Runs spill documents through zant-map as a Slurm job array of N shards: task K '
        'writes DIR/part-K.jsonl and DIR/logs/part-K.log. zant-merge DIR puts the parts back '
        'into one run. Running the same command again submits only the shards without a '
        'finished part.',
        exit_statuses=[(1, 'a failure, in one line on standard error; with --wait, also '
                           'tasks that failed, each named with its log'),
                       (129, 'stopped by SIGHUP; a wait stopped leaves the tasks running'),
                       (130, 'interrupted (Ctrl-C); a wait stopped leaves the tasks running'),
                       (143, 'stopped by SIGTERM; a wait stopped leaves the tasks running')])
    parser.add_argument('inputs', metavar='INPUT', nargs='+', type=nonempty_name,
                        help='a file of JSON lines or a .gz file, on a file system that '
                             'the nodes see')
    parser.add_argument('--shards', metavar='N', type=whole_number(1), required=True,
                        help='the number of array tasks the run is split into (at most '
                             'the cluster\'s MaxArraySize)')
    parser.add_argument('--output', metavar='DIR', required=True, type=nonempty_name,
                        help='the folder of the parts and their logs')
    parser.add_argument('--datacards', metavar='FILE', type=nonempty_name,
                        help='the configuration text given to the mappers (default: {})')
    parser.add_argument('--mapper', metavar='MODULE.CLASS', action='append', dest='mappers',
                        help='a mapper type for every task\'s zant-map to run; repeated, the '
                             'mappers run in the order given (default: %s); the nodes must '
                             'find it as this command does' % DEFAULT_MAPPER)
    parser.add_argument('--partition', metavar='P', type=nonempty_name,
                        help='the Slurm partition')
    parser.add_argument('--workers', metavar='W', type=whole_number(0), default=1,
                        help='CPUs and zant-map workers per task; 0: a whole node for '
                             'each task (default: 1)')
    parser.add_argument('--wait', action='store_true',
                        help='wait for the tasks, check every part and print the run\'s '
                             'summary; DIR/report.json gathers the parts\' reports')
    parser.add_argument('--timing', action='store_true',
                        help='every task\'s zant-map measures each mapper\'s time, in its '
                             'summary and its part\'s report, which the run\'s report sums')
    add_log_level_option(parser, INFO, 'every task\'s zant-map')
    # zant-map's window of spills: refused (_main), not taken for a file's name.
    for option in WINDOW_OPTIONS:
        parser.add_argument(option, metavar='N', help=argparse.SUPPRESS)
    add_version_option(parser)
    return parser


def readable(name):
    """The absolute path of an input that every task can read again."""
    if name == '-':
        raise ToolError('standard input cannot be split over a job array: give a file')
    try:
        # Before it is opened: a pipe would not open until something writes to it.
        if not stat.S_ISREG(os.stat(name).st_mode):
            raise ToolError('%s is not a regular file: every task reads it again, on its '
                            'own node' % name)
        open(name, 'rb').close()
    except (IOError, OSError) as error:
        raise ToolError('cannot read %s: %s' % (name, cause(error)))
    path = os.path.abspath(name)
    try:
        # Python 3 holds a name that is not UTF-8 as a str with surrogates, which
        # json.dumps would write as escapes that no file system name reads back as.
        path.decode('utf-8') if isinstance(path, bytes) else path.encode('utf-8')
    except ValueError:  # UnicodeError
        raise ToolError('%s: the run\'s record can hold only UTF-8 names' % shown(path))
    return path


def submit_missing(arguments, record, directory, bin_directory):
    """Submits the shards without a sealed part that are not in the queue already."""
    queued = queued_tasks(record['jobs'])
    missing = unfinished_shards(directory, record,
                                [shard for shard in range(record['shards'])
                                 if shard not in queued])
    if queued:
        say('%s: %s still queued or running (job %s); not submitted again'
            % (PROGRAM, shards_text(sorted(queued)),
               ', '.join(sorted(set(job for job, _ in queued.values()), key=int))))
    if missing:
        with signals_held():
            job = submit(arguments, record, directory, bin_directory, missing)
            record['jobs'] = (record['jobs'] + [job])[-JOBS_REMEMBERED:]
            record['version'] = __version__  # of the last submission; each seal says its own
            if record['first_submitted'] is None:
                record['first_submitted'] = time.time()
            write_record(directory, record)
            say('%s: submitted job %s: %s of %d, logs in %s'
                % (PROGRAM, job, shards_text(missing), record['shards'],
                   os.path.join(directory, 'logs')))
    elif not queued:
        say('%s: every part of the run is in %s; nothing to submit' % (PROGRAM, directory))
    return bool(missing or queued)


def run(arguments, bin_directory):
    directory = os.path.abspath(arguments.output)
    identity = {
        'shards': arguments.shards,
        'inputs': [readable(name) for name in arguments.inputs],
        'datacards': readable(arguments.datacards) if arguments.datacards else None,
        # None for the default mapper, as in a record made before --mapper was taken.
        'mappers': arguments.mappers or None,
    }
    for name in arguments.mappers or []:
        mapper_type(name)  # refused here, as zant-map refuses it, before any submission
    log_pattern(directory)
    record = folder_record(directory, identity)
    check_array_size(arguments.shards)
    stamp_inputs(directory, record)
    prepare_folder(directory, record)
    pending = submit_missing(arguments, record, directory, bin_directory)

    if not arguments.wait and pending:
        say('%s: run the same command with --wait to wait for the tasks and check them'
            % PROGRAM)
        return 0
    waiting = Waiting(record['jobs'], record['shards'], Progress())
    try:
        waiting.run()
    except KeyboardInterrupt:
        sys.stderr.write(waiting.stopped(signal.SIGINT) + '\n')
        return 128 + signal.SIGINT
    except Stopped as stop:
        sys.stderr.write(waiting.stopped(stop.signal_number) + '\n')
        return 128 + stop.signal_number
    # Cheaply, by size and time: the seal of each part says what its task read.
    check_inputs_unchanged(directory, record, contents=False)
    summaries = check(directory, record)
    # The run's report, gathered of its shards' (ZANT.job_report), before its last line.
    from .job_report import write_run_report
    if summaries is None:
        identity = record_identity(record)
        failed = [shard for shard in range(record['shards'])
                  if seal_problem(directory, identity, shard) or
                  shard_summary(directory, shard) is None]
        write_run_report(directory, record, 1, '%d of %s failed' % (
            len(failed), counted(record['shards'], 'shard')))
        return 1
    started = record['first_submitted'] or time.time()
    line = summary_line(summaries, time.time() - started)
    write_run_report(directory, record, 0, line[len(PROGRAM) + 2:])
    say(line)
    return 0


def _main(argv):
    arguments = make_parser().parse_args(argv)
    for option in WINDOW_OPTIONS:
        if getattr(arguments, option[2:].replace('-', '_')) is not None:
            raise UsageError('%s is not taken: the part of a task mapped with it would hold '
                             'some of its shard\'s spills, which zant-merge merges into no run; '
                             'try a few spills with zant-map %s N first' % (option, option))
    # Checked here, once: the tasks are given the level as a number (sbatch passes on the
    # environment), and --log-level too where it is given.
    choose_level(PROGRAM, arguments.log_level, INFO)
    bin_directory = os.environ.get('ZANT_BIN_DIR')
    if not bin_directory:
        raise ToolError('ZANT_BIN_DIR is not set: run bin/zant-slurm')
    return run(arguments, bin_directory)


def main(argv=None):
    return run_tool(PROGRAM, _main, argv)


if __name__ == '__main__':
    sys.exit(main())
