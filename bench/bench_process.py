#!/usr/bin/env python2.7
"""Times MapCppReconSetup.process for each input form against the work it cannot avoid.

    bench_process.py --build BUILD_DIR [--repeat N] [--min-run SECONDS] [--clock cpu|wall]

Run through tools/bench, which builds BUILD_DIR first. For each form that process accepts
(a dict, JSON text, a "JsonCpp" capsule, a ZANT::Data proxy) and each spill size (an
empty spill, and physics spills of 1, 100 and 10,000 triggers of four V1290 hits from
examples/make_spills.py) it prints one row: the median time per spill over N runs, the MB/s
of the spill's JSON text, the peak memory of one call beside that of the floor, and the
ratio to the form's floor, timed in the same runs, alternating with process:

    dict     json.dumps of the dict, then jsoncpp's reader on that text
    text     jsoncpp's reader on the text
    capsule  one copy of the capsule's Json::Value
    proxy    one copy of the Data behind the proxy

The floor pieces come from the private module _zant_bench_floor (bench/), not from the
product. Each row names the target that applies to it and whether this run met it. Times
are the process's CPU time by default, which other work on a busy machine disturbs less
than the wall clock; --clock wall times by the wall clock. The last rows run the driver,
bin/zant-map, on 10,000 spills with 1, 2 and 4 workers, timed by the wall clock.
"""
from __future__ import print_function

import argparse
import gc
import json
import os
import multiprocessing
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT_DIR = os.path.dirname(HERE)
FORMS = ('dict', 'text', 'capsule', 'proxy')
EMPTY = 0  # the size that stands for the empty spill, {}


def setup_paths(build_dir):
    sys.path[0:0] = [os.path.join(build_dir, 'python'), os.path.join(build_dir, 'bench', 'python'),
                     os.path.join(ROOT_DIR, 'examples')]


def spill_text(n_triggers):
    """The JSON text of the spill of n_triggers triggers; '{}' for the empty spill."""
    if n_triggers == EMPTY:
        return '{}'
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


def floor_function(form):
    """The floor of a form: a function of the same input as process."""
    import _zant_bench_floor as floor
    if form == 'dict':
        read, dumps = floor.jsoncpp_read, json.dumps
        return lambda obj: read(dumps(obj))
    if form == 'text':
        return floor.jsoncpp_read
    if form == 'capsule':
        return floor.value_copy
    return floor.data_copy


CLOCKS = {'cpu': time.clock, 'wall': time.time}  # time.clock: the process's CPU time
clock = CLOCKS['cpu']


def loop_time(function, argument, number):
    """Seconds for number calls of function(argument), the garbage collector off.

    One untimed call comes first: the memory allocator's state at a call depends on what
    the call before freed, and each function is timed in its own steady state, as a mapper
    runs spill after spill, not in the state that the other function left behind."""
    enabled = gc.isenabled()
    gc.disable()
    try:
        function(argument)
        start = clock()
        for _ in xrange(number):
            function(argument)
        return clock() - start
    finally:
        if enabled:
            gc.enable()


def calls_per_run(function, argument, min_run):
    """How many calls make a run of at least min_run seconds."""
    number = 1
    while True:
        if loop_time(function, argument, number) >= min_run or number >= 1 << 24:
            return number
        number *= 2


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    if len(ordered) % 2:
        return ordered[middle]
    return 0.5 * (ordered[middle - 1] + ordered[middle])


def time_side_by_side(functions, argument, repeat, min_run):
    """Median seconds per call of each function, their runs alternating."""
    numbers = [calls_per_run(f, argument, min_run) for f in functions]
    samples = [[] for _ in functions]
    for _ in range(repeat):
        for function, number, sample in zip(functions, numbers, samples):
            sample.append(loop_time(function, argument, number) / number)
    return [median(sample) for sample in samples]


def rss_kb(field):
    with open('/proc/self/status') as status:
        for line in status:
            if line.startswith(field + ':'):
                return int(line.split()[1])
    raise RuntimeError('no %s in /proc/self/status' % field)


