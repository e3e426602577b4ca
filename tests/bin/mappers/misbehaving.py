"""Mappers that exit, fail, crash or fork, each where its name says."""

import ctypes
import json
import os
import signal
import sys

from pass_through import PassThrough

# What a mapper may raise that is no Exception.
NOT_EXCEPTIONS = dict((error.__name__, error) for error in (KeyboardInterrupt, GeneratorExit))


class Misbehaving(PassThrough):
    """Hands each spill on as it came. Where its subclasses misbehave, the datacards
    say how: {"exit": CODE} is sys.exit(CODE), {"raise": TEXT} raises RuntimeError(TEXT),
    {"raise": "KeyboardInterrupt"} (or another exception that is no Exception) raises
    that, {"crash": "SIGSEGV"} (SIGABRT, SIGBUS) crashes the process so, and
    {"return": VALUE} returns VALUE in place of the spill."""

    def birth(self, datacards):
        self.cards = json.loads(datacards)

    def misbehave(self):
        if 'exit' in self.cards:
            sys.exit(self.cards['exit'])
        if 'crash' in self.cards:
            if self.cards['crash'] == 'SIGABRT':
                os.abort()
            if self.cards['crash'] == 'SIGBUS':
                os.kill(os.getpid(), signal.SIGBUS)
            ctypes.string_at(0)  # reads address 0
        if 'return' in self.cards:
            return self.cards['return']
        raise NOT_EXCEPTIONS.get(self.cards['raise'], RuntimeError)(self.cards['raise'])


def spill_number(data):
    try:
        return json.loads(data).get('spill_number')
    except ValueError:  # a malformed line
        return None


class InBirth(Misbehaving):

    def birth(self, datacards):
        Misbehaving.birth(self, datacards)
        self.misbehave()


class InProcess(Misbehaving):
    """Misbehaves at spill 7, on line 8, or at the spill that {"at": NUMBER} names."""

    def process(self, data):
        if spill_number(data) == self.cards.get('at', 7):
            return self.misbehave()
        return data


class AtTheFirstSpill(Misbehaving):
    """Misbehaves at spill 0, on line 1."""

    def process(self, data):
        if spill_number(data) == 0:
            return self.misbehave()
        return data


class InDeath(Misbehaving):

    def death(self):
        self.misbehave()


class Forking(Misbehaving):
    """Forks at a few spills, and the child returns the spill as its parent does."""

    def process(self, data):
        if (spill_number(data) or 0) % 500 == 7:
            child = os.fork()
            if child:
                os.waitpid(child, 0)
        return data


class ForkingAChildThatExits(Misbehaving):
    """Forks at a few spills; the child ends with sys.exit(5), as the parent checks."""

    def process(self, data):
        if (spill_number(data) or 0) % 500 == 7:
            child = os.fork()
            if not child:
                sys.exit(5)
            status = os.waitpid(child, 0)[1]
            if status != 5 << 8:
                raise RuntimeError('the child ended with status %d' % status)
        return data
