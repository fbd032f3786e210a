#!/bin/sh
# package_links.sh <library> <glibc floor>: the packaged library stands alone. It loads nothing
# but the C library's parts (the dependencies and the C++ runtime are inside), needs no run path,
# exports the entry alone, needs no C library symbol version newer than the floor, and the
# release build is stripped.
set -eu
lib=$1
floor=$2
status=0
fail() { echo "$*"; status=1; }

listing=$(env -u LD_LIBRARY_PATH ldd "$lib")
echo "$listing"
unexpected=$(echo "$listing" | while read -r soname rest; do
  case "$soname" in
    linux-vdso.so.1|libc.so.6|libm.so.6|/lib64/ld-linux-x86-64.so.2|ld-linux-x86-64.so.2) ;;
    *) echo "$soname" ;;
  esac
done)
[ -z "$unexpected" ] || fail "LOADS MORE THAN THE C LIBRARY:" $unexpected

if readelf -d "$lib" | grep -q '(RPATH)\|(RUNPATH)'; then
  fail "HAS A RUN PATH"
fi

exports=$(nm -D --defined-only "$lib" | awk '{ print $3 }' | sort -u)
[ "$exports" = ves_extension_init ] || fail "EXPORTS MORE THAN THE ENTRY:" $exports

newest=$(objdump -T "$lib" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -1)
echo "newest C library symbol version: GLIBC_$newest (floor GLIBC_$floor)"
if [ "$(printf '%s\n%s\n' "$newest" "$floor" | sort -V | tail -1)" != "$floor" ]; then
  fail "NEEDS A NEWER C LIBRARY THAN GLIBC_$floor:"
  objdump -T "$lib" | grep -F "GLIBC_$newest"
fi

case "$lib" in *template_release*)
  readelf -S "$lib" | grep -q '\.symtab' && fail "NOT STRIPPED"
esac
exit $status
