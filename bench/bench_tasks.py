#!/usr/bin/env python3
"""Runs the benchmark tasks with pixavo-convert and its peers (ImageMagick, GraphicsMagick, libvips,
libjpeg-turbo's own tools as the codec-only limit, and the HEIC, WebP and AVIF codecs' own tools)
over a generated batch, once with one worker
and once on every core; checks the count and pixel size of every output, and prints the table and
writes it to a file (rewritten after each task, so an interrupted run keeps what it measured).

Started by run_bench.sh, which generates the batch and finds the programs."""

import argparse
import datetime
import math
import os
import re
import shlex
import shutil
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

# Every option at Pixavo's default, so the user's saved settings never leak into a run.
DEFAULT_SETTINGS = ("0|*|_|*|0|*|_|*|16777215|*|_|*|0|*|_|*|0|*|_|*|0|*|_|*|1|*|_|*|0|*|_|*||*|_|*|0|*|_|*|1|*|_|*|"
                    "25|*|_|*|0|*|_|*|")

# Pixavo sizes the rotation canvas with this value of pi, truncating toward zero.
CANVAS_PI = 3.1415926535

# The environment that holds each peer to one thread.
ONE_THREAD = {"MAGICK_THREAD_LIMIT": "1", "OMP_NUM_THREADS": "1", "VIPS_CONCURRENCY": "1"}

MODES = ("1 worker", "all cores")


def rotated_canvas(w, h, degrees):
    t = degrees * CANVAS_PI / 180.0
    s, c = math.sin(t), math.cos(t)
    return int(abs(h * s) + abs(w * c)), int(abs(h * c) + abs(w * s))


def q(*words):
    return " ".join(shlex.quote(str(w)) for w in words)


@dataclass
class Job:
    """What one command needs to know about one picture."""
    src: str
    dst: str
    out_w: int
    out_h: int
    tools: dict  # program paths and shared inputs: convert, gm, vips, vipsthumbnail, djpeg, cjpeg, ppm2tiff,
    # heif-convert, cwebp, avifenc, wm, wm50


@dataclass
class Form:
    """One way of doing a task with one tool. `per_picture` gives the shell command for one picture;
    `per_batch` (instead) one command over a list of pictures writing into a folder."""
    name: str
    kind: str  # "peer" or "codec" (the codec-only limit, not a peer)
    per_picture: object = None  # Job -> shell command
    per_batch: object = None  # (list of Job, out_dir) -> shell command
    plain_im: bool = False  # the reference of the "times plain ImageMagick" figure
    slack: int = 0  # pixels its size may differ by (it sizes a rotation canvas its own way)
    alpha: bool = None  # None: as the task says
    note: str = ""


@dataclass
class Task:
    key: str
    title: str
    source: str  # "photo" or "alpha"
    ext: str
    pixavo_args: list
    size: object  # (w, h) of a source -> (w, h) Pixavo gives
    forms: list
    alpha: bool = False  # every output must carry an alpha channel


def same_size(w, h):
    return w, h


def half(w, h):
    return int(w * 0.5), int(h * 0.5)


def width_1600(w, h):
    return 1600, int(h * (1600 / w))


JPEG_75 = "-sampling-factor 2x2 -quality 75"  # Pixavo's JPEG: quality 75, 4:2:0

