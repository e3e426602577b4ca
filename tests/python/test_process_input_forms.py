"""process() on every form of input: what each accepted form of every spill becomes, the
error entry of every refused input, inputs left as they were, the log of a refused input,
and a ROOT module that cannot be imported."""

import copy
import json
import os
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

import ROOT
import ZANT
from ZANT import converter
import zant_test_support as support

HERE = os.path.dirname(os.path.abspath(__file__))


def snapshot(data):
    """What an input holds, as far as Python can see it."""
    content = copy.deepcopy(data) if isinstance(data, dict) else None
    attributes = copy.deepcopy(vars(data)) if hasattr(data, '__dict__') else None
    return type(data), converter.json_repr(data), content, attributes


class AcceptedFormsTest(unittest.TestCase):
    """Every accepted form of every spill."""

    def setUp(self):
        self.mapper = ZANT.MapCppReconSetup()

    def test_every_form_of_every_spill_is_prepared(self):
        for form, make in support.INPUT_FORMS:
            for description, spill in support.SPILLS:
                case = '%s: %s' % (form, description)
                data = make(spill)
                result = self.mapper.process(data)
                self.assertTrue(isinstance(result, ROOT.ObjectProxy), case)
                self.assertEqual(result.Class_Name(), 'ZANT::Data', case)
                self.assertFalse(result is data, case)
                self.assertEqual(converter.json_repr(result), support.prepared(spill), case)
                self.assertEqual(support.pending_error(), None, case)

    def test_inputs_are_left_as_they_were(self):
        for form, make in support.INPUT_FORMS:
            for description, spill in support.SPILLS:
                case = '%s: %s' % (form, description)
                data = make(spill)
                before = snapshot(data)
                count = sys.getrefcount(data)
                for _ in range(3):
                    self.mapper.process(data)
                self.assertEqual(sys.getrefcount(data), count, case)
                self.assertEqual(snapshot(data), before, case)

    def test_results_are_independent_records(self):
        spill = support.physics_spill([[8]])
        proxy = converter.data_repr(spill)
        first = self.mapper.process(proxy)
        second = self.mapper.process(first)
        self.assertEqual(converter.json_repr(second), support.prepared(spill))
        self.assertEqual(converter.json_repr(first), support.prepared(spill))
        self.assertEqual(converter.json_repr(proxy), spill)
        del first
        self.assertEqual(converter.json_repr(second), support.prepared(spill))

    def test_a_dict_subclass_is_read_by_the_items_it_stores(self):
        # Whatever its keys(), items() and iteration show to Python code.
        for description, spill in support.SPILLS:
            data = support.HidingSpillDict(copy.deepcopy(spill))
            self.assertEqual(converter.json_repr(self.mapper.process(data)),
                             support.prepared(spill), description)
            self.assertEqual(dict.items(data), dict.items(spill), description)

    def test_data_record_without_a_spill_reaches_the_mapper(self):
        # The record unwraps; the mapper itself refuses it and its error is entered.
        result = converter.json_repr(self.mapper.process(ROOT.ZANT.Data()))
        errors = result.pop('errors')
        self.assertEqual(result, {'daq_event_type': '', 'spill_number': 0})
        self.assertEqual(list(errors.keys()), [support.MAPPER])
        self.assertEqual(len(errors[support.MAPPER]), 1, errors)
        self.assertTrue(errors[support.MAPPER][0].startswith('MapCppReconSetup::_process: '),
                        errors)

    def test_a_spill_the_mapper_refuses_keeps_its_content_and_earlier_errors(self):
        # A trigger without V1290 hits gives no number; the error is entered on the spill
        # as the mapper left it, beside the entries of earlier modules.
        spill = {'daq_event_type': 'physics_event', 'spill_number': 5,
                 'daq_data': {'trigger': [{'V1290': [{'part_event_number': 1}]},
                                          {'V1290': []}]},
                 'errors': {'MapCppOther': ['MapCppOther::_process: earlier']}}
        result = converter.json_repr(self.mapper.process(spill))
        errors = result.pop('errors')
        expected = copy.deepcopy(spill)
        self.assertEqual(errors.pop('MapCppOther'), expected.pop('errors')['MapCppOther'])
        self.assertEqual(result, expected)
        self.assertEqual(list(errors.keys()), [support.MAPPER])
        self.assertEqual(len(errors[support.MAPPER]), 1, errors)
        self.assertTrue(errors[support.MAPPER][0].startswith('MapCppReconSetup::_process: '),
                        errors)


