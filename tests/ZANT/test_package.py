"""The ZANT package: the mapper type it re-exports, python -m ZANT's answers, and
ZANT.converter's four forms of spill data made from every form that process accepts."""

import copy
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'python'))

import _MapCppReconSetup  # pylint: disable=wrong-import-position
import ROOT  # pylint: disable=wrong-import-position
import ZANT  # pylint: disable=wrong-import-position
from ZANT import _converter  # pylint: disable=wrong-import-position
from ZANT import converter  # pylint: disable=wrong-import-position
import zant_test_support as support  # pylint: disable=wrong-import-position


def is_data_proxy(obj):
    return isinstance(obj, ROOT.ObjectProxy) and obj.Class_Name() == 'ZANT::Data'


# (name, function, check of the result's type, the spill read back from the result)
REPRESENTATIONS = [
    ('json_repr', converter.json_repr, lambda result: type(result) is dict,
     lambda result: result),
    ('string_repr', converter.string_repr, lambda result: type(result) is str, json.loads),
    ('data_repr', converter.data_repr, is_data_proxy, converter.json_repr),
    ('capsule_repr', converter.capsule_repr,
     lambda result: support.is_capsule_named(result, 'JsonCpp'), converter.json_repr),
]


class PackageTest(unittest.TestCase):
    """What the package holds."""

    def test_mapper_type_is_the_extension_modules(self):
        self.assertTrue(ZANT.MapCppReconSetup is _MapCppReconSetup.MapCppReconSetup)

    def test_imports_from_the_source_tree_with_the_build_on_the_path(self):
        # The sources' ZANT/ comes first on sys.path there, before build/python/ZANT.
        source_root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')
        script = ('import ZANT; print(ZANT.MapCppReconSetup().process({}).Class_Name()); '
                  'print(ZANT.converter.string_repr({}))')
        process = subprocess.Popen([sys.executable, '-c', script], cwd=source_root,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   universal_newlines=True)
        out, err = process.communicate()
        self.assertEqual(0, process.returncode, err)
        self.assertEqual(['ZANT::Data', '{"daq_event_type":"","spill_number":0}'],
                         out.splitlines())

    def test_package_names(self):
        self.assertTrue(ZANT.converter is converter)
        self.assertEqual(sorted(ZANT.__all__), ['MapCppReconSetup', 'converter'])
        self.assertEqual(sorted(converter.__all__),
                         ['capsule_repr', 'data_repr', 'json_repr', 'string_repr'])

    def test_converter_module_lives_in_the_package(self):
        self.assertEqual(_converter.__name__, 'ZANT._converter')
        self.assertEqual(os.path.dirname(_converter.__file__), os.path.dirname(ZANT.__file__))

    def test_exports_its_entry_point_and_no_foreign_symbols(self):
        support.check_exports_its_entry_point_only(self, _converter.__file__, '_converter')

    def test_libpython_is_left_to_the_interpreter(self):
        support.check_leaves_libpython_to_the_interpreter(self, _converter.__file__)

    def test_every_module_imports_first_in_a_fresh_interpreter(self):
        # A cycle among the package's modules fails only where one of them is the first
        # imported: each is imported first once.
        folder = os.path.dirname(ZANT.__file__)
        names = sorted(name[:-len('.py')] for name in os.listdir(folder)
                       if name.endswith('.py') and name not in ('__init__.py', '__main__.py'))
        self.assertIn('cli', names)
        for name in names:
            process = subprocess.Popen([sys.executable, '-c', 'import ZANT.' + name],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       universal_newlines=True)
            out, err = process.communicate()
            self.assertEqual((0, '', ''), (process.returncode, out, err), name)


