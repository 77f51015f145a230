# shellcheck shell=bash
# What the project's scripts share. Sourced, never run:
#   . "$(dirname "$0")/lib.sh"
# Nothing here runs or prints on its own; each function says what it reads
# and prints, and the scripts keep their own messages.

# How many jobs a build runs: the machine's cores, at most CAP when given.
#   build_jobs [CAP]
build_jobs() {
  local jobs
  jobs=$(nproc 2>/dev/null || echo 2)
  if [ -n "${1:-}" ] && [ "$jobs" -gt "$1" ]; then jobs=$1; fi
  echo "$jobs"
}

# ---- Debian packages -----------------------------------------------------------

# The packages of the lists FILE... (scripts/packages.d/*), one a line, each
# once; # starts a comment line.
listed_packages() {
  { grep -hv '^#' "$@" || true; } | awk 'NF && !seen[$0]++'
}

# Those of PACKAGE... that dpkg does not have installed, one a line.
missing_packages() {
  local p status
  for p in "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || echo "$p"
  done
}

# Installs PACKAGE... (as root), printing nothing unless it fails. A machine
# that has just booted may still hold the dpkg lock (unattended-upgrades,
# cloud-init): it waits for it.
apt_install_quiet() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "$@" >/dev/null
}

# ---- The machine's Debian sources ----------------------------------------------

# The machine's Debian release (bookworm on Debian 12); empty if it names none.
debian_codename() {
  (. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}") || true
}

# The machine's deb822 stanzas for SUITE (and its -updates and -security),
# nothing else: a nodesource entry would bring another Node.js. With SUITE
# empty, every enabled stanza.
debian_sources() {
  local suite="$1" f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v suite="$suite" 'BEGIN { RS = ""; ORS = "\n\n" }
      $0 ~ ("(^|\n)Suites:[^\n]*" suite) && !/(^|\n)Enabled: *no/' "$f"
  done
}

# The machine's one-line entries for SUITE (and its -updates and -security),
# as an older set-up has them. With SUITE empty, every deb line.
debian_list_lines() {
  local suite="${1:-[a-z]+}"
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
    | grep -E "^deb +(\[[^]]*\] +)?[a-z]+://[^ ]+ +$suite(-updates|-security)?( |\$)" || true
}

# The machine's Debian mirror (its first entry for SUITE that is not the
# security archive); prints nothing when it has none.
debian_mirror() {
  local suite="$1" uri
  uri=$(debian_sources "$suite" | awk '/^URIs:/ && !/security/ { print $2; exit }')
  [ -n "$uri" ] || uri=$(debian_list_lines "$suite" | grep -v security | sed -E 's/^deb +(\[[^]]*\] +)?//' | awk '{ print $1; exit }')
  echo "$uri"
}

# ---- Builds --------------------------------------------------------------------

# cmake --build TREE [ARG...], showing only what was rebuilt, warnings and errors.
build_quietly() {
  cmake --build "$@" -- --no-print-directory -s | { grep -v '^\[ *[0-9]*%\] Built target' || true; }
}

# ctest without its line per started and per passed test: the failures and
# the summary are what a reader needs (--output-on-failure shows a failure's
# log).
ctest_quiet() {
  ctest "$@" | { grep -v -E '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed)' || true; }
}

# True when PREFIX holds a static TurboJPEG (build_static_turbojpeg's).
static_turbojpeg_built() {
  [ -f "$1/lib/libturbojpeg.a" ] && [ -f "$1/include/turbojpeg.h" ]
}

# A static TurboJPEG from libjpeg-turbo's SOURCE tree (Debian's source
# package, unpacked) into PREFIX: lib/libturbojpeg.a, include/turbojpeg.h and
# lib/pkgconfig/libturbojpeg.pc, compiled in WORK with $jobs jobs. Further
# arguments go to cmake's configure step: a toolchain file, or
# -DCMAKE_POSITION_INDEPENDENT_CODE=ON for a library that goes into a shared
# object.
#   build_static_turbojpeg SOURCE PREFIX WORK [CMAKE_ARG...]
build_static_turbojpeg() {
  local source_dir="$1" prefix="$2" work="$3"
  shift 3
  rm -rf "$work" "$prefix"
  cmake -S "$source_dir" -B "$work" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release "$@" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON -DREQUIRE_SIMD=ON >/dev/null
  cmake --build "$work" --target turbojpeg-static -j "${jobs:-2}" -- --no-print-directory -s >/dev/null
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
  cp "$work/libturbojpeg.a" "$prefix/lib/"
  cp "$source_dir/turbojpeg.h" "$prefix/include/"
  # Only the static library is in lib/, so a link cannot pick a shared one.
  cat > "$prefix/lib/pkgconfig/libturbojpeg.pc" <<PC
Name: libturbojpeg
Description: TurboJPEG, static, for the module's own builds
Version: $(sed -n 's/^set(VERSION \([0-9.]*\)).*/\1/p' "$source_dir/CMakeLists.txt")
Libs: -L$prefix/lib -lturbojpeg
Cflags: -I$prefix/include
PC
}
