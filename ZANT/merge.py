"""zant-merge: puts the parts of a sharded run back together, in the run's order.

Shard K of a run split N ways holds the spills of the lines whose first byte lies in the
K-th of N equal shares of the inputs' texts taken one after another (ZANT.shards): so the
parts, one after another, are the whole run, and the merge writes part-0, part-1, ... in
turn. The spills need no field added: the output is, byte for byte, what one zant-map run
on the same inputs writes. The output file appears whole or not at all.

Nothing is guessed. Every part must be the one zant-map sealed (see ZANT.shards): of this
run and this shard, made from the same inputs as the others (their stored sizes and
modification times, and their SHA-256 where a seal has it), and of its size, line count
and SHA-256. In a folder that zant-slurm made, its record zant-slurm.json gives the run,
the number of shards and the stamps of the inputs; elsewhere (parts made by zant-map
--shard K/N --output by hand) --shards N is required, and part-0's seal gives the run that
every other part must be of. What the seals say of the split is checked too: all N parts
are there and no more, their shares follow one another from the first byte of the inputs'
texts to the last, and for every input the ranges the parts read of it cover its text
once, without a gap or an overlap. Every part is read through and checked, its lines
(none may end inside a line or hold an empty one) and its SHA-256, before the first
byte of any is written. Parts made by different versions of ZANT are merged all the same
(what the seals check is the one format the parts share), with a line on standard error
that names the versions.
"""
from __future__ import absolute_import, division, print_function

import collections
import os
import sys

from .atomic_output import AtomicOutput
from .cli import (ToolError, UsageError, add_version_option, cause, counted, nonempty_name,
                  output_tool_exit_statuses, run_tool, tool_parser, whole_number)
from .digests import sha256
from .shards import (RECORD_NAME, few, first_part_identity, found_parts, is_count, log_path,
                     native_strings, part_name, part_path, read_record, read_seal,
                     record_identity, seal_path, seal_problem, seal_version)

PROGRAM = 'zant-merge'
# Bytes of a part read, checked and written at a time.
COPY_BYTES = 1 << 20
NOT_ONE_SPLIT = 'the parts are not the shards of one split of the inputs'


def shard_count(directory, record, asked):
    """The number of shards: the record's, else --shards; one of them is needed. Where
    --shards is missing or contradicts the record, it is the command that is wrong."""
    if record is None:
        if asked is None:
            raise UsageError('%s has no %s: give --shards N, the number of shards the run '
                             'was split into' % (directory, RECORD_NAME))
        return asked
    if asked is not None and asked != record['shards']:
        raise UsageError('%s is a run of %s, not %d: give --shards %d, or leave it out'
                         % (directory, counted(record['shards'], 'shard'), asked, record['shards']))
    return record['shards']


def check_part_files(directory, shards):
    """Every part of the run is there, and no part beyond it."""
    found = found_parts(directory)
    strays = [part_path(directory, index) for index in found if index >= shards]
    if strays:
        raise ToolError('%s %s not part of a run of %s'
                        % (few(strays), 'is' if len(strays) == 1 else 'are',
                           counted(shards, 'shard')))
    present = set(found)
    missing = [index for index in range(shards) if index not in present]
    if missing:
        logs = [log_path(directory, index) for index in missing[:3]]
        logs = [log for log in logs if os.path.exists(log)]
        raise ToolError('%s lacks %s of a run of %s%s'
                        % (directory, few(part_name(index) for index in missing),
                           counted(shards, 'shard'),
                           '; see %s' % ', '.join(logs) if logs else ''))
    # A pipe or a device under a part's name would hang the merge or never end.
    odd = [part_path(directory, index) for index in found
           if not os.path.isfile(part_path(directory, index))]
    if odd:
        raise ToolError('%s %s not a regular file'
                        % (few(odd), 'is' if len(odd) == 1 else 'are'))


def run_identity(directory, record, shards):
    """What every part must be sealed as: the record's run, else part-0's."""
    if record is not None:
        return record_identity(record)
    seal = read_seal(directory, 0)
    if seal is None:
        raise ToolError(seal_problem(directory, first_part_identity({}, shards), 0))
    return first_part_identity(seal, shards)


def check_seals(directory, identity):
    """The seals of all parts, each found to fit the run."""
    problems = [problem for problem in (seal_problem(directory, identity, shard)
                                        for shard in range(identity.shards)) if problem]
    if problems:
        more = len(problems) - 1
        also = ' (and %d more part%s)' % (more, 's' if more > 1 else '') if more else ''
        raise ToolError(problems[0] + also)
    return [read_seal(directory, shard) for shard in range(identity.shards)]


