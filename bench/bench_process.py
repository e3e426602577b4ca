#!/usr/bin/env python2.7
"""Times MapCppReconSetup.process for each input form beside references outside the
project, measured in the same run, and checks the performance targets.

    bench_process.py --build BUILD_DIR [--repeat N] [--min-run SECONDS] [--clock cpu|wall]
                     [--sizes 1,100,...] [--python3 PATH] [--workers 1,4,14|none]
                     [--end-to-end yes|no|only|workers] [--rounds N] [--big-rounds N]
                     [--build-py3 BUILD_DIR] ...

Run through tools/bench, which builds BUILD_DIR first and starts this interpreter with the
allocator that bin/zant-map uses (ZANT_ALLOCATOR). The spills are physics spills of 1, 100,
10,000 and 100,000 triggers of four V1290 hits (examples/make_spills.py). The roads are
process on a dict, on JSON text, on a "JsonCpp" capsule and on a ZANT::Data proxy. The
references, none of them our own code:

    py2.7 / py3.11 job   the job written the plain way in Python (bench/plain_job.py):
                         on the text, json.loads and the loop over the triggers; on the
                         dict, the loop in place; "+dumps" adds json.dumps of the result
    jsoncpp parse        jsoncpp's reader on the text, as strict as the mapper's
    Value copy           one deep copy of the spill's Json::Value
    dumps + text road    Python's json.dumps of the dict, then process on that text: the
                         dict road's contract, with nothing of its own added

The median over N runs of the process's CPU time (or the wall clock) is shown; the peak
memory of one call is measured in a fresh interpreter on glibc's allocator (its free
memory taken up first, so the call must take fresh pages). Then the error path (a refused
spill against an accepted empty one) and bin/zant-map with several worker counts. Then
the end-to-end rows (bench/end_to_end.py): bin/zant-map as whole processes beside plain
Python 3 scripts doing the same job, on jemalloc and on glibc's allocator, its start-up,
its peak, and the text and proxy roads in plain interpreters (this build's and those of
--build-py3) with nothing preloaded. Then the many-worker rows (bench/many_workers.py):
zant-map with 7 workers against one and against references outside the project, on files
of 160 MB and 330 MB, on a gzip, with slow Python mappers and with a stalled first spill,
and its shards; --end-to-end workers runs them alone.
"""
from __future__ import print_function

import argparse
import gc
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT_DIR = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import end_to_end  # noqa: E402
import many_workers  # noqa: E402
import timing  # noqa: E402
from report import Targets, fmt_time, print_table, ratio  # noqa: E402

FORMS = ('text', 'dict', 'capsule', 'proxy')
REFUSED_SPILL = '{"daq_event_type": "physics_event", "daq_data": {"trigger": [null]}}'
# bin/zant-map's spills per second with one worker before this round (the README's table
# of the first round), which the one-worker target doubles.
DRIVER_BEFORE = 1046.0
DRIVER_SPILLS = 10000
DRIVER_TRIGGERS = 10


def setup_paths(build_dir):
    sys.path[0:0] = [os.path.join(build_dir, 'python'), os.path.join(build_dir, 'bench', 'python'),
                     os.path.join(ROOT_DIR, 'examples')]


def spill_text(n_triggers):
    import make_spills
    return next(make_spills.spill_lines(1, n_triggers, 4, seed=n_triggers))


def form_input(form, text):
    """The object handed to process for a form, made from the spill's text."""
    import ZANT
    if form == 'dict':
        return json.loads(text)
    if form == 'text':
        return text
    if form == 'capsule':
        return ZANT.converter.capsule_repr(text)
    if form == 'proxy':
        return ZANT.converter.data_repr(text)
    raise ValueError('unknown form %r' % form)


