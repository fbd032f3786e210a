# Sourced by scripts/test-engine and scripts/run: the Debian unstable root that carries the Godot
# engine packages, made once per engine version into the user's cache and unpacked afresh for
# every run.
#   engine_root_prepare     makes or reuses the packed root; sets ENGINE_PACK (the packed file)
#                           and ENGINE_VERSION (the godot package's version)
#   engine_root_enter DIR   unpacks the root into DIR/root with proc, sys and dev mounted
#   engine_root_leave DIR   unmounts and removes DIR (safe to call more than once)
#   engine_chroot DIR CMD   runs CMD inside the unpacked root
# Everything runs as root (chroot and mounts need it); the root shares this machine's network,
# so servers on loopback outside are reachable inside.

# What goes into the root; a change here is a new root recipe and so a new cache key.
ENGINE_ROOT_RECIPE=1
ENGINE_ROOT_PACKAGES=(godot godot-template-debug godot-template-release
  xvfb xauth libgl1-mesa-dri libglx-mesa0 libegl-mesa0
  fonts-dejavu-core ca-certificates)

engine_cache_home() {
  if [ -n "${XDG_CACHE_HOME:-}" ]; then echo "$XDG_CACHE_HOME"; else (cd ~ && echo "$PWD/.cache"); fi
}

# The first plain Debian archive of this machine's apt sources (one-line or deb822 form).
engine_mirror() {
  {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] && awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^https?:\/\//) { print $i; break } }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && awk 'BEGIN { RS = ""; FS = "\n" }
        { deb = 0; uris = ""
          for (i = 1; i <= NF; i++) {
            if ($i ~ /^Types:/ && $i ~ /[ \t]deb([ \t]|$)/) deb = 1
            if ($i ~ /^URIs:/) { uris = $i; sub(/^URIs:[ \t]*/, "", uris) }
          }
          if (deb && uris != "") { split(uris, u, /[ \t]+/); print u[1] } }' "$f"
    done
  } | grep -v -- '-security' | grep -v -- '-ports' | head -1
}

engine_as_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "engine root: chroot and mounts need root" >&2
    return 1
  fi
}

