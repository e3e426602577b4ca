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

The metadata (name, summary, license, Python, classifiers, URLs, README) is the
[project] table of pyproject.toml, read here with no TOML package (none on Python 3.8 to
3.10); the version is the file VERSION's. A step that fails (a CMake command, a table it
cannot read) ends the hook in one line, with a failure status that pip reports.

Environment: CMAKE (the cmake to run), CMAKE_BUILD_PARALLEL_LEVEL (jobs; default: the
cores this process may run on), ZANT_CMAKE_ARGS (more configure arguments, split as a
shell would).
"""
import base64
import hashlib
import io
import os
import re
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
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
# The README's content type by its suffix.
README_TYPES = {'.md': 'text/markdown', '.rst': 'text/x-rst', '.txt': 'text/plain'}
# The escapes of a TOML basic string that stand for one character each.
TOML_ESCAPES = {'b': '\b', 't': '\t', 'n': '\n', 'f': '\f', 'r': '\r', '"': '"',
                '\\': '\\'}
TOML_BARE_KEY = re.compile(r'[A-Za-z0-9_-]+')


def _fail(message):
    """Ends the hook in one line: pip shows it after the output above, and fails."""
    sys.exit('zant_build_backend: ' + message)


def _version():
    with open(os.path.join(SOURCE, 'VERSION')) as stream:
        return stream.read().strip()


def _tag():
    """The wheel's tag: this interpreter and platform only (the modules carry its ABI)."""
    interpreter = 'cp%d%d' % sys.version_info[:2]
    platform = sysconfig.get_platform().replace('-', '_').replace('.', '_')
    return '%s-%s-%s' % (interpreter, interpreter, platform)


class _TomlReader(object):
    """The subset of TOML that pyproject.toml is written in: [table] headers (dotted), bare
    or quoted keys, and values that are strings (basic or literal, on one line) or lists of
    strings (over lines, with comments and a trailing comma). Anything else is a ValueError
    naming its line, as is a key or table given twice."""

    def __init__(self, text):
        self.text = text
        self.at = 0

    def fail(self, what):
        raise ValueError('line %d: %s' % (self.text.count('\n', 0, self.at) + 1, what))

    def peek(self):
        return self.text[self.at:self.at + 1]

    def skip(self, newlines=False):
        """Passes over blanks and a comment, and over line ends too where newlines."""
        while self.at < len(self.text):
            char = self.text[self.at]
            if char == '#':
                end = self.text.find('\n', self.at)
                self.at = len(self.text) if end < 0 else end
            elif char in ' \t' or (newlines and char in '\r\n'):
                self.at += 1
            else:
                return

    def expect(self, char):
        if self.peek() != char:
            self.fail('%r expected' % char)
        self.at += 1

    def end_of_line(self):
        self.skip()
        if self.text.startswith('\r\n', self.at):
            self.at += 2
        elif self.peek() in ('\n', ''):
            self.at += 1
        else:
            self.fail('the line goes on after its value')

    def string(self):
        quote = self.peek()
        self.at += 1
        parts = []
        while True:
            char = self.peek()
            if char in ('', '\n', '\r'):
                self.fail('a string not ended on its line')
            self.at += 1
            if char == quote:
                return ''.join(parts)
            if char == '\\' and quote == '"':
                parts.append(self.escape())
            else:
                parts.append(char)

    def escape(self):
        char = self.peek()
        self.at += 1
        if char in TOML_ESCAPES:
            return TOML_ESCAPES[char]
        digits = {'u': 4, 'U': 8}.get(char)
        code = self.text[self.at:self.at + (digits or 0)]
        if not digits or not re.match('[0-9A-Fa-f]{%d}$' % digits, code):
            self.fail('an unknown escape \\%s' % char)
        self.at += digits
        return (b'\\U%08x' % int(code, 16)).decode('unicode_escape')

    def key(self):
        if self.peek() in ('"', "'"):
            return self.string()
        found = TOML_BARE_KEY.match(self.text, self.at)
        if not found:
            self.fail('a key expected')
        self.at = found.end()
        return found.group()

    def value(self):
        if self.peek() in ('"', "'"):
            if self.text.startswith(self.peek() * 3, self.at):
                self.fail('a multi-line string, which this reader does not take')
            return self.string()
        if self.peek() != '[':
            self.fail('a string or a list of strings expected')
        self.at += 1
        items = []
        while True:
            self.skip(newlines=True)
            if self.peek() == ']':
                self.at += 1
                return items
            if self.peek() not in ('"', "'"):
                self.fail('a string expected in the list')
            items.append(self.string())
            self.skip(newlines=True)
            if self.peek() == ',':
                self.at += 1
            elif self.peek() != ']':
                self.fail("',' or ']' expected in the list")

    def tables(self):
        """{dotted table name ('' for the keys before any header): {key: value}}."""
        tables = {'': {}}
        table = tables['']
        while True:
            self.skip(newlines=True)
            if self.at >= len(self.text):
                return tables
            if self.peek() == '[':
                self.at += 1
                self.skip()
                names = [self.key()]
                self.skip()
                while self.peek() == '.':
                    self.at += 1
                    self.skip()
                    names.append(self.key())
                    self.skip()
                self.expect(']')
                name = '.'.join(names)
                if name in tables:
                    self.fail('the table [%s] given twice' % name)
                table = tables[name] = {}
            else:
                key = self.key()
                self.skip()
                self.expect('=')
                self.skip()
                if key in table:
                    self.fail('the key %s given twice' % key)
                table[key] = self.value()
            self.end_of_line()


