"""Mappers that leave things behind, each as its name says, and hand each spill on as it
came: one that writes to standard output in birth, process and death (print, and a write
to descriptor 1 as C++ code or a child process would), and one that starts a thread that
is no daemon and never ends."""

import os
import sys
import threading
import time

from pass_through import PassThrough


class Printing(PassThrough):

    def birth(self, datacards):
        print('born')
        sys.stdout.flush()

    def process(self, data):
        print('mapping')
        os.write(1, b'written to 1\n')
        return data

    def death(self):
        print('dead')


class LeavingAThread(PassThrough):

    def birth(self, datacards):
        threading.Thread(target=time.sleep, args=(1000,)).start()
