"""The includes of the layers' sources. The build gives each target only its own folders
and those of what it links, but an include relative to the including file ("../python/X.hh",
or a bare name beside it) is found without them and could reach any layer. So every include
of the project's own headers names its file by its path from the project root, whose first
folder is the layer; a bare name is a header of the bridge, which stands for an outside
library and keeps that library's flat names."""

import os
import re
import sys
import unittest

PROJECT_ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else
                               os.path.join(os.path.dirname(__file__), '..', '..'))
LAYERS = ('interfaces', 'core', 'pyedge', 'modules')
BRIDGE_HEADERS = os.path.join(PROJECT_ROOT, 'rootbridge', 'include')
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]*)[>"]', re.M)


def include_faults(text):
    """What is wrong with each include of a source's text, as (line, path, why)."""
    faults = []
    for match in INCLUDE.finditer(text):
        quoted, path = match.group(1) == '"', match.group(2)
        line = text.count('\n', 0, match.start()) + 1
        parts = path.split('/')
        if not quoted:
            if parts[0] in LAYERS:
                faults.append((line, path, 'a header of the project is included with ""'))
        elif len(parts) == 1:
            if not os.path.isfile(os.path.join(BRIDGE_HEADERS, path)):
                faults.append((line, path, 'a bare name that is no header of the bridge'))
        elif path.startswith('/') or '.' in parts or '..' in parts:
            faults.append((line, path, 'not a path from the project root'))
        elif parts[0] not in LAYERS:
            faults.append((line, path, 'its first folder is no layer'))
        elif not os.path.isfile(os.path.join(PROJECT_ROOT, path)):
            faults.append((line, path, 'no such file in the project'))
    return faults


def layer_sources():
    for layer in LAYERS:
        for folder, _, names in os.walk(os.path.join(PROJECT_ROOT, layer)):
            for name in sorted(names):
                if name.endswith(('.hh', '.cc')):
                    yield os.path.join(folder, name)


class IncludePathsTest(unittest.TestCase):

    def test_every_include_of_the_layers_names_its_layer(self):
        sources = list(layer_sources())
        self.assertTrue(sources, 'no sources found under ' + PROJECT_ROOT)
        faults = []
        for source in sources:
            with open(source) as handle:
                for line, path, why in include_faults(handle.read()):
                    faults.append('%s:%d: "%s": %s' % (
                        os.path.relpath(source, PROJECT_ROOT), line, path, why))
        self.assertEqual([], faults)

    def test_what_the_check_refuses_and_lets_through(self):
        cases = [
            ('#include "core/records/Data.hh"', None),
            ('#include "pyedge/framework/MapBase-inl.hh"', None),
            ('#include "TPython.h"', None),
            ('#include <Python.h>', None),
            ('  #  include <json/value.h>', None),
            ('#include "../python/PyObjectWrapper.hh"', 'not a path from the project root'),
            ('#include "pyedge/glue/../python/PyObjectWrapper.hh"',
             'not a path from the project root'),
            ('#include "./core/records/Data.hh"', 'not a path from the project root'),
            ('#include "/usr/include/jsoncpp/json/value.h"', 'not a path from the project root'),
            ('#include "PyRef.hh"', 'a bare name that is no header of the bridge'),
            ('#include "ObjectProxy.h"', 'a bare name that is no header of the bridge'),
            ('#include "python/PyObjectWrapper.hh"', 'its first folder is no layer'),
            ('#include "tests/support/PythonEval.hh"', 'its first folder is no layer'),
            ('#include "pyedge/glue/Missing.hh"', 'no such file in the project'),
            ('#include <core/records/Data.hh>', 'a header of the project is included with ""'),
        ]
        for text, why in cases:
            faults = include_faults('// a line before\n' + text + '\n')
            self.assertEqual([] if why is None else [(2, why)],
                             [(line, reason) for line, _, reason in faults], text)


if __name__ == '__main__':
    unittest.main()
