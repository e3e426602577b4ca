"""Tests of the Python module ROOT: the proxy type ROOT.ObjectProxy and the namespace
ROOT.ZANT of class makers."""

import gc
import os
import re
import sys
import unittest
import weakref

sys.path.insert(0, os.environ['ROOTBRIDGE_TEST_MODULE_DIR'])
# Loading it registers the test classes; it must come before ROOT, which builds ROOT.ZANT
# from the registry when it is imported.
import _rootbridge_testclasses as testclasses  # pylint: disable=wrong-import-position
import ROOT  # pylint: disable=wrong-import-position


class Derived(ROOT.ObjectProxy):
    """A subclass as Python code writes one."""


class DerivedWithInit(Derived):
    """A subclass of a subclass, with an __init__ of its own."""

    def __init__(self, tag):
        Derived.__init__(self)
        self.tag = tag


EMPTY_REPR = re.compile(r'^<([\w.]+) object at 0x[0-9a-f]+ holding no C\+\+ object>$')


class ObjectProxyTypeTest(unittest.TestCase):
    """The proxy type itself, and proxies made from Python (which hold no object)."""

    def empty_proxies(self):
        """(description, proxy, type name) of every way Python makes a proxy."""
        return [('ROOT.ObjectProxy()', ROOT.ObjectProxy(), 'ROOT.ObjectProxy'),
                ('Derived()', Derived(), 'Derived'),
                ('DerivedWithInit()', DerivedWithInit('t'), 'DerivedWithInit')]

    def test_type_is_named_in_module_root(self):
        self.assertTrue(isinstance(ROOT.ObjectProxy, type))
        self.assertEqual(ROOT.ObjectProxy.__name__, 'ObjectProxy')
        self.assertEqual(ROOT.ObjectProxy.__module__, 'ROOT')

    def test_proxies_made_from_python_hold_no_object(self):
        for description, proxy, _ in self.empty_proxies():
            self.assertTrue(isinstance(proxy, ROOT.ObjectProxy), description)
            self.assertTrue(testclasses.is_proxy(proxy), description)
            self.assertEqual(testclasses.address_of(proxy), 0, description)
            # No class: the empty name, not an error.
            self.assertEqual(proxy.Class_Name(), '', description)

    def test_repr_of_empty_proxy_names_its_type(self):
        for description, proxy, type_name in self.empty_proxies():
            match = EMPTY_REPR.match(repr(proxy))
            self.assertTrue(match, '%s: %r' % (description, repr(proxy)))
            self.assertEqual(match.group(1), type_name, description)

    def test_arguments_are_refused(self):
        calls = [('ObjectProxy(1)', lambda: ROOT.ObjectProxy(1)),
                 ('ObjectProxy(x=1)', lambda: ROOT.ObjectProxy(x=1)),
                 ('Derived(1)', lambda: Derived(1)),
                 ('Class_Name(1)', lambda: ROOT.ObjectProxy().Class_Name(1))]
        for description, call in calls:
            try:
                call()
            except TypeError as error:
                self.assertTrue('takes no arguments' in str(error), '%s: %s' % (description, error))
            else:
                self.fail('%s: no TypeError' % description)

    def test_subclass_instances_keep_their_attributes(self):
        proxy = DerivedWithInit('tag')
        proxy.other = 3
        self.assertEqual((proxy.tag, proxy.other), ('tag', 3))
        self.assertEqual(proxy.Class_Name(), '')

    def test_subclass_instances_are_released(self):
        for in_cycle in (False, True):
            proxy = DerivedWithInit('tag')
            if in_cycle:
                proxy.me = proxy
            ref = weakref.ref(proxy)
            del proxy
            gc.collect()
            self.assertTrue(ref() is None, 'in cycle: %s' % in_cycle)

    def test_other_objects_are_no_proxies(self):
        others = [None, 1, 'ZANT::Data', u'ZANT::Data', {}, [], object(), ROOT.ObjectProxy,
                  Derived, ROOT.ZANT.BridgeTestRecord]
        for other in others:
            self.assertFalse(testclasses.is_proxy(other), repr(other))
            self.assertEqual(testclasses.address_of(other), 0, repr(other))