# Pixavo's defaults for the newer formats: WebP quality 80 (method 4); AVIF quality 68, which is
# AV1 quantizer 20, 4:2:0, speed 8.
WEBP_QUALITY = 80
AVIF_QUALITY = 68
AVIF_QUANTIZER = str(((100 - AVIF_QUALITY) * 63 + 50) // 100)
AVIF_SPEED = "8"


def vips_t3(j):
    # thumbnail (shrink-on-load), then the 50 % watermark over the bottom-right corner, then flatten
    # off the alpha the overlay brings so the JPEG stays RGB.
    t1, t2 = j.dst + ".a.v", j.dst + ".b.v"
    wm_w, wm_h = j.tools["wm_size"]
    return (q(j.tools["vips"], "thumbnail", j.src, t1, 1600) + " && "
            + q(j.tools["vips"], "composite2", t1, j.tools["wm50"], t2, "over", "--x", j.out_w - wm_w,
                "--y", j.out_h - wm_h) + " && "
            + q(j.tools["vips"], "flatten", t2, j.dst + "[Q=75]") + " && " + q("rm", "-f", t1, t2))


def gm_t3(hint):
    def command(j):
        size = ["-size", f"{j.out_w}x{j.out_h}"] if hint else []
        return (q(j.tools["gm"], "convert", *size, j.src, "-resize", "1600x", "miff:-") + " | "
                + q(j.tools["gm"], "composite", "-dissolve", "50", "-gravity", "southeast", j.tools["wm"], "miff:-",
                    *JPEG_75.split(), j.dst))
    return command


def im_t3(hint):
    def command(j):
        size = ["-define", f"jpeg:size={j.out_w}x{j.out_h}"] if hint else []
        return q(j.tools["convert"], *size, j.src, "-resize", "1600x", j.tools["wm"], "-gravity", "southeast",
                 "-compose", "dissolve", "-define", "compose:args=50", "-composite", *JPEG_75.split(), j.dst)
    return command


def half_turned(w, h):
    return rotated_canvas(*half(w, h), 30)


def vips_big(j):
    # One operation a process: the halved picture goes through a .v file to the rotation.
    t = j.dst + ".half.v"
    return (q(j.tools["vips"], "resize", j.src, t, "0.5") + " && "
            + q(j.tools["vips"], "rotate", t, j.dst, "30", "--background", "255 255 255") + " && " + q("rm", "-f", t))


TASKS = [
    Task("T1", "resize 50 %, JPEG->JPEG", "photo", ".jpg",
         ["--format", "jpg", "--resize", "percent", "--width", "50", "--keep-aspect"], half, [
             Form("ImageMagick", "peer", lambda j: q(j.tools["convert"], j.src, "-resize", "50%", *JPEG_75.split(),
                                                     j.dst), plain_im=True),
             # The size hint alone already halves the picture, hence an absolute size after it.
             Form("ImageMagick jpeg:size", "peer",
                  lambda j: q(j.tools["convert"], "-define", f"jpeg:size={j.out_w}x{j.out_h}", j.src, "-resize",
                              f"{j.out_w}x{j.out_h}", *JPEG_75.split(), j.dst)),
             Form("GraphicsMagick", "peer",
                  lambda j: q(j.tools["gm"], "convert", j.src, "-resize", "50%", *JPEG_75.split(), j.dst)),
             Form("GraphicsMagick -size", "peer",
                  lambda j: q(j.tools["gm"], "convert", "-size", f"{j.out_w}x{j.out_h}", j.src, "-resize",
                              f"{j.out_w}x{j.out_h}", *JPEG_75.split(), j.dst)),
             Form("vips resize", "peer", lambda j: q(j.tools["vips"], "resize", j.src, j.dst + "[Q=75]", "0.5")),
             Form("vipsthumbnail", "peer",
                  per_batch=lambda js, out: q(js[0].tools["vipsthumbnail"], "--size", f"{js[0].out_w}x{js[0].out_h}",
                                              "-o", f"{out}/%s.jpg[Q=75]", *(j.src for j in js)),
                  note="one process over its share of the batch"),
             Form("djpeg -scale 1/2 | cjpeg", "codec",
                  lambda j: q(j.tools["djpeg"], "-scale", "1/2", j.src) + " | "
                  + q(j.tools["cjpeg"], "-quality", "75", "-sample", "2x2", "-outfile", j.dst)),
         ]),
    Task("T2", "rotate 30 onto white, JPEG->PNG", "photo", ".png",
         ["--format", "png", "--rotate", "30", "--background", "#FFFFFF"],
         lambda w, h: rotated_canvas(w, h, 30), [
             # Pixavo's PNG corners are transparent, so the Magicks get a transparent background too.
             Form("ImageMagick", "peer",
                  lambda j: q(j.tools["convert"], j.src, "-background", "none", "-rotate", "30", "+repage",
                              "-define", "png:compression-level=6", j.dst), plain_im=True, slack=3),
             # Quality 65: zlib level 6 with adaptive filtering, as the others.
             Form("GraphicsMagick", "peer",
                  lambda j: q(j.tools["gm"], "convert", j.src, "-background", "none", "-rotate", "30", "+repage",
                              "-quality", "65", j.dst), slack=3),
             Form("vips rotate", "peer",
                  lambda j: q(j.tools["vips"], "rotate", j.src, j.dst, "30", "--background", "255 255 255"),
                  slack=3, alpha=False, note="white corners, RGB (one band less to write); unfiltered PNG, "
                  "about twice the size of the others"),
             # The same work as the others: zlib 6 with libpng's adaptive choice among the row filters.
             Form("vips rotate filter=all", "peer",
                  lambda j: q(j.tools["vips"], "rotate", j.src, j.dst + "[filter=all]", "30", "--background", "255 255 255"),
                  slack=3, alpha=False, note="white corners, RGB; adaptive row filters like Pixavo's"),
         ], alpha=True),
    Task("T3", "1600 px + watermark 50 %, JPEG->JPEG", "photo", ".jpg",
         ["--format", "jpg", "--resize", "pixels", "--width", "1600", "--keep-aspect", "--watermark", "{wm}",
          "--watermark-mode", "fixed-original", "--positions", "9", "--transparency", "50"], width_1600, [
             Form("ImageMagick", "peer", im_t3(False), plain_im=True),
             Form("ImageMagick jpeg:size", "peer", im_t3(True)),
             Form("GraphicsMagick", "peer", gm_t3(False), note="gm convert | gm composite through MIFF"),
             Form("GraphicsMagick -size", "peer", gm_t3(True), note="gm convert | gm composite through MIFF"),
             Form("vips thumbnail", "peer", vips_t3, note="thumbnail, composite2, flatten through .v files"),
         ]),
    Task("T4a", "JPEG->BMP", "photo", ".bmp", ["--format", "bmp"], same_size, [
        Form("ImageMagick", "peer", lambda j: q(j.tools["convert"], j.src, j.dst), plain_im=True),
        Form("GraphicsMagick", "peer", lambda j: q(j.tools["gm"], "convert", j.src, j.dst)),
        Form("vips copy", "peer", lambda j: q(j.tools["vips"], "copy", j.src, j.dst),
             note="libvips writes BMP through ImageMagick"),
        Form("djpeg -bmp", "codec", lambda j: q(j.tools["djpeg"], "-bmp", "-outfile", j.dst, j.src)),
    ]),
    Task("T4b", "JPEG->TIFF (LZW)", "photo", ".tif", ["--format", "tif"], same_size, [
        Form("ImageMagick", "peer", lambda j: q(j.tools["convert"], j.src, "-compress", "LZW", j.dst), plain_im=True),
        Form("GraphicsMagick", "peer", lambda j: q(j.tools["gm"], "convert", j.src, "-compress", "LZW", j.dst)),
        Form("vips copy", "peer", lambda j: q(j.tools["vips"], "copy", j.src, j.dst + "[compression=lzw]")),
        # The codec libraries alone: libjpeg-turbo's decode into libtiff's own LZW writer (predictor 2,
        # one row per strip as Pixavo's strips of about 8 KB give for these widths).
        Form("djpeg | ppm2tiff", "codec", lambda j: q(j.tools["djpeg"], j.src) + " | "
             + q(j.tools["ppm2tiff"], "-c", "lzw:2", "-r", "1", j.dst)),
    ]),
    Task("T9", "big photos: 50 %, rotate 30, JPEG->PNG", "big", ".png",
         ["--format", "png", "--resize", "percent", "--width", "50", "--keep-aspect", "--rotate", "30",
          "--background", "#FFFFFF"], half_turned, [
             Form("ImageMagick", "peer",
                  lambda j: q(j.tools["convert"], j.src, "-resize", "50%", "-background", "none", "-rotate", "30",
                              "+repage", "-define", "png:compression-level=6", j.dst), plain_im=True, slack=3),
             Form("GraphicsMagick", "peer",
                  lambda j: q(j.tools["gm"], "convert", j.src, "-resize", "50%", "-background", "none", "-rotate",
                              "30", "+repage", "-quality", "65", j.dst), slack=3),
             Form("vips resize | rotate", "peer", vips_big, slack=3, alpha=False,
                  note="white corners, RGB; resize and rotate as two processes through a .v file (peak: the larger)"),
         ], alpha=True),
    Task("T5", "PNG+alpha->GIF", "alpha", ".gif", ["--format", "gif"], same_size, [
        Form("ImageMagick", "peer", lambda j: q(j.tools["convert"], j.src, j.dst), plain_im=True),
        Form("GraphicsMagick", "peer", lambda j: q(j.tools["gm"], "convert", j.src, j.dst)),
        Form("vips copy", "peer", lambda j: q(j.tools["vips"], "copy", j.src, j.dst)),
    ]),    Task("T6", "HEIC->JPEG", "heic", ".jpg", ["--format", "jpg"], same_size, [
        Form("heif-convert", "codec", lambda j: q(j.tools["heif-convert"], "-q", "75", j.src, j.dst)),
        Form("ImageMagick", "peer", lambda j: q(j.tools["convert"], j.src, *JPEG_75.split(), j.dst), plain_im=True),
        Form("vips copy", "peer", lambda j: q(j.tools["vips"], "copy", j.src, j.dst + "[Q=75]")),
    ]),
    Task("T7", "JPEG->WebP", "photo", ".webp", ["--format", "webp"], same_size, [
        Form("cwebp", "codec", lambda j: q(j.tools["cwebp"], "-quiet", "-q", WEBP_QUALITY, "-m", "4", j.src, "-o",
                                           j.dst)),
        Form("ImageMagick", "peer", lambda j: q(j.tools["convert"], j.src, "-quality", WEBP_QUALITY, j.dst),
             plain_im=True),
        Form("vips copy", "peer", lambda j: q(j.tools["vips"], "copy", j.src, j.dst + f"[Q={WEBP_QUALITY}]")),
    ]),
    Task("T8", "JPEG->AVIF", "photo", ".avif", ["--format", "avif"], same_size, [
        Form("avifenc", "codec", lambda j: q(j.tools["avifenc"], "-s", AVIF_SPEED, "-y", "420", "--min",
                                             AVIF_QUANTIZER, "--max", AVIF_QUANTIZER, j.src, j.dst)),
        Form("ImageMagick", "peer", lambda j: q(j.tools["convert"], j.src, "-quality", AVIF_QUALITY, j.dst),
             plain_im=True),
        Form("vips copy", "peer",
             lambda j: q(j.tools["vips"], "copy", j.src, j.dst + f"[Q={AVIF_QUALITY},compression=av1]")),
    ]),
]


@dataclass
class Run:
    tool: str
    mode: str
    seconds: float = 0.0
    rss_kb: int = 0
    all_kb: int = 0  # the tool's processes running at once, summed (proportional set size)
    rc: int = 0
    out_bytes: int = 0
    problems: list = field(default_factory=list)
    notes: list = field(default_factory=list)

    @property
    def ok(self):
        return self.rc == 0 and not self.problems


def shout(text):
    bar = "!" * 100
    print(f"\n{bar}\n{text}\n{bar}\n", file=sys.stderr, flush=True)


class TreeMemory(threading.Thread):
    """The peak, in kB, of the memory a command's working processes hold at once: the proportional
    set size (shared pages split between the processes sharing them) of every process of its tree
    summed, sampled every 50 ms. The wrappers the runs go through (GNU time, the shells, xargs) are
    left out. Two peer processes converting side by side count as the two pictures one Pixavo
    process with two workers holds."""

    WRAPPERS = {"time", "bash", "sh", "xargs"}

    def __init__(self, root):
        super().__init__(daemon=True)
        self.root = root
        self.peak_kb = 0
        self.done = threading.Event()

    @staticmethod
    def _read(path):
        try:
            with open(path) as f:
                return f.read()
        except OSError:
            return ""

    def _tree(self):
        pids, todo = [], [self.root]
        while todo:
            pid = todo.pop()
            pids.append(pid)
            try:
                tasks = os.listdir(f"/proc/{pid}/task")
            except OSError:
                continue
            for tid in tasks:
                todo += [int(c) for c in self._read(f"/proc/{pid}/task/{tid}/children").split()]
        return pids

    def sample(self):
        total = 0
        for pid in self._tree():
            if self._read(f"/proc/{pid}/comm").strip() in self.WRAPPERS:
                continue
            m = re.search(r"^Pss:\s+(\d+) kB", self._read(f"/proc/{pid}/smaps_rollup"), re.M)
            total += int(m.group(1)) if m else 0
        self.peak_kb = max(self.peak_kb, total)

    def run(self):
        while not self.done.wait(0.05):
            self.sample()


def timed(argv, log, env):
    """Wall seconds, peak RSS in kB (GNU time %M: the largest single process of the tree), peak kB
    of the processes running at once (TreeMemory) and exit status of one command."""
    time_file = log.with_suffix(".time")
    # The outputs of the run before (a gigabyte and more for BMP and TIFF) are written back first,
    # so no tool pays for the previous one's disk writes.
    os.sync()
    start = time.perf_counter()
    with open(log, "w") as out:
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", str(time_file)] + argv, stdout=out,
                                stderr=subprocess.STDOUT, env=env)
        memory = TreeMemory(proc.pid)
        memory.start()
        rc = proc.wait()
        memory.done.set()
        memory.join()
    seconds = time.perf_counter() - start
    # On failure GNU time writes "Command exited with non-zero status N" before the figure.
    lines = time_file.read_text().split()
    rss = int(lines[-1]) if lines and lines[-1].isdigit() else 0
    return seconds, rss, memory.peak_kb, rc