# What a part's seal says of the split: its share [low, high) of the inputs' joined
# texts of total bytes, and of each input (InputLayout) what the shard read of it.
PartLayout = collections.namedtuple('PartLayout', 'path low high total inputs')
InputLayout = collections.namedtuple(
    'InputLayout', 'name stored_bytes modified text_bytes start end')


def part_layout(directory, shard, seal):
    """The layout that a part's seal gives, checked to be whole and in bounds."""
    path = part_path(directory, shard)
    inputs = _input_layouts(seal.get('inputs'))
    total, share = seal.get('text_bytes'), seal.get('share')
    if (inputs is None or not is_count(total) or not _is_range(share, total) or
            total != sum(item.text_bytes for item in inputs)):
        raise ToolError('%s has a damaged seal %s: its share or the ranges it read do not '
                        'fit the inputs\' sizes'
                        % (path, os.path.basename(seal_path(directory, shard))))
    return PartLayout(path, share[0], share[1], total, inputs)


def _input_layouts(items):
    """The InputLayout of each input that a seal names, or None where one of them is not
    whole or not in bounds."""
    if not isinstance(items, list):
        return None
    inputs = []
    for item in items:
        item = item if isinstance(item, dict) else {}
        size, read = item.get('text_bytes'), item.get('read_range')
        if not is_count(size) or not _is_range(read, size):
            return None
        inputs.append(InputLayout(native_strings(item.get('name')), item.get('stored_bytes'),
                                  item.get('modified'), size, read[0], read[1]))
    return inputs


def _is_range(value, size):
    """Whether value is [start, end] with 0 <= start <= end <= size."""
    return (isinstance(value, list) and len(value) == 2 and all(is_count(item) for item in value)
            and value[0] <= value[1] <= size)


def check_shares(layouts):
    """The parts were made from the same inputs, and their shares follow one another from
    the first byte of the inputs' texts to the last."""
    first = layouts[0]
    seen = [(item.stored_bytes, item.modified, item.text_bytes) for item in first.inputs]
    reached, before = 0, None
    for layout in layouts:
        if [(item.stored_bytes, item.modified, item.text_bytes)
                for item in layout.inputs] != seen:
            raise ToolError('%s was made from other inputs than %s (their sizes or times '
                            'differ): they changed between the shards\' runs'
                            % (layout.path, os.path.basename(first.path)))
        if layout.low != reached:
            raise ToolError('%s holds the inputs\' bytes from %d, not from %d where %s: %s'
                            % (layout.path, layout.low, reached,
                               'they begin' if before is None else
                               os.path.basename(before.path) + ' ends', NOT_ONE_SPLIT))
        reached, before = layout.high, layout
    if reached != first.total:
        raise ToolError('%s holds the inputs\' bytes up to %d, not to their end at %d: %s'
                        % (before.path, reached, first.total, NOT_ONE_SPLIT))


def check_read_ranges(layouts):
    """For every input, the ranges that the parts read of it, one after another, cover its
    text once: no byte left out, none read by two parts. A part that owns none of an
    input read none of it."""
    for place, item in enumerate(layouts[0].inputs):
        reached, reader = 0, None
        for layout in layouts:
            read = layout.inputs[place]
            if read.start == read.end:
                continue
            if read.start > reached:
                where = ('before %s' % layout.path if reader is None else 'between %s and %s'
                         % (reader.path, os.path.basename(layout.path)))
                raise ToolError('no part holds bytes %d to %d of %s (%s): %s'
                                % (reached, read.start, item.name, where, NOT_ONE_SPLIT))
            if read.start < reached:
                raise ToolError('%s and %s both hold bytes %d to %d of %s: %s'
                                % (reader.path, os.path.basename(layout.path), read.start,
                                   min(reached, read.end), item.name, NOT_ONE_SPLIT))
            reached, reader = read.end, layout
        if reached != item.text_bytes:
            where = 'after %s' % reader.path if reader else 'no part read any of it'
            raise ToolError('no part holds bytes %d to %d of %s (%s): %s'
                            % (reached, item.text_bytes, item.name, where, NOT_ONE_SPLIT))


def versions_text(seals):
    """'0.2.0 (part-0.jsonl, part-2.jsonl), 0.3.0 (part-1.jsonl)': the versions of ZANT
    that made the parts, each with its parts, where there are several; else None."""
    parts = collections.OrderedDict()
    for shard, seal in enumerate(seals):
        parts.setdefault(seal_version(seal), []).append(part_name(shard))
    if len(parts) < 2:
        return None
    return ', '.join('%s (%s)' % (version, few(names)) for version, names in parts.items())


