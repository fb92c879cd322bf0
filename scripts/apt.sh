# Sourced by the set-up scripts: apt-get as root (through sudo when needed) that waits
# while another apt holds its locks. DPkg::Lock::Timeout covers dpkg's lock only; the
# package lists' lock has no such option, so a refused lock is retried here.
apt_get() {
  local sudo_cmd=() errors tries=0 status
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  errors=$(mktemp)
  while true; do
    status=0
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 "$@" \
      2>"$errors" || status=$?
    if [ "$status" -ne 0 ] && grep -q 'Could not get lock' "$errors" && [ $((tries += 1)) -lt 120 ]; then
      sleep 5
      continue
    fi
    cat "$errors" >&2
    rm -f "$errors"
    return "$status"
  done
}
