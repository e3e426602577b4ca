"""bin/zant-map's mappers: chains of --mapper, names of no mapper, modules that cannot
be imported, and mappers that exit, fail or fork."""
from __future__ import print_function

import json
import os
import signal
import subprocess
import threading
import unittest

from zant_map_support import (HANG_SECONDS, UNDER_ASAN, ZANT_MAP, Directory,
                               DirectoryWithModules, RunUnderWay, marked_processes,
                               run_zant_map, start_marked, stop_marked, wait_until)


class MapperChains(DirectoryWithModules):
    """--mapper MODULE.CLASS, repeated: every mapper born with the datacards, each handed
    what the one before returned; a name of no mapper refused before any work."""

    def setUp(self):
        DirectoryWithModules.setUp(self)
        for name in ('chain_mappers', 'broken_mapper'):
            self.add_module(name)
        self.cards = self.path('cards.json')
        with open(self.cards, 'w') as cards:
            cards.write('{"tag": "t"}')

    def run_chain(self, args):
        process = subprocess.Popen([ZANT_MAP] + args, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=self.environment)
        out, err = process.communicate()
        return process.returncode, out, err

    def test_each_mapper_gets_what_the_one_before_returned(self):
        status, reference, reference_err = run_zant_map([self.run_path])
        self.assertEqual(0, status, reference_err)
        chain = ['--mapper', 'ZANT.MapCppReconSetup', '--mapper', 'chain_mappers.Tagging',
                 '--mapper', 'chain_mappers.Tagging', '--datacards', self.cards]
        outputs = []
        for workers in ('1', '3'):
            status, out, err = self.run_chain(chain + ['--workers', workers, self.run_path])
            self.assertEqual(0, status, err)
            # The summary's figures are those of the last mapper's results.
            self.assertEqual(reference_err.split(b', ')[:4], err.split(b', ')[:4], workers)
            outputs.append(out)
        self.assertEqual(outputs[0], outputs[1], 'with 3 workers')
        lines = outputs[0].splitlines()
        self.assertEqual(len(reference.splitlines()), len(lines))
        for number, (alone, chained) in enumerate(zip(reference.splitlines(), lines)):
            expected = dict(json.loads(alone), tags=['t:ZANT::Data', 't:ZANT::Data'])
            self.assertEqual(expected, json.loads(chained), 'line %d' % number)
        # Named, the default mapper gives what it gives unnamed.
        status, out, err = self.run_chain(['--quiet', '--mapper', 'ZANT.MapCppReconSetup',
                                           self.run_path])
        self.assertEqual((0, reference), (status, out), err)

    def test_a_mapper_that_refuses_the_datacards_ends_the_run(self):
        # The same message with workers and without.
        for workers, start in (('1', 'cannot start the mapper Refusing: '),
                               ('2', 'cannot start the mapper Refusing: ')):
            target = self.path('out.jsonl')
            status, out, err = self.run_chain(
                ['--mapper', 'ZANT.MapCppReconSetup', '--mapper', 'chain_mappers.Refusing',
                 '--datacards', self.cards, '--workers', workers, '--output', target,
                 self.run_path])
            self.assertEqual((1, b''), (status, out), err)
            self.assert_one_line(start + 'ValueError: refuses {"tag": "t"}', err, workers)
            self.assertFalse(os.path.exists(target), workers)

    def test_a_name_of_no_mapper_is_a_usage_error_before_any_work(self):
        import ZANT
        known = "; the package's mappers: " + ', '.join('ZANT.' + name
                                                        for name in ZANT.mappers())
        cases = [
            # (the --mapper arguments, the message's start after "zant-map: --mapper ")
            (['MapCppReconSetup'], "'MapCppReconSetup': expected MODULE.CLASS"),
            (['ZANT..MapCppReconSetup'], "'ZANT..MapCppReconSetup': expected MODULE.CLASS"),
            (['.chain_mappers.Tagging'], "'.chain_mappers.Tagging': expected MODULE.CLASS"),
            (['no_such_module.Mapper'], "'no_such_module.Mapper': cannot import "
                                        "no_such_module ("),
            (['broken_mapper.Mapper'], "'broken_mapper.Mapper': cannot import broken_mapper "
                                       "(RuntimeError: broken on purpose, on two lines)"),
            (['ZANT.MapCppReconSetup', 'ZANT.NoSuchMapper'],
             "'ZANT.NoSuchMapper': ZANT has no NoSuchMapper" + known),
            (['ZANT.converter'], "'ZANT.converter': a module, not a mapper type" + known),
            (['json.dumps'], "'json.dumps': a function, not a mapper type" + known),
            (['chain_mappers.NoProcess'],
             "'chain_mappers.NoProcess': a type without process, not a mapper" + known),
        ]
        before = self.names_left()
        for names, message in cases:
            args = sum((['--mapper', name] for name in names), [])
            # Checked before the datacards, the output and the inputs, which all fail.
            status, out, err = self.run_chain(
                args + ['--workers', '2', '--datacards', self.path('none.json'),
                        '--output', self.path('out.jsonl'), self.run_path, '/no/such/input'])
            self.assertEqual((2, b''), (status, out), '%s: %r' % (names, err))
            self.assert_one_line('--mapper ' + message, err, names)
            self.assertEqual(before, self.names_left(), names)


