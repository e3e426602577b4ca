"""The folder of a run split into shards, as zant-map --shard K/N and zant-slurm make it
and zant-merge reads it.

Shard K of N owns the lines whose first byte lies in the K-th of N equal shares of the
inputs' texts taken one after another (share_ranges), so that part-0 ... part-(N-1), one
after another, are the whole run. DIR/part-K.jsonl is shard K's output. zant-map --shard
K/N --output DIR/part-K.jsonl, once the part is whole, seals it with
DIR/part-K.jsonl.done, one JSON line naming the run, the shard and the number of shards,
the share, what the part holds (its line count, size and SHA-256), what it was made
from (each input's name, stored size, text size, modification time, the range of its text
read, and its SHA-256 where the shard read it whole; the datacards' SHA-256 and the
mappers) and by which version of ZANT (a seal written before it said so: "unknown"), and
--skip and --max-spills where they were given (such a part holds some of its shard's
spills, not the shard, and is merged with no other): so a part that was cut, changed,
swapped with another, copied over another or made from other inputs or another run is
told from the one zant-map wrote, and the parts' ranges can be seen to cover every input
once. A seal is taken only byte for byte as zant-map writes it (seal_text). It tells an
accident from the part zant-map wrote, not a forgery: one who rewrites a part and its
seal together makes a pair as good as any. The run is the name zant-slurm gives it
(--run), or else one made from what the run reads, the same for every shard of it.
DIR/zant-slurm.json is zant-slurm's record of the run (see ZANT.slurm).
"""
from __future__ import absolute_import, division, print_function

import collections
import errno
import json
import numbers
import os
import re

from .atomic_output import AtomicOutput
from ._version import __version__
from .cli import ToolError, cause
from .digests import ThreadedSha256, sha256

RECORD_NAME = 'zant-slurm.json'
SEAL_SUFFIX = '.done'
NAMES_SHOWN = 3
# Bytes of a file hashed at a time.
HASH_READ_BYTES = 1 << 20
# A run's name: it is a word in a job script's command line and in file names.
RUN_NAME = re.compile(r'[A-Za-z0-9._-]+\Z')
# Hexadecimal digits of a run's name made from what the run reads.
MADE_RUN_NAME_DIGITS = 32

_PART = re.compile(r'part-(0|[1-9][0-9]*)\.jsonl\Z')
# The version that a seal written before seals named theirs is read as.
UNKNOWN_VERSION = 'unknown'


def share_ranges(text_sizes, shard):
    """The byte ranges of each input that shard K/N maps: [(start, end)], one for each
    input in order. The inputs' texts (decompressed, where they are gzip data) are taken
    one after another, and shard K owns every line whose first byte lies in
    [T*K//N, T*(K+1)//N) of their T bytes; a range is empty (start == end) where the shard
    owns none of an input. The cut depends on the sizes alone, so every run of the same
    inputs makes it alike, and the N parts, one after another, hold every line once."""
    low, high = share_bounds(sum(text_sizes), shard)
    ranges, offset = [], 0
    for size in text_sizes:
        start = min(max(low - offset, 0), size)
        end = min(max(high - offset, 0), size)
        ranges.append((start, end))
        offset += size
    return ranges


def share_bounds(total, shard):
    """(low, high): the share [low, high) of the inputs' total bytes of text whose lines
    shard K/N owns."""
    index, count = shard
    return total * index // count, total * (index + 1) // count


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
    """The seal of a part as a dict, or None where there is none, it is unreadable or it
    is not byte for byte what PartSeal writes (seal_problem says which)."""
    data, seal = _read_seal_file(directory, shard)
    return seal if seal is not None and _as_written(seal, data) else None


def _read_seal_file(directory, shard):
    """(The bytes of a part's seal, or None where there is none or it cannot be read; the
    seal they hold as a dict, or None where they hold no JSON object.)"""
    try:
        with open(seal_path(directory, shard), 'rb') as stream:
            data = stream.read()
    except (IOError, OSError):
        return None, None
    try:
        seal = json.loads(data.decode('utf-8'))
    except ValueError:  # UnicodeDecodeError too
        return data, None
    return data, seal if isinstance(seal, dict) else None


def _as_written(seal, data):
    """Whether data are byte for byte what PartSeal writes of the seal they hold: a key
    given twice, a blank or an escape more, a number written another way, NaN (all of
    which json reads) make another text."""
    try:
        return seal_text(seal) == data
    except ValueError:  # NaN or an infinity, which the writer never writes
        return False


def is_count(value):
    """Whether value counts something (bytes, lines, shards): a whole number, not
    negative (nor a bool)."""
    return isinstance(value, numbers.Integral) and not isinstance(value, bool) and value >= 0


