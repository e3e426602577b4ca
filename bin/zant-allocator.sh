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
  for dir in "/usr/lib/${HOSTTYPE:-$(uname -m)}-linux-gnu" /usr/lib64 /usr/lib /usr/local/lib; do
    if [ -f "$dir/$name" ]; then
      export LD_PRELOAD="$dir/$name"
      return 0
    fi
  done
}

# Sourced by bin/zant-map after zant_preload_allocator: the allocator of the run's processes
# (the tool and the workers it forks) keeps the memory that a spill frees for the next one
# instead of handing it back to the system, which would fault every page in again; on
# spills of 10,000 triggers that was most of the run's system time. Only the tool's own
# processes are set up so, through their environment before the interpreter starts: a
# module imported into another interpreter leaves its allocator alone.
#
#   jemalloc: no decay of freed pages, ahead of the user's own MALLOC_CONF, whose settings
#             come later and so win where both name one
#   glibc's:  the heap is not trimmed, grows in large steps, and spill-sized blocks (up to
#             its 32 MB limit) come from it rather than from mappings of their own; a
#             MALLOC_*_ that the user set is kept
# Nothing is set for another preload (mimalloc, a sanitizer's runtime, a profiler's).
ZANT_JEMALLOC_KEEP_FREED='dirty_decay_ms:-1,muzzy_decay_ms:-1'
zant_keep_freed_memory() {
  case "${LD_PRELOAD:-}" in
    */libjemalloc.so.2)
      export MALLOC_CONF="$ZANT_JEMALLOC_KEEP_FREED${MALLOC_CONF:+,$MALLOC_CONF}"
      ;;
    '')
      export MALLOC_TRIM_THRESHOLD_=${MALLOC_TRIM_THRESHOLD_:-4294967296}
      export MALLOC_TOP_PAD_=${MALLOC_TOP_PAD_:-67108864}
      export MALLOC_MMAP_THRESHOLD_=${MALLOC_MMAP_THRESHOLD_:-33554432}
      ;;
  esac
}
