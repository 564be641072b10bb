#!/usr/bin/env bash
# Regenerates the wire types (<module>/msg/*.h, *.cxx) from the IDL under idl/ with fastddsgen and applies the
# local fixes below, so that the committed sources are exactly what this script produces.
#
#   generate.sh              rewrite the sources in this folder
#   generate.sh <dir>        write them under <dir> instead (used by the test that compares them)
#
# Fixes applied to the generator's output:
#   - includes name the module folder ("jmk_msgs/msg/ToolParams.h"), as msgs/ is the include root;
#   - the generator's per-run object ids in comments are dropped, so that regenerating is reproducible;
#   - sequence members are decoded through zelvar::wire::read_sequence, which refuses a count larger than the
#     bytes left before anything is allocated, and boolean arrays through zelvar::wire::read_bool_array, which
#     refuses a byte other than 0 or 1 as Fast CDR does for a single boolean;
#   - the type support's deserialize turns every Fast CDR error (short data, bad encapsulation header, boolean
#     byte other than 0 or 1) into false, so that a malformed sample is dropped instead of ending the process;
#   - the type support's serialize writes the encapsulation header inside its guarded block, so that a buffer too
#     small even for the header also returns false;
#   - records that only travel nested keep no type support of their own.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=${1:-$here}
idl_root=$here/idl
nested_only=" builtin_interfaces/msg/Time zelvar_wvk_msgs/msg/ExtraCartesianData "

command -v fastddsgen >/dev/null || { echo "fastddsgen not found (scripts/setup.sh installs it)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fix_includes() {  # module file: "Name.h" -> "module/msg/Name.h"
  sed -i -E "s|^#include \"([A-Za-z0-9_]+)\\.h\"|#include \"$1/msg/\\1.h\"|" "$2"
}
drop_object_ids() {
  sed -i -E '/^[[:space:]]*\/\/ m_[A-Za-z0-9_]+ com\.eprosima\.[A-Za-z0-9_.]+@[0-9a-f]+[[:space:]]*$/d' "$1"
}
banner() {  # idl_path file
  sed -i "1i // Generated from msgs/idl/$1 by msgs/generate.sh (fastddsgen -typeros2 -cs). Edit the IDL, not this file." "$2"
}

# One generator run per module (each writes its files flat into its own folder), all at once.
pids=()
for module_dir in "$idl_root"/*/msg; do
  module=$(basename "$(dirname "$module_dir")")
  mkdir -p "$tmp/$module"
  (cd "$idl_root" && fastddsgen -typeros2 -cs -replace -t "$tmp/$module" -I . -d "$tmp/$module" \
    "$module"/msg/*.idl) >"$tmp/$module.log" 2>&1 &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || { cat "$tmp"/*.log >&2; exit 1; }
done

for module_dir in "$idl_root"/*/msg; do
  module=$(basename "$(dirname "$module_dir")")
  gen=$tmp/$module
  dest=$out/$module/msg
  mkdir -p "$dest"
  rm -f "$dest"/*.h "$dest"/*.cxx
  for idl in "$module_dir"/*.idl; do
    name=$(basename "$idl" .idl)
    rel=$module/msg/$name
    files=("$name.h" "$name.cxx")
    [[ $nested_only == *" $rel "* ]] || files+=("${name}PubSubTypes.h" "${name}PubSubTypes.cxx")
    for f in "${files[@]}"; do
      cp "$gen/$f" "$dest/$f"
      drop_object_ids "$dest/$f"
      fix_includes "$module" "$dest/$f"
      banner "$rel.idl" "$dest/$f"
    done

    # Sequence members and boolean arrays: guarded decoding.
    sequences=$(sed -n -E 's/^[[:space:]]*std::vector<.*> m_([A-Za-z0-9_]+);$/\1/p' "$dest/$name.h")
    bool_arrays=$(sed -n -E 's/^[[:space:]]*std::array<bool, [0-9]+> m_([A-Za-z0-9_]+);$/\1/p' "$dest/$name.h")
    guard() {  # helper member
      grep -q "^    dcdr >> m_$2;\$" "$dest/$name.cxx" || { echo "no decoding of m_$2 in $name.cxx" >&2; exit 1; }
      sed -i "s/^    dcdr >> m_$2;\$/    zelvar::wire::$1(dcdr, m_$2);/" "$dest/$name.cxx"
    }
    for m in $sequences; do guard read_sequence "$m"; done
    for m in $bool_arrays; do guard read_bool_array "$m"; done
    if [ -n "$sequences$bool_arrays" ]; then
      sed -i 's|^#include <fastcdr/Cdr.h>$|#include <fastcdr/Cdr.h>\n#include "zelvar_wire/guarded_read.hpp"|' "$dest/$name.cxx"
    fi

    # Type support: every decoding error drops the sample; a header that does not fit fails the write.
    pst=$dest/${name}PubSubTypes.cxx
    if [ -f "$pst" ]; then
      perl -0pi -e '
        s~(p_type->deserialize\(deser\);\n\s*\}\n\s*catch \()eprosima::fastcdr::exception::NotEnoughMemoryException& /\*exception\*/\)~${1}eprosima::fastcdr::exception::Exception& /*exception*/)  // any malformed payload: drop the sample~
          or die "deserialize catch not found\n";
        s~\n(\s*)// Serialize encapsulation\n\s*ser\.serialize_encapsulation\(\);\n\n(\s*)try\n(\s*)\{\n~\n${2}try\n${3}\{\n${1}    // Serialize encapsulation\n${1}    ser.serialize_encapsulation();\n~
          or die "serialize encapsulation not found\n";
        s~(#include <fastcdr/Cdr.h>\n)~${1}#include <fastcdr/exceptions/Exception.h>\n~ or die "include not found\n";
      ' "$pst"
    fi
  done
done
