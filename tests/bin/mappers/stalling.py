"""A mapper that holds the spill whose text holds "stall_here" until the file STALL_FLAG
is gone, and hands every spill on as it came. It is the first of its chain: it is handed
each line's bytes."""

import os
import time


class Stalling(object):

    def birth(self, datacards):
        self.flag = os.environ['STALL_FLAG']

    def process(self, data):
        if b'stall_here' in data:
            deadline = time.time() + 120  # a test that went wrong ends all the same
            while os.path.exists(self.flag) and time.time() < deadline:
                time.sleep(0.02)
        return data

    def death(self):
        pass