def identify_all(identify, files):
    """(width, height, has_alpha) per file, None where identify could not read it."""
    result = {}
    for start in range(0, len(files), 50):
        chunk = files[start:start + 50]
        proc = subprocess.run([identify, "-ping", "-format", "%i|%w|%h|%A\n"] + [f"{f}[0]" for f in chunk],
                              capture_output=True, text=True)
        for line in proc.stdout.splitlines():
            parts = line.rsplit("|", 3)
            if len(parts) == 4 and parts[1].isdigit() and parts[2].isdigit():
                name = re.sub(r"\[0\]$", "", parts[0])
                result[name] = (int(parts[1]), int(parts[2]), parts[3].lower() not in ("false", "undefined", ""))
    return {f: result.get(str(f)) for f in files}


def check_outputs(task, form, run, out_dir, sources, source_sizes, identify):
    expected = {Path(s).stem + task.ext: s for s in sources}
    present = set(os.listdir(out_dir)) if out_dir.is_dir() else set()
    missing = sorted(set(expected) - present)
    extra = sorted(present - set(expected))
    if missing:
        run.problems.append(f"{len(missing)} of {len(expected)} outputs missing (first: {missing[0]})")
    if extra:
        run.problems.append(f"{len(extra)} unexpected files (first: {extra[0]})")
    files = [out_dir / n for n in sorted(set(expected) & present)]
    run.out_bytes = sum(f.stat().st_size for f in files)
    seen_sizes = set()
    slack = form.slack if form else 0
    want_alpha = task.alpha if form is None or form.alpha is None else form.alpha
    for f, info in identify_all(identify, files).items():
        want = task.size(*source_sizes[expected[f.name]])
        if info is None:
            run.problems.append(f"{f.name}: not a readable picture")
            continue
        w, h, alpha = info
        if abs(w - want[0]) > slack or abs(h - want[1]) > slack:
            run.problems.append(f"{f.name} is {w}x{h}, expected {want[0]}x{want[1]}")
        elif (w, h) != want:
            seen_sizes.add(f"{w}x{h} where Pixavo's canvas is {want[0]}x{want[1]}")
        if want_alpha and not alpha:
            run.problems.append(f"{f.name} has no alpha channel")
    run.notes.extend(sorted(seen_sizes))


