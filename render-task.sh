#!/bin/bash
# Task N of the shot that the file $1 describes: `chunk` frames from N * chunk
# on (fewer in the last) into <shot>-N.mov. render-chunk tells the renderer
# which to render: all of them, or those after what a run cut short kept.
. "./$1"
first=$((SLURM_ARRAY_TASK_ID * chunk))
count=$((frames - first < chunk ? frames - first : chunk))
exec render-chunk "$shot-$SLURM_ARRAY_TASK_ID.mov" "$width" "$height" "$fps" "$first" "$count" \\
  bash render-frames.sh "$1"
EOF'''
assert old in s
s=s.replace(old,new)
old='''cat >leftovers.sh <<'EOF'
#!/bin/bash
# Removes what tasks of the shot that the file $1 describes left when they
# were killed: render-chunk's staged movies and tabrisk's hidden files.
set -euo pipefail
shopt -s extglob nullglob
. "./$1"
rm -f -- ".$shot-"+([0-9])".mov.rendering" "..$shot-"+([0-9])".mov.rendering.tabrisk-"*
EOF'''
new='''cat >leftovers.sh <<'EOF'
#!/bin/bash
# Removes what the tasks of the shot that the file $1 describes kept when they
# were cut short, which their chunks now hold: render-chunk's kept frames and
# staged movies, and tabrisk's hidden files.
set -euo pipefail
shopt -s extglob nullglob
. "./$1"
rm -f -- ".$shot-"+([0-9])".mov."@(kept|from|joining)* "..$shot-"+([0-9])".mov."* ".$shot-"+([0-9])".mov.tabrisk-"*
EOF'''
assert old in s
s=s.replace(old,new)
old='''set -euo pipefail
. "./$1"
bash leftovers.sh "$1"
missing=$(bash missing-ranges.sh "$1" | cut -d ' ' -f 2 | paste -sd , - | sed 's/,/, /g')'''
new='''set -euo pipefail
. "./$1"
missing=$(bash missing-ranges.sh "$1" | cut -d ' ' -f 2 | paste -sd , - | sed 's/,/, /g')'''
assert old in s
s=s.replace(old,new)
old='''  echo "join: $shot.mov came out short: no shot is made" >&2
  exit 1
fi
mv -f -- "$joined" "$shot.mov"
EOF'''
new='''  echo "join: $shot.mov came out short: no shot is made" >&2
  exit 1
fi
mv -f -- "$joined" "$shot.mov"
bash leftovers.sh "$1"
EOF'''
assert old in s
s=s.replace(old,new)
old='''if [ -z "$tasks" ]; then
  echo "rerun: every chunk of $shot is whole: nothing to render again"
  exit 0
fi
bash leftovers.sh "$1"
rerun=$(sbatch'''
new='''if [ -z "$tasks" ]; then
  echo "rerun: every chunk of $shot is whole: nothing to render again"
  exit 0
fi
rerun=$(sbatch'''
assert old in s
s=s.replace(old,new)
old='''# Once every task of the shot that the file $1 describes has ended: renders
# again, as one array, every range whose chunk is missing or short, and makes
# the waiting join wait for all of them (or submits a join, if none waits).'''
new='''# Once every task of the shot that the file $1 describes has ended: renders
# again, as one array, every range whose chunk is missing or short (each
# task taking what a run of it cut short kept), and makes the waiting join
# wait for all of them (or submits a join, if none waits).'''
assert old in s
s=s.replace(old,new)
open(p,'w').write(s)