def check_part(path, seal):
    """Reads a part through and checks it against its seal, writing nothing: whole lines,
    none empty, as many as its seal says, and its SHA-256. Its number of lines."""
    digest = sha256()
    lines = 0
    last = b'\n'  # the byte before the block: a line begins after it
    for block in _blocks(path):
        empty = 0 if last == b'\n' and block.startswith(b'\n') else (
            block.find(b'\n\n') + 1 or -1)
        if empty >= 0:
            raise ToolError('%s has an empty line (line %d): zant-map writes none'
                            % (path, lines + block.count(b'\n', 0, empty) + 1))
        digest.update(block)
        lines += block.count(b'\n')
        last = block[-1:]
    if last != b'\n':
        raise ToolError('%s ends in the middle of a line: it is incomplete' % path)
    if lines != seal.get('lines'):
        raise ToolError('%s holds %d lines, its task wrote %s: it was changed since'
                        % (path, lines, seal.get('lines')))
    if digest.hexdigest() != seal.get('sha256'):
        raise ToolError('%s is not the part its task wrote (its SHA-256 differs from its '
                        'seal): it was changed or replaced since' % path)
    return lines


def copy_part(path, write):
    """Writes a part's bytes a block at a time: check_part has read them just before, so
    they come from the page cache."""
    for block in _blocks(path):
        write(block)


def _blocks(path):
    """The bytes of a file, COPY_BYTES at a time. A failure to read it names it; one to
    write what it yields, in the caller, is not caught here."""
    try:
        with open(path, 'rb') as stream:
            for block in iter(lambda: stream.read(COPY_BYTES), b''):
                yield block
    except (IOError, OSError) as error:
        raise ToolError('cannot read %s: %s' % (path, cause(error)))


def files_of_the_run(directory, shards):
    """The files the output must not replace: the parts, their seals and the record."""
    return ([part_path(directory, shard) for shard in range(shards)] +
            [seal_path(directory, shard) for shard in range(shards)] +
            [os.path.join(directory, RECORD_NAME)])


def merge(directory, output_path, asked_shards=None):
    """Checks the parts, then writes them in the run's order; (shards, spills)."""
    if not os.path.isdir(directory):
        raise ToolError('%s is not a folder' % directory
                        if os.path.exists(directory) else 'no folder %s' % directory)
    record = read_record(directory)
    shards = shard_count(directory, record, asked_shards)
    check_part_files(directory, shards)
    seals = check_seals(directory, run_identity(directory, record, shards))
    layouts = [part_layout(directory, shard, seal) for shard, seal in enumerate(seals)]
    check_shares(layouts)
    check_read_ranges(layouts)
    versions = versions_text(seals)
    if versions is not None:
        sys.stderr.write('%s: the parts were made by different versions of ZANT: %s; merged '
                         'all the same, as their seals are of one format\n' % (PROGRAM, versions))
        sys.stderr.flush()
    output = AtomicOutput(output_path, files_of_the_run(directory, shards))
    try:
        # Every part is checked before any is written: standard output or a pipe takes
        # each byte as it is written, and cannot take back a part found changed after.
        spills = sum(check_part(part_path(directory, shard), seal)
                     for shard, seal in enumerate(seals))
        for shard in range(shards):
            copy_part(part_path(directory, shard), output.stream.write)
        output.commit(final_status=0)
        return shards, spills
    except BaseException:
        output.abandon()
        raise


def make_parser():
    parser = tool_parser(
        PROGRAM,
        'Merges the parts DIR/part-K.jsonl of a run split into shards (zant-slurm, or '
        'zant-map --shard K/N) into one file in the run\'s order, the same as one zant-map '
        'run on the same inputs.',
        exit_statuses=output_tool_exit_statuses())
    parser.add_argument('directory', metavar='DIR', type=nonempty_name,
                        help='the folder of the parts')
    parser.add_argument('--output', metavar='FILE', required=True, type=nonempty_name,
                        help='the merged run, or - for standard output; a file appears '
                             'whole or not at all')
    parser.add_argument('--shards', metavar='N', type=whole_number(1),
                        help='the number of shards; required where DIR has no %s '
                             '(parts made by zant-map --shard K/N)' % RECORD_NAME)
    add_version_option(parser)
    return parser


def _main(argv):
    arguments = make_parser().parse_args(argv)
    shards, spills = merge(arguments.directory, arguments.output, arguments.shards)
    sys.stderr.write('%s: %s, %s, written to %s\n'
                     % (PROGRAM, counted(shards, 'part'), counted(spills, 'spill'),
                        'standard output'
                        if arguments.output == '-' else arguments.output))


def main(argv=None):
    return run_tool(PROGRAM, _main, argv)


if __name__ == '__main__':
    sys.exit(main())
