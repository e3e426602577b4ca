"""Soak of process(): one mapper takes a long run of calls on a mix of every accepted and
every refused form of input, and every result is released at once. After a warm-up the
process's resident memory grows by less than 1 MiB, the reference counts of the inputs, of
None and of True are what they were, and each input still gives what it gave at first.

The length of the run comes from the environment: ZANT_SOAK_CALLS calls (200,000 if not
set), or, if ZANT_SOAK_SECONDS is set, as many calls as fit in that many seconds
(tools/soak runs ten minutes). In a sanitized build (ZANT_SANITIZED) resident memory
means nothing, as the allocator holds freed blocks back, and only the other checks run.
"""

import gc
import json
import os
import resource
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'python'))

import ZANT  # pylint: disable=wrong-import-position
from ZANT import converter  # pylint: disable=wrong-import-position
import zant_test_support as support  # pylint: disable=wrong-import-position

CALLS = int(os.environ.get('ZANT_SOAK_CALLS') or 200000)
SECONDS = float(os.environ.get('ZANT_SOAK_SECONDS') or 0)
SANITIZED = bool(os.environ.get('ZANT_SANITIZED'))
# A tenth of the run, at most 20,000 calls.
WARM_UP_CALLS = 20000 if SECONDS else min(20000, max(1, CALLS // 10))
MAX_GROWTH = 1 << 20
PAGE_SIZE = resource.getpagesize()


def resident_bytes():
    """The process's resident memory, from /proc/self/statm."""
    with open('/proc/self/statm') as statm:
        return int(statm.read().split()[1]) * PAGE_SIZE


def cycle():
    spill = {'spill_number': 1}
    spill['self'] = spill
    return spill


# (description, input) refused for what they hold, beside the support module's.
BAD_CONTENT = [
    ('str with a NaN token', '{"spill_number": NaN}'),
    ('str with invalid UTF-8', b'{"daq_event_type": "\xff"}'),  # bytes under Python 3
    ('str with an integer past 64 bits', '{"spill_number": 18446744073709551616}'),
    ('str nested too deep', '[' * 600 + ']' * 600),
    ('str with duplicate keys', '{"a": 1, "a": 2}'),
    ('empty str', ''),
    ('str of a JSON array', '[]'),
    ('dict holding a set', {'hits': set([1])}),
    ('dict holding a cycle', cycle()),
    ('dict holding NaN', {'x': float('nan')}),
    ('dict with a V1290 list of the wrong type',
     {'daq_data': {'trigger': [{'V1290': {}}]}}),
    ('dict with a part_event_number beyond int', support.physics_spill([[2 ** 31]])),
    ('dict with an empty V1290 list', support.physics_spill([[]])),
    ('dict with a null trigger',
     {'daq_event_type': 'physics_event', 'daq_data': {'trigger': [None]}}),
]


def inputs():
    """(description, input): every accepted form of every spill, every refused input."""
    mix = []
    for form, make in support.INPUT_FORMS:
        for description, spill in support.SPILLS:
            mix.append(('%s: %s' % (form, description), make(spill)))
    for description, make, _ in support.REFUSED_INPUTS + support.UNCONVERTIBLE_INPUTS:
        item = make()
        if isinstance(item, int) and -5 <= item <= 256:
            # The interpreter shares its small ints with everything, the loop's counter
            # too, so their reference counts tell nothing: an int of its own stands in.
            item = int(str(item + 10 ** 9))
        mix.append((description, item))
    return mix + BAD_CONTENT


def refcounts(objects):
    counts = []
    for obj in objects:
        counts.append(sys.getrefcount(obj))
    return counts


def outcome(result):
    return json.dumps(converter.json_repr(result), sort_keys=True)


class SoakTest(unittest.TestCase):

    def test_a_long_run_keeps_memory_and_references_steady(self):
        mapper = ZANT.MapCppReconSetup()
        mix = inputs()
        data = [item for _, item in mix]
        first = [outcome(mapper.process(item)) for item in data]
        # The inputs, None and True, where their counts tell (support.counts_tell).
        watched = [(description, item) for description, item
                   in mix + [('None', None), ('True', True)] if support.counts_tell(item)]
        # Every local that the run binds is bound before counting, to something other than
        # None or True.
        last_call = sys.maxsize if SECONDS else CALLS
        deadline = time.time() + SECONDS if SECONDS else float('inf')
        resident_after_warm_up = 0
        calls = 0
        gc.collect()  # what earlier code left to the collector goes before counting
        counts_before = refcounts(item for _, item in watched)

        started = time.time()
        while calls < last_call:
            if calls == WARM_UP_CALLS:
                gc.collect()
                resident_after_warm_up = resident_bytes()
            if calls % 1000 == 0 and calls > WARM_UP_CALLS and time.time() >= deadline:
                break
            mapper.process(data[calls % len(data)])  # the result is released at once
            calls += 1
        elapsed = time.time() - started
        gc.collect()
        resident_at_end = resident_bytes()

        counts_after = refcounts(item for _, item in watched)
        for (description, _), before, after in zip(watched, counts_before, counts_after):
            self.assertEqual(after, before, 'reference count of %s: %d, then %d' % (
                description, before, after))
        for (description, item), expected in zip(mix, first):
            self.assertEqual(outcome(mapper.process(item)), expected, description)

        growth = resident_at_end - resident_after_warm_up
        sys.stderr.write('%d calls in %.1f s; resident memory grew by %d bytes after the '
                         'warm-up of %d calls\n' % (calls, elapsed, growth, WARM_UP_CALLS))
        self.assertTrue(calls > WARM_UP_CALLS, 'the run is longer than its warm-up')
        if not SANITIZED:
            self.assertTrue(growth < MAX_GROWTH,
                            'resident memory grew by %d bytes after %d calls' % (growth, calls))


if __name__ == '__main__':
    unittest.main()
