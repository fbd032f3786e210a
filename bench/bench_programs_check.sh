#!/usr/bin/env bash
# Checks what scripts/bench would run in a build: at least one program, each a built executable
# file and each a benchmark (it answers --help as Google Benchmark does), never a folder.
set -euo pipefail
source_dir=$1 build_dir=$2
mapfile -t list < <("$source_dir/scripts/bench" --list "$build_dir")
[ ${#list[@]} -gt 0 ] || { echo "no benchmark programs listed"; exit 1; }
for b in "${list[@]}"; do
  [ -f "$b" ] && [ -x "$b" ] || { echo "not an executable file: $b"; exit 1; }
  "$b" --help | grep -q benchmark_filter || { echo "not a benchmark: $b"; exit 1; }
done
