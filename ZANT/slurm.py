"""zant-slurm: runs one run's shards as a Slurm job array.

Task K of the array runs `zant-map --shard K/N` on every input (the job script
bin/zant-map-array.sbatch) and writes DIR/part-K.jsonl, whole or not at all; its standard
output and error go to DIR/logs/part-K.log. bin/zant-merge puts the parts back together.

DIR/zant-slurm.json records what the folder holds (the inputs, the datacards, the number
of shards) and the arrays submitted for it, so that running the same command again
submits only the shards whose part file is missing and that are not queued or running
already; a folder of another run is refused.

Waiting polls squeue, which every Slurm cluster answers: sacct would need the accounting
database, which a small cluster may not have, and a task's own record leaves squeue a few
minutes after it ends. Whether a task succeeded is read from what it left: its part file
and the zant-map summary line at the end of its log.
"""
from __future__ import absolute_import, division, print_function

import argparse
import errno
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

PROGRAM = 'zant-slurm'
RECORD_NAME = 'zant-slurm.json'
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

SUMMARY = re.compile(
    r'^zant-map: (?P<spills>\d+) spills, (?P<physics>\d+) physics spills, '
    r'(?P<recon>\d+) recon events made, (?P<errors>\d+) spills with error entries, '
    r'(?P<seconds>[0-9.]+) s, ', re.MULTILINE)


class Failure(Exception):
    """Something this command cannot do; its message says what."""


def say(text):
    """A line of what the command does, on standard output, in order with its errors."""
    sys.stdout.write(text + '\n')
    sys.stdout.flush()


def part_path(directory, shard):
    return os.path.join(directory, 'part-%d.jsonl' % shard)


def log_path(directory, shard):
    return os.path.join(directory, 'logs', 'part-%d.log' % shard)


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


# The record of the run that a folder holds.

def read_record(directory):
    path = os.path.join(directory, RECORD_NAME)
    try:
        with open(path, 'rb') as stream:
            return json.load(stream)
    except IOError as error:
        if error.errno == errno.ENOENT:
            return None
        raise Failure('cannot read %s: %s' % (path, error.strerror))
    except ValueError:
        raise Failure('%s is not a zant-slurm record' % path)


def write_record(directory, record):
    """Replaces the record whole, so that an interrupted write leaves the old one."""
    descriptor, temporary = tempfile.mkstemp(prefix='.%s.' % RECORD_NAME, dir=directory)
    try:
        with os.fdopen(descriptor, 'wb') as stream:
            json.dump(record, stream, indent=1, separators=(',', ': '), sort_keys=True)
            stream.write('\n')
        os.rename(temporary, os.path.join(directory, RECORD_NAME))
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def existing_parts(directory):
    found = []
    for name in os.listdir(directory):
        match = re.match(r'^part-(\d+)\.jsonl$', name)
        if match:
            found.append(int(match.group(1)))
    return sorted(found)


def prepare_folder(directory, run):
    """The folder's record, made for this run or checked against it."""
    if os.path.exists(directory) and not os.path.isdir(directory):
        raise Failure('%s is not a folder' % directory)
    if not os.path.isdir(directory):
        os.makedirs(directory)
    record = read_record(directory)
    if record is None:
        if existing_parts(directory):
            raise Failure('%s holds part files but no %s: it is not a folder that %s '
                          'made; give another --output folder'
                          % (directory, RECORD_NAME, PROGRAM))
        record = dict(run, jobs=[])
    else:
        for key, wanted in sorted(run.items()):
            if record.get(key) != wanted:
                raise Failure('%s holds another run (its %s: %s, not %s); give another '
                              '--output folder, or remove this one'
                              % (directory, key, json.dumps(record.get(key)),
                                 json.dumps(wanted)))
    logs = os.path.join(directory, 'logs')
    if not os.path.isdir(logs):
        os.makedirs(logs)  # Slurm opens the task's log before the task starts
    write_record(directory, record)
    return record


# Talking to Slurm.

