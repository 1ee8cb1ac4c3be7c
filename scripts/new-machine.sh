#!/bin/sh
# new-machine.sh [-d DIR] [-c COMMIT] [-f] [-k] [STAGE... | -x COMMAND]: runs
# the test command of a new clone on a new Debian 12 machine, made here on
# demand, as a new user meets it: for a change to scripts/setup.sh or
# scripts/wine-setup.sh.  As root, on Linux 6.7 or later; it takes as long
# as a first run of the test command and more.
#
#   -d DIR     the folder of the machine and its results (build-new-machine)
#   -c COMMIT  the commit to clone (HEAD)
#   -f         make the root anew with debootstrap, not from DIR/bookworm.tar
#   -k         keep the machine's root in DIR/root, to look at afterwards
#   STAGE...   run `scripts/test.sh STAGE...` instead of `CI=true bash .ci/run`
#   -x COMMAND run the shell command COMMAND in the clone instead
#
# The machine is a root that debootstrap makes from Debian's bookworm
# packages, from the mirror the host's apt uses, with what a new machine
# of ours has (MACHINE, below).  It is kept as DIR/bookworm.tar, made
# before anything of randecho's is copied in, and unpacked anew into
# DIR/root for each run: nothing of a run reaches the next.  A
# fresh clone of COMMIT runs in it as root, in namespaces of its own:
#
# - user: uids and gids mapped one to one, so that dpkg gives files to
#   the system users; the binfmt_misc instance of this namespace is the
#   machine's own (Linux 6.7), so what wine-setup.sh registers stays
#   inside, and the host's registrations are not seen there;
# - mount: its own /proc, /run, /dev/shm and /dev (a tmpfs with the
#   host's null, zero, full, random, urandom and tty, and devpts of its
#   own for the pseudo-terminals), /sys the host's, read-only; the host's
#   files are out of reach (pivot_root);
# - pid and IPC: nothing it starts outlives the run.
#
# The kernel, the network (apt downloads from the mirror) and the
# processors are the host's.  The machine's build-results/ is copied to
# DIR/build-results and its output to DIR/run.log; then the root is
# removed.  Prints the time of each part and the verdict; exits with the
# test command's status.
set -eu
cd "$(dirname "$0")/.."

# What a new machine of ours has before the project's setup (g++, CMake,
# GoogleTest, Python 3, git, valgrind, Node.js): no Wine, no MinGW-w64, no
# QEMU, no ccache, no clang.
MACHINE="ca-certificates git sudo python3 g++ make cmake libgtest-dev
  libgmock-dev libbenchmark-dev valgrind nodejs"
SUITE=bookworm
# Where the clone is, inside the machine: the home of its root user.
CLONE=/root/randecho

usage() {
  echo "usage: new-machine.sh [-d DIR] [-c COMMIT] [-f] [-k] [STAGE... | -x COMMAND]" >&2
  exit 2
}
fail() { echo "new-machine.sh: $*" >&2; exit 1; }
say() { printf 'new-machine.sh: %s\n' "$*"; }

# enter ROOT COMMAND: run by the script itself in the new namespaces, as
# their first process; makes ROOT the machine and runs COMMAND there in a
# new clone of /srv/randecho.git.
enter() {
  root=$1 command=$2
  # ROOT a mount of its own, to become / (pivot_root).
  mount --bind "$root" "$root"
  mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
  # As systemd mounts it on a Debian machine: here the instance of this
  # user namespace, mounted before anything runs, since until then the
  # kernel hands programs to the host's registrations.
  mount -t binfmt_misc binfmt_misc "$root/proc/sys/fs/binfmt_misc"
  mount -t tmpfs -o nosuid,mode=755 tmpfs "$root/run"
  mkdir -m 1777 "$root/run/lock"
  mount --rbind /sys "$root/sys"
  mount -o remount,bind,ro "$root/sys"
  mount -t tmpfs -o nosuid,mode=755 tmpfs "$root/dev"
  for device in null zero full random urandom tty; do
    : >"$root/dev/$device"
    mount --bind "/dev/$device" "$root/dev/$device"
  done
  mkdir "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,nosuid,noexec,gid=5,mode=620,ptmxmode=666 \
    devpts "$root/dev/pts"
  mount -t tmpfs -o nosuid,nodev,mode=1777 tmpfs "$root/dev/shm"
  ln -s pts/ptmx "$root/dev/ptmx"
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  cd "$root"
  pivot_root . mnt
  umount -l /mnt
  cd /
  # bash, the first process of the namespace, reaps the processes that
  # their parents leave, as init does.
  exec env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash \
    LANG=C.UTF-8 TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c '
      git clone -q /srv/randecho.git "$2" && cd "$2" || exit
      bash -c "$1" &
      wait $!' bash "$command" "$CLONE"
}

if [ "${1:-}" = --enter ]; then
  shift
  enter "$@"
