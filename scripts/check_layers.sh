#!/usr/bin/env bash
# Fails when a lower layer reaches into a higher one:
# - platform/ includes the program's own folders; formats_ext/ includes imaging/ or above;
# - a codec includes the load/save switch (imaging/ImageIO.h), which sits above every codec;
# - core code (platform, imaging, formats_ext, editing, publishing; not their forms/) uses Qt Widgets or QPixmap.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
status=0
report() { echo "layer check: $1"; printf '%s\n' "$2" | sed 's/^/  /'; status=1; }

hits=$(grep -rnE '#include +"(imaging|formats_ext|shell|editing|publishing|app)/' platform --include='*.h' --include='*.cpp' || true)
[ -n "$hits" ] && report "platform/ includes a higher folder" "$hits"

hits=$(grep -rnE '#include +"(imaging|shell|editing|publishing|app)/' formats_ext --include='*.h' --include='*.cpp' || true)
[ -n "$hits" ] && report "formats_ext/ (below imaging/) includes a higher folder" "$hits"

hits=$(grep -rnE '#include +"imaging/ImageIO\.h"' imaging formats_ext --include='*.h' --include='*.cpp' \
  | grep -vE '^imaging/(ImageIO|ImageIOBitmap32)\.(h|cpp):' || true)
[ -n "$hits" ] && report "a codec includes the load/save switch imaging/ImageIO.h" "$hits"

qtinc=$(qmake6 -query QT_INSTALL_HEADERS 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt6)
widgets=$(ls "$qtinc/QtWidgets" 2>/dev/null | grep -v '\.h$' | paste -sd'|')
pattern='#include +<(QtWidgets/[^>]*|QPixmap|QtGui/QPixmap'"${widgets:+|$widgets}"')>'
hits=$(grep -rnE "$pattern" platform imaging formats_ext editing publishing --include='*.h' --include='*.cpp' \
  | grep -vE '^(editing|publishing)/forms/' || true)
[ -n "$hits" ] && report "core code uses Qt Widgets or QPixmap" "$hits"

[ $status -eq 0 ] && echo "layer check: clean"
exit $status
