#!/usr/bin/env python3
"""Whole-process comparisons of the program's tools with the programs a user would pick instead.

Each case runs ours and the peer as whole processes in alternation (the order swapped every round,
so that a neighbour's build slows both alike) and prints the medians of the per-round ratios
ours / peer for wall time and for CPU time (user + system of the process and its threads), below 1
meaning ours is faster, with each side's median times beside them.

    scripts/compare_processes.py [--build DIR] [--rounds N] [CASE...]

CASE is any of: pdf open gblur png (default: all). DIR is a Release build with the tests' tools
(default: build-rel). The input photos are made once in $TMPDIR/qn-compare (ImageMagick's plasma,
blurred a little and with noise, as a camera's photo). Peers: img2pdf, djpeg (libjpeg-turbo-progs),
vips (libvips-tools); scripts/deps.sh installs them.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(tempfile.gettempdir(), "qn-compare")
CORES = os.cpu_count() or 1


def run(command):
    """Wall and CPU seconds of one whole process: its threads, and the children it waited for (a
    shell's pipeline through xargs counts whole)."""
    start = time.perf_counter()
    proc = subprocess.Popen(command, shell=isinstance(command, str), stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    proc.returncode = code
    if code != 0:
        sys.exit(f"failed ({code}): {command}")
    return wall, usage.ru_utime + usage.ru_stime


def paired(label, ours, peer, peer_name, rounds, before=None):
    times = {"ours": [], "peer": []}
    for r in range(rounds):
        order = [("ours", ours), ("peer", peer)]
        if r % 2:
            order.reverse()
        for side, command in order:
            if before:
                before()
            times[side].append(run(command))
    ratio = lambda k: statistics.median(o[k] / p[k] for o, p in zip(times["ours"], times["peer"]) if p[k] > 0)
    med = lambda side, k: 1000 * statistics.median(t[k] for t in times[side])
    print(f"paired {label}: ours / {peer_name} = {ratio(0):.2f} wall, {ratio(1):.2f} CPU "
          f"(median of {rounds} interleaved rounds); ours {med('ours', 0):.0f} ms wall {med('ours', 1):.0f} ms CPU, "
          f"{peer_name} {med('peer', 0):.0f} ms wall {med('peer', 1):.0f} ms CPU", flush=True)


def photo(name, width, height, seed):
    path = os.path.join(WORK, name)
    if not os.path.exists(path):
        os.makedirs(WORK, exist_ok=True)
        convert = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"
        subprocess.check_call([convert, "-seed", str(seed), "-size", f"{width}x{height}", "plasma:fractal",
                               "-blur", "0x1.2", "-attenuate", "0.6", "+noise", "Gaussian", "-quality", "90",
                               "-sampling-factor", "2x2", path])
    return path


def case_pdf(tools, rounds):
    photos = [photo(f"photo12-{i:02d}.jpg", 4000, 3000, 100 + i) for i in range(20)]
    out = os.path.join(WORK, "out")
    os.makedirs(out, exist_ok=True)
    img2pdf = ["img2pdf", "-o", os.path.join(out, "img2pdf.pdf")] + photos
    paired("PDF export, 20 photos of 12 MP (qnpdfexport --album)",
           [tools("qnpdfexport"), "--album", os.path.join(out, "export.pdf")] + photos, img2pdf, "img2pdf", rounds)
    paired("PDF of 20 photos of 12 MP (qnpdf)", [tools("qnpdf"), os.path.join(out, "qnpdf.pdf")] + photos, img2pdf,
           "img2pdf", rounds)
    for name in ("export.pdf", "qnpdf.pdf", "img2pdf.pdf"):
        print(f"  {name}: {os.path.getsize(os.path.join(out, name))} bytes")


def case_open(tools, rounds):
    big = photo("photo24.jpg", 6000, 4000, 7)
    paired("open a 24 MP JPEG (imgdump)", [tools("imgdump"), big], ["djpeg", "-outfile", "/dev/null", big], "djpeg",
           rounds * 2)


def case_gblur(tools, rounds):
    big = photo("photo24.jpg", 6000, 4000, 7)
    out = os.path.join(WORK, "out")
    os.makedirs(out, exist_ok=True)
    # JPEG in and out on both sides, written alike (quality 90, 4:2:0 as ours writes).
    paired("Gaussian blur 5 of a 24 MP JPEG, JPEG out (qnfx GBlur 5)",
           [tools("qnfx"), big, os.path.join(out, "qnfx.jpg"), "GBlur", "5"],
           ["vips", "gaussblur", big, os.path.join(out, "vips.jpg[Q=90,subsample_mode=on]"), "5"], "vips gaussblur",
           rounds)


def case_png(tools, rounds):
    photos = [photo(f"photo12-{i:02d}.jpg", 4000, 3000, 100 + i) for i in range(20)]
    out = os.path.join(WORK, "png")
    listing = os.path.join(WORK, "png-list.txt")
    with open(listing, "w") as f:
        f.write("\n".join(photos) + "\n")

    def fresh():
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)

    xargs = f"xargs -P {CORES} -I{{}} sh -c 'f={{}}; b=${{f##*/}}; "
    ours = f"{xargs}\"{tools('imgdump')}\" --save \"{out}/${{b%.jpg}}.png\" \"$f\"' < {listing}"
    matched = f"{xargs}vips copy \"$f\" \"{out}/${{b%.jpg}}.png[compression=7,filter=sub]\"' < {listing}"
    defaults = f"{xargs}vips copy \"$f\" \"{out}/${{b%.jpg}}.png\"' < {listing}"
    paired(f"20 photos of 12 MP to PNG, {CORES} processes", ours, matched, "vips (level 7, Sub)", rounds, fresh)
    fresh()
    subprocess.check_call(ours, shell=True, stdout=subprocess.DEVNULL)
    ours_size = sum(os.path.getsize(os.path.join(out, n)) for n in os.listdir(out))
    paired(f"20 photos of 12 MP to PNG, {CORES} processes", ours, defaults, "vips (defaults)", rounds, fresh)
    fresh()
    subprocess.check_call(matched, shell=True, stdout=subprocess.DEVNULL)
    matched_size = sum(os.path.getsize(os.path.join(out, n)) for n in os.listdir(out))
    fresh()
    subprocess.check_call(defaults, shell=True, stdout=subprocess.DEVNULL)
    defaults_size = sum(os.path.getsize(os.path.join(out, n)) for n in os.listdir(out))
    print(f"  sizes: ours {ours_size}, vips level 7 + Sub {matched_size}, vips defaults {defaults_size} bytes")


CASES = {"pdf": case_pdf, "open": case_open, "gblur": case_gblur, "png": case_png}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build-rel"))
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("cases", nargs="*", default=list(CASES))
    args = parser.parse_args()
    tools = lambda name: os.path.join(args.build, "tests", "tools", name)
    for case in args.cases:
        CASES[case](tools, args.rounds)


if __name__ == "__main__":
    main()
