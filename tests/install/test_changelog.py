"""CHANGELOG.md in Keep a Changelog's form: its header names the form and Semantic
Versioning, the changes not released yet come first under Unreleased, every release after
them is dated and older than the one above it, no newer than VERSION, and each section
holds only the kinds of change the form names, each once."""
import datetime
import os
import re
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
KINDS = ('Added', 'Changed', 'Deprecated', 'Removed', 'Fixed', 'Security')
RELEASE = re.compile(r'## \[(\d+)\.(\d+)\.(\d+)\] - (\d{4}-\d{2}-\d{2})$')


def read(name):
    with open(os.path.join(SOURCE, name)) as stream:
        return stream.read()


def sections(text):
    """(the lines before the first section, [(its heading, [(a kind, its lines)])])."""
    header, found = [], []
    for line in text.splitlines():
        if line.startswith('## '):
            found.append((line, []))
        elif not found:
            header.append(line)
        elif line.startswith('### '):
            found[-1][1].append((line[len('### '):], []))
        elif found[-1][1]:
            found[-1][1][-1][1].append(line)
    return '\n'.join(header), found


class ChangelogTest(unittest.TestCase):

    def setUp(self):
        self.header, self.sections = sections(read('CHANGELOG.md'))

    def test_the_header_names_the_form_and_the_versioning(self):
        self.assertTrue(self.header.startswith('# Changelog\n'), self.header)
        self.assertIn('[Keep a Changelog](https://keepachangelog.com/', self.header)
        self.assertIn('[Semantic Versioning](https://semver.org/', self.header)

    def test_unreleased_comes_first_and_every_release_after_it_is_dated_in_order(self):
        headings = [heading for heading, _ in self.sections]
        self.assertEqual('## [Unreleased]', headings[0])
        self.assertGreater(len(headings), 1, 'no release')
        releases = []
        for heading in headings[1:]:
            found = RELEASE.match(heading)
            self.assertTrue(found, '%r is no "## [X.Y.Z] - YYYY-MM-DD"' % heading)
            date = datetime.datetime.strptime(found.group(4), '%Y-%m-%d').date()
            releases.append((tuple(int(part) for part in found.groups()[:3]), date, heading))
        for newer, older in zip(releases, releases[1:]):
            self.assertGreater(newer[0], older[0], (newer[2], older[2]))
            self.assertGreaterEqual(newer[1], older[1], (newer[2], older[2]))
        version = tuple(int(part) for part in read('VERSION').strip().split('.'))
        self.assertGreaterEqual(version, releases[0][0], 'VERSION is older than ' +
                                releases[0][2])

    def test_each_section_holds_the_forms_kinds_of_change_once_each(self):
        for heading, kinds in self.sections:
            names = [name for name, _ in kinds]
            self.assertEqual(len(names), len(set(names)), heading)
            for name, lines in kinds:
                self.assertIn(name, KINDS, heading)
                self.assertTrue(any(line.startswith('- ') for line in lines),
                                '%s: %s is empty' % (heading, name))
        # The old include paths, still installed in 0.2, are a deprecation of that release.
        release = dict((heading, dict(kinds)) for heading, kinds in self.sections)
        deprecated = [kinds.get('Deprecated', []) for heading, kinds in release.items()
                      if heading.startswith('## [0.2.0] ')]
        self.assertEqual(1, len(deprecated), sorted(release))
        self.assertIn('`framework/MapBase.hh`', ' '.join(deprecated[0]))


if __name__ == '__main__':
    unittest.main()