class RefusedInputsTest(unittest.TestCase):
    """Inputs that cannot become a Data give an empty spill carrying the error."""

    def setUp(self):
        self.mapper = ZANT.MapCppReconSetup()

    def test_refused_inputs_give_the_error_on_an_empty_spill(self):
        for description, make, text in support.REFUSED_INPUTS:
            data = make()
            count = sys.getrefcount(data)
            before = repr(data)  # a proxy's names the record it holds
            result = self.mapper.process(data)
            self.assertEqual(repr(data), before, description)
            self.assertTrue(isinstance(result, ROOT.ObjectProxy), description)
            self.assertEqual(result.Class_Name(), 'ZANT::Data', description)
            self.assertEqual(converter.json_repr(result), support.error_spill(text),
                             description)
            if support.counts_tell(data):
                self.assertEqual(sys.getrefcount(data), count, description)
            self.assertEqual(support.pending_error(), None, description)

    def test_unconvertible_content_gives_its_conversion_error(self):
        for description, make, prefix in support.UNCONVERTIBLE_INPUTS:
            data = make()
            before = copy.deepcopy(data)
            result = converter.json_repr(self.mapper.process(data))
            errors = result.get('errors', {}).get(support.MAPPER, [])
            self.assertEqual(len(errors), 1, '%s: %r' % (description, result))
            self.assertTrue(errors[0].startswith(prefix), '%s: %r' % (description, errors))
            self.assertEqual(result, support.error_spill(errors[0]), description)
            self.assertEqual(type(data), type(before), description)
            if isinstance(data, dict):
                self.assertEqual(data.keys(), before.keys(), description)
            self.assertEqual(support.pending_error(), None, description)

    def test_a_proxy_is_asked_for_its_class_once_per_record_class(self):
        proxy = support.CountingClassName()
        self.mapper.process(proxy)
        self.assertEqual(proxy.calls, 6)

    @unittest.skipIf(not support.SINGLETONS, 'no singleton whose count tells')
    def test_calls_keep_reference_counts_of_singletons(self):
        inputs = [make() for _, make, _ in support.REFUSED_INPUTS]
        inputs += [make(spill) for _, make in support.INPUT_FORMS for _, spill in support.SPILLS]
        for data in inputs:
            self.mapper.process(data)
        before = support.singleton_counts()
        for _ in range(20):
            for data in inputs:
                self.mapper.process(data)
        after = support.singleton_counts()
        for (name, _), count_before, count_after in zip(support.SINGLETONS, before, after):
            self.assertEqual(count_after, count_before, name)


def run_python(script, arguments=(), log_level='0'):
    """Runs the script in a new interpreter with the test environment and the arguments
    in sys.argv[1:]; returns (exit status, standard output, standard error). log_level is
    the child's ZANT_LOG_LEVEL (by default 0: every level is written), None for none."""
    environment = dict(os.environ)
    environment.pop('ZANT_LOG_LEVEL', None)
    if log_level is not None:
        environment['ZANT_LOG_LEVEL'] = log_level
    environment['ZANT_TEST_SUPPORT_DIR'] = HERE
    child = subprocess.Popen([sys.executable, '-c', textwrap.dedent(script)] + list(arguments),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment,
                             universal_newlines=True)
    out, err = child.communicate()
    return child.returncode, out, err


