#!/usr/bin/python3
"""The flasher's figures in headless Chromium (a measurement, not a test):

  - the time from the click on "Flash the board" in the board set-up view to
    its "Done", the read-back included, for the 9600 firmware on the emulated
    chip behind each of Debian's two bootloaders (the median of RUNS), and
    avrdude's time for the same write and verify beside it;
  - the flasher's share of the page gzipped: its modules, its style, the
    wiring picture, the firmware images and the view's HTML.

As the link's tests, it needs root in a private mount namespace and the
environment of ./setup.sh webtest:
  TANKSIM_WEB_SITE=build/wasm/web/tanksim-web TANKSIM_AVR=build/release/tools/avr/tanksim-avr \\
    TANKSIM_BOOTLOADERS=$(cat build/release/bootloaders) \\
    unshare --mount --propagation private /usr/bin/python3 tests/web/bench_flash.py [RUNS]
"""

import gzip
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_flash  # noqa: E402
import test_link  # noqa: E402
from harness import Browser, die_with_parent, wait_until  # noqa: E402

FLASHER_FILES = ["stk500.js", "intelhex.js", "boardsetup.js", "boardsetup.css", "wiring.svg",
                 "tanksim-firmware-9600.hex", "tanksim-firmware-115200.hex"]


def gzipped(data):
    return len(gzip.compress(data, compresslevel=9))


def sizes(folder):
    total = 0
    for name in FLASHER_FILES:
        with open(os.path.join(folder, name), "rb") as f:
            packed = gzipped(f.read())
        total += packed
        print(f"{name:28s} gzipped {packed / 1000:6.1f} kB")
    with open(os.path.join(folder, "index.html"), encoding="utf-8") as f:
        html = f.read()
    view = "".join(re.findall(r'<nav id="pageMenu".*?</nav>|<section id="board-setup".*?</section>',
                              html, re.S))
    packed = gzipped(view.encode())
    total += packed
    print(f"{'the menu and the view (HTML)':28s} gzipped {packed / 1000:6.1f} kB")
    print(f"the flasher's share of the page gzipped: {total / 1000:.1f} kB")


class Rig(test_link.SerialCase):
    """The link tests' site, mounts and policy (see test_link.py)."""


def one_board(bootloader, runs):
    board = test_link.Board(volts=5, extra=("--bootloader", bootloader))
    run = test_link.run
    try:
        run("mount", "--bind", board.device, test_link.SERIAL)
        try:
            browser = Browser(Rig.scratch)
            try:
                browser.open(Rig.site.url("seed=1") + "#board-setup")
                times, speeds = [], set()
                for _ in range(runs):
                    done = browser.js("return window.tanksimTest.flash.done;")
                    browser.element("flashButton").click()
                    wait_until(lambda: not browser.js("return window.tanksimTest.flash.busy;")
                               and browser.js("return window.tanksimTest.flash.done;") > done
                               or browser.js("return window.tanksimTest.flash.failed;"),
                               "the flash to end")
                    state = browser.js("return window.tanksimTest.flash;")
                    if not state["last"]["ok"]:
                        raise AssertionError(state["last"])
                    times.append(state["ms"])
                    speeds.add(state["last"]["baudRate"])
            finally:
                browser.close()
            avrdude = []
            image = test_flash.firmware(9600, "hex")
            speed = 115200 if bootloader == test_flash.boot("optiboot") else 57600
            for _ in range(runs):
                start = time.monotonic()
                subprocess.run([test_flash.AVRDUDE, "-q", "-q", "-p", "atmega328p", "-c", "arduino",
                                "-P", board.device, "-b", str(speed), "-U", f"flash:w:{image}:i"],
                               check=True, capture_output=True, timeout=120,
                               preexec_fn=die_with_parent)
                avrdude.append((time.monotonic() - start) * 1000)
            return times, speeds, avrdude
        finally:
            run("umount", test_link.SERIAL)
    finally:
        board.kill()


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    sizes(os.environ["TANKSIM_WEB_SITE"])
    Rig.setUpClass()
    try:
        for name, path in (("optiboot", test_flash.boot("optiboot")),
                           ("the old bootloader", test_flash.boot("atmegaboot"))):
            times, speeds, avrdude = one_board(path, runs)
            print(f"click to done, 9600 firmware behind {name} (answered at "
                  f"{'/'.join(map(str, sorted(speeds)))} baud): median {statistics.median(times):.0f} ms "
                  f"(of {', '.join(f'{t:.0f}' for t in times)}); avrdude for the same: median "
                  f"{statistics.median(avrdude):.0f} ms")
    finally:
        Rig.tearDownClass()


if __name__ == "__main__":
    main()
