# Sourced by tools/run-tests, tools/setup and tools/run-example: the build folder of an
# interpreter named with --python.
#
#   zant_python_build_dir BASE PYTHON   prints BASE-pyX.Y, X.Y the version of PYTHON (for
#                                       example build-py3.11); fails if PYTHON does not run
zant_python_build_dir() {
  local version
  if ! version=$("$2" -c 'import sys; sys.stdout.write("%d.%d" % sys.version_info[:2])'); then
    echo "$(basename "$0"): the interpreter $2 does not run" >&2
    return 1
  fi
  echo "$1-py$version"
}
