# shellcheck shell=bash
# Sourced by the scripts that install what they need from Debian.

# install_missing_packages WHO PACKAGE...: installs with apt-get those of the packages that are not
# installed yet (as root, or through sudo), saying which in a line that starts with WHO; does
# nothing, quickly, when every one is installed.
install_missing_packages() {
  local who="$1" pkg status
  shift
  local missing=()
  for pkg in "$@"; do
    status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  echo "$who: installing Debian packages: ${missing[*]}"
  local sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
