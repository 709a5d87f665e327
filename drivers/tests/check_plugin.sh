#!/bin/sh
# check_plugin.sh PLUGIN MAP: the plug-in needs no Qt, Qt backend or appcore library
# (the Qt-free views core only where a dialog is shown: camnet, bridgecam and
# the bridge library), and its defined dynamic symbols are exactly the globals of MAP.
set -eu
plugin=$1
map=$2
needed=$(readelf -d "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "needed: $needed"
case $(basename "$plugin") in
  camnet.so | bridgecam.so | libbridgeclr.so) allowed='^libviews_core\.so' ;;
  *) allowed='^$' ;;
esac
if echo "$needed" | grep -v "$allowed" | grep -Eiq 'qt|appcore|views'; then
  echo "FAIL: $plugin needs a Qt, Qt backend or appcore library" >&2
  exit 1
fi
want=$(sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' "$map" | sort)
have=$(nm -D --defined-only "$plugin" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
if [ "$want" != "$have" ]; then
  echo "FAIL: dynamic symbols differ from $map" >&2
  echo "$want" > /tmp/check_plugin_want.$$
  echo "$have" | diff /tmp/check_plugin_want.$$ - >&2 || true
  rm -f /tmp/check_plugin_want.$$
  exit 1
fi
echo "ok: $(echo "$have" | wc -l) symbols"
