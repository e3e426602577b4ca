"""A private single-node Slurm cluster on this host, for the tests: munged, slurmctld and
slurmd from Debian's munge and slurm-wlm packages, run as root without systemd.

Everything lives in one folder, a fresh temporary one unless one is named: the munge key
and socket, slurm.conf, the state and spool folders and the daemons' logs. The daemons
talk over loopback only, on ports that were free, and authenticate through this cluster's
own munged (AuthInfo=socket=...), so a Slurm or munge already installed on the host is
left alone. The daemons are the cluster's child processes and are stopped by their
process ids; should the process that started them die without stopping them, the kernel
sends them SIGTERM (PR_SET_PDEATHSIG).

    tools/test-cluster [--folder DIR]

starts one by hand (it runs this module as a program, with DIR if one is named): it prints
the SLURM_CONF to use and waits; Ctrl-C, SIGTERM or SIGHUP stops it and removes what it
made, and it exits 0.
"""
from __future__ import absolute_import, division, print_function

import ctypes
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

from spill_runs import native_text

DAEMON_START_SECONDS = 60
DAEMON_STOP_SECONDS = 20
JOBS_CANCEL_SECONDS = 30
LOG_LINES_SHOWN = 60
PROGRAM = 'test-cluster'

# The folders of a cluster, with their modes.
FOLDERS = (('munge-key', 0o700), ('munge-run', 0o755), ('state', 0o755), ('spool', 0o755),
           ('log', 0o755), ('runs', 0o755))
# What slurm.conf holds of a path as it is: a blank or a '#' would end the value, a ',' the
# item of AuthInfo that names munged's socket, a '%' is a pattern in slurmd's paths.
PLAIN_PATH = re.compile(r'^[A-Za-z0-9/._+:@-]+$')
# The longest path of munged's sockets (its lock file's) that a socket address holds.
SOCKET_PATH_BYTES = 107

CLIENTS = ('sbatch', 'squeue', 'scancel', 'sinfo', 'scontrol', 'munge')
DAEMONS = ('munged', 'slurmctld', 'slurmd')
SEARCHED = ('/usr/sbin', '/sbin', '/usr/bin', '/bin')

# A sanitized build's tests preload the sanitizer runtime (cmake/ZantTesting.cmake) for our
# modules. Slurm's and munge's programs would run under it too, and fail on their own
# leaks: the daemons and the clients run without it. A client called by its name (by
# zant-slurm, or a test) finds, first on the cluster's PATH, a stand-in that starts the
# real one without it; sbatch's gives it back to the job, whose tasks run our modules.
PRELOAD = 'LD_PRELOAD'
CLIENT_STAND_IN = '''#!/bin/sh
exec env -u %(preload)s %(client)s%(job)s "$@"
'''
JOB_PRELOAD = ' "--export=ALL,%(preload)s=$%(preload)s"'


def without_preload(environment=None):
    """environment (by default this process's) without the preloaded runtime."""
    return dict((name, value) for name, value in (environment or os.environ).items()
                if name != PRELOAD)


class ClusterError(Exception):
    """The cluster could not be started, or a daemon died."""


def find_program(name):
    for directory in os.environ.get('PATH', '').split(os.pathsep) + list(SEARCHED):
        path = os.path.join(directory, name)
        if directory and os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


def missing_prerequisites():
    """Why a cluster cannot be started here, or None."""
    if os.geteuid() != 0:
        return 'the daemons must run as root'
    missing = [name for name in CLIENTS + DAEMONS if find_program(name) is None]
    if missing:
        return ('not installed: %s (Debian packages slurm-wlm and munge; tools/install-slurm)'
                % ', '.join(missing))
    return None