def slurm(arguments):
    """(status, output, error text) of a Slurm client command."""
    try:
        process = subprocess.Popen(arguments, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
    except OSError as error:
        if error.errno == errno.ENOENT:
            raise Failure('%s not found: is Slurm\'s client installed and on PATH?'
                          % arguments[0])
        raise
    out, err = process.communicate()
    return process.returncode, out, err


def queued_tasks(jobs):
    """{shard: (job, state)} of the tasks of these arrays still queued or running."""
    if not jobs:
        return {}
    status, out, err = slurm(['squeue', '--noheader', '--array', '--jobs=' + ','.join(jobs),
                              '--format=%F %K %T'])
    if status != 0:
        if 'Invalid job id' in err:  # none of them is known any more: all have ended
            return {}
        raise Failure('squeue failed: %s' % err.strip())
    return tasks_of(out, jobs)


def ended_tasks(jobs):
    """{shard: state} of the tasks of these arrays that Slurm still remembers; the
    latest array's word for each shard. Only to say more when a task failed."""
    if not jobs:
        return {}
    try:
        status, out, _ = slurm(['squeue', '--noheader', '--array', '--states=all',
                                '--jobs=' + ','.join(jobs), '--format=%F %K %T'])
    except Failure:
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


def submit(arguments, run_identity, directory, bin_directory, shards):
    command = ['sbatch', '--parsable', '--array=' + array_ranges(shards),
               '--output=' + os.path.join(directory, 'logs', 'part-%a.log')]
    if arguments.partition:
        command.append('--partition=' + arguments.partition)
    if arguments.workers == 0:
        command.append('--exclusive')
    else:
        command.append('--cpus-per-task=%d' % arguments.workers)
    command += [os.path.join(bin_directory, JOB_SCRIPT_NAME), str(arguments.shards), directory]
    if run_identity['datacards']:
        command += ['--datacards', run_identity['datacards']]
    command += run_identity['inputs']

    # The task finds zant-map through ZANT_MAP, which sbatch passes on with the rest of
    # this environment.
    environment = dict(os.environ)
    environment.setdefault('ZANT_MAP', os.path.join(bin_directory, 'zant-map'))
    try:
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=environment)
    except OSError as error:
        if error.errno == errno.ENOENT:
            raise Failure('sbatch not found: is Slurm\'s client installed and on PATH?')
        raise
    out, err = process.communicate()
    if process.returncode != 0 or not out.strip():
        raise Failure('sbatch failed: %s' % (err.strip() or 'exit status %d'
                                             % process.returncode))
    return out.strip().split(';')[0]


def wait(jobs, shards, progress):
    """Returns when no task of these arrays is queued or running any more."""
    interval = POLL_FIRST_SECONDS
    failures = 0
    while True:
        try:
            queued = queued_tasks(jobs)
            failures = 0
        except Failure as error:
            # A controller that is busy or restarting does not end the wait at once.
            failures += 1
            if failures == SQUEUE_TRIES:
                progress.clear()
                raise Failure('%s (%d times in a row); stopped waiting, the tasks go on'
                              % (error, failures))
            progress.show('squeue failed, asking again')
            time.sleep(interval)
            interval = min(interval * POLL_GROWTH, POLL_MOST_SECONDS)
            continue
        if not queued:
            progress.clear()
            return
        running = sum(1 for _, state in queued.values() if state == 'RUNNING')
        progress.show('%d of %d shards running, %d waiting'
                      % (running, shards, len(queued) - running))
        time.sleep(interval)
        interval = min(interval * POLL_GROWTH, POLL_MOST_SECONDS)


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
        return stream.read()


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
    figures = dict((key, int(found.group(key)))
                   for key in ('spills', 'physics', 'recon', 'errors'))
    figures['seconds'] = float(found.group('seconds'))
    return figures


def last_log_lines(directory, shard):
    try:
        text = read_tail(log_path(directory, shard), 8192)
    except (IOError, OSError) as error:
        return ['(no log: %s)' % (error.strerror or error)]
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[-LOG_LINES_SHOWN:] or ['(the log is empty)']


def check(directory, shards, jobs):
    """The summaries of all shards, or None after naming every shard that failed."""
    summaries = {}
    failed = []
    for shard in range(shards):
        summary = shard_summary(directory, shard)
        has_part = os.path.isfile(part_path(directory, shard))
        if has_part and summary is not None:
            summaries[shard] = summary
        else:
            failed.append((shard, has_part))
    if failed:
        states = ended_tasks(jobs)
        for shard, has_part in failed:
            state = states.get(shard)
            said = ' (Slurm: %s)' % state if state else ''
            if has_part:
                sys.stderr.write('%s: shard %d: its part file is there but its log has no '
                                 'zant-map summary%s: see %s; remove %s to run it again\n'
                                 % (PROGRAM, shard, said, log_path(directory, shard),
                                    part_path(directory, shard)))
            else:
                sys.stderr.write('%s: shard %d failed%s: see %s\n'
                                 % (PROGRAM, shard, said, log_path(directory, shard)))
            for line in last_log_lines(directory, shard):
                sys.stderr.write('    %s\n' % line)
        sys.stderr.write('%s: %d of %d shards failed; running the same command again '
                         'submits the shards whose part file is missing\n'
                         % (PROGRAM, len(failed), shards))
        return None
    return summaries


