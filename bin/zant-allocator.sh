# Sourced by bin/zant-map (and tools/bench) before the interpreter starts: preloads one
# memory allocator for the whole process, so that the interpreter, the module ROOT and our
# modules all allocate and free with it and no block is ever freed by an allocator other
# than the one that gave it. Worker processes inherit it.
#
#   ZANT_ALLOCATOR=jemalloc (the default) | mimalloc | off (glibc's malloc)
#
# jemalloc is the default although mimalloc is a little faster: when a C++ allocation
# fails (a memory limit, ulimit -v), mimalloc's operator new aborts the process without a
# word, where jemalloc, like glibc, throws std::bad_alloc and the run ends with its message.
#
# An allocator that is not installed is passed over silently: the process runs on glibc's.
# Nothing is added when something is preloaded already (the sanitizers' runtime, with its
# own allocator, or a profiler's).
zant_preload_allocator() {
  local choice=${ZANT_ALLOCATOR:-jemalloc} name dir
  [ -z "${LD_PRELOAD:-}" ] || return 0
  case "$choice" in
    mimalloc) name=libmimalloc.so.2 ;;
    jemalloc) name=libjemalloc.so.2 ;;
    off) return 0 ;;
    *)
      echo "ZANT_ALLOCATOR=$choice: expected jemalloc, mimalloc or off" >&2
      return 1
      ;;
  esac
  for dir in "/usr/lib/$(uname -m)-linux-gnu" /usr/lib64 /usr/lib /usr/local/lib; do
    if [ -f "$dir/$name" ]; then
      export LD_PRELOAD="$dir/$name"
      return 0
    fi
  done
}
