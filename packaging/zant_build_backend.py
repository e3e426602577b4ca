"""The build backend of `pip install .` (pyproject.toml): the CMake build, installed into a
staging folder and packed as a wheel for the interpreter that runs pip.

It needs nothing beyond the standard library, CMake and the compiler, so that
`pip install --no-build-isolation --no-index .` works offline with no build package
installed. The wheel holds, in the site folder: the ZANT package with its extension module,
the modules _MapCppReconSetup and ROOT, and the shared libraries in ZANT.libs/, which the
modules find through their RUNPATH ($ORIGIN/ZANT.libs); the tools zant-map, zant-merge and
zant-slurm become console scripts, and zant-slurm's job script goes beside them. Python 2.7
is installed with CMake (cmake --install) instead.

Environment: CMAKE (the cmake to run), CMAKE_BUILD_PARALLEL_LEVEL (jobs; default: the
cores), ZANT_CMAKE_ARGS (more configure arguments, split as a shell would).
"""
import base64
import hashlib
import os
import shlex
import shutil
import stat
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME = 'zant'
SUMMARY = 'ZANT reconstruction-setup mapper and its framework package'
# Folders of the staging install: the wheel's site folder and its libraries.
SITE = 'site'
LIBRARIES = 'ZANT.libs'
CONSOLE_SCRIPTS = (
    ('zant-map', 'ZANT.map_driver:main'),
    ('zant-merge', 'ZANT.merge:main'),
    ('zant-slurm', 'ZANT.tools:zant_slurm'),
)
# Installed as they are into the venv's bin/, beside the console scripts.
DATA_SCRIPTS = ('bin/zant-map-array.sbatch',)
# The index's classifiers (https://pypi.org/classifiers/) of what the wheel is and runs on.
CLASSIFIERS = (
    'Development Status :: 3 - Alpha',
    'Intended Audience :: Science/Research',
    'Operating System :: POSIX :: Linux',
    'Programming Language :: C++',
    'Programming Language :: Python :: 3',
    'Programming Language :: Python :: Implementation :: CPython',
    'Topic :: Scientific/Engineering :: Physics',
)
# What the wheel leaves out of the staging install: the development files.
LEFT_OUT_SUFFIXES = ('.a', '.cmake')


def _version():
    with open(os.path.join(SOURCE, 'VERSION')) as stream:
        return stream.read().strip()


def _tag():
    """The wheel's tag: this interpreter and platform only (the modules carry its ABI)."""
    interpreter = 'cp%d%d' % sys.version_info[:2]
    platform = sysconfig.get_platform().replace('-', '_').replace('.', '_')
    return '%s-%s-%s' % (interpreter, interpreter, platform)


def _metadata():
    """The core metadata (version 2.1): the headers, then the README as the description,
    in the body, where a header's folding would change its text."""
    with open(os.path.join(SOURCE, 'README.md'), 'rb') as stream:
        description = stream.read().decode('utf-8')
    headers = ['Metadata-Version: 2.1', 'Name: %s' % NAME, 'Version: %s' % _version(),
               'Summary: %s' % SUMMARY, 'Requires-Python: >=3.8']
    headers += ['Classifier: %s' % classifier for classifier in CLASSIFIERS]
    headers.append('Description-Content-Type: text/markdown; charset=UTF-8')
    return '\n'.join(headers) + '\n\n' + description


def _entry_points():
    lines = ['[console_scripts]'] + ['%s = %s' % script for script in CONSOLE_SCRIPTS]
    return '\n'.join(lines) + '\n'


def _wheel_file():
    return ('Wheel-Version: 1.0\nGenerator: zant_build_backend\nRoot-Is-Purelib: false\n'
            'Tag: %s\n' % _tag())


def _run(command):
    # pip shows the backend's output where the build fails (and with -v).
    sys.stderr.write('zant_build_backend: %s\n' % ' '.join(command))
    sys.stderr.flush()
    subprocess.check_call(command, stdout=sys.stderr)


