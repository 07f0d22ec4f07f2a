#!/usr/bin/python3
"""Pictures of the Data view to look at (not a test): a one-minute record
with the emulated board behind the Uno's bootloader, its knob turned, the
heater switched and a marker of the user's, shown at 1366 x 768 and at
1920 x 1080; then the record's CSV as the page exports it, read back with
Python's csv module. Needs what test_link.py needs (root, a private mount
namespace); the pictures and the CSV go to the folder given:

  TANKSIM_WEB_SITE=... TANKSIM_AVR=... TANKSIM_BOOTLOADERS=... \\
    unshare --mount --propagation private /usr/bin/python3 tests/web/show_data.py FOLDER
"""

import csv
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_link  # noqa: E402
from harness import Browser, wait_for_file, wait_until  # noqa: E402

OUT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "data-view")


class Show(test_link.SerialCase):
    def make_line(self):
        return test_link.Board(volts=5, extra=("--bootloader", test_link.bootloaders()["optiboot"]))

    def test_show(self):
        os.makedirs(OUT, exist_ok=True)
        downloads = os.path.join(self.scratch.path, "downloads")
        os.makedirs(downloads)
        self.browser.close()
        b = self.browser = Browser(self.scratch, downloads=downloads)
        self.addCleanup(b.close)
        b.open(self.site.url("seed=1&left=6&right=4") + "#data")
        wait_until(lambda: b.element("data").is_displayed(), "the Data view")
        for key in ("reading_vel1", "vel2", "temp_mean"):
            b.js("const box = document.querySelector(`#dataSeries input[data-key='${arguments[0]}']`);"
                 "box.checked = true; box.dispatchEvent(new Event('change', {bubbles: true}));", key)
        b.element("dataRecord").click()
        start = time.monotonic()

        def at(seconds):
            wait_until(lambda: time.monotonic() - start >= seconds, f"{seconds} s", deadline=120)

        at(3)
        b.element("openButton").click()
        wait_until(lambda: self.link()["open"], "the port to open")
        steps = [(12, lambda: self.board.set_volts(2)),
                 (20, lambda: b.element("heaterCheckBox").click()),
                 (30, lambda: self.board.set_volts(4)),
                 (38, lambda: (b.element("dataMarkLabel").send_keys("knob to 4 V"),
                               b.element("dataMark").click())),
                 (44, lambda: self.board.set_volts(0.5)),
                 (50, lambda: b.element("heaterCheckBox").click())]
        for seconds, step in steps:
            at(seconds)
            step()
        at(60)
        b.element("dataStop").click()
        for width, height in ((1366, 768), (1920, 1080)):
            b.viewport(width, height)
            time.sleep(1)
            b.driver.save_screenshot(os.path.join(OUT, f"data-{width}x{height}.png"))
        b.viewport(1366, 768)
        before = set(os.listdir(downloads))
        b.element("dataCsv").click()
        name = wait_until(lambda: next((n for n in os.listdir(downloads)
                                        if n.endswith(".csv") and n not in before), None), "the CSV")
        path = os.path.join(OUT, "record.csv")
        shutil.copy(wait_for_file(downloads, name), path)
        with open(path, newline="", encoding="utf-8") as f:
            rows = list(csv.reader(f))
        blank = rows.index([])
        header, data = rows[blank + 1], rows[blank + 2:]
        print("metadata:", *(",".join(r) for r in rows[:blank]), sep="\n  ")
        print("columns:", *header, sep="\n  ")
        print(f"{len(data)} rows; first: {data[0]}\nlast: {data[-1]}")
        print("pictures and CSV in", OUT)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
