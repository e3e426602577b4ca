"""process() on a dict whose json.dumps raises. An error that is not an Exception (the
KeyboardInterrupt of Ctrl-C, SystemExit, any error derived from BaseException alone) and
a MemoryError reach the caller as they were raised, with nothing logged, entered or
leaked; any other error gives the dict's usual error entry and puts its cause in the
framework log."""

import gc
import json
import os
import signal
import sys
import tempfile
import unittest

import ZANT
from ZANT import converter
import zant_test_support as support

DUMPS = 'PyDictStringConverter::_convert: Failed to extract string from dumps output'


class Abort(BaseException):
    """An error derived from BaseException alone."""


class Refusal(ValueError):
    """An ordinary error of the caller's own."""


class RaisingOnIteration(dict):
    """A dict whose iteration, which json.dumps runs for a dict subclass (its keys on
    Python 2, its items on Python 3), calls `action`."""

    def __init__(self, action):
        dict.__init__(self, a=1)
        self.action = action

    def __iter__(self):
        self.action()
        return dict.__iter__(self)

    def items(self):
        self.action()
        return dict.items(self)


def raiser(error_type, *args):
    def action():
        raise error_type(*args)
    return action


def interrupt():
    """Ctrl-C itself: a SIGINT to this process, whose handler raises KeyboardInterrupt
    before the next line of Python runs."""
    os.kill(os.getpid(), signal.SIGINT)
    for _ in range(1000):  # the handler runs between two lines of Python
        pass


def logged_by(call):
    """(what call() returned, what it wrote to standard error, where the log goes)."""
    sys.stderr.flush()
    saved = os.dup(2)
    capture = tempfile.TemporaryFile()
    try:
        os.dup2(capture.fileno(), 2)
        try:
            result = call()
        finally:
            os.dup2(saved, 2)
        capture.seek(0)
        return result, capture.read().decode('utf-8', 'replace')
    finally:
        os.close(saved)
        capture.close()


def outcome(mapper, data, convert=None):
    """('returned', the result's document) or ('raised', type, args) of process(data), or
    of convert(data) where given. The exception is not kept: its traceback would hold the
    frames that raised it."""
    try:
        result = convert(data) if convert else mapper.process(data)
        return 'returned', converter.json_repr(result)
    except BaseException as error:  # pylint: disable=broad-except
        return 'raised', type(error), error.args


# (description, action run during dumps, the exception process must raise)
PROPAGATED = [
    ('KeyboardInterrupt', raiser(KeyboardInterrupt, 'stop'), (KeyboardInterrupt, ('stop',))),
    ('SIGINT', interrupt, (KeyboardInterrupt, ())),
    ('SystemExit', raiser(SystemExit, 3), (SystemExit, (3,))),
    ('error derived from BaseException alone', raiser(Abort, 'x', 2), (Abort, ('x', 2))),
    ('MemoryError', raiser(MemoryError, 'dumps ran out'), (MemoryError, ('dumps ran out',))),
]

# (description, action run during dumps, the cause that the log names)
ENTERED = [
    ('ValueError', raiser(ValueError, 'no'), 'ValueError: no'),
    ('Exception subclass of our own', raiser(Refusal, 'refused'), 'Refusal: refused'),
    ('error without text', raiser(RuntimeError), 'RuntimeError'),
]


class DumpsErrorsTest(unittest.TestCase):

    def setUp(self):
        self.mapper = ZANT.MapCppReconSetup()
        self.follower = support.physics_spill([[4], [2]])
        self.saved_sigint = signal.signal(signal.SIGINT, signal.default_int_handler)

    def tearDown(self):
        signal.signal(signal.SIGINT, self.saved_sigint)

    def counts(self, *objects):
        # Garbage of earlier cases first (an error kept with its traceback is a cycle
        # through the frames that hold these objects): the collector would otherwise
        # free it whenever it runs, in the middle of a call.
        gc.collect()
        return [sys.getrefcount(obj) for obj in objects]

    def check_next_call_works(self, case):
        self.assertEqual(converter.json_repr(self.mapper.process(self.follower)),
                         support.prepared(self.follower), case)

    def test_an_error_that_is_no_exception_reaches_the_caller(self):
        for case, action, (error_type, args) in PROPAGATED:
            raising = RaisingOnIteration(action)
            data = {'spill_number': 1, 'inner': raising}
            before = self.counts(data, raising, json, json.dumps)
            result, log = logged_by(lambda: outcome(self.mapper, data))
            self.assertEqual(result, ('raised', error_type, args), case)
            self.assertEqual(log, '', case)
            self.assertEqual(support.pending_error(), None, case)
            self.assertEqual(self.counts(data, raising, json, json.dumps), before, case)
            self.assertEqual(sorted(data), ['inner', 'spill_number'], case)
            self.check_next_call_works(case)

    def test_other_errors_give_the_entry_and_log_their_cause(self):
        for case, action, cause in ENTERED:
            raising = RaisingOnIteration(action)
            data = {'spill_number': 1, 'inner': raising}
            before = self.counts(data, raising, json, json.dumps)
            result, log = logged_by(lambda: outcome(self.mapper, data))
            self.assertEqual(result, ('returned', support.error_spill(DUMPS)), case)
            self.assertEqual(log.splitlines()[:3],
                             [DUMPS + ': ' + cause, 'MapCppReconSetup refused its input: ' + DUMPS,
                              'Stack trace:'], '%s: %r' % (case, log))
            self.assertEqual(support.pending_error(), None, case)
            self.assertEqual(self.counts(data, raising, json, json.dumps), before, case)
            self.check_next_call_works(case)

    def test_the_converter_functions_let_it_reach_their_caller_too(self):
        for convert in [converter.string_repr, converter.data_repr, converter.capsule_repr]:
            for error_type in [KeyboardInterrupt, MemoryError]:
                case = '%s, %s' % (convert.__name__, error_type.__name__)
                data = {'inner': RaisingOnIteration(raiser(error_type, 'stop'))}
                self.assertEqual(outcome(self.mapper, data, convert),
                                 ('raised', error_type, ('stop',)), case)
                self.assertEqual(support.pending_error(), None, case)

    def test_a_dumps_of_our_own_that_raises_is_used_like_the_real_one(self):
        # The converter imports json on every call, so the module in sys.modules is the
        # one it uses.
        class FakeJson(object):
            def __init__(self, error):
                self.error = error

            def dumps(self, obj):  # pylint: disable=unused-argument
                raise self.error

        saved = sys.modules['json']
        cases = [(KeyboardInterrupt('fake'), ('raised', KeyboardInterrupt, ('fake',))),
                 (SystemExit(0), ('raised', SystemExit, (0,))),
                 (MemoryError(), ('raised', MemoryError, ())),
                 (TypeError('fake'), ('returned', support.error_spill(DUMPS)))]
        try:
            for error, expected in cases:
                sys.modules['json'] = FakeJson(error)
                result = outcome(self.mapper, {'spill_number': 1})
                sys.modules['json'] = saved
                self.assertEqual(result, expected, repr(error))
                self.assertEqual(support.pending_error(), None, repr(error))
                self.check_next_call_works(repr(error))
        finally:
            sys.modules['json'] = saved


if __name__ == '__main__':
    unittest.main()
