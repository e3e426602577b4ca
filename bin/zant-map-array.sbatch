#!/bin/bash
# One shard of a ZANT run, as one task of a Slurm job array: task K of a run split N ways
# runs `zant-map --shard K/N` on every input and writes DIR/part-K.jsonl, which appears
# whole or not at all. bin/zant-slurm submits this script; by hand it is
#
#   mkdir -p DIR/logs
#   sbatch --array=0-$((N - 1)) --output=DIR/logs/part-%a.log \
#          zant-map-array.sbatch N DIR [zant-map options] INPUT...
#
# and bin/zant-merge DIR --output FILE then puts the parts back into the run's order.
# Give DIR and the inputs as absolute paths on a file system that every node sees. The
# task runs $ZANT_MAP (default: zant-map on PATH) with one worker per CPU that Slurm gave
# it (sbatch --cpus-per-task, or the whole node with --exclusive).
#SBATCH --job-name=zant-map
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: sbatch --array=0-(N-1) $(basename "$0") N DIR [zant-map options] INPUT..." >&2
  exit 2
fi
shards=$1
dir=$2
shift 2
shard=${SLURM_ARRAY_TASK_ID:?not a task of a job array: submit with sbatch --array}
workers=${SLURM_CPUS_PER_TASK:-${SLURM_CPUS_ON_NODE:-1}}

echo "zant-map shard $shard/$shards: job ${SLURM_ARRAY_JOB_ID}_${shard} on $(hostname), $workers worker(s)"
exec "${ZANT_MAP:-zant-map}" --shard "$shard/$shards" --workers "$workers" \
  --output "$dir/part-$shard.jsonl" "$@"