def _read_text(name):
    with open(os.path.join(SOURCE, name), 'rb') as stream:
        return stream.read().decode('utf-8')


def _toml_tables(text):
    return _TomlReader(text).tables()


def _project():
    """pyproject.toml's [project] table, with its [project.urls] as 'urls', checked for
    what the metadata needs; a fault ends the hook in one line."""
    try:
        tables = _toml_tables(_read_text('pyproject.toml'))
    except (IOError, UnicodeError, ValueError) as error:
        _fail('cannot read pyproject.toml: %s' % error)
    project = dict(tables.get('project', {}))
    project['urls'] = tables.get('project.urls', {})
    for key in ('name', 'description', 'readme', 'license', 'requires-python'):
        if not isinstance(project.get(key), type(u'')):
            _fail('pyproject.toml: [project] needs %s as a string' % key)
    for key in ('dynamic', 'classifiers', 'license-files'):
        if not isinstance(project.setdefault(key, []), list):
            _fail('pyproject.toml: [project] gives %s as a list of strings' % key)
    if not all(isinstance(url, type(u'')) for url in project['urls'].values()):
        _fail('pyproject.toml: [project.urls] gives each address as a string')
    if 'version' in project or 'version' not in project['dynamic']:
        _fail('pyproject.toml: the version is the file VERSION\'s: [project] names it '
              'in dynamic = ["version"] and gives none itself')
    headers = ([project[key] for key in ('name', 'description', 'license', 'requires-python')]
               + project['classifiers'] + [part for item in project['urls'].items()
                                           for part in item])
    if any('\n' in value or '\r' in value for value in headers):
        _fail('pyproject.toml: a value of [project] holds a line end, which no metadata '
              'header can')
    return project


def _distribution_name(project):
    """The name's normal form, as file names of a wheel and sdist carry it."""
    return re.sub(r'[-_.]+', '_', project['name']).lower()


def _readme(project):
    """(the README's text, its content type)."""
    content_type = README_TYPES.get(os.path.splitext(project['readme'])[1].lower())
    if content_type is None:
        _fail('pyproject.toml: the readme %s is none of %s' % (
            project['readme'], ', '.join(sorted(README_TYPES))))
    try:
        text = _read_text(project['readme'])
    except (IOError, UnicodeError) as error:
        _fail('cannot read the readme %s: %s' % (project['readme'], error))
    return text, content_type + '; charset=UTF-8'


def _license_files(project):
    """The license files, relative to the checkout, each of which must be one."""
    for name in project['license-files']:
        if not os.path.isfile(os.path.join(SOURCE, name)):
            _fail('pyproject.toml: the license file %s is no file of the checkout' % name)
    return project['license-files']


def _metadata(project):
    """The core metadata (version 2.4, whose license is an SPDX expression and whose
    license files are named): the headers, then the README as the description, in the
    body, where a header's folding would change its text."""
    description, content_type = _readme(project)
    headers = ['Metadata-Version: 2.4', 'Name: %s' % project['name'],
               'Version: %s' % _version(), 'Summary: %s' % project['description'],
               'License-Expression: %s' % project['license']]
    headers += ['License-File: %s' % name for name in _license_files(project)]
    headers.append('Requires-Python: %s' % project['requires-python'])
    headers += ['Classifier: %s' % classifier for classifier in project['classifiers']]
    headers += ['Project-URL: %s, %s' % item for item in sorted(project['urls'].items())]
    headers.append('Description-Content-Type: %s' % content_type)
    return '\n'.join(headers) + '\n\n' + description


def _wheel_file():
    return ('Wheel-Version: 1.0\nGenerator: zant_build_backend\nRoot-Is-Purelib: false\n'
            'Tag: %s\n' % _tag())


def _run(command, named):
    """Runs command, whose first `named` words name it in the line that ends the hook
    where it fails: its output, which pip shows where the build fails (and with -v), is
    above that line, and a traceback would only hide it."""
    sys.stderr.write('zant_build_backend: %s\n' % ' '.join(command))
    sys.stderr.flush()
    what = ' '.join(command[:named])
    try:
        status = subprocess.call(command, stdout=sys.stderr)
    except OSError as error:
        _fail('cannot run %s: %s' % (what, error.strerror or error))
    if status < 0:
        _fail('%s was killed by %s; its output is above' % (what, _signal_name(-status)))
    if status:
        _fail('%s failed with status %d; its output is above' % (what, status))


def _signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return 'signal %d' % number


