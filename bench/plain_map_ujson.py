"""The reconstruction-setup job over a file of JSON lines, written the plain way in Python 3
with ujson (Debian: python3-ujson) to read and write each spill: the faster of the two plain
scripts that bench_process.py runs beside bin/zant-map.

    python3 plain_map_ujson.py INPUT OUTPUT

Each line that is not blank is read, a physics spill with DAQ data gets one empty recon
event per trigger (numbered by the trigger's first V1290 hit), and the spill is written with
its members sorted and no spaces. On spills of integers and strings without control
characters that is byte for byte what bin/zant-map writes. ujson writes some things in its
own way: an exponent without its leading zero (1e-7, not 1e-07), DEL (0x7f) as the raw
byte, not \\u007f.
"""
import sys

import ujson

EMPTY_RECORDS = ('ckov_event', 'cut_event', 'emr_event', 'global_event', 'kl_event',
                 'scifi_event', 'tof_event', 'trigger_event')


def set_up_for_reconstruction(spill):
    daq_data = spill.get('daq_data')
    if spill.get('daq_event_type') != 'physics_event' or not daq_data:
        return spill
    recon_events = []
    for trigger in daq_data.get('trigger') or ():
        recon_event = {name: {} for name in EMPTY_RECORDS}
        recon_event['part_event_number'] = trigger['V1290'][0]['part_event_number']
        recon_event['cuts_list'] = []
        recon_events.append(recon_event)
    spill['recon_events'] = recon_events
    return spill


def main(input_name, output_name):
    with open(input_name, 'rb') as spills, open(output_name, 'w') as results:
        for line in spills:
            if line.strip():
                spill = set_up_for_reconstruction(ujson.loads(line))
                results.write(ujson.dumps(spill, sort_keys=True, separators=(',', ':'),
                                          escape_forward_slashes=False))
                results.write('\n')
    return 0


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit(__doc__.split('\n\n')[1].strip())
    sys.exit(main(sys.argv[1], sys.argv[2]))
