"""bin/zant-merge on parts made by zant-map --shard K/N by hand and by the array task's
script (bin/zant-map-array.sbatch, run here as Slurm would run it), each sealed by
zant-map, and on parts cut from one machine's run at the shards' byte ranges: the merged
run equals one zant-map run byte for byte, and parts that are not the shards of one run
are refused with one line and no output left behind. Also what bin/zant-slurm refuses
before it asks Slurm anything, what it says where no cluster answers, and, with stand-ins
for Slurm's client commands, what it records and checks around a submission."""
import collections
import gzip
import hashlib
import importlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import spill_runs
from spill_runs import native_text

ROOT = spill_runs.ROOT
ZANT_MAP = os.path.join(ROOT, 'bin', 'zant-map')
ZANT_MERGE = os.path.join(ROOT, 'bin', 'zant-merge')
ZANT_SLURM = os.path.join(ROOT, 'bin', 'zant-slurm')
ARRAY_TASK = os.path.join(ROOT, 'bin', 'zant-map-array.sbatch')
DEFAULT_MAPPER = 'ZANT.MapCppReconSetup'


def run(command):
    """(status, standard output, standard error), the outputs as text (native_text)."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate()
    return process.returncode, native_text(out), native_text(err)


def read_text(path):
    with open(path, 'rb') as stream:
        return native_text(stream.read())


def read_bytes(path):
    with open(path, 'rb') as stream:
        return stream.read()


def zant_module(name):
    """A module of the built ZANT package, imported here."""
    sys.path.insert(0, os.path.join(os.environ['ZANT_BUILD_DIR'], 'python'))
    try:
        return importlib.import_module('ZANT.' + name)
    finally:
        del sys.path[0]


def input_text(name):
    """An input's text, decompressed where it is gzip data."""
    with (gzip.open if name.endswith('.gz') else open)(name, 'rb') as stream:
        return stream.read()


def line_spans(text):
    """(start, end) of each line of a text, its line feed included (a last line may have
    none)."""
    spans, start = [], 0
    while start < len(text):
        end = text.find(b'\n', start) + 1 or len(text)
        spans.append((start, end))
        start = end
    return spans


class ShardRead(object):
    """What a shard read of one input, as zant-map tells a part's seal of it."""

    def __init__(self, name, text_bytes, read_range):
        status = os.stat(name)
        self.name = name
        self.stored_bytes = status.st_size
        self.text_bytes = text_bytes
        self.modified = status.st_mtime
        self.read_range = read_range
        # Every shard reads gzip data whole, as a stream; a plain file only in its share.
        self._sha256 = (hashlib.sha256(read_bytes(name)).hexdigest()
                        if name.endswith('.gz') else None)

    def sha256(self):
        return self._sha256


def cut_parts(directory, inputs, results, shards):
    """Writes the parts and seals that zant-map --shard K/N --output DIR/part-K.jsonl
    makes, cut from one machine's run of the inputs (its result lines, as bytes): shard K
    holds the results of the lines that begin in [T*K//N, T*(K+1)//N) of the inputs'
    texts, their T bytes taken one after another. A blank line has no result, but it is
    read by the shard it begins in."""
    part_seal = zant_module('shards').PartSeal
    texts = [input_text(name) for name in inputs]
    total = sum(len(text) for text in texts)
    results = iter(results)
    for shard in range(shards):
        low, high = total * shard // shards, total * (shard + 1) // shards
        part = os.path.join(directory, 'part-%d.jsonl' % shard)
        seal = part_seal(part, None, (shard, shards), [DEFAULT_MAPPER], None)
        reads, lines, offset = [], 0, 0
        with open(part, 'wb') as stream:
            for name, text in zip(inputs, texts):
                owned = [(start, end) for start, end in line_spans(text)
                         if low <= offset + start < high]
                for start, end in owned:
                    if text[start:end].strip():
                        result = next(results)
                        stream.write(result)
                        seal.took(result)
                        lines += 1
                nowhere = min(max(low - offset, 0), len(text))  # the share's start, clamped
                reads.append(ShardRead(name, len(text), (owned[0][0], owned[-1][1])
                                       if owned else (nowhere, nowhere)))
                offset += len(text)
        seal.write(reads, lines)
    assert next(results, None) is None, 'the inputs have fewer spills than the run'


def write_unended_inputs(directory):
    """A plain file whose last line, a spill, has no line feed, and a .gz file (its name
    beyond ASCII) whose last line, a blank one, has none."""
    names = []
    for name, spills in (('unended.jsonl', 12),
                         (native_text(b'unended-blank-\xc3\xa9.jsonl.gz'), 13)):
        names.append(os.path.join(directory, name))
        with (gzip.open if name.endswith('.gz') else open)(names[-1], 'wb') as stream:
            text = b''.join(spill_runs.generated_lines(spills, seed=spills))
            stream.write(text.rstrip(b'\n'))
    return names


