# Sourced by tools/run-tests, tools/setup and tools/run-example, with root set to the
# checkout: the build folder of an interpreter, its configure, and the check that a build
# is used by its own interpreter.
#
#   zant_usage                          prints the comment at the top of the running script
#   zant_python_build_dir BASE PYTHON   prints BASE-pyX.Y, X.Y the version of PYTHON (for
#                                       example build-py3.11); fails if PYTHON does not run
#   zant_configure BUILD PYTHON ARGS... configures BUILD where it has no usable Makefile
#                                       (never configured, or a configure that failed, whose
#                                       cache is dropped); an existing build made for
#                                       another interpreter than PYTHON (if one is named)
#                                       is refused
#   zant_say_python BUILD               says on standard error which interpreter BUILD is for
zant_tool=$(basename "$0")

zant_usage() {
  sed -n '2,/^[^#]/{/^#/!q;s/^# \{0,1\}//;p}' "$0"
}

zant_python_version() {
  "$1" -c 'import sys; sys.stdout.write("%d.%d" % sys.version_info[:2])' 2>/dev/null
}

zant_python_build_dir() {
  local version
  if ! version=$(zant_python_version "$2"); then
    echo "$zant_tool: the interpreter $2 does not run" >&2
    return 1
  fi
  echo "$1-py$version"
}

zant_configure() {
  local build=$1 python=$2 built_for wanted
  shift 2
  if [ -n "$python" ] && [ -f "$build/python-interpreter" ]; then
    built_for=$(cat "$build/python-interpreter")
    wanted=$(command -v "$python" || echo "$python")
    if [ "$(readlink -f "$built_for")" != "$(readlink -f "$wanted")" ]; then
      echo "$zant_tool: $build was built for Python $(zant_python_version "$built_for") ($built_for), not for $python (Python $(zant_python_version "$wanted" || echo "that does not run")); use --python $python for a build of its own" >&2
      return 1
    fi
  fi
  if [ ! -f "$build/Makefile" ]; then
    # A configure that failed leaves its cache, which would keep the choice that failed.
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
    cmake -S "$root" -B "$build" "$@"
  fi
}

zant_say_python() {
  local python
  python=$(cat "$1/python-interpreter")
  echo "$zant_tool: $1 is built for Python $(zant_python_version "$python") ($python)" >&2
}
