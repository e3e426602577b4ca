"""The build backend of `pip install .` (packaging/), called as pip calls its hooks: an
interpreter older than the oldest that a wheel is built for (Python 2.7) is refused by
every hook, before any build, in one line that points to the CMake install. On a Python it
builds for, the hooks run in a child process, as pip runs them, with a stand-in cmake that
records what it is asked and installs one file: the wheel and the sdist carry pyproject's
metadata and the license, the build runs as many jobs as the cores the process may run
on, and a failed step ends in one line with a failure status. pyproject.toml is read without a TOML
package, so its reader is held against a table of texts (and against tomllib where there
is one)."""
import base64
import email.parser
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

from install_support import BUILD_VARIABLES, SOURCE, without_build

PACKAGING = os.path.join(SOURCE, 'packaging')
sys.path.insert(0, PACKAGING)
import zant_build_backend as backend  # pylint: disable=wrong-import-position

try:
    import tomllib  # Python 3.11 and later
except ImportError:
    tomllib = None

THIS = tuple(sys.version_info[:2])
BUILDS_HERE = THIS >= backend.OLDEST_PYTHON
# (hook, its call with the folder that pip gives it)
HOOKS = [
    ('get_requires_for_build_wheel', lambda folder: backend.get_requires_for_build_wheel()),
    ('prepare_metadata_for_build_wheel', backend.prepare_metadata_for_build_wheel),
    ('build_wheel', backend.build_wheel),
]

# The cmake the hooks run here: it appends its arguments to $ZANT_FAKE_CMAKE_LOG, and its
# --install (--install BUILD --prefix SITE) puts one package file into SITE. Its --build
# ends as $ZANT_FAKE_BUILD_END says: "status N" or "signal NAME" (else it succeeds).
FAKE_CMAKE = '''#!/bin/sh
printf '%s\\n' "$*" >> "$ZANT_FAKE_CMAKE_LOG"
case "$1" in
  --build)
    echo "fake cmake: building $2"
    case "${ZANT_FAKE_BUILD_END:-}" in
      status*) exit "${ZANT_FAKE_BUILD_END#status }" ;;
      signal*) kill -s "${ZANT_FAKE_BUILD_END#signal }" $$ ;;
    esac ;;
  --install) mkdir -p "$4/ZANT" && echo "# the package" > "$4/ZANT/__init__.py" ;;
esac
'''
# argv: packaging/, a hook, the folder it is given, and the CPUs to run on ("0,1") or "".
# Prints what the hook returns.
HOOK_SCRIPT = '''import os, sys
sys.path.insert(0, sys.argv[1])
if sys.argv[4]:
    os.sched_setaffinity(0, [int(cpu) for cpu in sys.argv[4].split(',')])
import zant_build_backend as backend
print(getattr(backend, sys.argv[2])(sys.argv[3]))
'''


def read_source(name, mode='r'):
    with open(os.path.join(SOURCE, name), mode) as stream:
        return stream.read()


def nested_tables(tables):
    """The backend reader's tables by dotted name, nested as tomllib gives them."""
    nested = dict(tables[''])
    for name, table in sorted(tables.items()):
        if not name:
            continue
        place = nested
        for part in name.split('.'):
            place = place.setdefault(part, {})
        place.update(table)
    return nested


def pyproject_tables():
    """pyproject.toml's tables, read by tomllib where there is one, else by the backend."""
    if tomllib is not None:
        return tomllib.loads(read_source('pyproject.toml'))
    return nested_tables(backend._toml_tables(read_source('pyproject.toml')))  # pylint: disable=protected-access


def parsed_metadata(text):
    """(the headers of a METADATA or PKG-INFO text, its body)."""
    message = email.parser.Parser().parsestr(text)
    return message, message.get_payload()


