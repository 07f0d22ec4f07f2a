#!/usr/bin/python3
"""The Data view's figures in headless Chromium (a measurement, not a test):

  - recording a frame: the core's measurement and the page's record of it,
    and the measurement alone, each the mean over many frames;
  - a plot update with 60,000 frames recorded, 60 ms apart (an hour at the
    window's pace), one series and three: the whole record shown, and the
    last 60 s, each the median of 40 updates, one frame more in each;
  - the memory an hour's record takes (the script's heap and the record's
    typed arrays);
  - uPlot's script and style sheet gzipped.

Run with the environment of ./setup.sh webtest (TANKSIM_WEB_SITE):
  TANKSIM_WEB_SITE=build/wasm/web/tanksim-web /usr/bin/python3 tests/web/bench_data.py
"""

import gzip
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Browser, Scratch, Site  # noqa: E402

DATA = "window.tanksimTest.data"

TIME_RECORDING = f"""
const done = arguments[arguments.length - 1];
const count = arguments[0];
const core = window.tanksimTest.core;
(async () => {{
  let t = performance.now();
  for (let i = 0; i < count; ++i) core._tsim_measure();
  const measure = (performance.now() - t) / count;
  t = performance.now();
  await {DATA}.recordFrames(count, 0.06);
  const record = (performance.now() - t) / count;
  done({{measure, record}});
}})();
"""

TIME_PLOT = f"""
const done = arguments[arguments.length - 1];
const updates = arguments[0];
const plot = {DATA}.plot;
(async () => {{
  const times = [];
  for (let i = 0; i < updates; ++i) {{
    await {DATA}.recordFrames(1, 0.06);
    const t = performance.now();
    plot.changed();
    plot.refresh(true);
    await null; // uPlot draws in a microtask queued by then
    times.push(performance.now() - t);
    await new Promise((r) => setTimeout(r, 0));
  }}
  times.sort((a, b) => a - b);
  done(times[Math.floor(times.length / 2)]);
}})();
"""


def gzipped(path):
    with open(path, "rb") as f:
        return len(gzip.compress(f.read(), compresslevel=9))


def main():
    scratch = Scratch()
    site = Site(scratch)
    browser = Browser(scratch, extra=("--enable-precise-memory-info",))
    b = browser
    try:
        folder = os.environ["TANKSIM_WEB_SITE"]
        sizes = {n: gzipped(os.path.join(folder, n)) for n in ("uPlot.iife.min.js", "uPlot.min.css")}
        print(f"uPlot gzipped: {sum(sizes.values()) / 1000:.1f} kB "
              f"({', '.join(f'{n} {s / 1000:.1f} kB' for n, s in sizes.items())})")

        b.open(site.url("seed=1&left=0&right=0&heater=1&frames=300") + "#data")
        b.js_async("const done = arguments[arguments.length - 1];"
                   "window.tanksimTest.dataReady.then(() => done());")
        b.driver.execute_cdp_cmd("HeapProfiler.enable", {})
        b.driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
        before = b.js("return performance.memory.usedJSHeapSize;")
        b.element("dataRecord").click()
        t = b.js_async(TIME_RECORDING, 6000)
        print(f"recording a frame, mean over 6000: {t['record'] * 1000:.1f} µs "
              f"(the core's measurement alone {t['measure'] * 1000:.1f} µs)")
        b.js_async(f"const done = arguments[arguments.length - 1];"
                   f" {DATA}.recordFrames(60000 - 6000, 0.06).then(done);")
        # One series, then three, with values in every frame.
        for series in (["kinetic_energy"], ["vel1", "temp_mean", "kinetic_energy"]):
            b.js("for (const box of document.querySelectorAll('#dataSeries input')) {"
                 "  box.checked = arguments[0].includes(box.dataset.key); }"
                 "document.getElementById('dataSeries').dispatchEvent(new Event('change'));", series)
            for window in ("all", "60"):
                b.js("const w = document.getElementById('dataWindow'); w.value = arguments[0];"
                     "w.dispatchEvent(new Event('change'));", window)
                median = b.js_async(TIME_PLOT, 40)
                rows = b.js(f"return {DATA}.shown.rows;")
                shown = "the whole record" if window == "all" else "the last 60 s"
                print(f"a plot update at {rows} frames, {len(series)} series, {shown}: "
                      f"median {median:.2f} ms")
        b.driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
        after = b.js("return performance.memory.usedJSHeapSize;")
        arrays = b.js(f"return {DATA}.shown.bytes();")
        rows = b.js(f"return {DATA}.shown.rows;")
        print(f"a record of {rows} frames: {(after - before + arrays) / 1e6:.1f} MB "
              f"(heap {(after - before) / 1e6:.1f} MB with the plot's arrays, "
              f"typed arrays {arrays / 1e6:.1f} MB)")
    finally:
        browser.close()
        site.close()
        scratch.close()


if __name__ == "__main__":
    main()
