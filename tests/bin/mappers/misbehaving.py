"""Mappers that exit, fail or fork, each where its name says."""

import json
import os
import sys

from pass_through import PassThrough


class Misbehaving(PassThrough):
    """Hands each spill on as it came. Where its subclasses misbehave, the datacards
    say how: {"exit": CODE} is sys.exit(CODE), {"raise": TEXT} raises RuntimeError(TEXT)."""

    def birth(self, datacards):
        self.cards = json.loads(datacards)

    def misbehave(self):
        if 'exit' in self.cards:
            sys.exit(self.cards['exit'])
        raise RuntimeError(self.cards['raise'])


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
    """Misbehaves at spill 7, on line 8."""

    def process(self, data):
        if spill_number(data) == 7:
            self.misbehave()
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