class BrokenMapperModule(Directory):
    """A mapper module beside the package that cannot be imported (an empty file, like a
    module left by another build) is named where it is asked for and nowhere else."""

    def test_only_a_run_that_asks_for_it_fails(self):
        folder = self.path('python')
        os.makedirs(os.path.join(folder, 'ZANT'))
        open(os.path.join(folder, 'ZANT', '__init__.py'), 'w').close()
        open(os.path.join(folder, '_MapCppBroken.so'), 'w').close()
        environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [os.environ['PYTHONPATH']] * ('PYTHONPATH' in os.environ) + [folder]))
        status, reference, err = run_zant_map(['--quiet', self.run_path])
        self.assertEqual(0, status, err)

        def run(args):
            process = subprocess.Popen([ZANT_MAP] + args, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, env=environment)
            out, err = process.communicate()
            return process.returncode, out, err

        status, out, err = run(['--version'])
        self.assertEqual((0, b''), (status, err), out)
        self.assertTrue(out.startswith(b'zant-map '), out)
        for workers in ('1', '2'):
            self.assertEqual((0, reference, b''),
                             run(['--quiet', '--workers', workers, self.run_path]), workers)
            status, out, err = run(['--workers', workers, '--mapper', 'ZANT.MapCppBroken',
                                    self.run_path])
            self.assertEqual((1, b''), (status, out), err)
            self.assert_one_line("--mapper 'ZANT.MapCppBroken': cannot import the mapper "
                                 "module _MapCppBroken (ImportError: ", err, workers)
            self.assertIn(b'_MapCppBroken.so', err, workers)


