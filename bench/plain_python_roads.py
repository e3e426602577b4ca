"""The text and proxy roads of MapCppReconSetup.process timed beside the plain job in the
interpreter that runs this script, the module imported as the framework's own Python code
imports it; bench_process.py runs it under Python 2.7 and 3.x with nothing preloaded.

    plain_python_roads.py --repeat N --min-run SECONDS --clock cpu|wall --triggers T

PYTHONPATH names the build's python folder. Prints one line of JSON: the median seconds
per call of the text road and the plain job on the text (json.loads and the loop), of the
proxy road and the plain job on the dict (the loop in place), all four in turn; the
interpreter's version and what was preloaded.
"""
from __future__ import print_function

import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[0:0] = [HERE, os.path.join(os.path.dirname(HERE), 'examples')]
import make_spills  # noqa: E402
import plain_job  # noqa: E402
import timing  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--repeat', type=int, default=9)
    parser.add_argument('--min-run', type=float, default=0.05)
    parser.add_argument('--clock', choices=sorted(timing.CLOCKS), default='cpu')
    parser.add_argument('--triggers', type=int, default=10000)
    args = parser.parse_args()
    os.environ.setdefault('ZANT_LOG_LEVEL', '1')
    import ZANT
    mapper = ZANT.MapCppReconSetup()
    mapper.birth('{}')
    process = mapper.process

    text = next(make_spills.spill_lines(1, args.triggers, 4, seed=args.triggers))
    proxy = ZANT.converter.data_repr(text)
    # Alive beside the calls, as in a real job that holds the spill in several forms.
    capsule = ZANT.converter.capsule_repr(text)
    spill = json.loads(text)
    # One argument for all four: each call uses its own input.
    calls = [
        ('text road', lambda _: process(text)),
        ('job on the text', lambda _: plain_job.recon_setup(json.loads(text))),
        ('proxy road', lambda _: process(proxy)),
        ('job on the dict', lambda _: plain_job.recon_setup(spill)),
    ]
    seconds = timing.time_side_by_side([call for _, call in calls], None, args.repeat,
                                       args.min_run, timing.CLOCKS[args.clock])
    result = dict(zip([name for name, _ in calls], seconds))
    result['python'] = '%d.%d.%d' % sys.version_info[:3]
    result['preloaded'] = os.environ.get('LD_PRELOAD', '')
    print(json.dumps(result))
    del capsule
    mapper.death()
    return 0


if __name__ == '__main__':
    sys.exit(main())
