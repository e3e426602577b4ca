#!/usr/bin/env python2.7
"""Writes physics spills as JSON lines, one spill document to a line.

    examples/make_spills.py [--spills N] [--triggers M] [--hits H] [--seed S] [--output F]

Each spill is a "physics_event" spill with M DAQ triggers; each trigger holds H V1290
hits (four by default) of eleven fields each, the particle-event number among them. The
same arguments always give the same bytes: every value comes from a random generator
seeded with --seed, and the members are written in sorted order.

The spill documents are the framework's JSON form (docs/data-format.md); the mapper's
process accepts each line as JSON text, or as a dict after json.loads.
"""
from __future__ import print_function

import argparse
import json
import random
import sys

DETECTORS = ('tof0', 'tof1', 'tof2')


def uniform_int(rng, low, high):
    """An integer from low to high inclusive. Built on random() alone, whose sequence
    for a seed is the same in every Python version (randint's is not)."""
    return low + int(rng.random() * (high - low + 1))


def make_hit(rng, part_event_number, phys_event_number):
    """One V1290 hit: eleven fields, ten integers and the detector's name."""
    leading = uniform_int(rng, 0, 60000)
    return {
        'part_event_number': part_event_number,
        'phys_event_number': phys_event_number,
        'channel': uniform_int(rng, 0, 31),
        'geo': uniform_int(rng, 1, 8),
        'bunch_id': uniform_int(rng, 0, 4095),
        'ldc_id': uniform_int(rng, 0, 3),
        'equip_type': 102,
        'leading_time': leading,
        'trailing_time': leading + uniform_int(rng, 20, 400),
        'trigger_time_tag': uniform_int(rng, 0, 2 ** 27),
        'detector': DETECTORS[uniform_int(rng, 0, len(DETECTORS) - 1)],
    }


def make_spill(rng, spill_number, n_triggers, n_hits):
    """The document of one physics spill with n_triggers triggers of n_hits hits."""
    triggers = []
    for part_event_number in range(n_triggers):
        triggers.append({'V1290': [make_hit(rng, part_event_number, spill_number)
                                   for _ in range(n_hits)]})
    return {
        'spill_number': spill_number,
        'daq_event_type': 'physics_event',
        'daq_data': {'trigger': triggers},
    }


def spill_lines(n_spills, n_triggers, n_hits=4, seed=0):
    """Yields the JSON text of each spill, without its end of line."""
    rng = random.Random(seed)
    for spill_number in range(n_spills):
        yield json.dumps(make_spill(rng, spill_number, n_triggers, n_hits),
                         sort_keys=True, separators=(',', ':'))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--spills', type=int, default=10, help='number of spills (10)')
    parser.add_argument('--triggers', type=int, default=100,
                        help='DAQ triggers in each spill (100)')
    parser.add_argument('--hits', type=int, default=4, help='V1290 hits in each trigger (4)')
    parser.add_argument('--seed', type=int, default=0, help='seed of the generator (0)')
    parser.add_argument('--output', default='-', help='file to write, - for stdout (-)')
    args = parser.parse_args(argv)
    for name in ('spills', 'triggers', 'hits'):
        if getattr(args, name) < 0:
            parser.error('--%s must not be negative' % name)

    out = sys.stdout if args.output == '-' else open(args.output, 'w')
    try:
        for line in spill_lines(args.spills, args.triggers, args.hits, args.seed):
            out.write(line)
            out.write('\n')
    finally:
        if out is not sys.stdout:
            out.close()
    return 0


if __name__ == '__main__':
    sys.exit(main())
