"""The mapper's job written the plain way in Python, the reference that bench_process.py
times under Python 2.7 and 3.x; runs on both.

    plain_job.py --repeat N --min-run SECONDS --clock cpu|wall SPILL_FILE...

Each file holds one spill's JSON text. For each it prints one line of JSON with the median
seconds per call of four jobs:

    text        json.loads of the text, then the loop over the triggers
    text_dumps  that, then json.dumps of the result
    dict        the loop over the triggers, on the dict in place
    dict_dumps  that, then json.dumps of the dict

The loop sets recon_events to one empty event per trigger, numbered by its first V1290
hit, as MapCppReconSetup does.
"""
from __future__ import print_function

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import timing  # noqa: E402


def recon_setup(spill):
    """The mapper's work on a spill document, in place."""
    daq_data = spill.get('daq_data')
    if daq_data is None or spill.get('daq_event_type') != 'physics_event':
        return spill
    events = []
    for trigger in daq_data.get('trigger', []):
        events.append({
            'part_event_number': trigger['V1290'][0]['part_event_number'],
            'tof_event': {}, 'trigger_event': {}, 'scifi_event': {}, 'ckov_event': {},
            'kl_event': {}, 'emr_event': {}, 'global_event': {}, 'cut_event': {},
            'cuts_list': [],
        })
    spill['recon_events'] = events
    return spill


JOBS = (
    ('text', lambda text: recon_setup(json.loads(text)), False),
    ('text_dumps', lambda text: json.dumps(recon_setup(json.loads(text))), False),
    ('dict', recon_setup, True),
    ('dict_dumps', lambda spill: json.dumps(recon_setup(spill)), True),
)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--repeat', type=int, default=11)
    parser.add_argument('--min-run', type=float, default=0.05)
    parser.add_argument('--clock', choices=sorted(timing.CLOCKS), default='cpu')
    parser.add_argument('files', nargs='+')
    args = parser.parse_args()
    clock = timing.CLOCKS[args.clock]
    for name in args.files:
        with open(name) as spill_file:
            text = spill_file.read()
        spill = json.loads(text)
        result = {}
        for job, function, on_dict in JOBS:
            result[job] = timing.time_side_by_side([function], spill if on_dict else text,
                                                   args.repeat, args.min_run, clock)[0]
        print(json.dumps(result))
        sys.stdout.flush()
    return 0


if __name__ == '__main__':
    sys.exit(main())