class MappersInTheRunsWay(RunUnderWay):
    """Mappers that exit, fork or fail in their own ways: each run ends as its cause
    says, in one line, and leaves neither a process nor a file behind."""

    def run_to_its_end(self, args):
        """(status, standard output, standard error, the run's processes left) of
        bin/zant-map args."""
        process, mark = start_marked(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=self.environment)
        try:
            out, err = process.communicate()
            return process.returncode, out, err, marked_processes(mark)
        finally:
            stop_marked(mark)

    def test_a_mapper_that_exits_or_fails(self):
        self.add_module('misbehaving')
        self.add_module('exits_at_import')
        on_line_8 = 'cannot map the spill on line 8 of %s: the mapper InProcess failed: ' % (
            self.run_path)
        crashed_on_line_8 = on_line_8.replace(' failed: ', ' crashed with ')
        returned_on_line_1 = ('cannot map the spill on line 1 of %s: the mapper AtTheFirstSpill '
                              'returned %%s, which is no spill (' % self.run_path)
        cases = [
            # (the mapper, its datacards, the status, the message)
            ('misbehaving.InProcess', {'exit': 0}, 1, on_line_8 + 'SystemExit: 0'),
            # No Exception, but raised by the mapper, not by a stop of the run.
            ('misbehaving.InProcess', {'raise': 'KeyboardInterrupt'}, 1,
             on_line_8 + 'KeyboardInterrupt: KeyboardInterrupt'),
            ('misbehaving.InProcess', {'raise': 'GeneratorExit'}, 1,
             on_line_8 + 'GeneratorExit: GeneratorExit'),
            ('misbehaving.InBirth', {'raise': 'KeyboardInterrupt'}, 1,
             'cannot start the mapper InBirth: KeyboardInterrupt: KeyboardInterrupt'),
            ('misbehaving.InProcess', {'crash': 'SIGSEGV'}, 1, crashed_on_line_8 + 'SIGSEGV'),
            ('misbehaving.InProcess', {'crash': 'SIGABRT'}, 1, crashed_on_line_8 + 'SIGABRT'),
            ('misbehaving.InBirth', {'crash': 'SIGSEGV'}, 1,
             'the mapper InBirth crashed with SIGSEGV'),
            ('misbehaving.InDeath', {'crash': 'SIGBUS'}, 1,
             'the mapper InDeath crashed with SIGBUS'),
            # The last mapper's result is what is written: it must be a spill.
            (['misbehaving.AtTheFirstSpill'], {'return': None}, 1,
             returned_on_line_1 % 'None' + 'ValueError: PyObjectWrapper::lazy_unwrap: Could '
             'not parse PyObject as a valid data type)'),
            (['misbehaving.AtTheFirstSpill'], {'return': 5}, 1, returned_on_line_1 % '5 (int)'),
            ('misbehaving.InProcess', {'exit': 3}, 1, on_line_8 + 'SystemExit: 3'),
            ('misbehaving.InProcess', {'exit': None}, 1, on_line_8 + 'SystemExit'),
            ('misbehaving.InProcess', {'raise': 'on two\nlines'}, 1,
             on_line_8 + 'RuntimeError: on two lines'),
            ('misbehaving.InBirth', {'exit': 0}, 1,
             'cannot start the mapper InBirth: SystemExit: 0'),
            ('misbehaving.InBirth', {'raise': 'on two\nlines'}, 1,
             'cannot start the mapper InBirth: RuntimeError: on two lines'),
            ('misbehaving.InDeath', {'exit': 0}, 1, 'cannot end the mapper InDeath: SystemExit: 0'),
            ('misbehaving.InDeath', {'raise': 'death failed'}, 1,
             'cannot end the mapper InDeath: RuntimeError: death failed'),
            ('exits_at_import.Mapper', {}, 2,
             "--mapper 'exits_at_import.Mapper': cannot import exits_at_import (SystemExit: 0)"),
        ]
        if UNDER_ASAN:  # the sanitizer's own report of a fault is the one made
            cases = [case for case in cases if case[1].get('crash') not in ('SIGSEGV', 'SIGBUS')]
        cards = self.path('cards.json')
        target = self.path('out.jsonl')
        for mapper, datacards, status, message in cases:
            with open(cards, 'w') as stream:
                json.dump(datacards, stream)
            # The same ending with workers and without.
            for workers in ('1', '3'):
                case = '%s %r, %s workers' % (mapper, datacards, workers)
                # A mapper alone, or before the framework's; a list: the chain as it is.
                chain = mapper if isinstance(mapper, list) else [mapper, 'ZANT.MapCppReconSetup']
                ended, out, err, left = self.run_to_its_end(
                    ['--workers', workers] + ['--mapper=' + name for name in chain] +
                    ['--datacards', cards, '--output', target, self.run_path])
                self.assertEqual((status, b'', []), (ended, out, left), '%s: %r' % (case, err))
                self.assert_one_line(message, err, case)
                self.assertEqual(['cards.json', 'modules', 'run.jsonl'], self.names_left(), case)

    def test_a_crash_names_its_line_in_a_shard(self):
        # The lines before the shard are counted only once a message needs them: here,
        # as the process ends.
        self.add_module('misbehaving')
        with open(self.run_path, 'rb') as run:
            last = len(run.read().splitlines()) - 1
        at = last if last % 17 != 5 else last - 1  # the last well-formed spill
        cards = self.path('cards.json')
        with open(cards, 'w') as stream:
            json.dump({'crash': 'SIGABRT', 'at': at}, stream)
        for workers in ('1', '3'):
            ended, out, err, left = self.run_to_its_end(
                ['--workers', workers, '--shard', '1/2', '--mapper', 'misbehaving.InProcess',
                 '--mapper', 'ZANT.MapCppReconSetup', '--datacards', cards,
                 '--output', self.path('part.jsonl'), self.run_path])
            self.assertEqual((1, b'', []), (ended, out, left), err)
            self.assert_one_line('cannot map the spill on line %d of %s: the mapper InProcess '
                                 'crashed with SIGABRT' % (at + 1, self.run_path), err, workers)
            self.assertEqual(['cards.json', 'modules', 'run.jsonl'], self.names_left())

    def test_a_mapper_that_forks(self):
        # The child that comes back into the driver ends there: each spill is read once
        # and written once, by the driver.
        self.add_module('misbehaving')
        self.add_module('forks_at_import')
        reference = self.reference()
        target = self.path('out.jsonl')
        with open(self.path('cards.json'), 'w') as stream:
            stream.write('{}')
        for mapper in ('misbehaving.Forking', 'misbehaving.ForkingAChildThatExits',
                       'forks_at_import.PassThrough'):
            for workers in ('1', '3'):
                for output in ('-', target):
                    case = '%s, %s workers, into %s' % (mapper, workers, output)
                    process, mark = start_marked(
                        ['--quiet', '--workers', workers, '--mapper', mapper, '--mapper',
                         'ZANT.MapCppReconSetup', '--datacards', self.path('cards.json'),
                         '--output', output, '-'],
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, env=self.environment)
                    try:
                        out, err = process.communicate(self.run_bytes)
                        left = wait_until(lambda: not marked_processes(mark), 5)
                    finally:
                        stop_marked(mark)
                    self.assertEqual((0, b'', True), (process.returncode, err, left),
                                     '%s: %r' % (case, err))
                    if output == target:
                        self.assertEqual(b'', out, case)
                        with open(target, 'rb') as stream:
                            out = stream.read()
                    self.assertEqual(reference, out, case)
                    self.assertEqual(['cards.json', 'modules'] + ['out.jsonl'] * (output == target)
                                     + ['run.jsonl'], self.names_left(), case)
                    if output == target:
                        os.unlink(target)


