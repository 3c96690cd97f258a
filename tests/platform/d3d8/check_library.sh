#!/usr/bin/env bash
# The runtime library exports Direct3DCreate8 and nothing else, and depends
# on neither Qt, X11 nor libGL (it reaches GL through its surface).
set -u
lib=$1
status=0
exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$exports" != "Direct3DCreate8 " ]; then
  echo "FAIL: $lib exports: $exports (expected only Direct3DCreate8)"
  status=1
fi
needed=$(readelf -d "$lib" | awk '/NEEDED/ {print $5}' | tr -d '[]' | tr '\n' ' ')
for bad in libQt libX11 libxcb libGL libEGL libOpenGL; do
  case " $needed" in
    *" $bad"*) echo "FAIL: $lib needs $bad ($needed)"; status=1 ;;
  esac
done
[ $status -eq 0 ] && echo "ok: $lib exports only Direct3DCreate8; needs: $needed"
exit $status