def _build_jobs():
    """The build's parallel jobs: CMAKE_BUILD_PARALLEL_LEVEL where set, else the cores this
    process may run on (a batch slot or taskset may grant fewer than the machine has), at
    least 1."""
    given = os.environ.get('CMAKE_BUILD_PARALLEL_LEVEL')
    if given:
        return given
    try:
        cores = len(os.sched_getaffinity(0))
    except AttributeError:  # no affinity on this system
        cores = os.cpu_count() or 1
    return str(max(1, cores))


def _cmake_build(build, site):
    """Builds the project in build (kept or not) and installs it into the folder site,
    made anew."""
    cmake = os.environ.get('CMAKE', 'cmake')
    _run([cmake, '-S', SOURCE, '-B', build, '-DCMAKE_BUILD_TYPE=Release',
          '-DZANT_PYTHON=' + sys.executable, '-DZANT_BUILD_TESTS=OFF',
          '-DZANT_BUILD_BENCHMARKS=OFF', '-DZANT_LIBRARY_LINKS=OFF']
         + ['-D%s=%s' % folder for folder in INSTALL_FOLDERS]
         + shlex.split(os.environ.get('ZANT_CMAKE_ARGS', '')), named=5)
    _run([cmake, '--build', build, '--parallel', _build_jobs()], named=3)
    # Nothing left of an earlier install: the editable one links files to the checkout,
    # which an install over them would write through.
    shutil.rmtree(site, ignore_errors=True)
    _run([cmake, '--install', build, '--prefix', site], named=3)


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


def _base(project):
    """NAME-VERSION, which the wheel's and sdist's names and folders start with."""
    return '%s-%s' % (_distribution_name(project), _version())


def _dist_info(project):
    return _base(project) + '.dist-info'


def _write_dist_info(add, project):
    """The metadata, the wheel's description and the license files (under licenses/, by
    their paths in the checkout, as License-File names them)."""
    dist_info = _dist_info(project)
    add(dist_info + '/METADATA', _metadata(project).encode('utf-8'))
    add(dist_info + '/WHEEL', _wheel_file().encode('utf-8'))
    for name in _license_files(project):
        with open(os.path.join(SOURCE, name), 'rb') as stream:
            add(dist_info + '/licenses/' + name, stream.read())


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
    project = _project()

    def add(name, content):
        path = os.path.join(metadata_directory, name)
        if not os.path.isdir(os.path.dirname(path)):
            os.makedirs(os.path.dirname(path))
        with open(path, 'wb') as stream:
            stream.write(content)
    _write_dist_info(add, project)
    return _dist_info(project)


def _wheel_name(project):
    return '%s-%s.whl' % (_base(project), _tag())


def _write_wheel(wheel_directory, project, add_contents):
    """Writes the wheel, whose contents add_contents(wheel) adds, with the data scripts and
    the metadata; returns its name."""
    wheel = _Wheel(os.path.join(wheel_directory, _wheel_name(project)))
    add_contents(wheel)
    data_scripts = _base(project) + '.data/scripts/'
    for tool, module, function in TOOL_SCRIPTS:
        script = TOOL_SCRIPT % {'tool': tool, 'module': module, 'function': function}
        wheel.add(data_scripts + tool, script.encode('utf-8'), executable=True)
    for script in DATA_SCRIPTS:
        wheel.add_file(data_scripts + os.path.basename(script), os.path.join(SOURCE, script))
    _write_dist_info(wheel.add, project)
    wheel.close(_dist_info(project) + '/RECORD')
    return _wheel_name(project)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    _refuse_an_older_python()
    project = _project()  # a fault of pyproject.toml is told before the build
    work = tempfile.mkdtemp(prefix='zant-wheel-')
    try:
        site = os.path.join(work, 'site')
        _cmake_build(os.path.join(work, 'build'), site)

        def add_site(wheel):
            for in_wheel, path in sorted(_site_files(site)):
                wheel.add_file(in_wheel, path)
        return _write_wheel(wheel_directory, project, add_site)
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
    project = _project()
    kept = os.path.join(SOURCE, EDITABLE_FOLDER)
    site = os.path.join(kept, 'site')
    _cmake_build(os.path.join(kept, 'build'), site)
    _link_package_sources(site)

    def add_path(wheel):
        wheel.add('%s_editable.pth' % _distribution_name(project),
                  (site + '\n').encode('utf-8'))
    return _write_wheel(wheel_directory, project, add_path)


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
    """NAME-VERSION.tar.gz: the checkout's files under NAME-VERSION/, with PKG-INFO. The
    files that the metadata names (the README, the license files) are in it even where
    git does not track them yet."""
    _refuse_an_older_python()
    project = _project()
    metadata = _metadata(project).encode('utf-8')
    base = _base(project)
    name = base + '.tar.gz'
    named = ['pyproject.toml', project['readme']] + _license_files(project)
    with tarfile.open(os.path.join(sdist_directory, name), 'w:gz',
                      format=tarfile.PAX_FORMAT) as archive:
        for relative in sorted(set(_source_files()).union(named)):
            archive.add(os.path.join(SOURCE, relative), arcname=base + '/' + relative,
                        recursive=False)
        info = tarfile.TarInfo(base + '/PKG-INFO')
        info.size = len(metadata)
        info.mode = 0o644
        archive.addfile(info, io.BytesIO(metadata))
    return name
