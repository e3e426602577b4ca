"""Running out of memory in process() and in the converter helpers. Each case runs in a new
interpreter that maps one small spill (or not: then the import of ROOT falls under the
limit too), then hands a large one, in each input form, to the call under an
address-space limit a little above what the interpreter uses. Whatever the
limit, the call returns the prepared spill or raises MemoryError: never an error entry
(running out of memory is no property of the spill), never another error, never a signal
or the dynamic loader's abort (status 127). What was held is released: the input's count
is as it was and the same call succeeds once the limit is lifted. The same holds for a
call on a thread that never called into the module before, whose state the call itself
must make while memory is there."""

import ctypes
import json
import os
import subprocess
import sys
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, '..', '..', 'examples')

UNDER_ASAN = 'asan' in os.environ.get('LD_PRELOAD', '')
JEMALLOC = '/usr/lib/x86_64-linux-gnu/libjemalloc.so.2'

# argv: form, call, extra MB above the address space in use, triggers of the large spill,
# the thread of the call under the limit ('main', or 'new': one started before the limit
# that has not called into the module). Prints the report as JSON.
CHILD = """
    import ctypes, json, os, resource, sys, threading
    sys.path.insert(0, os.environ['ZANT_EXAMPLES'])
    import make_spills
    import ZANT
    from ZANT import _converter, converter

    form, call_name, extra_mb, triggers = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    on_new_thread = sys.argv[5] == 'new'
    mapper = ZANT.MapCppReconSetup()
    if form != 'first text':  # where the limit falls on the import of ROOT too
        mapper.process(next(iter(make_spills.spill_lines(1, 2, 4, seed=1))))
    text = next(iter(make_spills.spill_lines(1, triggers, 4, seed=7)))
    data = {'text': lambda: text,
            'first text': lambda: text,
            'bytes': lambda: text.encode('ascii'),
            'dict': lambda: json.loads(text),
            'capsule': lambda: converter.capsule_repr(text),
            'proxy': lambda: converter.data_repr(text)}[form]()
    call = (mapper.process if call_name == 'process' else
            getattr(converter, call_name, None) or getattr(_converter, call_name))
    refs = sys.getrefcount(data)

    def address_space():
        with open('/proc/self/status') as status:
            for line in status:
                if line.startswith('VmSize:'):
                    return int(line.split()[1]) << 10

    # The heap's free blocks, which making the input left (a proxy's record is made from
    # a document that is gone), are taken first: the limit is then all there is.
    libc = ctypes.CDLL(None)
    libc.malloc.restype = ctypes.c_void_p
    libc.malloc.argtypes = [ctypes.c_size_t]
    libc.free.argtypes = [ctypes.c_void_p]
    taken = []
    for size in (1 << 16, 1 << 12, 1 << 9, 1 << 6):
        start = address_space()
        while address_space() < start + (1 << 20):
            taken.extend(libc.malloc(size) for _ in range(256))

    attempt = {}

    def call_under_limit():
        try:
            attempt['result'] = call(data)
            attempt['outcome'] = 'returned'
        except MemoryError:
            attempt['outcome'] = 'MemoryError'
        if hasattr(sys, 'exc_clear'):
            sys.exc_clear()  # 2.7 keeps the error, whose traceback holds the call's frames

    # A thread's stack is mapped when it starts: it starts before the limit, and waits.
    limit_set = threading.Event()
    if on_new_thread:
        def wait_then_call():
            limit_set.wait()
            call_under_limit()
        thread = threading.Thread(target=wait_then_call)
        thread.start()

    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + (extra_mb << 20), hard))
    if on_new_thread:
        limit_set.set()
        thread.join()
    else:
        call_under_limit()
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    result = attempt.get('result')
    outcome = attempt.get('outcome', 'nothing: the thread raised another error')
    for block in taken:
        libc.free(block)

    def errors_of(result):
        if result is None:  # read_spill gives no record of what it gives up
            return None
        return converter.json_repr(json.loads(result) if call_name == 'string_repr'
                                   else result).get('errors')

    report = {'outcome': outcome, 'refs_kept': sys.getrefcount(data) == refs}
    if result is not None:
        report['errors'] = errors_of(result)
    result = None
    report['errors_after'] = errors_of(call(data))
    print(json.dumps(report))
    """

