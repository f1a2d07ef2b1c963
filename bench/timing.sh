# What bench/compare and bench/against-build time with, sourced by both.
# They set $work, a folder of their own, and $pin (taskset's prefix, or
# nothing) first.

# Seconds, CPU seconds of the pipeline and of the command alone, and peak
# resident kilobytes of one command fed from the frame file.
measure() {  # frames command
  $pin /usr/bin/time -f "%e %U %S %M" -o "$work/time" bash -c \
    "cat '$1' | /usr/bin/time -f '%U %S' -o '$work/own' bash -c '$2'" ||
    { echo "run failed: $2" >&2; exit 1; }
  awk -v own="$(awk '{print $1 + $2}' "$work/own")" '{print $1, $2 + $3, own, $4}' "$work/time"
}
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
column() { awk -v c="$1" '{print $c}' "$work/rows" | median; }
