#!/usr/bin/env bash
# Regenerates the wire types into a temporary folder and fails when anything differs from the committed sources.
set -euo pipefail
msgs=$(cd "$(dirname "${BASH_SOURCE[0]}")/../msgs" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
bash "$msgs/generate.sh" "$out"
status=0
for module_dir in "$msgs"/idl/*/; do
  module=$(basename "$module_dir")
  diff -r "$msgs/$module" "$out/$module" || status=1
done
if [ $status -ne 0 ]; then
  echo "The committed wire types differ from what msgs/generate.sh produces: run it and commit the result." >&2
else
  echo "Generated wire types are up to date."
fi
exit $status
