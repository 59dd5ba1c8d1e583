#!/bin/bash
# Print the number of top-level elements of FILE, then the seconds that
# `jq empty` takes to read and parse it.
file=$1
jq length "$file"
start=$(date +%s%N)
jq empty "$file"
end=$(date +%s%N)
awk -v ns=$((end - start)) 'BEGIN { printf "%.6f\n", ns / 1e9 }'
