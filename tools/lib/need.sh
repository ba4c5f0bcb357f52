# need WHAT PACKAGE...: makes sure that the Debian packages named are installed. Run as root on Debian,
# it installs the missing ones (apt-get update first); otherwise it stops the script with one line:
# WHAT, then the command that installs them. Where there is no dpkg (not Debian), it checks nothing.
# Sourced by the scripts in tools/.
need() {
    what=$1
    shift
    command -v dpkg-query >/dev/null 2>&1 || return 0
    missing=
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
    done
    [ -n "$missing" ] || return 0
    if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null 2>&1; then
        echo "$what; install with: sudo apt-get install$missing" >&2
        exit 1
    fi
    echo "$what; installing$missing"
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
}
