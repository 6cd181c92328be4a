#!/bin/sh
# The runtime installers, the SDK archive and registration-free activation, each architecture in
# a fresh Wine prefix of its own (never the suite's shared prefix):
#   installer_test.sh dist <dist dir>    scripts/package twice: at 2.0.8 and as built
#   installer_test.sh x64 <dist dir>     a WoW64 prefix: the x64 package, 32- and 64-bit clients
#   installer_test.sh x86 <dist dir>     a 32-bit prefix (WINEARCH=win32): the x86 package
# In each prefix: only the stand-ins are registered; the regfree client runs beside the SDK's DLL
# and manifest, and leaves no key of the component; then the 2.0.8 package is installed, the
# current one over it and once more (one product and one registration left, the files in place), clients enroll and identify on
# one SQLite file, a C client built from the SDK archive alone runs, and uninstalling leaves no
# file and no key of the component; in the WoW64 prefix the x86 package also installs beside the
# x64 one, and removing it leaves their shared 32-bit DLL to the x64 package.
set -u
step=$1 dist=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
x64=${VANTOR_BUILD_X64:?}
x86=${VANTOR_BUILD_X86:-${VANTOR_BUILD_X86_DEFAULT:?}}
export VANTOR_BUILD_X64=$x64 VANTOR_BUILD_X86=$x86
fail() { status=$?; echo "FAIL: $* (exit status $status)"; exit 1; }
setting() { sed -n "s/^$1=//p" "$x64/packaging/settings.txt"; }
version=$(setting VERSION) msi_version=$(setting INSTALLER_VERSION)

if [ "$step" = dist ]; then
  rm -rf "$dist"
  "$root/scripts/package" --no-build --dist "$dist" --version 2.0.8 || fail "scripts/package --version 2.0.8"
  "$root/scripts/package" --no-build --dist "$dist" || fail "scripts/package"
  # Product, version, company and support address come from the build settings.
  for arch in x86 x64; do
    properties=$(msiinfo export "$dist/VantorSDK-$msi_version-$arch.msi" Property | tr -d "\r") ||
      fail "msiinfo export Property"
    for expected in "Manufacturer	$(setting COMPANY)" "ProductVersion	$msi_version" \
      "ProductName	$(setting PRODUCT) runtime ($arch)" "ARPCONTACT	$(setting SUPPORT)"; do
      printf '%s\n' "$properties" | grep -q -x -F "$expected" || fail "the $arch package has no property $expected"
    done
  done
  zip=$dist/VantorSDK-SDK-$version.zip
  ! unzip -Z1 "$zip" | grep -i -E 'licen[cs]e|copying' || fail "the SDK archive holds a licence file"
  notice=$(unzip -p "$zip" "VantorSDK-SDK-$version/NOTICE.txt")
  for expected in "$(setting PRODUCT) $version" "$(setting COMPANY)" "$(setting SUPPORT)"; do
    printf '%s\n' "$notice" | grep -q -F "$expected" || fail "NOTICE.txt does not name $expected"
  done
  # Every first program of examples/samples is in the archive, VB6's and VBA's with Windows line ends.
  listing=$(unzip -Z1 "$zip")
  for f in $(cd "$root" && git ls-files examples/samples); do
    printf '%s\n' "$listing" | grep -q -x -F "VantorSDK-SDK-$version/$f" || fail "the SDK archive has no $f"
    case $f in
      *.frm | *.bas | *.cls | *.vbp)
        [ "$(unzip -p "$zip" "VantorSDK-SDK-$version/$f" | tr -d -c '\n' | wc -c)" = \
          "$(unzip -p "$zip" "VantorSDK-SDK-$version/$f" | grep -c "$(printf '\r')\$")" ] || fail "$f has a line without CR LF"
        ;;
    esac
  done
  # The reference's own links lead to its headings.
  unzip -p "$zip" "VantorSDK-SDK-$version/docs/api.html" >"$dist/api.html"
  for anchor in $(grep -o 'href="#[^"]*"' "$dist/api.html" | sed 's/href="#//; s/"$//' | sort -u); do
    grep -q "id=\"$anchor\"" "$dist/api.html" || fail "api.html links to #$anchor, which no heading has"
  done
  rm -f "$dist/api.html"
  echo "dist: ok"
  exit 0
fi