def resource_bytes(text):
    m = re.fullmatch(r"([\d.]+)\s*([KMGTP]?)(i?)(B|P)?", text.strip())
    if not m:
        return math.inf  # "unlimited"
    base = 1024 if m.group(3) else 1000
    return float(m.group(1)) * base ** " KMGTP".index(m.group(2) or " ")


def imagemagick_env(convert, cache, largest_canvas):
    """The environment ImageMagick runs in. Its stock policy is kept when its limits allow the
    largest picture of the batch; otherwise a policy with higher limits is put first."""
    env = dict(os.environ)
    listing = subprocess.run([convert, "-list", "resource"], capture_output=True, text=True, env=env).stdout
    limits = dict(re.findall(r"^\s*(\w[\w ]*?):\s*(\S+)\s*$", listing, re.M))
    side = max(largest_canvas)
    pixels = largest_canvas[0] * largest_canvas[1]
    # Source and result at 16 bits per channel, RGBA, with room for one intermediate.
    cache_bytes = 3 * pixels * 8
    enough = (resource_bytes(limits.get("Width", "0")) >= side and resource_bytes(limits.get("Height", "0")) >= side
              and sum(resource_bytes(limits.get(k, "0")) for k in ("Memory", "Map", "Disk")) >= cache_bytes)
    if enough:
        return env, "ImageMagick resource limits: stock policy (" + ", ".join(
            f"{k.lower()} {limits[k]}" for k in ("Memory", "Map", "Disk", "Area", "Width", "Height") if k in limits) + ")"
    policy_dir = cache / "im-policy"
    policy_dir.mkdir(parents=True, exist_ok=True)
    (policy_dir / "policy.xml").write_text(
        "<policymap>\n"
        + "".join(f'  <policy domain="resource" name="{n}" value="{v}"/>\n'
                  for n, v in (("memory", "4GiB"), ("map", "8GiB"), ("disk", "16GiB"), ("area", "1GP"),
                               ("width", "64KP"), ("height", "64KP")))
        + "</policymap>\n")
    env["MAGICK_CONFIGURE_PATH"] = str(policy_dir)
    return env, f"ImageMagick resource limits: raised with MAGICK_CONFIGURE_PATH={policy_dir} (stock policy too small)"


