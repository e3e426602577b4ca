"""zant-merge: puts the parts of a sharded run back into the run's order.

Shard K of a run split N ways holds, in order, the spills whose line index i has
i mod N = K; so line i of the whole run is line i // N of part-(i mod N). The merge reads
the parts side by side, one line of each in turn, and so needs no field added to the
spills: its output is, byte for byte, what one zant-map run on the same inputs writes.
The output file appears whole or not at all.

Nothing is guessed. Every part must be the one zant-map sealed (see ZANT.shards): of
this run and this shard, made from the same inputs as the others, and of its size, line
count and SHA-256. In a folder that zant-slurm made, its record zant-slurm.json gives the
run, the number of shards and the digests of the inputs; elsewhere (parts made by
zant-map --shard K/N --output by hand) --shards N is required, and part-0's seal gives the
run that every other part must be of. What the parts themselves show is checked too: all
N are there and no more, their lengths fit the split (each holds as many lines as part-0
or one fewer, and none more than a part before it), and none ends inside a line.
"""
from __future__ import absolute_import, division, print_function

import hashlib
import os
import resource
import sys

from .atomic_output import AtomicOutput
from .cli import (ToolError, UsageError, add_version_option, cause, counted,
                  output_tool_exit_statuses, run_tool, tool_parser, whole_number)
from .shards import (RECORD_NAME, few, first_part_identity, found_parts, log_path, part_name,
                     part_path, read_record, read_seal, record_identity, seal_path,
                     seal_problem)

PROGRAM = 'zant-merge'


class Part(object):
    """One part read line by line, with its line count and SHA-256 so far."""

    def __init__(self, path, seal):
        self.path = path
        self.seal = seal
        self.lines = 0
        self._hash = hashlib.sha256()
        try:
            self._stream = open(path, 'rb')
        except (IOError, OSError) as error:
            raise ToolError('cannot read %s: %s' % (path, cause(error)))

    def readline(self):
        line = self._stream.readline()
        if line:
            self._hash.update(line)
            self.lines += 1
        return line

    def rest(self):
        """The count of the lines not read yet, which it reads."""
        return sum(1 for _ in iter(self.readline, b''))

    def check_seal(self):
        if self.seal is None:
            return
        if self.lines != self.seal.get('lines'):
            raise ToolError('%s holds %d lines, its task wrote %s: it was changed since'
                            % (self.path, self.lines, self.seal.get('lines')))
        if self._hash.hexdigest() != self.seal.get('sha256'):
            raise ToolError('%s is not the part its task wrote (its SHA-256 differs from '
                            'its seal): it was changed or replaced since' % self.path)

    def close(self):
        self._stream.close()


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


def allow_open_files(count):
    """Raises the soft limit of open files, where that is needed and allowed."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = count + 16
    if soft != resource.RLIM_INFINITY and soft < wanted:
        if hard != resource.RLIM_INFINITY:
            wanted = min(wanted, hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))


def interleave(parts, write):
    """Writes line i of the run from part i mod N; the number of lines written."""
    ended = False
    while not ended:
        for part in parts:
            line = part.readline()
            if not line:
                ended = True
                break
            if not line.endswith(b'\n'):
                raise ToolError('%s ends in the middle of a line: it is incomplete'
                                % part.path)
            if line == b'\n':
                raise ToolError('%s has an empty line (line %d): zant-map writes none'
                                % (part.path, part.lines))
            write(line)
    # The first part to run out ends the run: every part must be at its end now.
    written = [part.lines for part in parts]
    remaining = [part.rest() for part in parts]
    if any(remaining):
        lengths = few('%s %d' % (os.path.basename(part.path), part.lines) for part in parts)
        raise ToolError('the parts do not fit one run split %d ways (lines: %s): each holds '
                        'as many lines as part-0 or one fewer, and none more than a part '
                        'before it; one is incomplete or comes from another run'
                        % (len(parts), lengths))
    for part in parts:
        part.check_seal()
    return sum(written)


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
    output = AtomicOutput(output_path, files_of_the_run(directory, shards))
    allow_open_files(shards)
    parts = []
    try:
        for shard, seal in enumerate(seals):
            parts.append(Part(part_path(directory, shard), seal))
        spills = interleave(parts, output.stream.write)
        output.commit(final_status=0)
        return shards, spills
    except BaseException:
        output.abandon()
        raise
    finally:
        for part in parts:
            part.close()


def make_parser():
    parser = tool_parser(
        PROGRAM,
        'Merges the parts DIR/part-K.jsonl of a run split into shards (zant-slurm, or '
        'zant-map --shard K/N) into one file in the run\'s order, the same as one zant-map '
        'run on the same inputs.',
        exit_statuses=output_tool_exit_statuses())
    parser.add_argument('directory', metavar='DIR', help='the folder of the parts')
    parser.add_argument('--output', metavar='FILE', required=True,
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
