"""A slow mapper that notes which process maps each spill: it takes NOTING_SECONDS a
spill and adds a line with its process number to the file NOTING_FILE."""

import os
import time


class Noting(object):

    def birth(self, datacards):
        self.seconds = float(os.environ['NOTING_SECONDS'])
        self.notes = os.environ['NOTING_FILE']

    def process(self, data):
        time.sleep(self.seconds)
        with open(self.notes, 'a') as notes:
            notes.write('%d\n' % os.getpid())
        return data

    def death(self):
        pass