def measure_peak(form, n_triggers, of_floor):
    """Bytes by which one call of process (or of the form's floor) raises the process's
    peak resident memory.

    Run in a fresh interpreter (see peak_memory). The input is made, the memory that the
    allocator then holds free (left by making the input) is taken up, so that the call
    cannot reuse it unseen, the peak reset, and the call made once, its result kept until
    the peak is read."""
    import ZANT
    import _zant_bench_floor
    mapper = ZANT.MapCppReconSetup()
    mapper.birth('')
    call = floor_function(form) if of_floor else mapper.process
    obj = form_input(form, spill_text(n_triggers))
    gc.collect()
    gc.disable()
    _zant_bench_floor.pin_free_memory()
    with open('/proc/self/clear_refs', 'w') as clear_refs:
        clear_refs.write('5')  # the peak (VmHWM) starts again from the current size
    before = rss_kb('VmRSS')
    result = call(obj)
    peak = rss_kb('VmHWM')
    del result
    _zant_bench_floor.unpin_free_memory()
    return max(0, peak - before) * 1024


def peak_memory(build_dir, form, n_triggers, of_floor=False):
    """measure_peak in a child interpreter; None where it cannot be measured."""
    command = [sys.executable, os.path.abspath(__file__), '--build', build_dir,
               '--peak', form, str(n_triggers), 'floor' if of_floor else 'process']
    try:
        return int(subprocess.check_output(command).strip())
    except (subprocess.CalledProcessError, ValueError, OSError):
        return None


def fmt_peak(peak, text):
    if peak is None:
        return '-'
    return '%.1f (%.1fx)' % (peak / 1e6, peak / float(len(text)))


def fmt_time(seconds):
    if seconds < 1e-3:
        return '%.2f us' % (seconds * 1e6)
    if seconds < 1:
        return '%.3f ms' % (seconds * 1e3)
    return '%.3f s' % seconds


DRIVER_SPILLS = 10000
DRIVER_TRIGGERS = 10