def in_process_references(form, process):
    """The references timed beside a road in this interpreter: {name: function of the
    road's input}."""
    import _zant_bench_floor as floor
    if form == 'text':
        return {'jsoncpp parse': floor.jsoncpp_read}
    if form == 'capsule':
        return {'Value copy': floor.value_copy}
    if form == 'dict':
        dumps = json.dumps
        return {'dumps + text road': lambda spill: process(dumps(spill))}
    return {}


def plain_jobs(python, files, repeat, args):
    """{file: {job: seconds}} of bench/plain_job.py under an interpreter; {} where that
    interpreter is missing."""
    if not python:
        return {}
    command = [python, os.path.join(HERE, 'plain_job.py'), '--repeat', str(repeat),
               '--min-run', str(args.min_run), '--clock', args.clock] + files
    environment = dict(os.environ)
    environment.pop('PYTHONPATH', None)  # our build is for Python 2.7 only
    try:
        out = subprocess.check_output(command, env=environment)
    except (OSError, subprocess.CalledProcessError) as error:
        sys.stderr.write('\n%s: not measured (%s)\n' % (python, error))
        return {}
    return dict(zip(files, [json.loads(line) for line in out.decode().splitlines()]))


def repeats(n_triggers, args):
    return args.repeat_large if n_triggers >= 100000 else args.repeat


def rss_kb(field):
    with open('/proc/self/status') as status:
        for line in status:
            if line.startswith(field + ':'):
                return int(line.split()[1])
    raise RuntimeError('no %s in /proc/self/status' % field)


def measure_peak(form, n_triggers):
    """Bytes by which one call of process raises the process's peak resident memory.

    Run in a fresh interpreter (see peak_memory). The input is made, the memory that the
    allocator then holds free is taken up, so that the call cannot reuse it unseen, the
    peak reset, and the call made once, its result kept until the peak is read."""
    import ZANT
    import _zant_bench_floor
    mapper = ZANT.MapCppReconSetup()
    mapper.birth('')
    obj = form_input(form, spill_text(n_triggers))
    gc.collect()
    gc.disable()
    _zant_bench_floor.pin_free_memory()
    with open('/proc/self/clear_refs', 'w') as clear_refs:
        clear_refs.write('5')  # the peak (VmHWM) starts again from the current size
    before = rss_kb('VmRSS')
    result = mapper.process(obj)
    peak = rss_kb('VmHWM')
    del result
    _zant_bench_floor.unpin_free_memory()
    return max(0, peak - before) * 1024


def peak_memory(build_dir, form, n_triggers):
    """measure_peak in a child interpreter on glibc's allocator (the free memory it holds
    can be taken up); None where it cannot be measured."""
    command = [sys.executable, os.path.abspath(__file__), '--build', build_dir,
               '--peak', form, str(n_triggers)]
    environment = dict(os.environ)
    environment.pop('LD_PRELOAD', None)
    try:
        return int(subprocess.check_output(command, env=environment).strip())
    except (subprocess.CalledProcessError, ValueError, OSError):
        return None


