#!/usr/bin/env python3
"""Tables and plot from bench/convolution_bench's JSON output.

    convolution_bench_report.py RESULTS.json [--plot PNG] [--update-doc MARKDOWN]

Prints Markdown: the per-block table (realtime_% and CPU time per block of every contender
at every L and B), the ratios of each peer to ours, the worst-block and load-block
measurements. With repetitions (--benchmark_repetitions) the medians over them are used.
--plot writes a PNG of realtime_% against L at B = 64 for all contenders (gnuplot).
--update-doc replaces the text between the markers
    <!-- convolution-bench:begin --> and <!-- convolution-bench:end -->
in that file with the tables (and a link to the plot).
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

CONTENDERS = ["ours", "ours_eco", "juce", "zita", "lsp"]
PEERS = ["juce", "zita", "lsp"]
TITLES = {
    "ours": "ours",
    "ours_eco": "ours, eco mode",
    "juce": "juce::dsp::Convolution",
    "zita": "zita-convolver",
    "lsp": "LSP Impulse Responses (LV2)",
}
BEGIN = "<!-- convolution-bench:begin -->"
END = "<!-- convolution-bench:end -->"
PLOT_BLOCK = 64


def parse_name(run_name):
    """('ours', 24000, 64, 'perblock', None) from 'ours/L:24000/B:64' and its variants (the
    last is the session rate R where the name gives one)."""
    parts = run_name.split("/")
    kind = "perblock"
    if parts[0] in ("worst_block", "load_block", "rebuild_block", "sweep_block", "prepare"):
        kind = parts[0]
        parts = parts[1:]
    contender = parts[0]
    values = {}
    for part in parts[1:]:
        m = re.fullmatch(r"([LBR]):(\d+)", part)
        if m:
            values[m.group(1)] = int(m.group(2))
    return contender, values.get("L"), values.get("B"), kind, values.get("R")


def to_microseconds(value, unit):
    return value * {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[unit]


def load(path):
    with open(path) as f:
        data = json.load(f)

    runs = {}      # run_name -> list of iteration entries
    medians = {}   # run_name -> median aggregate entry
    errors = {}    # run_name -> message
    for b in data.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        if b.get("error_occurred"):
            errors[name] = b.get("error_message", "error")
            continue
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = b
        else:
            runs.setdefault(name, []).append(b)

    results = {}
    for name in set(runs) | set(medians):
        if name in medians:
            entry = dict(medians[name])
            count = len(runs.get(name, [])) or entry.get("repetitions", 1)
        else:
            # No aggregate (a single repetition): the median of what there is.
            entries = runs[name]
            entry = dict(entries[0])
            for key, value in entries[0].items():
                if isinstance(value, (int, float)) and not isinstance(value, bool):
                    entry[key] = statistics.median(e[key] for e in entries if key in e)
            count = len(entries)
        if runs.get(name):
            entry["iterations_per_run"] = runs[name][0].get("iterations")
            entry["fastest_cpu_us"] = min(to_microseconds(e["cpu_time"], e.get("time_unit", "ns")) for e in runs[name])
        entry["cpu_us"] = to_microseconds(entry["cpu_time"], entry.get("time_unit", "ns"))
        entry["count"] = count
        results[name] = entry
    return data.get("context", {}), results, errors


def fmt(value, digits=3):
    if value is None:
        return "-"
    if value >= 100:
        return f"{value:.0f}"
    return f"{value:.{digits}g}"


def ratio(a, b):
    return a / b if a is not None and b not in (None, 0) else None


def build_tables(context, results, errors, plot_name):
    perblock = {}
    worst = {}
    changes = {}  # (kind, contender, response length, session rate): None for the demo library, 48 kHz
    prepares = {}  # by session rate
    sweeps = {}  # (contender, response length): None for the demo library
    for name, e in results.items():
        contender, L, B, kind, R = parse_name(name)
        if kind == "perblock":
            perblock[(contender, L, B)] = e
        elif kind == "worst_block":
            worst[(contender, L, B)] = e
        elif kind == "prepare":
            prepares[(L, R)] = e
        elif kind == "sweep_block":
            sweeps[(contender, L)] = e
        else:
            changes[(kind, contender, L, R)] = e
    failed = {}
    for name, message in errors.items():
        contender, L, B, kind, R = parse_name(name)
        failed[(kind, contender, L, B)] = message

    lengths = sorted({L for (_, L, _) in perblock})
    blocks = sorted({B for (_, _, B) in perblock})
    present = [c for c in CONTENDERS if any(k[0] == c for k in perblock)
               or any(k[1] == c for k in failed)]
    repetitions = max((e["count"] for e in results.values()), default=1)

    out = []
    source = f"Engine of commit {context['commit']}; run" if context.get("commit") else "Run"
    out.append(f"{source} of {context.get('date', '?')} on {context.get('num_cpus', '?')} CPUs at "
               f"{context.get('mhz_per_cpu', '?')} MHz, load average "
               f"{', '.join(f'{x:.2f}' for x in context.get('load_avg', [])) or '?'}; "
               f"medians of {repetitions} repetitions.")
    out.append("")
    out.append("CPU time per block as a percentage of the block's duration (`realtime_%`), and in "
               "µs; zita's is the CPU time of the whole process (its own threads included), and "
               "its latency in samples is given where it is not zero.")
    out.append("")
    header = "| L | B | " + " | ".join(TITLES[c] for c in present) + " |"
    out.append(header)
    out.append("|---:|---:|" + "---:|" * len(present))
    for L in lengths:
        for B in blocks:
            cells = []
            for c in present:
                e = perblock.get((c, L, B))
                if e is None:
                    cells.append("n/a" if ("perblock", c, L, B) in failed else "-")
                    continue
                cell = f"{fmt(e.get('realtime_%'))} % ({fmt(e['cpu_us'])} µs)"
                latency = e.get("latency", 0)
                if latency:
                    cell += f", {latency:.0f} smp latency"
                cells.append(cell)
            out.append(f"| {L} | {B} | " + " | ".join(cells) + " |")
    out.append("")

    peers = [p for p in PEERS if p in present]
    # One table of ratios to ours for a figure per contender and point (None: not known).
    def ratio_table(figure):
        out.append("| L | B | " + " | ".join(f"{TITLES[p]} / ours" for p in peers)
                   + " | best peer / ours | ours, eco / ours |")
        out.append("|---:|---:|" + "---:|" * (len(peers) + 2))
        for L in lengths:
            for B in blocks:
                ours = figure("ours", L, B)
                ratios = [ratio(figure(p, L, B), ours) for p in peers]
                known = [r for r in ratios if r is not None]
                best = min(known) if known else None
                out.append(f"| {L} | {B} | " + " | ".join(fmt(r) for r in ratios)
                           + f" | {fmt(best)} | {fmt(ratio(figure('ours_eco', L, B), ours))} |")
        out.append("")

    def median(c, L, B):
        e = perblock.get((c, L, B))
        return e.get("realtime_%") if e else None

    # Where the machine's speed swings for minutes at a time, a median can land on either
    # speed; each contender's fastest repetition is the steadier figure.
    def fastest(c, L, B):
        e = perblock.get((c, L, B))
        return e.get("fastest_cpu_us") if e and e.get("count", 1) >= 3 else None

    out.append("Each peer's time divided by ours (above 1: ours is faster), and the best peer's: ")
    out.append("")
    ratio_table(median)
    if any(fastest("ours", L, B) for L in lengths for B in blocks):
        out.append("The same ratios from each contender's fastest repetition:")
        out.append("")
        ratio_table(fastest)

    if worst:
        out.append("Worst block: 10,000 consecutive blocks, each timed with the calling thread's CPU "
                   "clock (zita: its calling thread only, its larger partitions run on its own "
                   "threads); the budget is the block's duration. \"Slowest in cycle\": the "
                   "slowest position in a cycle of 1024 blocks, each position's median over the "
                   "cycles, i.e. the worst block the contender's schedule makes, without the "
                   "blocks the machine stretched once.")
        out.append("")
        out.append("| contender | L | B | median (µs) | p99 (µs) | max (µs) | max / median | max, % of budget "
                   "| slowest in cycle (µs) | slowest in cycle / median |")
        out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for (c, L, B) in sorted(worst, key=lambda k: (CONTENDERS.index(k[0]) if k[0] in CONTENDERS else 99,
                                                     -k[1], k[2])):
            e = worst[(c, L, B)]
            out.append(f"| {TITLES.get(c, c)} | {L} | {B} | {fmt(e.get('median_us'))} | {fmt(e.get('p99_us'))} | "
                       f"{fmt(e.get('max_us'))} | {fmt(e.get('max_over_median'))} | {fmt(e.get('max_budget_%'))} | "
                       f"{fmt(e.get('cycle_max_us'))} | {fmt(e.get('cycle_max_over_median'))} |")
        out.append("")

    if changes:
        any_block = next(iter(changes.values()))
        out.append("Response changes in a realtime host: a processBlock at B = 64 that loads both "
                   "microphones (a new response and convolver), or one that changes the balance "
                   "(gains only), with the demo library (responses of about 2,000 samples) and "
                   "libraries of recorded-length responses of L samples, "
                   f"{any_block.get('iterations_per_run', '?')} changes per repetition, each after the "
                   "earlier response has rung out. \"After\": the slowest of the blocks that follow "
                   "(the new response's later partitions are transformed in them), median and worst "
                   "over the changes. The budget is the block's duration (1,333 µs at 48 kHz).")
        out.append("")
        out.append("| change | library | rate | median (µs) | p99 (µs) | max (µs) | median, % of budget "
                   "| max, % of budget | after, median (µs) | after, max (µs) |")
        out.append("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
        for (kind, contender, L, R) in sorted(changes, key=lambda k: (k[3] or 0, k[1], k[2] or 0, k[0])):
            e = changes[(kind, contender, L, R)]
            library = f"L = {L}" if L else "demo"
            change = "load" if kind == "load_block" else "rebuild (balance)"
            if contender == "ours_eco":
                change += ", eco mode"
            out.append(f"| {change} | {library} | {R or 48000} | {fmt(e.get('median_us'))} | {fmt(e.get('p99_us'))} | "
                       f"{fmt(e.get('max_us'))} | {fmt(e.get('median_budget_%'))} | {fmt(e.get('max_budget_%'))} | "
                       f"{fmt(e.get('after_median_us'))} | {fmt(e.get('after_max_us'))} |")
        out.append("")

    if sweeps:
        out.append("Automation: processBlock at B = 64 while the balance sweeps from one end to the other "
                   "and back, two seconds each way, a step (and a rebuild) in every block; CPU time per "
                   "block over whole sweeps, the eco length's changes and the convolvers they start "
                   "included.")
        out.append("")
        out.append("| library | ours (µs) | ours, eco mode (µs) | eco / normal |")
        out.append("|---|---:|---:|---:|")
        for L in sorted({L for (_, L) in sweeps}, key=lambda x: x or 0):
            normal, eco = sweeps.get(("ours", L)), sweeps.get(("ours_eco", L))
            library = f"L = {L}" if L else "demo"
            out.append(f"| {library} | {fmt(normal['cpu_us']) if normal else '-'} | "
                       f"{fmt(eco['cpu_us']) if eco else '-'} | "
                       f"{fmt(ratio(eco['cpu_us'], normal['cpu_us'])) if normal and eco else '-'} |")
        out.append("")

    if prepares:
        out.append("prepareToPlay with 24,000-sample responses recorded at 44.1 kHz (at 192 kHz they "
                   "are brought to the session rate as the folder is read ahead) and at 48 kHz: CPU "
                   "time of the call.")
        out.append("")
        out.append("| rate | L | CPU time (ms) |")
        out.append("|---:|---:|---:|")
        for (L, R) in sorted(prepares, key=lambda k: (k[1] or 0)):
            out.append(f"| {R} | {L} | {fmt(prepares[(L, R)]['cpu_us'] / 1000.0)} |")
        out.append("")

    if failed:
        out.append("Not timed:")
        out.append("")
        for (kind, c, L, B), message in sorted(failed.items(), key=lambda kv: str(kv[0])):
            where = "/".join(x for x in [kind if kind != "perblock" else "", c,
                                           f"L:{L}" if L else "", f"B:{B}" if B else ""] if x)
            out.append(f"- {where}: {message}")
        out.append("")

    if plot_name:
        out.append(f"![realtime_% against L at B = {PLOT_BLOCK}]({plot_name})")
        out.append("")
    return "\n".join(out), perblock, present


def plot(perblock, present, path):
    lengths = sorted({L for (_, L, B) in perblock if B == PLOT_BLOCK})
    with tempfile.NamedTemporaryFile("w", suffix=".dat", delete=False) as data:
        data.write("# L " + " ".join(present) + "\n")
        for L in lengths:
            row = [str(L)]
            for c in present:
                e = perblock.get((c, L, PLOT_BLOCK))
                row.append(f"{e['realtime_%']:.6g}" if e and e.get("realtime_%") else "NaN")
            data.write(" ".join(row) + "\n")
        data_path = data.name
    styles = {"ours": "lc rgb '#d62728' lw 3 pt 7", "ours_eco": "lc rgb '#ff9896' lw 2 pt 6 dt 2",
              "juce": "lc rgb '#1f77b4' lw 2 pt 5", "zita": "lc rgb '#2ca02c' lw 2 pt 9",
              "lsp": "lc rgb '#9467bd' lw 2 pt 11"}
    plots = ", ".join(
        f"'{data_path}' using 1:{i + 2} with linespoints {styles.get(c, '')} title '{TITLES[c]}'"
        for i, c in enumerate(present))
    script = f"""
