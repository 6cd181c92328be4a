#!/bin/sh
# Both architectures registered side by side in one WoW64 prefix, as on 64-bit Windows, and each
# unregistered in turn, in both orders:
# - with both registered, a 64-bit and a 32-bit client each create all five classes by ProgID and
#   by CLSID and call them late and early bound (frame_test's Creation and LateBinding cases);
# - with one architecture unregistered, the other's client still works and the unregistered one's
#   cannot create the classes;
# - with both unregistered (either order), no key of the component is left in either view.
# Both registrations are restored at the end, as the other tests need them.
#   registration_views.sh <source dir> <build folder>
set -u
root=$1 build=$2
wine_run() { "$root/scripts/wine" "$@"; }
fail() { echo "FAIL: $*"; restore; exit 1; }
dll() { echo "$build/$1/bin/VantorSDK.dll"; }
regsvr() {  # regsvr ARCH [/u]
  if [ "$1" = x86 ]; then wine_run --x86 regsvr32 /s ${2:-} "$(dll x86)"; else wine_run regsvr32 /s ${2:-} "$(dll x64)"; fi
}
restore() { regsvr x64; regsvr x86; }
clients_work() {  # clients_work ARCH...: each architecture's client creates and calls every class
  for a in "$@"; do
    wine_run --$a frame_test.exe --gtest_filter='Creation.*:LateBinding.*' >"$build/views-$a.txt" 2>&1 ||
      fail "the $a client cannot use the component: $(grep -m3 -i 'fail' "$build/views-$a.txt")"
  done
}
client_refused() {  # client_refused ARCH: that architecture's client cannot create the classes
  ! wine_run --$1 frame_test.exe --gtest_filter='Creation.ByProgId*' >/dev/null 2>&1 ||
    fail "the $1 client still creates the classes after its DLL was unregistered"
}
# Every key of the component, in both registry views (the 64-bit view's export holds the 32-bit
# one under Wow6432Node): the classes, ProgIDs, library and interfaces.
guids="$(sed -n 's/.*uuid(\([0-9A-Fa-f-]*\)).*/\1/p' "$root/src/component/VantorSDK.idl" | paste -sd'|')"
no_keys_left() {
  rm -f "$build/views.reg"
  wine_run reg export HKCR 'Z:'"$build/views.reg" /reg:64 /y >/dev/null 2>&1 || fail "reg export failed"
  left=$(iconv -f UTF-16 -t UTF-8 "$build/views.reg" | grep -iE "^\[HKEY_CLASSES_ROOT\\.*(\{($guids)\}|VantorSDK\.)" | head -n 3)
  [ -z "$left" ] || fail "keys left after both were unregistered ($*): $left"
}

restore
clients_work x64 x86
for gone in x86 x64; do
  kept=x64
  [ $gone = x64 ] && kept=x86
  regsvr $gone /u || fail "regsvr32 /u of the $gone DLL failed"
  clients_work $kept
  client_refused $gone
  regsvr $gone || fail "regsvr32 of the $gone DLL failed"
  clients_work x64 x86
done
for first in x86 x64; do
  second=x64
  [ $first = x64 ] && second=x86
  regsvr $first /u && regsvr $second /u || fail "regsvr32 /u failed"
  no_keys_left "$first unregistered first"
  restore
done
clients_work x64 x86
echo "registration_views: ok"