class BuildBackendTest(unittest.TestCase):

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='zant-backend-')
        self.oldest = backend.OLDEST_PYTHON

    def tearDown(self):
        backend.OLDEST_PYTHON = self.oldest
        shutil.rmtree(self.work)

    def test_an_older_python_is_refused_by_every_hook_in_one_line(self):
        # Under Python 3 this interpreter stands for an older one: the oldest is put above it.
        if THIS >= self.oldest:
            backend.OLDEST_PYTHON = (THIS[0], THIS[1] + 1)
        for name, call in HOOKS:
            folder = tempfile.mkdtemp(dir=self.work)
            try:
                call(folder)
            except SystemExit as refusal:
                message = str(refusal.code)
            else:
                self.fail('%s: this Python %d.%d is taken' % ((name,) + THIS))
            self.assertEqual(1, len(message.splitlines()), '%s: %r' % (name, message))
            self.assertTrue(message.startswith('zant_build_backend: pip installs ZANT on '
                                               'Python %d.%d and later, not on this Python '
                                               '%d.%d; ' % (backend.OLDEST_PYTHON + THIS)),
                            '%s: %r' % (name, message))
            self.assertIn('install it with CMake', message, name)
            self.assertIn('cmake --install build --prefix PREFIX', message, name)
            self.assertEqual([], os.listdir(folder), '%s wrote before refusing' % name)

    @unittest.skipIf(not BUILDS_HERE, 'every hook refuses this Python')
    def test_a_python_it_builds_for_gets_its_metadata(self):
        self.assertEqual([], backend.get_requires_for_build_wheel())
        dist_info = backend.prepare_metadata_for_build_wheel(self.work)
        with open(os.path.join(self.work, dist_info, 'METADATA')) as metadata:
            self.assertIn('Requires-Python: >=%d.%d\n' % self.oldest, metadata.read())

    def test_pyproject_gives_what_the_backend_builds_for(self):
        project = pyproject_tables()['project']
        self.assertEqual('>=%d.%d' % self.oldest, project['requires-python'])
        # The one source of the version is the file VERSION.
        self.assertEqual(['version'], project['dynamic'])
        self.assertNotIn('version', project)
        self.assertEqual('Apache-2.0', project['license'])
        self.assertEqual(['LICENSE'], project['license-files'])
        license_text = read_source('LICENSE')
        for line in ('Apache License', 'Version 2.0, January 2004',
                     'END OF TERMS AND CONDITIONS'):
            self.assertIn(line, license_text)