def driver_rows(build_dir, worker_counts):
    """Rows for the driver: spills per second of bin/zant-map on DRIVER_SPILLS spills of
    DRIVER_TRIGGERS triggers with each number of workers, by the wall clock."""
    driver = os.path.join(ROOT_DIR, 'bin', 'zant-map')
    if not os.path.exists(driver):
        return [['driver', 'not measured: bin/zant-map does not exist'] + [''] * 8]
    import make_spills
    folder = tempfile.mkdtemp(prefix='zant-bench-')
    try:
        spills = os.path.join(folder, 'spills.jsonl')
        with open(spills, 'w') as out:
            for line in make_spills.spill_lines(DRIVER_SPILLS, DRIVER_TRIGGERS, 4, seed=1):
                out.write(line + '\n')
        size = os.path.getsize(spills)
        environment = dict(os.environ, ZANT_BUILD_DIR=build_dir, ZANT_PYTHON=sys.executable)
        rows, rates = [], {}
        for workers in worker_counts:
            command = [driver, '--workers', str(workers), '--quiet',
                       '--output', os.path.join(folder, 'out.jsonl'), spills]
            start = time.time()
            subprocess.check_call(command, env=environment)
            spent = time.time() - start
            rates[workers] = DRIVER_SPILLS / spent
            target, met = '', ''
            if workers == max(worker_counts) and workers >= 4 and 1 in rates:
                cores = multiprocessing.cpu_count()
                target = '%.2fx of 1 worker, >= 3x' % (rates[workers] / rates[1])
                met = rates[workers] >= 3 * rates[1] if cores >= 4 else 'n/a (%d cores)' % cores
            rows.append(['driver', '%d workers' % workers, '%.0f' % (size / 1e3),
                         '%.0f spills/s' % rates[workers], '%.1f' % (size / spent / 1e6), '',
                         '', '', '%.2fx' % (rates[workers] / rates[worker_counts[0]]), target,
                         '' if met == '' else ('yes' if met is True else
                                               ('NO' if met is False else met))])
        return rows
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--build', required=True, help='the build folder (Release)')
    parser.add_argument('--repeat', type=int, default=11, help='runs of each timing (11)')
    parser.add_argument('--min-run', type=float, default=0.05,
                        help='least seconds of one run (0.05)')
    parser.add_argument('--sizes', default='0,1,100,10000',
                        help='triggers per spill, 0 for the empty spill (0,1,100,10000)')
    parser.add_argument('--forms', default=','.join(FORMS), help='forms to time')
    parser.add_argument('--clock', choices=sorted(CLOCKS), default='cpu',
                        help='what times process: CPU time (cpu) or the wall clock')
    parser.add_argument('--no-peak', action='store_true', help='skip the peak memory')
    parser.add_argument('--workers', default='1,2,4',
                        help='worker counts for the driver, none to skip it (1,2,4)')
    parser.add_argument('--peak', nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    build_dir = os.path.abspath(args.build)
    setup_paths(build_dir)
    global clock
    clock = CLOCKS[args.clock]

    if args.peak:
        print(measure_peak(args.peak[0], int(args.peak[1]), args.peak[2] == 'floor'))
        return 0

    import ZANT
    sizes = [int(size) for size in args.sizes.split(',')]
    forms = args.forms.split(',')
    mapper = ZANT.MapCppReconSetup()
    mapper.birth('')
    process = mapper.process

    rows = []
    times, floor_times = {}, {}
    for form in forms:
        floor = floor_function(form)
        for n_triggers in sizes:
            text = spill_text(n_triggers)
            obj = form_input(form, text)
            functions = [process, floor]
            if form == 'dict' and n_triggers == EMPTY:
                functions.append(json.dumps)
            timed = time_side_by_side(functions, obj, args.repeat, args.min_run)
            spent, floor_time = timed[0], timed[1]
            times[form, n_triggers] = spent
            floor_times[form, n_triggers] = floor_time
            peak = floor_peak = None
            if not args.no_peak and n_triggers >= 1000:  # below that, pages blur it
                peak = peak_memory(build_dir, form, n_triggers)
                floor_peak = peak_memory(build_dir, form, n_triggers, of_floor=True)
            target, met = '', ''
            if n_triggers == EMPTY and form == 'dict':
                over = spent - timed[2]
                target = '+%.2f us over dumps({}), <= 3 us' % (over * 1e6)
                met = over <= 3e-6
            elif n_triggers == EMPTY and form == 'text':
                target = '%.2f us, < 5 us' % (spent * 1e6)
                met = spent < 5e-6
            elif n_triggers == 10000 and form in ('dict', 'text'):
                target, met = '<= 1.2x floor', spent <= 1.2 * floor_time
            elif n_triggers != EMPTY and form == 'capsule':
                target, met = '<= 2x floor', spent <= 2 * floor_time
            elif n_triggers != EMPTY and form == 'proxy':
                target, met = '<= 2.5x floor', spent <= 2.5 * floor_time
            if peak is not None and n_triggers == 10000:
                target += '; peak <= 6x JSON'
                met = met and peak <= 6 * len(text)
            rows.append([form, 'empty' if n_triggers == EMPTY else str(n_triggers),
                         '%.1f' % (len(text) / 1e3), fmt_time(spent),
                         '%.1f' % (len(text) / spent / 1e6), fmt_peak(peak, text),
                         fmt_time(floor_time), fmt_peak(floor_peak, text),
                         '%.2fx' % (spent / floor_time),
                         target, '' if met == '' else ('yes' if met else 'NO')])
            sys.stderr.write('.')
            sys.stderr.flush()
        if 100 in sizes and 10000 in sizes:
            growth = (times[form, 10000] / 10000) / (times[form, 100] / 100)
            floor_growth = (floor_times[form, 10000] / 10000) / (floor_times[form, 100] / 100)
            rows.append([form, '10000/100', '', '', '', '', '%.2fx' % floor_growth, '',
                         '%.2fx' % growth, 'per trigger, <= 1.2x', 'yes' if growth <= 1.2 else 'NO'])
    if args.workers != 'none':
        rows.extend(driver_rows(build_dir, [int(w) for w in args.workers.split(',')]))
    sys.stderr.write('\n')

    header = ['form', 'triggers', 'JSON kB', 'time/spill', 'MB/s', 'peak MB (xJSON)',
              'floor', 'floor peak', 'ratio', 'target', 'met']
    widths = [max(len(str(row[i])) for row in rows + [header]) for i in range(len(header))]
    line = '  '.join('%-*s' % (w, h) for w, h in zip(widths, header))
    print(line)
    print('-' * len(line))
    for row in rows:
        print('  '.join('%-*s' % (w, c) for w, c in zip(widths, row)).rstrip())
    print('-' * len(line))
    print('%s time, median of %d runs. Floors: dict = json.dumps + jsoncpp reader, text = '
          'jsoncpp reader,\ncapsule = one Json::Value copy, proxy = one Data copy. Rows '
          '10000/100: growth per trigger (floor column: the floor\'s own). Driver: %d spills '
          'of %d triggers, wall clock.'
          % ('CPU' if args.clock == 'cpu' else 'Wall-clock', args.repeat, DRIVER_SPILLS,
             DRIVER_TRIGGERS))
    return 0


if __name__ == '__main__':
    sys.exit(main())
