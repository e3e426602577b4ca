"""Inputs for the tests of sharded runs: the example run and generated spills, in a plain
file and a .gz file, with the kinds of line a run can hold; and an edit of an input that
keeps its size and time."""
import gzip
import json
import os
import random
import re
import subprocess

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
EXAMPLE = os.path.join(ROOT, 'examples', 'spills.jsonl')


def native_text(data):
    """Bytes as the interpreter's own text: the bytes themselves under Python 2, and under
    Python 3 a str that keeps every byte, so that two outputs are equal as text exactly
    where they are equal byte for byte."""
    return data if str is bytes else data.decode('utf-8', 'surrogateescape')


def physics_spill(rng, number):
    triggers = []
    for part_event_number in range(rng.randint(0, 6)):
        hits = [{'part_event_number': part_event_number, 'channel': rng.randint(0, 31),
                 'leading_time': rng.randint(0, 60000), 'detector': rng.choice(['tof0', 'tof1'])}
                for _ in range(rng.randint(1, 3))]
        triggers.append({'V1290': hits})
    return {'spill_number': number, 'daq_event_type': 'physics_event',
            'daq_data': {'trigger': triggers}}


def generated_lines(spills, seed):
    """Spill lines, as bytes: physics spills, bursts' start and end, a spill that already has recon
    events, malformed lines; with blank lines and a CRLF ending among them."""
    rng = random.Random(seed)
    lines = []
    for number in range(spills):
        kind = number % 23
        if kind == 4:
            text = '{"spill_number": %d, "daq_event_type": ' % number
        elif kind == 9:
            text = json.dumps({'spill_number': number, 'daq_event_type': 'end_of_burst',
                               'daq_data': {'trigger': []}})
        elif kind == 10:
            text = json.dumps({'spill_number': number, 'daq_event_type': 'start_of_burst',
                               'daq_data': {'trigger': []}})
        elif kind == 15:
            spill = physics_spill(rng, number)
            spill['recon_events'] = [{'part_event_number': 0}]
            text = json.dumps(spill)
        else:
            text = json.dumps(physics_spill(rng, number), sort_keys=number % 2 == 0)
        lines.append((text + ('\r\n' if kind == 17 else '\n')).encode())
        if kind == 12:
            lines.append(b'\n   \n')
    return lines


def write_inputs(directory, spills):
    """[the example run, a file and a .gz file of generated spills], as absolute paths."""
    plain = os.path.join(directory, 'generated.jsonl')
    packed = os.path.join(directory, 'generated-more.jsonl.gz')
    with open(plain, 'wb') as stream:
        stream.writelines(generated_lines(spills // 2, seed=1))
    with gzip.open(packed, 'wb') as stream:
        stream.writelines(generated_lines(spills - spills // 2, seed=2))
    return [EXAMPLE, plain, packed]


def spill_count(inputs):
    """The lines of the inputs that zant-map counts as spills: all but the blank ones."""
    count = 0
    for name in inputs:
        opener = gzip.open if name.endswith('.gz') else open
        with opener(name, 'rb') as stream:
            count += sum(1 for line in stream if line.strip())
    return count


def edit_keeping_size_and_time(path):
    """Changes a byte of the file, and gives it back its size and times (touch -r): only
    its content tells the edit. Of plain text, a digit; of gzip data, the time in its
    header, so that the data stay whole and their text the same."""
    kept = path + '.times'
    subprocess.check_call(['cp', '-p', path, kept])
    with open(path, 'rb') as stream:
        data = bytearray(stream.read())
    if data.startswith(b'\x1f\x8b'):
        data[4] ^= 1
    else:
        data[re.search(b'[0-8]', bytes(data)).start()] += 1
    with open(path, 'wb') as stream:
        stream.write(bytes(data))
    subprocess.check_call(['touch', '-r', kept, path])
    os.unlink(kept)
