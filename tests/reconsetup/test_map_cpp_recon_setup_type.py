"""The extension module _MapCppReconSetup and its type MapCppReconSetup as Python sees
them: names and docstrings, instances and can_convert, the methods' arguments and errors,
subclasses, and how the module is linked."""

import gc
import os
import sys
import unittest
import weakref

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'python'))

import _MapCppReconSetup  # pylint: disable=wrong-import-position
import ROOT  # pylint: disable=wrong-import-position
import ZANT  # pylint: disable=wrong-import-position
from ZANT import converter  # pylint: disable=wrong-import-position
import zant_test_support as support  # pylint: disable=wrong-import-position

MapCppReconSetup = _MapCppReconSetup.MapCppReconSetup

NOT_INITIALISED = 'self was not initialised properly'

CLASS_DOC = ('Class for processing the ZANT data.\n\n'
             '  def __init__(self)\n'
             '    Initialise the class\n')
BIRTH_DOC = ('Initialise the mapper based on datacards\n\n'
             ' - datacards: string representation of the control variables\n')
DEATH_DOC = 'Deinitialise the mapper ready for the next run\n'
PROCESS_DOC = ('Process the data\n\n'
               ' - data: a ZANT::Data event, either in json, string or ZANT\n'
               ' native representation.\n')


class Derived(MapCppReconSetup):
    """A subclass as Python code writes one: a method of its own and one that extends."""

    def __init__(self, label):
        MapCppReconSetup.__init__(self)
        self.label = label
        self.processed = 0

    def process(self, data):
        self.processed += 1
        return MapCppReconSetup.process(self, data)

    def describe(self):
        return 'derived %s' % self.label


class DerivedWithoutBase(MapCppReconSetup):
    """A subclass whose __init__ forgets the base's: its instances have no mapper."""

    def __init__(self):  # pylint: disable=super-init-not-called
        self.label = 'no base'


class ErrorIndicatorMixin(object):
    """A check that no call left the interpreter's error indicator set."""

    def assertNoErrorSet(self, case):  # pylint: disable=invalid-name
        self.assertEqual(support.pending_error(), None, case)

    def assertEachRefusedWithoutMapper(self, calls):  # pylint: disable=invalid-name
        """Each (case, call) of an instance that has no mapper raises the ValueError that
        says so, and leaves no error set."""
        for case, call in calls:
            try:
                call()
            except ValueError as error:
                self.assertEqual(str(error), NOT_INITIALISED, case)
            else:
                self.fail('%s: no ValueError' % case)
            self.assertNoErrorSet(case)


class ModuleTest(unittest.TestCase):
    """The module and the names it defines."""

    def test_module_doc_points_to_the_package(self):
        self.assertEqual(_MapCppReconSetup.__doc__,
                         'Please import the class directly from the ZANT module.')

    def test_the_type_is_the_only_name_added(self):
        module_attributes = set(['__doc__', '__file__', '__name__', '__package__'])
        if support.PY3:
            module_attributes |= set(['__loader__', '__spec__'])
        self.assertEqual(set(dir(_MapCppReconSetup)) - module_attributes,
                         set(['MapCppReconSetup']))

    def test_type_is_named_in_its_module(self):
        self.assertTrue(isinstance(MapCppReconSetup, type))
        self.assertEqual(MapCppReconSetup.__name__, 'MapCppReconSetup')
        self.assertEqual(MapCppReconSetup.__module__, '_MapCppReconSetup')

    def test_package_exports_the_same_type(self):
        self.assertTrue(ZANT.MapCppReconSetup is MapCppReconSetup)

    def test_docstrings_are_the_defaults_each_on_its_own(self):
        cases = [('type', MapCppReconSetup, CLASS_DOC),
                 ('birth', MapCppReconSetup.birth, BIRTH_DOC),
                 ('death', MapCppReconSetup.death, DEATH_DOC),
                 ('process', MapCppReconSetup.process, PROCESS_DOC),
                 ('birth of an instance', MapCppReconSetup().birth, BIRTH_DOC),
                 ('process of an instance', MapCppReconSetup().process, PROCESS_DOC)]
        for name, obj, doc in cases:
            self.assertEqual(obj.__doc__, doc, name)

    def test_can_convert_member_is_documented(self):
        self.assertEqual(MapCppReconSetup.can_convert.__doc__,
                         'Returns true if the module can do conversions, else false '
                         '(or non-existent)')

    def test_exports_its_entry_point_and_no_foreign_symbols(self):
        support.check_exports_its_entry_point_only(self, _MapCppReconSetup.__file__,
                                                   '_MapCppReconSetup')

    def test_libpython_is_left_to_the_interpreter(self):
        support.check_leaves_libpython_to_the_interpreter(self, _MapCppReconSetup.__file__)