arch=$step
support=$(setting SUPPORT)
new_msi=$dist/VantorSDK-$msi_version-$arch.msi old_msi=$dist/VantorSDK-2.0.8-$arch.msi
[ -f "$new_msi" ] && [ -f "$old_msi" ] || fail "the packages are not in $dist"
work=$x64/tests/packaging/$arch
rm -rf "$work" && mkdir -p "$work"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ODBCSYSINI=$work/odbc
mkdir -p "$work/odbc"
sed 's/^CommLog=.*/CommLog=0/' /etc/odbcinst.ini >"$work/odbc/odbcinst.ini"
: >"$work/odbc/odbc.ini"
if [ "$arch" = x64 ]; then export WINEARCH=win64; else export WINEARCH=win32; fi
# run32/run64 PROGRAM ARGS: a program of that bitness (a 64-bit one only in the WoW64 prefix).
run64() { WINELOADER=/usr/lib/wine/wine64 /usr/lib/wine/wine64 "$@"; }
run32() { WINELOADER=/usr/lib/wine/wine /usr/lib/wine/wine "$@"; }
native=run64
[ "$arch" = x64 ] || native=run32
flush() { wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; }
trap 'wineserver -k 2>/dev/null' EXIT
$native wineboot --init </dev/null >/dev/null 2>&1
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
$native cmd /c exit </dev/null >/dev/null 2>&1
[ "$arch" = x86 ] || [ -d "$WINEPREFIX/drive_c/windows/syswow64" ] || fail "the x64 prefix has no 32-bit side"

# The stand-ins, registered on their own: each architecture's with that architecture's regsvr32.
register() { # register run32|run64 TREE
  for dll in ReaderSim.dll AdoOdbc.dll; do
    $1 regsvr32 /s "$2/bin/$dll" </dev/null >/dev/null 2>&1 || fail "regsvr32 $2/bin/$dll"
  done
}
register run32 "$x86"
[ "$arch" = x86 ] || register run64 "$x64"

# What identifies the component in a registry file: its GUIDs, ProgIDs, file and product names.
awk -F'\t' '{ split($1, key, "\\"); print (key[1] ~ /^(CLSID|Interface|Typelib)$/) ? key[2] : key[1] }' \
  "$x64/packaging/registration.tsv" | sort -u >"$work/identifiers"
printf '%s\n' VantorSDK.dll "Vantor SDK" >>"$work/identifiers"
component_keys() { # prints the registry lines of the prefix that name the component
  flush
  grep -i -F -f "$work/identifiers" "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg"
  wineserver -p </dev/null >/dev/null 2>&1
}
no_component_keys() {
  keys=$(component_keys)
  [ -z "$keys" ] || fail "$1: the prefix holds keys of the component: $(printf '%s\n' "$keys" | head -5)"
}
no_component_keys "before anything"

# The stand-ins are in neither the installer nor the SDK: no file, and none of their keys.
for msi in "$new_msi" "$old_msi"; do
  files=$(msiextract -l "$msi") || fail "msiextract -l $msi"
  [ "$(printf '%s\n' "$files" | sed 's|.*[\\/]||' | sort -u)" = VantorSDK.dll ] || fail "$msi holds files other than VantorSDK.dll: $files"
  msiinfo export "$msi" Registry >"$work/registry.idt" || fail "msiinfo export Registry"
  for dll in ReaderSim.dll AdoOdbc.dll; do
    run32 "$x86/bin/harvest_registration.exe" "$x86/bin/$dll" "$work/stand-in.tsv" || fail "harvest $dll"
    cut -f1 "$work/stand-in.tsv" | sort -u >"$work/stand-in.keys"
    cut -f3 "$work/registry.idt" | grep -i -x -F -f "$work/stand-in.keys" &&
      fail "$msi writes a key of the stand-in $dll"
  done
done
sdk_zip=$dist/VantorSDK-SDK-$version.zip
unzip -Z1 "$sdk_zip" | grep -i -E 'readersim|adoodbc' && fail "the SDK archive holds a stand-in's file"

