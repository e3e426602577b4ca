"""The build backend of pip (pyproject.toml): the CMake build, installed into a staging
folder and packed as a wheel for the interpreter that runs pip; an editable install of the
checkout; the source distribution.

It needs nothing beyond the standard library, CMake and the compiler, so that
`pip install --no-build-isolation --no-index .` (and `-e .`, and `python3 -m build
--no-isolation`) works offline with no build package installed. The wheel's site folder is
the CMake install's prefix, laid out so that the installed CMake package finds everything
relative to itself wherever the site folder is:

  ZANT/                 the package, with its extension module _converter
  ZANT/_root/           the stand-in module ROOT, which the package puts on the path only
                        where no other ROOT is importable
  ZANT/cmake/           the CMake package (python -m ZANT --cmakedir)
  ZANT/include/         the headers
  ZANT.libs/            the shared libraries, one file each under the name binaries record
                        (found through the modules' RUNPATH, $ORIGIN/ZANT.libs), and the
                        static libraries that a mapper's module links
  _MapCppReconSetup...  the mapper modules

The tools zant-map, zant-merge and zant-slurm become scripts on the venv's PATH (written
here, so that a package that cannot be imported is refused in one line), and zant-slurm's
job script goes beside them. An editable install keeps its build in build-editable-pyX.Y/ of
the checkout and puts that build's install on the path, with the package's Python files
linked to the checkout's: an edit of ZANT/*.py is seen at once, a change to C++ (or a new
Python file) by `pip install -e .` again, which rebuilds what changed. Python 2.7 is
installed with CMake (cmake --install) instead.

Environment: CMAKE (the cmake to run), CMAKE_BUILD_PARALLEL_LEVEL (jobs; default: the
cores), ZANT_CMAKE_ARGS (more configure arguments, split as a shell would).
"""
import base64
import hashlib
import io
import os
import shlex
import shutil
import stat
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME = 'zant'
SUMMARY = 'ZANT reconstruction-setup mapper and its framework package'
# Folders of the staging install, relative to its prefix, which is the wheel's site folder.
LIBRARIES = 'ZANT.libs'
INSTALL_FOLDERS = (
    ('ZANT_INSTALL_PYTHONDIR', '.'),
    ('ZANT_INSTALL_LIBDIR', LIBRARIES),
    ('ZANT_INSTALL_INCLUDEDIR', 'ZANT/include'),
    ('ZANT_INSTALL_CMAKEDIR', 'ZANT/cmake'),
    # No zant.pth: the site folder itself holds the package.
    ('ZANT_INSTALL_SITEDIR', '.'),
)
# What the CMake install puts in the prefix that the wheel has in other forms: the shell
# tools (console scripts instead) and the interpreter they run.
LEFT_OUT_FOLDERS = ('bin', 'share')
# The tools: (script, module, its function that runs the tool). Their scripts are written
# here rather than left to pip's console-script wrappers, so that a package that cannot be
# imported (a build for another Python first on PYTHONPATH) is refused in one line, as the
# CMake install's launcher does, and not with a traceback.
TOOL_SCRIPTS = (
    ('zant-map', 'ZANT.map_driver', 'main'),
    ('zant-merge', 'ZANT.merge', 'main'),
    ('zant-slurm', 'ZANT.tools', 'zant_slurm'),
)
# pip writes the venv's interpreter into a script's first line where it reads '#!python'.
TOOL_SCRIPT = '''#!python
# %(tool)s, installed by pip: runs %(module)s.%(function)s.
import sys
try:
    from %(module)s import %(function)s as main
except ImportError as error:
    sys.exit('%(tool)s: %%s' %% error)
sys.exit(main())
'''
# The oldest Python that a wheel is built for; an older one installs with CMake.
OLDEST_PYTHON = (3, 8)
# Installed as they are into the venv's bin/, beside the tools' scripts.
DATA_SCRIPTS = ('bin/zant-map-array.sbatch',)
# The editable install's kept build and install, in the checkout, for this interpreter.
EDITABLE_FOLDER = 'build-editable-py%d.%d' % sys.version_info[:2]
# What the source distribution leaves out of a checkout that is no git work tree (an
# unpacked source distribution): builds, bytecode, and the metadata it writes anew.
SDIST_LEFT_OUT_TOP = ('.git', 'PKG-INFO')
SDIST_LEFT_OUT_TOP_PREFIX = 'build'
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
               'Summary: %s' % SUMMARY, 'Requires-Python: >=%d.%d' % OLDEST_PYTHON]
    headers += ['Classifier: %s' % classifier for classifier in CLASSIFIERS]
    headers.append('Description-Content-Type: text/markdown; charset=UTF-8')
    return '\n'.join(headers) + '\n\n' + description


