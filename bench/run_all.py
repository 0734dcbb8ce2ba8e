"""Runs every benchmark of this directory, each in its own interpreter, and prints one table of every
figure beside its peer with the ratio; draws the scaling figures as a picture.

    python3 bench/run_all.py [--quick] [--only NAME ...] [--out DIR] [--install-requirements]

Every benchmark records its figures as JSON lines (`--json PATH`, see _benchutil.py); this script
collects them. A row is ours beside its peer with the ratio of ours to the peer in time (below 1
ours is faster; for rates the peer's rate over ours); a figure without a peer stands alone. The
output of each benchmark, the collected rows (figures.json), the table (table.txt) and the picture
(scaling.png, when matplotlib is installed: see requirements.txt) go to DIR (default
./bench-results). Uses the interpreter that runs it: the package as that interpreter imports it.

It installs nothing unless asked: it names the packages of requirements.txt that are missing (pykka,
a peer; matplotlib, the picture) and the command that installs them, and runs without them.
--install-requirements installs them first with that interpreter's pip, saying so.
"""

import argparse
import glob
import importlib.util
import json
import math
import os
import re
import shlex
import subprocess
import sys
import textwrap
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REQUIREMENTS = os.path.join(HERE, "requirements.txt")
WIDTH = 120  # the table's lines stay within it


def requirements():
    """The requirement lines of requirements.txt, each with the module it provides."""
    out = []
    with open(REQUIREMENTS) as f:
        for line in f:
            spec = line.split("#", 1)[0].strip()
            if spec:
                out.append((spec, re.split(r"[<>=!~ \[]", spec, maxsplit=1)[0].replace("-", "_")))
    return out


def missing_requirements():
    return [spec for spec, module in requirements() if importlib.util.find_spec(module) is None]


def check_requirements(install):
    """Names what is missing and the command that installs it; installs it only when asked."""
    missing = missing_requirements()
    if not missing:
        return
    cmd = [sys.executable, "-m", "pip", "install"] + missing
    print(f"missing: {', '.join(missing)} (from {os.path.relpath(REQUIREMENTS)})", flush=True)
    if not install:
        print(f"  without them pykka's figures are skipped and no picture is drawn; to install them into "
              f"{sys.prefix}:\n  {shlex.join(cmd)}   (or run with --install-requirements)", flush=True)
        return
    print(f"installing {', '.join(missing)} into {sys.prefix}: {shlex.join(cmd)}", flush=True)
    if subprocess.run(cmd).returncode != 0:
        raise SystemExit("the installation failed: run without --install-requirements to go on without them")


def scripts(only):
    found = sorted(glob.glob(os.path.join(HERE, "bench_*.py")))
    if only:
        found = [p for p in found if os.path.splitext(os.path.basename(p))[0] in only
                 or os.path.basename(p) in only]
    return found


def run(script, quick, out_dir):
    """Runs one benchmark; answers (exit code, seconds, its rows)."""
    name = os.path.splitext(os.path.basename(script))[0]
    rows_path = os.path.join(out_dir, name + ".json")
    if os.path.exists(rows_path):
        os.remove(rows_path)
    cmd = [sys.executable, script, "--json", rows_path] + (["--quick"] if quick else [])
    t0 = time.monotonic()
    with open(os.path.join(out_dir, name + ".log"), "w") as log:
        proc = subprocess.run(cmd, stdout=log, stderr=subprocess.STDOUT, env=dict(os.environ))
    rows = []
    if os.path.exists(rows_path):
        with open(rows_path) as f:
            rows = [json.loads(line) for line in f if line.strip()]
    return proc.returncode, time.monotonic() - t0, rows


def number(v):
    if v is None or (isinstance(v, float) and math.isnan(v)):
        return "-"
    return f"{v:,.0f}" if abs(v) >= 1000 else f"{v:.3g}"


def cells(rows):
    """Each row as (benchmark, figure, ours, peer, ratio, aim) texts."""
    out = []
    for r in rows:
        bench = r["bench"].removeprefix("bench_")
        if "series" in r:
            continue  # drawn, and its points are rows of their own
        if "aim" in r and "what" not in r:
            # an aim of its own (not one of a pair's), with the figure it judged
            figure = f" ({r['figure']})" if r.get("figure") else ""
            out.append((bench, "", "", "", "", f"aim {r['aim']}: {r['reached']}{figure}"))
        elif "what" in r:
            unit = r["unit"]
            aim = f"aim {r['aim']}: {r['reached']}" if r.get("aim") else ""
            out.append((bench, r["what"], f"{r['ours']}: {number(r['ours_value'])} {unit}",
                        f"{r['peer']}: {number(r['peer_value'])} {unit}", f"{number(r['ratio'])} x", aim))
        elif r["unit"] == "x":
            out.append((bench, r["name"], "", "", f"{number(r['value'])} x", ""))
        else:
            out.append((bench, r["name"], f"{number(r['value'])} {r['unit']}", "", "", ""))
    return out


# The columns under each benchmark's heading: figure, ours, peer, ratio; "  | " between them.
COLUMNS = (45, 28, 28, 10)
SEP = " | "


