#!/usr/bin/python3
"""The page's figures in headless Chromium (a measurement, not a test):

  - a frame at the page's own cadence in a flowing tank (both jets at full
    speed, the heater on, 300 frames first): the solver and the tracers, the
    drawing, and the picture into the canvas, each the median over the frames;
  - the time from loading the page to its first frame on the canvas;
  - the page's code gzipped (.wasm and .js, and the whole folder).

Run with the environment of ./setup.sh webtest (TANKSIM_WEB_SITE):
  TANKSIM_WEB_SITE=build/wasm/web/tanksim-web /usr/bin/python3 tests/web/bench_page.py
"""

import gzip
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Browser, Scratch, Site, wait_until  # noqa: E402


def gzipped(path):
    with open(path, "rb") as f:
        return len(gzip.compress(f.read(), compresslevel=9))


def main():
    frames = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    scratch = Scratch()
    site = Site(scratch)
    browser = Browser(scratch)
    try:
        folder = os.environ["TANKSIM_WEB_SITE"]
        code = [n for n in os.listdir(folder) if n.endswith((".wasm", ".js"))]
        sizes = {n: (os.path.getsize(os.path.join(folder, n)), gzipped(os.path.join(folder, n)))
                 for n in sorted(os.listdir(folder))}
        for name, (raw, packed) in sizes.items():
            print(f"{name:20s} {raw / 1000:8.1f} kB  gzipped {packed / 1000:7.1f} kB")
        print(f"code (.wasm + .js) gzipped: {sum(sizes[n][1] for n in code) / 1000:.1f} kB; "
              f"the whole folder: {sum(p for _, p in sizes.values()) / 1000:.1f} kB")

        firsts = []
        for _ in range(5):
            browser.open(site.url("seed=1"), ready=False)
            wait_until(lambda: browser.frame() >= 1, "the first frame")
            firsts.append(browser.js(
                "return performance.getEntriesByName('tanksim-first-frame')[0].startTime;"))
        print(f"first frame after loading: median {statistics.median(firsts):.0f} ms "
              f"(of {', '.join(f'{t:.0f}' for t in firsts)})")

        browser.open(site.url("seed=1&left=0&right=0&heater=1&frames=300"))
        browser.wait_frame(300)
        browser.js("const t = window.tanksimTest.timing;"
                   "t.solver.length = t.drawing.length = t.canvas.length = 0;"
                   "window.tanksimTest.startTimer();")
        browser.wait_frame(300 + frames)
        timing = browser.js("return window.tanksimTest.timing;")
        parts = {k: statistics.median(v) for k, v in timing.items()}
        whole = statistics.median(
            s + d + c for s, d, c in zip(timing["solver"], timing["drawing"], timing["canvas"]))
        print(f"a frame in Chromium over {len(timing['solver'])} frames, median: "
              f"{whole:.2f} ms (solver and tracers {parts['solver']:.2f}, drawing "
              f"{parts['drawing']:.2f}, canvas {parts['canvas']:.2f})")
    finally:
        browser.close()
        site.close()
        scratch.close()


if __name__ == "__main__":
    main()
