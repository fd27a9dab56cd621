#!/usr/bin/env bash
# Runs the README's Slurm example, as a user copies it, on a throwaway one-node cluster: the job
# array of parts and the dependent join, whose output must equal a whole render stream for stream
# and frame for frame; then again with a part that fails, which must cancel the join, followed by
# the README's re-run of that part alone.
#
# usage: slurm_test.sh DIR   (DIR holds the lumov to test; run as root, exit status 77 otherwise)
#
# The cluster lives in a private network namespace, where only loopback exists, with every file
# of its daemons in a temporary folder. Every job and daemon is stopped on every way out; and as
# the script is the first process of its own PID namespace, whatever it started dies with it even
# when it is killed outright (a CTest timeout).
set -euo pipefail

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The input the example renders, with sound, which the join keeps as the whole render does.
input_with_sound=yes

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
if [ $# -ne 1 ] || [ ! -x "$1/lumov" ]; then
  echo "usage: $0 DIR (the folder that holds lumov)" >&2
  exit 2
fi
bin_dir=$(cd "$1" && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the Slurm daemons of this test run as root, and $(id -un) is not root"
  exit 77
fi
for program in munged mungekey slurmctld slurmd sbatch squeue scontrol scancel sinfo unshare ip \
  ffmpeg ffprobe; do
  command -v "$program" >/dev/null || {
    echo "$program is missing: run scripts/install-deps" >&2
    exit 1
  }
done
if [ "${LUMOV_SLURM_TEST_NAMESPACES:-}" != yes ]; then
  export LUMOV_SLURM_TEST_NAMESPACES=yes
  exec unshare --net --pid --fork --kill-child --mount-proc -- "$BASH" "$0" "$@"
fi
[ $$ -eq 1 ] || fail "not the first process of a new PID namespace"

# Slurm's IPv4 name lookups skip the loopback address when it is the only one (glibc's
# address-configured filter): a second one makes them work.
ip link set lo up
ip addr add 127.0.0.2/8 dev lo

# munged refuses a socket in a folder that others cannot enter; mktemp makes 0700 folders.
work=$(mktemp -d)
chmod 0755 "$work"
mkdir -m 0755 "$work/munge" "$work/state" "$work/spool" "$work/log"
munge_pid=""
slurmctld_pid=""
slurmd_pid=""

stop_daemon() {
  local pid=$1 tries=0
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  while kill -0 "$pid" 2>/dev/null && ((tries++ < 100)); do sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Jobs run under slurmstepd, which outlives slurmd: they are cancelled first, then the daemons
# stop, and any other process still in this PID namespace was left behind by a fault.
cleanup() {
  local status=$? tries=0 pid log notices
  local left=()
  set +e
  trap - EXIT INT TERM HUP
  if [ -n "$slurmctld_pid" ] && kill -0 "$slurmctld_pid" 2>/dev/null; then
    timeout 10 scancel --user=root
    while [ -n "$(timeout 10 squeue --noheader --format=%i 2>/dev/null)" ] && ((tries++ < 50)); do
      sleep 0.2
    done
  fi
  stop_daemon "$slurmd_pid"
  stop_daemon "$slurmctld_pid"
  stop_daemon "$munge_pid"
  for pid in /proc/[0-9]*; do
    [ "${pid#/proc/}" = $$ ] || left+=("${pid#/proc/}")
  done
  if ((${#left[@]})); then
    echo "left behind, now killed:" >&2
    ps -o pid,args -p "${left[*]}" >&2
    kill -KILL "${left[@]}" 2>/dev/null
    status=1
  fi
  if [ $status -ne 0 ]; then
    # The daemons' notices, and what the jobs that wrote nothing said.
    for log in "$work"/log/*.log "$work"/farm*/slurm-*.out; do
      [ -f "$log" ] || continue
      notices=$(grep -v -e ": Info: " -e "^lumov: wrote" "$log" | tail -n 15)
      [ -z "$notices" ] || printf -- '--- %s\n%s\n' "${log#"$work"/}" "$notices" >&2
    done
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT
trap 'fail interrupted' INT TERM HUP

# --- the cluster
mungekey --create --keyfile="$work/munge/munge.key"
munged --foreground --socket="$work/munge/socket" --key-file="$work/munge/munge.key" \
  --log-file="$work/log/munged.log" --pid-file="$work/munge/munged.pid" \
  --seed-file="$work/munge/munged.seed" >>"$work/log/munged.log" 2>&1 &
munge_pid=$!

# One node with more CPUs than the machine has, so that every part of both arrays below runs at
# once; each task takes a CPU rather than the whole node, and is started as soon as it can be.
export SLURM_CONF=$work/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=lumovtest
SlurmctldHost=localhost(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
MpiDefault=none
KillWait=5
SchedulerParameters=batch_sched_delay=0
# Dozens of jobs start at once on a machine that other tests keep busy: a batch script that takes
# longer than the default 10 s to start is not a failure of the farm (Slurm would hold it as
# "launch failed requeued held").
BatchStartTimeout=120
MessageTimeout=60
NodeName=node1 NodeAddr=127.0.0.1 CPUs=64 State=UNKNOWN
PartitionName=main Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF

tries=0
until [ -S "$work/munge/socket" ]; do
  ((tries++ < 100)) || fail "munged did not start"
  sleep 0.1
done
slurmctld -D >/dev/null 2>&1 &
slurmctld_pid=$!
slurmd -D -N node1 >/dev/null 2>&1 &
slurmd_pid=$!
tries=0
until [ "$(timeout 10 sinfo --noheader --format=%T 2>/dev/null)" = idle ]; do
  ((tries++ < 150)) || fail "the node did not become idle"
  kill -0 "$slurmctld_pid" 2>/dev/null || fail "slurmctld stopped"
  kill -0 "$slurmd_pid" 2>/dev/null || fail "slurmd stopped"
  sleep 0.2
done

# --- the example, taken from the README: each block follows a marker comment naming it
readme_block() {
  awk -v name="$1" '
    $0 == "<!-- slurm example: " name " -->" { found = 1; next }
    found && /^    / { print substr($0, 5); started = 1; next }
    found && started && !/^$/ { exit }'
}
for block in render.sh join.sh submit rerun; do
  readme_block "$block" <"$source_dir/README.md" >"$work/$block"
  [ -s "$work/$block" ] || fail "README.md has no block after <!-- slurm example: $block -->"
done

# Waits for every job to end, fast when the join is left waiting for ever.
wait_for_jobs() {
  local queue tries=0
  while true; do
    queue=$(timeout 10 squeue --noheader --format='%i %T %r') || fail "squeue failed"
    [ -n "$queue" ] || return 0
    [[ $queue != *DependencyNeverSatisfied* ]] || fail "a job waits for ever: $queue"
    ((tries++ < 600)) || fail "the jobs did not end within two minutes: $queue"
    sleep 0.2
  done
}

# The jobs submitted from FOLDER with an ID from FIRST on, one line each: "NAME TASK STATE".
job_states() {
  timeout 10 scontrol --oneliner show job | awk -v folder="$1" -v first="$2" '
    {
      delete field
      for (i = 1; i <= NF; i++) {
        split($i, pair, "=")
        field[pair[1]] = substr($i, length(pair[1]) + 2)
      }
      if (field["WorkDir"] == folder && field["JobId"] + 0 >= first)
        print field["JobName"], (field["ArrayTaskId"] == "" ? "-" : field["ArrayTaskId"]),
              field["JobState"]
    }' | sort -k1,1 -k2,2n
}

# The highest job ID so far.
last_job_id() {
  timeout 10 scontrol --oneliner show job | sed -n 's/^JobId=\([0-9]*\) .*/\1/p' | sort -n | tail -n 1
}

# Every stream of a file, described with its tags and hashed frame by frame and whole, and its
# chapters and the container's tags.
# Pictures and sound are hashed decoded, the sound in its decoded sample format rather than
# rounded to 16 bits; subtitles and data, which have no raw form, as stored.
describe_streams() {
  local file=$1 index=0 stream type sample_format
  local streams codec
  ffprobe -v error -of compact -show_chapters -show_entries \
    format=nb_streams:format_tags:stream=index,codec_type,codec_name,width,height,pix_fmt,sample_rate,channels:stream_tags \
    "$file"
  mapfile -t streams < <(ffprobe -v error -show_entries stream=codec_type,sample_fmt -of csv=p=0 \
    "$file")
  for stream in "${streams[@]}"; do
    IFS=, read -r type sample_format <<<"$stream"
    case $type,$sample_format in
      video,*) codec=() ;;
      audio,u8*) codec=(-codec pcm_u8) ;;
      audio,flt*) codec=(-codec pcm_f32le) ;;
      audio,dbl*) codec=(-codec pcm_f64le) ;;
      audio,*) codec=(-codec "pcm_${sample_format%p}le") ;;
      *) codec=(-codec copy) ;;
    esac
    ffmpeg -nostdin -v error -i "$file" -map "0:$index" "${codec[@]}" -f framemd5 -
    ffmpeg -nostdin -v error -i "$file" -map "0:$index" "${codec[@]}" -f streamhash -
    index=$((index + 1))
  done
}

# Runs a block of the README's commands in FOLDER, as a user's shell there would.
farm_run() {
  (cd "$1" && PATH=$bin_dir:$PATH bash -eu "$work/$2") || fail "the README's $2 failed in $1"
}

# The joined output of FOLDER must equal the whole render in every stream.
check_joined() {
  [ -f "$1/out.mkv" ] || fail "no joined file in $1"
  describe_streams "$1/out.mkv" >"$1/out.streams"
  if ! cmp -s "$work/whole.streams" "$1/out.streams"; then
    diff "$work/whole.streams" "$1/out.streams" | head -n 20 >&2 || true
    fail "$1/out.mkv differs from the whole render"
  fi
}

# 100 frames, so that the parts are of unequal lengths.
input=(-f lavfi -i testsrc2=size=160x120:rate=25:duration=4)
[ "$input_with_sound" = no ] || input+=(-f lavfi -i sine=frequency=440:duration=4)
mkdir "$work/farm" "$work/farm-failing"
ffmpeg -nostdin -v error "${input[@]}" -pix_fmt yuv420p "$work/farm/in.mp4"
cp "$work/farm/in.mp4" "$work/farm-failing/"
for folder in "$work/farm" "$work/farm-failing"; do
  cp "$work/render.sh" "$work/join.sh" "$folder/"
done

# The whole render that the joined parts must equal: the README's render without --part.
whole=$(sed -n 's/^lumov render \(.*\) --part .*/\1/p' "$work/render.sh")
[ -n "$whole" ] || fail "the README's render.sh has no line 'lumov render ... --part ...'"
(cd "$work/farm" && eval "\"\$bin_dir/lumov\" render $whole -o \"\$work/whole.mkv\" --quiet")
describe_streams "$work/whole.mkv" >"$work/whole.streams"

# Part 7 fails for real: lumov cannot write it, as a directory holds its name. The README's
# re-run names part 7 too.
mkdir "$work/farm-failing/part7.mkv"
start=$SECONDS
farm_run "$work/farm" submit
farm_run "$work/farm-failing" submit
wait_for_jobs

states=$(job_states "$work/farm" 0)
[ "$(grep -c '^render.sh ' <<<"$states")" -gt 1 ] || fail "no job array ran: $states"
[ "$(grep -c '^join.sh - ' <<<"$states")" -eq 1 ] || fail "no join ran: $states"
! grep -v ' COMPLETED$' <<<"$states" || fail "not every job completed"
check_joined "$work/farm"

states=$(job_states "$work/farm-failing" 0)
[ "$(grep '^render.sh 7 ' <<<"$states")" = "render.sh 7 FAILED" ] ||
  fail "the part that cannot be written did not fail: $states"
[ "$(grep '^join.sh ' <<<"$states")" = "join.sh - CANCELLED" ] ||
  fail "the join of a failed part was not cancelled: $states"
! grep -v -e '^render.sh 7 ' -e '^join.sh ' -e ' COMPLETED$' <<<"$states" ||
  fail "a part that can be written did not complete"
[ ! -e "$work/farm-failing/out.mkv" ] || fail "a join was written without part 7"

rmdir "$work/farm-failing/part7.mkv"
first=$(($(last_job_id) + 1))
farm_run "$work/farm-failing" rerun
wait_for_jobs
states=$(job_states "$work/farm-failing" "$first")
[ "$states" = $'join.sh - COMPLETED\nrender.sh 7 COMPLETED' ] ||
  fail "the re-run of part 7 and its join did not both complete: $states"
check_joined "$work/farm-failing"
echo "the README's Slurm example: joined == whole render; a failing part cancels the join and" \
  "its re-run completes it ($((SECONDS - start)) s of jobs)"