# The tools the root is made with, from this machine's own apt sources.
engine_host_tools() {
  local need=()
  command -v debootstrap >/dev/null || need+=(debootstrap)
  command -v zstd >/dev/null || need+=(zstd)
  command -v unshare >/dev/null || need+=(util-linux)
  [ -f /usr/share/keyrings/debian-archive-keyring.gpg ] || need+=(debian-archive-keyring)
  [ ${#need[@]} -eq 0 ] && return 0
  echo "engine root: installing ${need[*]}" >&2
  apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}" >&2
}

# The godot version unstable offers now, through apt's own state for that suite (never the
# machine's). Empty when the archive cannot be read. The signature is checked, not the Release
# file's date: a snapshot mirror's is past by design.
engine_archive_version() {
  local mirror=$1 s
  s="$(engine_cache_home)/veskaran-apt/sid"
  mkdir -p "$s/lists/partial" "$s/cache/archives/partial" "$s/parts"
  : >"$s/status"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror sid main" >"$s/sources.list"
  local o=(-o Dir::State::Lists="$s/lists" -o Dir::State::status="$s/status" -o Dir::Cache="$s/cache"
    -o Dir::Etc::SourceList="$s/sources.list" -o Dir::Etc::SourceParts="$s/parts"
    -o Dir::Etc::PreferencesParts="$s/parts" -o Dir::Etc::Preferences="$s/parts/none"
    -o APT::Architecture=amd64 -o Acquire::Languages=none -o Debug::NoLocking=1
    -o APT::Sandbox::User=root -o Acquire::Check-Valid-Until=false)
  (
    flock 9
    apt-get "${o[@]}" update -q >/dev/null 2>&1 || true
    apt-cache "${o[@]}" show --no-all-versions godot 2>/dev/null | awk '/^Version:/ { print $2; exit }'
  ) 9>"$s.lock"
}

# The folder as a private mount of its own, so that nothing mounted below it propagates
# anywhere (inside a chroot the namespace's own root cannot be made private).
engine_private_dir() {
  mount --bind "$1" "$1" && mount --make-private "$1"
}

engine_mount() {
  local r=$1
  mount -t proc proc "$r/proc"
  mount -t sysfs sysfs "$r/sys"
  mount --bind /dev "$r/dev"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$r/dev/pts" 2>/dev/null || mount --bind /dev/pts "$r/dev/pts"
  mount -t tmpfs -o mode=1777 shm "$r/dev/shm"
}

engine_unmount() {
  local r=$1 m
  # Deepest first; lazily, so a process still ending cannot keep a mount behind.
  for m in dev/shm dev/pts dev sys proc; do
    mountpoint -q "$r/$m" 2>/dev/null && umount -l "$r/$m" 2>/dev/null
  done
  return 0
}

engine_build_root() {
  local mirror=$1 out=$2 work
  work=$(mktemp -d "${TMPDIR:-/tmp}/ves-engine-root.XXXXXX")
  engine_private_dir "$work" || { rmdir "$work"; return 1; }
  (
    set -e
    trap 'engine_unmount "$work/root"' EXIT
    echo "engine root: debootstrap unstable from $mirror" >&2
    debootstrap --variant=minbase sid "$work/root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
      { tail -20 "$work/debootstrap.log" >&2; exit 1; }
    engine_mount "$work/root"
    echo "engine root: installing ${ENGINE_ROOT_PACKAGES[*]}" >&2
    chroot "$work/root" /usr/bin/env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -q --no-install-recommends "${ENGINE_ROOT_PACKAGES[@]}" >"$work/install.log" 2>&1 ||
      { tail -20 "$work/install.log" >&2; exit 1; }
    chroot "$work/root" apt-get clean
    chroot "$work/root" dpkg-query -W -f='${Version}' godot >"$work/version"
    engine_unmount "$work/root"
    trap - EXIT
    mkdir -p "$out.part"
    tar -C "$work/root" --numeric-owner -cf - . | zstd -q -T0 -3 -o "$out.part/root.tar.zst"
    cp "$work/version" "$out.part/version"
    rm -rf "$out"
    mv "$out.part" "$out"
  )
  local rc=$?
  engine_unmount "$work/root"
  umount -l "$work" 2>/dev/null
  rm -rf --one-file-system "$work"
  return $rc
}

engine_root_prepare() {
  engine_as_root || return 1
  engine_host_tools || return 1
  local mirror cache version key
  mirror=$(engine_mirror)
  if [ -z "$mirror" ]; then
    echo "engine root: no Debian archive in this machine's apt sources" >&2
    return 1
  fi
  cache="$(engine_cache_home)/veskaran-engine"
  mkdir -p "$cache"
  version=$(engine_archive_version "$mirror")
  if [ -z "$version" ]; then
    # The archive cannot be read now: the newest root of this recipe made before serves.
    local found
    found=$(ls -td "$cache"/r"$ENGINE_ROOT_RECIPE"-*/ 2>/dev/null | head -1)
    if [ -z "$found" ] || [ ! -f "$found/root.tar.zst" ]; then
      echo "engine root: the unstable archive lists no godot package" >&2
      return 1
    fi
    version=$(cat "$found/version")
    echo "engine root: archive unreadable; using the root made for godot $version" >&2
  fi
  key="r$ENGINE_ROOT_RECIPE-$(printf '%s\n' "$version" "${ENGINE_ROOT_PACKAGES[@]}" | sha256sum | cut -c1-16)"
  (
    flock 9
    [ -f "$cache/$key/root.tar.zst" ] || engine_build_root "$mirror" "$cache/$key"
  ) 9>"$cache/$key.lock" || return 1
  ENGINE_PACK="$cache/$key/root.tar.zst"
  ENGINE_VERSION=$(cat "$cache/$key/version")
}

engine_root_enter() {
  local dir=$1
  engine_private_dir "$dir" || return 1
  mkdir -p "$dir/root"
  zstd -q -d -c "$ENGINE_PACK" | tar -C "$dir/root" --numeric-owner -xf -
  engine_mount "$dir/root"
}

engine_root_leave() {
  local dir=$1
  [ -n "$dir" ] && [ -d "$dir" ] || return 0
  [ -d "$dir/root" ] && engine_unmount "$dir/root"
  mountpoint -q "$dir" && umount -l "$dir"
  rm -rf --one-file-system "$dir"
}

engine_chroot() {
  local dir=$1
  shift
  chroot "$dir/root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/tmp LANG=C.UTF-8 "$@"
}