def summary_line(summaries, seconds):
    total = dict((key, sum(s[key] for s in summaries.values()))
                 for key in ('spills', 'physics', 'recon', 'errors'))
    return ('%s: %d shards, %d spills, %d physics spills, %d recon events made, '
            '%d spills with error entries, %.2f s wall time, longest shard %.2f s'
            % (PROGRAM, len(summaries), total['spills'], total['physics'], total['recon'],
               total['errors'], seconds, max(s['seconds'] for s in summaries.values())))


def parse_count(least):
    def parse(text):
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError('expected a whole number: %r' % text)
        if value < least:
            raise argparse.ArgumentTypeError('expected %d or more: %r' % (least, text))
        return value
    return parse


def make_parser():
    parser = argparse.ArgumentParser(
        prog=PROGRAM,
        description='Runs spill documents through zant-map as a Slurm job array of N '
                    'shards: task K writes DIR/part-K.jsonl and DIR/logs/part-K.log. '
                    'zant-merge DIR puts the parts back into one run. Running the same '
                    'command again submits only the shards whose part file is missing.')
    parser.add_argument('inputs', metavar='INPUT', nargs='+',
                        help='a file of JSON lines or a .gz file, on a file system that '
                             'the nodes see')
    parser.add_argument('--shards', metavar='N', type=parse_count(1), required=True,
                        help='the number of array tasks the run is split into')
    parser.add_argument('--output', metavar='DIR', required=True,
                        help='the folder of the parts and their logs')
    parser.add_argument('--datacards', metavar='FILE',
                        help='the configuration text given to the mapper (default: {})')
    parser.add_argument('--partition', metavar='P', help='the Slurm partition')
    parser.add_argument('--workers', metavar='W', type=parse_count(0), default=1,
                        help='CPUs and zant-map workers per task; 0: a whole node for '
                             'each task (default: 1)')
    parser.add_argument('--wait', action='store_true',
                        help='wait for the tasks, check every part and print the run\'s '
                             'summary')
    return parser


def readable(name):
    if name == '-':
        raise Failure('standard input cannot be split over a job array: give a file')
    try:
        open(name, 'rb').close()
    except (IOError, OSError) as error:
        raise Failure('cannot read %s: %s' % (name, error.strerror or error))
    return os.path.abspath(name)


def run(arguments, bin_directory):
    started = time.time()
    directory = os.path.abspath(arguments.output)
    run_identity = {
        'shards': arguments.shards,
        'inputs': [readable(name) for name in arguments.inputs],
        'datacards': readable(arguments.datacards) if arguments.datacards else None,
    }
    record = prepare_folder(directory, run_identity)
    jobs = record['jobs']

    queued = queued_tasks(jobs)
    missing = [shard for shard in range(arguments.shards)
               if shard not in queued and not os.path.isfile(part_path(directory, shard))]
    if queued:
        say('%s: %s still queued or running (job %s); not submitted again'
              % (PROGRAM, shards_text(sorted(queued)),
                 ', '.join(sorted(set(job for job, _ in queued.values()), key=int))))
    if missing:
        job = submit(arguments, run_identity, directory, bin_directory, missing)
        record['jobs'] = jobs = (jobs + [job])[-JOBS_REMEMBERED:]
        write_record(directory, record)
        say('%s: submitted job %s: %s of %d, logs in %s'
              % (PROGRAM, job, shards_text(missing), arguments.shards,
                 os.path.join(directory, 'logs')))
    elif not queued:
        say('%s: every part of the run is in %s; nothing to submit'
              % (PROGRAM, directory))

    if not arguments.wait and (missing or queued):
        say('%s: run the same command with --wait to wait for the tasks and check them'
              % PROGRAM)
        return 0
    try:
        wait(jobs, arguments.shards, Progress())
    except KeyboardInterrupt:
        sys.stderr.write('\n%s: stopped waiting; the tasks go on (scancel %s stops them)\n'
                         % (PROGRAM, ' '.join(jobs)))
        return 130
    summaries = check(directory, arguments.shards, jobs)
    if summaries is None:
        return 1
    say(summary_line(summaries, time.time() - started))
    return 0


def main(argv=None):
    arguments = make_parser().parse_args(argv)
    bin_directory = os.environ.get('ZANT_BIN_DIR')
    if not bin_directory:
        sys.stderr.write('%s: ZANT_BIN_DIR is not set: run bin/zant-slurm\n' % PROGRAM)
        return 1
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    try:
        return run(arguments, bin_directory)
    except Failure as error:
        sys.stderr.write('%s: %s\n' % (PROGRAM, error))
        return 1


if __name__ == '__main__':
    sys.exit(main())