class NamespaceTest(unittest.TestCase):
    """ROOT.ZANT, against the classes that _rootbridge_testclasses registers."""

    def test_maker_gives_a_proxy_owning_a_new_default_object(self):
        live = testclasses.live_records()
        proxy = ROOT.ZANT.BridgeTestRecord()
        self.assertEqual(testclasses.live_records(), live + 1)
        self.assertTrue(type(proxy) is ROOT.ObjectProxy)
        self.assertEqual(proxy.Class_Name(), 'ZANT::BridgeTestRecord')
        self.assertNotEqual(testclasses.address_of(proxy), 0)
        del proxy
        self.assertEqual(testclasses.live_records(), live)

    def test_each_call_makes_another_object(self):
        live = testclasses.live_records()
        first = ROOT.ZANT.BridgeTestRecord()
        second = ROOT.ZANT.BridgeTestRecord()
        self.assertEqual(testclasses.live_records(), live + 2)
        self.assertNotEqual(testclasses.address_of(first), testclasses.address_of(second))
        del first
        self.assertEqual(testclasses.live_records(), live + 1)
        del second
        self.assertEqual(testclasses.live_records(), live)

    def test_repr_names_class_and_address(self):
        proxy = ROOT.ZANT.BridgeTestRecord()
        self.assertEqual(repr(proxy), '<ROOT.ZANT::BridgeTestRecord object at 0x%x>'
                         % testclasses.address_of(proxy))
        self.assertTrue('ZANT::BridgeTestRecord' in repr(ROOT.ZANT.BridgeTestRecord))

    def test_only_direct_members_of_zant_have_makers(self):
        for name in ('Hidden', 'Inner', 'BridgeTest', 'NoSuchClass', 'BridgeTestRecordX',
                     'bridgetestrecord'):
            self.assertRaises(AttributeError, getattr, ROOT.ZANT, name)

    def test_namespace_is_importable(self):
        self.assertTrue(sys.modules['ROOT.ZANT'] is ROOT.ZANT)
        from ROOT.ZANT import BridgeTestRecord  # pylint: disable=import-error
        self.assertTrue(BridgeTestRecord is ROOT.ZANT.BridgeTestRecord)

    def test_maker_refuses_arguments(self):
        live = testclasses.live_records()
        self.assertRaises(TypeError, ROOT.ZANT.BridgeTestRecord, 1)
        self.assertRaises(TypeError, ROOT.ZANT.BridgeTestRecord, value=1)
        self.assertEqual(testclasses.live_records(), live)

    def test_constructor_exception_becomes_runtime_error(self):
        try:
            ROOT.ZANT.BridgeTestThrowing()
        except RuntimeError as error:
            self.assertTrue('ZANT::BridgeTestThrowing' in str(error), str(error))
            self.assertTrue('refusing to be made' in str(error), str(error))
        else:
            self.fail('no RuntimeError')


RECORD_CLASSES = ('Data', 'Spill', 'JobHeaderData', 'JobFooterData', 'RunHeaderData',
                  'RunFooterData', 'ImageData')


@unittest.skipUnless(hasattr(ROOT.ZANT, 'Data'),
                     'the record library has not registered ZANT::Data (yet)')
class ZantRecordsTest(unittest.TestCase):
    """ROOT.ZANT as the record library fills it."""

    def test_every_record_class_has_a_maker(self):
        for name in RECORD_CLASSES:
            maker = getattr(ROOT.ZANT, name, None)
            self.assertTrue(maker is not None, name)
            proxy = maker()
            self.assertTrue(isinstance(proxy, ROOT.ObjectProxy), name)
            self.assertEqual(proxy.Class_Name(), 'ZANT::' + name)
            self.assertNotEqual(testclasses.address_of(proxy), 0, name)
            self.assertEqual(repr(proxy), '<ROOT.ZANT::%s object at 0x%x>'
                             % (name, testclasses.address_of(proxy)))

    def test_data_proxies_hold_distinct_records(self):
        first = ROOT.ZANT.Data()
        second = ROOT.ZANT.Data()
        self.assertNotEqual(testclasses.address_of(first), testclasses.address_of(second))


if __name__ == '__main__':
    unittest.main()