set terminal pngcairo size 900,560 font 'DejaVu Sans,11'
set output '{path}'
set title 'Convolution CPU per block at B = {PLOT_BLOCK}, 48 kHz stereo'
set xlabel 'response length L (samples)'
set ylabel 'CPU time / block duration (%)'
set logscale y
set grid ytics mytics xtics
set key top left box opaque
set xtics ({", ".join(str(L) for L in lengths)})
set xrange [{min(lengths) - 1000}:{max(lengths) + 1000}]
plot {plots}
"""
    try:
        subprocess.run(["gnuplot"], input=script, text=True, check=True)
    finally:
        os.unlink(data_path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("results")
    parser.add_argument("--plot", help="PNG to write (gnuplot)")
    parser.add_argument("--update-doc", help="Markdown file whose marked section is replaced")
    args = parser.parse_args()

    context, results, errors = load(args.results)
    plot_name = None
    if args.plot:
        if args.update_doc:
            plot_name = os.path.relpath(args.plot, os.path.dirname(os.path.abspath(args.update_doc)))
        else:
            plot_name = os.path.basename(args.plot)
    text, perblock, present = build_tables(context, results, errors, plot_name)

    if args.plot:
        plot(perblock, present, args.plot)
    if args.update_doc:
        with open(args.update_doc) as f:
            doc = f.read()
        if BEGIN not in doc or END not in doc:
            sys.exit(f"{args.update_doc} has no {BEGIN} ... {END} section")
        head, rest = doc.split(BEGIN, 1)
        _, tail = rest.split(END, 1)
        with open(args.update_doc, "w") as f:
            f.write(head + BEGIN + "\n\n" + text + "\n" + END + tail)
    print(text)


if __name__ == "__main__":
    main()
