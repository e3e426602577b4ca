"""Timing helpers shared by bench_process.py and plain_job.py; runs on Python 2.7 and 3.x.

Every function is timed in its own steady state: one untimed call comes before each run,
because the memory allocator's state at a call depends on what the call before freed."""
import gc
import time

try:
    range_ = xrange  # Python 2: no list of the calls
except NameError:
    range_ = range

# The process's CPU time, which other work on a busy machine disturbs less than the wall clock.
CLOCKS = {'cpu': getattr(time, 'process_time', None) or time.clock,  # pylint: disable=no-member
          'wall': time.time}


def loop_time(function, argument, number, clock):
    """Seconds for number calls of function(argument), the garbage collector off."""
    enabled = gc.isenabled()
    gc.disable()
    try:
        function(argument)
        start = clock()
        for _ in range_(number):
            function(argument)
        return clock() - start
    finally:
        if enabled:
            gc.enable()


def calls_per_run(function, argument, min_run, clock):
    """How many calls make a run of at least min_run seconds."""
    number = 1
    while True:
        if loop_time(function, argument, number, clock) >= min_run or number >= 1 << 24:
            return number
        number *= 2


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    if len(ordered) % 2:
        return ordered[middle]
    return 0.5 * (ordered[middle - 1] + ordered[middle])


def time_side_by_side(functions, argument, repeat, min_run, clock):
    """Median seconds per call of each function, their runs alternating."""
    numbers = [calls_per_run(f, argument, min_run, clock) for f in functions]
    samples = [[] for _ in functions]
    for _ in range(repeat):
        for function, number, sample in zip(functions, numbers, samples):
            sample.append(loop_time(function, argument, number, clock) / number)
    return [median(sample) for sample in samples]
