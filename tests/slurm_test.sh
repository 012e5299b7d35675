#!/usr/bin/env bash
# The guide's Slurm blocks, as a user copies them, on a real Slurm of one node:
# munged, slurmctld and slurmd started in the foreground of this shell's
# background, so that their process ids are known and they are stopped by them;
# a grid in four bands, the dependent stitch waited for, and its picture
# compared pixel for pixel with tessera's direct one. It installs and starts
# Slurm as root, so it runs only in the throwaway tree of scripts/test-on.
#   slurm_test.sh SOURCE_DIR DIRECTORY_OF_TESSERA
set -euo pipefail
source=$1
export PATH="$2:$PATH"
if [ "${TESSERA_THROWAWAY_TREE:-}" != 1 ] || [ "$(id -u)" -ne 0 ]; then
    echo "slurm_test.sh installs and starts Slurm as root: only scripts/test-on runs it" >&2
    exit 1
fi
start=$SECONDS

# slurmd will not start without the cgroup file system, which a container may
# lack: that is the machine's, not the block's, so the test is skipped, saying so.
if ! awk '$2 == "/sys/fs/cgroup" { found = 1 } END { exit !found }' /proc/self/mounts; then
    echo "slurm: skipped: slurmd needs the cgroup file system mounted on /sys/fs/cgroup, which this machine does not have"
    exit 0
fi

# No service starts in the tree as packages are installed: this test starts its own.
printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
chmod +x /usr/sbin/policy-rc.d
apt-get install -y -qq --no-install-recommends slurm-wlm munge libvips-tools libjs-leaflet >/dev/null

