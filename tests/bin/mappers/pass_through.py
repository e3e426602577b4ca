"""The mapper that hands each spill on as it came; the other mappers here build on it."""


class PassThrough(object):

    def birth(self, datacards):
        pass

    def process(self, data):
        return data

    def death(self):
        pass