# Registration-free: the SDK's own DLL and manifest beside the client, nothing registered.
rm -rf "$work/sdk" && mkdir -p "$work/sdk" && unzip -q "$sdk_zip" -d "$work/sdk" || fail "unzip the SDK"
sdk=$work/sdk/VantorSDK-SDK-$version
# The TypeLib and Interface keys of the component removed in each registry view, by one import of
# "[-key]" lines (a key and its subkeys) with that view's regedit; the caller checks the result.
{
  echo REGEDIT4
  awk -F'\t' '{ split($1, k, "\\") } k[1] ~ /^(Typelib|Interface)$/ { print "[-HKEY_CLASSES_ROOT\\" k[1] "\\" k[2] "]" }' \
    "$x64/packaging/registration.tsv" | sort -u
} >"$work/forget.reg"
forget_type_library() {
  for r in run32 run64; do
    [ $r = run32 ] || [ "$arch" = x64 ] || continue
    $r regedit /s "Z:$(printf '%s' "$work/forget.reg" | tr / '\\')" </dev/null >/dev/null 2>&1
  done
}
regfree() { # regfree run32|run64 TREE ARCH
  app=$work/regfree-$3
  mkdir -p "$app"
  cp "$2/bin/regfree_client.exe" "$sdk/bin/$3/VantorSDK.dll" "$sdk/bin/$3/VantorSDK.manifest" "$app/"
  $1 "$2/bin/example_create_table.exe" "Driver=SQLite3;Database=$app/fingers.db" >/dev/null 2>&1 || fail "create_table ($3)"
  $1 "$app/regfree_client.exe" "$app/fingers.db" "regfree $3" || fail "the registration-free client ($3)"
  no_component_keys "after the registration-free client ($3)"
  $1 "$app/regfree_client.exe" --other-apartment || fail "the registration-free client, another apartment ($3)"
  # Known fault of Wine 8: its type-library marshaller loads the library by the bare file name that
  # the manifest gives, and LoadTypeLib registers a library named without a full path; so the
  # first call from another apartment registers the type library (TypeLib and Interface keys,
  # never CLSID or ProgID). Tolerated unless VANTOR_RUN_KNOWN_FAULTS=1; then removed.
  keys=$(component_keys)
  if [ "${VANTOR_RUN_KNOWN_FAULTS:-0}" != 1 ]; then
    keys=$(printf '%s\n' "$keys" | sed 's/^[^:]*://' |
      grep -v -E '^\[Software\\\\Classes\\\\(Wow6432Node\\\\)?(Typelib|Interface)\\\\|^@="\{|^@=".*regfree-'"$3"'\\\\VantorSDK\.dll"$')
  fi
  [ -z "$keys" ] || fail "after a call from another apartment ($3), keys of the component: $(printf '%s\n' "$keys" | head -5)"
  # Seen under load, once in some hundred runs: a key still there after its removal (the removing
  # process did not run); the cleaning of Wine's keys is then made once more, and checked again.
  forget_type_library
  if [ -n "$(component_keys)" ]; then
    echo "note: keys of the type library left after their removal; removed once more" >&2
    forget_type_library
  fi
  no_component_keys "after removing what Wine registered"
  rm -rf "$app"
}
regfree $native "$( [ "$arch" = x64 ] && echo "$x64" || echo "$x86")" "$arch"

# The installer: the earlier version, then the current one over it.
# msiexec runs none of the component's code (the packages have no custom actions; registration
# comes from their tables), and Windows Installer rolls back what it leaves half done. Wine's
# msiexec now and then fails to run at all under load (seen about once in 1,000 runs: its loader
# could not start msiexec.exe, "ShellExecuteEx failed: Internal error", or exit status 1 with
# nothing printed), and runs well the next time. Exit status 1 is no verdict of Windows Installer
# (its own are 0, 3010 and the 16xx errors): such a run is reported and made once more, and the
# steps that follow check what the second one left.
msi() {
  $native msiexec "$@" </dev/null >"$work/msiexec.out" 2>&1
  status=$?
  cat "$work/msiexec.out"
  [ $status = 1 ] || return $status
  echo "note: msiexec $* did not run (exit status 1); once more" >&2
  $native msiexec "$@" </dev/null
}
msi /i "$old_msi" /qn || fail "msiexec /i $old_msi"
msi /i "$new_msi" /qn || fail "msiexec /i $new_msi (the upgrade)"
msi /i "$new_msi" /qn || fail "msiexec /i $new_msi again (the same product: nothing to do)"
common32="$WINEPREFIX/drive_c/Program Files/Common Files"
[ "$arch" = x86 ] || common32="$WINEPREFIX/drive_c/Program Files (x86)/Common Files"
installed32="$common32/Vantor SDK/VantorSDK.dll"
cmp -s "$installed32" "$x86/bin/VantorSDK.dll" || fail "the 32-bit DLL is not installed"
if [ "$arch" = x64 ]; then
  installed64="$WINEPREFIX/drive_c/Program Files/Common Files/Vantor SDK/VantorSDK.dll"
  cmp -s "$installed64" "$x64/bin/VantorSDK.dll" || fail "the 64-bit DLL is not installed"
