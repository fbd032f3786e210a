#!/bin/sh
# package_links.sh <bin folder> <library>: the packaged library needs nothing outside the C
# library that is not bundled beside it, carries the archives Debian ships statically, finds
# its folder through its run path, and the release build is stripped.
set -eu
bin=$(cd "$1" && pwd)
lib=$bin/$2
system='linux-vdso.so.1 ld-linux-x86-64.so.2 libc.so.6 libm.so.6 libdl.so.2 libpthread.so.0 librt.so.1 libresolv.so.2'
status=0
listing=$(env -u LD_LIBRARY_PATH ldd "$lib")
echo "$listing"
echo "$listing" | while read -r soname arrow path rest; do
  case " $system " in *" $soname "*) continue ;; esac
  case "$soname" in /*) continue ;; esac
  if [ "$arrow" != "=>" ] || [ "$(dirname "$path")" != "$bin" ]; then
    echo "NOT BUNDLED: $soname $arrow $path"
    exit 1
  fi
done || status=1
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for static in libsodium liblz4 libstdc++ libgcc_s; do
  if echo "$needed" | grep -q "^$static\."; then
    echo "LINKED SHARED, NOT STATIC: $static"
    status=1
  fi
done
if ! readelf -d "$lib" | grep -q '(RPATH).*\[\$ORIGIN\]'; then
  echo "NO \$ORIGIN RPATH"
  status=1
fi
case "$lib" in *template_release*)
  if readelf -S "$lib" | grep -q '\.symtab'; then
    echo "NOT STRIPPED"
    status=1
  fi
esac
exit $status