def _cmake_build(work):
    """Builds and installs into work/stage; returns the staging folder."""
    cmake = os.environ.get('CMAKE', 'cmake')
    build = os.path.join(work, 'build')
    stage = os.path.join(work, 'stage')
    _run([cmake, '-S', SOURCE, '-B', build, '-DCMAKE_BUILD_TYPE=Release',
          '-DZANT_PYTHON=' + sys.executable, '-DZANT_BUILD_TESTS=OFF',
          '-DZANT_BUILD_BENCHMARKS=OFF', '-DZANT_INSTALL_PYTHONDIR=' + SITE,
          '-DZANT_INSTALL_LIBDIR=%s/%s' % (SITE, LIBRARIES)]
         + shlex.split(os.environ.get('ZANT_CMAKE_ARGS', '')))
    jobs = os.environ.get('CMAKE_BUILD_PARALLEL_LEVEL') or str(os.cpu_count() or 2)
    _run([cmake, '--build', build, '--parallel', jobs])
    _run([cmake, '--install', build, '--prefix', stage])
    return stage


def _site_files(site):
    """(path in the wheel, file) of what the wheel takes from the staging site folder. A
    shared library goes in once, under the name that binaries record (its SONAME link),
    since a wheel holds no links."""
    for folder, folders, names in os.walk(site):
        folders[:] = [name for name in folders if name not in ('__pycache__', 'cmake')]
        relative = os.path.relpath(folder, site)
        for name in sorted(names):
            path = os.path.join(folder, name)
            if name.endswith(LEFT_OUT_SUFFIXES) or name.endswith('.pyc'):
                continue
            if relative == LIBRARIES:
                target = os.readlink(path) if os.path.islink(path) else None
                if target is None or os.path.islink(os.path.join(folder, target)):
                    continue
            yield os.path.normpath(os.path.join(relative, name)), path


class _Wheel(object):
    """A wheel being written, with the RECORD of what it holds."""

    def __init__(self, path):
        self._zip = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED)
        self._record = []

    def add(self, name, content, executable=False):
        info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
        # A regular file's mode: pip makes a script executable only where both show.
        info.external_attr = (stat.S_IFREG | (0o755 if executable else 0o644)) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        self._zip.writestr(info, content)
        digest = base64.urlsafe_b64encode(hashlib.sha256(content).digest()).rstrip(b'=')
        self._record.append('%s,sha256=%s,%d' % (name, digest.decode('ascii'), len(content)))

    def add_file(self, name, path):
        with open(path, 'rb') as stream:
            content = stream.read()
        self.add(name, content, executable=os.access(path, os.X_OK))

    def close(self, record_name):
        self._record.append('%s,,' % record_name)
        self._zip.writestr(record_name, '\n'.join(self._record) + '\n')
        self._zip.close()


def _dist_info():
    return '%s-%s.dist-info' % (NAME, _version())


def _write_dist_info(add):
    dist_info = _dist_info()
    add(dist_info + '/METADATA', _metadata().encode('utf-8'))
    add(dist_info + '/WHEEL', _wheel_file().encode('utf-8'))
    add(dist_info + '/entry_points.txt', _entry_points().encode('utf-8'))


# The hooks of PEP 517.

def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    folder = os.path.join(metadata_directory, _dist_info())
    os.makedirs(folder)

    def add(name, content):
        with open(os.path.join(metadata_directory, name), 'wb') as stream:
            stream.write(content)
    _write_dist_info(add)
    return _dist_info()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    name = '%s-%s-%s.whl' % (NAME, _version(), _tag())
    work = tempfile.mkdtemp(prefix='zant-wheel-')
    try:
        stage = _cmake_build(work)
        wheel = _Wheel(os.path.join(wheel_directory, name))
        for in_wheel, path in sorted(_site_files(os.path.join(stage, SITE))):
            wheel.add_file(in_wheel, path)
        data_scripts = '%s-%s.data/scripts/' % (NAME, _version())
        for script in DATA_SCRIPTS:
            wheel.add_file(data_scripts + os.path.basename(script),
                           os.path.join(SOURCE, script))
        _write_dist_info(wheel.add)
        wheel.close(_dist_info() + '/RECORD')
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return name