@unittest.skipIf(not BUILDS_HERE, 'every hook refuses this Python')
class HookProcessTest(unittest.TestCase):
    """The hooks in a child process with the stand-in cmake, as pip runs them."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='zant-backend-')
        self.cmake = os.path.join(self.work, 'cmake')
        with open(self.cmake, 'w') as stream:
            stream.write(FAKE_CMAKE)
        os.chmod(self.cmake, stat.S_IRWXU)
        self.log = os.path.join(self.work, 'cmake.log')
        # The backend's own temporary folders, which it must leave nothing in.
        self.temporary = os.path.join(self.work, 'tmp')
        self.output = os.path.join(self.work, 'out')
        for folder in (self.temporary, self.output):
            os.mkdir(folder)

    def tearDown(self):
        shutil.rmtree(self.work)

    def hook(self, name, cpus='', **settings):
        """(status, standard output, standard error) of the hook name called on the folder
        self.output in a child on the CPUs cpus, with the environment's settings. The child
        knows nothing of the build under test (a sanitized build's preload would reach the
        shell of the stand-in cmake), nor of the jobs or arguments of a build."""
        environment = without_build(
            dropped=BUILD_VARIABLES + ('CMAKE_BUILD_PARALLEL_LEVEL', 'ZANT_CMAKE_ARGS'),
            CMAKE=self.cmake, ZANT_FAKE_CMAKE_LOG=self.log, TMPDIR=self.temporary)
        environment.update(settings)
        process = subprocess.Popen([sys.executable, '-c', HOOK_SCRIPT, PACKAGING, name,
                                    self.output, cpus], env=environment,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   universal_newlines=True)
        out, err = process.communicate()
        return process.returncode, out, err

    def built(self, name, **kwargs):
        """The path of what the hook name made, which must succeed."""
        status, out, err = self.hook(name, **kwargs)
        self.assertEqual(0, status, err)
        self.assertEqual([], os.listdir(self.temporary), 'left by ' + name)
        return os.path.join(self.output, out.strip())

    def cmake_calls(self, step):
        with open(self.log) as stream:
            return [line.split() for line in stream if line.startswith(step + ' ')]

    def check_metadata(self, text):
        """text, a METADATA or PKG-INFO, holds pyproject's [project] and the README."""
        project = pyproject_tables()['project']
        headers, description = parsed_metadata(text)
        self.assertEqual('2.4', headers['Metadata-Version'])
        self.assertEqual(project['name'], headers['Name'])
        self.assertEqual(read_source('VERSION').strip(), headers['Version'])
        self.assertEqual(project['description'], headers['Summary'])
        self.assertEqual(project['license'], headers['License-Expression'])
        self.assertEqual(project['license-files'], headers.get_all('License-File'))
        self.assertEqual(project['requires-python'], headers['Requires-Python'])
        self.assertEqual(project['classifiers'], headers.get_all('Classifier'))
        self.assertEqual(sorted('%s, %s' % item for item in project.get('urls', {}).items()),
                         headers.get_all('Project-URL', []))
        self.assertEqual('text/markdown; charset=UTF-8', headers['Description-Content-Type'])
        self.assertEqual(read_source(project['readme'], 'rb').decode('utf-8'), description)

    def test_the_wheel_holds_the_metadata_the_license_and_a_true_record(self):
        wheel_path = self.built('build_wheel')
        base = '%s-%s' % (pyproject_tables()['project']['name'],
                          read_source('VERSION').strip())
        self.assertTrue(os.path.basename(wheel_path).startswith(base + '-cp'), wheel_path)
        dist_info = base + '.dist-info/'
        with zipfile.ZipFile(wheel_path) as wheel:
            names = wheel.namelist()
            self.check_metadata(wheel.read(dist_info + 'METADATA').decode('utf-8'))
            # What pip reads before the build is what the wheel holds.
            prepared = os.path.join(self.work, 'prepared')
            self.assertEqual(dist_info, backend.prepare_metadata_for_build_wheel(prepared)
                             + '/')
            for name in ('METADATA', 'WHEEL', 'licenses/LICENSE'):
                with open(os.path.join(prepared, dist_info, name), 'rb') as stream:
                    self.assertEqual(wheel.read(dist_info + name), stream.read(), name)
            self.assertEqual(read_source('LICENSE', 'rb'),
                             wheel.read(dist_info + 'licenses/LICENSE'))
            self.assertEqual(b'# the package\n', wheel.read('ZANT/__init__.py'))
            tag = re.search(r'^Tag: (\S+)$', wheel.read(dist_info + 'WHEEL').decode('ascii'),
                            re.MULTILINE).group(1)
            self.assertTrue(wheel_path.endswith('-%s.whl' % tag), (tag, wheel_path))
            record = {}
            for line in wheel.read(dist_info + 'RECORD').decode('utf-8').splitlines():
                name, digest, size = line.rsplit(',', 2)
                record[name] = (digest, size)
            self.assertEqual(sorted(names), sorted(record))
            for name in names:
                if name != dist_info + 'RECORD':
                    content = wheel.read(name)
                    digest = base64.urlsafe_b64encode(hashlib.sha256(content).digest())
                    self.assertEqual(('sha256=' + digest.rstrip(b'=').decode('ascii'),
                                      str(len(content))), record[name], name)
        self.assertEqual(1, len(self.cmake_calls('--install')))

    def test_the_sdist_holds_the_same_metadata_and_the_files_it_names(self):
        sdist = self.built('build_sdist')
        top = os.path.basename(sdist)[:-len('.tar.gz')]
        with tarfile.open(sdist) as archive:
            names = archive.getnames()
            self.check_metadata(archive.extractfile(top + '/PKG-INFO').read().decode('utf-8'))
            for name in ('LICENSE', 'README.md', 'pyproject.toml', 'VERSION'):
                self.assertEqual(read_source(name, 'rb'),
                                 archive.extractfile(top + '/' + name).read(), name)
        self.assertEqual(len(names), len(set(names)), 'a file packed twice')
        self.assertFalse(os.path.exists(self.log), 'an sdist ran cmake')

    @unittest.skipIf(not hasattr(os, 'sched_setaffinity'), 'no CPU affinity here')
    def test_the_build_runs_a_job_for_each_core_it_may_use(self):
        cpus = sorted(os.sched_getaffinity(0))
        # (the CPUs the hook runs on, CMAKE_BUILD_PARALLEL_LEVEL, the jobs asked for)
        cases = [(cpus[:1], None, '1'), (cpus, None, str(len(cpus))), (cpus[:1], '3', '3')]
        if len(cpus) > 2:
            cases.append((cpus[:2], None, '2'))
        for given, level, jobs in cases:
            settings = {'CMAKE_BUILD_PARALLEL_LEVEL': level} if level else {}
            os.remove(self.built('build_wheel', cpus=','.join(map(str, given)), **settings))
            build, = self.cmake_calls('--build')
            self.assertEqual(['--parallel', jobs], build[-2:], (given, level))
            os.remove(self.log)

    def test_a_failed_step_ends_in_one_line_after_its_output(self):
        missing = os.path.join(self.work, 'no-cmake')
        # (settings, the last line of standard error before and after its build folder)
        cases = [
            ({'ZANT_FAKE_BUILD_END': 'status 2'}, self.cmake + ' --build ',
             ' failed with status 2; its output is above'),
            ({'ZANT_FAKE_BUILD_END': 'signal KILL'}, self.cmake + ' --build ',
             ' was killed by SIGKILL; its output is above'),
            ({'CMAKE': missing}, 'cannot run %s -S %s -B ' % (missing, SOURCE),
             ': No such file or directory'),
        ]
        for settings, before, after in cases:
            status, out, err = self.hook('build_wheel', **settings)
            lines = err.splitlines()
            self.assertEqual(1, status, err)
            self.assertEqual('', out, settings)
            self.assertNotIn('Traceback', err, settings)
            self.assertRegex(lines[-1], '^%s%s/zant-wheel-[^/]+/build%s$' % (
                re.escape('zant_build_backend: ' + before), re.escape(self.temporary),
                re.escape(after)), settings)
            if 'ZANT_FAKE_BUILD_END' in settings:
                self.assertTrue(lines[-2].startswith('fake cmake: building '), err)
                self.assertEqual([], self.cmake_calls('--install'), settings)
            self.assertEqual([], os.listdir(self.output), settings)
            self.assertEqual([], os.listdir(self.temporary), settings)


