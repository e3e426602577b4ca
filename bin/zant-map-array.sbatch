#!/bin/bash
# One shard of a ZANT run, as one task of a Slurm job array: task K of a run split N ways
# runs `zant-map --run RUN --shard K/N` on every input and writes DIR/part-K.jsonl, which
# appears whole or not at all; once it is whole, zant-map seals it with
# DIR/part-K.jsonl.done, one JSON line naming the run, the shard and its share of the
# inputs' bytes, the part's line count, size and SHA-256 and what it read of each input
# (its sizes, modification time, the range of its text and, where it read it whole, its
# SHA-256), by which bin/zant-merge tells it from a part cut, changed, swapped, copied
# from another run or made from inputs that changed since. bin/zant-slurm submits this
# script; by hand it is
#
#   mkdir -p DIR/logs
#   sbatch --array=0-$((N - 1)) --output=DIR/logs/part-%a.log \
#          zant-map-array.sbatch RUN N DIR [zant-map options] INPUT...
#
# with RUN a name of letters, digits, '.', '_' and '-' for the run, and bin/zant-merge DIR
# --shards N --output FILE then puts the parts back together, one after another. Give DIR and the
# inputs as absolute paths on a file system that every node sees. The task runs $ZANT_MAP
# (default: zant-map on PATH) with one worker per CPU that Slurm gave it (sbatch
# --cpus-per-task, or the whole node with --exclusive).
#SBATCH --job-name=zant-map
set -euo pipefail

if [ $# -lt 4 ]; then
  echo "usage: sbatch --array=0-(N-1) $(basename "$0") RUN N DIR [zant-map options] INPUT..." >&2
  exit 2
fi
run=$1
shards=$2
dir=$3
shift 3
if ! [[ $run =~ ^[A-Za-z0-9._-]+$ ]]; then
  echo "$(basename "$0"): the run's name may hold only letters, digits, '.', '_' and '-': $run" >&2
  exit 2
fi
shard=${SLURM_ARRAY_TASK_ID:?not a task of a job array: submit with sbatch --array}
workers=${SLURM_CPUS_PER_TASK:-${SLURM_CPUS_ON_NODE:-1}}
part="$dir/part-$shard.jsonl"
seal="$part.done"

echo "zant-map shard $shard/$shards: job ${SLURM_ARRAY_JOB_ID}_${shard} on ${HOSTNAME:-$(uname -n)}, $workers worker(s), run $run"
rm -f "$seal"  # a part being made again is unsealed until it is whole
"${ZANT_MAP:-zant-map}" --run "$run" --shard "$shard/$shards" --workers "$workers" \
  --output "$part" "$@"