def _wheel_file():
    return ('Wheel-Version: 1.0\nGenerator: zant_build_backend\nRoot-Is-Purelib: false\n'
            'Tag: %s\n' % _tag())


def _run(command):
    # pip shows the backend's output where the build fails (and with -v).
    sys.stderr.write('zant_build_backend: %s\n' % ' '.join(command))
    sys.stderr.flush()
    subprocess.check_call(command, stdout=sys.stderr)


def _cmake_build(build, site):
    """Builds the project in build (kept or not) and installs it into the folder site,
    made anew."""
    cmake = os.environ.get('CMAKE', 'cmake')
    _run([cmake, '-S', SOURCE, '-B', build, '-DCMAKE_BUILD_TYPE=Release',
          '-DZANT_PYTHON=' + sys.executable, '-DZANT_BUILD_TESTS=OFF',
          '-DZANT_BUILD_BENCHMARKS=OFF', '-DZANT_LIBRARY_LINKS=OFF']
         + ['-D%s=%s' % folder for folder in INSTALL_FOLDERS]
         + shlex.split(os.environ.get('ZANT_CMAKE_ARGS', '')))
    jobs = os.environ.get('CMAKE_BUILD_PARALLEL_LEVEL') or str(os.cpu_count() or 2)
    _run([cmake, '--build', build, '--parallel', jobs])
    # Nothing left of an earlier install: the editable one links files to the checkout,
    # which an install over them would write through.
    shutil.rmtree(site, ignore_errors=True)
    _run([cmake, '--install', build, '--prefix', site])


def _site_files(site):
    """(path in the wheel, file) of what the wheel takes from the staging site folder. A
    wheel holds no links: the libraries are single files (ZANT_LIBRARY_LINKS=OFF), and
    their development links are left out."""
    for folder, folders, names in os.walk(site):
        relative = os.path.relpath(folder, site)
        folders[:] = [name for name in folders if name != '__pycache__' and
                      not (relative == os.curdir and name in LEFT_OUT_FOLDERS)]
        for name in sorted(names):
            path = os.path.join(folder, name)
            if name.endswith('.pyc') or os.path.islink(path):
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


def _refuse_an_older_python():
    """Ends the hook with one line where this interpreter is older than OLDEST_PYTHON (2.7
    installs with CMake only): the build would fail far into it, or pip say no more than
    that the wheel's Requires-Python leaves it out."""
    if sys.version_info[:2] < OLDEST_PYTHON:
        sys.exit('zant_build_backend: pip installs ZANT on Python %d.%d and later, not on this '
                 'Python %d.%d; install it with CMake: tools/setup, then cmake --install build '
                 '--prefix PREFIX (README.md, "Installing")'
                 % (OLDEST_PYTHON + tuple(sys.version_info[:2])))


# The hooks of PEP 517.

def get_requires_for_build_wheel(config_settings=None):
    _refuse_an_older_python()
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    _refuse_an_older_python()
    folder = os.path.join(metadata_directory, _dist_info())
    os.makedirs(folder)

    def add(name, content):
        with open(os.path.join(metadata_directory, name), 'wb') as stream:
            stream.write(content)
    _write_dist_info(add)
    return _dist_info()


def _wheel_name():
    return '%s-%s-%s.whl' % (NAME, _version(), _tag())