class ModuleMainTest(unittest.TestCase):
    """python -m ZANT, run as a user runs it, from this build's package."""

    def main(self, *arguments, **kwargs):
        """(status, standard output, standard error) of python -m ZANT arguments."""
        kwargs.setdefault('stdout', subprocess.PIPE)
        process = subprocess.Popen([sys.executable, '-m', 'ZANT'] + list(arguments),
                                   stderr=subprocess.PIPE, universal_newlines=True, **kwargs)
        out, err = process.communicate()
        return process.returncode, out, err

    def test_no_argument_prints_the_help_and_succeeds(self):
        status, out, err = self.main()
        self.assertEqual((0, ''), (status, err))
        self.assertTrue(out.startswith('usage: python -m ZANT '), out)
        for option in ('--cmakedir', '--includedir', '--prefix'):
            self.assertIn(option, out)
        self.assertEqual((0, out, ''), self.main('--help'))

    def test_what_cannot_be_answered_ends_in_one_line_and_its_status(self):
        package = os.path.dirname(os.path.abspath(ZANT.__file__))
        # (arguments, status, the start of standard error's last line)
        cases = [
            (['--cmakedir'], 2, 'python -m ZANT: the package at %s is a build, not an '
                                'install' % package),
            (['--prefix', '--includedir'], 2, 'python -m ZANT: error: argument'),
            (['--libdir'], 2, 'python -m ZANT: error: unrecognized arguments: --libdir'),
            (['extra'], 2, 'python -m ZANT: error: unrecognized arguments: extra'),
        ]
        for arguments, status, message in cases:
            found_status, out, err = self.main(*arguments)
            self.assertEqual((status, ''), (found_status, out), arguments)
            self.assertTrue(err.splitlines()[-1].startswith(message), (arguments, err))
            self.assertNotIn('Traceback', err, arguments)

    def test_help_that_cannot_be_written_ends_in_one_line(self):
        if not os.path.exists('/dev/full'):
            self.skipTest('no /dev/full')
        with open('/dev/full', 'w') as full:
            status, _, err = self.main(stdout=full)
        self.assertEqual((1, ['python -m ZANT: cannot write to standard output: No space '
                              'left on device']), (status, err.splitlines()))


class RepresentationTest(unittest.TestCase):
    """Every representation of every spill, from every accepted form."""

    def test_every_representation_of_every_form_holds_the_spill(self):
        for name, represent, has_type, read_back in REPRESENTATIONS:
            for form, make in support.INPUT_FORMS:
                for description, spill in support.SPILLS:
                    case = '%s of %s: %s' % (name, form, description)
                    data = make(spill)
                    result = represent(data)
                    self.assertTrue(has_type(result), '%s: %r' % (case, result))
                    self.assertFalse(result is data, case)
                    self.assertEqual(read_back(result), spill, case)
                    self.assertEqual(support.pending_error(), None, case)

    def test_inputs_are_left_as_they_were(self):
        for name, represent, _, _ in REPRESENTATIONS:
            for form, make in support.INPUT_FORMS:
                for description, spill in support.SPILLS:
                    case = '%s of %s: %s' % (name, form, description)
                    data = make(spill)
                    content = copy.deepcopy(data) if isinstance(data, dict) else None
                    readable = converter.string_repr(data)
                    count = sys.getrefcount(data)
                    for _ in range(3):
                        represent(data)
                    self.assertEqual(sys.getrefcount(data), count, case)
                    self.assertEqual(converter.string_repr(data), readable, case)
                    if content is not None:
                        self.assertEqual(data, content, case)
                        self.assertEqual(type(data), type(content), case)

    def test_new_records_and_capsules_are_made_each_time(self):
        spill = support.physics_spill([[1]])
        for name, represent in [('data_repr', converter.data_repr),
                                ('capsule_repr', converter.capsule_repr)]:
            first, second = represent(spill), represent(spill)
            self.assertFalse(first is second, name)
            del first
            self.assertEqual(converter.json_repr(second), spill, name)

    def test_text_with_counts_is_string_repr_with_the_spills_counts(self):
        mapper = ZANT.MapCppReconSetup()
        mapper.birth('{}')
        refused = mapper.process('not json')
        seen = set()
        for form, make in support.INPUT_FORMS:
            for description, spill in support.SPILLS + [('refused', converter.json_repr(refused))]:
                case = '%s: %s' % (form, description)
                results = [make(spill), mapper.process(make(spill))]
                for data in results:
                    text, physics, events, entries = _converter.string_repr_with_counts(data)
                    self.assertIsInstance(text, bytes, case)
                    self.assertEqual(converter.string_repr(data).encode('ascii'), text, case)
                    document = json.loads(text.decode('ascii'))
                    is_physics = document.get('daq_event_type') == 'physics_event'
                    expected = (int(is_physics), len(document.get('recon_events') or ()),
                                sum(len(each) for each in (document.get('errors') or {}).values()))
                    self.assertEqual(expected, (physics, events, entries), case)
                    # The same of the record, and of its text, as it comes in, with the
                    # text of its list of recon events.
                    listed = document.get('recon_events')
                    events_text = (None if listed is None else
                                   json.dumps(listed, sort_keys=True, separators=(',', ':'))
                                   .encode('ascii'))
                    self.assertEqual(events_text, _converter.recon_events_text(text), case)
                    came = expected[1:] + (events_text,)
                    self.assertEqual(came, _converter.spill_counts(data), case)
                    self.assertEqual(came, _converter.spill_counts(text), case)
                    seen.add((physics, events > 0, entries))
        self.assertTrue({(1, True, 0), (0, False, 1)} <= seen, seen)
        self.assertRaises(ValueError, _converter.string_repr_with_counts, 42)
        # A line that the quick reader gives up holds nothing that counts.
        self.assertEqual((0, 0, None), _converter.spill_counts(b'{"recon_events": [{}], '))

    def test_text_with_counts_of_a_large_spill_is_string_repr(self):
        # A text that the writer hands over in many pieces, the spill's and a result's.
        spill = support.physics_spill([[number, number + 1] for number in range(8000)])
        expected = json.dumps(spill, sort_keys=True, separators=(',', ':')).encode('ascii')
        mapper = ZANT.MapCppReconSetup()
        mapper.birth('{}')
        for form, make in support.INPUT_FORMS:
            self.assertEqual(expected, _converter.string_repr_with_counts(make(spill))[0], form)
            result = mapper.process(make(spill))
            text, _, events, _ = _converter.string_repr_with_counts(result)
            self.assertEqual(8000, events, form)
            self.assertEqual(converter.string_repr(result).encode('ascii'), text, form)

    def test_string_repr_is_compact_json(self):
        text = converter.string_repr({'spill_number': 4, 'daq_event_type': 'physics_event'})
        self.assertFalse('\n' in text, text)
        self.assertEqual(json.loads(text), {'spill_number': 4, 'daq_event_type': 'physics_event'})

    def test_representations_chain(self):
        spill = support.physics_spill([[2, 3]], run_number=1)
        chained = spill
        for _, represent, _, _ in REPRESENTATIONS + list(reversed(REPRESENTATIONS)):
            chained = represent(chained)
        self.assertEqual(converter.json_repr(chained), spill)

    def test_mapper_output_reads_back(self):
        spill = support.physics_spill([[5], [6]])
        result = ZANT.MapCppReconSetup().process(converter.capsule_repr(spill))
        for name, represent, _, read_back in REPRESENTATIONS:
            self.assertEqual(read_back(represent(result)), support.prepared(spill), name)


