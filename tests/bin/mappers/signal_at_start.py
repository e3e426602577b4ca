"""Installed as a run's sitecustomize: sends the process the signal ZANT_TEST_SIGNAL
as Python starts, at the site module's import of this module, or as the module
ZANT_TEST_SIGNAL_AT is first imported."""

import os
import sys

NUMBER = int(os.environ['ZANT_TEST_SIGNAL'])
AT = os.environ['ZANT_TEST_SIGNAL_AT']


class SendOnImport(object):

    def find_module(self, name, path=None):
        if name == AT:
            sys.meta_path.remove(self)
            os.kill(os.getpid(), NUMBER)
        # Found nothing: the import goes on with the other finders.

    def find_spec(self, name, path=None, target=None):
        return self.find_module(name)


if AT == 'site':
    os.kill(os.getpid(), NUMBER)
else:
    sys.meta_path.insert(0, SendOnImport())