class UntidyMappers(RunUnderWay):
    """A mapper's leftovers: what it writes to standard output goes to the log, never among
    the results; a thread it leaves running does not keep the tool from ending, with the
    run's status, nor a stop signal from ending it."""

    def setUp(self):
        RunUnderWay.setUp(self)
        self.add_module('untidy')
        self.expected = self.reference()

    def run_untidy(self, mapper, args):
        """(status, output, log) of a run of the chain mapper, ZANT.MapCppReconSetup;
        one that has not ended within HANG_SECONDS is killed."""
        process, mark = start_marked(['--quiet', '--mapper', mapper,
                                      '--mapper', 'ZANT.MapCppReconSetup'] + args,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=self.environment)
        watchdog = threading.Timer(HANG_SECONDS, stop_marked, [mark])
        watchdog.start()
        try:
            out, err = process.communicate()
        finally:
            watchdog.cancel()
            stop_marked(mark)
        return process.returncode, out, err

    def test_what_a_mapper_prints_goes_to_the_log(self):
        for workers in ('1', '3'):
            for output in ([], ['--output', '-'], ['--output', '/dev/stdout']):
                case = '%s workers, %s' % (workers, output or 'standard output')
                status, out, err = self.run_untidy('untidy.Printing',
                                                   ['--workers', workers] + output +
                                                   [self.run_path])
                self.assertEqual(0, status, case)
                self.assertTrue(out == self.expected, '%s: not the results alone' % case)
                for said in (b'born', b'mapping', b'written to 1', b'dead'):
                    self.assertIn(said, err, case)

    def test_a_thread_left_running_does_not_hold_the_tool(self):
        target = self.path('out.jsonl')
        for workers in ('1', '3'):
            for args, status in ((['--output', target], 0), (['--fail-on-errors'], 3)):
                case = '%s workers, %s' % (workers, args)
                ended, out, err = self.run_untidy('untidy.LeavingAThread',
                                                  ['--workers', workers] + args +
                                                  [self.run_path])
                self.assertEqual(status, ended, '%s: %r' % (case, err))
        with open(target, 'rb') as written:
            self.assertEqual(self.expected, written.read())

    def test_a_stop_signal_ends_a_run_with_a_thread_left_running(self):
        self.add_module('slow_mapper')
        for workers in ('1', '3'):
            process, mark = start_marked(
                ['--quiet', '--workers', workers, '--mapper', 'untidy.LeavingAThread',
                 '--mapper', 'slow_mapper.Slow', '--mapper', 'ZANT.MapCppReconSetup', '-'],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                env=self.environment)
            try:
                process.stdin.write(self.run_bytes)
                process.stdin.flush()  # standard input stays open: the run waits for more
                self.assertTrue(process.stdout.readline(), workers)  # the run is under way
                os.kill(process.pid, signal.SIGTERM)
                self.assertTrue(wait_until(lambda: process.poll() is not None),
                                '%s workers: the run did not end' % workers)
            finally:
                stop_marked(mark)
            err = process.stderr.read()
            process.stdin.close()
            process.stdout.close()
            process.stderr.close()
            self.assertEqual((143, b'zant-map: stopped by signal 15\n'),
                             (process.returncode, err), workers)


if __name__ == '__main__':
    unittest.main()