class LogTest(unittest.TestCase):
    """The framework log of a refused input, read from a child's standard error."""

    SCRIPT = """
        import os, sys
        sys.path.insert(0, os.environ['ZANT_TEST_SUPPORT_DIR'])
        import ROOT, ZANT
        import zant_test_support as support
        inputs = {
            'dict': lambda: {'spill_number': 1},
            'physics spill': lambda: support.physics_spill([[1]]),
            'list': lambda: [],
            'run header proxy': ROOT.ZANT.RunHeaderData,
            'str that is not JSON': lambda: '{',
            'dict that json cannot write': lambda: {'x': object()},
            'data record without a spill': ROOT.ZANT.Data,
        }
        mapper = ZANT.MapCppReconSetup()
        for name in sys.argv[1:]:
            sys.stderr.write('=== %s\\n' % name)
            mapper.process(inputs[name]())
        sys.stderr.write('=== end\\n')
        """

    # (input, True if its failure is logged with a stack trace)
    CASES = [('dict', False), ('physics spill', False), ('list', True),
             ('run header proxy', True), ('str that is not JSON', True),
             ('dict that json cannot write', True), ('data record without a spill', True)]

    # {input: (start, end) of the line before the trace that names the Python error behind
    # the failure}
    CAUSES = {'dict that json cannot write':
              ('PyDictStringConverter::_convert: Failed to extract string from dumps output: '
               'TypeError: ', ' is not JSON serializable')}

    def sections(self, err):
        """The standard error of the child, cut at the markers: {input: lines}."""
        sections = {}
        name = None
        for line in err.splitlines():
            if line.startswith('=== '):
                name = line[4:]
                sections[name] = []
            elif name is not None:
                sections[name].append(line)
        return sections

    def test_each_framework_error_logs_its_stack_trace_once(self):
        status, _, err = run_python(self.SCRIPT, [name for name, _ in self.CASES])
        self.assertEqual(status, 0, err)
        sections = self.sections(err)
        self.assertEqual(sections.get('end'), [], err)
        for name, logged in self.CASES:
            lines = sections.get(name)
            self.assertTrue(lines is not None, '%s: no section in %r' % (name, err))
            if not logged:
                self.assertEqual(lines, [], name)
                continue
            if name in self.CAUSES:
                start, end = self.CAUSES[name]
                self.assertTrue(lines[0].startswith(start) and lines[0].endswith(end),
                                '%s: %r' % (name, lines))
                lines = lines[1:]
            # Headed by the error: no tool said which input is at hand.
            self.assertTrue(lines[0].startswith('MapCppReconSetup refused its input: '),
                            '%s: %r' % (name, lines))
            lines = lines[1:]
            self.assertEqual(lines.count('Stack trace:'), 1, '%s: %r' % (name, lines))
            self.assertEqual(lines[0], 'Stack trace:', '%s: %r' % (name, lines))
            self.assertTrue(len(lines) > 1 and lines[1].startswith('  #0 '),
                            '%s: %r' % (name, lines))
            self.assertTrue(all(line.startswith('  #') for line in lines[1:]),
                            '%s: %r' % (name, lines))
            # The module's own frames are named, not only addressed.
            self.assertTrue(any('ZANT::MapBase<ZANT::Data>::process_pyobj' in line
                                for line in lines), '%s: %r' % (name, lines))
            self.assertFalse('Unhandled exception' in lines, name)


