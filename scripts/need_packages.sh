# shellcheck shell=bash
# need_packages PKG...: installs the Debian packages that are missing when
# run as root; otherwise prints the apt-get line and stops. A package whose
# triggers are still pending counts as installed, and apt's lock, held by
# another process, is waited for. A bare name means the package of the
# host's architecture (or of all); PKG:ARCH names another's.
need_packages() {
  local missing=()
  local p arch
  arch=$(dpkg --print-architecture)
  for p in "$@"; do
    case $(dpkg-query -W -f='${Architecture} ${db:Status-Status}\n' "$p" 2>/dev/null |
      awk -v a="$arch" -v named="${p#*:}" -v bare="$p" \
        'bare !~ /:/ && ($1 == a || $1 == "all") || bare ~ /:/ && $1 == named { print $2; exit }') in
      installed | triggers-awaited | triggers-pending) ;;
      *) missing+=("$p") ;;
    esac
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    local wait=(-o DPkg::Lock::Timeout=600)
    apt-get "${wait[@]}" update -q
    DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" install -y -q "${missing[@]}"
  else
    echo "Missing packages. Install them with:"
    echo "  sudo apt-get install -y ${missing[*]}"
    exit 1
  fi
}
# need_architecture ARCH: adds a foreign architecture to dpkg (as root),
# so that need_packages can install its packages.
need_architecture() {
  dpkg --print-foreign-architectures | grep -qx "$1" && return 0
  [ "$(id -u)" -eq 0 ] || { echo "Add the architecture first: sudo dpkg --add-architecture $1"; exit 1; }
  dpkg --add-architecture "$1"
  apt-get -o DPkg::Lock::Timeout=600 update -q
}
