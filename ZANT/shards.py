"""The folder of a run split into shards, as zant-slurm makes it and zant-merge reads it.

DIR/part-K.jsonl is shard K's output. Under zant-slurm its task, once zant-map has
succeeded, seals it with DIR/part-K.jsonl.done, one JSON line naming the run, the shard,
the number of shards and the part's line count, size and SHA-256: so a part that was
cut, changed, swapped with another or copied from another run is told from the one its
task wrote. DIR/zant-slurm.json is the run's record (see ZANT.slurm).
"""
from __future__ import absolute_import, division, print_function

import json
import os
import re

from .cli import ToolError

RECORD_NAME = 'zant-slurm.json'
SEAL_SUFFIX = '.done'
NAMES_SHOWN = 3

_PART = re.compile(r'^part-(\d+)\.jsonl$')


def part_name(shard):
    return 'part-%d.jsonl' % shard


def part_path(directory, shard):
    return os.path.join(directory, part_name(shard))


def seal_path(directory, shard):
    return part_path(directory, shard) + SEAL_SUFFIX


def log_path(directory, shard):
    return os.path.join(directory, 'logs', 'part-%d.log' % shard)


def found_parts(directory):
    """The shard numbers of the part files in a folder, in order."""
    try:
        names = os.listdir(directory)
    except OSError as error:
        raise ToolError('cannot read %s: %s' % (directory, error.strerror))
    return sorted(int(match.group(1)) for match in (_PART.match(name) for name in names)
                  if match)


def few(names):
    """'a, b, c' or, for a long list, its first names and how many more: a message about
    a million parts stays one short line."""
    names = list(names)
    if len(names) <= NAMES_SHOWN + 1:
        return ', '.join(names)
    return '%s and %d more' % (', '.join(names[:NAMES_SHOWN]), len(names) - NAMES_SHOWN)


def native_strings(value):
    """What json read, with the interpreter's own strings: under Python 2 a path read
    back as unicode would not equal the same path given as bytes."""
    if str is not bytes:
        return value
    if isinstance(value, unicode):  # noqa: F821 (Python 2 only)
        return value.encode('utf-8')
    if isinstance(value, list):
        return [native_strings(item) for item in value]
    if isinstance(value, dict):
        return dict((native_strings(key), native_strings(item)) for key, item in value.items())
    return value


def read_record(directory):
    """The run's record, or None where the folder has none."""
    path = os.path.join(directory, RECORD_NAME)
    try:
        with open(path, 'rb') as stream:
            record = native_strings(json.loads(stream.read().decode('utf-8')))
    except (IOError, OSError) as error:
        if not os.path.lexists(path):
            return None
        raise ToolError('cannot read %s: %s' % (path, error.strerror or error))
    except ValueError:
        raise ToolError('%s is not a zant-slurm record' % path)
    shards = record.get('shards') if isinstance(record, dict) else None
    if not isinstance(shards, int) or shards < 1 or not record.get('run'):
        raise ToolError('%s is not a zant-slurm record (no run and number of shards)' % path)
    return record


def read_seal(directory, shard):
    """The seal of a part as a dict, or None where there is none or it is unreadable."""
    try:
        with open(seal_path(directory, shard), 'rb') as stream:
            seal = json.loads(stream.read().decode('utf-8'))
    except (IOError, OSError, ValueError):
        return None
    return seal if isinstance(seal, dict) else None


def seal_problem(directory, record, shard):
    """Why part K is not the part its task wrote for this record's run, or None.

    What can be told without reading the part: its seal, and its size. The line count
    and the SHA-256 are checked while the part is read (zant-merge)."""
    part = part_path(directory, shard)
    seal = read_seal(directory, shard)
    if not os.path.isfile(part):
        return '%s is missing' % part
    if seal is None:
        return ('%s has no readable seal %s: its task did not finish (see %s)'
                % (part, os.path.basename(seal_path(directory, shard)),
                   log_path(directory, shard)))
    if seal.get('run') != record['run']:
        return ('%s comes from another run (%s), not this folder\'s run %s'
                % (part, seal.get('run'), record['run']))
    if (seal.get('shard'), seal.get('shards')) != (shard, record['shards']):
        return ('%s holds shard %s/%s of the run, not %d/%d: parts were renamed or swapped'
                % (part, seal.get('shard'), seal.get('shards'), shard, record['shards']))
    size = os.path.getsize(part)
    if size != seal.get('bytes'):
        return ('%s has %d bytes, its task wrote %s: it was cut or changed since'
                % (part, size, seal.get('bytes')))
    return None
