# jobs_from_env WHO: reads JOBS, how many jobs the build (and CTest) each run at once in place of their own
# defaults, into `jobs`: empty when JOBS is unset. A JOBS that is not a positive whole number stops the
# script with one line, WHO and what is wrong, and status 2. Sourced by the scripts in tools/.
jobs_from_env() {
    jobs=
    [ -n "${JOBS+set}" ] || return 0
    case $JOBS in
    '' | *[!0-9]* | 0*)
        echo "$1: JOBS is \"$JOBS\"; set it to a positive whole number (JOBS=2), or unset it" >&2
        exit 2
        ;;
    esac
    jobs=$JOBS
}