fi
component_keys >"$work/installed.reg"
# The versions of the installed products of ours, from their uninstall entries: one, the new one.
products=$(awk '/^\[/ { section = $0 } /^"DisplayName"="Vantor SDK runtime/ && section ~ /Uninstall/ { ours[section] = 1 }
  /^"DisplayVersion"=/ { version[section] = $0 } END { for (s in ours) print version[s] }' "$WINEPREFIX/system.reg")
[ "$products" = "\"DisplayVersion\"=\"$msi_version\"" ] || fail "after the upgrade, installed: $products"
clsid=$(awk -F'\t' '$1 ~ /^CLSID\\[^\\]*$/ { sub(/^CLSID\\/, "", $1); print $1; exit }' "$x64/packaging/registration.tsv")
views=1 && [ "$arch" = x86 ] || views=2
[ "$(grep -c -i -F "CLSID\\\\$clsid\\\\InprocServer32]" "$work/installed.reg")" = $views ] ||
  fail "not one registration of $clsid in each registry view"

# Clients of both bitnesses on one SQLite file: each enrolls, the other identifies.
db=$work/fingers.db
$native "$( [ "$arch" = x64 ] && echo "$x64" || echo "$x86")/bin/example_create_table.exe" "Driver=SQLite3;Database=$db" >/dev/null 2>&1 ||
  fail "create_table"
client() { # client run32|run64 TREE PROGRAM ARGS
  runner=$1 tree=$2 program=$3
  shift 3
  out=$($runner "$tree/bin/$program.exe" "$@" 2>&1) || fail "$program $* ($runner): $out"
}
client run32 "$x86" example_enroll "$db" "person x86"
if [ "$arch" = x64 ]; then
  client run64 "$x64" example_identify "$db" "person x86"
  client run64 "$x64" example_enroll "$db" "person x64"
  client run32 "$x86" example_identify "$db" "person x64"
else
  client run32 "$x86" example_identify "$db" "person x86"
fi

# A C client built from the SDK archive alone.
sdk_client() { # sdk_client run32|run64 COMPILER-PREFIX
  exe=$work/sdk_client-$2.exe
  $2-gcc -std=c11 -Wall -Werror -DUNICODE -D_UNICODE -I"$sdk/include" -o "$exe" "$(dirname "$0")/sdk_client.c" \
    "$sdk/include/VantorSDK_i.c" -lole32 -loleaut32 -luuid || fail "the SDK's C client does not compile ($2)"
  out=$($1 "$exe" 2>&1) || fail "the SDK's C client ($2): $out"
  printf '%s\n' "$out" | grep -q -F "SDKSupport: $support" || fail "the SDK's C client ($2) printed: $out"
}
sdk_client run32 i686-w64-mingw32
[ "$arch" = x86 ] || sdk_client run64 x86_64-w64-mingw32

# Uninstalling leaves no file and no key of the component.
msi /x "$new_msi" /qn || fail "msiexec /x $new_msi"
left=$(find "$WINEPREFIX/drive_c" -iname '*vantor*')
[ -z "$left" ] || fail "uninstalling left: $left"
no_component_keys "after uninstalling"

# On 64-bit Windows the x86 package installs too, and shares its 32-bit DLL with the x64 package:
# removing one package leaves the DLL to the other.
if [ "$arch" = x64 ]; then
  x86_msi=$dist/VantorSDK-$msi_version-x86.msi
  msi /i "$x86_msi" /qn || fail "msiexec /i $x86_msi on 64-bit Windows"
  msi /i "$new_msi" /qn || fail "msiexec /i $new_msi beside the x86 package"
  msi /x "$x86_msi" /qn || fail "msiexec /x $x86_msi"
  cmp -s "$installed32" "$x86/bin/VantorSDK.dll" || fail "removing the x86 package took the x64 package's 32-bit DLL"
  sdk_client run32 i686-w64-mingw32
  msi /x "$new_msi" /qn || fail "msiexec /x $new_msi after the x86 package"
  left=$(find "$WINEPREFIX/drive_c" -iname '*vantor*')
  [ -z "$left" ] || fail "uninstalling both packages left: $left"
  no_component_keys "after uninstalling both packages"
fi
echo "packaging $arch: ok"
