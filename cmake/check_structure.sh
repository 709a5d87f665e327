#!/bin/sh
# check_structure.sh SOURCE_DIR LIBRARY...
# The layering the build relies on:
#  - inside appcore, every include is one the module lists allow
#    (appcore/modules.txt, checked by check_modules.py);
#  - below appcore (the folders in LOWER), no file includes a header of the
#    appcore library but sets/sets.h; the Qt-free libraries that live in
#    appcore's tree (qcom, qjson) are below it too;
#  - no shared library or plug-in among LIBRARY needs Qt or the Qt backend but
#    the backend itself and the test driver (programs and test programs do).
set -eu
src=$1
shift
LOWER="platform runlib basetools numwork textdoc sheetdoc tablegrid plusdraw drivers"
fail=0

python3 "$src/cmake/check_modules.py" "$src/appcore" || fail=1

# Headers of the appcore library, as they are included ("image/pixels.h").
headers=$(mktemp)
trap 'rm -f "$headers"' EXIT
for inc in "$src"/appcore/*/include "$src"/appcore/*/*/include; do
  [ -d "$inc" ] || continue
  case "$inc" in
  "$src"/appcore/sets/include | "$src"/appcore/web/json/include) continue ;;
  esac
  (cd "$inc" && find . -type f \( -name '*.h' -o -name '*.inc' \) | sed 's|^\./||')
done | grep -v '^serial/' | sort -u >"$headers"
echo "appcore headers: $(wc -l <"$headers")"

for dir in $LOWER; do
  [ -d "$src/$dir" ] || continue
  hits=$(find "$src/$dir" -type f \( -name '*.cpp' -o -name '*.c' -o -name '*.h' -o -name '*.inc' \) \
    -exec grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^>"]+[>"]' {} + |
    sed -E 's/^([^:]*:[0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\2 \1/' |
    awk -v list="$headers" 'BEGIN { while ((getline h < list) > 0) appcore[h] = 1 }
      $1 in appcore { print $2 ": " $1 }')
  if [ -n "$hits" ]; then
    echo "FAIL: an appcore header included below appcore:" >&2
    echo "$hits" | sed "s|^$src/||" >&2
    fail=1
  fi
done

for lib in "$@"; do
  case "$(basename "$lib")" in
  libviews_qt.so | libvtest.so) continue ;;
  esac
  if ! dyn=$(readelf -d "$lib" 2>&1); then
    echo "FAIL: cannot read $lib" >&2
    fail=1
    continue
  fi
  needed=$(echo "$dyn" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  bad=$(echo "$needed" | grep -E '^libQt|^libviews_qt\.' || true)
  if [ -n "$bad" ]; then
    echo "FAIL: $(basename "$lib") needs $(echo $bad)" >&2
    fail=1
  fi
done
echo "libraries checked: $#"
exit $fail