class InstanceTest(ErrorIndicatorMixin, unittest.TestCase):
    """Instances, their mapper and can_convert."""

    def test_calling_the_type_gives_an_initialised_instance(self):
        for case, make in [('no arguments', MapCppReconSetup),
                           ('arguments, all ignored', lambda: MapCppReconSetup(1, x=2)),
                           ('subclass', lambda: Derived('d'))]:
            mapper = make()
            self.assertTrue(isinstance(mapper, MapCppReconSetup), case)
            self.assertTrue(mapper.can_convert is True, case)
            self.assertEqual(mapper.death(), None, case)

    def test_can_convert_can_be_assigned_and_deleted(self):
        mapper = MapCppReconSetup()
        mapper.can_convert = False
        self.assertTrue(mapper.can_convert is False)
        mapper.__init__()
        self.assertTrue(mapper.can_convert is False, 'a value already there stays')
        del mapper.can_convert
        self.assertRaises(AttributeError, getattr, mapper, 'can_convert')
        mapper.__init__()
        self.assertTrue(mapper.can_convert is True, '__init__ sets it again')

    def test_init_again_keeps_a_working_mapper(self):
        mapper = MapCppReconSetup()
        for _ in range(3):
            self.assertEqual(mapper.__init__('ignored', key='ignored'), None)
        spill = support.physics_spill([[4, 9]])
        self.assertEqual(converter.json_repr(mapper.process(spill)), support.prepared(spill))

    def test_instance_holds_can_convert_until_it_goes(self):
        value = ['a value of our own']
        before = sys.getrefcount(value)
        mapper = MapCppReconSetup()
        mapper.can_convert = value
        self.assertEqual(sys.getrefcount(value), before + 1)
        mapper.can_convert = False
        self.assertEqual(sys.getrefcount(value), before, 'the replaced value is released')
        mapper.can_convert = value
        del mapper
        gc.collect()
        self.assertEqual(sys.getrefcount(value), before, 'released with the instance')

    @unittest.skipIf(not support.counts_tell(True), 'True is immortal')
    def test_instances_release_true(self):
        MapCppReconSetup()  # anything made once per process is made now
        before = sys.getrefcount(True)
        mappers = [MapCppReconSetup() for _ in range(50)]
        self.assertEqual(sys.getrefcount(True), before + 50)
        del mappers
        self.assertEqual(sys.getrefcount(True), before)

    def test_uninitialised_instance_refuses_every_method(self):
        mapper = MapCppReconSetup.__new__(MapCppReconSetup)
        self.assertEachRefusedWithoutMapper([
            ('birth("x")', lambda: mapper.birth('x')),
            ('birth() without its argument', mapper.birth),
            ('birth(5)', lambda: mapper.birth(5)),
            ('death()', mapper.death),
            ('process({})', lambda: mapper.process({})),
            ('process() without its argument', mapper.process)])
        self.assertRaises(AttributeError, getattr, mapper, 'can_convert')

    def test_uninitialised_instance_can_be_initialised_later(self):
        mapper = MapCppReconSetup.__new__(MapCppReconSetup)
        mapper.__init__()
        self.assertTrue(mapper.can_convert is True)
        spill = support.physics_spill([[6]])
        self.assertEqual(converter.json_repr(mapper.process(spill)), support.prepared(spill))

    def test_uninitialised_instance_is_dropped_harmlessly(self):
        for _ in range(20):
            mapper = MapCppReconSetup.__new__(MapCppReconSetup)
            del mapper
        gc.collect()
        self.assertNoErrorSet('after dropping uninitialised instances')


