#!/bin/sh
# run-test-command.sh [RUNS]: times the test command as a new clone meets
# it, RUNS times (3 by default), on a machine that has run it before and
# is otherwise idle (bench/test_command.py); the figures go to
# bench/results/test-command.md.
set -eu
cd "$(dirname "$0")/.."
exec python3 bench/test_command.py --runs "${1:-3}" \
  --output bench/results/test-command.md
