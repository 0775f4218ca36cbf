#!/usr/bin/env bash
# A Slurm job array converting one archive to FLAC in 16 shards, one task per shard.
#   sbatch docs/slurm/recconv.sbatch /shared/archive /shared/flac [/shared/flac-reports]
# Every node must see the archive and the output folder at the same paths (NFS, Lustre, ...).
#SBATCH --job-name=recconv
#SBATCH --array=1-16%8
#SBATCH --cpus-per-task=2
#SBATCH --mem=256M
#SBATCH --time=04:00:00
#SBATCH --output=recconv-%A_%a.log
set -u

archive=${1:?usage: sbatch recconv.sbatch ARCHIVE OUTDIR [REPORTDIR]}
outdir=${2:?usage: sbatch recconv.sbatch ARCHIVE OUTDIR [REPORTDIR]}
# Beside the outputs, not among them: OUTDIR mirrors the archive's folders.
reports=${3:-$outdir-reports}
# N must match the array's size; recconv counts the task ids from the array's first one, so
# --array=0-15 works as well as 1-16.
shards=16
mkdir -p "$reports"

# Exit 3 means the output side failed (disk full, I/O error, not writable): worth another try
# after a pause. --skip-existing makes a retry redo only what is not whole yet. 1 (some
# recordings are bad) and 2 (usage) would fail the same way again.
for attempt in 1 2 3; do
  srun recconv -q -j "${SLURM_CPUS_PER_TASK:-1}" --to flac --skip-existing \
    --shard "auto/$shards" \
    --report "$reports/shard-$SLURM_ARRAY_TASK_ID.jsonl" \
    -d "$outdir" "$archive"
  status=$?
  [ "$status" -eq 3 ] || exit "$status"
  echo "recconv: retryable failure (attempt $attempt), waiting before the next" >&2
  sleep $((attempt * 60))
done
exit 3
