"""Python mappers that take their time, for the many-worker rows of bench/end_to_end.py:
each hands on what it was given. bin/zant-map finds them with bench/ on PYTHONPATH
(--mapper slow_mappers.TenMilliseconds); they run on Python 2.7 and 3.x.

    TenMilliseconds, OneSecond   sleep that long on every spill
    Stalling                     holds the spill that has a "stall_seconds" member for that
                                 many seconds, and no other: put it first in the chain,
                                 where it is handed each line's JSON text
    PassingOn                    the same search of the text, and no wait: the run that
                                 Stalling's is weighed against
"""
import json
import time

# The member that marks the spill to hold; found in the text before any parse, so that
# the other spills cost no more than a search.
STALL_MEMBER = '"stall_seconds"'


class TenMilliseconds(object):
    """Sleeps SECONDS on every spill."""

    SECONDS = 0.01

    def birth(self, datacards):
        pass

    def process(self, data):
        time.sleep(self.SECONDS)
        return data

    def death(self):
        pass


class OneSecond(TenMilliseconds):

    SECONDS = 1.0


def stall_seconds(text):
    """The seconds that the spill of the JSON text asks to be held, 0 where it asks none."""
    if STALL_MEMBER not in text:
        return 0
    return json.loads(text).get('stall_seconds', 0)


class PassingOn(object):
    """Looks for the stall member in each spill's text and hands the text on."""

    def birth(self, datacards):
        pass

    def process(self, text):
        self.held(stall_seconds(text))
        return text

    def held(self, seconds):
        pass

    def death(self):
        pass


class Stalling(PassingOn):
    """Holds the spill that has the stall member for as many seconds as it gives."""

    def held(self, seconds):
        if seconds:
            time.sleep(seconds)
