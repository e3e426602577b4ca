"""bin/zant-map's job report (--report FILE, and a sealed part's beside its seal) and
--timing: the report's figures are the summary's, each mapper's times are summed over
the processes, a run that fails or is stopped reports its status and its last line, and a
report that cannot be written fails the run before any work."""
from __future__ import print_function

import gzip
import hashlib
import json
import os
import re
import signal
import subprocess

from zant_map_support import (DirectoryWithModules, ZANT_MAP, end_of, start_marked,
                               stop_marked, wait_until)

ISO_UTC = re.compile(r'\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\Z')
# The mappers' part of a --timing summary: 'NAME P% (S s)', one after another.
TIMING = re.compile(r'([A-Za-z_]\w*) (\d+)% \((\d+\.\d\d) s\)')
SLEEPING_SECONDS = 0.004


class Reports(DirectoryWithModules):

    SPILLS = 60

    def setUp(self):
        DirectoryWithModules.setUp(self)
        for name in ('sleeping', 'misbehaving'):
            self.add_module(name)
        self.environment['SLEEPING_SECONDS'] = str(SLEEPING_SECONDS)
        self.report_path = self.path('report.json')

    def zant_map(self, args, stdin_bytes=None):
        process = subprocess.Popen([ZANT_MAP] + args, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=self.environment)
        out, err = process.communicate(stdin_bytes)
        return process.returncode, out, err.decode('utf-8', 'replace')

    def files_open(self, pid):
        """How many files in the test's folder the process holds open."""
        found = 0
        for name in os.listdir('/proc/%d/fd' % pid):
            try:
                found += os.readlink('/proc/%d/fd/%s' % (pid, name)).startswith(
                    self.directory + os.sep)
            except OSError:
                pass  # closed meanwhile
        return found

    def report(self, path=None):
        with open(path or self.report_path, 'rb') as stream:
            return json.loads(stream.read().decode('utf-8'))

    def assert_ends_as_reported(self, status, err, report, case):
        """The report's status is the run's, its message the run's last line."""
        lines = err.splitlines()
        self.assertEqual(status, report['status'], case)
        self.assertTrue(lines and lines[-1].startswith('zant-map: '), '%s: %r' % (case, err))
        self.assertEqual(lines[-1][len('zant-map: '):], report['message'], case)

    def test_the_report_says_what_the_run_read_and_did_as_its_summary_counts_it(self):
        cards = self.path('cards.json')
        with open(cards, 'w') as stream:
            stream.write('{"tag": "t"}')
        with open(cards, 'rb') as stream:
            cards_sha256 = hashlib.sha256(stream.read()).hexdigest()
        for workers in ('1', '3'):
            status, _, err = self.zant_map(['--workers', workers, '--datacards', cards,
                                            '--report', self.report_path,
                                            '--output', self.path('out.jsonl'), self.run_path])
            self.assertEqual(0, status, err)
            report = self.report()
            self.assert_ends_as_reported(0, err, report, workers)
            self.assertEqual('zant-job-report/1', report['format'], workers)
            for key in ('start', 'end'):
                self.assertTrue(ISO_UTC.match(report[key]), '%s: %s' % (workers, report[key]))
            self.assertLessEqual(report['start'], report['end'])
            self.assertEqual(os.uname()[1], report['host'])
            self.assertEqual([{'name': self.run_path, 'stored_bytes': len(self.run_bytes),
                               'sha256': None}], report['inputs'], workers)
            self.assertEqual({'name': cards, 'sha256': cards_sha256}, report['datacards'])
            self.assertEqual(['ZANT.MapCppReconSetup'],
                             [mapper['name'] for mapper in report['mappers']])
            # The summary's figures, each of them.
            figures = re.match(r'zant-map: (\d+) spills, (\d+) physics spills, (\d+) recon '
                               r'events made, (\d+) spills with error entries', err).groups()
            counts = report['counts']
            self.assertEqual([int(figure) for figure in figures],
                             [counts['spills'], counts['physics_spills'],
                              counts['recon_events'], counts['spills_with_errors']], workers)
            self.assertEqual(0, counts['spills_that_came_with_errors'])
            self.assertEqual(self.SPILLS, counts['spills'])
            self.assertGreater(report['peak_bytes'], 1 << 20)
            if workers == '1':
                self.assertEqual((0, 0, None), (report['workers'], report['most_workers'],
                                                report['worker_peak_bytes']))
            else:
                self.assertEqual(3, report['most_workers'])
                self.assertTrue(1 <= report['workers'] <= 3, report['workers'])
                self.assertGreater(report['worker_peak_bytes'], 1 << 20)
            self.assertNotIn('part', report)
            self.assertEqual(['cards.json', 'modules', 'out.jsonl', 'report.json',
                              'run.jsonl'], self.names_left(), workers)

    def test_each_mappers_times_are_summed_over_the_processes_and_timing_shows_their_shares(self):
        chain = ['--mapper', 'ZANT.MapCppReconSetup', '--mapper', 'sleeping.Sleeping']
        least = self.SPILLS * SLEEPING_SECONDS  # what the sleeping mapper takes at least
        for workers in ('1', '3'):
            status, _, err = self.zant_map(chain + ['--workers', workers, '--timing',
                                                    '--report', self.report_path,
                                                    '--output', os.devnull, self.run_path])
            self.assertEqual(0, status, err)
            report = self.report()
            self.assert_ends_as_reported(0, err, report, workers)
            recon, sleeping = report['mappers']
            self.assertEqual('sleeping.Sleeping', sleeping['name'])
            # However the spills were shared among the workers, every call is counted once.
            self.assertGreaterEqual(sleeping['wall_seconds'], least, workers)
            self.assertLess(sleeping['cpu_seconds'], sleeping['wall_seconds'], workers)
            self.assertGreater(recon['wall_seconds'], 0, workers)
            self.assertGreater(recon['cpu_seconds'], 0, workers)
            self.assertLessEqual(recon['wall_seconds'] + sleeping['wall_seconds'],
                                 report['mapping_wall_seconds'], workers)
            # --timing: the summary stays one line, the mappers' shares of the chain's
            # time after its rate, as the report has them.
            lines = err.splitlines()
            self.assertEqual(1, len(lines), err)
            head, _, timing = lines[0].partition(' spills/s; ')
            self.assertTrue(head and timing, err)
            shown = TIMING.findall(timing)
            self.assertEqual(', '.join('%s %s%% (%s s)' % each for each in shown), timing)
            expected = [(name, '%.0f' % (100 * mapper['wall_seconds'] /
                                         report['mapping_wall_seconds']),
                         '%.2f' % mapper['wall_seconds'])
                        for name, mapper in zip(('MapCppReconSetup', 'Sleeping'),
                                                report['mappers'])]
            for (name, share, seconds), (want_name, want_share, want_seconds) in zip(
                    shown, expected):
                self.assertEqual((want_name, want_seconds), (name, seconds), err)
                # The line's share is rounded from the unrounded times.
                self.assertLessEqual(abs(int(share) - int(want_share)), 1, err)
        # Neither asked: no times, and the summary as ever.
        status, _, err = self.zant_map(chain + ['--output', os.devnull, self.run_path])
        self.assertEqual(0, status, err)
        self.assertNotIn(';', err)
        self.assertTrue(err.rstrip().endswith(' spills/s'), err)
        # --timing alone: the line, and no report.
        os.unlink(self.report_path)
        status, _, err = self.zant_map(chain + ['--timing', '--output', os.devnull,
                                                self.run_path])
        self.assertEqual(0, status, err)
        self.assertEqual(['MapCppReconSetup', 'Sleeping'],
                         [name for name, _, _ in TIMING.findall(err)])
        self.assertFalse(os.path.exists(self.report_path))

    def test_a_run_that_fails_reports_its_status_and_its_last_line(self):
        cards = self.path('cards.json')
        with open(cards, 'w') as stream:
            stream.write('{"raise": "no spill for me"}')
        missing = self.path('missing.jsonl')
        cases = [
            # (case, arguments, status, the message's start, or a pattern of it)
            ('an input missing', [self.run_path, missing], 1, 'cannot read ' + missing),
            ('datacards that are no JSON', ['--datacards', self.run_path, self.run_path], 1,
             'cannot use the datacards'),
            ('a mapper that fails', ['--mapper', 'misbehaving.AtTheFirstSpill', '--datacards',
                                     cards, self.run_path], 1,
             'cannot map the spill on line 1 of %s: the mapper AtTheFirstSpill failed: '
             'RuntimeError: no spill for me' % self.run_path),
            ('a mapper that fails in its birth', ['--mapper', 'misbehaving.InBirth',
                                                  '--datacards', cards, self.run_path], 1,
             'cannot start the mapper InBirth'),
            ('a name of no mapper', ['--mapper', 'no_such.Mapper', self.run_path], 2,
             "--mapper 'no_such.Mapper': cannot import no_such"),
            ('spills given error entries, with --fail-on-errors',
             ['--fail-on-errors', self.run_path], 3,
             re.compile(r'\d+ of 60 spills were given error entries, on lines 6, ')),
        ]
        for workers in ('1', '3'):
            for case, args, status, message in cases:
                case = '%s, %s worker(s)' % (case, workers)
                ended, _, err = self.zant_map(['--workers', workers, '--report',
                                               self.report_path,
                                               '--output', self.path('out.jsonl')] + args)
                self.assertEqual(status, ended, '%s: %s' % (case, err))
                report = self.report()
                self.assert_ends_as_reported(status, err, report, case)
                pattern = message if hasattr(message, 'match') else re.compile(
                    re.escape(message))
                self.assertTrue(pattern.match(report['message']),
                                '%s: %s' % (case, report['message']))
                self.assertEqual(os.path.exists(self.path('out.jsonl')), status == 3, case)
                if case.startswith('a mapper that fails,'):
                    # The driver's own calls are counted to the failure; a worker that
                    # failed tells none, and no sum is given that lacks some.
                    self.assertEqual(workers == '3',
                                     report['mappers'][0]['wall_seconds'] is None, case)
                os.unlink(self.report_path)
                if status == 3:
                    os.unlink(self.path('out.jsonl'))
        # The report of an input missing names it, with no size.
        self.zant_map(['--report', self.report_path, self.run_path, missing])
        self.assertEqual([len(self.run_bytes), None],
                         [each['stored_bytes'] for each in self.report()['inputs']])

    def test_a_run_stopped_by_a_signal_reports_it(self):
        cases = [(signal.SIGINT, 130, 'interrupted'),
                 (signal.SIGTERM, 143, 'stopped by signal 15'),
                 (signal.SIGHUP, 129, 'stopped by signal 1')]
        for workers in ('1', '3'):
            for number, status, message in cases:
                case = 'signal %d, %s worker(s)' % (number, workers)
                process, mark = start_marked(
                    ['--workers', workers, '--report', self.report_path,
                     '--output', self.path('out.jsonl'), '-'],
                    stdin=subprocess.PIPE, stderr=subprocess.PIPE, env=self.environment)
                try:
                    # The input stays open: the run is under way, waiting for more spills,
                    # with its report and its output open.
                    process.stdin.write(self.run_bytes)
                    process.stdin.flush()
                    self.assertTrue(wait_until(lambda: self.files_open(process.pid) == 2), case)
                    os.kill(process.pid, number)
                    ended, left = end_of(process, mark)
                    err = process.stderr.read().decode('utf-8', 'replace')
                finally:
                    stop_marked(mark)
                    process.stdin.close()
                self.assertEqual((status, []), (ended, left), '%s: %r' % (case, err))
                report = self.report()
                self.assertEqual((status, message), (report['status'], report['message']),
                                 case)
                self.assertEqual(['modules', 'report.json', 'run.jsonl'], self.names_left(),
                                 case)
                os.unlink(self.report_path)

    def test_a_report_that_cannot_be_written_fails_the_run_before_any_work(self):
        os.mkdir(self.path('folder'))
        cases = [
            # (case, --report, --output, the message)
            ('its folder missing', self.path('none/report.json'), self.path('out.jsonl'),
             'cannot write %s: the folder %s does not exist'
             % (self.path('none/report.json'), self.path('none'))),
            ('a folder', self.path('folder'), self.path('out.jsonl'),
             'cannot write %s: it is a directory' % self.path('folder')),
            ('an input', self.run_path, self.path('out.jsonl'),
             'cannot write %s: it is one of the inputs' % self.run_path),
            ('the output', self.path('out.jsonl'), self.path('out.jsonl'),
             '--report %s: the run writes its output there' % self.path('out.jsonl')),
            ('the output, by another name', self.path('folder/../out.jsonl'),
             self.path('out.jsonl'),
             '--report %s: the run writes its output there' % self.path('folder/../out.jsonl')),
            ('standard output, where the results go', '-', '-',
             '--report -: the run writes its output there'),
            ('standard output by another name', '/dev/stdout', '-',
             '--report /dev/stdout: the run writes its output there'),
        ]
        before = self.names_left()
        for case, report, output, message in cases:
            # Before the mappers are born, the inputs read and the output opened: the birth
            # fails, an input is missing, and the output's folder too.
            status, out, err = self.zant_map(
                ['--mapper', 'misbehaving.InBirth', '--datacards', self.path('none.json'),
                 '--report', report, '--output', output, self.run_path,
                 self.path('missing.jsonl')])
            self.assertEqual((1 + (message.startswith('--report')), b''), (status, out),
                             '%s: %s' % (case, err))
            self.assertEqual(['zant-map: ' + message], err.splitlines(), case)
            self.assertEqual(before, self.names_left(), case)
            self.assertEqual([], os.listdir(self.path('folder')), case)


