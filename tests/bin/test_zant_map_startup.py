"""bin/zant-map imports only what its run uses: a run of one line loads none of the modules
that only a sealed part needs (its seal, the hashing thread). What each process of the run
imports is read from the interpreter itself (PYTHONVERBOSE), to its exit."""
from __future__ import print_function

import os
import re
import subprocess
import sys
import unittest

from zant_map_support import ZANT_MAP, Directory, generated_run

# The standard modules that every run imports.
EVERY_RUN_NEEDS = ('argparse', 'ctypes', 'json', 'mmap', 'select', 'struct', 'zlib')
# The modules that only a sealed part needs.
NOT_FOR_A_PLAIN_RUN = ('ZANT.shards', 'threading', 'queue', 'Queue')
# A line of the interpreter's verbose output for an import: Python 2 names the module
# plainly, Python 3 quoted.
_IMPORT = re.compile(r"import '?([\w.]+)'? #")


class ImportsOfARun(Directory):

    def imported(self, args):
        """The modules that a run of zant-map with args imports, in any of its processes."""
        environment = dict(os.environ, PYTHONVERBOSE='1')
        process = subprocess.Popen([ZANT_MAP, '--quiet', '--output', self.path('out')] + args,
                                   env=environment, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        out, err = process.communicate()
        self.assertEqual((0, b''), (process.returncode, out), err[-2000:])
        return set(_IMPORT.findall(err.decode('utf-8', 'replace')))

    def test_a_run_of_one_line_imports_nothing_that_only_a_sealed_part_needs(self):
        one_line = self.path('one.jsonl')
        with open(one_line, 'wb') as run:
            run.write(generated_run(1))
        # Less what the standard modules that every run needs import with them (argparse
        # imports threading in some Pythons).
        bare = subprocess.Popen([sys.executable, '-c', 'import ' + ', '.join(EVERY_RUN_NEEDS)],
                                stderr=subprocess.PIPE,
                                env=dict(os.environ, PYTHONVERBOSE='1')).communicate()[1]
        ours = set(NOT_FOR_A_PLAIN_RUN) - set(_IMPORT.findall(bare.decode('utf-8', 'replace')))
        self.assertIn('ZANT.shards', ours)
        self.assertEqual([], sorted(ours & self.imported([one_line])))
        # The same run, sealed as a part, imports them: the check sees what a run loads.
        sealed = self.imported(['--shard', '0/1', one_line])
        self.assertTrue({'ZANT.shards', 'threading'} <= sealed, sorted(sealed))
        self.assertTrue({'queue', 'Queue'} & sealed, sorted(sealed))


if __name__ == '__main__':
    unittest.main()
