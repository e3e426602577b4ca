"""The commands of README.md and docs/ run as written, after the two set-up commands.

Every fenced block without a language (or marked sh) is a command block, and each is run
unless the line before it says why not: `<!-- doc-test: skip: REASON -->` (a cluster, a
long build). A block with a language is no command: `text` for what a command prints, and
`<!-- doc-test: file NAME -->` before one writes it as the file NAME where the commands
are, for the next blocks to use. Python sessions (lines from `>>>` on, after the command
that starts the interpreter) are run by doctest under that command and must print what
they show.

The blocks of one document run in turn, as one shell script (so that a `cd` holds for the
blocks after it), in a folder that stands for a fresh checkout with its build (links to
the sources, `build` the build under test) and with a home folder of its own; the
documents run in reading order (README.md first: its install is what the others build
on). The search path holds no pyenv folder, as on a machine where pyenv's interpreters are
not on PATH.
"""
from __future__ import print_function

import glob
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
BUILD = os.environ.get('ZANT_DOCS_BUILD_DIR', os.path.join(SOURCE, 'build'))
# README.md first, and the pages in the order that each builds on the one before.
FIRST_DOCUMENTS = ('README.md', 'docs/tools.md', 'docs/writing-a-mapper.md')
SHELL_LANGUAGES = ('', 'sh')
MARKER = re.compile(r'^<!-- doc-test: (skip: (?P<reason>.+)|file (?P<file>\S+)) -->$')
FENCE = re.compile(r'^```(?P<language>\S*)\s*$')
PROMPT = '>>>'
# The set-up commands: the test runs after them, and within the second.
SET_UP = re.compile(r'(^|[\s/])tools/run-(tests|example)\b')


class Block(object):
    """A fenced block: where it starts, its language, its lines, and its marker."""

    def __init__(self, document, line, language, lines, marker):
        self.where = '%s:%d' % (document, line)
        self.language = language
        self.lines = lines
        self.skip_reason = marker.group('reason') if marker else None
        self.file_name = marker.group('file') if marker else None

    def is_command(self):
        return self.language in SHELL_LANGUAGES


def blocks_of(document):
    """The fenced blocks of a document (its path from the checkout's root), in order."""
    with open(os.path.join(SOURCE, document)) as text:
        lines = text.read().splitlines()
    found = []
    number = 0
    while number < len(lines):
        fence = FENCE.match(lines[number])
        if not fence:
            number += 1
            continue
        end = number + 1
        while end < len(lines) and lines[end].rstrip() != '```':
            end += 1
        before = lines[number - 1].strip() if number else ''
        found.append(Block(document, number + 1, fence.group('language'),
                           lines[number + 1:end], MARKER.match(before)))
        number = end + 1
    return found


def documents():
    every = ['README.md'] + sorted(os.path.relpath(path, SOURCE)
                                   for path in glob.glob(os.path.join(SOURCE, 'docs', '*.md')))
    return list(FIRST_DOCUMENTS) + [name for name in every if name not in FIRST_DOCUMENTS]


def _heredoc(path, lines):
    return ["cat > %s <<'DOC_TEST_EOF'" % path] + lines + ['DOC_TEST_EOF']


def script_of(blocks, scratch):
    """The shell script that runs a document's blocks in turn; each says where it is on
    standard error first, so that a failure is named by its block."""
    script = ['set -euo pipefail']
    for index, block in enumerate(blocks):
        if block.file_name:
            script += _heredoc(block.file_name, block.lines)
            continue
        if not block.is_command() or block.skip_reason:
            continue
        if any(SET_UP.search(line) for line in block.lines):
            raise AssertionError('%s: the set-up commands run before this test, not in it: '
                                 'mark the block "skip"' % block.where)
        script.append('echo "doc-test: the block at %s" >&2' % block.where)
        prompts = [n for n, line in enumerate(block.lines) if line.startswith(PROMPT)]
        if not prompts:
            script += block.lines
            continue
        # The command that starts the interpreter, and doctest on the session under it.
        commands, session = block.lines[:prompts[0]], block.lines[prompts[0]:]
        session_file = os.path.join(scratch, 'session-%d.txt' % index)
        script += _heredoc(session_file, session)
        script += commands[:-1] + ['%s -m doctest %s' % (commands[-1], session_file)]
    return '\n'.join(script) + '\n'


def fresh_machine_environment(home):
    """The environment of a new user's shell: no pyenv on the path, none of the test run's
    settings."""
    environment = dict((name, value) for name, value in os.environ.items()
                       if name not in ('LD_PRELOAD', 'PYTHONPATH', 'ZANT_PYTHON',
                                       'ZANT_BUILD_DIR', 'ZANT_LOG_LEVEL', 'PYENV_VERSION'))
    environment['PATH'] = os.pathsep.join(
        folder for folder in environment.get('PATH', '').split(os.pathsep)
        if folder and '.pyenv' not in folder.split(os.sep))
    environment['HOME'] = home
    environment['PYTHONDONTWRITEBYTECODE'] = '1'
    return environment


def make_checkout(folder):
    """folder made into a checkout with its build: links to the sources' entries, bin/
    copied (its tools find the build beside their real folder), build/ the build under
    test."""
    for name in os.listdir(SOURCE):
        if name.startswith('build') or name.startswith('.'):
            continue
        path = os.path.join(SOURCE, name)
        if name == 'bin':
            shutil.copytree(path, os.path.join(folder, name), symlinks=True)
        else:
            os.symlink(path, os.path.join(folder, name))
    os.symlink(BUILD, os.path.join(folder, 'build'))


class DocumentCommands(unittest.TestCase):

    def test_every_marker_is_read_as_meant(self):
        # A marker the test does not read would leave its block run, or unwritten.
        for document in documents():
            with open(os.path.join(SOURCE, document)) as text:
                lines = text.read().splitlines()
            for number, line in enumerate(lines):
                if not line.strip().startswith('<!-- doc-test'):
                    continue
                where = '%s:%d' % (document, number + 1)
                marker = MARKER.match(line.strip())
                self.assertTrue(marker, '%s: not a marker: %s' % (where, line))
                fence = FENCE.match(lines[number + 1]) if number + 1 < len(lines) else None
                self.assertTrue(fence, '%s: no block follows the marker' % where)
                is_command = fence.group('language') in SHELL_LANGUAGES
                self.assertEqual(bool(marker.group('reason')), is_command,
                                 '%s: a command block is left out, a file is written' % where)

    def test_the_commands_run_as_written(self):
        top = tempfile.mkdtemp(prefix='zant-doc-test-')
        try:
            checkout, home, scratch = [os.path.join(top, name)
                                       for name in ('checkout', 'home', 'scratch')]
            for folder in (checkout, home, scratch):
                os.mkdir(folder)
            make_checkout(checkout)
            environment = fresh_machine_environment(home)
            left_out, seconds = [], []
            for document in documents():
                blocks = blocks_of(document)
                left_out += ['%s (%s)' % (block.where, block.skip_reason)
                             for block in blocks if block.skip_reason]
                start = time.time()
                process = subprocess.Popen(['bash', '-c', script_of(blocks, scratch)],
                                           cwd=checkout, env=environment,
                                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                out = process.communicate()[0].decode('utf-8', 'replace')
                self.assertEqual(0, process.returncode, '%s failed:\n%s' % (document, out))
                seconds.append('%s %.1f s' % (document, time.time() - start))
            print('\nrun: %s\nleft out, each as its document says:\n  %s'
                  % (', '.join(seconds), '\n  '.join(left_out)))
        finally:
            shutil.rmtree(top)


if __name__ == '__main__':
    unittest.main()
