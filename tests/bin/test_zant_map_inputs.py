"""bin/zant-map's inputs: standard input and gzip data, every shape of line, lines
with NUL bytes, inputs changed while they are read, and closed or failing standard
streams."""
from __future__ import print_function

import gzip
import json
import os
import resource
import subprocess
import time
import unittest

from ZANT import map_inputs
from zant_map_support import (EXAMPLE, UNDER_ASAN, ZANT_MAP, Directory, DirectoryWithModules,
                               ReferenceRun, RunUnderWay, counted, end_of, generated_run,
                               make_spills, marked_processes, run_zant_map, shard_lines,
                               start_marked, stop_marked, wait_until)


class StandardInputAndGzip(ReferenceRun):
    """Standard input and a gzip file give what the plain file gives."""

    def test_standard_input_and_gzip_read_like_a_file(self):
        with open(self.run_path, 'rb') as run:
            text = run.read()
        status, out, err = run_zant_map(['--quiet', '-'], stdin_bytes=text)
        self.assertEqual((0, self.reference), (status, out), err)
        packed = self.run_path + '.gz'
        with gzip.open(packed, 'wb') as stream:
            stream.write(text)
        status, out, err = run_zant_map(['--quiet', packed])
        self.assertEqual((0, self.reference), (status, out), err)


class LineShapes(Directory):
    """Lines are cut from blocks of bytes: every shape of line and input gives what the
    mapper gives for each spill line, in order, at every worker count and shard."""

    def expected(self, spill_lines):
        import ZANT
        mapper = ZANT.MapCppReconSetup()
        mapper.birth('{}')
        try:
            return b''.join(ZANT.converter.string_repr(mapper.process(line)).encode() + b'\n'
                            for line in spill_lines)
        finally:
            mapper.death()

    def test_every_shape_of_line_and_input(self):
        with open(EXAMPLE, 'rb') as example:
            lines = [line.rstrip(b'\n') for line in example if line.strip()]
        longer_than_a_block = next(iter(make_spills.spill_lines(1, 400, 4, seed=3))).encode()
        # Its result reaches the parent in more than one read of the worker's pipe.
        longer_than_a_read = next(iter(make_spills.spill_lines(1, 1500, 4, seed=4))).encode()
        first = self.path('first.jsonl')
        with open(first, 'wb') as stream:
            stream.write(lines[0] + b'\r\n\n  \t\n' + longer_than_a_block + b'\n' + lines[1]
                         + b'\n' + longer_than_a_read)
        second = self.path('second.jsonl.gz')
        for text in (lines[2] + b'\n', b'\n'.join(lines[3:]) + b'\n'):  # two gzip members
            with gzip.open(self.path('member.gz'), 'wb') as stream:
                stream.write(text)
            with open(self.path('member.gz'), 'rb') as member:
                with open(second, 'ab') as stream:
                    stream.write(member.read())
        with open(first, 'rb') as stream:
            texts = [stream.read()]
        with gzip.open(second, 'rb') as stream:
            texts.append(stream.read())
        for workers in ('1', '3'):
            for index, count in ((0, 1), (0, 3), (1, 3), (2, 3)):
                args = ['--quiet', '--workers', workers, '--shard', '%d/%d' % (index, count),
                        first, second]
                status, out, err = run_zant_map(args)
                self.assertEqual(0, status, err)
                spill_lines = [line.rstrip(b'\r') for _, _, line in
                               shard_lines(texts, index, count) if line.strip()]
                self.assertEqual(self.expected(spill_lines), out, args)