def speedup(pixavo, peer):
    """How many times as fast as the peer Pixavo is: peer seconds / Pixavo seconds."""
    if pixavo is None or peer is None or not pixavo.ok or not peer.ok or pixavo.seconds <= 0:
        return None
    return peer.seconds / pixavo.seconds


def fmt(x, style=".2f"):
    return "-" if x is None else format(x, style)


def build_tables(rows):
    """Fixed-width text and a Markdown version: one line per tool and task, both modes side by side."""
    cols = ["Task", "Tool"]
    for m in MODES:
        cols += [f"{m}: s", "MP/s", "peak MB", "all MB", "x"]
    body = []
    for task, mp, forms, runs in rows:
        px = {m: runs.get(("Pixavo", m)) for m in MODES}
        for name in ["Pixavo"] + [f.name for f in forms]:
            line = [task.key if name == "Pixavo" else "", name]
            for m in MODES:
                r = runs.get((name, m))
                if r is None:
                    line += ["-", "", "", "", ""]
                    continue
                secs = f"FAILED rc {r.rc}" if r.rc != 0 else f"{r.seconds:.2f}" + ("" if r.ok else " !")
                line += [secs, f"{mp / r.seconds:.1f}" if r.rc == 0 and r.seconds > 0 else "-",
                         f"{r.rss_kb / 1024:.0f}", f"{r.all_kb / 1024:.0f}",
                         "" if name == "Pixavo" else fmt(speedup(px[m], r))]
            body.append(line)
    widths = [max(len(c), *(len(b[i]) for b in body)) if body else len(c) for i, c in enumerate(cols)]

    def row(cells):
        return "  ".join(c.ljust(widths[i]) if i < 2 else c.rjust(widths[i]) for i, c in enumerate(cells)).rstrip()
    text = [row(cols), row(["-" * w for w in widths]), *(row(b) for b in body)]
    md = ["| " + " | ".join(cols) + " |", "|" + "|".join(["---", "---"] + ["---:"] * (len(cols) - 2)) + "|"]
    md += ["| " + " | ".join((c or " ").replace("|", "\\|") for c in b) + " |" for b in body]
    return text, md