def die_with_parent():
    """For preexec_fn: the child gets SIGTERM should the process that started it die."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def _daemon_preexec():
    """A daemon's own process group, so that a terminal's Ctrl-C reaches only the test,
    which then stops the daemons in order; and SIGTERM should the test process die."""
    os.setpgrp()
    die_with_parent()


def free_ports(count):
    sockets = [socket.socket(socket.AF_INET, socket.SOCK_STREAM) for _ in range(count)]
    try:
        for each in sockets:
            each.bind(('127.0.0.1', 0))
        return [each.getsockname()[1] for each in sockets]
    finally:
        for each in sockets:
            each.close()


def node_hardware():
    """This host's CPUs and memory as slurmd itself finds them (slurmd -C)."""
    output = native_text(subprocess.check_output([find_program('slurmd'), '-C'],
                                                 env=without_preload()))
    first = output.splitlines()[0]
    fields = dict(item.split('=', 1) for item in first.split() if '=' in item)
    wanted = ('CPUs', 'Boards', 'SocketsPerBoard', 'CoresPerSocket', 'ThreadsPerCore',
              'RealMemory')
    if not all(key in fields for key in wanted):
        raise ClusterError('unexpected slurmd -C output: %r' % first)
    # A little less memory than there is, so that the node is never refused for it.
    fields['RealMemory'] = str(max(1, int(fields['RealMemory']) * 9 // 10))
    return ' '.join('%s=%s' % (key, fields[key]) for key in wanted)


def path_problem(folder):
    """Why the cluster cannot live in a folder at this absolute path, or None."""
    if not PLAIN_PATH.match(folder):
        return ('%s: slurm.conf cannot hold this path (only letters, digits and / . _ + : @ - '
                'are kept as they are); name another folder' % folder)
    if len(os.path.join(folder, 'munge-run', 'munge.socket.lock')) > SOCKET_PATH_BYTES:
        return ('%s: too long a path for the socket of munged in it (at most %d bytes with '
                '/munge-run/munge.socket.lock); name a shorter one'
                % (folder, SOCKET_PATH_BYTES))
    return None


def munge_problem(folder):
    """Why munged would refuse its socket and files in folder, or None: it takes them only
    where root owns every folder down to them, everyone may search each, and others may
    write in none without the sticky bit (as with modes 755 and 1777)."""
    path = folder
    while True:
        if os.path.isdir(path):  # the folder itself may be made later
            status = os.stat(path)
            mode = stat.S_IMODE(status.st_mode)
            why = None
            if status.st_uid != 0:
                why = 'root does not own it'
            elif not mode & 0o001:
                why = 'not everyone may search it (mode %04o)' % mode
            elif mode & 0o022 and not mode & stat.S_ISVTX:
                why = 'others may write in it without the sticky bit (mode %04o)' % mode
            if why:
                return ('%s: munged would refuse its socket below %s: %s; name a folder below '
                        'folders of root of mode 755 or 1777' % (folder, path, why))
        parent = os.path.dirname(path)
        if parent == path:
            return None
        path = parent


def folder_problem(folder):
    """Why the cluster cannot live in the folder named (an absolute path), new or empty, or
    None."""
    problem = path_problem(folder)
    if problem:
        return problem
    if os.path.isdir(folder):
        if os.listdir(folder):
            return '%s is not empty: name a new or empty folder' % folder
    elif os.path.lexists(folder):
        return '%s is not a folder' % folder
    elif not os.path.isdir(os.path.dirname(folder)):
        return '%s: no folder %s to make it in' % (folder, os.path.dirname(folder))
    return munge_problem(folder)


class SingleNodeCluster(object):

    def __init__(self, folder=None):
        self.folder = folder and os.path.abspath(folder)  # by default a fresh temporary one
        self.root = None
        self.node = socket.gethostname().split('.')[0]  # what `hostname -s` says
        self.conf = None
        self._daemons = []  # (name, process, the files it writes to)
        self._made_root = False
        self._made = []  # what was made in a folder that was there before

    # Starting.

    def start(self):
        # munged wants every folder down to its socket searchable (munge_problem).
        if self.folder is None:
            self.root = tempfile.mkdtemp(prefix='zant-slurm-cluster-')
            self._made_root = True
            os.chmod(self.root, 0o755)
            problem = path_problem(self.root) or munge_problem(self.root)
        else:
            problem = folder_problem(self.folder)
            if problem is None:
                self._made_root = not os.path.isdir(self.folder)
                if self._made_root:
                    os.mkdir(self.folder)
                    os.chmod(self.folder, 0o755)
                self.root = self.folder
        if problem:
            raise ClusterError(problem)
        for folder, mode in FOLDERS:
            self._made.append(folder)
            os.mkdir(self.path(folder))
            os.chmod(self.path(folder), mode)
        if os.environ.get(PRELOAD):
            self._write_client_stand_ins()
        self._start_munged()
        self._write_conf()
        self._start('slurmctld', [find_program('slurmctld'), '-D', '-f', self.conf],
                    [self.path('log', 'slurmctld.log')])
        self._wait_until(self._controller_is_up, 'slurmctld to answer')
        self._start('slurmd', [find_program('slurmd'), '-D', '-f', self.conf],
                    [self.path('log', 'slurmd.log')])
        self._wait_until(self._node_is_idle, 'node %s to be idle' % self.node)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def environment(self, **extra):
        environment = dict(os.environ, SLURM_CONF=self.conf)
        if os.path.isdir(self.path('clients')):
            environment['PATH'] = self.path('clients') + os.pathsep + environment['PATH']
        environment.update(extra)
        return environment

    def _write_client_stand_ins(self):
        self._made.append('clients')
        os.mkdir(self.path('clients'))
        for client in CLIENTS:
            stand_in = self.path('clients', client)
            with open(stand_in, 'w') as stream:
                stream.write(CLIENT_STAND_IN % {
                    'preload': PRELOAD, 'client': find_program(client),
                    'job': JOB_PRELOAD % {'preload': PRELOAD} if client == 'sbatch' else ''})
            os.chmod(stand_in, 0o755)

    def _start_munged(self):
        key = self.path('munge-key', 'munge.key')
        descriptor = os.open(key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(descriptor, 'wb') as stream:
            stream.write(os.urandom(128))
        self.munge_socket = self.path('munge-run', 'munge.socket')
        self._start('munged', [
            find_program('munged'), '--foreground', '--num-threads=2',
            '--socket=' + self.munge_socket, '--key-file=' + key,
            '--pid-file=' + self.path('munge-run', 'munged.pid'),
            '--log-file=' + self.path('log', 'munged.log'),
            '--seed-file=' + self.path('munge-run', 'munged.seed')],
            [self.path('log', 'munged.log')])
        self._wait_until(self._munge_works, 'munged to answer')

    def _write_conf(self):
        controller_port, node_port = free_ports(2)
        self._made.append('slurm.conf')
        self.conf = self.path('slurm.conf')
        lines = [
            'ClusterName=zanttest',
            'SlurmctldHost=%s(127.0.0.1)' % self.node,
            'SlurmctldPort=%d' % controller_port,
            'SlurmdPort=%d' % node_port,
            'SlurmUser=root',
            'SlurmdUser=root',
            'AuthType=auth/munge',
            'CredType=cred/munge',
            'AuthInfo=socket=%s' % self.munge_socket,
            'CommunicationParameters=NoInAddrAny',
            'StateSaveLocation=%s' % self.path('state'),
            'SlurmdSpoolDir=%s' % self.path('spool'),
            'SlurmctldPidFile=%s' % self.path('state', 'slurmctld.pid'),
            'SlurmdPidFile=%s' % self.path('spool', 'slurmd.pid'),
            'SlurmctldLogFile=%s' % self.path('log', 'slurmctld.log'),
            'SlurmdLogFile=%s' % self.path('log', 'slurmd.log'),
            'SlurmctldDebug=info',
            'SlurmdDebug=info',
            'ProctrackType=proctrack/linuxproc',
            'TaskPlugin=task/none',
            'SelectType=select/cons_tres',
            'SelectTypeParameters=CR_Core',
            'JobAcctGatherType=jobacct_gather/none',
            'AccountingStorageType=accounting_storage/none',
            'MpiDefault=none',
            'MailProg=/bin/true',
            'ReturnToService=2',
            'NodeName=%s NodeAddr=127.0.0.1 %s State=UNKNOWN' % (self.node, node_hardware()),
            'PartitionName=main Nodes=%s Default=YES MaxTime=INFINITE State=UP' % self.node,
        ]
        with open(self.conf, 'w') as stream:
            stream.write('\n'.join(lines) + '\n')

    def _start(self, name, command, logs):
        output = self.path('log', name + '.out')
        with open(output, 'wb') as stream, open(os.devnull, 'rb') as nothing:
            process = subprocess.Popen(command, stdin=nothing, stdout=stream,
                                       stderr=subprocess.STDOUT, preexec_fn=_daemon_preexec,
                                       close_fds=True, env=without_preload())
        self._daemons.append((name, process, [output] + logs))

    def _wait_until(self, ready, what):
        deadline = time.time() + DAEMON_START_SECONDS
        while True:
            self.check_daemons()
            if ready():
                return
            if time.time() > deadline:
                raise ClusterError('gave up waiting %d s for %s' % (DAEMON_START_SECONDS, what))
            time.sleep(0.25)

    def check_daemons(self):
        for name, process, _ in self._daemons:
            if process.poll() is not None:
                raise ClusterError('%s (pid %d) exited with status %s'
                                   % (name, process.pid, process.returncode))

    def _quiet(self, command):
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=without_preload(self.environment()))
        out, _ = process.communicate()
        return process.returncode, native_text(out)

    def _munge_works(self):
        encode = subprocess.Popen([find_program('munge'), '-n', '-S', self.munge_socket],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=without_preload())
        out, _ = encode.communicate()
        return encode.returncode == 0 and out.startswith(b'MUNGE:')

    def _controller_is_up(self):
        status, out = self._quiet([find_program('scontrol'), 'ping'])
        return status == 0 and 'is UP' in out

    def _node_is_idle(self):
        status, out = self._quiet([find_program('sinfo'), '--noheader', '--nodes=' + self.node,
                                   '--format=%T'])
        state = out.strip()
        if status == 0 and re.match(r'^(drain|down|fail)', state):
            _, reason = self._quiet([find_program('sinfo'), '--list-reasons', '--long'])
            raise ClusterError('node %s is %s:\n%s' % (self.node, state, reason))
        return status == 0 and state == 'idle'

    # Stopping.

    def stop(self):
        """Cancels the cluster's jobs, stops the daemons it started and removes what it
        made (the folder, where it made that too); safe to repeat."""
        try:
            self._cancel_jobs()
        finally:
            for name, process, _ in reversed(self._daemons):
                self._stop_daemon(name, process)
            self._daemons = []
            if self.root and self._made_root:
                shutil.rmtree(self.root, ignore_errors=True)
            elif self.root:
                for name in self._made:
                    path = self.path(name)
                    if os.path.isdir(path) and not os.path.islink(path):
                        shutil.rmtree(path, ignore_errors=True)
                    elif os.path.lexists(path):
                        os.unlink(path)
            self._made = []
            self.root = None

    def _cancel_jobs(self):
        running = dict((name, process) for name, process, _ in self._daemons)
        if 'slurmctld' not in running or running['slurmctld'].poll() is not None:
            return
        status, out = self._quiet([find_program('squeue'), '--noheader', '--format=%A'])
        jobs = out.split() if status == 0 else []
        if not jobs:
            return
        self._quiet([find_program('scancel')] + jobs)
        deadline = time.time() + JOBS_CANCEL_SECONDS
        while time.time() < deadline:
            status, out = self._quiet([find_program('squeue'), '--noheader', '--format=%A'])
            if status != 0 or not out.strip():
                return
            time.sleep(0.5)

    @staticmethod
    def _stop_daemon(name, process):
        if process.poll() is not None:
            return
        try:
            process.terminate()
        except OSError:
            return
        deadline = time.time() + DAEMON_STOP_SECONDS
        while process.poll() is None and time.time() < deadline:
            time.sleep(0.1)
        if process.poll() is None:
            sys.stderr.write('%s (pid %d) did not stop on SIGTERM; killing it\n'
                             % (name, process.pid))
            process.kill()
            process.wait()

    # Telling what happened.

    def logs(self):
        """The last lines of every daemon's output and log, and slurm.conf."""
        if not self.root:
            return ''
        shown = []
        files = [self.conf] if self.conf else []
        for _, _, paths in self._daemons:
            files += [path for path in paths if path not in files]
        for path in files:
            try:
                with open(path, 'rb') as stream:
                    lines = native_text(stream.read()).splitlines()[-LOG_LINES_SHOWN:]
            except (IOError, OSError):
                continue
            shown.append('---- %s\n%s' % (path, '\n'.join(lines)))
        return '\n'.join(shown)


def say(text):
    sys.stderr.write('%s: %s\n' % (PROGRAM, text))


def _stop_on_signal(number, frame):
    """SIGTERM and SIGHUP leave the way Ctrl-C does: through the cluster's stop."""
    raise KeyboardInterrupt()


def main(argv):
    """tools/test-cluster [--folder DIR] runs this with DIR: a cluster until a stop signal,
    then 0; 1 where it cannot start or a daemon dies; 2 for arguments other than a folder."""
    if len(argv) > 1 or (argv and (not argv[0] or argv[0].startswith('-'))):
        say('usage: tools/test-cluster [--folder DIR] (--help for more)')
        return 2
    try:
        os.fstat(1)
    except OSError:
        # A file the cluster opens would take its descriptor, and the line to paste with it.
        say('standard output is closed: the line to paste would be lost')
        return 1
    reason = missing_prerequisites()
    if reason:
        say('cannot start a cluster: %s' % reason)
        return 1
    cluster = SingleNodeCluster(argv[0] if argv else None)
    stops = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
    for number in stops:  # Ctrl-C too, even where started in the background
        signal.signal(number, _stop_on_signal)
    try:
        cluster.start()
        try:
            sys.stdout.write('export SLURM_CONF=%s\n' % cluster.conf)
            sys.stdout.flush()
        except (IOError, OSError) as error:
            # Its reader gone: what it holds must not fail again at the interpreter's exit.
            nothing = os.open(os.devnull, os.O_WRONLY)
            os.dup2(nothing, 1)
            os.close(nothing)
            say('cannot write the line to paste: %s; stopping the cluster'
                % (error.strerror or error))
            return 1
        say('a single-node cluster is up in %s: paste the line above into another shell to '
            'run bin/zant-slurm on it; Ctrl-C here stops it' % cluster.root)
        while True:
            time.sleep(1)
            cluster.check_daemons()
    except KeyboardInterrupt:
        return 0
    except ClusterError as error:
        logs = cluster.logs()
        say('%s%s' % (error, '\n' + logs if logs else ''))
        return 1
    except (IOError, OSError) as error:
        say('cannot start a cluster: %s' % error)
        return 1
    finally:
        for number in stops:  # the stop is not cut short by another
            signal.signal(number, signal.SIG_IGN)
        cluster.stop()


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
