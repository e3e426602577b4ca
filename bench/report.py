"""The tables of the benchmarks and their targets; runs on Python 2.7 and 3.x."""
from __future__ import print_function


def fmt_time(seconds):
    if seconds is None:
        return '-'
    if seconds < 1e-3:
        return '%.2f us' % (seconds * 1e6)
    if seconds < 1:
        return '%.3f ms' % (seconds * 1e3)
    return '%.3f s' % seconds


def fmt_mb(size):
    return '%.1f' % (size / 1e6)


def print_table(header, rows):
    widths = [max(len(str(row[i])) for row in rows + [header]) for i in range(len(header))]
    line = '  '.join('%-*s' % (w, h) for w, h in zip(widths, header)).rstrip()
    print(line)
    print('-' * len(line))
    for row in rows:
        print('  '.join('%-*s' % (w, c) for w, c in zip(widths, row)).rstrip())
    print()


class Targets(object):
    """The targets' rows: what is measured against what, and whether it was met."""

    def __init__(self):
        self.rows = []

    def at_most(self, name, value, limit, unit='x'):
        """A target that value is at most limit; skipped where value is not measured."""
        if value is None:
            self.rows.append([name, 'not measured', '<= %.2f%s' % (limit, unit), '-'])
            return
        self.rows.append([name, '%.2f%s' % (value, unit), '<= %.2f%s' % (limit, unit),
                          'met' if value <= limit else 'MISSED'])

    def at_least(self, name, value, limit, unit='x'):
        if value is None:
            self.rows.append([name, 'not measured', '>= %.2f%s' % (limit, unit), '-'])
            return
        self.rows.append([name, '%.2f%s' % (value, unit), '>= %.2f%s' % (limit, unit),
                          'met' if value >= limit else 'MISSED'])

    def print(self):
        print_table(['target', 'measured', 'goal', ''], self.rows)


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / float(b)