work=$(mktemp -d)
daemons=()
stop_daemons() {
    local status=$? pid
    for pid in "${daemons[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${daemons[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    # A job step's helper ends once slurmd has gone (no procps in a fresh tree: /proc).
    for _ in $(seq 20); do
        grep -qsx slurmstepd /proc/[0-9]*/comm || break
        sleep 0.5
    done
    if [ "$status" -ne 0 ]; then
        tail -n 20 "$work"/*.log >&2 || true
    fi
    rm -rf "$work"
}
trap stop_daemons EXIT
trap 'exit 130' INT TERM

node=$(hostname -s)
mkdir -p /etc/slurm /var/spool/slurmctld /var/spool/slurmd /run/munge
cat >/etc/slurm/slurm.conf <<EOF
ClusterName=tessera
SlurmctldHost=$node(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/affinity
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
SchedulerType=sched/backfill
ReturnToService=2
MpiDefault=none
StateSaveLocation=/var/spool/slurmctld
SlurmdSpoolDir=/var/spool/slurmd
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
NodeName=$node NodeAddr=127.0.0.1 CPUs=$(nproc) RealMemory=$(( $(awk '/^MemTotal/ { print $2 }' /proc/meminfo) / 2048 )) State=UNKNOWN
PartitionName=main Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
chown munge:munge /run/munge
setpriv --reuid munge --regid munge --clear-groups munged -F >"$work/munged.log" 2>&1 &
daemons+=($!)
# How long a daemon or a job may take before the test calls it hung: far past
# what a slow or busy machine needs.
hang=600
waited() {  # seconds, then a command: whether it succeeded within them
    local until=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$until" ] || return 1
        sleep 0.5
    done
}
waited "$hang" munge -n || { echo "munged did not start" >&2; exit 1; }
slurmctld -D >>"$work/slurmctld.log" 2>&1 &
daemons+=($!)
slurmd -D >>"$work/slurmd.log" 2>&1 &
daemons+=($!)
node_idle() { sinfo -h -o %t | grep -qx idle; }
waited "$hang" node_idle || { echo "the node is not idle:" >&2; sinfo >&2; exit 1; }

# A grid of 300 x ROWS words with CR LF line ends and no final line end, as grid.csv.
grid_of() {
    awk -v rows="$1" 'BEGIN { split("forest water urban meadow", word, " ")
        for (x = 1; x < 300; x++) printf ","
        for (y = 0; y < rows; y++) {
            printf "\r\n"
            for (x = 0; x < 300; x++) printf "%s%s", (x ? "," : ""), word[1 + (x * 7 + y * 3 + int(x / 5)) % 4]
        } }' >grid.csv
}
# Four bands of 10 rows, the last of 7.
cd "$work"
grid_of 37
block=$(awk '/^<!-- slurm: /{ found = 1; next } found && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { exit } inside' "$source/docs/guide.md")
[ -n "$block" ] || { echo "no slurm block in docs/guide.md" >&2; exit 1; }
stitch=$(bash -e -c "${block/ROWS=5000/ROWS=10}" | tail -n 1)
job_done() { [ -z "$(squeue -h)" ]; }
waited "$hang" job_done || { echo "jobs still queued:" >&2; squeue >&2; exit 1; }
scontrol show job "$stitch" | grep -q 'JobState=COMPLETED' ||
    { echo "the stitch did not complete:" >&2; scontrol show job "$stitch" >&2; cat slurm-*.out >&2; exit 1; }
[ "$(wc -l <bands.txt)" -eq 4 ] || { echo "not four bands: $(cat bands.txt)" >&2; exit 1; }

# Each task ran on the CPUs it asked for: 2, or the node's one.
cpus=$(( $(nproc) < 2 ? $(nproc) : 2 ))
id=$(sbatch --parsable --cpus-per-task="$cpus" --wrap 'nproc >cpus.txt')
waited "$hang" job_done || { echo "the CPU job is still queued" >&2; exit 1; }
[ "$(cat cpus.txt)" = "$cpus" ] || { echo "job $id saw $(cat cpus.txt) CPUs, not $cpus" >&2; exit 1; }

tessera grid.csv -o direct.png -c "<default>=000000;forest=2E7D32;water=1E88E5;urban=757575" >/dev/null
vips rawsave direct.png direct.raw
vips rawsave whole.png whole.raw
[ "$(vipsheader -f width whole.png) $(vipsheader -f height whole.png)" = "300 37" ] ||
    { echo "whole.png is $(vipsheader whole.png)" >&2; exit 1; }
cmp -s direct.raw whole.raw || { echo "the stitched picture is not the direct one" >&2; exit 1; }
echo "slurm: 4 bands as a job array and the stitch that waited for them, pixel for pixel" \
    "tessera's picture, in $((SECONDS - start)) s"

# The parts' block: a grid of 300 x 600 in three parts of 256 rows, the last
# of 88, merged into a page whose every tile is that of the direct picture's.
start=$SECONDS
mkdir "$work/parts"
cd "$work/parts"
grid_of 600
block=$(awk '/^<!-- slurm parts: /{ found = 1; next } found && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { exit } inside' "$source/docs/guide.md")
[ -n "$block" ] || { echo "no slurm parts block in docs/guide.md" >&2; exit 1; }
merge=$(bash -e -c "${block/ROWS=2048/ROWS=256}" | tail -n 1)
waited "$hang" job_done || { echo "jobs still queued:" >&2; squeue >&2; exit 1; }
scontrol show job "$merge" | grep -q 'JobState=COMPLETED' ||
    { echo "the merge did not complete:" >&2; scontrol show job "$merge" >&2; cat slurm-*.out >&2; exit 1; }
rules="<default>=000000;forest=2E7D32;water=1E88E5;urban=757575"
tessera grid.csv -o direct.png -c "$rules" >/dev/null
tessera-view -c "$rules" direct.png direct-page >/dev/null
diff -r direct-page/tiles page/tiles >/dev/null ||
    { echo "the page of the parts is not the direct picture's page" >&2; exit 1; }
[ "$(find . -maxdepth 1 -name 'part-*' | wc -l)" -eq 3 ] || { echo "not three parts" >&2; exit 1; }
echo "slurm: 3 parts as a job array and the merge that waited for them, every tile the" \
    "direct picture's page's, in $((SECONDS - start)) s"
