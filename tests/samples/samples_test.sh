#!/bin/sh
# The SDK archive's first programs, each taken from the unpacked archive and built, run or checked
# there with the archive's own paths only (include/, examples/, VantorSDK.tlb):
#   samples_test.sh names <dist dir>   the names that the VB6, VBA, VBScript and C# samples use,
#                                      the C headers' event DISPIDs and the VB6 project's reference,
#                                      against the archive's type library (a wrong name fails:
#                                      shown on the fixtures); the C# sample compiled with mcs; the
#                                      first programs of docs/api.md checked the same way and found
#                                      line by line in their samples; docs/api.md's rows of every
#                                      class, member and event with its DISPID
#   samples_test.sh x64|x86 <dist dir> the C++ and C samples built with that architecture's
#                                      compilers and run in the suite's prefix (enroll, identify,
#                                      picture), twice on one SQLite file; the VBScript sample run
#                                      by that architecture's cscript, up to its first capture
#                                      (Wine's script hosts connect no events)
set -u
step=$1 dist=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
x64=${VANTOR_BUILD_X64:?}
fail() { echo "FAIL: $*"; exit 1; }
wine_run() { "$root/scripts/wine" "$@"; }
version=$(sed -n 's/^VERSION=//p' "$x64/packaging/settings.txt")
zip=$dist/VantorSDK-SDK-$version.zip
[ -f "$zip" ] || fail "no SDK archive $zip"
work=$x64/tests/samples/$step
rm -rf "$work" && mkdir -p "$work" && unzip -q "$zip" -d "$work" || fail "unzip $zip"
sdk=$work/VantorSDK-SDK-$version
samples=$sdk/examples/samples
windows() { printf 'Z:%s' "$1" | tr / '\\'; }

if [ "$step" = names ]; then
  wine_run "$x64/bin/list_typelib.exe" "$(windows "$sdk/VantorSDK.tlb")" "$(windows "$work/typelib.tsv")" ||
    fail "list_typelib $sdk/VantorSDK.tlb"
  check() { python3 "$root/tests/samples/check_names.py" "$work/typelib.tsv" "$@"; }
  for folder in vb6 vba vbscript csharp; do
    ls "$samples/$folder"/* >/dev/null 2>&1 || fail "the archive has no $folder sample"
    check "$samples/$folder"/* || fail "names of the $folder sample"
  done
  check "$samples/vantor_events.h" || fail "the event DISPIDs of vantor_events.h"
  # A wrong name fails: each fixture's lines marked "wrong", and only those, are reported.
  for fixture in "$root"/tests/samples/fixtures/*; do
    reported=$(check "$fixture" | sed 's/^[^:]*:\([0-9]*\):.*/\1/' | sort -n -u | tr '\n' ' ')
    marked=$(grep -n 'wrong[:_]' "$fixture" | cut -d: -f1 | sort -n | tr '\n' ' ')
    [ -n "$marked" ] && [ "$reported" = "$marked" ] ||
      fail "$(basename "$fixture"): lines $reported reported, the wrong ones are $marked"
  done
  # The first programs of the API reference: their names, and each the core of its sample.
  check --doc "$root/docs/api.md" "$samples" || fail "the first programs of docs/api.md"
  # The API reference: a row for every class, member and event of the library, with its DISPID.
  check --reference "$root/docs/api.md" || fail "the classes, members and events of docs/api.md"
  # C#, late bound: compiled for both architectures (no .NET runtime runs it here).
  for platform in x86 x64; do
    mcs -nologo -warnaserror+ -platform:$platform -r:Microsoft.CSharp.dll -out:"$work/FirstProgram-$platform.exe" \
      "$samples/csharp/FirstProgram.cs" || fail "the C# sample does not compile ($platform)"
  done
  echo "sample names: ok"
  exit 0
fi

arch=$step
case $arch in x64) prefix=x86_64-w64-mingw32 ;; x86) prefix=i686-w64-mingw32 ;; *) fail "unknown step $arch" ;; esac
# Built as the archive's examples/README.md says, from its include/ and examples/ alone.
build() { # build OUTPUT SOURCE COMPILER FLAGS...
  out=$1 source=$2 compiler=$3
  shift 3
  $prefix-$compiler "$@" -municode -DUNICODE -D_UNICODE -I"$sdk/include" -I"$samples" -I"$sdk/examples" \
    -o "$work/$out" "$source" "$sdk/include/VantorSDK_i.c" -lole32 -loleaut32 -luuid -static ||
    fail "$source does not build ($arch)"
}
build create_table.exe "$sdk/examples/create_table.cpp" g++-posix -std=c++20 -fpermissive -w
build first_program.exe "$samples/cpp/first_program.cpp" g++-posix -std=c++17 -Wall -Wextra -Werror
build first_program_c.exe "$samples/c/first_program.c" gcc -std=c11 -Wall -Wextra -Werror

# A drive-letter path, as a user writes it: the ADO stand-in hands the SQLite driver its host path.
db=$(windows "$work/fingers.db")
connection="Driver=SQLite3;Database=$db"
wine_run "$work/create_table.exe" "$connection" >/dev/null || fail "create_table $connection"
[ -f "$work/fingers.db" ] || fail "the table's file is not at $work/fingers.db"
run() { # run PROGRAM PICTURE REGISTRATION-STATUS
  rm -f "$work/$2"
  output=$(wine_run "$work/$1" "$connection" "$(windows "$work/$2")" 2>&1)
  status=$?
  printf '%s\n' "$output"
  [ $status = 0 ] || fail "$1 exited with $status"
  for line in "SDKVersion: Vantor SDK" "DeviceExist: 1" "ActiveConnection: 0" "FPRegistrationStatus: $3" \
    "FPVerificationID: sample person, 6" "FPVerificationStatus: v_OK" "FPImage: Fi_OK"; do
    printf '%s\n' "$output" | grep -q -F "$line" || fail "$1 did not print: $line"
  done
  [ "$(head -c 2 "$work/$2")" = BM ] || fail "$1 wrote no bitmap to $work/$2"
}
run first_program.exe cpp.bmp r_OK
printf '%s\n' "$output" | grep -q -F "FPRegistrationImage: 4" || fail "first_program reported no fourth sample"
run first_program_c.exe c.bmp r_FpIdAlreadyExist
[ "$(sqlite3 "$work/fingers.db" "SELECT count(*) FROM Fingerprint_T WHERE ID = 'sample person' AND Finger = 6")" = 1 ] ||
  fail "not one row of the sample person"

# VBScript, by this architecture's cscript: up to the first capture.
output=$(wine_run --$arch cscript //nologo "$(windows "$samples/vbscript/first_program.vbs")" "$connection" 2>&1)
status=$?
printf '%s\n' "$output"
[ $status = 2 ] || fail "first_program.vbs exited with $status, 2 expected (no events under Wine's cscript)"
for line in "SDKVersion: Vantor SDK" "DeviceExist: 1" "ActiveConnection: 0" "does not connect events (error 445)"; do
  printf '%s\n' "$output" | grep -q -F "$line" || fail "first_program.vbs did not print: $line"
done
echo "samples $arch: ok"
