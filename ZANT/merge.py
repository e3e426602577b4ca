"""zant-merge: puts the parts of a sharded run back into the run's order.

Shard K of a run split N ways holds, in order, the spills whose line index i has
i mod N = K; so line i of the whole run is line i // N of part-(i mod N). The merge reads
the parts side by side, one line of each in turn, and so needs no field added to the
spills: its output is, byte for byte, what one zant-map run on the same inputs writes.
The parts' lengths must fit that split: each holds as many lines as part-0 or one fewer,
and none more than a part before it. The output file appears whole or not at all.

The number of shards comes from the folder's zant-slurm.json when there is one, else
from --shards, else from the part files found, which must then be part-0 to part-(N-1).
"""
from __future__ import absolute_import, division, print_function

import argparse
import json
import os
import re
import resource
import signal
import sys

from .map_driver import AtomicOutput

PROGRAM = 'zant-merge'
RECORD_NAME = 'zant-slurm.json'


class Failure(Exception):
    """The parts cannot be merged; the message says why."""


def part_name(shard):
    return 'part-%d.jsonl' % shard


def found_parts(directory):
    try:
        names = os.listdir(directory)
    except OSError as error:
        raise Failure('cannot read %s: %s' % (directory, error.strerror))
    return sorted(int(match.group(1)) for match in
                  (re.match(r'^part-(\d+)\.jsonl$', name) for name in names) if match)


def recorded_shards(directory):
    path = os.path.join(directory, RECORD_NAME)
    if not os.path.exists(path):
        return None
    try:
        with open(path, 'rb') as stream:
            shards = json.load(stream)['shards']
    except (IOError, OSError) as error:
        raise Failure('cannot read %s: %s' % (path, error.strerror or error))
    except (ValueError, KeyError, TypeError):
        raise Failure('%s is not a zant-slurm record' % path)
    if not isinstance(shards, int) or shards < 1:
        raise Failure('%s names no number of shards' % path)
    return shards


def shard_count(directory, asked):
    """The number of shards, checked against the part files there."""
    recorded = recorded_shards(directory)
    found = found_parts(directory)
    if recorded is not None and asked is not None and recorded != asked:
        raise Failure('%s is a run of %d shards, not %d' % (directory, recorded, asked))
    shards = recorded or asked
    if shards is None:
        if not found:
            raise Failure('%s holds no part files (part-K.jsonl)' % directory)
        shards = found[-1] + 1
    strays = [index for index in found if index >= shards]
    if strays:
        raise Failure('%s is not part of a run of %d shards'
                      % (os.path.join(directory, part_name(strays[0])), shards))
    missing = sorted(set(range(shards)) - set(found))
    if missing:
        logs = [os.path.join(directory, 'logs', 'part-%d.log' % index) for index in missing]
        hint = ''
        if any(os.path.exists(log) for log in logs):
            hint = '; see %s' % ', '.join(log for log in logs if os.path.exists(log))
        raise Failure('%s lacks %s of a run of %d shards%s'
                      % (directory, ', '.join(part_name(index) for index in missing),
                         shards, hint))
    return shards


def allow_open_files(count):
    """Raises the soft limit of open files, where that is needed and allowed."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = count + 16
    if soft != resource.RLIM_INFINITY and soft < wanted:
        if hard != resource.RLIM_INFINITY:
            wanted = min(wanted, hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))


def interleave(parts, names, write):
    """Writes line i of the run from part i mod N; the number of lines written."""
    written = [0] * len(parts)
    ended = False
    while not ended:
        for index, part in enumerate(parts):
            line = part.readline()
            if not line:
                ended = True
                break
            if not line.endswith('\n'):
                raise Failure('%s ends in the middle of a line: it is incomplete'
                              % names[index])
            if line == '\n':
                raise Failure('%s has an empty line (line %d): zant-map writes none'
                              % (names[index], written[index] + 1))
            write(line)
            written[index] += 1
    # The first part to run out ends the run: every part must be at its end now.
    remaining = [sum(1 for _ in part) for part in parts]
    if any(remaining):
        lengths = ', '.join('%s %d' % (os.path.basename(name), done + rest)
                            for name, done, rest in zip(names, written, remaining))
        raise Failure('the parts do not fit one run split %d ways (lines: %s): each holds '
                      'as many lines as part-0 or one fewer, and none more than a part '
                      'before it; one is incomplete or comes from another run'
                      % (len(parts), lengths))
    return sum(written)


def merge(directory, output_path, asked_shards=None):
    shards = shard_count(directory, asked_shards)
    names = [os.path.join(directory, part_name(index)) for index in range(shards)]
    allow_open_files(shards)
    parts = []
    output = None
    try:
        for name in names:
            try:
                parts.append(open(name, 'rb'))
            except (IOError, OSError) as error:
                raise Failure('cannot read %s: %s' % (name, error.strerror or error))
        try:
            output = AtomicOutput(output_path)
        except (IOError, OSError) as error:
            raise Failure('cannot write %s: %s' % (output_path, error.strerror or error))
        spills = interleave(parts, names, output.stream.write)
        output.commit()
        return shards, spills
    except BaseException:
        if output is not None:
            output.abandon()
        raise
    finally:
        for part in parts:
            part.close()


def parse_shards(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError('expected a whole number: %r' % text)
    if value < 1:
        raise argparse.ArgumentTypeError('expected 1 or more: %r' % text)
    return value


def make_parser():
    parser = argparse.ArgumentParser(
        prog=PROGRAM,
        description='Merges the parts DIR/part-K.jsonl of a run split into shards '
                    '(zant-slurm, or zant-map --shard K/N) into one file in the run\'s '
                    'order, the same as one zant-map run on the same inputs.')
    parser.add_argument('directory', metavar='DIR', help='the folder of the parts')
    parser.add_argument('--output', metavar='FILE', required=True,
                        help='the merged run; it appears whole or not at all')
    parser.add_argument('--shards', metavar='N', type=parse_shards,
                        help='the number of shards (default: from DIR/zant-slurm.json, '
                             'else the part files found)')
    return parser


def main(argv=None):
    arguments = make_parser().parse_args(argv)
    # Stopped from outside, the merge still removes its unfinished output.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    try:
        shards, spills = merge(arguments.directory, arguments.output, arguments.shards)
    except Failure as error:
        sys.stderr.write('%s: %s\n' % (PROGRAM, error))
        return 1
    except KeyboardInterrupt:
        sys.stderr.write('%s: interrupted\n' % PROGRAM)
        return 130
    sys.stderr.write('%s: %d parts, %d spills, written to %s\n'
                     % (PROGRAM, shards, spills, arguments.output))
    return 0


if __name__ == '__main__':
    sys.exit(main())
