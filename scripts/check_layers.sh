#!/usr/bin/env bash
# Fails when a lower floor reaches into a higher one. The floors, lowest first:
#   platform < formats_ext < imaging < (editing, publishing) < widgets
#   < (editing/forms, publishing/forms) < shell < app
# Folders on one floor do not include each other. Also:
# - a codec includes the load/save switch (imaging/ImageIO.h), which sits above every codec;
# - widgets/ includes the editing or publishing engines;
# - code below widgets/ uses Qt Widgets or QPixmap.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
status=0
report() { echo "layer check: $1"; printf '%s\n' "$2" | sed 's/^/  /'; status=1; }

# Floor of a file or an include path, by its folder.
floor() {
  case "$1" in
    platform/*) echo 0 ;;
    formats_ext/*) echo 1 ;;
    imaging/*) echo 2 ;;
    editing/forms/*|publishing/forms/*) echo 5 ;;
    editing/*|publishing/*) echo 3 ;;
    widgets/*) echo 4 ;;
    shell/*) echo 6 ;;
    app/*) echo 7 ;;
    *) echo - ;;
  esac
}
# The library a path belongs to: its floor's folder (forms folders stand alone).
library() {
  case "$1" in
    editing/forms/*|publishing/forms/*) echo "${1%%/forms/*}/forms" ;;
    *) echo "${1%%/*}" ;;
  esac
}

hits=""
while IFS= read -r line; do
  file="${line%%:*}"
  inc=$(sed -E 's/.*#include +"([^"]+)".*/\1/' <<<"$line")
  ff=$(floor "$file"); fi=$(floor "$inc")
  [ "$fi" = - ] && continue
  if [ "$fi" -gt "$ff" ] || { [ "$fi" -eq "$ff" ] && [ "$(library "$inc")" != "$(library "$file")" ]; }; then
    hits+="$line"$'\n'
  fi
done < <(grep -rnE '#include +"[a-z_]+/' platform formats_ext imaging editing publishing widgets shell app \
  --include='*.h' --include='*.cpp')
[ -n "$hits" ] && report "an include runs upward or sideways" "${hits%$'\n'}"

# The widgets stand on platform/ and imaging/ alone: the engines above imaging/ are the dialogs' business.
hits=$(grep -rnE '#include +"(editing|publishing)/' widgets --include='*.h' --include='*.cpp' || true)
[ -n "$hits" ] && report "widgets/ includes an editing or publishing engine" "$hits"

hits=$(grep -rnE '#include +"imaging/ImageIO\.h"' imaging formats_ext --include='*.h' --include='*.cpp' \
  | grep -vE '^imaging/(ImageIO|ImageIOBitmap32)\.(h|cpp):' || true)
[ -n "$hits" ] && report "a codec includes the load/save switch imaging/ImageIO.h" "$hits"

qtinc=$(qmake6 -query QT_INSTALL_HEADERS 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt6)
widgets=$(ls "$qtinc/QtWidgets" 2>/dev/null | grep -v '\.h$' | paste -sd'|')
pattern='#include +<(QtWidgets/[^>]*|QPixmap|QtGui/QPixmap'"${widgets:+|$widgets}"')>'
hits=$(grep -rnE "$pattern" platform imaging formats_ext editing publishing --include='*.h' --include='*.cpp' \
  | grep -vE '^(editing|publishing)/forms/' || true)
[ -n "$hits" ] && report "code below widgets/ uses Qt Widgets or QPixmap" "$hits"

[ $status -eq 0 ] && echo "layer check: clean"
exit $status