def seal_text(seal):
    """The bytes of a seal, as PartSeal writes them and read_seal takes them."""
    return json.dumps(seal, sort_keys=True, allow_nan=False).encode('utf-8') + b'\n'


def file_sha256(path):
    """The SHA-256 of a file's bytes, read once, a piece at a time."""
    digest = sha256()
    try:
        with open(path, 'rb') as stream:
            for piece in iter(lambda: stream.read(HASH_READ_BYTES), b''):
                digest.update(piece)
    except (IOError, OSError) as error:
        raise ToolError('cannot read %s: %s' % (path, cause(error)))
    return digest.hexdigest()


def seal_version(seal):
    """The version of ZANT that made a sealed part."""
    version = seal.get('version')
    return version if version else UNKNOWN_VERSION


def made_from(seal):
    """What a seal says its part was made from: [[each input's stored size, modification
    time and SHA-256 (None where the shard did not read it whole)], the datacards' SHA-256
    or None], or None where it does not say."""
    inputs = seal.get('inputs')
    if not isinstance(inputs, list):
        return None
    return [[[item.get('stored_bytes'), item.get('modified'), item.get('sha256')]
             if isinstance(item, dict) else [None] * 3 for item in inputs],
            seal.get('datacards')]


def made_alike(wanted, found):
    """Whether two of made_from's answers name the same inputs and datacards: each input by
    its stored size and modification time, and by its SHA-256 where both know it (a shard
    of a regular file reads only its share, and so knows none)."""
    if found is None:
        return False
    (wanted_inputs, wanted_cards), (found_inputs, found_cards) = wanted, found
    if wanted_cards != found_cards or len(wanted_inputs) != len(found_inputs):
        return False
    for (size, modified, digest), (found_size, found_modified, found_digest) in zip(
            wanted_inputs, found_inputs):
        if (size, modified) != (found_size, found_modified):
            return False
        if digest and found_digest and digest != found_digest:
            return False
    return True


# What every part of one run must be sealed as: the run's name, its number of shards,
# what it was made from (made_from's form, or None where that is not known), the run as
# a message names it, and whether zant-slurm made the folder (its tasks seal the parts).
RunIdentity = collections.namedtuple('RunIdentity', 'run shards made_from described slurm')


def record_identity(record):
    """The identity of the run that zant-slurm's record describes; what its parts were
    made from is known where the record holds the stamps of its inputs: [size,
    modification time, SHA-256] (see ZANT.slurm.stamps)."""
    stamps = record.get('stamps') or {}
    files = list(record.get('inputs') or []) + (
        [record['datacards']] if record.get('datacards') else [])
    found = [stamps.get(path) for path in files]
    if found and all(isinstance(stamp, list) and len(stamp) > 2 for stamp in found):
        known = [[stamp[:3] for stamp in found[:len(record['inputs'])]],
                 found[-1][2] if record.get('datacards') else None]
    else:
        known = None  # a record made before it held the digests
    return RunIdentity(record['run'], record['shards'], known,
                       "this folder's run %s" % record['run'], True)


def first_part_identity(seal, shards):
    """The identity of a run of parts made by hand, as part-0's seal gives it."""
    return RunIdentity(seal.get('run'), shards, made_from(seal),
                       'the run of %s (%s)' % (part_name(0), seal.get('run')), False)


def seal_problem(directory, identity, shard):
    """Why part K is not the part zant-map wrote for this run, or None.

    What can be told without reading the part: its seal, and its size. The line count
    and the SHA-256 are checked while the part is read (zant-merge)."""
    part = part_path(directory, shard)
    data, seal = _read_seal_file(directory, shard)
    if not os.path.isfile(part):
        return '%s is missing' % part
    if data is None:
        if identity.slurm:
            return ('%s has no readable seal %s: its task did not finish (see %s)'
                    % (part, os.path.basename(seal_path(directory, shard)),
                       log_path(directory, shard)))
        return ('%s has no readable seal %s: zant-map --shard K/N --output FILE seals each '
                'part it makes once it is whole' % (part, os.path.basename(
                    seal_path(directory, shard))))
    if seal is not None and 'share' not in seal:
        return ('%s was made by an earlier zant-map, whose shards interleave lines: %s'
                % (part, 'running the same zant-slurm command again makes it anew'
                   if identity.slurm else 'make the parts again with zant-map --shard K/N'))
    # Python takes 1.0 and true, as json reads them, for 1: no count the writer writes.
    if (seal is None or not _as_written(seal, data) or
            not all(is_count(seal.get(key)) for key in ('shard', 'shards', 'lines', 'bytes'))):
        return ('%s has a damaged seal %s: it is not what zant-map writes'
                % (part, os.path.basename(seal_path(directory, shard))))
    if 'skip' in seal or 'max_spills' in seal:
        return ('%s was mapped with --skip or --max-spills: it holds some of its shard\'s '
                'spills, not the shard, and the parts are no whole run' % part)
    if seal.get('run') != identity.run:
        return ('%s comes from another run (%s), not %s'
                % (part, seal.get('run'), identity.described))
    if (seal.get('shard'), seal.get('shards')) != (shard, identity.shards):
        return ('%s holds shard %s/%s of the run, not %d/%d: parts were renamed, swapped or '
                'copied' % (part, seal.get('shard'), seal.get('shards'), shard,
                            identity.shards))
    if identity.made_from is not None and not made_alike(identity.made_from,
                                                         made_from(seal)):
        return ('%s was made from other inputs or datacards than %s: they changed between '
                'the shards\' runs' % (part, identity.described))
    size = os.path.getsize(part)
    if size != seal.get('bytes'):
        return ('%s has %d bytes, %s wrote %s: it was cut or changed since'
                % (part, size, 'its task' if identity.slurm else 'zant-map',
                   seal.get('bytes')))
    return None