class ProjectTableTest(unittest.TestCase):
    """The backend's reader of pyproject.toml and what it makes of a [project] table."""

    # (TOML text, its tables); '' holds the keys before any header.
    READ = [
        ('', {'': {}}),
        ('# a comment\n\n[a]\nkey = "value"  # after\n',
         {'': {}, 'a': {'key': 'value'}}),
        ('top = \'lit\\eral\'\n[a.b]\n"quoted key" = "tab\\tquote\\"\\u00e9\\U0001F600"\r\n',
         {'': {'top': 'lit\\eral'}, 'a.b': {'quoted key': u'tab\tquote"\u00e9\U0001F600'}}),
        ('[ a . "b c" ]\nlist = [\n  "one", # first\n  \'two\',\n]\nempty = []',
         {'': {}, 'a.b c': {'list': ['one', 'two'], 'empty': []}}),
        ('[p]\nx = ["a" , "b"]\n[q]\nx = "#not a comment"\n',
         {'': {}, 'p': {'x': ['a', 'b']}, 'q': {'x': '#not a comment'}}),
    ]
    # (TOML text, the start of the fault's message)
    REFUSED = [
        ('[a]\nkey = "value"\nkey = "again"\n', 'line 3: the key key given twice'),
        ('[a]\n[a]\n', 'line 2: the table [a] given twice'),
        ('key = "not ended\n', 'line 1: a string not ended on its line'),
        ('key = 3\n', 'line 1: a string or a list of strings expected'),
        ('key = """long"""\n', 'line 1: a multi-line string'),
        ('key = { a = "b" }\n', 'line 1: a string or a list of strings expected'),
        ('\n\nkey = ["a" "b"]\n', "line 3: ',' or ']' expected in the list"),
        ('key = [1]\n', 'line 1: a string expected in the list'),
        ('key = "a" "b"\n', 'line 1: the line goes on after its value'),
        ('key = "\\x41"\n', 'line 1: an unknown escape \\x'),
        ('key = "\\u12"\n', 'line 1: an unknown escape \\u'),
        ('a.b = "c"\n', "line 1: '=' expected"),
        ('= "c"\n', 'line 1: a key expected'),
        ('[a\n', "line 1: ']' expected"),
    ]

    def test_the_reader_reads_what_pyproject_is_written_in(self):
        for text, tables in self.READ:
            self.assertEqual(tables, backend._toml_tables(text), text)  # pylint: disable=protected-access
            if tomllib is not None:
                self.assertEqual(tomllib.loads(text), nested_tables(tables), text)
        if tomllib is not None:
            found = backend._toml_tables(read_source('pyproject.toml'))  # pylint: disable=protected-access
            self.assertEqual(tomllib.loads(read_source('pyproject.toml')), nested_tables(found))

    def test_the_reader_refuses_what_it_cannot_read_naming_the_line(self):
        for text, message in self.REFUSED:
            with self.assertRaises(ValueError) as refused:
                backend._toml_tables(text)  # pylint: disable=protected-access
            self.assertTrue(str(refused.exception).startswith(message),
                            '%r: %s' % (text, refused.exception))