def wrapped(text, width):
    """The text in lines of at most `width` characters, words kept whole where they fit."""
    return textwrap.wrap(text, width, break_on_hyphens=False) or [""]


def table(rows):
    """The rows as text lines within WIDTH columns: a heading per benchmark, then one row per figure
    (a cell too long for its column goes on over more lines; nothing is cut), an aim on a line of its
    own under its figure."""
    lines = ["ratio: ours / peer in time (for a rate, the peer's rate over ours): below 1 ours is faster"]
    head = SEP.join(h.ljust(w) for h, w in zip(("figure", "ours", "peer", "ratio"), COLUMNS)).rstrip()
    rule = "-+-".join("-" * w for w in COLUMNS)
    bench = None
    for b, figure, ours, peer, ratio, aim in cells(rows):
        if b != bench:
            bench = b
            lines += ["", f"== {b}", head, rule]
        if figure or ours or peer or ratio:
            parts = [wrapped(c, w) for c, w in zip((figure, ours, peer, ratio), COLUMNS)]
            for i in range(max(len(p) for p in parts)):
                lines.append(SEP.join((p[i] if i < len(p) else "").ljust(w) for p, w in zip(parts, COLUMNS)).rstrip())
        if aim:
            lines += ["    " + line for line in wrapped(aim, WIDTH - 4)]
    return lines


def merged_series(rows):
    """The series rows, those of one name from one benchmark merged (each section of a benchmark may
    record its own points), points in order."""
    merged = {}
    for r in rows:
        if "series" in r:
            key = (r["bench"], r["series"])
            if key in merged:
                merged[key]["points"] = merged[key]["points"] + r["points"]
            else:
                merged[key] = dict(r)
    for s in merged.values():
        s["points"] = sorted(s["points"], key=lambda p: p[0])
    return list(merged.values())


def draw(rows, path):
    """One panel per scaling series: ours and each peer against the scaled quantity."""
    series = merged_series(rows)
    if not series:
        print("picture: no scaling figures were recorded", flush=True)
        return False
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("picture: skipped, matplotlib is not installed (pip install -r bench/requirements.txt)", flush=True)
        return False
    n = len(series)
    cols = min(n, 2)
    nrows = (n + cols - 1) // cols
    fig, axes = plt.subplots(nrows, cols, figsize=(6.4 * cols, 4.4 * nrows), squeeze=False)
    for ax, s in zip([a for row in axes for a in row], series):
        xs = [p[0] for p in s["points"]]
        curves = {}
        for _, values in s["points"]:
            for k in values:
                curves.setdefault(k, None)
        for k in curves:
            ys = [values.get(k, float("nan")) for _, values in s["points"]]
            ax.plot(xs, ys, marker="o", label=k)
        if max(xs) / max(min(xs), 1e-9) >= 8:
            ax.set_xscale("log")
        ys_all = [v for _, values in s["points"] for v in values.values() if v and v > 0]
        if ys_all and max(ys_all) / min(ys_all) >= 20:
            ax.set_yscale("log")
        ax.set_xticks(xs)
        ax.set_xticklabels([str(x) for x in xs])
        ax.set_title(f"{s['bench'].removeprefix('bench_')}: {s['series']}", fontsize=9)
        ax.set_xlabel(s["x_label"])
        ax.set_ylabel(s["unit"])
        ax.grid(True, alpha=0.3)
        ax.legend(fontsize=8)
    for ax in [a for row in axes for a in row][n:]:
        ax.set_visible(False)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)
    print(f"picture: {path}", flush=True)
    return True


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="fewer rounds of fewer iterations in every benchmark")
    ap.add_argument("--only", nargs="*", default=[], help="benchmark names (bench_texts or bench_texts.py)")
    ap.add_argument("--out", default="bench-results", help="directory of the logs, rows, table and picture")
    ap.add_argument("--install-requirements", action="store_true",
                    help="install the missing packages of requirements.txt first (with this interpreter's pip)")
    args = ap.parse_args()
    check_requirements(args.install_requirements)
    os.makedirs(args.out, exist_ok=True)
    todo = scripts(args.only)
    if not todo:
        raise SystemExit("no benchmark to run")
    all_rows, failed = [], []
    t_all = time.monotonic()
    for script in todo:
        name = os.path.splitext(os.path.basename(script))[0]
        print(f"{name} ...", end=" ", flush=True)
        code, secs, rows = run(script, args.quick, args.out)
        broken = [r for r in rows if r.get("unit") == "exit code"]
        status = "ok" if code == 0 and not broken else f"FAILED (exit code {code}; see {args.out}/{name}.log)"
        if status != "ok":
            failed.append(name)
        print(f"{status}, {len(rows)} figures, {secs:.0f} s", flush=True)
        all_rows.extend(rows)
    with open(os.path.join(args.out, "figures.json"), "w") as f:
        json.dump(all_rows, f, indent=1)
    lines = table(all_rows)
    with open(os.path.join(args.out, "table.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print()
    print("\n".join(lines))
    print()
    draw(all_rows, os.path.join(args.out, "scaling.png"))
    print(f"{len(todo) - len(failed)} of {len(todo)} benchmarks completed in {time.monotonic() - t_all:.0f} s"
          + (f"; failed: {', '.join(failed)}" if failed else ""), flush=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
