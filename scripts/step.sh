# step.sh: sourced by scripts/setup.sh and scripts/wine-setup.sh, which
# set SCRIPT to their own name first.
#
# step WHAT COMMAND...: runs one step of the setup, its output kept aside.
# The output is dropped once the step has succeeded; when the step fails,
# the script says which step failed, its command, its exit status and its
# output, and exits with that status.
#
# step_twice WHAT COMMAND...: the same for a step that can fail for a
# moment on a machine that has just started (Wine's first start): a first
# failure is said, with its output, and the step tried once more.
step_output=$(mktemp)
trap 'rm -f "$step_output"' EXIT

step() {
  run_step "$@" || failed_step "$@"
}

step_twice() {
  run_step "$@" && return
  echo "$SCRIPT: the step '$1' failed, exit status $step_status; trying it" \
       "once more. Its output:"
  cat "$step_output"
  run_step "$@" || failed_step "$@"
}

# run_step WHAT COMMAND...: runs the step, its output into the file
# $step_output, its exit status into $step_status.
run_step() {
  shift
  # A file, not a pipe: Wine's server outlives the step and would hold a
  # pipe open.
  if "$@" </dev/null >"$step_output" 2>&1; then
    step_status=0
  else
    step_status=$?
  fi
  return "$step_status"
}

failed_step() {
  {
    echo "$SCRIPT: the step '$1' failed, exit status $step_status"
    shift
    echo "$SCRIPT: its command: $*"
    echo "$SCRIPT: its output:"
    cat "$step_output"
    echo "$SCRIPT: (the end of its output)"
  } >&2
  exit "$step_status"
}