class RefusedInputTest(unittest.TestCase):
    """Inputs that cannot be converted raise ValueError with the error text."""

    def assertRaisesText(self, call, text, case):  # pylint: disable=invalid-name
        try:
            call()
        except ValueError as error:
            self.assertEqual(str(error), text, case)
        else:
            self.fail('%s: no ValueError' % case)
        self.assertEqual(support.pending_error(), None, case)

    def test_refused_inputs_raise_their_error(self):
        for name, represent, _, _ in REPRESENTATIONS:
            for description, make, text in support.REFUSED_INPUTS:
                data = make()
                count = sys.getrefcount(data)
                self.assertRaisesText(lambda: represent(data), text,
                                      '%s of %s' % (name, description))
                self.assertEqual(sys.getrefcount(data), count, description)

    def test_unconvertible_content_raises_its_conversion_error(self):
        for name, represent, _, _ in REPRESENTATIONS:
            for description, make, prefix in support.UNCONVERTIBLE_INPUTS:
                case = '%s of %s' % (name, description)
                try:
                    represent(make())
                except ValueError as error:
                    self.assertTrue(str(error).startswith(prefix), '%s: %s' % (case, error))
                else:
                    self.fail('%s: no ValueError' % case)
                self.assertEqual(support.pending_error(), None, case)

    def test_a_record_without_a_spill_has_no_document(self):
        record = ROOT.ZANT.Data()
        copied = converter.data_repr(record)
        self.assertTrue(is_data_proxy(copied))
        for name, represent in [('json_repr', converter.json_repr),
                                ('string_repr', converter.string_repr),
                                ('capsule_repr', converter.capsule_repr)]:
            for form, data in [('record', record), ('its copy', copied)]:
                case = '%s of %s' % (name, form)
                try:
                    represent(data)
                except ValueError as error:
                    self.assertTrue(str(error).startswith('CppJsonSpillConverter::'),
                                    '%s: %s' % (case, error))
                else:
                    self.fail('%s: no ValueError' % case)

    def test_arguments_are_checked(self):
        spill = {'spill_number': 1, 'daq_event_type': ''}
        for name, represent, _, read_back in REPRESENTATIONS:
            self.assertRaises(TypeError, represent)
            self.assertRaises(TypeError, represent, spill, spill)
            self.assertEqual(read_back(represent(obj=spill)), spill, name)


if __name__ == '__main__':
    unittest.main()
