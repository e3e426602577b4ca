# Sourced by the tools in bin/ (zant-map, zant-merge, zant-slurm) to find what they run:
#
#   source "$(dirname -- "$(readlink -f -- "${BASH_SOURCE[0]}")")/zant-launch.sh"
#   zant_find_build TOOL     sets root, build and python, and puts the build on PYTHONPATH
#   zant_run TOOL MODULE ARGS...   runs MODULE's main(ARGS) in place of the shell
#
# The build is build/ (or ZANT_BUILD_DIR), run with the interpreter it was built with (or
# ZANT_PYTHON); in a prefix installed by `cmake --install`, the prefix's python/ with the
# interpreter named in its share/zant/.

# The folder above the real bin/: this file is sourced from there, whatever links the tool
# was started through. CDPATH is cleared so that cd prints nothing into the path.
root=$(CDPATH='' cd -- "$(dirname -- "$(readlink -f -- "${BASH_SOURCE[0]}")")/.." && pwd)

zant_find_build() {
  local tool=$1
  build=${ZANT_BUILD_DIR:-$root/build}
  python=${ZANT_PYTHON:-}
  if [ -z "${ZANT_BUILD_DIR:-}" ] && [ -f "$root/share/zant/python-interpreter" ]; then
    build=$root
    [ -n "$python" ] || python=$(cat "$root/share/zant/python-interpreter")
  fi
  if [ -z "$python" ] && [ -f "$build/python-interpreter" ]; then
    python=$(cat "$build/python-interpreter")
  fi
  if [ -z "$python" ] || [ ! -d "$build/python/ZANT" ]; then
    echo "$tool: no build found in $build; run tools/setup first" >&2
    exit 1
  fi
  # The user's own folders first: a mapper rebuilt in its own folder wins over its
  # installed copy.
  export PYTHONPATH="${PYTHONPATH:+$PYTHONPATH:}$build/python"
}

zant_run() {
  local tool=$1 module=$2
  shift 2
  # Not `python -m`: that puts the working directory first on sys.path, where the sources'
  # ZANT folder (without its built modules) would shadow the build's package. A build for
  # another interpreter is refused in one line that names both (ZANT/interpreter.py).
  # Until the tool's own handlers are set (ZANT/cli.py), Ctrl-C, SIGTERM and SIGHUP end it
  # in one line and 128 + the signal, as they do later, never with a traceback: the
  # handlers come first, and the site module (its .pth files can take a while) is
  # imported after them (-S), where they hold. A signal ignored at the start stays so.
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
