# Sourced by the tools in bin/ (zant-map, zant-merge, zant-slurm) to find what they run:
#
#   source "$(dirname -- "$(readlink -f -- "${BASH_SOURCE[0]}")")/zant-launch.sh"
#   zant_find_build TOOL     sets root, build and python, and puts the build on PYTHONPATH
#   zant_run TOOL MODULE ARGS...   runs MODULE's main(ARGS) in place of the shell
#
# The build is build/ (or ZANT_BUILD_DIR), run with the interpreter it was built with (or
# ZANT_PYTHON); in a prefix installed by `cmake --install`, the prefix's python/ with the
# interpreter named in its share/zant/. Where ZANT_PYTHON names an interpreter that build/
# is not made for, and ZANT_BUILD_DIR is unset, the build is build-pyX.Y/ (X.Y its
# version, the folder that `tools/setup --python PATH` makes), if that one is made for it.

# The folder above the real bin/: this file is sourced from there, whatever links the tool
# was started through.
# Each program that a tool's start runs costs a fork and an exec (a few milliseconds of
# every run): the path's parts and the recorded interpreter are taken with the shell's own
# means.
# The tools source it by their own resolved path, so it is resolved again only where that
# path is relative or a link.
zant_launcher=${BASH_SOURCE[0]}
if [[ $zant_launcher != /* || -L $zant_launcher ]]; then
  zant_launcher=$(readlink -f -- "$zant_launcher")
fi
root=${zant_launcher%/bin/*}

zant_find_build() {
  local tool=$1 recorded= named_by=ZANT_PYTHON
  build=${ZANT_BUILD_DIR:-$root/build}
  if [ -z "${ZANT_BUILD_DIR:-}" ] && [ -f "$root/share/zant/python-interpreter" ]; then
    build=$root
    IFS= read -r recorded < "$root/share/zant/python-interpreter" || true
  elif [ -f "$build/python-interpreter" ]; then
    IFS= read -r recorded < "$build/python-interpreter" || true
  fi
  python=${ZANT_PYTHON:-$recorded}
  # ZANT_PYTHON naming the build's own interpreter (as the benchmarks do) is taken as that
  # one, at no cost of a start.
  [ "$python" != "$recorded" ] || named_by=
  if [ -n "$named_by" ]; then
    zant_check_python "$tool" "$named_by"
    [ -n "${ZANT_BUILD_DIR:-}" ] || [ "$build" = "$root" ] || zant_build_for_python "$tool"
  fi
  if [ -z "$python" ] || [ ! -d "$build/python/ZANT" ]; then
    echo "$tool: no build found in $build; run tools/setup first" >&2
    exit 1
  fi
  [ -n "$named_by" ] || zant_check_python "$tool" ""
  # The user's own folders first: a mapper rebuilt in its own folder wins over its
  # installed copy.
  export PYTHONPATH="${PYTHONPATH:+$PYTHONPATH:}$build/python"
}

# Fails in one line where the interpreter cannot run: exec would end in the shell's "No
# such file or directory" that names a line of this file, or, for a program that fails at
# once (ZANT_PYTHON=/bin/false), in its status with nothing said. One that ZANT_PYTHON names
# is started once to see that it runs Python (with no input, which may be a folder), and
# says its version and the suffix of its extension modules' files (python_version,
# python_suffix); the build's own is only looked for, as it was a Python when the build
# was made.
zant_check_python() {
  local tool=$1 named_by=$2 said
  if [ -z "$named_by" ]; then
    if ! command -v -- "$python" >/dev/null 2>&1; then
      echo "$tool: $python, the interpreter that $build was built for, is missing or cannot run; build again (tools/setup) or name another with ZANT_PYTHON" >&2
      exit 1
    fi
    return 0
  fi
  if ! command -v -- "$python" >/dev/null 2>&1; then
    echo "$tool: ZANT_PYTHON=$python names no program that can be run; name the Python interpreter to run, or unset ZANT_PYTHON for the build's" >&2
    exit 1
  fi
  # What it writes tells an interpreter from a program that takes any arguments and
  # succeeds (/bin/true), which would end every run at once with status 0. _imp (imp on
  # Python 2.7) is built in: the answer costs no import from disk.
  said=$("$python" -E -S -c 'import sys
try:
    from _imp import extension_suffixes
except ImportError:
    import imp
    extension_suffixes = lambda: [suffix for suffix, _, kind in imp.get_suffixes()
                                  if kind == imp.C_EXTENSION]
sys.stdout.write("zant-python %d.%d %s" % (sys.version_info[:2] + (extension_suffixes()[0],)))' </dev/null 2>/dev/null) || said=
  if [[ $said != "zant-python "[0-9]*.[0-9]*" "?* ]]; then
    echo "$tool: ZANT_PYTHON=$python does not run as a Python interpreter; name one, or unset ZANT_PYTHON for the build's" >&2
    exit 1
  fi
  said=${said#zant-python }
  python_version=${said%% *}
  python_suffix=${said#* }
}

# Whether the build in folder $1 is made for the interpreter that zant_check_python asked:
# it holds the package's extension module under that interpreter's first suffix, the file
# that import takes (ZANT/interpreter.py).
zant_is_build_for_python() {
  [ -f "$1/python/ZANT/_converter$python_suffix" ]
}

# build/ made for another interpreter than ZANT_PYTHON's: build-pyX.Y/ where that one is
# made for it, else a refusal in one line that names the command that makes it.
zant_build_for_python() {
  local tool=$1 own=$root/build-py$python_version
  ! zant_is_build_for_python "$build" || return 0
  if zant_is_build_for_python "$own"; then
    build=$own
    return 0
  fi
  if [ -d "$build/python/ZANT" ]; then
    echo "$tool: $build is built for ${recorded:-another Python}, not for ZANT_PYTHON=$python (Python $python_version), and $own holds no build for it; make one with tools/setup --python $python, or unset ZANT_PYTHON for the build's" >&2
  else
    echo "$tool: no build for ZANT_PYTHON=$python (Python $python_version) in $build or $own; make one with tools/setup --python $python" >&2
  fi
  exit 1
}

zant_run() {
  local tool=$1 module=$2
  shift 2
  # Python cannot start with a folder for its standard input (a fatal error of the
  # interpreter). A run that reads files has no use for it: the descriptor is closed, and
  # the tool told, so that an input "-" is refused by name.
  if [ -d /dev/stdin ]; then
    exec 0<&-
    export ZANT_STANDARD_INPUT=directory
  fi
  # Not `python -m`: that puts the working directory first on sys.path, where the sources'
  # ZANT folder (without its built modules) would shadow the build's package. A build for
  # another interpreter is refused in one line that names both (ZANT/interpreter.py).
  # Until the tool's own handlers are set (ZANT/stop_signals.py), Ctrl-C, SIGTERM and
  # SIGHUP end it in one line and 128 + the signal, as they do later, never with a
  # traceback: the handlers come first, and the site module (its .pth files can take a
  # while) is imported after them (-S), where they hold. A signal ignored at the start
  # stays so.
  exec "$python" -S -c "import signal, sys
class EarlyStop(BaseException):
    pass
def stop(number, frame):
    raise EarlyStop(number)
try:
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(number) in (signal.SIG_DFL, signal.default_int_handler):
            signal.signal(number, stop)
    del sys.path[0]
    import site
    if sys.version_info[0] >= 3:
        site.main()  # what -S left out; Python 2 does it as site is imported
    try:
        from $module import main
    except ImportError as error:
        sys.exit('$tool: %s' % error)
    status = main()
except (EarlyStop, KeyboardInterrupt) as early:
    number = early.args[0] if isinstance(early, EarlyStop) else signal.SIGINT
    try:
        sys.stderr.write('$tool: %s\\n' % ('interrupted' if number == signal.SIGINT
                                          else 'stopped by signal %d' % number))
        sys.stderr.flush()
    except Exception:
        pass
    sys.exit(128 + number)
sys.exit(status)" "$@"
}