class GzipKnownByItsBytes(Directory):
    """An input is gzip data where its first bytes say so, whatever its name, standard
    input too; an input named .gz that is not is refused."""

    def run_fed(self, args, pieces):
        """(status, output, error) of the run with the pieces written to its standard input
        one after another, as a pipe hands them over."""
        process = subprocess.Popen([ZANT_MAP] + args, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for piece in pieces[:-1]:
            process.stdin.write(piece)
            process.stdin.flush()
            time.sleep(0.2)
        out, err = process.communicate(pieces[-1])
        return process.returncode, out, err

    def test_gzip_inputs_by_any_name_and_on_standard_input(self):
        status, reference, err = run_zant_map(['--quiet', self.run_path])
        self.assertEqual(0, status, err)
        with gzip.open(self.path('packed'), 'wb') as stream:
            stream.write(self.run_bytes)
        with open(self.path('packed'), 'rb') as stream:
            packed = stream.read()
        for name in ('run.JSONL.GZ', 'run.gzip', 'run.jsonl'):
            with open(self.path(name), 'wb') as stream:
                stream.write(packed)
        cases = [
            # (what, the input's name, the pieces of standard input)
            ('upper-case .GZ', self.path('run.JSONL.GZ'), [b'']),
            ('another ending', self.path('run.gzip'), [b'']),
            ('the name of a text file', self.path('run.jsonl'), [b'']),
            ('standard input', '-', [packed]),
            ('standard input, its first byte alone', '-', [packed[:1], packed[1:]]),
        ]
        for workers in ('1', '3'):
            for case, name, pieces in cases:
                status, out, err = self.run_fed(['--quiet', '--workers', workers, name], pieces)
                self.assertEqual((0, reference), (status, out),
                                 '%s, %s workers: %r' % (case, workers, err))

    def padded_cases(self):
        """(what, whole gzip members, the pieces of what follows them, None where they read
        as the run, else the start of the refusal after the input's name): zeros after the
        last member are padding, as gzip(1) reads them; other bytes after a member are
        not."""
        member = gzip_member(self.run_bytes)
        half = len(self.run_bytes) // 2
        two = gzip_member(self.run_bytes[:half]) + gzip_member(self.run_bytes[half:])
        read = map_inputs.GZIP_READ_BYTES
        not_gzip = 'it is not valid gzip data (Error -3 while decompressing'  # zlib's words
        after_zeros = 'it is not valid gzip data (bytes other than zeros follow the zeros'
        return [
            ('one zero byte', member, [b'\0'], None),
            ('512 zero bytes', member, [b'\0' * 512], None),
            ('more zeros than a read', member, [b'\0' * (read + 3)], None),
            ('zeros after two members', two, [b'\0' * 512], None),
            ('zeros after a member that ends a piece', member, [b'', b'\0' * 512], None),
            ('zeros split between pieces', member, [b'\0' * 100, b'\0' * 412], None),
            ('other bytes after a member', member, [b'garbage\n'], not_gzip),
            ('a zero among other bytes after a member', member, [b'x\0'], not_gzip),
            # gzip -dc stops at the zeros, and calls what follows them garbage.
            ('a member after the zeros', member, [b'\0' * 512 + member], after_zeros),
            ('other bytes in a piece after the zeros', member, [b'\0' * 512, b'\0\0x'],
             after_zeros),
        ]

    def test_zeros_after_the_last_member_are_padding_and_other_bytes_are_refused(self):
        status, reference, err = run_zant_map(['--quiet', self.run_path])
        self.assertEqual(0, status, err)
        packed = self.path('padded.jsonl.gz')
        for case, members, after, refusal in self.padded_cases():
            pieces = [members + after[0]] + after[1:]
            with open(packed, 'wb') as stream:
                stream.write(b''.join(pieces))
            for name in (packed, '-'):
                what = '%s, %s' % (case, 'standard input' if name == '-' else 'a file')
                status, out, err = self.run_fed(
                    ['--quiet', '--workers', '1', name], pieces if name == '-' else [b''])
                if refusal is None:
                    self.assertEqual((0, reference), (status, out), '%s: %r' % (what, err))
                else:
                    self.assertEqual((1, b''), (status, out), '%s: %r' % (what, err))
                    self.assert_one_line('cannot read %s: %s' % (name, refusal), err, what)

    def test_padding_is_known_wherever_the_reads_end(self):
        # Each case read in pieces of every size from a little less than its members to a
        # little more, and of its whole size less one to three bytes: a piece then ends just
        # before, at or just after the end of the last member, and at each place in what
        # follows it.
        cases = self.padded_cases()
        packed = self.path('padded.jsonl.gz')
        saved = map_inputs.GZIP_READ_BYTES
        try:
            for case, members, after, refusal in cases:
                data = members + b''.join(after)
                with open(packed, 'wb') as stream:
                    stream.write(data)
                sizes = set(range(len(members) - 24, min(len(data), len(members) + 40)))
                sizes.update(range(max(len(members), len(data) - 3), len(data)))
                for size in sorted(sizes):
                    map_inputs.GZIP_READ_BYTES = size
                    what = '%s, read %d bytes at a time of %d' % (case, size, len(data))
                    try:
                        said = b''.join(map_inputs.stream_pieces(packed))
                    except map_inputs.ToolError as error:
                        said = str(error)
                    if refusal is None:
                        self.assertTrue(said == self.run_bytes, '%s: %r' % (what, said[:200]))
                    else:
                        self.assertTrue(str(said).startswith('cannot read %s: %s'
                                                             % (packed, refusal)),
                                        '%s: %r' % (what, said[:200]))
        finally:
            map_inputs.GZIP_READ_BYTES = saved

    def test_an_input_named_gz_that_is_no_gzip_data_is_refused(self):
        for name in ('text.gz', 'text.GZ'):
            with open(self.path(name), 'wb') as stream:
                stream.write(self.run_bytes)
            for workers in ('1', '3'):
                status, out, err = run_zant_map(['--workers', workers, self.path(name)])
                self.assertEqual((1, b''), (status, out), '%s: %r' % (name, err))
                self.assert_one_line('cannot read %s: it is not a valid gzip file (it does not '
                                     'begin with the gzip bytes 1f 8b)' % self.path(name),
                                     err, name)


class LinesWithNulBytes(DirectoryWithModules):
    """A line holding a NUL byte is never mapped in part: it becomes the spill of errors
    that a line the first mapper's reader refuses becomes, its entry naming the NUL, and
    the rest of the chain gets it."""

    # (a line with a NUL, the column of its first NUL)
    NUL_LINES = [
        (b'{"spill_number": 3, "daq_event_type": "x"}\0garbage', 43),
        (b'{"spill_number": 3, "daq_event_type": "x"}\0', 43),
        (b'{"spill_number": 3, "daq_event_type": "x\0y"}', 41),
        (b'\0{"spill_number": 3, "daq_event_type": "x"}', 1),
        (b'\0', 1),
        (b'  [1, 2\0, 3]\r', 8),
    ]

    def setUp(self):
        DirectoryWithModules.setUp(self)
        self.add_module('chain_mappers')
        self.cards = self.path('cards.json')
        with open(self.cards, 'w') as cards:
            cards.write('{"tag": "t"}')

    def test_a_line_with_a_nul_byte_is_an_error_spill_naming_it(self):
        good = self.run_bytes.splitlines()[:len(self.NUL_LINES) + 1]
        lines = []
        for number, (nul_line, _) in enumerate(self.NUL_LINES):
            lines += [good[number], nul_line]
        lines.append(good[-1])
        with open(self.path('nul.jsonl'), 'wb') as stream:
            stream.write(b'\n'.join(lines) + b'\n')
        with open(self.path('good.jsonl'), 'wb') as stream:
            stream.write(b'\n'.join(good) + b'\n')
        chains = [
            # (the mappers, what the chain adds to the first mapper's result)
            (['ZANT.MapCppReconSetup'], {}),
            (['ZANT.MapCppReconSetup', 'chain_mappers.Tagging'], {'tags': ['t:ZANT::Data']}),
        ]
        status, mapped_good, err = run_zant_map(['--quiet', self.path('good.jsonl')])
        self.assertEqual(0, status, err)
        for names, added in chains:
            args = sum((['--mapper', name] for name in names), ['--datacards', self.cards])
            expected = []
            for number, (_, column) in enumerate(self.NUL_LINES):
                expected.append(dict(json.loads(mapped_good.splitlines()[number]), **added))
                expected.append(dict({
                    'daq_event_type': '', 'spill_number': 0,
                    'errors': {'MapCppReconSetup': [
                        'zant-map: the line holds a NUL byte (column %d), which JSON text '
                        'never does; it is not read' % column]}}, **added))
            expected.append(dict(json.loads(mapped_good.splitlines()[-1]), **added))
            for workers in ('1', '3'):
                case = '%s, %s workers' % (names, workers)
                process = subprocess.Popen(
                    [ZANT_MAP, '--workers', workers] + args + [self.path('nul.jsonl')],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.environment)
                out, err = process.communicate()
                self.assertEqual(0, process.returncode, '%s: %r' % (case, err))
                self.assertEqual(expected, [json.loads(line) for line in out.splitlines()],
                                 case)
                with_errors = sum(1 for document in expected if document.get('errors'))
                self.assertIn((', %s with error entries (line' % counted(with_errors, 'spill'))
                              .encode('ascii'), err, case)


class InputsChangedWhileRead(DirectoryWithModules):
    """A regular input that ends before the size it had at the start, or whose name names
    another file by its end, fails the run in one line, with no output, as an input cut
    short does; one that grows is read to its new end."""

    SPILLS = 40000  # megabytes: far more than the reader holds ahead of the mappers

    def run_changing(self, change, workers, input_name=None, stdin=None, **cards):
        input_name = input_name or self.run_path
        marker = self.path('changed')
        if os.path.exists(marker):
            os.unlink(marker)
        cards_path = self.path('cards.json')
        with open(cards_path, 'w') as stream:
            json.dump(dict(cards, input=input_name, change=change, marker=marker), stream)
        target = self.path('out.jsonl')
        process, mark = start_marked(
            ['--quiet', '--workers', workers, '--mapper', 'ZANT.MapCppReconSetup',
             '--mapper', 'changing_input.ChangesItsInput',
             '--datacards', cards_path, '--output', target,
             '-' if stdin is not None else input_name],
            stdin=stdin, stderr=subprocess.PIPE, env=self.environment)
        try:
            err = process.communicate()[1]
            status, left = end_of(process, mark)
        finally:
            stop_marked(mark)
        self.assertTrue(os.path.exists(marker), '%s: the input was never changed' % change)
        os.unlink(cards_path)
        return status, left, err, taken_output(target)

    def test_an_input_cut_or_replaced_while_read_fails_the_run(self):
        self.add_module('changing_input')
        half = len(self.run_bytes) // 2
        line_end = self.run_bytes.index(b'\n', half) + 1
        packed = self.path('run-members.jsonl.gz')
        lines = self.run_bytes.splitlines(True)
        member_ends = []
        with open(packed, 'wb') as stream:
            for start in range(0, len(lines), 500):  # one gzip member per 500 lines
                stream.write(gzip_member(b''.join(lines[start:start + 500])))
                member_ends.append(stream.tell())
        middle_member_end = [end for end in member_ends if end >= member_ends[-1] // 2][0]
        cut = 'it was cut short while it was read'
        cases = [
            # (what, the change, its datacards, the input, from standard input, message)
            ('cut at a line end', 'truncate', {'size': line_end}, self.run_path, False, cut),
            ('cut inside a line', 'truncate', {'size': half}, self.run_path, False, cut),
            ('cut to nothing', 'truncate', {'size': 0}, self.run_path, False, cut),
            ('gzip members cut at a member end', 'truncate', {'size': middle_member_end},
             packed, False, cut),
            ('standard input, a file cut at a line end', 'truncate', {'size': line_end},
             self.run_path, True, cut),
            ('replaced by a copy', 'replace', {}, self.run_path, False,
             'it was replaced while it was read'),
        ]
        with open(self.run_path, 'rb') as stream:
            whole = stream.read()
        with open(packed, 'rb') as stream:
            whole_packed = stream.read()
        for what, change, cards, input_name, from_stdin, message in cases:
            for workers in ('1', '3'):
                case = '%s, %s workers' % (what, workers)
                stdin = open(input_name, 'rb') if from_stdin else None
                try:
                    status, left, err, written = self.run_changing(
                        change, workers, input_name, stdin, **cards)
                finally:
                    if stdin is not None:
                        stdin.close()
                self.assertEqual((1, [], None), (status, left, written), '%s: %r' % (case, err))
                self.assert_one_line('cannot read %s: %s' % ('-' if from_stdin else input_name,
                                                             message), err, case)
                for path, content in ((self.run_path, whole), (packed, whole_packed)):
                    with open(path, 'wb') as stream:
                        stream.write(content)

    def test_an_input_that_grows_while_read_is_read_to_its_new_end(self):
        self.add_module('changing_input')
        more = generated_run(50).decode()
        for workers in ('1', '3'):
            with open(self.run_path, 'wb') as stream:
                stream.write(self.run_bytes)
            status, left, err, written = self.run_changing('append', workers, text=more)
            self.assertEqual((0, []), (status, left), '%s workers: %r' % (workers, err))
            grown = self.run_bytes + more.encode()
            self.assertEqual(len(grown.splitlines()), len(written.splitlines()),
                             '%s workers' % workers)


class LinesTooLong(Directory):
    """A line longer than --max-line-bytes fails the run at once, in one line naming the
    input, the line and the limit, leaving no output and no process; the same line cut to
    the limit is mapped. So for a file, standard input and gzip data, with and without
    workers."""

    LIMIT = 1000

    def texts(self):
        """(what, the text before the line too long, the line, the text after it): the
        limit is far less than a block, and the line lies inside one, or runs past it and
        past the pieces that a stream is read in."""
        spill = b'{"spill_number": 1, "daq_event_type": "x"}'
        padded = spill + b' ' * (self.LIMIT + 1 - len(spill))  # JSON, one byte too long
        before = self.run_bytes + b'\n \r\n'  # blank lines are counted too
        return [
            ('one byte too long, among others', before, padded, b'\n' + self.run_bytes),
            ('megabytes long, without a line feed at the end', before, b'[' * (5 << 20), b''),
            ('the first line', b'', padded, b'\n' + self.run_bytes),
        ]

    def run_limited(self, args, name, text):
        """(status, output left, processes left, standard error) of a run with the limit
        on text, whose name is name (- for standard input)."""
        target = self.path('out.jsonl')
        process, mark = start_marked(
            ['--quiet', '--max-line-bytes', str(self.LIMIT), '--output', target] + args +
            [name], stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            err = process.communicate(text if name == '-' else b'')[1]
            status, left = end_of(process, mark)
        finally:
            stop_marked(mark)
        return status, taken_output(target), left, err

    def forms(self, text):
        """(what, the arguments before the input, the input's name) of each form the text
        is read in, written where it is a file."""
        with open(self.path('text.jsonl'), 'wb') as stream:
            stream.write(text)
        with gzip.open(self.path('text.jsonl.gz'), 'wb') as stream:
            stream.write(text)
        return [('a file', [], self.path('text.jsonl')),
                ('standard input', [], '-'),
                ('gzip data', [], self.path('text.jsonl.gz'))]

    def test_a_line_longer_than_the_limit_fails_the_run(self):
        for what, before, line, after in self.texts():
            text = before + line + after
            number = len(before.splitlines()) + 1
            forms = self.forms(text)
            if len(line) > map_inputs.READ_BYTES and len(before) < len(text) // 2:
                # A shard reads a stream whole, but no further into a line than the limit:
                # one that begins inside such a line, and so maps none of it, fails too.
                forms.append(('standard input, the shard after the line', ['--shard', '1/2'],
                              '-'))
            for form, args, name in forms:
                for workers in ('1', '3'):
                    case = '%s, %s, %s workers' % (what, form, workers)
                    status, written, left, err = self.run_limited(
                        ['--workers', workers] + args, name, text)
                    self.assertEqual((1, None, []), (status, written, left),
                                     '%s: %r' % (case, err))
                    self.assertEqual('zant-map: cannot read line %d of %s: it is longer than '
                                     'the limit of %d bytes (--max-line-bytes)\n'
                                     % (number, name, self.LIMIT), err.decode(), case)

    @unittest.skipIf(UNDER_ASAN, 'the sanitizer runtime takes memory of its own')
    def test_an_endless_line_is_read_no_further_than_the_limit(self):
        # Gigabytes of one line, in far less memory (and spool) than that: read to its end,
        # the line would fail the run another way, or not at all.
        sparse = self.path('sparse.jsonl')
        with open(sparse, 'wb') as stream:
            stream.truncate(8 << 30)

        def limit_memory():
            os.setsid()
            resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 30, 1 << 30))
        for name in ('/dev/zero', sparse):
            for workers in ('1', '3'):
                case = '%s, %s workers' % (name, workers)
                process, mark = start_marked(
                    ['--quiet', '--workers', workers, '--max-line-bytes', str(self.LIMIT),
                     name], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    preexec_fn=limit_memory)
                try:
                    out, err = process.communicate()
                    status, left = end_of(process, mark)
                finally:
                    stop_marked(mark)
                self.assertEqual((1, b'', []), (status, out, left), '%s: %r' % (case, err))
                self.assert_one_line('cannot read line 1 of %s: it is longer than the limit'
                                     % name, err, case)

    def test_a_line_of_the_limits_length_is_mapped(self):
        for what, before, line, after in self.texts():
            text = before + line[:self.LIMIT] + after
            for form, args, name in self.forms(text):
                status, expected, err = run_zant_map(
                    args + ['--quiet', name], text if name == '-' else None)
                self.assertEqual(0, status, err)
                for workers in ('1', '3'):
                    case = '%s, cut to the limit, %s, %s workers' % (what, form, workers)
                    status, written, left, err = self.run_limited(
                        ['--workers', workers] + args, name, text)
                    self.assertEqual((0, expected, []), (status, written, left),
                                     '%s: %r' % (case, err))


def taken_output(target):
    """What a run wrote to target, which is removed for the next; None for nothing."""
    if not os.path.exists(target):
        return None
    with open(target, 'rb') as stream:
        written = stream.read()
    os.unlink(target)
    return written


def gzip_member(data):
    """data as one whole gzip member."""
    import io
    buffer = io.BytesIO()
    with gzip.GzipFile(fileobj=buffer, mode='wb') as stream:
        stream.write(data)
    return buffer.getvalue()


def closing(*descriptors):
    """preexec_fn: a session of the run's own, started without these descriptors."""
    def close():
        os.setsid()
        for descriptor in descriptors:
            os.close(descriptor)
    return close


class StandardStreams(RunUnderWay):
    """Standard streams that are closed or cannot be written: the run ends as its
    output says, and leaves neither a process nor a file behind."""

    def test_closed_or_failing_standard_streams(self):
        # A log that cannot be written is no failure of the run; an output that cannot be
        # is. The C++ log (ZANT_LOG_LEVEL=0: a stack trace for each malformed line) goes
        # nowhere else either.
        reference = self.reference()
        target = self.path('out.jsonl')
        full = open('/dev/full', 'wb')
        self.addCleanup(full.close)
        gone_reader, gone_writer = os.pipe()
        os.close(gone_reader)
        self.addCleanup(os.close, gone_writer)
        to_file = ['--output', target]
        cases = [
            # (what, arguments, Popen options, status, where the run is found, message)
            ('standard error closed', to_file, {'preexec_fn': closing(2)}, 0, 'file', None),
            ('standard output and error closed', to_file, {'preexec_fn': closing(1, 2)}, 0,
             'file', None),
            ('standard error closed, output on standard output', [],
             {'preexec_fn': closing(2)}, 0, 'standard output', None),
            ('standard error on /dev/full', to_file, {'stderr': full}, 0, 'file', None),
            ('standard error a pipe whose reader has gone', to_file, {'stderr': gone_writer},
             0, 'file', None),
            ('standard output closed', [], {'preexec_fn': closing(1)}, 1, None,
             'cannot write standard output: Bad file descriptor'),
            ('standard output and error closed, output on standard output', [],
             {'preexec_fn': closing(1, 2)}, 1, None, None),
        ]
        environment = dict(os.environ, ZANT_LOG_LEVEL='0')
        for args in (['--help'], ['--version']):
            process = subprocess.Popen([ZANT_MAP] + args, stderr=subprocess.PIPE,
                                       preexec_fn=closing(1))
            err = process.communicate()[1]
            self.assertEqual(1, process.returncode, '%s: %r' % (args, err))
            self.assert_one_line('', err, args)
            self.assertTrue(err.endswith(b'Bad file descriptor\n'), '%s: %r' % (args, err))
        for case, args, options, status, where, message in cases:
            for workers in ('1', '3'):
                case_here = '%s, %s workers' % (case, workers)
                options = dict(options)
                options.setdefault('stderr', subprocess.PIPE)
                options.setdefault('preexec_fn', os.setsid)
                process, mark = start_marked(['--workers', workers] + args + [self.run_path],
                                             stdout=subprocess.PIPE, env=environment,
                                             **options)
                try:
                    out, err = process.communicate()
                    left = wait_until(lambda: not marked_processes(mark), 5)
                finally:
                    stop_marked(mark)
                self.assertEqual((status, True), (process.returncode, left),
                                 '%s: %r' % (case_here, err))
                if where == 'file':
                    with open(target, 'rb') as stream:
                        self.assertEqual(reference, stream.read(), case_here)
                    os.unlink(target)
                self.assertEqual(reference if where == 'standard output' else b'', out,
                                 case_here)
                if message is not None:
                    self.assert_one_line(message, err, case_here)
                self.assertEqual(['modules', 'run.jsonl'], self.names_left(), case_here)


if __name__ == '__main__':
    unittest.main()