class PartReports(DirectoryWithModules):
    """A sealed part's report, beside its seal: written by every run of the part, however
    it ends, and never one of an earlier run left there."""

    SPILLS = 200

    def setUp(self):
        DirectoryWithModules.setUp(self)
        self.add_module('misbehaving')
        self.gzip_path = self.path('run.jsonl.gz')
        with open(self.gzip_path, 'wb') as raw:
            with gzip.GzipFile(fileobj=raw, mode='wb') as stream:
                stream.write(self.run_bytes)
        self.part = self.path('part-1.jsonl')

    def zant_map(self, args):
        process = subprocess.Popen([ZANT_MAP] + args, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=self.environment)
        out, err = process.communicate()
        return process.returncode, out, err.decode('utf-8', 'replace')

    def read(self, path):
        with open(path, 'rb') as stream:
            return json.loads(stream.read().decode('utf-8'))

    def test_a_sealed_part_reports_beside_its_seal(self):
        with open(self.gzip_path, 'rb') as stream:
            gzip_sha256 = hashlib.sha256(stream.read()).hexdigest()
        also = self.path('also.json')
        for workers in ('1', '3'):
            status, _, err = self.zant_map(['--shard', '1/3', '--run', 'r1', '--workers',
                                            workers, '--report', also, '--output', self.part,
                                            self.run_path, self.gzip_path])
            self.assertEqual(0, status, err)
            report = self.read(self.part + '.report.json')
            self.assertEqual(report, self.read(also), workers)
            seal = self.read(self.part + '.done')
            self.assertEqual({'run': 'r1', 'shard': 1, 'shards': 3}, report['part'])
            self.assertEqual(seal['lines'], report['counts']['spills'], workers)
            # The digest that the part computes anyway: the stream's, not the file's
            # read in its share.
            self.assertEqual([None, gzip_sha256],
                             [each['sha256'] for each in report['inputs']], workers)
            self.assertEqual([each['sha256'] for each in seal['inputs']],
                             [each['sha256'] for each in report['inputs']], workers)
            self.assertEqual([each['stored_bytes'] for each in seal['inputs']],
                             [each['stored_bytes'] for each in report['inputs']], workers)
            self.assertIsNotNone(report['mappers'][0]['wall_seconds'], workers)
        # Unasked (no --report, no --timing), the part's report has no mappers' times,
        # which cost a chain of quick mappers some per cent.
        status, _, err = self.zant_map(['--quiet', '--shard', '1/3', '--output', self.part,
                                        self.run_path, self.gzip_path])
        self.assertEqual(0, status, err)
        report = self.read(self.part + '.report.json')
        self.assertEqual([{'name': 'ZANT.MapCppReconSetup', 'wall_seconds': None,
                           'cpu_seconds': None}], report['mappers'])
        self.assertEqual((0, None), (report['status'], report['mapping_wall_seconds']))
        # A run of the part that fails leaves neither a seal nor a report beside it (not
        # the earlier run's): its report goes to --report FILE alone.
        cards = self.path('cards.json')
        with open(cards, 'w') as stream:
            stream.write('{"raise": "no"}')
        status, _, err = self.zant_map(['--shard', '0/3', '--mapper',
                                        'misbehaving.AtTheFirstSpill', '--datacards', cards,
                                        '--report', also, '--output', self.part,
                                        self.run_path])
        self.assertEqual(1, status, err)
        report = self.read(also)
        self.assertEqual((1, err.splitlines()[-1][len('zant-map: '):]),
                         (report['status'], report['message']))
        self.assertEqual({'run': None, 'shard': 0, 'shards': 3}, report['part'])
        for suffix in ('.done', '.report.json'):
            self.assertFalse(os.path.exists(self.part + suffix), suffix)
        # Without --output FILE there is no seal, and no report beside it.
        status, _, err = self.zant_map(['--quiet', '--shard', '0/3', '--output', os.devnull,
                                        self.run_path])
        self.assertEqual(0, status, err)
        self.assertEqual(['also.json', 'cards.json', 'modules', 'part-1.jsonl', 'run.jsonl',
                          'run.jsonl.gz'], self.names_left())


if __name__ == '__main__':
    import unittest
    unittest.main()