def targets(rows):
    """The figures the speed targets are judged by, one line each."""
    lines = []
    for task, _, forms, runs in rows:
        px1, pxn = runs.get(("Pixavo", MODES[0])), runs.get(("Pixavo", MODES[1]))
        # For today's formats the codec's own tool is one of the peers to be ahead of.
        rivals = ("peer", "codec") if task.key in ("T6", "T7", "T8") else ("peer",)
        peers = [(f, runs.get((f.name, MODES[1]))) for f in forms if f.kind in rivals]
        peers = [(f, r) for f, r in peers if r is not None and r.ok]
        if pxn is not None and pxn.ok and peers:
            f, r = min(peers, key=lambda p: p[1].seconds)
            x = speedup(pxn, r)
            lines.append(f"{task.key}: all cores, fastest peer is {f.name} ({r.seconds:.2f} s): Pixavo x{x:.2f} "
                         f"({'met' if x >= 1.0 else 'MISSED'}, target >= 1.0)")
        # Memory against the fastest peer in each mode: all the processes at once (the memory
        # target's measure: the same number of workers), the largest single process beside it.
        for m in MODES:
            px = runs.get(("Pixavo", m))
            done = [(f, runs.get((f.name, m))) for f in forms if f.kind == "peer"]
            done = [(f, r) for f, r in done if r is not None and r.ok]
            if px is None or not px.ok or not done:
                continue
            f, r = min(done, key=lambda p: p[1].seconds)
            lines.append(f"{task.key}: {m}, memory against the fastest peer {f.name}: all processes "
                         f"{px.all_kb / 1024:.0f} MB against {r.all_kb / 1024:.0f} MB "
                         f"({'met' if px.all_kb <= r.all_kb else 'MISSED'}, target not above); largest process "
                         f"{px.rss_kb / 1024:.0f} against {r.rss_kb / 1024:.0f} MB")
        for f in forms:
            r = runs.get((f.name, MODES[1]))
            if f.plain_im and r is not None:
                x = speedup(pxn, r)
                lines.append(f"{task.key}: all cores, plain ImageMagick: Pixavo x{fmt(x)} "
                             f"({'met' if x is not None and x >= 3.0 else 'MISSED'}, target >= 3.0)")
        if task.key in ("T1", "T4a", "T4b"):
            for f in forms:
                r = runs.get((f.name, MODES[0]))
                if f.kind == "codec" and r is not None and r.ok and px1 is not None and px1.ok:
                    t = px1.seconds / r.seconds
                    lines.append(f"{task.key}: 1 worker, codec-only {f.name} {r.seconds:.2f} s: Pixavo takes "
                                 f"{t:.2f} times its time ({'met' if t <= 1.3 else 'MISSED'}, target <= 1.3)")
        if task.key in ("T6", "T7", "T8"):
            for f in forms:
                r = runs.get((f.name, MODES[0]))
                if f.kind == "codec" and r is not None and r.ok and px1 is not None and px1.ok:
                    t = px1.seconds / r.seconds
                    lines.append(f"{task.key}: 1 worker, the codec's own {f.name} {r.seconds:.2f} s: Pixavo takes "
                                 f"{t:.2f} times its time ({'met' if t <= 1.2 else 'MISSED'}, target <= 1.2)")
                    if r.out_bytes > 0:
                        size = px1.out_bytes / r.out_bytes
                        lines.append(f"{task.key}: output {px1.out_bytes / 1e6:.2f} MB against {f.name}'s "
                                     f"{r.out_bytes / 1e6:.2f} MB: {size:.3f} times its size "
                                     f"({'met' if abs(size - 1) <= 0.05 else 'MISSED'}, target within 5 %)")
    return lines


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--batch", type=Path, required=True)
    ap.add_argument("--cache", type=Path, required=True)
    ap.add_argument("--photos", type=int, required=True)
    ap.add_argument("--alphas", type=int, required=True)
    ap.add_argument("--heics", type=int, default=0)
    ap.add_argument("--bigs", type=int, default=0)
    ap.add_argument("--pixavo", required=True)
    ap.add_argument("--convert", required=True)
    ap.add_argument("--identify", required=True)
    ap.add_argument("--gm", default="gm")
    ap.add_argument("--vips", default="vips")
    ap.add_argument("--vipsthumbnail", default="vipsthumbnail")
    ap.add_argument("--djpeg", default="djpeg")
    ap.add_argument("--cjpeg", default="cjpeg")
    ap.add_argument("--ppm2tiff", default="ppm2tiff")
    ap.add_argument("--heif-convert", default="heif-convert")
    ap.add_argument("--cwebp", default="cwebp")
    ap.add_argument("--avifenc", default="avifenc")
    ap.add_argument("--results", type=Path, required=True)
    ap.add_argument("--repo", type=Path, required=True)
    ap.add_argument("--tasks", default=",".join(t.key for t in TASKS))
    ap.add_argument("--tools", default="", help="comma-separated tool names to run besides Pixavo, each "
                    "optionally limited to one task as TASK:name (default all)")
    ap.add_argument("--note", default="", help="a line for the table's header, e.g. what else loaded the machine")
    ap.add_argument("--keep-outputs", action="store_true")
    ap.add_argument("--rounds", type=int, default=1,
                    help="run every tool this many times, in turns, and keep its fastest run (memory: its "
                         "highest): the machine's drift then weighs on every tool alike")
    args = ap.parse_args()

    wanted = [k.strip().upper() for k in args.tasks.split(",") if k.strip()]
    unknown = [k for k in wanted if k not in {t.key.upper() for t in TASKS}]
    if unknown:
        sys.exit(f"bench_tasks.py: unknown task {', '.join(unknown)} (choose {', '.join(t.key for t in TASKS)})")
    tasks = [t for t in TASKS if t.key.upper() in wanted]
    tool_filter = {t.strip().lower() for t in args.tools.split(",") if t.strip()}

    photos = [args.batch / f"photo_{i:02d}.jpg" for i in range(1, args.photos + 1)]
    alphas = [args.batch / f"alpha_{i:02d}.png" for i in range(1, args.alphas + 1)]
    heics = [args.batch / f"heic_{i:02d}.heic" for i in range(1, args.heics + 1)]
    bigs = [args.batch / f"big_{i:02d}.jpg" for i in range(1, args.bigs + 1)] if "T9" in wanted else []
    watermark = args.batch / "watermark.png"
    sources = {"photo": [str(p) for p in photos], "alpha": [str(p) for p in alphas], "heic": [str(p) for p in heics],
               "big": [str(p) for p in bigs]}
    sizes = {}
    for f, info in identify_all(args.identify, photos + alphas + heics + bigs + [watermark]).items():
        if info is None:
            sys.exit(f"bench_tasks.py: {f} is not readable; delete {args.batch} to generate the batch again")
        sizes[str(f)] = info[:2]
    # Reads every source once so the first tool does not pay for a cold page cache.
    for f in photos + alphas + heics + bigs + [watermark]:
        f.read_bytes()

    settings = args.cache / "defaults.cfg"
    settings.write_text(DEFAULT_SETTINGS)
    pixavo_env = dict(os.environ)
    pixavo_env["XDG_CONFIG_HOME"] = str(args.cache / "no-config")  # no saved settings either way

    help_text = subprocess.run([args.pixavo, "--help"], capture_output=True, text=True).stdout
    if not re.search(r"--jobs\b", help_text):
        sys.exit(f"bench_tasks.py: {args.pixavo} has no --jobs option")
    cores = os.cpu_count() or 1

    largest = max([rotated_canvas(*sizes[s], 30) for s in sources["photo"]] + [sizes[s] for s in sources["big"]],
                  key=lambda wh: wh[0] * wh[1], default=(0, 0))
    im_env, im_limits_note = imagemagick_env(args.convert, args.cache, largest)

    out_root = args.cache / "out"
    logs = args.cache / "logs"
    shutil.rmtree(out_root, ignore_errors=True)
    logs.mkdir(parents=True, exist_ok=True)

    # Shared inputs the peers need ready-made: the watermark at 50 % for libvips' composite (the
    # Magicks dissolve it on the fly), and a placeholder TIFF for the decode-only limit.
    prep = args.cache / "prep"
    prep.mkdir(parents=True, exist_ok=True)
    wm50 = prep / "watermark50.png"
    subprocess.run([args.vips, "linear", str(watermark), str(prep / "wm50f.v"), "1 1 1 0.5", "0"], check=True)
    subprocess.run([args.vips, "cast", str(prep / "wm50f.v"), str(wm50), "uchar"], check=True)
    (prep / "wm50f.v").unlink()
    tools = {"convert": args.convert, "gm": args.gm, "vips": args.vips, "vipsthumbnail": args.vipsthumbnail,
             "djpeg": args.djpeg, "cjpeg": args.cjpeg, "wm": str(watermark), "wm50": str(wm50),
             "wm_size": sizes[str(watermark)], "ppm2tiff": args.ppm2tiff, "heif-convert": args.heif_convert,
             "cwebp": args.cwebp, "avifenc": args.avifenc}

    def version(argv, env=None):
        try:
            proc = subprocess.run(argv, capture_output=True, text=True, env=env)
            return (proc.stdout or proc.stderr).splitlines()[0].strip()
        except (OSError, IndexError):
            return "?"

    git = os.environ.get("PIXAVO_BENCH_REV") or version(["git", "-C", str(args.repo), "describe", "--always",
                                                         "--dirty"])
    cpu = "?"
    try:
        cpu = re.search(r"^model name\s*:\s*(.*)$", Path("/proc/cpuinfo").read_text(), re.M).group(1)
    except (OSError, AttributeError):
        pass
    load_before = os.getloadavg()[0]
    photo_mp = sum(w * h for w, h in (sizes[s] for s in sources["photo"])) / 1e6
    alpha_mp = sum(w * h for w, h in (sizes[s] for s in sources["alpha"])) / 1e6
    heic_mp = sum(w * h for w, h in (sizes[s] for s in sources["heic"])) / 1e6
    photo_mb = sum(os.path.getsize(s) for s in sources["photo"]) / 1e6
    alpha_mb = sum(os.path.getsize(s) for s in sources["alpha"]) / 1e6
    big_mp = sum(w * h for w, h in (sizes[s] for s in sources["big"])) / 1e6
    big_mb = sum(os.path.getsize(s) for s in sources["big"]) / 1e6
    started = datetime.datetime.now()
    versions = {
        "Pixavo": version([args.pixavo, "--version"]),
        "ImageMagick": version([args.convert, "-version"]),
        "GraphicsMagick": version([args.gm, "version"]),
        "libvips": version([args.vips, "--version"]),
        "libjpeg-turbo": version([args.djpeg, "-version"]),
        "libheif": version([args.heif_convert, "--help"]).strip(" -"),
        "libwebp": "cwebp " + version([args.cwebp, "-version"]),
        "libavif": version([args.avifenc, "--version"]),
    }
    print(f"pixavo-convert: {args.pixavo}\n{im_limits_note}\n", flush=True)

    rows = []
    all_problems = []

    def write_report(done):
        load_after = os.getloadavg()[0]
        header = [
            f"Pixavo batch benchmark, {started:%Y-%m-%d %H:%M}, git {git}",
            f"Machine: {cores} CPUs ({cpu}); 1-minute load average {load_before:.2f} before, {load_after:.2f} after",
            *([args.note] if args.note else []),
            f"Batch: {len(photos)} JPEG 4000x3000 q90 ({photo_mp:.0f} MP, {photo_mb:.0f} MB), "
            f"{len(alphas)} PNG RGBA 2000x1500 ({alpha_mp:.0f} MP, {alpha_mb:.0f} MB), watermark PNG 400x200, "
            f"{len(heics)} HEIC made from the first JPEGs by heif-enc -q 50"
            + (f", {len(bigs)} JPEG 8160x6120 q90 ({big_mp:.0f} MP, {big_mb:.0f} MB)" if bigs else ""),
            "Versions: " + "; ".join(f"{k}: {v}" for k, v in versions.items()),
            *([f"Rounds: {args.rounds}, taken in turns; each tool's fastest run shown, its memory the highest of its runs"]
              if args.rounds > 1 else []),
            "1 worker: pixavo-convert --jobs 1; every peer one process per picture in sequence with",
            "  MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 VIPS_CONCURRENCY=1.",
            f"all cores: pixavo-convert with its default --jobs ({cores}); every peer with its default threading,",
            f"  one process per picture, {cores} at a time (xargs -P {cores}); vipsthumbnail: one process per",
            f"  share of the batch ({cores} processes).",
            im_limits_note,
            "s = wall seconds for the whole batch; MP/s = input megapixels / s; peak MB = max RSS of the largest",
            "  single process (GNU time %M); all MB = peak of the tool's processes running at once, their",
            "  proportional set sizes summed (sampled every 50 ms; wrappers left out); x = the tool's seconds /",
            "  Pixavo's seconds in the same mode",
            "  (above 1: Pixavo is that many times as fast); '!' = output check failed.",
        ]
        if done < len(tasks):
            header.append(f"INCOMPLETE: {done} of {len(tasks)} tasks measured so far.")
        text, md = build_tables(rows)
        notes = []
        for task, _, forms, runs in rows:
            for f in forms:
                if f.note:
                    notes.append(f"{task.key} {f.name}: {f.note}")
            for r in runs.values():
                notes += [f"{task.key} {r.tool} ({r.mode}): output {n}" for n in r.notes]
        notes += [f"CHECK FAILED: {p}" for p in all_problems]
        report = "\n".join(header + [""] + text + ["", "Targets:"] + targets(rows) + ["", "Notes:"] + notes
                           + ["", "Markdown:", ""] + md) + "\n"
        args.results.parent.mkdir(parents=True, exist_ok=True)
        tmp = args.results.with_suffix(".part")
        tmp.write_text(report)
        tmp.replace(args.results)
        return report

    for done, task in enumerate(tasks):
        inputs = sources[task.source]
        mp = {"photo": photo_mp, "alpha": alpha_mp, "heic": heic_mp, "big": big_mp}[task.source]
        forms = [f for f in task.forms if not tool_filter or f.name.lower() in tool_filter
                 or f"{task.key}:{f.name}".lower() in tool_filter]
        runs = {}
        rows.append((task, mp, forms, runs))
        for round_, form, mode in ((r, f, m) for r in range(max(args.rounds, 1)) for f in [None] + forms for m in MODES):
            name = "Pixavo" if form is None else form.name
            slug = re.sub(r"\W+", "-", f"{name}-{mode}")
            out_dir = out_root / task.key / slug
            shutil.rmtree(out_dir, ignore_errors=True)
            out_dir.mkdir(parents=True)
            log = logs / f"{task.key}-{slug}.log"
            if form is None:
                argv = [args.pixavo, "-q", "--settings", str(settings)]
                if mode == MODES[0]:
                    argv += ["--jobs", "1"]
                argv += [a.replace("{wm}", str(watermark)) for a in task.pixavo_args]
                argv += ["-o", str(out_dir), *inputs]
                env = pixavo_env
            else:
                jobs = [Job(s, str(out_dir / (Path(s).stem + task.ext)), *task.size(*sizes[s]), tools)
                        for s in inputs]
                if form.per_batch:
                    shares = 1 if mode == MODES[0] else cores
                    commands = [form.per_batch(jobs[i::shares], out_dir) for i in range(shares) if jobs[i::shares]]
                else:
                    commands = [form.per_picture(j) for j in jobs]
                script = log.with_suffix(".cmds")
                script.write_text("\n".join(commands) + "\n")
                if mode == MODES[0]:
                    runner = f"rc=0; while IFS= read -r c; do sh -c \"$c\" </dev/null || rc=1; done < {q(script)}; exit $rc"
                else:
                    runner = f"xargs -d '\\n' -P {cores} -n 1 sh -c < {q(script)}"
                argv = ["bash", "-c", runner]
                env = dict(im_env)
                if mode == MODES[0]:
                    env.update(ONE_THREAD)
            turn = f" (round {round_ + 1} of {args.rounds})" if args.rounds > 1 else ""
            print(f"{task.key} {task.title}: {name}, {mode}, {len(inputs)} pictures{turn} ...", end=" ", flush=True)
            run = Run(name, mode)
            run.seconds, run.rss_kb, run.all_kb, run.rc = timed(argv, log, env)
            check_outputs(task, form, run, out_dir, inputs, sizes, args.identify)
            status = "ok" if run.ok else "PROBLEM"
            print(f"{run.seconds:.2f} s, {mp / run.seconds:.1f} MP/s, peak {run.rss_kb / 1024:.0f} MB, "
                  f"all {run.all_kb / 1024:.0f} MB, "
                  f"output {run.out_bytes / 1e6:.0f} MB, exit {run.rc} [{status}]", flush=True)
            for n in run.notes:
                print(f"    note: output {n}")
            if run.rc != 0:
                run.problems.insert(0, f"exit status {run.rc} (log: {log})")
            if run.problems:
                text = f"{task.key} {name} ({mode}): " + "; ".join(run.problems[:6])
                if len(run.problems) > 6:
                    text += f"; ... {len(run.problems) - 6} more"
                shout("OUTPUT CHECK FAILED: " + text)
                all_problems.append(text)
            before = runs.get((name, mode))
            if before is not None and (not run.ok or (before.ok and before.seconds <= run.seconds)):
                before.rss_kb, before.all_kb = max(before.rss_kb, run.rss_kb), max(before.all_kb, run.all_kb)
                before.problems += [p for p in run.problems if p not in before.problems]
            else:
                if before is not None:
                    run.rss_kb, run.all_kb = max(before.rss_kb, run.rss_kb), max(before.all_kb, run.all_kb)
                    run.problems += [p for p in before.problems if p not in run.problems]
                runs[(name, mode)] = run
            if not args.keep_outputs:
                shutil.rmtree(out_dir, ignore_errors=True)
        report = write_report(done + 1)

    print("\n" + report)
    print(f"Table written to {args.results}; logs in {logs}")
    if all_problems:
        shout(f"{len(all_problems)} run(s) failed their output check; see above")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