fi

dir=build-new-machine commit=HEAD keep=no fresh=no command=
while getopts d:c:fkx: option; do
  case $option in
    d) dir=$OPTARG ;;
    c) commit=$OPTARG ;;
    f) fresh=yes ;;
    k) keep=yes ;;
    x) command=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
if [ -n "$command" ]; then
  [ $# -eq 0 ] || usage
elif [ $# -gt 0 ]; then
  command="scripts/test.sh $*"
else
  command="CI=true bash .ci/run"
fi
[ "$(id -u)" = 0 ] || fail "run it as root (debootstrap, namespaces)"
sha=$(git rev-parse --verify -q "$commit^{commit}") || fail "no commit '$commit'"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
root=$dir/root
if [ -e "$root" ]; then
  rm -rf "$root"
fi
rm -rf "$dir/build-results" "$dir/run.log"

if ! command -v debootstrap >/dev/null; then
  say "installing debootstrap on this machine"
  apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    debootstrap >/dev/null
fi

# The host's sources of Debian's own packages, but those that setup.sh
# adds (backports): another source's keyring would not be in the root.
sources=$(grep -ls '^URIs: *https\?://[^ ]*/debian' \
            /etc/apt/sources.list.d/*.sources | grep -v '/randecho-[^/]*$' || true)
mirror=$([ -z "$sources" ] ||
         grep -hos '^URIs: *https\?://[^ ]*/debian/\?$' $sources |
         sed 's/^URIs: *//' | head -1)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian

start=$(date +%s)
tarball=$dir/$SUITE.tar
if [ $fresh = yes ] || [ ! -f "$tarball" ]; then
  say "making a new $SUITE root in $root from $mirror (some minutes)"
  debootstrap --include="$(echo $MACHINE | tr ' ' ,)" "$SUITE" "$root" "$mirror" \
    >"$dir/debootstrap.log" 2>&1 ||
    { tail -20 "$dir/debootstrap.log" >&2
      fail "debootstrap failed (its log: $dir/debootstrap.log)"; }
  rm -f "$root/var/cache/apt/archives/"*.deb
  tar -C "$root" --numeric-owner --xattrs --xattrs-include='*' -cf "$tarball.new" .
  mv "$tarball.new" "$tarball"
else
  say "making a new machine in $root from $tarball, made by debootstrap" \
      "$(date -u -r "$tarball" '+on %Y-%m-%d %H:%M UTC') (-f makes a new one)"
  mkdir "$root"
  tar -C "$root" --numeric-owner --xattrs --xattrs-include='*' -xpf "$tarball"
fi
if [ -n "$sources" ]; then
  rm -f "$root/etc/apt/sources.list"
  cp $sources "$root/etc/apt/sources.list.d/"
fi
git init -q --bare --initial-branch=main "$root/srv/randecho.git"
git push -q "$root/srv/randecho.git" "$sha:refs/heads/main"
made=$(date +%s)
say "the machine took $((made - start)) s; running '$command' in a new clone of $(git rev-parse --short "$sha")"

# The namespaces' first process waits until its uids and gids are mapped
# (only a process outside can map them): it says its process id through
# one pipe and reads the go-ahead from another.
fifos=$(mktemp -d)
trap 'rm -rf "$fifos"' EXIT
mkfifo "$fifos/in" "$fifos/go"
{
  unshare --user --mount --propagation private --pid --fork --kill-child --ipc \
    sh -c 'read -r pid rest </proc/self/stat && echo "$pid" >"$1/in" &&
           read -r go <"$1/go" && [ "$go" = mapped ] && shift && exec "$@"' \
      sh "$fifos" "$PWD/scripts/new-machine.sh" --enter "$root" "$command" \
    </dev/null 2>&1 && status=0 || status=$?
  echo "$status" >"$fifos/status"
  : <>"$fifos/in"  # (should the first process never have said its id)
} | tee "$dir/run.log" &
read -r pid <"$fifos/in" || true
if [ -z "$pid" ]; then
  :  # unshare failed, and said why
elif echo "0 0 4294967295" >"/proc/$pid/uid_map" &&
     echo "0 0 4294967295" >"/proc/$pid/gid_map"; then
  echo mapped >"$fifos/go"
else
  echo unmapped >"$fifos/go"
fi
wait
status=$(cat "$fifos/status")
finished=$(date +%s)

if [ -d "$root$CLONE/build-results" ]; then
  cp -a "$root$CLONE/build-results" "$dir/build-results"
fi
[ $keep = yes ] || rm -rf "$root"
if [ "$status" = 0 ]; then verdict=passed; else verdict="FAILED (exit status $status)"; fi
say "'$command' $verdict in $((finished - made)) s, on a machine made in" \
    "$((made - start)) s; its build-results/ in $dir/build-results, its output in $dir/run.log"
exit "$status"
