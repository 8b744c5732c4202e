#!/bin/sh
# Builds nothing: runs the benchmark driver of the release build. Usage: run.sh BIN_DIR [--quick]
set -eu
bin_dir=${1:?usage: run.sh BIN_DIR [--quick]}
shift
exec "$bin_dir/quorvane_bench" "$bin_dir" "$@"
