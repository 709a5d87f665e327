#!/bin/sh
# check_modules_rejects.sh SOURCE_DIR
# The module check on copies of appcore, each changed in one way a newcomer
# might: every change but none must fail, naming the file and what it broke.
set -eu
src=$1
checker=$src/cmake/check_modules.py
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavo_structure_XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail=0

# case NAME EXPECT(pass|fail) MESSAGE-PATTERN CHANGE...
case_() {
  name=$1 expect=$2 pattern=$3
  shift 3
  rm -rf "$tmp/appcore"
  cp -r "$src/appcore" "$tmp/appcore"
  (cd "$tmp/appcore" && eval "$@")
  if python3 "$checker" "$tmp/appcore" >"$tmp/out" 2>&1; then got=pass; else got=fail; fi
  if [ "$got" != "$expect" ]; then
    echo "FAIL: $name: the check says $got, expected $expect" >&2
    sed 's/^/  /' "$tmp/out" >&2
    fail=1
  elif [ -n "$pattern" ] && ! grep -q -- "$pattern" "$tmp/out"; then
    echo "FAIL: $name: no line matching '$pattern'" >&2
    sed 's/^/  /' "$tmp/out" >&2
    fail=1
  else
    echo "ok: $name"
  fi
}

case_ "the tree as it stands" pass "" true
case_ "image includes the camera's header" fail \
  'image/src/pixels.cpp:[0-9]*: includes camera/imager.h of camera, which image may not use' \
  'echo "#include \"camera/imager.h\"" >>image/src/pixels.cpp'
case_ "a public header reaches up" fail \
  'fits/include/fits/coords.h:[0-9]*: includes image/pixels.h of image' \
  'echo "#include \"image/pixels.h\"" >>fits/include/fits/coords.h'
case_ "a test reaches another module's fixture" fail \
  'image/tests/test_fits.cpp:[0-9]*: includes ../../camera/tests/camtest.h of camera, which image tests may not use' \
  'echo "#include \"../../camera/tests/camtest.h\"" >>image/tests/test_fits.cpp'
case_ "a list that makes a cycle" fail \
  'shell uses image, which is not a module above it' \
  'sed -i "s/^module shell  *appcore  *sets\$/module shell appcore sets image/" modules.txt'
case_ "an upward call without its exception" fail \
  'tools/src/batchcal.cpp:[0-9]*: includes camera/newpixels.h of camera' \
  'sed -i "/^upward tools\/src\/batchcal.cpp/d" modules.txt'
case_ "an exception nobody makes any more" fail \
  'no longer includes camera/newpixels.h: drop the exception' \
  'sed -i "/camera\/newpixels.h/d" tools/src/batchcal.cpp'
case_ "a folder missing from the list" fail \
  'appcore/newtool: a module folder missing from modules.txt' \
  'mkdir -p newtool/src && echo "int x;" >newtool/src/x.cpp'
case_ "a header outside the module's root" fail \
  'tools/include/qtool: the module.s headers belong under include/tools/' \
  'mkdir -p tools/include/qtool && echo "#pragma once" >tools/include/qtool/x.h'
exit $fail
