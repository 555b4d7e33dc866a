#!/usr/bin/env python3
"""Runs the benchmark tasks with pixavo-convert and ImageMagick over a generated batch, checks the
count and pixel size of every output, and prints the table and writes it to a file.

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
import time
from dataclasses import dataclass, field
from pathlib import Path

# Every option at Pixavo's default, so the user's saved settings never leak into a run.
DEFAULT_SETTINGS = ("0|*|_|*|0|*|_|*|16777215|*|_|*|0|*|_|*|0|*|_|*|0|*|_|*|1|*|_|*|0|*|_|*||*|_|*|0|*|_|*|1|*|_|*|"
                    "25|*|_|*|0|*|_|*|")

# Pixavo sizes the rotation canvas with this value of pi, truncating toward zero.
CANVAS_PI = 3.1415926535


def rotated_canvas(w, h, degrees):
    t = degrees * CANVAS_PI / 180.0
    s, c = math.sin(t), math.cos(t)
    return int(abs(h * s) + abs(w * c)), int(abs(h * c) + abs(w * s))


@dataclass
class Task:
    key: str
    title: str
    source: str  # "photo" or "alpha"
    ext: str
    pixavo_args: list
    im_args: object  # (source, destination, watermark) -> arguments of one convert call
    size: object  # (w, h) of a source -> (w, h) Pixavo gives
    im_slack: int = 0  # pixels ImageMagick's size may differ by (it sizes a rotation canvas its own way)
    alpha: bool = False  # every output must carry an alpha channel


def same_size(w, h):
    return w, h


TASKS = [
    Task("T1", "resize 50 %, JPEG->JPEG", "photo", ".jpg",
         ["--format", "jpg", "--resize", "percent", "--width", "50", "--keep-aspect"],
         lambda s, d, wm: [s, "-resize", "50%", "-sampling-factor", "2x2", "-quality", "75", d],
         lambda w, h: (int(w * 0.5), int(h * 0.5))),
    Task("T2", "rotate 30, JPEG->PNG", "photo", ".png",
         ["--format", "png", "--rotate", "30", "--background", "#FFFFFF"],
         # Pixavo's PNG corners are transparent, so ImageMagick gets a transparent background too.
         lambda s, d, wm: [s, "-background", "none", "-rotate", "30", "+repage",
                           "-define", "png:compression-level=6", d],
         lambda w, h: rotated_canvas(w, h, 30), im_slack=3, alpha=True),
    Task("T3", "1600 px + watermark, JPEG->JPEG", "photo", ".jpg",
         ["--format", "jpg", "--resize", "pixels", "--width", "1600", "--keep-aspect", "--watermark", "{wm}",
          "--watermark-mode", "fixed-original", "--positions", "9", "--transparency", "50"],
         lambda s, d, wm: [s, "-resize", "1600x", wm, "-gravity", "southeast", "-compose", "dissolve",
                           "-define", "compose:args=50", "-composite", "-sampling-factor", "2x2", "-quality", "75", d],
         lambda w, h: (1600, int(h * (1600 / w)))),
    Task("T4a", "JPEG->BMP", "photo", ".bmp", ["--format", "bmp"], lambda s, d, wm: [s, d], same_size),
    Task("T4b", "JPEG->TIFF (LZW)", "photo", ".tif", ["--format", "tif"],
         lambda s, d, wm: [s, "-compress", "LZW", d], same_size),
    Task("T5", "PNG+alpha->GIF", "alpha", ".gif", ["--format", "gif"], lambda s, d, wm: [s, d], same_size),
    # Pixavo decodes a JPEG at a reduced DCT scale when the output is small enough; these give
    # ImageMagick the same chance through its decoder's size hint (the hint alone already halves
    # the picture, hence an absolute size for T1h).
    Task("T1h", "T1, IM with jpeg:size hint", "photo", ".jpg",
         ["--format", "jpg", "--resize", "percent", "--width", "50", "--keep-aspect"],
         lambda s, d, wm: ["-define", "jpeg:size=2000x1500", s, "-resize", "2000x1500", "-sampling-factor", "2x2",
                           "-quality", "75", d],
         lambda w, h: (int(w * 0.5), int(h * 0.5))),
    Task("T3h", "T3, IM with jpeg:size hint", "photo", ".jpg",
         ["--format", "jpg", "--resize", "pixels", "--width", "1600", "--keep-aspect", "--watermark", "{wm}",
          "--watermark-mode", "fixed-original", "--positions", "9", "--transparency", "50"],
         lambda s, d, wm: ["-define", "jpeg:size=1600x1200", s, "-resize", "1600x", wm, "-gravity", "southeast",
                           "-compose", "dissolve", "-define", "compose:args=50", "-composite",
                           "-sampling-factor", "2x2", "-quality", "75", d],
         lambda w, h: (1600, int(h * (1600 / w)))),
]


@dataclass
class Run:
    tool: str
    seconds: float = 0.0
    rss_kb: int = 0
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


def timed(argv, log, env):
    """Wall seconds, peak RSS in kB (GNU time %M) and exit status of one command."""
    time_file = log.with_suffix(".time")
    start = time.perf_counter()
    with open(log, "w") as out:
        rc = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", str(time_file)] + argv, stdout=out,
                             stderr=subprocess.STDOUT, env=env)
    seconds = time.perf_counter() - start
    # On failure GNU time writes "Command exited with non-zero status N" before the figure.
    lines = time_file.read_text().split()
    rss = int(lines[-1]) if lines and lines[-1].isdigit() else 0
    return seconds, rss, rc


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


def check_outputs(task, run, out_dir, sources, source_sizes, identify, is_im):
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
    for f, info in identify_all(identify, files).items():
        want = task.size(*source_sizes[expected[f.name]])
        if info is None:
            run.problems.append(f"{f.name}: not a readable picture")
            continue
        w, h, alpha = info
        slack = task.im_slack if is_im else 0
        if abs(w - want[0]) > slack or abs(h - want[1]) > slack:
            run.problems.append(f"{f.name} is {w}x{h}, expected {want[0]}x{want[1]}")
        elif (w, h) != want:
            seen_sizes.add(f"{w}x{h} where Pixavo's canvas is {want[0]}x{want[1]}")
        if task.alpha and not alpha:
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


def fmt_seconds(run):
    if run is None:
        return ""
    if run.rc != 0:
        return f"FAILED rc {run.rc}"
    return f"{run.seconds:.2f}"


def build_table(header, rows, tools, use_jobs):
    """Fixed-width text and a Markdown version of the same figures."""
    cols = ["Task", "In MP"]
    for t in tools:
        cols += [f"{t} s", "MP/s", "peak MB", "out MB"]
    cols.append("Pixavo/IM")
    if use_jobs:
        cols.append(f"{tools[1]}/IM")

    body = []
    for task, mp, runs in rows:
        line = [f"{task.key} {task.title}", f"{mp:.1f}"]
        for t in tools:
            r = runs.get(t)
            if r is None:
                line += ["-", "", "", ""]
                continue
            mark = "" if r.ok else " !"
            line += [fmt_seconds(r) + mark, f"{mp / r.seconds:.1f}" if r.rc == 0 and r.seconds > 0 else "-",
                     f"{r.rss_kb / 1024:.0f}", f"{r.out_bytes / 1e6:.0f}"]
        im = runs.get("ImageMagick")

        def ratio(name):
            r = runs.get(name)
            if r is None or im is None or r.rc != 0 or im.rc != 0 or im.seconds <= 0:
                return "-"
            return f"{r.seconds / im.seconds:.2f}"

        line.append(ratio("Pixavo"))
        if use_jobs:
            line.append(ratio(tools[1]))
        body.append(line)

    widths = [max(len(c), *(len(b[i]) for b in body)) if body else len(c) for i, c in enumerate(cols)]
    def row(cells):
        return "  ".join(c.ljust(widths[0]) if i == 0 else c.rjust(widths[i]) for i, c in enumerate(cells)).rstrip()
    text = [*header, "", row(cols), row(["-" * w for w in widths]), *(row(b) for b in body)]
    md = ["| " + " | ".join(cols) + " |", "|" + "|".join(["---"] + ["---:"] * (len(cols) - 1)) + "|"]
    md += ["| " + " | ".join(b) + " |" for b in body]
    return text, md


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--batch", type=Path, required=True)
    ap.add_argument("--cache", type=Path, required=True)
    ap.add_argument("--photos", type=int, required=True)
    ap.add_argument("--alphas", type=int, required=True)
    ap.add_argument("--pixavo", required=True)
    ap.add_argument("--convert", required=True)
    ap.add_argument("--identify", required=True)
    ap.add_argument("--results", type=Path, required=True)
    ap.add_argument("--repo", type=Path, required=True)
    ap.add_argument("--tasks", default=",".join(t.key for t in TASKS))
    ap.add_argument("--keep-outputs", action="store_true")
    args = ap.parse_args()

    wanted = [k.strip().upper() for k in args.tasks.split(",") if k.strip()]
    unknown = [k for k in wanted if k not in {t.key.upper() for t in TASKS}]
    if unknown:
        sys.exit(f"bench_tasks.py: unknown task {', '.join(unknown)} (choose {', '.join(t.key for t in TASKS)})")
    tasks = [t for t in TASKS if t.key.upper() in wanted]

    photos = [args.batch / f"photo_{i:02d}.jpg" for i in range(1, args.photos + 1)]
    alphas = [args.batch / f"alpha_{i:02d}.png" for i in range(1, args.alphas + 1)]
    watermark = args.batch / "watermark.png"
    sources = {"photo": [str(p) for p in photos], "alpha": [str(p) for p in alphas]}
    sizes = {}
    for f, info in identify_all(args.identify, photos + alphas + [watermark]).items():
        if info is None:
            sys.exit(f"bench_tasks.py: {f} is not readable; delete {args.batch} to generate the batch again")
        sizes[str(f)] = info[:2]
    # Reads every source once so the first tool does not pay for a cold page cache.
    for f in photos + alphas + [watermark]:
        f.read_bytes()

    settings = args.cache / "defaults.cfg"
    settings.write_text(DEFAULT_SETTINGS)
    pixavo_env = dict(os.environ)
    pixavo_env["XDG_CONFIG_HOME"] = str(args.cache / "no-config")  # no saved settings either way

    help_text = subprocess.run([args.pixavo, "--help"], capture_output=True, text=True).stdout
    jobs = os.cpu_count() or 1
    use_jobs = re.search(r"--jobs\b", help_text) is not None
    # "Pixavo" converts one picture at a time (with --jobs 1 where the option exists, since its
    # default is one picture per core); the --jobs column lets it use every core.
    tools = ["Pixavo"] + ([f"Pixavo -j{jobs}"] if use_jobs else []) + ["ImageMagick"]

    largest = max((rotated_canvas(*sizes[s], 30) for s in sources["photo"]), default=(0, 0))
    im_env, im_limits_note = imagemagick_env(args.convert, args.cache, largest)

    out_root = args.cache / "out"
    logs = args.cache / "logs"
    shutil.rmtree(out_root, ignore_errors=True)
    logs.mkdir(parents=True, exist_ok=True)

    def version(argv, env=None):
        try:
            return subprocess.run(argv, capture_output=True, text=True, env=env).stdout.splitlines()[0].strip()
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
    photo_mb = sum(os.path.getsize(s) for s in sources["photo"]) / 1e6
    alpha_mb = sum(os.path.getsize(s) for s in sources["alpha"]) / 1e6

    print(f"pixavo-convert: {args.pixavo}\nImageMagick: {args.convert}\n{im_limits_note}\n"
          f"Tools: {', '.join(tools)}\n", flush=True)

    rows = []
    all_problems = []
    for task in tasks:
        inputs = sources[task.source]
        mp = photo_mp if task.source == "photo" else alpha_mp
        runs = {}
        for tool in tools:
            slug = re.sub(r"\W+", "-", tool)
            out_dir = out_root / task.key / slug
            out_dir.mkdir(parents=True)
            log = logs / f"{task.key}-{slug}.log"
            is_im = tool == "ImageMagick"
            if is_im:
                # One convert process per picture, one after another.
                script = log.with_suffix(".sh")
                lines = ["rc=0"]
                for s in inputs:
                    dest = out_dir / (Path(s).stem + task.ext)
                    argv = [args.convert] + task.im_args(s, str(dest), str(watermark))
                    lines.append(" ".join(shlex.quote(a) for a in argv) + " || rc=1")
                lines.append("exit $rc")
                script.write_text("\n".join(lines) + "\n")
                argv, env = ["bash", str(script)], im_env
            else:
                argv = [args.pixavo, "-q", "--settings", str(settings)]
                if use_jobs:
                    argv += ["--jobs", "1" if tool == "Pixavo" else str(jobs)]
                argv += [a.replace("{wm}", str(watermark)) for a in task.pixavo_args] + ["-o", str(out_dir), *inputs]
                env = pixavo_env
            print(f"{task.key} {task.title}: {tool} on {len(inputs)} pictures ...", end=" ", flush=True)
            run = Run(tool)
            run.seconds, run.rss_kb, run.rc = timed(argv, log, env)
            check_outputs(task, run, out_dir, inputs, sizes, args.identify, is_im)
            status = "ok" if run.ok else "PROBLEM"
            print(f"{run.seconds:.2f} s, {mp / run.seconds:.1f} MP/s, peak {run.rss_kb / 1024:.0f} MB, "
                  f"output {run.out_bytes / 1e6:.0f} MB, exit {run.rc} [{status}]", flush=True)
            for n in run.notes:
                print(f"    note: {tool} output {n}")
            if run.rc != 0:
                run.problems.insert(0, f"exit status {run.rc} (log: {log})")
            if run.problems:
                text = f"{task.key} {tool}: " + "; ".join(run.problems[:6])
                if len(run.problems) > 6:
                    text += f"; ... {len(run.problems) - 6} more"
                shout("OUTPUT CHECK FAILED: " + text)
                all_problems.append(text)
            runs[tool] = run
            if not args.keep_outputs:
                shutil.rmtree(out_dir, ignore_errors=True)
        rows.append((task, mp, runs))

    load_after = os.getloadavg()[0]
    header = [
        f"Pixavo batch benchmark, {datetime.datetime.now():%Y-%m-%d %H:%M}, git {git}",
        f"Machine: {os.cpu_count()} CPUs ({cpu}); 1-minute load average {load_before:.2f} before, "
        f"{load_after:.2f} after",
        f"Batch: {len(photos)} JPEG 4000x3000 q90 ({photo_mp:.0f} MP, {photo_mb:.0f} MB), "
        f"{len(alphas)} PNG RGBA 2000x1500 ({alpha_mp:.0f} MP, {alpha_mb:.0f} MB), watermark PNG 400x200",
        f"Pixavo: {version([args.pixavo, '--version'])}, one pixavo-convert call per task"
        + (f" with --jobs 1; 'Pixavo -j{jobs}' the same call with --jobs {jobs}" if use_jobs else "; no --jobs option"),
        f"ImageMagick: {version([args.convert, '-version'])}, one convert process per picture, in sequence",
        im_limits_note,
        "s = wall seconds for the whole batch; MP/s = input megapixels / s; peak MB = max RSS (GNU time %M);",
        "out MB = total size of the outputs;",
        "Pixavo/IM = Pixavo seconds / ImageMagick seconds (below 1: Pixavo is faster); '!' = output check failed",
    ]
    text, md = build_table(header, rows, tools, use_jobs)
    notes = []
    for task, _, runs in rows:
        im = runs.get("ImageMagick")
        for px in (r for name, r in runs.items() if name.startswith("Pixavo")):
            if im and im.ok and px.ok and px.seconds > im.seconds:
                notes.append(f"{px.tool} is slower than ImageMagick on {task.key} ({task.title}): "
                             f"{px.seconds / im.seconds:.2f}x the time, +{px.seconds - im.seconds:.2f} s")
        for r in runs.values():
            notes += [f"{task.key} {r.tool}: output {n}" for n in r.notes]
    notes += [f"CHECK FAILED: {p}" for p in all_problems]
    report = "\n".join(text + [""] + notes + ["", "Markdown:", ""] + md) + "\n"
    print("\n" + report)
    args.results.parent.mkdir(parents=True, exist_ok=True)
    args.results.write_text(report)
    print(f"Table written to {args.results}; logs in {logs}")
    if all_problems:
        shout(f"{len(all_problems)} run(s) failed their output check; see above")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
