"""A mapper that changes the run's input under it: on the first spill that any
process of the run maps, the datacards' change is made to the file they name, once."""

import json
import os
import shutil


class ChangesItsInput(object):

    def birth(self, datacards):
        self.cards = json.loads(datacards)

    def process(self, data):
        try:
            os.close(os.open(self.cards['marker'], os.O_WRONLY | os.O_CREAT | os.O_EXCL))
        except OSError:
            return data  # made already
        path, change = self.cards['input'], self.cards['change']
        if change == 'truncate':
            with open(path, 'r+b') as stream:
                stream.truncate(self.cards['size'])
        elif change == 'append':
            with open(path, 'ab') as stream:
                stream.write(self.cards['text'].encode())
        elif change == 'replace':
            shutil.copy(path, path + '.new')
            os.rename(path + '.new', path)
        return data

    def death(self):
        pass