class PartSeal(object):
    """The seal that zant-map --shard K/N writes beside the part it made, once the part is
    whole: what the part holds, counted as it is written, and what it was made from. A
    seal left by an earlier making of the part is removed before the part is made again,
    so that a part is unsealed until it is whole. window: (--skip, --max-spills), where
    either narrowed the run, said in the seal; else None."""

    def __init__(self, part, run, shard, mappers, datacards_sha256, window=None):
        self.path = part + SEAL_SUFFIX
        self._run = run
        self.run = run  # the run's name, once the seal is written the one it gives
        self._shard = shard
        self._mappers = list(mappers)
        self._datacards = datacards_sha256
        self._window = window
        self._hash = ThreadedSha256()
        self._bytes = 0

    def remove_stale(self):
        try:
            os.unlink(self.path)
        except OSError as error:
            if error.errno != errno.ENOENT:
                raise ToolError('cannot remove the earlier seal %s: %s'
                                % (self.path, cause(error)))

    def took(self, piece):
        """A piece of the part, as it is written."""
        self._hash.update(piece)
        self._bytes += len(piece)

    def write(self, readings, lines, final_status=None):
        """Writes the seal, whole or not at all; readings say what each input was, as the
        shard read it (name, stored_bytes, text_bytes, modified, read_range, sha256()).
        final_status is as for AtomicOutput.commit."""
        inputs = [{'name': _readable_name(reading.name), 'stored_bytes': reading.stored_bytes,
                   'text_bytes': reading.text_bytes, 'modified': reading.modified,
                   'read_range': list(reading.read_range), 'sha256': reading.sha256()}
                  for reading in readings]
        index, count = self._shard
        text_bytes = sum(item['text_bytes'] for item in inputs)
        seal = {'run': self._run or made_run_name(count, inputs, self._datacards,
                                                  self._mappers),
                'shard': index, 'shards': count, 'text_bytes': text_bytes,
                'share': list(share_bounds(text_bytes, self._shard)),
                'lines': lines, 'bytes': self._bytes, 'sha256': self._hash.hexdigest(),
                'inputs': inputs, 'datacards': self._datacards, 'mappers': self._mappers,
                'version': __version__}
        if self._window is not None:
            seal['skip'], seal['max_spills'] = self._window
        self.run = seal['run']
        output = AtomicOutput(self.path)
        try:
            output.stream.write(seal_text(seal))
            output.commit(final_status)
        except BaseException:
            output.abandon()
            raise


def _readable_name(name):
    """A file's name as JSON can hold it, for people to read: a byte that is no UTF-8 is
    shown as U+FFFD."""
    if isinstance(name, bytes):
        return name.decode('utf-8', 'replace')
    return name.encode('utf-8', 'surrogateescape').decode('utf-8', 'replace')


def made_run_name(shards, inputs, datacards_sha256, mappers):
    """The name of a run made from what it reads: every shard of the same split of the
    same inputs, datacards and mappers gets the same, whatever the inputs' names. An input
    is known by its sizes and modification time, and a stream by its SHA-256 too."""
    what = json.dumps([shards, [[item['stored_bytes'], item['modified'], item['text_bytes'],
                                 item['sha256'] if _read_whole_by_every_shard(item) else None]
                                for item in inputs], datacards_sha256, mappers],
                      sort_keys=True)
    return sha256(what.encode('utf-8')).hexdigest()[:MADE_RUN_NAME_DIGITS]


def _read_whole_by_every_shard(item):
    """Whether every shard reads the input whole, as a stream, and so knows its SHA-256:
    standard input (it has no modification time) and gzip data (its text is not its stored
    bytes). A shard of a regular file reads only its share of it."""
    return item['modified'] is None or item['stored_bytes'] != item['text_bytes']
