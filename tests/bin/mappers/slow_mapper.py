"""A mapper that makes a run last, for the progress lines of a batch log."""

import time


class Slow(object):
    """Hands each spill on as it came, pausing now and then, so that a run lasts."""

    def birth(self, datacards):
        self.calls = 0

    def process(self, data):
        self.calls += 1
        if self.calls % 400 == 0:
            time.sleep(0.05)
        return data

    def death(self):
        pass