class LogLevelTest(unittest.TestCase):
    """What a refused spill writes to standard error at each ZANT_LOG_LEVEL: the library is
    quiet (warnings and worse) unless asked for its debug level."""

    SCRIPT = """
        import sys
        import ZANT
        mapper = ZANT.MapCppReconSetup()
        mapper.birth("{}")
        result = ZANT.converter.json_repr(mapper.process("{bad"))
        sys.stdout.write(','.join(sorted(result.get('errors', {}))))
        """

    # (ZANT_LOG_LEVEL, None for unset; True if the refusal's stack trace is written); a
    # value that is no level is named, in one line (tests/bin/test_zant_map_log_levels.py)
    CASES = [(None, False), ('', False), ('2', False), ('1', False), ('not a level', False),
             ('-1', False), ('0', True), ('debug', True)]

    def test_the_debug_level_is_written_only_when_asked_for(self):
        for level, traced in self.CASES:
            case = 'ZANT_LOG_LEVEL=%r' % (level,)
            status, out, err = run_python(self.SCRIPT, log_level=level)
            self.assertEqual((status, out), (0, 'MapCppReconSetup'), '%s: %r' % (case, err))
            if traced:
                lines = err.splitlines()
                self.assertEqual(lines.count('Stack trace:'), 1, '%s: %r' % (case, err))
                self.assertTrue(len(lines) > 2 and lines[-1].startswith('  #'),
                                '%s: %r' % (case, err))
            elif level in ('not a level', '-1'):
                self.assertTrue(err.endswith(' is not a log level (debug, info, warning, '
                                             'error, fatal, or 0-4); using warning\n')
                                and len(err.splitlines()) == 1, '%s: %r' % (case, err))
            else:
                self.assertEqual(err, '', case)


class RootUnimportableTest(unittest.TestCase):
    """A process in which the first import of ROOT fails."""

    SCRIPT = """
        import ctypes, json, sys

        class Blocker(object):
            # Refuses the module ROOT, counting how often it is asked for.
            attempts = 0

            def find_module(self, name, path=None):  # Python 2.7
                if name == 'ROOT':
                    Blocker.attempts += 1
                    return self
                return None

            def load_module(self, name):
                raise ImportError('the module ROOT is blocked')

            def find_spec(self, name, path=None, target=None):  # Python 3
                if self.find_module(name) is not None:
                    self.load_module(name)
                return None

        blocker = Blocker()
        sys.meta_path.insert(0, blocker)

        import _MapCppReconSetup
        occurred = ctypes.pythonapi.PyErr_Occurred
        occurred.restype = ctypes.c_void_p
        occurred.argtypes = []

        mapper = _MapCppReconSetup.MapCppReconSetup()
        outcomes = []

        def attempt(label, data):
            try:
                mapper.process(data)
                outcome = [label, 'returned', '']
            except Exception as error:
                outcome = [label, type(error).__name__, str(error)]
            outcome.append(occurred() is None)
            outcomes.append(outcome)

        attempt('first call', {})
        attempt('second call', {'spill_number': 2})
        attempt('refused input', [])
        asked_while_blocked = Blocker.attempts
        sys.meta_path.remove(blocker)
        import ROOT
        attempt('ROOT importable again', {})
        attempt('ROOT importable again, refused input', [])
        json.dump({'outcomes': outcomes, 'asked_while_blocked': asked_while_blocked,
                   'asked': Blocker.attempts}, sys.stdout)
        """

    def test_every_call_fails_once_the_import_failed(self):
        status, out, err = run_python(self.SCRIPT)
        self.assertEqual(status, 0, err)
        report = json.loads(out)
        self.assertEqual(report['asked_while_blocked'], 1, report)
        self.assertEqual(report['asked'], 1, 'no further import is tried: %r' % report)
        self.assertEqual(len(report['outcomes']), 5, report)
        for label, kind, text, error_cleared in report['outcomes']:
            self.assertEqual(kind, 'ValueError', label)
            self.assertEqual(text, 'PyObjectWrapper::wrap_root_object_proxy<ZANT::Data>: '
                             'Failed to import ROOT', label)
            self.assertTrue(error_cleared, label)


