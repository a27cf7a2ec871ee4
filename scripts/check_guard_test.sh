#!/usr/bin/env bash
# Self-test of check_guard.sh on a small tree: what it must flag and what it must let pass.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/shell" "$tree/widgets/controls" "$tree/editing/forms" "$tree/publishing/forms"
cat >"$tree/shell/A.cpp" <<'CPP'
// connect(a, &A::b, this, [] {}); in a comment is not a call
A::A()
{
    connect(a, &QPushButton::clicked, this, [this] { Bad(); });
    QObject::connect(a, &QPushButton::clicked, this,
                     [this] { AlsoBad(); });
    Guard::Connect(a, &QPushButton::clicked, this, [this] { Good(); });
    connect(a, &QPushButton::clicked, this, [this] { Guard::Run(this, [this] { Good(); }); });
    connect(b, &QPushButton::clicked, this, &QDialog::reject);
    connect(b, &QPushButton::clicked, this, &A::OwnSlot);
    QTimer::singleShot(0, this, [this] { Late(); });
    auto text = "connect(x, y, z, w);";
    disconnect(b, &QPushButton::clicked, this, nullptr);
    ::connect(fd, addr, len);
}

void A::paintEvent(QPaintEvent*)
{
    QPainter p(this);
}

void A::mousePressEvent(QMouseEvent* e) { Guard::Run(this, [&] { Press(e); }); }

bool A::eventFilter(QObject* w, QEvent* e)
{
    return Guard::Run(this, false, [&]() -> bool { return false; });
}
CPP
cat >"$tree/widgets/controls/B.h" <<'CPP'
class B : public QWidget {
    void keyPressEvent(QKeyEvent*) override;
    void leaveEvent(QEvent*) override { emit left(); }
};
CPP
expected="shell/A.cpp:4:
shell/A.cpp:5:
shell/A.cpp:10:
shell/A.cpp:11:
shell/A.cpp:17:
widgets/controls/B.h:3:"
set +e
out=$("$here/check_guard.sh" "$tree")
rc=$?
set -e
got=$(printf '%s\n' "$out" | grep -oE '^  [a-z/A-Z.]+:[0-9]+:' | sed 's/^  //')
if [ $rc -ne 1 ] || [ "$got" != "$expected" ]; then
  echo "guard check self-test: failed (exit $rc)"
  printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$got"
  exit 1
fi
echo "guard check self-test: passed"