class ArgumentsTest(ErrorIndicatorMixin, unittest.TestCase):
    """What birth, death and process accept."""

    def setUp(self):
        self.mapper = MapCppReconSetup()

    def test_birth_takes_one_string(self):
        calls = [('empty text', lambda: self.mapper.birth('')),
                 ('text that is not JSON', lambda: self.mapper.birth('{not json')),
                 ('JSON configuration', lambda: self.mapper.birth('{"verbose": 1}')),
                 ('keyword datacards', lambda: self.mapper.birth(datacards='anything'))]
        if support.PY3:
            calls += [('bytes', lambda: self.mapper.birth(b'{"verbose": 1}')),
                      ('non-ASCII text', lambda: self.mapper.birth(u'{"name": "\xe9"}'))]
        for case, call in calls:
            self.assertEqual(call(), None, case)
            self.assertNoErrorSet(case)

    def test_death_ignores_its_arguments(self):
        for case, call in [('none', self.mapper.death),
                           ('positional and keyword', lambda: self.mapper.death(1, 2, key=3))]:
            self.assertEqual(call(), None, case)

    def test_wrong_arguments_raise_the_parsers_type_error(self):
        calls = [('birth()', self.mapper.birth),
                 ('birth(5)', lambda: self.mapper.birth(5)),
                 ('birth(None)', lambda: self.mapper.birth(None)),
                 ('birth with two texts', lambda: self.mapper.birth('a', 'b')),
                 ('birth with another keyword', lambda: self.mapper.birth(config='a')),
                 ('process()', self.mapper.process),
                 ('process with two objects', lambda: self.mapper.process({}, {})),
                 ('process with another keyword', lambda: self.mapper.process(spill={})),
                 ('process with data twice', lambda: self.mapper.process({}, data={}))]
        for case, call in calls:
            self.assertRaises(TypeError, call)
            self.assertNoErrorSet(case)

    def test_datacards_with_a_nul_byte_raise_the_parsers_error(self):
        # The "s" format's error: a TypeError under 2.7, a ValueError under Python 3.
        error = ValueError if support.PY3 else TypeError
        texts = [('str', 'a\0b')] + ([('bytes', b'a\0b')] if support.PY3 else [])
        for case, text in texts:
            self.assertRaises(error, self.mapper.birth, text)
            self.assertNoErrorSet(case)

    def test_process_by_keyword_is_the_same_call(self):
        for description, spill in support.SPILLS:
            by_position = self.mapper.process(spill)
            by_keyword = self.mapper.process(data=spill)
            self.assertEqual(by_keyword.Class_Name(), by_position.Class_Name(), description)
            self.assertEqual(converter.json_repr(by_keyword), converter.json_repr(by_position),
                             description)

    def test_methods_may_come_in_any_order(self):
        spill = support.physics_spill([[2]])
        steps = [('process before birth', lambda: self.mapper.process(spill)),
                 ('death before birth', self.mapper.death),
                 ('birth', lambda: self.mapper.birth('')),
                 ('birth again', lambda: self.mapper.birth('')),
                 ('process', lambda: self.mapper.process(spill)),
                 ('death', self.mapper.death),
                 ('process after death', lambda: self.mapper.process(spill)),
                 ('death again', self.mapper.death)]
        for case, step in steps:
            result = step()
            if result is not None:
                self.assertEqual(converter.json_repr(result), support.prepared(spill), case)
            self.assertNoErrorSet(case)

    def test_process_returns_a_new_data_proxy(self):
        spill = support.physics_spill([[1]])
        results = [self.mapper.process(spill) for _ in range(3)]
        for result in results:
            self.assertTrue(isinstance(result, ROOT.ObjectProxy))
            self.assertEqual(result.Class_Name(), 'ZANT::Data')
        self.assertEqual(len(set(id(result) for result in results)), len(results))

    @unittest.skipIf(not support.SINGLETONS, 'no singleton whose count tells')
    def test_repeated_calls_keep_reference_counts(self):
        self.mapper.process({})  # anything made once per process is made now
        self.mapper.birth('')
        before = support.singleton_counts()
        for _ in range(100):
            self.mapper.birth('')
            self.mapper.process({})
            self.mapper.process([])
            self.mapper.death()
        after = support.singleton_counts()
        for (name, _), count_before, count_after in zip(support.SINGLETONS, before, after):
            self.assertEqual(count_after, count_before, name)


class SubclassTest(ErrorIndicatorMixin, unittest.TestCase):
    """Python classes derived from the type."""

    def test_subclass_is_used_like_the_type(self):
        mapper = Derived('first')
        self.assertEqual(mapper.describe(), 'derived first')
        self.assertEqual(mapper.birth(''), None)
        spill = support.physics_spill([[3], [6, 1]])
        self.assertEqual(converter.json_repr(mapper.process(spill)), support.prepared(spill))
        self.assertEqual(converter.json_repr(mapper.process(data=spill)),
                         support.prepared(spill))
        self.assertEqual(mapper.processed, 2)
        self.assertEqual(mapper.death(), None)
        self.assertTrue(mapper.can_convert is True)

    def test_subclass_without_the_base_init_has_no_mapper(self):
        mapper = DerivedWithoutBase()
        self.assertEqual(mapper.label, 'no base')
        self.assertEachRefusedWithoutMapper([('birth', lambda: mapper.birth('')),
                                             ('death', mapper.death),
                                             ('process', lambda: mapper.process({}))])

    def test_subclass_instances_are_released(self):
        mapper = Derived('gone')
        mapper.process({})
        gone = []
        reference = weakref.ref(mapper, lambda _: gone.append(True))
        del mapper
        gc.collect()
        self.assertEqual(gone, [True])
        self.assertTrue(reference() is None)


if __name__ == '__main__':
    unittest.main()