def run_python_within(seconds, script):
    """(exit status, standard output, standard error) of the script in a new interpreter,
    as run_python; status None where it was still running after that many seconds (it is
    killed then)."""
    environment = dict(os.environ, ZANT_TEST_SUPPORT_DIR=HERE)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        child = subprocess.Popen([sys.executable, '-c', textwrap.dedent(script)],
                                 stdout=out, stderr=err, env=environment)
        deadline = time.time() + seconds
        while child.poll() is None and time.time() < deadline:
            time.sleep(0.05)
        status = child.poll()
        if status is None:
            child.kill()
            child.wait()
        out.seek(0)
        err.seek(0)
        return status, out.read().decode('utf-8', 'replace'), err.read().decode('utf-8',
                                                                                 'replace')


class RootImportTest(unittest.TestCase):
    """The first import of ROOT, which the first process call runs: what is kept of an
    import that fails for want of memory or by an interruption, and other threads that
    call process meanwhile."""

    ATTEMPTS_SCRIPT = """
        import json, sys

        class Failing(object):
            # Fails the import of ROOT with each error of `errors` in turn, then lets it be.
            errors = [MemoryError('no memory for ROOT'), KeyboardInterrupt('stop'),
                      ImportError('/x/ROOT.so: failed to map segment from shared object')]
            attempts = 0

            def find_module(self, name, path=None):  # Python 2.7
                if name == 'ROOT':
                    Failing.attempts += 1
                    if Failing.errors:
                        return self
                return None

            def load_module(self, name):
                raise Failing.errors.pop(0)

            def find_spec(self, name, path=None, target=None):  # Python 3
                if self.find_module(name) is not None:
                    self.load_module(name)
                return None

        sys.meta_path.insert(0, Failing())
        import _MapCppReconSetup
        mapper = _MapCppReconSetup.MapCppReconSetup()
        outcomes = []
        for _ in range(4):
            try:
                outcomes.append(type(mapper.process({'spill_number': 4})).__name__)
            except BaseException as error:
                outcomes.append('%s: %s' % (type(error).__name__, error))
        json.dump({'outcomes': outcomes, 'attempts': Failing.attempts}, sys.stdout)
        """

    def test_an_import_out_of_memory_or_interrupted_raises_that_and_is_tried_again(self):
        # The dynamic loader says only that it could not map a library: under an
        # address-space limit, the way a shortage of memory shows there.
        status, out, err = run_python(self.ATTEMPTS_SCRIPT)
        self.assertEqual(status, 0, err)
        self.assertEqual(json.loads(out), {
            'outcomes': ['MemoryError: no memory for ROOT', 'KeyboardInterrupt: stop',
                         'MemoryError: /x/ROOT.so: failed to map segment from shared object',
                         'ObjectProxy'],
            'attempts': 4})

    THREADS_SCRIPT = """
        import json, sys, threading, time

        started = threading.Event()

        class Slow(object):
            # Takes its time over the import of ROOT, letting other threads run meanwhile.
            def find_module(self, name, path=None):  # Python 2.7
                if name == 'ROOT':
                    started.set()
                    time.sleep(0.5)
                return None

            def find_spec(self, name, path=None, target=None):  # Python 3
                return self.find_module(name)

        sys.meta_path.insert(0, Slow())
        import _MapCppReconSetup
        mapper = _MapCppReconSetup.MapCppReconSetup()
        results = {}

        def process(name, number):
            # JSON text: its road imports nothing else, which would wait for the import
            # lock that the first thread holds before it could reach the import of ROOT.
            results[name] = type(mapper.process('{"spill_number": %d}' % number)).__name__

        first = threading.Thread(target=process, args=('first', 1))
        first.start()
        started.wait()
        process('second', 2)  # while the first thread is inside the import
        first.join()
        json.dump(results, sys.stdout)
        """

    def test_a_thread_that_calls_process_during_the_import_waits_for_it(self):
        status, out, err = run_python_within(30, self.THREADS_SCRIPT)
        self.assertTrue(status is not None, 'hung: %r' % err)
        self.assertEqual(status, 0, err)
        self.assertEqual(json.loads(out), {'first': 'ObjectProxy', 'second': 'ObjectProxy'})


if __name__ == '__main__':
    unittest.main()
