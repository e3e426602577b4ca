"""MapCppV1290HitCount after MapCppReconSetup, the two mappers chained in Python: each one's
result, a ROOT object proxy, handed to the next as it is."""

import json
import unittest

from ZANT import converter
from _MapCppReconSetup import MapCppReconSetup
from _MapCppV1290HitCount import MapCppV1290HitCount


def physics_spill(hit_counts):
    """A physics-event spill whose trigger i has hit_counts[i] V1290 hits, numbered 10 + i."""
    triggers = [{'V1290': [{'part_event_number': 10 + i, 'channel': hit}
                           for hit in range(count)]}
                for i, count in enumerate(hit_counts)]
    return {'spill_number': 3, 'daq_event_type': 'physics_event', 'run_number': 77,
            'daq_data': {'trigger': triggers}}


def born(mapper_type, datacards='{}'):
    mapper = mapper_type()
    mapper.birth(datacards)
    return mapper


class ChainTest(unittest.TestCase):
    """Spills through MapCppReconSetup, then MapCppV1290HitCount."""

    def setUp(self):
        self.chain = [born(MapCppReconSetup), born(MapCppV1290HitCount)]

    def tearDown(self):
        for mapper in self.chain:
            mapper.death()

    def run_chain(self, spill):
        data = spill
        for mapper in self.chain:
            data = mapper.process(data)
            self.assertEqual('ZANT::Data', data.Class_Name())
        return converter.json_repr(data)

    def test_counts_the_hits_of_each_trigger_into_its_recon_event(self):
        for hit_counts in ([1], [2, 1, 3], [4] * 5):
            result = self.run_chain(physics_spill(hit_counts))
            events = result['recon_events']
            self.assertEqual(hit_counts, [event['v1290_hit_count'] for event in events],
                             hit_counts)
            # What MapCppReconSetup made stays, and so does what neither mapper reads.
            self.assertEqual([10 + i for i in range(len(hit_counts))],
                             [event['part_event_number'] for event in events], hit_counts)
            self.assertEqual([{}] * len(hit_counts), [event['tof_event'] for event in events])
            self.assertEqual(77, result['run_number'])
            self.assertNotIn('errors', result, hit_counts)

    def test_other_spills_pass_through_unchanged(self):
        for spill in ({'spill_number': 1, 'daq_event_type': 'start_of_burst',
                       'daq_data': {'trigger': [{'V1290': [{'part_event_number': 1}]}]}},
                      {'spill_number': 2, 'daq_event_type': 'physics_event'},
                      physics_spill([])):
            self.assertEqual(converter.json_repr(self.chain[0].process(spill)),
                             self.run_chain(spill), spill)

    def test_every_input_form_of_the_chain(self):
        spill = physics_spill([2, 3])
        expected = self.run_chain(spill)
        for form in (json.dumps(spill), converter.capsule_repr(spill),
                     converter.data_repr(spill)):
            self.assertEqual(expected, self.run_chain(form), type(form))


class RefusalTest(unittest.TestCase):
    """A spill it cannot count comes back with its error entry, and the run goes on."""

    def test_refused_spills_carry_the_error(self):
        mapper = born(MapCppV1290HitCount)
        cases = [
            (physics_spill([1, 2]), '0 recon events for 2 triggers'),
            (dict(physics_spill([1, 2]), recon_events=[{'part_event_number': 10}]),
             '1 recon events for 2 triggers'),
        ]
        for spill, message in cases:
            result = converter.json_repr(mapper.process(spill))
            errors = result['errors']['MapCppV1290HitCount']
            self.assertEqual(1, len(errors), errors)
            self.assertIn('MapCppV1290HitCount::_process: ' + message +
                          ': run MapCppReconSetup first', errors[0])
        mapper.death()


class DatacardsTest(unittest.TestCase):

    def test_member_named_by_the_datacards(self):
        chain = [born(MapCppReconSetup),
                 born(MapCppV1290HitCount, '{"v1290_hit_count_member": "hits"}')]
        data = physics_spill([3, 1])
        for mapper in chain:
            data = mapper.process(data)
        events = converter.json_repr(data)['recon_events']
        self.assertEqual([3, 1], [event['hits'] for event in events])
        self.assertNotIn('v1290_hit_count', events[0])

    def test_unusable_datacards_are_refused(self):
        for datacards in ('[]', '{"v1290_hit_count_member": 5}',
                          '{"v1290_hit_count_member": ""}', '{'):
            mapper = MapCppV1290HitCount()
            try:
                mapper.birth(datacards)
            except ValueError:
                continue
            self.fail('datacards %r were taken' % datacards)


class ModuleTest(unittest.TestCase):

    def test_the_entry_point_names_module_and_type(self):
        self.assertEqual(('_MapCppV1290HitCount', 'MapCppV1290HitCount'),
                         (MapCppV1290HitCount.__module__, MapCppV1290HitCount.__name__))


if __name__ == '__main__':
    unittest.main()
