#!/bin/sh
# The enrollment station on a virtual X display: it enrolls and identifies one finger by itself
# (--auto), a screenshot is taken after the identification, and the picture area must show the
# latest sample that the library wrote: the screen's pixels equal the picture file's, and they
# are a fingerprint (ridges against valleys), not an empty area.
# The screenshot stays in the build tree: <build>/station-screenshot.png.
#   station_test.sh <source dir> <build dir>
set -u
root=$1 build=$2
dir=$build/station-test
shot=$build/station-screenshot.png
export VANTOR_BUILD=$build
fail() { echo "FAIL: $*"; exit 1; }
for tool in xvfb-run xauth xwd convert; do
  command -v $tool >/dev/null || fail "$tool is missing (scripts/bootstrap installs xvfb, xauth, x11-apps, imagemagick)"
done
rm -rf "$dir" "$shot" && mkdir -p "$dir"
db="Driver=SQLite3;Database=$dir/station.db"
"$root/scripts/wine" example_create_table.exe "$db" >/dev/null || fail "the table cannot be made"

# On the display: the station in a desktop of its own (the tests' wineserver was started without
# a display; a named desktop gets its own display driver), then the screenshot once it is done.
cat >"$dir/on-display.sh" <<INNER
"$root/scripts/wine" explorer /desktop=station-test,1024x768 "$build/bin/vantor_station.exe" \
  --auto --hold 3000 --db "$db" --pictures "$dir" >"$dir/station.txt" 2>&1 &
station=\$!
for i in \$(seq 1 150); do grep -q '^station:' "$dir/station.txt" && break; sleep 0.2; done
sleep 0.3
xwd -root -silent | convert xwd:- "$shot"
wait \$station
INNER
timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" sh "$dir/on-display.sh" || fail "the display run failed"
cat "$dir/station.txt"
line=$(grep '^station:' "$dir/station.txt") || fail "the station did not finish its enrollment and identification"
[ -s "$shot" ] || fail "no screenshot"
echo "screenshot: $shot"
set -- $line  # station: r_OK v_OK, picture X Y W H
[ "$2 $3" = "r_OK v_OK," ] || fail "the station reported $2 $3"
x=$5 y=$6 w=$7 h=$8
stats=$(convert "$shot" -crop "${w}x${h}+${x}+${y}" +repage -colorspace Gray -format '%[fx:mean] %[fx:standard_deviation]' info:)
echo "picture area ${w}x${h}+${x}+${y}: mean and standard deviation $stats"
echo "$stats" | awk '{ exit !($1 > 0.2 && $1 < 0.95 && $2 > 0.15) }' || fail "the picture area shows no fingerprint"
picture=$dir/vantor-station-identify.bmp
[ -s "$picture" ] || fail "the library wrote no identification picture"
convert "$shot" -crop "${w}x${h}+${x}+${y}" +repage "$dir/area.png"
difference=$(compare -metric RMSE "$dir/area.png" "$picture" null: 2>&1 | sed 's/.*(\(.*\)).*/\1/')
echo "picture area against $picture: normalized RMSE $difference"
echo "$difference" | awk '{ exit !($1 < 0.05) }' || fail "the picture area does not show the latest sample"
echo "station_test: ok"