@unittest.skipIf(not BUILDS_HERE, 'every hook refuses this Python')
class ProjectMetadataTest(unittest.TestCase):
    """prepare_metadata_for_build_wheel on a checkout of a few files, whose pyproject.toml
    each case writes."""

    PROJECT = ('[project]\nname = "Zant.Example"\ndynamic = ["version"]\n'
               'description = "An example"\nreadme = "README.md"\nlicense = "Apache-2.0"\n'
               'license-files = ["LICENSE"]\nrequires-python = ">=3.8"\n')

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='zant-backend-')
        self.source = backend.SOURCE
        backend.SOURCE = os.path.join(self.work, 'checkout')
        os.mkdir(backend.SOURCE)
        for name, text in (('VERSION', '1.2.3\n'), ('README.md', '# Example\n'),
                           ('LICENSE', 'the license\n')):
            with open(os.path.join(backend.SOURCE, name), 'w') as stream:
                stream.write(text)

    def tearDown(self):
        backend.SOURCE = self.source
        shutil.rmtree(self.work)

    def metadata(self, pyproject):
        with open(os.path.join(backend.SOURCE, 'pyproject.toml'), 'w') as stream:
            stream.write(pyproject)
        folder = tempfile.mkdtemp(dir=self.work)
        dist_info = backend.prepare_metadata_for_build_wheel(folder)
        with open(os.path.join(folder, dist_info, 'METADATA')) as stream:
            return dist_info, parsed_metadata(stream.read())[0]

    def test_urls_and_the_name_in_its_normal_form(self):
        dist_info, headers = self.metadata(
            self.PROJECT + 'classifiers = []\n[project.urls]\nSource = "https://example.org/s"\n'
            '"Issue tracker" = "https://example.org/i"\n')
        self.assertEqual('zant_example-1.2.3.dist-info', dist_info)
        self.assertEqual('Zant.Example', headers['Name'])
        self.assertEqual(['Issue tracker, https://example.org/i',
                          'Source, https://example.org/s'], headers.get_all('Project-URL'))
        self.assertEqual(None, headers.get_all('Classifier'))

    def test_a_table_it_cannot_use_ends_the_hook_in_one_line(self):
        without_license = self.PROJECT.replace('license = "Apache-2.0"\n', '')
        # (pyproject.toml, the start of the message after 'zant_build_backend: ')
        cases = [
            (self.PROJECT + 'version = "1.0"\n', 'pyproject.toml: the version is the file '
                                                 "VERSION's"),
            (self.PROJECT.replace('["version"]', '[]'), "pyproject.toml: the version is"),
            (without_license, 'pyproject.toml: [project] needs license as a string'),
            (self.PROJECT + 'classifiers = "Topic"\n',
             'pyproject.toml: [project] gives classifiers as a list of strings'),
            (self.PROJECT.replace('["LICENSE"]', '["COPYING"]'),
             'pyproject.toml: the license file COPYING is no file of the checkout'),
            (self.PROJECT.replace('README.md', 'README.html'),
             'pyproject.toml: the readme README.html is none of .md, .rst, .txt'),
            (self.PROJECT.replace('An example', 'An\\nexample'),
             'pyproject.toml: a value of [project] holds a line end'),
            (self.PROJECT + '[project.urls]\nSource = ["a"]\n',
             'pyproject.toml: [project.urls] gives each address as a string'),
            (self.PROJECT + 'name = "again"\n', 'cannot read pyproject.toml: line 9: the '
                                                'key name given twice'),
        ]
        for pyproject, message in cases:
            with self.assertRaises(SystemExit) as refused:
                self.metadata(pyproject)
            text = str(refused.exception.code)
            self.assertEqual(1, len(text.splitlines()), text)
            self.assertTrue(text.startswith('zant_build_backend: ' + message),
                            '%s\n%s' % (pyproject, text))


if __name__ == '__main__':
    unittest.main()
