# shellcheck shell=bash
# Sourced by the scripts in .ci/: what they share.

# Stops the script with a message that names it.
fail() { echo "${0##*/}: $*" >&2; exit 1; }

# Whether this is a CI run, where nothing may be left out for want of a tool; the
# same rule as lampka_in_ci in cmake/LeftOut.cmake and inCi() in the tests.
in_ci() {
  case "${CI:-}" in
    "" | 0 | false | FALSE | no | off) return 1 ;;
    *) return 0 ;;
  esac
}

# The release file named KEY in BUILD's release-files.txt, which configure writes.
release_file() {
  local build=$1 key=$2 value
  [ -f "$build/release-files.txt" ] || fail "$build has no release-files.txt: configure it first"
  value=$(sed -n "s/^$key=//p" "$build/release-files.txt")
  [ -n "$value" ] || fail "$build/release-files.txt names no $key"
  echo "$value"
}