def driver_rates(build_dir, worker_counts):
    """{workers: spills per second} of bin/zant-map on DRIVER_SPILLS spills of
    DRIVER_TRIGGERS triggers, by the wall clock, the output to a file."""
    import make_spills
    driver = os.path.join(ROOT_DIR, 'bin', 'zant-map')
    folder = tempfile.mkdtemp(prefix='zant-bench-')
    try:
        spills = os.path.join(folder, 'spills.jsonl')
        with open(spills, 'w') as out:
            for line in make_spills.spill_lines(DRIVER_SPILLS, DRIVER_TRIGGERS, 4, seed=1):
                out.write(line + '\n')
        environment = dict(os.environ, ZANT_BUILD_DIR=build_dir, ZANT_PYTHON=sys.executable)
        environment.pop('LD_PRELOAD', None)  # the launcher sets its own
        rates = {}
        for workers in worker_counts:
            command = [driver, '--workers', str(workers), '--quiet',
                       '--output', os.path.join(folder, 'out.jsonl'), spills]
            start = time.time()
            subprocess.check_call(command, env=environment)
            rates[workers] = DRIVER_SPILLS / (time.time() - start)
            sys.stderr.write('.')
        return rates, os.path.getsize(spills)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def end_to_end_section(build_dir, args, targets, whole=True):
    """The end-to-end tables (bench/end_to_end.py, where whole) and the many-worker ones
    (bench/many_workers.py); their targets go into targets."""
    folder = tempfile.mkdtemp(prefix='zant-bench-')
    try:
        measured = end_to_end.measure(build_dir, args, folder) if whole else None
        workers = many_workers.measure(build_dir, args, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    sys.stderr.write('\n')
    if measured is not None:
        end_to_end.report(measured, targets)
    many_workers.report(workers, targets)


def print_load(load_before):
    # Other work on the machine slows the wall-clock rows (zant-map) most.
    print('Load average (1, 5, 15 min): %s at the start, %s at the end.' % tuple(
        '%.2f, %.2f, %.2f' % load for load in (load_before, os.getloadavg())))
    print()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--build', required=True, help='the build folder (Release)')
    parser.add_argument('--repeat', type=int, default=9, help='runs of each timing (9)')
    parser.add_argument('--repeat-large', type=int, default=3,
                        help='runs of each timing at 100,000 triggers and more (3)')
    parser.add_argument('--min-run', type=float, default=0.05,
                        help='least seconds of one run (0.05)')
    parser.add_argument('--sizes', default='1,100,10000,100000',
                        help='triggers per spill (1,100,10000,100000)')
    parser.add_argument('--forms', default=','.join(FORMS), help='roads to time')
    parser.add_argument('--clock', choices=sorted(timing.CLOCKS), default='cpu',
                        help='what times a call: CPU time (cpu) or the wall clock')
    parser.add_argument('--python3', default='python3.11',
                        help='the Python 3 of the reference job (python3.11); none to skip')
    parser.add_argument('--no-peak', action='store_true', help='skip the peak memory')
    parser.add_argument('--workers', default='1,2,4,14',
                        help='worker counts for bin/zant-map, none to skip it (1,2,4,14)')
    parser.add_argument('--end-to-end', choices=('yes', 'no', 'only', 'workers'),
                        default='yes',
                        help='the end-to-end rows: with the others (yes), none, alone '
                             '(only), or only their many-worker rows (workers)')
    parser.add_argument('--rounds', type=int, default=5,
                        help='rounds of the end-to-end commands (5)')
    parser.add_argument('--big-rounds', type=int, default=3,
                        help='rounds of the many-worker rows (3)')
    parser.add_argument('--workers-files', default=many_workers.WORKERS_FILES,
                        help='the large files of the many-worker rows, SPILLSxTRIGGERS, made '
                             'once in the build folder, the first also gzipped '
                             '(%(default)s); empty for none')
    parser.add_argument('--start-up-rounds', type=int, default=21,
                        help='rounds of the start-up commands (21)')
    parser.add_argument('--small-spills', type=int, default=2000,
                        help='spills of %d triggers in the first end-to-end file (2000)'
                        % end_to_end.SMALL_TRIGGERS)
    parser.add_argument('--large-spills', type=int, default=end_to_end.MANY_WORKERS,
                        help='spills of %d triggers in the second (%d)'
                        % (end_to_end.LARGE_TRIGGERS, end_to_end.MANY_WORKERS))
    parser.add_argument('--allocators', default='jemalloc,off',
                        help='ZANT_ALLOCATOR of the end-to-end runs of zant-map (jemalloc,off)')
    parser.add_argument('--plain-python', default=end_to_end.default_plain_python(),
                        help='the Python 3 of the plain scripts (%(default)s)')
    parser.add_argument('--build-py3', action='append', default=[],
                        help='a Release build for another Python whose module is also timed '
                             'in a plain interpreter; repeated for more')
    parser.add_argument('--peak', nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    build_dir = os.path.abspath(args.build)
    setup_paths(build_dir)
    clock = timing.CLOCKS[args.clock]

    if args.peak:
        print(measure_peak(args.peak[0], int(args.peak[1])))
        return 0

    # The framework log's debug level (a stack trace per refused spill) stays off, as in
    # bin/zant-map.
    os.environ.setdefault('ZANT_LOG_LEVEL', '1')
    load_before = os.getloadavg()
    if args.end_to_end in ('only', 'workers'):
        targets = Targets()
        end_to_end_section(build_dir, args, targets, whole=args.end_to_end == 'only')
        print_load(load_before)
        targets.print()
        return 0
    import ZANT
    sizes = [int(size) for size in args.sizes.split(',')]
    forms = args.forms.split(',')
    mapper = ZANT.MapCppReconSetup()
    mapper.birth('')
    process = mapper.process

    texts = dict((n, spill_text(n)) for n in sizes)
    folder = tempfile.mkdtemp(prefix='zant-bench-')
    try:
        files = {}
        for n in sizes:
            files[n] = os.path.join(folder, 'spill-%d.json' % n)
            with open(files[n], 'w') as out:
                out.write(texts[n])
        # The plain-Python jobs, one interpreter after the other, between the roads' runs.
        python3 = None if args.python3 == 'none' else args.python3
        plain = {}
        for n in sizes:
            for label, python in (('py2.7', sys.executable), ('py3.11', python3)):
                jobs = plain_jobs(python, [files[n]], repeats(n, args), args).get(files[n])
                if jobs:
                    for job, seconds in jobs.items():
                        plain[label, job, n] = seconds
            sys.stderr.write('.')
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    times, references, peaks = {}, {}, {}
    for n in sizes:
        repeat = repeats(n, args)
        for form in forms:
            obj = form_input(form, texts[n])
            named = sorted(in_process_references(form, process).items())
            timed = timing.time_side_by_side([process] + [f for _, f in named], obj, repeat,
                                             args.min_run, clock)
            times[form, n] = timed[0]
            for (name, _), seconds in zip(named, timed[1:]):
                references[name, n] = seconds
            del obj
            if not args.no_peak and n >= 10000:  # below that, pages blur it
                peaks[form, n] = peak_memory(build_dir, form, n)
            sys.stderr.write('.')
    refused = timing.time_side_by_side([process], REFUSED_SPILL, args.repeat, args.min_run,
                                       clock)[0]
    accepted = timing.time_side_by_side([process], '{}', args.repeat, args.min_run, clock)[0]
    rates, driver_bytes = {}, 0
    if args.workers != 'none':
        rates, driver_bytes = driver_rates(build_dir, [int(w) for w in args.workers.split(',')])
    sys.stderr.write('\n')

    # The references.
    header = ['triggers', 'JSON kB', 'py2.7 job text', 'py3.11 job text', 'py3.11 +dumps',
              'py2.7 job dict', 'py3.11 job dict', 'py3.11 +dumps', 'jsoncpp parse',
              'Value copy', 'dumps + text road']
    rows = []
    for n in sizes:
        rows.append([str(n), '%.1f' % (len(texts[n]) / 1e3)] + [
            fmt_time(plain.get(key + (n,))) for key in (
                ('py2.7', 'text'), ('py3.11', 'text'), ('py3.11', 'text_dumps'),
                ('py2.7', 'dict'), ('py3.11', 'dict'), ('py3.11', 'dict_dumps'))] + [
            fmt_time(references.get((name, n)))
            for name in ('jsoncpp parse', 'Value copy', 'dumps + text road')])
    print('References (%s time, median of %d runs; %d at 100,000 triggers):'
          % ('CPU' if args.clock == 'cpu' else 'wall-clock', args.repeat, args.repeat_large))
    print_table(header, rows)

    # The roads.
    header = ['road', 'triggers', 'time/spill', 'MB/s', 'per trigger', 'peak MB (xJSON)',
              'py3.11 job / road', 'py2.7 job / road']
    rows = []
    for form in forms:
        job = 'dict' if form in ('dict', 'proxy') else 'text'
        for n in sizes:
            spent = times[form, n]
            peak = peaks.get((form, n))
            speedups = [ratio(plain.get((label, job, n)), spent) for label in ('py3.11', 'py2.7')]
            rows.append([form, str(n), fmt_time(spent), '%.1f' % (len(texts[n]) / spent / 1e6),
                         fmt_time(spent / n),
                         '-' if peak is None else '%.1f (%.2fx)' % (peak / 1e6,
                                                                     peak / float(len(texts[n])))]
                        + ['-' if s is None else '%.2fx' % s for s in speedups])
    print('Roads (process on each form; the text road beside the job on the text, the dict '
          'and proxy roads beside the job on the dict):')
    print_table(header, rows)

    targets = Targets()
    for form in ('text', 'proxy'):
        job = 'text' if form == 'text' else 'dict'
        for n in (1, 100, 10000):
            if (form, n) in times:
                targets.at_least('%s %d: speed-up over the py3.11 job on the %s' % (form, n, job),
                                 ratio(plain.get(('py3.11', job, n)), times[form, n]),
                                 1.0 if n == 1 else 1.5)
    for n in sizes:
        if ('capsule', n) in times:
            targets.at_most('capsule %d: over one Value copy' % n,
                            ratio(times['capsule', n], references.get(('Value copy', n))), 1.2)
    for n in sizes:
        if ('dict', n) in times:
            targets.at_most('dict %d: over dumps + text road' % n,
                            ratio(times['dict', n], references.get(('dumps + text road', n))),
                            1.1)
    for n in sizes:
        if ('text', n) in times:
            targets.at_most('text %d: over jsoncpp parse' % n,
                            ratio(times['text', n], references.get(('jsoncpp parse', n))), 1.0)
    if ('proxy', 10000) in times:
        targets.at_most('proxy 10000: over one Value copy',
                        ratio(times['proxy', 10000], references.get(('Value copy', 10000))), 0.2)
    for (form, n), peak in sorted(peaks.items()):
        targets.at_most('%s %d: peak memory over the JSON' % (form, n),
                        ratio(peak, len(texts[n])) if peak is not None else None,
                        2.0 if form == 'proxy' else 7.0)
    for form in forms:
        if (form, 100) in times and (form, 10000) in times:
            targets.at_most('%s: cost per trigger, 10000 over 100' % form,
                            (times[form, 10000] / 10000) / (times[form, 100] / 100), 1.5)
    targets.at_most('refused spill over an accepted empty one', (refused - accepted) * 1e6,
                    5.0, ' us')
    if 1 in rates:
        targets.at_least('zant-map, 1 worker: over %.0f spills/s before' % DRIVER_BEFORE,
                         rates[1] / DRIVER_BEFORE, 2.0)
    if 1 in rates and 14 in rates:
        targets.at_least('zant-map, 14 workers: over 1 worker', rates[14] / rates[1], 10.0)
    print('Error path: refused spill %s, accepted empty spill %s.'
          % (fmt_time(refused), fmt_time(accepted)))
    if rates:
        print('bin/zant-map, %d spills of %d triggers (%.0f kB), wall clock: %s.' % (
            DRIVER_SPILLS, DRIVER_TRIGGERS, driver_bytes / 1e3,
            ', '.join('%d workers %.0f spills/s (%.2fx)'
                      % (w, rates[w], rates[w] / rates[min(rates)]) for w in sorted(rates))))
    print('Allocator: %s; peaks on glibc\'s.' % (os.environ.get('LD_PRELOAD') or 'glibc'))
    print()
    if args.end_to_end == 'yes':
        end_to_end_section(build_dir, args, targets)
    print_load(load_before)
    targets.print()
    return 0


if __name__ == '__main__':
    sys.exit(main())
