"""python -m ZANT: where the installed framework's development files are, for building a
mapper against it.

  python -m ZANT --cmakedir     the folder of the CMake package, for find_package(ZANT)
                                (give it as CMAKE_PREFIX_PATH or ZANT_DIR)
  python -m ZANT --includedir   the folder of the headers
  python -m ZANT --prefix       the prefix the framework is installed in: a mapper's
                                `cmake --install BUILD --prefix` puts it there, beside the
                                package, where zant-map finds it

Each is printed as an absolute path; with no option, this help is. The package of a
build folder is no install and has none of them: that is one line on standard error and
exit status 2.
"""
from __future__ import absolute_import

import argparse
import os
import sys


def _installed_folder(name):
    """The absolute folder name ('PREFIX_DIR', 'CMAKE_DIR' or 'INCLUDE_DIR') of the
    installed framework, or None where this package is not an installed one."""
    try:
        from . import _layout
    except ImportError:
        return None
    package = os.path.dirname(os.path.abspath(_layout.__file__))
    return os.path.normpath(os.path.join(package, getattr(_layout, name)))


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog='python -m ZANT',
        description='Where the installed ZANT framework keeps what a mapper is built with.')
    which = parser.add_mutually_exclusive_group()
    which.add_argument('--cmakedir', dest='folder', action='store_const', const='CMAKE_DIR',
                       help='print the folder of the CMake package (find_package(ZANT))')
    which.add_argument('--includedir', dest='folder', action='store_const',
                       const='INCLUDE_DIR', help='print the folder of the headers')
    which.add_argument('--prefix', dest='folder', action='store_const', const='PREFIX_DIR',
                       help='print the install prefix, where a mapper installs beside the '
                            'package')
    arguments = parser.parse_args(argv)
    if arguments.folder is None:
        # Asked what it does: the answer, not a usage error.
        return _write(parser.format_help())
    folder = _installed_folder(arguments.folder)
    if folder is None:
        package = os.path.dirname(os.path.abspath(__file__))
        sys.stderr.write('python -m ZANT: the package at %s is a build, not an install, and '
                         'has no CMake package; build a mapper against a pip install or '
                         'a cmake --install prefix\n' % package)
        return 2
    return _write(folder + '\n')


def _write(text):
    """Writes text to standard output: 0, or 1 and one line where it cannot be written (a
    closed pipe, a full disk)."""
    try:
        sys.stdout.write(text)
        sys.stdout.flush()
    except IOError as error:
        sys.stderr.write('python -m ZANT: cannot write to standard output: %s\n'
                         % (error.strerror or error))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
