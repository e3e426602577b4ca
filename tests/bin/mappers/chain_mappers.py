"""Mappers written in Python, for the chains of --mapper."""

import json
from ZANT import converter


class Tagging(object):
    """Appends to the spill's "tags" its datacards' tag and the class of what it got."""

    def birth(self, datacards):
        self.tag = json.loads(datacards)['tag']

    def process(self, data):
        document = converter.json_repr(data)
        document['tags'] = document.get('tags', []) + ['%s:%s' % (self.tag, data.Class_Name())]
        return converter.data_repr(document)

    def death(self):
        pass


class Refusing(Tagging):

    def birth(self, datacards):
        raise ValueError('refuses %s' % datacards)


class NoProcess(object):

    def birth(self, datacards):
        pass

    def death(self):
        pass