# (form, call): process() on every form, each native helper on JSON text.
PROCESS_CASES = [(form, 'process')
                 for form in ('first text', 'text', 'dict', 'capsule', 'proxy')]
HELPER_CASES = ([('text', helper) for helper in ('string_repr', 'data_repr', 'capsule_repr')] +
                [('bytes', 'read_spill')])

# On a new thread: process() on a form that is read in C++ and on one made from Python
# objects, and each native helper.
NEW_THREAD_CASES = [('text', 'process'), ('dict', 'process')] + HELPER_CASES

# Limits above the use, in MB: from none at all to enough for the spill.
EXTRA_MB = (0, 1, 4, 16, 64)
TRIGGERS = 3000


def run_child(form, call, extra_mb, preload, thread='main'):
    environment = dict(os.environ, ZANT_EXAMPLES=EXAMPLES, ZANT_LOG_LEVEL='1')
    if thread == 'new':
        # glibc gives a new thread an arena of its own, reserved whole when the thread first
        # allocates, so that its growth under the limit would not show in the address space:
        # one arena for every thread.
        environment['MALLOC_ARENA_MAX'] = '1'
    if preload:
        # jemalloc, which keeps the address space of what was freed: here it gives it back
        # at once, so that the limit above the use is all there is.
        environment['LD_PRELOAD'] = preload
        environment['MALLOC_CONF'] = 'retain:false,dirty_decay_ms:0,muzzy_decay_ms:0'
    child = subprocess.Popen(
        [sys.executable, '-c', textwrap.dedent(CHILD), form, call, str(extra_mb),
         str(TRIGGERS), thread], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        env=environment)
    out, err = child.communicate()
    return child.returncode, out.decode('utf-8', 'replace'), err.decode('utf-8', 'replace')


@unittest.skipIf(UNDER_ASAN, 'the sanitizer runtime reserves address space of its own')
class OutOfMemoryTest(unittest.TestCase):

    def test_every_limit_ends_in_the_spill_or_in_memory_error(self):
        # The system's allocator for every call; the one that zant-map preloads for process.
        runs = [('system', '', PROCESS_CASES + HELPER_CASES, 'main')]
        if os.path.exists(JEMALLOC):
            runs.append(('jemalloc', JEMALLOC, PROCESS_CASES, 'main'))
        self.check_every_limit(runs)

    def test_every_limit_ends_so_on_a_thread_new_to_the_module(self):
        self.check_every_limit([('system', '', NEW_THREAD_CASES, 'new')])

    def check_every_limit(self, runs):
        for allocator, preload, cases, thread in runs:
            for form, call in cases:
                outcomes = set()
                for extra_mb in EXTRA_MB:
                    case = '%s of %s, %d MB, %s allocator, %s thread' % (
                        call, form, extra_mb, allocator, thread)
                    status, out, err = run_child(form, call, extra_mb, preload, thread)
                    self.assertEqual(status, 0, '%s: status %d, %r' % (case, status, err))
                    report = json.loads(out)
                    self.assertIn(report['outcome'], ('returned', 'MemoryError'), case)
                    self.assertEqual(report.get('errors'), None, '%s: %r' % (case, report))
                    self.assertTrue(report['refs_kept'], case)
                    self.assertEqual(report['errors_after'], None, case)
                    outcomes.add(report['outcome'])
                self.assertEqual(outcomes, set(['returned', 'MemoryError']),
                                 '%s of %s, %s allocator, %s thread: the limits must cover '
                                 'both' % (call, form, allocator, thread))


class DlPhdrInfo(ctypes.Structure):
    """glibc's struct dl_phdr_info, up to the calling thread's block of thread-local data."""
    _fields_ = [('addr', ctypes.c_void_p), ('name', ctypes.c_char_p),
                ('phdr', ctypes.c_void_p), ('phnum', ctypes.c_uint16),
                ('adds', ctypes.c_ulonglong), ('subs', ctypes.c_ulonglong),
                ('tls_modid', ctypes.c_size_t), ('tls_data', ctypes.c_void_p)]


