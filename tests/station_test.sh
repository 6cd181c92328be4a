#!/bin/sh
# The enrollment station on a virtual X display, checked on screenshots.
# 1. With the simulated reader: the station enrolls and identifies one finger by itself (--auto);
#    after the identification the picture area must show the latest sample that the library
#    wrote (the screen's pixels equal the picture file's, and they are a fingerprint, not an empty
#    area), and the "Present finger (simulated reader)" button is there.
# 2. With the reader stand-in unloadable (as on a machine without the reader SDK): the station
#    still opens, reports that it cannot work, and shows no simulated reader button.
# The screenshots stay in the build tree: <build>/station-screenshot.png and
# <build>/station-screenshot-no-reader.png.
#   station_test.sh <source dir> <build dir>
set -u
root=$1 build=$2
dir=$build/station-test
fail() { echo "FAIL: $*"; exit 1; }
for tool in xvfb-run xauth xwd convert compare; do
  command -v $tool >/dev/null || fail "$tool is missing (scripts/bootstrap installs xvfb, xauth, x11-apps, imagemagick)"
done
rm -rf "$dir" && mkdir -p "$dir"
db="Driver=SQLite3;Database=$dir/station.db"
"$root/scripts/wine" example_create_table.exe "$db" >/dev/null || fail "the table cannot be made"

# run_station <screenshot> [DLL overrides]: the station on its own display, in a desktop of its
# own (the tests' wineserver was started without a display; a named desktop gets its own display
# driver); the screenshot once it has printed its line. Sets $line.
run_station() {
  shot=$1 overrides=${2:-mscoree,mshtml=}
  rm -f "$shot" "$dir/station.txt"
  cat >"$dir/on-display.sh" <<INNER
WINEDLLOVERRIDES="$overrides" "$root/scripts/wine" explorer /desktop=station-test-${VANTOR_ARCH:-x64},1024x768 \
  "$build/bin/vantor_station.exe" --auto --hold 2000 --db "$db" --pictures "$dir" >"$dir/station.txt" 2>&1 &
station=\$!
for i in \$(seq 1 150); do grep -q '^station:' "$dir/station.txt" && break; sleep 0.2; done
sleep 0.3
xwd -root -silent | convert xwd:- "$shot"
wait \$station
INNER
  timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" sh "$dir/on-display.sh" || fail "the display run failed"
  cat "$dir/station.txt"
  line=$(grep '^station:' "$dir/station.txt") || fail "the station printed no outcome"
  [ -s "$shot" ] || fail "no screenshot"
  echo "screenshot: $shot"
}

# gray <screenshot> W H X Y: the mean, standard deviation and range (brightest less darkest) of
# that area's grey levels, each 0 to 1.
gray() {
  convert "$1" -crop "${2}x${3}+${4}+${5}" +repage -colorspace Gray \
    -format '%[fx:mean] %[fx:standard_deviation] %[fx:maxima-minima]' info:
}

shot=$build/station-screenshot.png
run_station "$shot"
set -- $(echo "$line" | tr -d ,)  # station: r_OK v_OK, picture X Y W H, present X Y W H
[ "$2 $3" = "r_OK v_OK" ] || fail "the station reported $2 $3"
x=$5 y=$6 w=$7 h=$8
stats=$(gray "$shot" $w $h $x $y)
echo "picture area ${w}x${h}+${x}+${y}: mean and standard deviation $stats"
echo "$stats" | awk '{ exit !($1 > 0.2 && $1 < 0.95 && $2 > 0.15) }' || fail "the picture area shows no fingerprint"
picture=$dir/vantor-station-identify.bmp
[ -s "$picture" ] || fail "the library wrote no identification picture"
convert "$shot" -crop "${w}x${h}+${x}+${y}" +repage "$dir/area.png"
difference=$(compare -metric RMSE "$dir/area.png" "$picture" null: 2>&1 | sed 's/.*(\(.*\)).*/\1/')
echo "picture area against $picture: normalized RMSE $difference"
echo "$difference" | awk '{ exit !($1 < 0.05) }' || fail "the picture area does not show the latest sample"
button=$(gray "$shot" ${12} ${13} ${10} ${11})
echo "simulated reader button: $button"
echo "$button" | awk '{ exit !($3 > 0.3) }' || fail "no simulated reader button"

shot=$build/station-screenshot-no-reader.png
run_station "$shot" "mscoree,mshtml=;readersim=d"
set -- $(echo "$line" | tr -d ,)  # station: (no status) (no status), picture ..., present X Y W H
[ "$2" = "(no" ] || fail "without the reader stand-in the station reported $line"
slot=$(gray "$shot" ${14} ${15} ${12} ${13})
echo "where the simulated reader button would be: $slot"
echo "$slot" | awk '{ exit !($3 < 0.05) }' || fail "the simulated reader button is shown without the reader stand-in"
echo "station_test: ok"