def _write_wheel(wheel_directory, add_contents):
    """Writes the wheel, whose contents add_contents(wheel) adds, with the data scripts and
    the metadata; returns its name."""
    wheel = _Wheel(os.path.join(wheel_directory, _wheel_name()))
    add_contents(wheel)
    data_scripts = '%s-%s.data/scripts/' % (NAME, _version())
    for tool, module, function in TOOL_SCRIPTS:
        script = TOOL_SCRIPT % {'tool': tool, 'module': module, 'function': function}
        wheel.add(data_scripts + tool, script.encode('utf-8'), executable=True)
    for script in DATA_SCRIPTS:
        wheel.add_file(data_scripts + os.path.basename(script), os.path.join(SOURCE, script))
    _write_dist_info(wheel.add)
    wheel.close(_dist_info() + '/RECORD')
    return _wheel_name()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    _refuse_an_older_python()
    work = tempfile.mkdtemp(prefix='zant-wheel-')
    try:
        site = os.path.join(work, 'site')
        _cmake_build(os.path.join(work, 'build'), site)

        def add_site(wheel):
            for in_wheel, path in sorted(_site_files(site)):
                wheel.add_file(in_wheel, path)
        return _write_wheel(wheel_directory, add_site)
    finally:
        shutil.rmtree(work, ignore_errors=True)


# The hooks of PEP 660: the editable install.

def get_requires_for_build_editable(config_settings=None):
    _refuse_an_older_python()
    return []


def prepare_metadata_for_build_editable(metadata_directory, config_settings=None):
    return prepare_metadata_for_build_wheel(metadata_directory, config_settings)


def _link_package_sources(site):
    """Replaces the installed copies of the package's Python files with links to the
    checkout's, so that an edit there is what Python imports."""
    package = os.path.join(site, 'ZANT')
    for name in sorted(os.listdir(package)):
        source = os.path.join(SOURCE, 'ZANT', name)
        if name.endswith('.py') and os.path.isfile(source):
            os.remove(os.path.join(package, name))
            os.symlink(source, os.path.join(package, name))


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """A wheel that holds only a .pth naming the kept install of the checkout's build."""
    _refuse_an_older_python()
    kept = os.path.join(SOURCE, EDITABLE_FOLDER)
    site = os.path.join(kept, 'site')
    _cmake_build(os.path.join(kept, 'build'), site)
    _link_package_sources(site)

    def add_path(wheel):
        wheel.add('%s_editable.pth' % NAME, (site + '\n').encode('utf-8'))
    return _write_wheel(wheel_directory, add_path)


# The source distribution.

def get_requires_for_build_sdist(config_settings=None):
    _refuse_an_older_python()
    return []


def _source_files():
    """The checkout's files for the source distribution, relative to it, sorted: what git
    tracks in a work tree, else (an unpacked source distribution) every file but builds
    and bytecode."""
    try:
        top = subprocess.check_output(['git', '-C', SOURCE, 'rev-parse', '--show-toplevel'],
                                      stderr=subprocess.DEVNULL).decode('utf-8').strip()
    except (OSError, subprocess.CalledProcessError):
        top = None
    if top and os.path.realpath(top) == os.path.realpath(SOURCE):
        listed = subprocess.check_output(['git', '-C', SOURCE, 'ls-files', '-z'])
        names = [name for name in listed.decode('utf-8').split('\0') if name]
        # A tracked file deleted in the work tree is not shipped.
        return sorted(name for name in names if os.path.lexists(os.path.join(SOURCE, name)))
    found = []
    for folder, folders, names in os.walk(SOURCE):
        relative = os.path.relpath(folder, SOURCE)
        at_top = relative == os.curdir
        folders[:] = [name for name in folders if name != '__pycache__' and not (
            at_top and (name in SDIST_LEFT_OUT_TOP or name.startswith(SDIST_LEFT_OUT_TOP_PREFIX)))]
        for name in names:
            if name.endswith('.pyc') or (at_top and name in SDIST_LEFT_OUT_TOP):
                continue
            found.append(os.path.normpath(os.path.join(relative, name)))
    return sorted(found)


def build_sdist(sdist_directory, config_settings=None):
    """NAME-VERSION.tar.gz: the checkout's files under NAME-VERSION/, with PKG-INFO."""
    _refuse_an_older_python()
    base = '%s-%s' % (NAME, _version())
    name = base + '.tar.gz'
    with tarfile.open(os.path.join(sdist_directory, name), 'w:gz',
                      format=tarfile.PAX_FORMAT) as archive:
        for relative in _source_files():
            archive.add(os.path.join(SOURCE, relative), arcname=base + '/' + relative,
                        recursive=False)
        metadata = _metadata().encode('utf-8')
        info = tarfile.TarInfo(base + '/PKG-INFO')
        info.size = len(metadata)
        info.mode = 0o644
        archive.addfile(info, io.BytesIO(metadata))
    return name