def thread_local_blocks():
    """{library file name: whether the calling thread has its block of thread-local data}
    for each loaded library that has thread-local data."""
    visit_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(DlPhdrInfo), ctypes.c_size_t,
                                  ctypes.c_void_p)
    allocated = {}

    def visit(info, size, _):
        if size >= ctypes.sizeof(DlPhdrInfo) and info.contents.tls_modid:
            name = (info.contents.name or b'').decode()
            allocated[name.rsplit('/', 1)[-1]] = info.contents.tls_data is not None
        return 0

    ctypes.CDLL(None).dl_iterate_phdr(visit_type(visit), None)
    return allocated


# argv: the module to import. Prints whether each library with thread-local data has its
# block allocated in this thread after the import, as JSON.
TLS_CHILD = """
    import importlib, json, sys
    sys.path.insert(0, sys.argv[2])
    from test_out_of_memory import thread_local_blocks
    importlib.import_module(sys.argv[1])
    print(json.dumps(thread_local_blocks()))
    """


# argv: an entry into the modules. Calls it with a small spill on a new thread and prints,
# as TLS_CHILD does, what that thread has allocated.
TLS_THREAD_CHILD = """
    import json, sys, threading
    sys.path.insert(0, sys.argv[2])
    from test_out_of_memory import thread_local_blocks
    import ZANT
    from ZANT import _converter

    SPILL = '{"daq_event_type": "physics_event", "daq_data": {"trigger": [{"V1290": [{"part_event_number": 5}]}]}}'
    mapper = ZANT.MapCppReconSetup()
    entries = {'making a mapper': lambda: ZANT.MapCppReconSetup(),
               'birth': lambda: mapper.birth('{}'),
               'process': lambda: mapper.process(SPILL),
               'death': lambda: mapper.death()}
    for helper in ('string_repr', 'string_repr_with_counts', 'data_repr', 'capsule_repr'):
        entries[helper] = (lambda name: lambda: getattr(_converter, name)(SPILL))(helper)
    entries['read_spill'] = lambda: _converter.read_spill(SPILL.encode('ascii'))
    allocated = {}

    def call_then_look():
        entries[sys.argv[1]]()
        allocated.update(thread_local_blocks())

    thread = threading.Thread(target=call_then_look)
    thread.start()
    thread.join()
    print(json.dumps(allocated))
    """

THREAD_ENTRIES = ('making a mapper', 'birth', 'process', 'death', 'string_repr',
                  'string_repr_with_counts', 'data_repr', 'capsule_repr', 'read_spill')


class ThreadStateTest(unittest.TestCase):
    """The thread-local state that a call needs, the C++ runtime's for a throw and the core
    library's own (the record blocks' lists, the log's sink for dropped output), exists once
    a module is imported, and on any other thread once it called into a module: a first use
    under a memory limit needs no memory for it (the dynamic loader would abort the process
    where there was none)."""

    def unprepared(self, child, argument):
        """The libraries whose block the child's thread lacks, as 'argument: library'."""
        out = subprocess.check_output(
            [sys.executable, '-c', textwrap.dedent(child), argument, HERE])
        allocated = json.loads(out.decode('utf-8'))
        missing = []
        for library in ('libstdc++', 'libZantCpp'):
            names = [name for name in allocated if name.startswith(library)]
            self.assertEqual(len(names), 1, '%s, %s: %r' % (argument, library, allocated))
            if not allocated[names[0]]:
                missing.append('%s: %s' % (argument, library))
        return missing

    def test_importing_a_module_prepares_the_importing_threads_state(self):
        for module in ('_MapCppReconSetup', 'ZANT._converter'):
            self.assertEqual([], self.unprepared(TLS_CHILD, module))

    def test_the_first_call_on_a_new_thread_prepares_that_threads_state(self):
        missing = []
        for entry in THREAD_ENTRIES:
            missing.extend(self.unprepared(TLS_THREAD_CHILD, entry))
        self.assertEqual([], missing)


if __name__ == '__main__':
    unittest.main()
