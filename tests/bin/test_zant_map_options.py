"""bin/zant-map's options read strictly: a number in one written form only, an option
that takes one value given once, and no empty name of a file. Each refusal is a usage
error (status 2) naming the option, with nothing written."""
from __future__ import print_function

import unittest

from zant_map_support import EXAMPLE, Directory, run_zant_map


class StrictOptions(Directory):

    def assert_usage_error(self, args, option, said, case):
        """The run refused with status 2, its last line naming the option and saying
        said, and no file left behind."""
        before = self.names_left()
        status, out, err = run_zant_map(args)
        lines = err.decode('utf-8', 'replace').splitlines()
        self.assertEqual((2, b''), (status, out), '%s: %r' % (case, err))
        self.assertIn('usage: zant-map', lines[0], case)
        self.assertTrue(lines[-1].startswith('zant-map: error: argument %s: %s'
                                             % (option, said)), '%s: %r' % (case, err))
        self.assertEqual(before, self.names_left(), case)

    def test_numbers_in_another_form_than_plain_digits_are_refused(self):
        refused = {
            '--shard': ['01/3', ' 1/3', '1/3 ', '+1/3', '1/03', '1/+3', '1 /3', '1/3\n',
                        '1_0/20', u'\uff11/3', '0x1/3', '1/3/'],
            '--workers': ['01', '+2', ' 2', '2 ', '2\n', '1_0', u'\uff12', '2.0', '0x2', '00'],
            '--skip': ['01', '+2', ' 2', '2.0', '1e3', '-1', '-0', '', 'all'],
            '--max-spills': ['01', '+3', '3 ', '3.0', '0x3', '-1', '-0', '', 'none'],
            '--progress-interval': ['+5', ' 5', '5 ', '05', '5e0', '1_0', '.5', '5.', '0.50',
                                    '5.0', 'nan', 'inf', '-0', u'\uff15'],
        }
        for option, values in sorted(refused.items()):
            for value in values:
                case = '%s %r' % (option, value)
                value = value.encode('utf-8') if str is bytes else value
                self.assert_usage_error(['--quiet', option, value, self.run_path], option,
                                        'expected ', case)
        # Each written the one way, and the bounds as before.
        status, out, err = run_zant_map(['--quiet', '--shard', '10/11', '--workers', '10',
                                         '--progress-interval', '0.25', EXAMPLE])
        self.assertEqual(0, status, err)
        for option, value in (('--shard', '0/0'), ('--shard', '3/3'), ('--workers', '-1'),
                              ('--workers', '9' * 30)):
            self.assert_usage_error(['--quiet', option + '=' + value, self.run_path], option,
                                    'expected ', '%s %s' % (option, value))

    def test_an_option_of_one_value_given_twice_is_refused(self):
        out, cards = self.path('out.jsonl'), self.path('cards.json')
        cases = [
            ('--shard', ['--shard', '0/2', '--shard', '1/2']),
            ('--shard', ['--shard=0/2', '--shard', '0/2']),  # the same value, written apart
            ('--workers', ['--workers', '1', '--workers', '2']),
            ('--progress-interval', ['--progress-interval', '1', '--progress-interval', '2']),
            ('--skip', ['--skip', '1', '--skip', '1']),
            ('--max-spills', ['--max-spills', '0', '--max-spills', '3']),
            ('--output', ['--output', out, '--output', out + '2']),
            ('--output', ['--out', out, '--output', out]),  # one option, abbreviated once
            ('--datacards', ['--datacards', cards, '--datacards', cards]),
            ('--run', ['--shard', '0/1', '--run', 'a', '--run', 'b']),
        ]
        with open(cards, 'w') as stream:
            stream.write('{}')
        for option, args in cases:
            self.assert_usage_error(['--quiet'] + args + [self.run_path], option,
                                    'given more than once', ' '.join(args))
        # A chain of mappers is --mapper repeated; a flag given twice is still the flag.
        status, out, err = run_zant_map(['--quiet', '--quiet', '--mapper',
                                         'ZANT.MapCppReconSetup', '--mapper',
                                         'ZANT.MapCppReconSetup', EXAMPLE])
        self.assertEqual((0, b''), (status, err))
        self.assertTrue(out)

    def test_an_empty_name_of_a_file_is_refused(self):
        for option, args in (('--output', ['--output', '', self.run_path]),
                             ('--datacards', ['--datacards', '', self.run_path]),
                             ('INPUT', ['']),
                             ('INPUT', [self.run_path, ''])):
            self.assert_usage_error(['--quiet'] + args, option,
                                    'expected a name, not an empty one', args)


if __name__ == '__main__':
    unittest.main()
