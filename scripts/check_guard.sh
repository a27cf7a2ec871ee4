#!/usr/bin/env bash
# Fails when a handler of a window or dialog can let an exception into Qt's event loop, which Qt
# does not survive. In shell/, widgets/, editing/forms/ and publishing/forms/:
# - every connect( and QTimer::singleShot( is Guard::Connect, or its handler's text calls
#   Guard::Run (or only shows an error with Guard::Show), or its slot is one of Qt's own below that
#   cannot throw;
# - every event-handler definition (paintEvent, mousePressEvent, closeEvent, eventFilter, event,
#   done, accept, reject and the rest) calls Guard::Run in its body.
# Comments and string literals are ignored; a statement spread over several lines is read whole.
# An argument names another tree to check (the self-test's).
set -uo pipefail
root="$(cd "${1:-$(dirname "$0")/..}" && pwd)"
cd "$root"

# Slots of Qt's own that cannot throw. QDialog::accept and reject end in the virtual done(), which
# the handler rule below covers where a dialog overrides it.
allowed_slots='&(QDialog|QWidget)::(accept|reject|close|hide)|&QLineEdit::selectAll|&QAbstractButton::click'

# The guard itself is the one place that connects without it.
hits=$(find shell widgets editing/forms publishing/forms -name '*.cpp' -o -name '*.h' | grep -v '^widgets/Guard\.' | sort |
  while read -r f; do
  awk -v file="$f" -v allowed="$allowed_slots" '
    # Blanks out comments and string or character literals, keeping the line structure.
    function clean(s,    out, i, c, n) {
      out = ""; n = length(s)
      for (i = 1; i <= n; i++) {
        c = substr(s, i, 1)
        if (inblock) { if (c == "*" && substr(s, i + 1, 1) == "/") { inblock = 0; i++ } ; continue }
        if (instr) {
          if (c == "\\") { i++; continue }
          if (c == quote) { instr = 0; out = out c }
          continue
        }
        if (c == "/" && substr(s, i + 1, 1) == "/") break
        if (c == "/" && substr(s, i + 1, 1) == "*") { inblock = 1; i++; continue }
        if (c == "\"" || c == "\x27") { instr = 1; quote = c; out = out c; continue }
        out = out c
      }
      instr = 0
      return out
    }
    { raw[NR] = $0; line[NR] = clean($0) }
    # The text from line i, column p, up to the parenthesis that closes the one at p.
    function call_text(i, p,    depth, text, j, s, k, c) {
      depth = 0; text = ""
      for (j = i; j <= NR; j++) {
        s = (j == i) ? substr(line[j], p) : line[j]
        for (k = 1; k <= length(s); k++) {
          c = substr(s, k, 1); text = text c
          if (c == "(") depth++
          else if (c == ")" && --depth == 0) return text
        }
        text = text "\n"
      }
      return text
    }
    # The body of a function whose signature starts on line i: from its first brace to the match.
    function body_text(i,    depth, text, j, k, s, c, started) {
      depth = 0; text = ""; started = 0
      for (j = i; j <= NR; j++) {
        s = line[j]
        for (k = 1; k <= length(s); k++) {
          c = substr(s, k, 1)
          if (!started && c == ";") return ""
          if (c == "{") { depth++; started = 1 }
          if (started) text = text c
          if (c == "}" && started && --depth == 0) return text
        }
        text = text "\n"
      }
      return text
    }
    function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
    END {
      for (i = 1; i <= NR; i++) {
        s = line[i]
        # connect( and singleShot( calls; not disconnect(, the socket call ::connect( or the guard.
        rest = s; off = 0
        while (match(rest, /(QObject::|QTimer::)?(connect|singleShot)\(/)) {
          start = off + RSTART
          before = substr(s, 1, start - 1)
          name = substr(s, start, RLENGTH)
          off += RSTART + RLENGTH - 1; rest = substr(s, off + 1)
          if (name ~ /^connect\(/ && before ~ /(::|dis|[A-Za-z_0-9])$/) continue
          if (before ~ /Guard::$/) continue
          text = call_text(i, start)
          if (text ~ /Guard::(Run|Show)\(/) continue
          if (text ~ ("(" allowed ")[ \t\n]*\\)$")) continue
          printf "%s:%d: %s\n", file, i, trim(raw[i])
        }
        # Event-handler definitions (a declaration ends in ";" and has no body to check).
        if (s ~ /^[ \t]*(virtual[ \t]+)?(void|bool)[ \t]+([A-Za-z_0-9]+::)?([a-z][A-Za-z]*Event|eventFilter|event|done|accept|reject)[ \t]*\(/) {
          b = body_text(i)
          if (b != "" && b !~ /Guard::Run\(/)
            printf "%s:%d: %s\n", file, i, trim(raw[i])
        }
      }
    }' "$f"
done)

status=0
failing=$(printf '%s\n' "$hits" | sed '/^$/d' || true)
if [ -n "$failing" ]; then
  echo "guard check: a handler bypasses Guard (use Guard::Connect, or Guard::Run in the handler):"
  printf '%s\n' "$failing" | sed 's/^/  /'
  status=1
else
  echo "guard check: clean"
fi
exit $status
