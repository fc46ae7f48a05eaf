# The number of jobs of the scripts that build (setup.sh, test.sh), sourced by them: -j N, --jobs N,
# --jobs=N or -jN, by default one job per processor (nproc); fewer leave room for others on a shared
# machine. The script that sources it defines refuse (a message, its usage, status 2) and calls take_jobs
# before anything else.

# take_jobs ARG...: jobs := the number given (or nproc), others := the other arguments in their order.
take_jobs() {
  jobs=""
  others=()
  local given=false
  while [ $# -gt 0 ]; do
    case "$1" in
      -j|--jobs) [ $# -gt 1 ] || refuse "$1 needs a number of jobs"
                 jobs=$2; given=true; shift ;;
      --jobs=*) jobs=${1#--jobs=}; given=true ;;
      -j?*) jobs=${1#-j}; given=true ;;
      *) others+=("$1") ;;
    esac
    shift
  done
  $given || jobs=$(nproc 2>/dev/null || echo 2)
  case "$jobs" in
    ''|*[!0-9]*|0*) refuse "the number of jobs must be a whole number above 0, not '$jobs'" ;;
  esac
}

# The option's line of a usage text.
jobs_usage() {
  echo "--jobs N (or -j N) builds with N jobs at once (default: nproc, one per processor); fewer leave"
  echo "room for others on a shared machine."
}
