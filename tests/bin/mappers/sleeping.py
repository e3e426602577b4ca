"""A mapper whose every call takes at least SLEEPING_SECONDS of wall time and next to no
CPU time, for the mappers' times that a run's report sums."""

import os
import time


class Sleeping(object):

    def birth(self, datacards):
        self.seconds = float(os.environ['SLEEPING_SECONDS'])

    def process(self, data):
        time.sleep(self.seconds)
        return data

    def death(self):
        pass