class Parts(unittest.TestCase):
    longMessage, maxDiff = True, None  # a seal that differs is shown whole

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp(prefix='zant-merge-test-')
        cls.inputs = (spill_runs.write_inputs(cls.directory, spills=150) +
                      write_unended_inputs(cls.directory))
        one_run = os.path.join(cls.directory, 'one-run.jsonl')
        status, _, err = run([ZANT_MAP, '--quiet', '--output', one_run] + cls.inputs)
        assert status == 0, err
        cls.results = read_bytes(one_run).splitlines(True)
        cls.reference = native_text(b''.join(cls.results))
        assert len(cls.results) == spill_runs.spill_count(cls.inputs)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory)

    def setUp(self):
        self.parts = tempfile.mkdtemp(prefix='parts-', dir=self.directory)
        self.merged = os.path.join(self.directory, 'merged-%s.jsonl'
                                   % os.path.basename(self.parts))
        self.shards = None

    def make_parts(self, shards, *extra):
        """The parts, each made by zant-map --shard K/N --output (with extra options)."""
        self.shards = shards
        for shard in range(shards):
            status, _, err = run([ZANT_MAP, '--quiet', '--shard', '%d/%d' % (shard, shards),
                                  '--output', self.part(shard)] + list(extra) + self.inputs)
            self.assertEqual(0, status, err)

    def cut(self, shards):
        """The parts, cut from the one machine's run."""
        self.shards = shards
        cut_parts(self.parts, self.inputs, self.results, shards)

    def part(self, shard):
        return os.path.join(self.parts, 'part-%d.jsonl' % shard)

    def seal(self, shard):
        with open(self.part(shard) + '.done', 'rb') as stream:
            return json.loads(stream.read().decode('utf-8'))

    def write_seal(self, shard, seal):
        """The seal in the form zant-map writes: its keys sorted, on one line."""
        with open(self.part(shard) + '.done', 'wb') as stream:
            stream.write(json.dumps(seal, sort_keys=True).encode('utf-8') + b'\n')

    def merge(self, *extra):
        """zant-merge with --shards N of the parts made, unless the case gives its own."""
        if self.shards and '--shards' not in extra:
            extra += ('--shards', str(self.shards))
        return run([ZANT_MERGE, self.parts, '--output', self.merged] + list(extra))

    def assert_refused(self, message, *extra):
        status, _, err = self.merge(*extra)
        self.assertEqual(1, status, err)
        self.assertIn(message, err)
        self.assertEqual(1, err.count('\n'), 'not one line: %r' % err[:500])
        self.assertFalse(os.path.exists(self.merged), 'a refused merge wrote its output')
        self.assertEqual([], [name for name in os.listdir(self.directory) if 'partial' in name])

    def assert_merge_equals_one_run(self, shards, reference, make=None):
        """make(shards) makes the parts (default: make_parts, by zant-map)."""
        self.parts = tempfile.mkdtemp(prefix='parts-%d-' % shards, dir=self.directory)
        (make or self.make_parts)(shards)
        status, _, err = self.merge()
        self.assertEqual(0, status, err)
        self.assertTrue(read_text(self.merged) == reference,
                        'merging %d shards changed the run' % shards)
        spills = reference.count('\n')
        self.assertIn('zant-merge: %d part%s, %d spills' % (shards, '' if shards == 1 else 's',
                                                           spills), err)
        os.unlink(self.merged)

    def test_merged_parts_equal_the_one_machine_run(self):
        # One shard, shards that divide the run and shards that do not, over plain and
        # gzip inputs with blank lines and without a line feed at their end.
        for shards in range(1, 8):
            self.assert_merge_equals_one_run(shards, self.reference)

    def test_more_shards_than_spills_leave_empty_parts_that_merge_too(self):
        self.inputs = [spill_runs.EXAMPLE]
        status, reference, err = run([ZANT_MAP, '--quiet', spill_runs.EXAMPLE])
        self.assertEqual(0, status, err)
        self.assert_merge_equals_one_run(spill_runs.spill_count(self.inputs) + 3, reference)

    def test_each_part_and_seal_are_the_one_machine_run_cut_at_the_shards_byte_ranges(self):
        # In this process and in workers. Only a shard that reads a plain file whole may
        # know its digest, which the parts cut here do not say.
        cut = self.parts
        self.cut(4)
        for workers in ('1', '3'):
            self.parts = tempfile.mkdtemp(prefix='workers-%s-' % workers, dir=self.directory)
            self.make_parts(4, '--workers', workers)
            for shard in range(4):
                what = 'shard %d with %s workers' % (shard, workers)
                sealed, expected = self.seal(shard), json.loads(read_bytes(
                    os.path.join(cut, 'part-%d.jsonl.done' % shard)).decode('utf-8'))
                for name, item in zip(self.inputs, sealed['inputs']):
                    if not name.endswith('.gz') and item['sha256'] is not None:
                        self.assertEqual(hashlib.sha256(read_bytes(name)).hexdigest(),
                                         item['sha256'], '%s: %s' % (what, name))
                        item['sha256'] = None
                self.assertEqual(expected, sealed, what)
                self.assertTrue(read_bytes(self.part(shard)) ==
                                read_bytes(os.path.join(cut, 'part-%d.jsonl' % shard)), what)

    def test_parts_cut_at_the_shards_byte_ranges_merge_into_the_one_machine_run(self):
        # Also more shards than lines: most parts are then empty, and own no line.
        for shards in (1, 2, 5, 9, len(self.results) * 2):
            self.assert_merge_equals_one_run(shards, self.reference, self.cut)

    def test_a_part_made_with_datacards_seals_their_digest(self):
        # The digest is of the file's bytes as they are.
        for name, cards in (('ascii', b'{"mapper": 1}\n'), ('utf-8', b'{"name": "caf\xc3\xa9"}')):
            path = os.path.join(self.parts, 'cards.json')
            with open(path, 'wb') as stream:
                stream.write(cards)
            status, _, err = run([ZANT_MAP, '--quiet', '--shard', '0/1', '--datacards', path,
                                  '--output', self.part(0)] + self.inputs)
            self.assertEqual(0, status, '%s: %s' % (name, err))
            self.assertEqual(hashlib.sha256(cards).hexdigest(), self.seal(0)['datacards'], name)

    def rewrite(self, shard, text, **resealed):
        """Puts text in the part, and gives its seal the values resealed names of it
        ('lines', 'bytes', 'sha256'): what the parts show is then all that tells them."""
        with open(self.part(shard), 'wb') as part:
            part.write(text)
        values = {'lines': text.count(b'\n'), 'bytes': len(text),
                  'sha256': hashlib.sha256(text).hexdigest()}
        seal = self.seal(shard)
        seal.update((key, values[key]) for key in resealed)
        self.write_seal(shard, seal)

    def test_a_part_changed_since_its_seal_is_refused(self):
        self.cut(3)
        lines = read_bytes(self.part(1)).splitlines(True)
        whole = dict(lines=True, bytes=True, sha256=True)
        for text, resealed, message in (
                (b''.join(lines[:-1]), {}, 'part-1.jsonl has %d bytes, zant-map wrote %d'
                 % (len(b''.join(lines[:-1])), len(b''.join(lines)))),
                (b''.join(lines + lines[:1]), dict(bytes=True),
                 'part-1.jsonl holds %d lines, its task wrote %d' % (len(lines) + 1, len(lines))),
                (b''.join(lines[::-1]), dict(bytes=True),
                 'part-1.jsonl is not the part its task wrote (its SHA-256 differs'),
                (b''.join(lines)[:-10], whole, 'part-1.jsonl ends in the middle of a line'),
                (b''.join(lines[:2] + [b'\n'] + lines[2:]), whole,
                 'part-1.jsonl has an empty line (line 3): zant-map writes none')):
            self.rewrite(1, text, **resealed)
            self.assert_refused(message)
        self.rewrite(1, b''.join(lines), **whole)
        status, _, err = self.merge()
        self.assertEqual(0, status, err)

    def test_no_byte_of_a_part_goes_out_before_every_part_is_checked(self):
        # Standard output takes each byte as it is written: a merge that checked a part
        # only once it was copied had written all of it, and the parts before it, by then.
        self.cut(3)
        made = [read_bytes(self.part(shard)) for shard in range(3)]
        whole = dict(lines=True, bytes=True, sha256=True)

        def changed_digit(text, last):
            """text with one digit (its first, or its last) one higher: of the same size."""
            digit = [found.start() for found in re.finditer(b'[0-8]', text)][-1 if last else 0]
            return text[:digit] + str(int(text[digit:digit + 1]) + 1).encode() + text[digit + 1:]

        # (what, the part spoilt, its text, what its seal is made to say of it, the refusal)
        cases = (
            ('the first part with its first byte changed', 0, changed_digit(made[0], False),
             {}, 'part-0.jsonl is not the part its task wrote (its SHA-256 differs'),
            ('the last part with a byte changed near its end', 2, changed_digit(made[2], True),
             {}, 'part-2.jsonl is not the part its task wrote (its SHA-256 differs'),
            ('a later part with a line more', 1, made[1] + made[1][:made[1].index(b'\n') + 1],
             dict(bytes=True), 'part-1.jsonl holds %d lines' % (made[1].count(b'\n') + 1)),
            ('the last part with an empty line at its end', 2, made[2] + b'\n', whole,
             'part-2.jsonl has an empty line'),
            ('the last part ending inside a line', 2, made[2][:-2], whole,
             'part-2.jsonl ends in the middle of a line'),
            ('a later part cut short', 1, made[1][:-1], {},
             'part-1.jsonl has %d bytes, zant-map wrote %d' % (len(made[1]) - 1, len(made[1]))))
        earlier = b'earlier\n'
        for what, shard, text, resealed, message in cases:
            self.rewrite(shard, text, **resealed)
            status, out, err = run([ZANT_MERGE, self.parts, '--shards', '3', '--output', '-'])
            self.assertEqual((1, ''), (status, out[:200]), '%s: %s' % (what, err))
            self.assertIn(message, err, what)
            with open(self.merged, 'wb') as stream:
                stream.write(earlier)
            status, _, err = self.merge()
            self.assertEqual(1, status, '%s: %s' % (what, err))
            self.assertTrue(read_bytes(self.merged) == earlier, '%s: the file changed' % what)
            os.unlink(self.merged)
            self.rewrite(shard, made[shard], **whole)
        status, out, err = self.merge_to('-')
        self.assertEqual(0, status, err)
        self.assertTrue(out == self.reference, 'the parts put back do not merge into the run')

    def test_seals_whose_shares_or_ranges_do_not_make_one_split_are_refused(self):
        self.cut(3)
        seals = [self.seal(shard) for shard in range(3)]
        total = seals[0]['text_bytes']

        def readers(place):
            """The parts that read some of the input."""
            ranges = [seal['inputs'][place]['read_range'] for seal in seals]
            return [shard for shard, (start, end) in enumerate(ranges) if start < end]
        # An input that two parts read, one after the other: where the second begins.
        place = next(place for place in range(len(self.inputs)) if len(readers(place)) > 1)
        first, second = readers(place)[:2]
        begins = seals[second]['inputs'][place]['read_range'][0]
        name = self.inputs[place]
        plain, packed = 1, 2  # the generated spills, in a plain file and a .gz file
        # The last input is read to its end by part-2, whose share ends with it.
        ends = seals[2]['inputs'][-1]['read_range'][1]

        def share(shard, low=None, high=None):
            def change(seal):
                seal['share'] = [seal['share'][0] if low is None else low,
                                 seal['share'][1] if high is None else high]
            return shard, change

        def field(shard, key, value, place=None):
            def change(seal):
                (seal if place is None else seal['inputs'][place])[key] = value
            return shard, change

        def read_range(shard, place, start, end):
            return field(shard, 'read_range', [start, end], place)

        def removed(shard, key):
            return shard, lambda seal: seal.pop(key)

        def text_grown(shard, place):
            """The input's text a byte longer, and so the inputs' texts."""
            def change(seal):
                seal['inputs'][place]['text_bytes'] += 1
                seal['text_bytes'] += 1
            return shard, change

        run_0 = seals[0]['run']
        other = ('part-2.jsonl was made from other inputs or datacards than the run of '
                 'part-0.jsonl (%s)' % run_0)
        # (what, (the shard, its seal's change), what zant-merge says; None: it merges)
        cases = (
            ('a seal of the earlier layout', removed(1, 'share'),
             'part-1.jsonl was made by an earlier zant-map, whose shards interleave lines: '
             'make the parts again with zant-map --shard K/N'),
            ('a damaged share', field(1, 'share', 'all'),
             "part-1.jsonl has a damaged seal part-1.jsonl.done: its share or the ranges it "
             "read do not fit the inputs' sizes"),
            ('a first share that does not begin at 0', share(0, low=1),
             "part-0.jsonl holds the inputs' bytes from 1, not from 0 where they begin"),
            ('a share that begins after the one before ends',
             share(1, low=seals[0]['share'][1] + 1),
             "part-1.jsonl holds the inputs' bytes from %d, not from %d where part-0.jsonl "
             "ends" % (seals[0]['share'][1] + 1, seals[0]['share'][1])),
            ('a last share that ends short', share(2, high=total - 1),
             "part-2.jsonl holds the inputs' bytes up to %d, not to their end at %d"
             % (total - 1, total)),
            ('a range that leaves a gap', read_range(
                second, place, begins + 1, seals[second]['inputs'][place]['read_range'][1]),
             'no part holds bytes %d to %d of %s (between %s and part-%d.jsonl)'
             % (begins, begins + 1, name, self.part(first), second)),
            ('ranges that overlap', read_range(
                second, place, begins - 1, seals[second]['inputs'][place]['read_range'][1]),
             '%s and part-%d.jsonl both hold bytes %d to %d of %s'
             % (self.part(first), second, begins - 1, begins, name)),
            ('a range that stops short of its input\'s end',
             read_range(2, len(self.inputs) - 1, seals[2]['inputs'][-1]['read_range'][0],
                        ends - 1),
             'no part holds bytes %d to %d of %s (after %s)'
             % (ends - 1, ends, self.inputs[-1], self.part(2))),
            ('an input whose text has another size', text_grown(1, 0),
             'part-1.jsonl was made from other inputs than part-0.jsonl (their sizes or times '
             'differ)'),
            ('an input modified at another time',
             field(2, 'modified', seals[2]['inputs'][plain]['modified'] + 1, plain), other),
            ('a gzip input of other bytes', field(2, 'sha256', '0' * 64, packed), other),
            ('a plain input whose digest only one shard knows',
             field(2, 'sha256', hashlib.sha256(read_bytes(self.inputs[plain])).hexdigest(),
                   plain), None),
        )
        for what, (shard, change), message in cases:
            seal = json.loads(json.dumps(seals[shard]))
            change(seal)
            self.write_seal(shard, seal)
            status, _, err = self.merge()
            if message is None:
                self.assertEqual(0, status, '%s: %s' % (what, err))
                self.assertTrue(read_text(self.merged) == self.reference, what)
                os.unlink(self.merged)
            else:
                self.assertEqual(1, status, '%s: %s' % (what, err))
                self.assertIn(message, err, what)
                self.assertEqual(1, err.count('\n'), '%s: %r' % (what, err))
                self.assertFalse(os.path.exists(self.merged), what)
            self.write_seal(shard, seals[shard])

    def test_a_seal_in_any_form_but_the_one_zant_map_writes_is_refused(self):
        self.cut(3)
        written = [read_bytes(self.part(shard) + '.done') for shard in range(3)]
        seal = self.seal(1)
        modified = json.dumps(seal['inputs'][0]['modified']).encode()
        lines = b'"lines": %d' % seal['lines']
        for text in (modified, lines, b'"shard": 1,'):
            self.assertIn(text, written[1])

        def dumped(**form):
            return lambda data: json.dumps(json.loads(data.decode('utf-8')),
                                           **form).encode('utf-8') + b'\n'
        # (what, the shard, its seal's bytes changed)
        cases = (
            ('a key given twice, with the same value', 1,
             lambda data: b'{"shard": 1, ' + data[1:]),
            ('a key given twice, first with another value', 1,
             lambda data: b'{"shard": 2, ' + data[1:]),
            ('part-0 with a key given twice', 0, lambda data: b'{"shard": 0, ' + data[1:]),
            ('a blank before', 1, lambda data: b' ' + data),
            ('a blank after', 1, lambda data: data[:-1] + b' \n'),
            ('a tab after the last line feed', 0, lambda data: data + b'\t'),
            ('no line feed', 1, lambda data: data[:-1]),
            ('a blank line after', 2, lambda data: data + b'\n'),
            ('a carriage return', 1, lambda data: data[:-1] + b'\r\n'),
            ('a byte order mark', 1, lambda data: b'\xef\xbb\xbf' + data),
            ('keys unsorted', 1, lambda data: json.dumps(collections.OrderedDict(
                sorted(json.loads(data.decode('utf-8')).items(), reverse=True))).encode()
             + b'\n'),
            ('compact', 1, dumped(sort_keys=True, separators=(',', ':'))),
            ('indented', 1, dumped(sort_keys=True, indent=1)),
            ('a letter escaped', 1, lambda data: data.replace(b'"run"', b'"\\u0072un"')),
            ('a count written as a fraction', 1,
             lambda data: data.replace(lines, lines + b'.0')),
            ('a shard written as true', 1,
             lambda data: data.replace(b'"shard": 1,', b'"shard": true,')),
            ('a time that is not a number', 1, lambda data: data.replace(modified, b'NaN')),
            ('no JSON', 1, lambda data: data[:len(data) // 2]),
        )
        for what, shard, change in cases:
            with open(self.part(shard) + '.done', 'wb') as stream:
                stream.write(change(written[shard]))
            status, _, err = self.merge()
            self.assertEqual((1, 'zant-merge: %s has a damaged seal part-%d.jsonl.done: it is '
                                 'not what zant-map writes\n' % (self.part(shard), shard)),
                             (status, err), what)
            self.assertFalse(os.path.exists(self.merged), what)
            with open(self.part(shard) + '.done', 'wb') as stream:
                stream.write(written[shard])
        status, _, err = self.merge()
        self.assertEqual(0, status, err)

    def test_a_part_is_read_in_blocks_with_its_lines_checked_across_their_ends(self):
        merge = zant_module('merge')
        part = os.path.join(self.parts, 'part.jsonl')
        # (the part, what the check says: its line count, or the start of its refusal)
        cases = ((b'', 0), (b'a\nb\n', 2), (b'ab\ncd\nef\n', 3),
                 (b'a\n\nb\n', 'has an empty line (line 2)'),
                 (b'\na\n', 'has an empty line (line 1)'),
                 (b'ab\ncd\n\n', 'has an empty line (line 3)'),
                 (b'a\nb', 'ends in the middle of a line'))
        saved = merge.COPY_BYTES
        try:
            for block_bytes in (1, 2, 3, 1 << 20):
                merge.COPY_BYTES = block_bytes
                for text, said in cases:
                    with open(part, 'wb') as stream:
                        stream.write(text)
                    seal = {'lines': text.count(b'\n'),
                            'sha256': hashlib.sha256(text).hexdigest()}
                    what = '%r in blocks of %d' % (text, block_bytes)
                    try:
                        found = merge.check_part(part, seal)
                    except merge.ToolError as error:
                        found = str(error)[len(part) + 1:]
                    if isinstance(said, int):
                        written = []
                        merge.copy_part(part, written.append)
                        self.assertEqual((said, text), (found, b''.join(written)), what)
                    else:
                        self.assertTrue(str(found).startswith(said), '%s: %s' % (what, found))
        finally:
            merge.COPY_BYTES = saved

    def test_each_part_is_the_shard_of_the_run_that_zant_map_sealed(self):
        # Parts of equal length, of the same run or of another, are told apart by the
        # seal zant-map writes beside each: which shard of which run, made from what.
        self.cut(3)
        made = self.parts
        other_inputs = os.path.join(self.directory, 'other-inputs.jsonl')
        with open(other_inputs, 'wb') as stream:
            stream.write(b''.join(spill_runs.generated_lines(150, seed=7)))
        other = tempfile.mkdtemp(prefix='other-', dir=self.directory)
        for shard in range(3):
            # Shard 1 of the same inputs split another way; the others of other inputs.
            split, inputs = ('1/4', self.inputs) if shard == 1 else (
                '%d/3' % shard, [other_inputs] + self.inputs[1:])
            status, _, err = run([ZANT_MAP, '--quiet', '--shard', split, '--output',
                                  os.path.join(other, 'part-%d.jsonl' % shard)] + inputs)
            self.assertEqual(0, status, err)
        # Shard 2 of the same run's name, made from an input touched since.
        touched = os.path.join(self.directory, 'touched-' + os.path.basename(self.inputs[1]))
        shutil.copy(self.inputs[1], touched)
        os.utime(touched, (os.stat(self.inputs[1]).st_atime,
                           os.stat(self.inputs[1]).st_mtime + 60))
        later = os.path.join(self.directory, 'later')
        os.mkdir(later)
        status, _, err = run([ZANT_MAP, '--quiet', '--shard', '2/3', '--run',
                              self.seal(0)['run'], '--output', os.path.join(
                                  later, 'part-2.jsonl'), self.inputs[0], touched] +
                             self.inputs[2:])
        self.assertEqual(0, status, err)
        status, by_hand, err = run([ZANT_MAP, '--quiet', '--shard', '2/3'] + self.inputs)
        self.assertEqual(0, status, err)

        def copied(source, shard, seal=False):
            """source (a part's path, or the shard of this run's part) copied over the
            shard's part."""
            def spoil():
                path = self.part(source) if isinstance(source, int) else source
                for suffix in ('', '.done') if seal else ('',):
                    shutil.copy(path + suffix, self.part(shard) + suffix)
            return spoil

        def swapped(first, second, seals):
            def spoil():
                for suffix in ('', '.done') if seals else ('',):
                    os.rename(self.part(first) + suffix, self.part(first) + '.swap')
                    os.rename(self.part(second) + suffix, self.part(first) + suffix)
                    os.rename(self.part(first) + '.swap', self.part(second) + suffix)
            return spoil

        def unsealed(shard):
            def spoil():
                self.rewrite(shard, by_hand.encode() if str is not bytes else by_hand)
                os.unlink(self.part(shard) + '.done')
            return spoil

        cases = (
            ('part-1 copied over part-2', copied(1, 2), 'part-2.jsonl has '),
            ('part-1 and its seal copied over part-2', copied(1, 2, True),
             'part-2.jsonl holds shard 1/3 of the run, not 2/3'),
            ('part-0 and part-1 swapped', swapped(0, 1, seals=False), 'part-0.jsonl has '),
            ('part-1 and part-2 swapped with their seals', swapped(1, 2, seals=True),
             'part-1.jsonl holds shard 2/3 of the run, not 1/3'),
            ('a part of other inputs with its seal',
             copied(os.path.join(other, 'part-2.jsonl'), 2, True),
             'part-2.jsonl comes from another run ('),
            ('part-0 of other inputs with its seal',
             copied(os.path.join(other, 'part-0.jsonl'), 0, True),
             'part-1.jsonl comes from another run ('),
            ('a part of another split with its seal',
             copied(os.path.join(other, 'part-1.jsonl'), 1, True),
             'part-1.jsonl comes from another run ('),
            ('a part of the same run\'s name made from an input touched since',
             copied(os.path.join(later, 'part-2.jsonl'), 2, True),
             'part-2.jsonl was made from other inputs or datacards than the run of '
             'part-0.jsonl'),
            ('a part written through standard output', unsealed(2),
             'part-2.jsonl has no readable seal part-2.jsonl.done: zant-map --shard K/N '
             '--output FILE seals each part'),
            ('part-0 written through standard output', unsealed(0),
             'part-0.jsonl has no readable seal part-0.jsonl.done'),
        )
        for what, spoil, message in cases:
            self.parts = os.path.join(self.directory, 'spoilt')
            shutil.copytree(made, self.parts)
            spoil()
            try:
                status, _, err = self.merge()
                self.assertEqual(1, status, '%s: %s' % (what, err))
                self.assertIn(message, err, what)
                self.assertEqual(1, err.count('\n'), '%s: %r' % (what, err))
                self.assertFalse(os.path.exists(self.merged), what)
            finally:
                shutil.rmtree(self.parts)
        self.parts = made
        status, _, err = self.merge()
        self.assertEqual(0, status, err)

    def test_run_names_a_part_only_with_its_shard(self):
        for args, status, message in (
                (['--run', 'r1'], 2, '--run names the run of a part: give --shard K/N too'),
                (['--run', 'a b', '--shard', '0/2'], 2,
                 'expected letters, digits, ".", "_" and "-"'),
                (['--run', 'r1\n', '--shard', '0/2'], 2,
                 'expected letters, digits, ".", "_" and "-"')):
            code, _, err = run([ZANT_MAP, '--quiet'] + args + self.inputs)
            self.assertEqual(status, code, '%s: %s' % (args, err))
            self.assertIn(message, err, args)

    def test_a_missing_part_is_named(self):
        # Also where a name that int() reads as its number stands in its place.
        for stand_in in (None, 'part-01.jsonl'):
            self.cut(3)
            if stand_in:
                os.rename(self.part(1), os.path.join(self.parts, stand_in))
            else:
                os.unlink(self.part(1))
            self.assert_refused('lacks part-1.jsonl of a run of 3 shards')

    def test_a_part_beyond_the_number_of_shards_is_refused(self):
        self.cut(3)
        self.assert_refused('part-2.jsonl is not part of a run of 2 shards', '--shards', '2')

    def test_a_failed_merge_leaves_an_existing_output_as_it_was(self):
        self.cut(3)
        os.unlink(self.part(0))
        with open(self.merged, 'wb') as earlier:
            earlier.write(b'earlier\n')
        status, _, err = self.merge()
        self.assertEqual(1, status, err)
        self.assertEqual('earlier\n', read_text(self.merged))

    def test_without_a_record_the_number_of_shards_is_asked_for_not_guessed(self):
        # A run of 4 with part-3 gone looked like a whole run of 3 once.
        self.cut(4)
        os.unlink(self.part(3))
        # (arguments, the message, the status: a usage error where --shards is missing)
        for extra, message, expected_status in (
                ((), 'has no zant-slurm.json: give --shards N', 2),
                (('--shards', '4'), 'lacks part-3.jsonl of a run of 4 shards', 1),
                # One short line, not one name for each of the parts missing.
                (('--shards', '1000000'),
                 'lacks part-3.jsonl, part-4.jsonl, part-5.jsonl and 999994 more of a run '
                 'of 1000000 shards', 1)):
            self.shards = None
            status, _, err = self.merge(*extra)
            self.assertEqual(expected_status, status, extra)
            self.assertIn(message, err, extra)
            self.assertLess(len(err), 300, extra)


    def test_a_folder_that_is_none_and_a_part_that_is_a_pipe_are_refused(self):
        self.cut(3)
        os.unlink(self.part(1))
        os.mkfifo(self.part(1))  # reading it would wait for a writer that never comes
        for folder, message in ((self.parts, '%s is not a regular file' % self.part(1)),
                                (self.part(0), '%s is not a folder' % self.part(0)),
                                (self.parts + '-gone', 'no folder %s-gone' % self.parts)):
            status, _, err = run([ZANT_MERGE, folder, '--shards', '3', '--output',
                                  self.merged])
            self.assertEqual(1, status, '%s: %s' % (folder, err))
            self.assertEqual('zant-merge: %s\n' % message, err)

    def merge_to(self, output):
        return run([ZANT_MERGE, self.parts, '--shards', str(self.shards), '--output', output])

    def test_output_goes_through_to_streams_and_links_whole_to_files(self):
        self.cut(3)
        target = os.path.join(self.parts, 'target.jsonl')
        link = os.path.join(self.parts, 'link.jsonl')
        with open(target, 'wb') as stream:
            stream.write(b'earlier\n')
        os.symlink(target, link)
        for output in ('-', '/dev/stdout', link):
            status, out, err = self.merge_to(output)
            self.assertEqual(0, status, '%s: %s' % (output, err))
            if output == link:
                self.assertTrue(os.path.islink(link), 'the link was replaced')
                out = read_text(target)
            self.assertTrue(out == self.reference, '%s: not the run' % output)

    def test_a_name_of_standard_output_writes_through_it(self):
        # What the file or pipe that standard output is held before the merge stays, and
        # what comes after it follows it: an append appends, a file goes on at its offset.
        self.cut(3)
        target = os.path.join(self.directory, 'through-%s.jsonl' % os.path.basename(self.parts))
        self.addCleanup(os.unlink, target)
        # The merge's own pid stands for PID: the shell that starts it by exec has it.
        for name in ('-', '/dev/stdout', '/dev/fd/1', '/proc/self/fd/1', '/proc/PID/fd/1'):
            for opened in ('ab', 'wb', 'pipe'):
                case = '%s to %s' % (name, opened)
                with open(target, 'wb') as earlier:
                    earlier.write(b'earlier\n')
                stream = open(target, opened) if opened != 'pipe' else subprocess.PIPE
                process = subprocess.Popen(
                    ['bash', '-c', 'exec "$0" "$1" --shards 3 --output "${2//PID/$$}"',
                     ZANT_MERGE, self.parts, name], stdout=stream, stderr=subprocess.PIPE)
                out, err = process.communicate()
                self.assertEqual(0, process.returncode, '%s: %s' % (case, err))
                if opened != 'pipe':
                    with stream:
                        stream.write(b'after\n')
                    out = read_bytes(target)
                    expected = ((b'earlier\n' if opened == 'ab' else b'') +
                                b''.join(self.results) + b'after\n')
                else:
                    expected = b''.join(self.results)
                self.assertTrue(out == expected, '%s: not the run' % case)
        appended = open(self.part(0), 'ab')
        self.addCleanup(appended.close)
        process = subprocess.Popen([ZANT_MERGE, self.parts, '--shards', '3', '--output',
                                    '/dev/stdout'], stdout=appended, stderr=subprocess.PIPE)
        self.assertEqual('zant-merge: cannot write /dev/stdout: it is the same file as the '
                         'input %s\n' % self.part(0), native_text(process.communicate()[1]))

    def test_a_reader_of_standard_output_that_goes_away_ends_the_merge_quietly(self):
        # As `zant-merge DIR --output - | head -1`: the reader chose to stop; status 1, as
        # zant-map gives, and no line. The run is made larger than the pipe holds (1 MiB), so
        # that the merge still writes when the reader goes.
        self.cut(3)
        text = read_bytes(self.part(2))
        self.rewrite(2, text * (1 + (4 << 20) // len(text)), lines=True, bytes=True, sha256=True)
        process = subprocess.Popen([ZANT_MERGE, self.parts, '--shards', '3', '--output', '-'],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        process.stdout.readline()
        process.stdout.close()
        err = process.stderr.read()
        self.assertEqual((1, b''), (process.wait(), err))

    def test_outputs_that_would_lose_data_or_cannot_be_written_are_refused(self):
        self.cut(3)
        os.symlink(self.part(2), os.path.join(self.parts, 'link-to-part-2'))
        os.link(self.part(1), os.path.join(self.parts, 'hard-link-to-part-1'))
        with open(self.part(0), 'rb') as stream:
            part_0 = stream.read()
        for output, message in (
                (self.part(0), 'it is one of the inputs'),
                (os.path.join(self.parts, 'link-to-part-2'),
                 'it is the same file as the input %s' % self.part(2)),
                (os.path.join(self.parts, 'hard-link-to-part-1'),
                 'it is the same file as the input %s' % self.part(1)),
                (os.path.join(self.parts, 'no-such-folder', 'merged.jsonl'),
                 'the folder %s does not exist' % os.path.join(self.parts, 'no-such-folder')),
                (self.parts, 'it is a directory'),
                ('/dev/full', 'No space left on device')):
            status, _, err = self.merge_to(output)
            self.assertEqual(1, status, '%s: %s' % (output, err))
            self.assertEqual('zant-merge: cannot write %s: %s\n' % (output, message), err)
        with open(self.part(0), 'rb') as stream:
            self.assertTrue(stream.read() == part_0, 'a part was changed')

    def test_version(self):
        for tool in (ZANT_MERGE, ZANT_SLURM):
            status, out, err = run([tool, '--version'])
            self.assertEqual(0, status, err)
            self.assertTrue(re.match(r'^%s \d+\.\d+\.\d+\n$' % os.path.basename(tool), out),
                            out)


class MadeRunNames(unittest.TestCase):
    """The name of a run that zant-map --shard K/N makes from what it reads, without --run:
    the same for every shard of one run, whatever each shard knows, and another where an
    input is another."""

    def test_every_shard_names_the_run_alike_and_other_inputs_name_another(self):
        made_run_name = zant_module('shards').made_run_name
        plain = {'stored_bytes': 10, 'text_bytes': 10, 'modified': 1.5, 'sha256': None}
        packed = {'stored_bytes': 8, 'text_bytes': 30, 'modified': 2.5, 'sha256': 'a' * 64}
        piped = {'stored_bytes': 5, 'text_bytes': 5, 'modified': None, 'sha256': 'b' * 64}

        def name(*inputs):
            return made_run_name(3, list(inputs), None, [DEFAULT_MAPPER])
        run_name = name(plain, packed, piped)
        # The shard whose share is all of the plain file may know its digest.
        self.assertEqual(run_name, name(dict(plain, sha256='c' * 64), packed, piped))
        for what, inputs in (
                ('a plain file of another time', (dict(plain, modified=1.25), packed, piped)),
                ('a plain file of another size',
                 (dict(plain, stored_bytes=11, text_bytes=11), packed, piped)),
                ('gzip data of other bytes', (plain, dict(packed, sha256='c' * 64), piped)),
                ('gzip data of another text', (plain, dict(packed, text_bytes=31), piped)),
                ('standard input of other bytes', (plain, packed, dict(piped, sha256='c' * 64))),
                ('the inputs in another order', (packed, plain, piped))):
            self.assertNotEqual(run_name, name(*inputs), what)


def run_array_task(run_name, shards, shard, directory, inputs):
    """The array task's script as Slurm runs it: the part and its seal."""
    environment = dict(os.environ, SLURM_ARRAY_TASK_ID=str(shard), SLURM_ARRAY_JOB_ID='1',
                       SLURM_CPUS_PER_TASK='1', ZANT_MAP=ZANT_MAP)
    process = subprocess.Popen(['bash', ARRAY_TASK, run_name, str(shards), directory,
                                '--quiet'] + inputs, env=environment,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate()
    assert process.returncode == 0, native_text(out + err)


def make_sealed_run(directory, run_name, shards, inputs):
    """A folder as a zant-slurm run leaves it: the record and the sealed parts."""
    os.mkdir(directory)
    with open(os.path.join(directory, 'zant-slurm.json'), 'w') as record:
        json.dump({'run': run_name, 'shards': shards, 'inputs': inputs,
                   'datacards': None, 'jobs': []}, record)
    for shard in range(shards):
        run_array_task(run_name, shards, shard, directory, inputs)


class SealedParts(unittest.TestCase):
    """Parts of a zant-slurm run, each sealed by its task: whatever happened to them
    since is refused with one line naming the part."""

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp(prefix='zant-merge-sealed-')
        cls.inputs = spill_runs.write_inputs(cls.directory, spills=90)
        status, cls.reference, err = run([ZANT_MAP, '--quiet'] + cls.inputs)
        assert status == 0, err
        cls.sealed = os.path.join(cls.directory, 'run')
        make_sealed_run(cls.sealed, 'thisrun', 4, cls.inputs)
        # Another run of the same inputs in the same split: its parts are equal, byte
        # for byte, and only their seals tell them apart.
        cls.other_run = os.path.join(cls.directory, 'other-run')
        make_sealed_run(cls.other_run, 'otherrun', 4, cls.inputs)
        cls.other_inputs_run = os.path.join(cls.directory, 'other-inputs-run')
        make_sealed_run(cls.other_inputs_run, 'thisrun', 4, cls.inputs[:1])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory)

    def part(self, directory, shard, seal=False):
        return os.path.join(directory, 'part-%d.jsonl%s' % (shard, '.done' if seal else ''))

    def test_sealed_parts_merge_into_the_one_machine_run(self):
        merged = os.path.join(self.directory, 'merged.jsonl')
        status, _, err = run([ZANT_MERGE, self.sealed, '--output', merged])
        self.assertEqual(0, status, err)
        self.assertTrue(read_text(merged) == self.reference, 'the merge changed the run')
        os.unlink(merged)

    def test_shards_that_contradict_the_record_are_a_usage_error(self):
        merged = os.path.join(self.directory, 'merged.jsonl')
        # (--shards, the status, what standard error holds)
        for shards, expected_status, message in (
                ('3', 2, 'zant-merge: %s is a run of 4 shards, not 3: give --shards 4, or '
                         'leave it out\n' % self.sealed),
                ('5', 2, 'is a run of 4 shards, not 5'),
                ('4', 0, 'zant-merge: 4 parts, ')):
            status, _, err = run([ZANT_MERGE, self.sealed, '--shards', shards,
                                  '--output', merged])
            self.assertEqual(expected_status, status, '--shards %s: %s' % (shards, err))
            self.assertIn(message, err, shards)
            self.assertEqual(expected_status == 0, os.path.exists(merged), shards)
            if os.path.exists(merged):
                os.unlink(merged)

    def swap(self, directory, first, second, seals):
        for seal in (False, True) if seals else (False,):
            a, b = self.part(directory, first, seal), self.part(directory, second, seal)
            os.rename(a, a + '.swap')
            os.rename(b, a)
            os.rename(a + '.swap', b)

    def cut_last_line(self, directory, shard):
        with open(self.part(directory, shard), 'rb') as stream:
            lines = stream.readlines()
        with open(self.part(directory, shard), 'wb') as stream:
            stream.writelines(lines[:-1])

    def change_one_byte(self, directory, shard):
        with open(self.part(directory, shard), 'rb') as stream:
            text = stream.read()
        digit = re.search(b'[0-8]', text).start()
        changed = str(int(text[digit:digit + 1]) + 1).encode('ascii')
        with open(self.part(directory, shard), 'wb') as stream:
            stream.write(text[:digit] + changed + text[digit + 1:])

    def unshare(self, directory, shard):
        """The part's seal made as an earlier zant-map made it: without the share."""
        with open(self.part(directory, shard, True), 'rb') as stream:
            seal = json.loads(stream.read().decode('utf-8'))
        del seal['share']
        with open(self.part(directory, shard, True), 'wb') as stream:
            stream.write(json.dumps(seal).encode('utf-8'))

    def copy_from(self, source, shard, seal, directory):
        shutil.copy(self.part(source, shard), self.part(directory, shard))
        if seal:
            shutil.copy(self.part(source, shard, True), self.part(directory, shard, True))

    def test_parts_changed_since_their_task_are_refused(self):
        cases = (
            ('a missing part', lambda d: os.unlink(self.part(d, 3)),
             'lacks part-3.jsonl of a run of 4 shards'),
            ('a stray extra part',
             lambda d: (shutil.copy(self.part(d, 0), self.part(d, 4)),
                        shutil.copy(self.part(d, 0, True), self.part(d, 4, True))),
             'part-4.jsonl is not part of a run of 4 shards'),
            ('a part and its seal from another run',
             lambda d: self.copy_from(self.other_run, 2, True, d),
             'part-2.jsonl comes from another run (otherrun), not this folder\'s run thisrun'),
            ('a part of other inputs without its seal',
             lambda d: self.copy_from(self.other_inputs_run, 2, False, d),
             'part-2.jsonl has '),
            ('two parts swapped', lambda d: self.swap(d, 1, 2, seals=False),
             'part-1.jsonl has '),
            ('two parts swapped with their seals', lambda d: self.swap(d, 1, 2, seals=True),
             'part-1.jsonl holds shard 2/4 of the run, not 1/4'),
            ('a part missing its last whole line', lambda d: self.cut_last_line(d, 1),
             'part-1.jsonl has '),
            ('a part of the same size with one byte changed',
             lambda d: self.change_one_byte(d, 0),
             'part-0.jsonl is not the part its task wrote (its SHA-256 differs'),
            ('a part without its seal', lambda d: os.unlink(self.part(d, 2, True)),
             'part-2.jsonl has no readable seal part-2.jsonl.done: its task did not finish'),
            ('a part of the earlier layout', lambda d: self.unshare(d, 2),
             'part-2.jsonl was made by an earlier zant-map, whose shards interleave lines: '
             'running the same zant-slurm command again makes it anew'),
        )
        for name, spoil, message in cases:
            directory = os.path.join(self.directory, 'spoilt')
            shutil.copytree(self.sealed, directory)
            spoil(directory)
            merged = os.path.join(self.directory, 'merged.jsonl')
            status, _, err = run([ZANT_MERGE, directory, '--output', merged])
            self.assertEqual(1, status, '%s: %s' % (name, err))
            self.assertIn(message, err, name)
            self.assertEqual(1, err.count('\n'), '%s: not one line: %r' % (name, err))
            self.assertFalse(os.path.exists(merged), '%s: merged all the same' % name)
            shutil.rmtree(directory)


class ToolHelp(unittest.TestCase):
    """The --help of each tool ends with its exit statuses, one line each."""

    # (tool, the statuses it lists, arguments that end it with a status of the list)
    CASES = [(ZANT_MAP, [0, 1, 2, 3, 129, 130, 143], ['--no-such-option']),
             (ZANT_MERGE, [0, 1, 2, 129, 130, 143], ['--no-such-option']),
             (ZANT_SLURM, [0, 1, 2, 129, 130, 143], ['--no-such-option'])]

    def test_help_lists_the_exit_statuses(self):
        for tool, statuses, failing in self.CASES:
            name = os.path.basename(tool)
            status, out, err = run([tool, '--help'])
            self.assertEqual((0, ''), (status, err), name)
            self.assertIn('\nexit status:\n', out, name)
            listed = out.split('\nexit status:\n', 1)[1].splitlines()
            items = [re.match(r'^  (\d+) +(\S.*)$', line) for line in listed]
            numbers = [int(item.group(1)) for item in items if item]
            self.assertEqual(statuses, numbers, '%s: %r' % (name, listed))
            # Each line is an item or the continuation of one, under its words.
            for line in listed:
                self.assertTrue(re.match(r'^(  \d+ +|       )\S', line), '%s: %r' % (name, line))
            status, _, _ = run([tool] + failing)
            self.assertIn(status, numbers, name)
        _, out, _ = run([ZANT_MAP, '--help'])
        self.assertIn('with --fail-on-errors', ' '.join(out.split('exit status:')[1].split()))


class SlurmRefusals(unittest.TestCase):
    """Refused before any Slurm command runs: these need no cluster."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix='zant-slurm-test-')
        self.inputs = spill_runs.write_inputs(self.directory, spills=20)
        self.output = os.path.join(self.directory, 'run')

    def tearDown(self):
        shutil.rmtree(self.directory)

    def test_bad_options_give_the_usage_and_status_2(self):
        for args in ([], ['--shards', '3', self.inputs[0]],
                     ['--output', self.output, self.inputs[0]],
                     ['--shards', '0', '--output', self.output, self.inputs[0]],
                     ['--shards', '3', '--workers', '-1', '--output', self.output,
                      self.inputs[0]]):
            status, _, err = run([ZANT_SLURM] + args)
            self.assertEqual(2, status, args)
            self.assertIn('usage: zant-slurm', err, args)

    def test_unreadable_inputs_and_standard_input_are_refused(self):
        pipe = os.path.join(self.directory, 'pipe')
        os.mkfifo(pipe)  # opening it would wait for a writer that never comes
        not_utf8 = os.path.join(self.directory, native_text(b'spills-\xff.jsonl'))
        shutil.copy(self.inputs[1], not_utf8)
        for name, message in (('/no/such/spills.jsonl', 'cannot read /no/such/spills.jsonl'),
                              ('-', 'standard input cannot be split'),
                              (pipe, '%s is not a regular file' % pipe),
                              ('/dev/null', '/dev/null is not a regular file'),
                              (not_utf8, "the run's record can hold only UTF-8 names")):
            status, _, err = run([ZANT_SLURM, '--shards', '2', '--output', self.output,
                                  self.inputs[0], name])
            self.assertEqual(1, status, err)
            self.assertIn(message, err)
            self.assertEqual(1, err.count('\n'), err)
            self.assertFalse(os.path.exists(self.output))

    def test_a_folder_of_another_run_is_refused(self):
        os.mkdir(self.output)
        with open(os.path.join(self.output, 'zant-slurm.json'), 'w') as record:
            json.dump({'run': 'earlier', 'shards': 4,
                       'inputs': [os.path.abspath(self.inputs[0])], 'datacards': None,
                       'jobs': []}, record)
        status, _, err = run([ZANT_SLURM, '--shards', '3', '--output', self.output,
                              self.inputs[0]])
        self.assertEqual(1, status, err)
        self.assertIn('holds another run (its shards: 4, not 3)', err)
        status, _, err = run([ZANT_SLURM, '--shards', '4', '--output', self.output,
                              self.inputs[1]])
        self.assertEqual(1, status, err)
        self.assertIn('holds another run (its inputs: ', err)
        # A run of many inputs is named by its first ones, in one short line.
        status, _, err = run([ZANT_SLURM, '--shards', '4', '--output', self.output] +
                             self.inputs[1:] * 500)
        self.assertEqual(1, status, err)
        self.assertIn('and 997 more]); give another --output folder', err)
        self.assertLess(len(err), 1000)

    def test_a_backslash_in_the_output_folder_is_refused(self):
        # Slurm reads a backslash in sbatch --output as "no patterns": every task's log
        # would be one file named part-%a.log.
        output = os.path.join(self.directory, 'back\\slash')
        status, _, err = run([ZANT_SLURM, '--shards', '2', '--output', output, self.inputs[0]])
        self.assertEqual(1, status, err)
        self.assertIn('holds a backslash', err)
        self.assertFalse(os.path.exists(output))

    def test_a_folder_of_parts_made_elsewhere_is_refused(self):
        os.mkdir(self.output)
        with open(os.path.join(self.output, 'part-0.jsonl'), 'w') as part:
            part.write('{}\n')
        status, _, err = run([ZANT_SLURM, '--shards', '2', '--output', self.output,
                              self.inputs[0]])
        self.assertEqual(1, status, err)
        self.assertIn('holds part files but no zant-slurm.json', err)


# What scontrol writes where it finds no configuration (no slurm.conf, no SLURM_CONF, no
# DNS record of a controller).
NO_CONFIGURATION = """scontrol: error: resolve_ctls_from_dns_srv: res_nsearch error: Unknown host
scontrol: error: fetch_config: DNS SRV lookup failed
scontrol: error: _establish_config_source: failed to fetch config
scontrol: fatal: Could not establish a configuration source
"""


def on_path(program):
    """The program's path, found as the shell finds it."""
    for folder in os.environ['PATH'].split(os.pathsep):
        path = os.path.join(folder, program)
        if folder and os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    raise AssertionError('no %s on the path' % program)


class NoCluster(unittest.TestCase):
    """Where no cluster answers `scontrol show config` (scontrol missing, or failing), one
    line says so, with why and the tool that starts one to try zant-slurm on; nothing is
    made."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix='zant-slurm-none-')
        self.inputs = spill_runs.write_inputs(self.directory, spills=20)
        self.output = os.path.join(self.directory, 'run')

    def tearDown(self):
        shutil.rmtree(self.directory)

    def path_of(self, name, programs):
        """A folder for PATH holding bin/zant-slurm's own needs (bash, readlink), linked,
        and the programs given: {name: (text, mode)}."""
        folder = os.path.join(self.directory, name)
        os.mkdir(folder)
        for needed in ('bash', 'readlink'):
            os.symlink(on_path(needed), os.path.join(folder, needed))
        for program, (text, mode) in programs.items():
            with open(os.path.join(folder, program), 'w') as stream:
                stream.write(text)
            os.chmod(os.path.join(folder, program), mode)
        return folder

    def test_no_cluster_is_said_in_one_line_naming_the_tool_to_start_one(self):
        said = ('zant-slurm: no Slurm cluster found (%s); to try zant-slurm on this machine, '
                'start one with tools/test-cluster\n')
        # (case, PATH's programs, why)
        cases = [
            ('no scontrol', {}, 'no scontrol on PATH'),
            ('no configuration', {'scontrol': ('#!/bin/sh\n%sexit 1\n' % ''.join(
                "echo '%s' >&2\n" % line for line in NO_CONFIGURATION.splitlines()), 0o755)},
             'scontrol: fatal: Could not establish a configuration source'),
            ('a failure in silence', {'scontrol': ('#!/bin/sh\nexit 3\n', 0o755)},
             'exit status 3'),
            ('a scontrol that cannot run', {'scontrol': ('#!/bin/sh\n', 0o644)},
             'scontrol: Permission denied'),
        ]
        for number, (case, programs, why) in enumerate(cases):
            path = self.path_of('path-%d' % number, programs)
            process = subprocess.Popen(
                [ZANT_SLURM, '--shards', '2', '--output', self.output] + self.inputs,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=dict(os.environ, PATH=path))
            out, err = process.communicate()
            self.assertEqual((1, '', said % why),
                             (process.returncode, native_text(out), native_text(err)), case)
            self.assertFalse(os.path.exists(self.output), case)


# Stand-ins for Slurm's client commands: a cluster that takes every array and runs its
# tasks at once, one after the other, before sbatch returns (with FAKE_SBATCH_RUN set),
# and whose sbatch first sends its caller the signal FAKE_SBATCH_SIGNAL names, if any.
FAKE_SLURM = {
    'scontrol': '#!/bin/bash\necho "MaxArraySize            = 1001"\n',
    'squeue': '#!/bin/bash\nexit 0\n',
    'sbatch': r"""#!/bin/bash
array= log=
while [[ $1 == --* ]]; do
  case $1 in --array=*) array=${1#--array=};; --output=*) log=${1#--output=};; esac
  shift
done
if [ -n "${FAKE_SBATCH_SIGNAL:-}" ]; then kill -"$FAKE_SBATCH_SIGNAL" $PPID; fi
if [ -n "${FAKE_SBATCH_RUN:-}" ]; then
  IFS=, read -ra ranges <<< "$array"
  for range in "${ranges[@]}"; do
    for ((task = ${range%-*}; task <= ${range#*-}; task++)); do
      SLURM_ARRAY_TASK_ID=$task SLURM_ARRAY_JOB_ID=4242 SLURM_CPUS_PER_TASK=1 \
        bash "$@" > "${log/\%a/$task}" 2>&1 || true
    done
  done
fi
echo 4242
""",
}


class FakeSlurm(unittest.TestCase):
    """Each test in a folder of its own, with inputs there and stand-ins for Slurm's client
    commands on PATH."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix='zant-slurm-fake-')
        self.inputs = spill_runs.write_inputs(self.directory, spills=60)[1:]
        fake = os.path.join(self.directory, 'fake-slurm')
        os.mkdir(fake)
        for name, text in FAKE_SLURM.items():
            with open(os.path.join(fake, name), 'w') as stream:
                stream.write(text)
            os.chmod(os.path.join(fake, name), 0o755)
        self.environment = dict(os.environ, PATH=fake + os.pathsep + os.environ['PATH'],
                                ZANT_MAP=ZANT_MAP)

    def tearDown(self):
        shutil.rmtree(self.directory)

    def zant_slurm(self, output, extra=(), preexec_fn=None, **environment):
        process = subprocess.Popen([ZANT_SLURM, '--shards', '2', '--output', output] +
                                   list(extra) + self.inputs,
                                   env=dict(self.environment, **environment),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=preexec_fn)
        out, err = process.communicate()
        return process.returncode, native_text(out), native_text(err)


class SlurmWithoutACluster(FakeSlurm):
    """zant-slurm with stand-ins for Slurm's client commands on PATH: what it does around
    submitting, and what its record and the parts' seals tell on a re-run and a merge."""

    def recorded_jobs(self, output):
        with open(os.path.join(output, 'zant-slurm.json')) as record:
            return json.load(record)['jobs']

    def test_a_stop_while_submitting_ends_the_command_once_the_job_is_recorded(self):
        # Unless the command was started with it ignored (nohup, a background job's
        # Ctrl-C): then it stays ignored.
        for number, said in ((signal.SIGINT, 'interrupted'),
                             (signal.SIGTERM, 'stopped by signal %d' % signal.SIGTERM),
                             (signal.SIGHUP, 'stopped by signal %d' % signal.SIGHUP)):
            for ignored in (False, True):
                case = 'signal %d%s' % (number, ', ignored' if ignored else '')
                output = os.path.join(self.directory, 'run-%d-%d' % (number, ignored))
                disposition = signal.SIG_IGN if ignored else signal.SIG_DFL
                status, out, err = self.zant_slurm(
                    output, preexec_fn=lambda: signal.signal(number, disposition),
                    FAKE_SBATCH_SIGNAL=str(int(number)))
                self.assertEqual(['4242'], self.recorded_jobs(output), case)
                if ignored:
                    self.assertEqual((0, ''), (status, err), case)
                    self.assertIn('submitted job 4242', out, case)
                else:
                    self.assertEqual((128 + number, 'zant-slurm: %s\n' % said), (status, err),
                                     case)

    def test_too_many_shards_are_refused_before_any_input_is_read_for_its_digest(self):
        # The digests of large inputs take long to read: the cluster's limit is asked first.
        slurm = zant_module('slurm')
        read = []
        saved = slurm.file_sha256, os.environ['PATH']
        slurm.file_sha256 = read.append
        os.environ['PATH'] = self.environment['PATH']
        try:
            arguments = slurm.make_parser().parse_args(
                ['--shards', '1002', '--output', os.path.join(self.directory, 'run')] +
                self.inputs)
            with self.assertRaises(slurm.ToolError) as refusal:
                slurm.run(arguments, os.path.join(ROOT, 'bin'))
        finally:
            slurm.file_sha256, os.environ['PATH'] = saved
        self.assertEqual(("--shards 1002 is more than this cluster's MaxArraySize (1001): a "
                          "job array of it holds at most 1001 tasks", []),
                         (str(refusal.exception), read))

    def test_an_input_edited_to_the_same_size_and_time_is_known_by_its_digest(self):
        # The re-run is refused, naming the input, by the record's digests: its parts would
        # mix the old and the new. A part that a task made of the new input all the same is
        # not merged where its seal holds the digest: of gzip data, which every shard reads
        # whole (of a plain file, a shard reads only its share).
        for edited in self.inputs:
            output = os.path.join(self.directory, 'run-of-' + os.path.basename(edited))
            status, out, err = self.zant_slurm(output, FAKE_SBATCH_RUN='1')
            self.assertEqual(0, status, out + err)
            merged = output + '.merged.jsonl'
            status, _, err = run([ZANT_MERGE, output, '--output', merged])
            self.assertEqual(0, status, err)
            os.unlink(merged)
            os.unlink(os.path.join(output, 'part-1.jsonl'))
            spill_runs.edit_keeping_size_and_time(edited)
            status, out, err = self.zant_slurm(output, FAKE_SBATCH_RUN='1')
            self.assertEqual(1, status, out + err)
            self.assertIn('%s (its content differs' % edited, err)
            self.assertIn('changed since the run in %s was first submitted' % output, err)
            self.assertNotIn('submitted job', out)
        with open(os.path.join(output, 'zant-slurm.json')) as stream:
            name = json.load(stream)['run']
        process = subprocess.Popen(
            ['bash', ARRAY_TASK, name, '2', output, '--quiet'] + self.inputs,
            env=dict(self.environment, SLURM_ARRAY_TASK_ID='1', SLURM_ARRAY_JOB_ID='1',
                     SLURM_CPUS_PER_TASK='1'), stdout=subprocess.PIPE)
        process.communicate()
        self.assertEqual(0, process.returncode)
        status, _, err = run([ZANT_MERGE, output, '--output', merged])
        self.assertEqual(1, status, err)
        self.assertIn("part-1.jsonl was made from other inputs or datacards than this "
                      "folder's run %s" % name, err)
        self.assertFalse(os.path.exists(merged))

    def test_a_part_whose_seal_is_not_as_written_is_made_again(self):
        output = os.path.join(self.directory, 'run')
        status, out, err = self.zant_slurm(output, FAKE_SBATCH_RUN='1')
        self.assertEqual(0, status, out + err)
        seal = os.path.join(output, 'part-1.jsonl.done')
        with open(seal, 'ab') as stream:
            stream.write(b' ')
        status, out, err = self.zant_slurm(output)
        self.assertEqual(0, status, out + err)
        self.assertIn('submitted job 4242: shard 1 of 2', out)


class StrictOptions(FakeSlurm):
    """zant-merge's and zant-slurm's options, read as zant-map's are: a number written
    plainly, an option of one value given once, no empty name. Each refusal is a usage
    error naming the option, with nothing made and nothing submitted."""

    def assert_usage_error(self, tool, args, option, said):
        before = sorted(os.listdir(self.directory))
        # In the test's folder, where an empty name was once taken for the current one.
        process = subprocess.Popen([tool] + args, env=self.environment, cwd=self.directory,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = process.communicate()
        case = '%s %r' % (os.path.basename(tool), args)
        lines = native_text(err).splitlines()
        self.assertEqual((2, b''), (process.returncode, out), '%s: %r' % (case, err))
        self.assertTrue(lines[0].startswith('usage: ' + os.path.basename(tool)), case)
        self.assertTrue(lines[-1].startswith('%s: error: argument %s: %s' % (
            os.path.basename(tool), option, said)), '%s: %r' % (case, err))
        self.assertEqual(before, sorted(os.listdir(self.directory)), case)

    def test_numbers_in_another_form_than_plain_digits_are_refused(self):
        output = os.path.join(self.directory, 'run')
        for tool, option, value in (
                [(ZANT_MERGE, '--shards', value) for value in
                 ('02', ' 2', '2 ', '+2', '2\n', '1_0', '0x2', '2.0')] +
                [(ZANT_SLURM, '--shards', value) for value in ('02', '+2', ' 2')] +
                [(ZANT_SLURM, '--workers', value) for value in ('01', '+1', '1 ', '00')]):
            if tool == ZANT_MERGE:
                args = [self.directory, '--output', output, option, value]
            else:
                args = ['--shards', '2', '--output', output, option, value] + self.inputs
            self.assert_usage_error(tool, args, option, 'expected a whole number')

    def test_an_option_of_one_value_given_twice_is_refused(self):
        output, cards = os.path.join(self.directory, 'run'), self.inputs[0]
        merge = [self.directory, '--shards', '2', '--output', output]
        slurm = ['--shards', '2', '--output', output]
        for tool, args, option in (
                (ZANT_MERGE, merge + ['--shards', '2'], '--shards'),
                (ZANT_MERGE, merge + ['--output', output + '2'], '--output'),
                (ZANT_MERGE, merge + ['--out', output], '--output'),
                (ZANT_SLURM, slurm + ['--shards', '3'], '--shards'),
                (ZANT_SLURM, slurm + ['--output', output], '--output'),
                (ZANT_SLURM, slurm + ['--datacards', cards, '--datacards', cards],
                 '--datacards'),
                (ZANT_SLURM, slurm + ['--partition', 'a', '--partition', 'b'], '--partition'),
                (ZANT_SLURM, slurm + ['--workers', '1', '--workers', '1'], '--workers')):
            self.assert_usage_error(tool, args + self.inputs * (tool == ZANT_SLURM), option,
                                    'given more than once')
        # A chain of mappers is --mapper repeated: refused for the inputs, after parsing.
        status, out, err = self.zant_slurm(output, ['--mapper', DEFAULT_MAPPER, '--mapper',
                                                    DEFAULT_MAPPER, '--wait', '--wait',
                                                    '/no/such/spills.jsonl'])
        self.assertEqual((1, 'zant-slurm: cannot read /no/such/spills.jsonl: No such file or '
                             'directory\n'), (status, err))

    def test_an_empty_name_is_refused(self):
        output = os.path.join(self.directory, 'run')
        merge = ['--shards', '2']
        slurm = ['--shards', '2']
        for tool, args, option in (
                (ZANT_MERGE, merge + ['', '--output', output], 'DIR'),
                (ZANT_MERGE, merge + [self.directory, '--output', ''], '--output'),
                (ZANT_SLURM, slurm + ['--output', ''] + self.inputs, '--output'),
                (ZANT_SLURM, slurm + ['--output', output, '--datacards', ''] + self.inputs,
                 '--datacards'),
                (ZANT_SLURM, slurm + ['--output', output, '--partition', ''] + self.inputs,
                 '--partition'),
                (ZANT_SLURM, slurm + ['--output', output, ''] + self.inputs, 'INPUT')):
            self.assert_usage_error(tool, args, option, 'expected a name, not an empty one')


if __name__ == '__main__':
    unittest.main()
