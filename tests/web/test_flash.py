"""Flashing the board from the page through real Web Serial in headless
Chromium, against the emulated chip (tanksim-avr) behind Debian's two
bootloaders, as the link's tests run (see test_link.py: the board's
pseudo-terminal over /dev/ttyS0 in a private mount namespace, a managed
policy granting the port).

avrdude, a client the page does not share any code with, reads the flash
back after each flash: the image must be there and the bootloader's bytes
unchanged.
"""

import os
import re
import signal
import subprocess
import tempfile
import termios
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

import test_link
from harness import TEST_HOOK, die_with_parent, program, wait_until

AVRDUDE = "/usr/bin/avrdude"
FLASH_SIZE = 0x8000
BOOT_START = 0x7000


def read_hex(path):
    """The bytes an Intel HEX file gives, by address."""
    data, base = {}, 0
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            record = bytes.fromhex(line[1:])
            count, offset, kind = record[0], (record[1] << 8) | record[2], record[3]
            if kind == 0:
                for i, b in enumerate(record[4:4 + count]):
                    data[base + offset + i] = b
            elif kind == 2:
                base = ((record[4] << 8) | record[5]) * 16
            elif kind == 4:
                base = ((record[4] << 8) | record[5]) << 16
            elif kind == 1:
                break
    return data


def write_hex(path, data):
    """`data` (address: byte) as an Intel HEX file, 16 bytes a record."""
    lines = []
    addresses = sorted(data)
    i = 0
    while i < len(addresses):
        start = addresses[i]
        chunk = [data[start]]
        while (i + len(chunk) < len(addresses) and len(chunk) < 16
               and addresses[i + len(chunk)] == start + len(chunk)):
            chunk.append(data[start + len(chunk)])
        record = bytes([len(chunk), start >> 8, start & 0xff, 0, *chunk])
        lines.append(":" + (record + bytes([(-sum(record)) & 0xff])).hex().upper())
        i += len(chunk)
    lines.append(":00000001FF")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def firmware(baud, suffix):
    """The firmware's file for `baud`, beside tanksim-avr's default ELF."""
    elf = program_default_elf()
    return os.path.join(os.path.dirname(elf), f"tanksim-firmware-{baud}.{suffix}")


def program_default_elf():
    """The firmware tanksim-avr runs unless told otherwise, as its help names it."""
    out = subprocess.run([program("TANKSIM_AVR"), "--help"], capture_output=True, text=True,
                         timeout=60).stdout
    found = re.search(r"(/\S*tanksim-firmware-[0-9]+\.elf)", out)
    if not found:
        raise AssertionError("tanksim-avr --help names no firmware")
    return found.group(1)


def boot(name):
    """The bootloader `name`'s image ("optiboot", the Uno's, or "atmegaboot",
    the old Nano's), as the build knows it."""
    path = test_link.bootloaders().get(name)
    if not path:
        raise unittest.SkipTest(f"no {name} bootloader (TANKSIM_BOOTLOADERS, set by ./setup.sh)")
    if not os.path.exists(path):
        raise AssertionError(f"{path} is missing: install arduino-core-avr (./setup.sh does)")
    return path


def with_signature(bootloader, signature, folder):
    """A copy of `bootloader` that answers the signature request with
    `signature` (three bytes), as the same bootloader built for that chip
    does: its three loads of the ATmega328P's bytes (LDI r24, 0x1E / 0x95 /
    0x0F, each before a call that sends it) take the new bytes instead."""
    def ldi_r24(k):
        word = 0xE080 | (k & 0xF0) << 4 | (k & 0x0F)
        return bytes([word & 0xFF, word >> 8])
    data = read_hex(bootloader)
    low, high = min(data), max(data) + 1
    code = bytes(data.get(a, 0xFF) for a in range(low, high))
    call = b"(?:..|....)"  # RCALL, or CALL with its address
    loads = re.compile(b"(" + ldi_r24(0x1E) + b")" + call + b"(" + ldi_r24(0x95) + b")" + call
                       + b"(" + ldi_r24(0x0F) + b")", re.DOTALL)
    found = loads.search(code)
    if not found:
        raise AssertionError(f"{bootloader} sends no ATmega328P signature")
    for k, byte in enumerate(signature):
        at = low + found.start(k + 1)
        data[at], data[at + 1] = ldi_r24(byte)
    path = os.path.join(folder, f"{os.path.basename(bootloader)}-{bytes(signature).hex()}.hex")
    write_hex(path, data)
    return path


def emulator_takes(option):
    out = subprocess.run([program("TANKSIM_AVR"), "--help"], capture_output=True, text=True,
                         timeout=60).stdout
    return option in out


# Flashes the image the site serves as arguments[0] with the page's flasher;
# its end goes to window.flashDone (and to the callback, if there is one),
# its progress to window.flashProgress.
FLASHER = """
const name = arguments[0];
const done = typeof arguments[1] === 'function' ? arguments[1] : () => {};
window.flashDone = null;
window.flashProgress = null;
const end = (r) => { window.flashDone = r; done(r); };
(async () => {
  const { flashImage } = await import('./stk500.js');
  const { parseIntelHex } = await import('./intelhex.js');
  const ports = await navigator.serial.getPorts();
  const image = parseIntelHex(await (await fetch(name)).text());
  const log = [];
  const start = performance.now();
  try {
    const r = await flashImage(ports[0], image, {
      onStatus: (s) => log.push(s),
      onProgress: (phase, n, total) => (window.flashProgress = { phase, n, total }),
    });
    end({ ok: true, ...r, log, ms: performance.now() - start });
  } catch (e) {
    end({ ok: false, kind: e.kind, message: e.message, written: e.written, log,
          ms: performance.now() - start });
  }
})().catch((e) => end({ ok: false, kind: 'script', message: String(e) }));
"""


# Stops the frames as soon as a reading has come in, and gives the link's counts.
STOP_AFTER_A_READING = """
const done = arguments[arguments.length - 1];
const t = window.tanksimTest;
const seen = t.link.readings;
const look = () => {
  if (t.link.readings === seen) return setTimeout(look, 1);
  t.stopTimer();
  done({ polls: t.link.polls, readings: t.link.readings });
};
look();
"""


class FlashTest(test_link.SerialCase):
    """Each test names the board's options in its `options`."""

    def make_line(self):
        return test_link.Board(volts=5, extra=self.board_options())

    def board_options(self):
        """'@115200.elf' stands for the firmware's file of that speed, '#optiboot'
        for that bootloader's image, '#optiboot=1E9514' for it answering that
        signature."""
        def resolve(o):
            if o.startswith("@"):
                return firmware(*o[1:].split("."))
            if o.startswith("#") and "=" in o:
                name, signature = o[1:].split("=")
                return with_signature(boot(name), bytes.fromhex(signature), self.scratch.path)
            return boot(o[1:]) if o.startswith("#") else o
        options = tuple(resolve(o) for o in getattr(self, self._testMethodName).options)
        for option in ("--blank", "--noise", "--corrupt-page", "--no-reset"):
            if option in options and not emulator_takes(option):
                self.skipTest(f"this tanksim-avr has no {option}")
        return options

    def setUp(self):
        if not os.access(AVRDUDE, os.X_OK):
            self.skipTest("avrdude reads the flash back: install avrdude (./setup.sh does)")
        super().setUp()
        self.files = tempfile.mkdtemp(prefix="flash-", dir=self.scratch.path)

    def serve(self, name, path):
        """`path` served by the page's site as /NAME."""
        target = os.path.join(self.site.root, name)
        if os.path.lexists(target):
            os.remove(target)
        os.symlink(path, target)
        return name

    def flash(self, name):
        return self.browser.js_async(FLASHER, name)

    def start_flash(self, name):
        self.browser.js(FLASHER, name)

    def flash_end(self):
        return wait_until(lambda: self.browser.js("return window.flashDone"), "the flasher's end")

    def read_flash(self, speed):
        """The whole flash, read by avrdude through the bootloader."""
        out = os.path.join(self.files, "flash.bin")
        result = subprocess.run(
            [AVRDUDE, "-q", "-q", "-p", "atmega328p", "-c", "arduino", "-P", self.board.device,
             "-b", str(speed), "-D", "-U", f"flash:r:{out}:r"],
            capture_output=True, text=True, timeout=120, preexec_fn=die_with_parent)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, "rb") as f:
            flash = f.read()
        return flash + b"\xff" * (FLASH_SIZE - len(flash))

    def assert_flash(self, speed, image, bootloader):
        """The image and the bootloader are in the flash, byte for byte."""
        flash = self.read_flash(speed)
        differ = [a for a, b in image.items() if flash[a] != b]
        self.assertEqual(differ[:1], [], "the image read back differs")
        boot = {a: b for a, b in read_hex(bootloader).items() if a < FLASH_SIZE}
        differ = [a for a, b in boot.items() if flash[a] != b]
        self.assertEqual(differ[:1], [], "the boot section changed")
        self.assertTrue(all(flash[a] == 0xff for a in range(BOOT_START, min(boot))
                            if a not in image), "the boot section was written")
        return flash

    def assert_answers(self, speed=9600, reload=True):
        """Open in the page (reloaded, at its 9600 baud, or as it is): once the
        firmware is up (behind a bootloader the first polls go to the
        restarting board), every poll gets its reply."""
        b = self.browser
        if reload:
            b.open(self.site.url("seed=1"))
            b.wait_frame(1)
        b.element("openButton").click()
        wait_until(lambda: self.link()["readings"] >= 3, f"the firmware's replies at {speed} baud")
        self.assertEqual(self.line_settings()["speed"], (getattr(termios, f"B{speed}"),) * 2)
        # From a reply on, with the next poll still to come, every poll gets
        # its reply.
        first = b.js_async(STOP_AFTER_A_READING)
        b.js("window.tanksimTest.startTimer();")
        wait_until(lambda: self.link()["polls"] >= first["polls"] + 20, "20 more polls")
        b.js("window.tanksimTest.stopTimer();")
        polls = self.link()["polls"]
        wait_until(lambda: self.link()["readings"] - first["readings"] >= polls - first["polls"],
                   f"replies to all {polls - first['polls']} polls")
        self.assertEqual(b.errors()["shown"], 0)

    def open_page(self):
        self.browser.open(self.site.url("seed=1"))

    def test_115200_firmware_flashed_with_9600_then_open_answers(self):
        self.open_page()
        image = firmware(9600, "hex")
        result = self.flash(self.serve("image.hex", image))
        self.assertTrue(result["ok"], result)
        self.assertEqual(result["baudRate"], 115200)
        self.assertEqual(result["log"][:2], ["Looking for the bootloader at 115200 baud…",
                                             "The bootloader answered at 115200 baud."])
        data = read_hex(image)
        self.assertEqual(result["bytes"], len(data))
        self.assertEqual(result["pages"], len({a // 128 for a in data}))
        self.assertFalse(result["signals"], "a pseudo-terminal has no modem lines")
        self.assert_flash(115200, data, boot("optiboot"))
        self.assert_answers()
    test_115200_firmware_flashed_with_9600_then_open_answers.options = (
        "--firmware", "@115200.elf", "--bootloader", "#optiboot")

    def test_old_bootloader_answers_at_57600_after_115200(self):
        speed_blind = self.answers_at(115200)
        self.open_page()
        image = firmware(9600, "hex")
        result = self.flash(self.serve("image.hex", image))
        self.assertTrue(result["ok"], result)
        self.assert_flash(57600, read_hex(image), boot("atmegaboot"))
        self.assert_answers()
        if speed_blind:
            self.skipTest("the emulated chip takes bytes at any speed, so 115200 reached the "
                          "old bootloader too; flashed and read back at " + str(result["baudRate"]))
        self.assertEqual(result["baudRate"], 57600)
        self.assertEqual(result["log"][:3], ["Looking for the bootloader at 115200 baud…",
                                             "Looking for the bootloader at 57600 baud…",
                                             "The bootloader answered at 57600 baud."])
    test_old_bootloader_answers_at_57600_after_115200.options = ("--bootloader", "#atmegaboot")

    def answers_at(self, speed):
        """Whether the bootloader answers a sync at `speed` (the open resets the chip)."""
        fd = os.open(self.board.device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            attrs = termios.tcgetattr(fd)
            attrs[0] = attrs[1] = attrs[3] = 0
            attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
            attrs[4] = attrs[5] = getattr(termios, f"B{speed}")
            termios.tcsetattr(fd, termios.TCSANOW, attrs)
            got = b""
            end = time.monotonic() + 1.5
            while time.monotonic() < end and b"\x14\x10" not in got:
                os.write(fd, b"\x30\x20")
                time.sleep(0.1)
                try:
                    got += os.read(fd, 256)
                except BlockingIOError:
                    pass
            return b"\x14\x10" in got
        finally:
            os.close(fd)
            # the chip's bootloader hands over to the firmware before the next open
            wait_until(lambda: self.board.last("port closed"), "the emulator to see the close")

    def test_firmware_alone_has_no_bootloader_and_nothing_is_written(self):
        self.open_page()
        result = self.flash(self.serve("image.hex", firmware(115200, "hex")))
        self.assertFalse(result["ok"])
        self.assertEqual(result["kind"], "no-bootloader", result)
        for words in ("115200 or 57600 baud", "port", "cable", "without a bootloader",
                      "Nothing was written"):
            self.assertIn(words, result["message"])
        # 115200 briefly, 57600, then 115200 in full for a bootloader that starts slowly
        self.assertEqual(result["log"], ["Looking for the bootloader at 115200 baud…",
                                         "Looking for the bootloader at 57600 baud…",
                                         "Looking for the bootloader at 115200 baud…"])
        # the 9600 firmware is still there and answers
        self.assert_answers()
    test_firmware_alone_has_no_bootloader_and_nothing_is_written.options = ()

    def refuses_a_chip_that_differs_in_the_last_signature_byte(self):
        """An ATmega328 (1E 95 14) shares the ATmega328P's first two signature
        bytes (1E 95 0F): the flasher names it and writes nothing."""
        self.open_page()
        result = self.flash(self.serve("image.hex", firmware(9600, "hex")))
        self.assertFalse(result["ok"], result)
        self.assertEqual(result["kind"], "signature", result)
        for words in ("not an ATmega328P", "an ATmega328 (signature 1E 95 14)",
                      "Nothing was written"):
            self.assertIn(words, result["message"])
        self.assertIsNone(self.board.last("flash written"))

    def test_optiboot_on_an_atmega328_is_refused(self):
        self.refuses_a_chip_that_differs_in_the_last_signature_byte()
    test_optiboot_on_an_atmega328_is_refused.options = ("--bootloader", "#optiboot=1E9514")

    def test_old_bootloader_on_an_atmega328_is_refused(self):
        self.refuses_a_chip_that_differs_in_the_last_signature_byte()
    test_old_bootloader_on_an_atmega328_is_refused.options = ("--bootloader", "#atmegaboot=1E9514")

    def big_image(self):
        """The 9600 firmware with the flash after it filled up to the boot
        section, so that a flash takes long enough to be cut in its middle."""
        data = read_hex(firmware(9600, "hex"))
        for a in range(max(data) + 1, BOOT_START):
            data[a] = (a * 7 + 3) & 0xff
        path = os.path.join(self.files, "big.hex")
        write_hex(path, data)
        return path, data

    def wait_written(self, pages):
        wait_until(lambda: (self.browser.js("return window.flashProgress") or {}).get("n", 0) >= pages,
                   f"{pages} pages written")

    def test_board_lost_while_written_then_flashed_again(self):
        self.open_page()
        path, data = self.big_image()
        name = self.serve("big.hex", path)
        self.start_flash(name)
        self.wait_written(20)
        # The chip stops in the middle of a page: its port stays, but nothing answers.
        self.board.process.send_signal(signal.SIGSTOP)
        self.addCleanup(lambda: self.board.process.poll() is None
                        and self.board.process.send_signal(signal.SIGCONT))
        result = self.flash_end()
        self.assertFalse(result["ok"])
        self.assertEqual(result["kind"], "lost", result)
        self.assertRegex(result["message"], r"^The board was lost while it was written \(at 0x[0-9A-F]{4}\): "
                         r"it stopped answering\. [0-9]+ of [0-9]+ pages were written; its bootloader is kept")
        self.assertGreaterEqual(result["written"], 20)
        self.board.process.send_signal(signal.SIGCONT)
        # Flashed again, with the firmware alone: it is there, the bootloader
        # as it was, and its last page, which it covers in part, keeps the rest
        # of what the first flash wrote there.
        image = read_hex(firmware(9600, "hex"))
        result = self.flash(self.serve("image.hex", firmware(9600, "hex")))
        self.assertTrue(result["ok"], result)
        flash = self.assert_flash(115200, image, boot("optiboot"))
        last = max(image)
        self.assertNotEqual(last % 128, 127, "the firmware's last page is whole")
        kept = range(last + 1, last // 128 * 128 + 128)
        self.assertEqual(bytes(flash[a] for a in kept), bytes(data[a] for a in kept))
        self.assert_answers()
    test_board_lost_while_written_then_flashed_again.options = ("--bootloader", "#optiboot")

    def test_board_unplugged_while_written(self):
        self.open_page()
        path, _ = self.big_image()
        self.start_flash(self.serve("big.hex", path))
        self.wait_written(10)
        self.board.kill()
        result = self.flash_end()
        self.assertEqual(result["kind"], "lost", result)
        self.assertIn("while it was written", result["message"])
        self.assertIn("its port closed", result["message"])
        self.assertIn("its bootloader is kept", result["message"])
    test_board_unplugged_while_written.options = ("--bootloader", "#optiboot")

    # ---- through the board set-up view ----

    def view(self):
        return self.browser.js("""
            const t = window.tanksimTest, v = (id) => document.getElementById(id);
            return {shown: !v('board-setup').hidden, hash: location.hash,
                    result: v('flashResult').textContent, failed: v('flashResult').classList.contains('failed'),
                    status: v('flashProgressText').textContent, found: v('flashBoard').textContent,
                    back: !v('boardSetupClose').disabled, silent: !v('checkSilent').hidden,
                    progress: [v('flashProgress').value, v('flashProgress').max],
                    flashButton: !v('flashButton').disabled, flash: t.flash,
                    reading: v('checkReading').textContent, volts: v('checkVolts').textContent,
                    lamp: [!v('checkOn').disabled, !v('checkOff').disabled],
                    linkOpen: !!t.link.port, baudRate: t.link.baudRate};""")

    def flash_from_view(self, speed, wait=True, shot=None):
        b = self.browser
        if not self.view()["shown"]:
            b.element("pageMenuButton").click()
            b.element("boardSetupItem").click()
        wait_until(lambda: self.view()["shown"], "the board set-up view")
        b.driver.find_element("css selector", f'input[name="flashImage"][value="{speed}"]').click()
        done = self.view()["flash"]["done"] + self.view()["flash"]["failed"]
        b.element("flashButton").click()
        if wait:
            wait_until(lambda: self.view()["flash"]["done"] + self.view()["flash"]["failed"] > done,
                       "the flash to end")
        self.screenshot(shot)
        return self.view()

    def screenshot(self, name=None):
        """The page as it is, into $TANKSIM_SCREENSHOTS (when set) as NAME.png,
        by default the test's name."""
        folder = os.environ.get("TANKSIM_SCREENSHOTS")
        if folder:
            os.makedirs(folder, exist_ok=True)
            self.browser.driver.save_screenshot(
                os.path.join(folder, (name or self._testMethodName.removeprefix("test_")) + ".png"))

    def stand_in_usb_ids(self, vendor, product):
        """The port answers getInfo() with these USB IDs, as a board's would
        (a pseudo-terminal has none)."""
        self.browser.js("const [vendor, product] = arguments;"
                        "SerialPort.prototype.getInfo = () => ({usbVendorId: vendor, usbProductId: product});",
                        vendor, product)

    def test_view_names_the_board_by_its_usb_ids_and_declines_one_it_cannot_flash(self):
        cases = [
            # (vendor, product, found, flashed, the result's start)
            (0x2341, 0x0042, "Found a Mega 2560 (USB 2341:0042).", False,
             "This is a Mega 2560 (2341:0042), with an ATmega2560, whose bootloader speaks STK500 "
             "version 2: tanksim's firmware is built for an ATmega328P"),
            (0x2341, 0x8036, "Found a Leonardo (USB 2341:8036).", False, "This is a Leonardo (2341:8036)"),
            (0x1A86, 0x7523, "Found a board with a CH340 USB chip (USB 1A86:7523).", True,
             "Done: the board runs tanksim's 9600 baud firmware"),
        ]
        self.open_page()
        for vendor, product, found, flashed, start in cases:
            with self.subTest(ids=f"{vendor:04X}:{product:04X}"):
                self.stand_in_usb_ids(vendor, product)
                view = self.flash_from_view(9600, shot=f"usb-{vendor:04X}-{product:04X}")
                self.assertEqual(view["found"], found)
                self.assertTrue(view["result"].startswith(start), view["result"])
                self.assertEqual(view["flash"]["last"]["ok"], flashed, view)
                account = view["flash"]["account"]
                self.assertIn("board: " + found.removeprefix("Found ").rstrip("."), account)
                if not flashed:
                    self.assertTrue(view["result"].endswith("Use an Uno R3, a Nano, or a clone of either. "
                                                            "Nothing was written."))
                    self.assertEqual(view["flash"]["last"]["kind"], "declined")
                    # declined before a byte went out: the port was never opened
                    self.assertNotIn("baud: opened", account)
        self.assert_flash(115200, read_hex(firmware(9600, "hex")), boot("optiboot"))
    test_view_names_the_board_by_its_usb_ids_and_declines_one_it_cannot_flash.options = (
        "--bootloader", "#optiboot")

    def test_another_tab_with_the_port_open_is_named(self):
        b = self.browser
        self.open_page()
        b.wait_frame(1)
        b.element("openButton").click()
        wait_until(lambda: self.link()["open"], "the link to open in the first tab")
        first = b.driver.current_window_handle
        b.driver.switch_to.new_window("tab")
        b.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": TEST_HOOK})
        b.viewport(1366, 768)
        b.open(self.site.url("seed=1"))
        view = self.flash_from_view(9600, shot="another_tab_busy")
        self.assertEqual(view["flash"]["last"]["kind"], "busy", view)
        self.assertTrue(view["result"].startswith(
            "No bootloader answered, and another tab of this page has a board's port open"), view["result"])
        self.assertIn("Close the link there", view["result"])
        self.assertEqual(view["status"], "Stopped.")
        # once the first tab lets the port go, the flash goes through
        b.driver.switch_to.window(first)
        b.element("openButton").click()
        wait_until(lambda: not self.link()["open"], "the link to close in the first tab")
        b.driver.switch_to.window(b.driver.window_handles[-1])
        view = self.flash_from_view(9600)
        self.assertTrue(view["flash"]["last"]["ok"], view)
    test_another_tab_with_the_port_open_is_named.options = ("--bootloader", "#optiboot")

    def test_view_stays_up_while_a_flash_runs(self):
        b = self.browser
        self.open_page()
        b.wait_frame(1)
        # no bootloader answers, so the search for one takes seconds
        self.flash_from_view(9600, wait=False)
        wait_until(lambda: self.view()["status"].startswith("Looking for the bootloader"), "the search")
        view = self.view()
        self.assertTrue(view["flash"]["busy"])
        self.assertFalse(view["back"], "Back to the tank is disabled")
        ActionChains(b.driver).send_keys(Keys.ESCAPE).perform()
        b.driver.back()
        view = self.view()
        self.assertTrue(view["flash"]["busy"], "the test looked while the flash ran")
        self.assertTrue(view["shown"], "neither Escape nor the browser's Back leaves the view")
        self.assertEqual(view["hash"], "#board-setup")
        self.assertTrue(b.js("return document.getElementById('simForm').inert;"),
                        "the window's Open and LED buttons take no clicks")
        self.assertEqual(b.enabled("checkOpen", "checkOn", "checkOff", "flashButton", "flashManual"),
                         [False] * 5)
        wait_until(lambda: not self.view()["flash"]["busy"], "the flash to end")
        view = self.view()
        self.assertEqual((view["flash"]["last"]["kind"], view["status"], view["back"]),
                         ("reset-missed", "Stopped.", True))
        b.element("boardSetupClose").click()
        self.assertFalse(self.view()["shown"])
        self.assertEqual(b.errors()["shown"], 0)
    test_view_stays_up_while_a_flash_runs.options = ()

    def test_view_tells_the_account_of_a_flash_and_copies_it(self):
        b = self.browser
        self.open_page()
        b.wait_frame(1)
        b.js("window.consoleLines = []; const info = console.info;"
             "console.info = (...a) => { window.consoleLines.push(a.join(' ')); info(...a); };")
        view = self.flash_from_view(9600)
        self.assertTrue(view["flash"]["last"]["ok"], view)
        self.assertEqual(view["status"], "Done.")
        # the browser, the board, the steps with counts and first bytes, the message
        account = view["flash"]["account"]
        lines = account.split("\n")
        self.assertRegex(lines[0], r"^tanksim board set-up, 20[0-9-]+T[0-9:.]+Z$")
        self.assertTrue(lines[1].startswith("browser: Mozilla/5.0"), lines[1])
        self.assertTrue(lines[2].startswith("system: "), lines[2])
        self.assertIn("board: a port with no USB IDs", lines)
        self.assertIn("firmware: 9600 baud", lines)
        data = read_hex(firmware(9600, "hex"))
        pages = len({a // 128 for a in data})
        for step in (f"image: {len(data)} bytes in {pages} pages of 128",
                     "115200 baud: opened; the line has no DTR or RTS: the open resets the board",
                     "signature: 1E 95 0F", f"wrote {pages} pages ({pages * 128} bytes sent)",
                     f"read back {pages} pages: as written", "done"):
            self.assertTrue(any(line.endswith(step) for line in lines), f"{step!r} in\n{account}")
        self.assertRegex(account, r"\+ *[0-9]+ ms  115200 baud: [0-9]+ syncs? sent \(2 bytes each\), "
                         r"the bootloader answered")
        self.assertEqual(lines[-1], "shown: " + view["result"])
        self.assertLess(len(account), 4000, "counts and first bytes, not whole images")
        self.assertIn(account, b.js("return window.consoleLines;"))
        # Copy details puts the same on the clipboard
        b.driver.execute_cdp_cmd("Browser.grantPermissions", {
            "origin": self.site.origin, "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
        b.element("flashCopy").click()
        wait_until(lambda: b.element("flashCopied").text, "the copy to be done")
        self.assertEqual(b.element("flashCopied").text, "Copied.")
        self.assertEqual(b.js_async("navigator.clipboard.readText().then(arguments[0]);"), account)
    test_view_tells_the_account_of_a_flash_and_copies_it.options = ("--bootloader", "#optiboot")

    def test_board_back_after_it_was_lost_and_the_flash_goes_on(self):
        b = self.browser
        self.open_page()
        b.wait_frame(1)
        path, data = self.big_image()
        big = self.serve("big.hex", path)
        # the board's USB IDs, and the big image in place of the view's firmware
        self.stand_in_usb_ids(0x2341, 0x0043)
        b.js("const f = window.fetch; window.fetch = (u, o) => "
             "f(String(u).endsWith('tanksim-firmware-9600.hex') ? arguments[0] : u, o);", big)
        self.flash_from_view(9600, wait=False)
        wait_until(lambda: (self.view()["progress"][0] or 0) >= 20, "20 pages written")
        self.board.process.send_signal(signal.SIGSTOP)
        self.addCleanup(lambda: self.board.process.poll() is None
                        and self.board.process.send_signal(signal.SIGCONT))
        wait_until(lambda: not self.view()["flash"]["busy"], "the flash to end")
        view = self.view()
        self.assertEqual((view["flash"]["last"]["kind"], view["flash"]["last"]["phase"]), ("lost", "write"))
        self.assertFalse(b.element("flashGoOn").is_displayed(), "nothing to go on with while it is away")
        self.screenshot("lost_while_written")
        self.board.process.send_signal(signal.SIGCONT)
        # the browser tells of a port of the page's that came: the board, by its IDs
        self.port_event("connect")
        wait_until(lambda: self.view()["flash"]["back"] == 1, "the board to be taken up again")
        self.assertEqual(self.view()["found"], "An Uno R3 (USB 2341:0043) is back.")
        self.screenshot("board_back")
        b.element("flashGoOn").click()
        wait_until(lambda: self.view()["flash"]["done"] == 1 or self.view()["flash"]["failed"] > 1,
                   "the flash to go on")
        view = self.view()
        self.assertTrue(view["flash"]["last"]["ok"], view)
        account = view["flash"]["account"]
        self.assertRegex(account, r"image: [0-9]+ bytes in 224 pages of 128, written from 0x[0-9A-F]{4}")
        self.assertIn("read back 224 pages: as written", account)
        self.assert_flash(115200, data, boot("optiboot"))
    test_board_back_after_it_was_lost_and_the_flash_goes_on.options = ("--bootloader", "#optiboot")

    # ---- a line that is not clean, a missed reset, a flash cell at fault,
    # behind each bootloader ----

    def noise_is_drained(self):
        self.open_page()
        view = self.flash_from_view(9600)
        self.assertTrue(view["flash"]["last"]["ok"], view)
        account = view["flash"]["account"]
        # a sync answer among the noise is not taken for the bootloader's
        self.assertRegex(account, r"drained before the first sync: [0-9]+ bytes: 14 10 35 31 32 0D 0A|"
                         r"heard instead [0-9]+ bytes: 14 10 35 31 32 0D 0A", account)
        self.assertNotIn("lost", view["result"])

    # what a board still streaming readings sends as it restarts, with a sync
    # answer in front
    NOISE = ("--noise", "14103531320d0a3531330d0a")

    def test_noise_before_the_sync_is_drained_behind_optiboot(self):
        self.noise_is_drained()
    test_noise_before_the_sync_is_drained_behind_optiboot.options = ("--bootloader", "#optiboot", *NOISE)

    def test_noise_before_the_sync_is_drained_behind_the_old_bootloader(self):
        self.noise_is_drained()
    test_noise_before_the_sync_is_drained_behind_the_old_bootloader.options = (
        "--bootloader", "#atmegaboot", *NOISE)

    def missed_reset_then_manual_reset(self):
        b = self.browser
        self.open_page()
        view = self.flash_from_view(9600)
        self.assertEqual(view["flash"]["last"]["kind"], "reset-missed", view)
        self.assertIn("did not restart into its bootloader", view["result"])
        self.assertIn("Flash with a manual reset", view["result"])
        self.screenshot("missed_reset")
        # the manual reset: the button, pressed when the page says so
        b.element("flashManual").click()
        # each speed's window asks for a press of its own
        asked = set()

        def asking():
            view = self.view()  # once, so that the status and the end agree
            if not view["flash"]["busy"]:
                return "ended"
            status = view["status"]
            return status.startswith("Press the board's reset button now (") and status not in asked and status

        while True:
            status = wait_until(asking, "the page to ask for the reset button, or to end")
            if status == "ended":
                break
            asked.add(status)
            if len(asked) == 1:
                self.screenshot("manual_reset_asked")
            self.board.process.stdin.write("reset\n")
            self.board.process.stdin.flush()
        view = self.view()
        self.assertTrue(view["flash"]["last"]["ok"], (view["flash"]["account"], self.board.lines))
        self.assertIn("waiting for the reset button", view["flash"]["account"])

    def test_missed_reset_is_named_and_a_manual_reset_flashes_behind_optiboot(self):
        self.missed_reset_then_manual_reset()
    test_missed_reset_is_named_and_a_manual_reset_flashes_behind_optiboot.options = (
        "--bootloader", "#optiboot", "--no-reset")

    def test_missed_reset_is_named_and_a_manual_reset_flashes_behind_the_old_bootloader(self):
        self.missed_reset_then_manual_reset()
    test_missed_reset_is_named_and_a_manual_reset_flashes_behind_the_old_bootloader.options = (
        "--bootloader", "#atmegaboot", "--no-reset")

    def read_back_differs_twice(self):
        self.open_page()
        view = self.flash_from_view(9600)
        self.assertEqual(view["flash"]["last"]["kind"], "verify-fault", view)
        self.assertTrue(view["result"].startswith(
            "The flash read back differs from the image at 0x0101 twice, after the page was written "
            "again"), view["result"])
        self.assertIn("flashing again will not mend it", view["result"])
        self.assertNotIn("flash it again", view["result"])
        self.assertIn("read-back differs at 0x0101", view["flash"]["account"])

    CORRUPT = ("--corrupt-page", "0x0101")

    def test_read_back_that_differs_twice_is_a_fault_behind_optiboot(self):
        self.read_back_differs_twice()
    test_read_back_that_differs_twice_is_a_fault_behind_optiboot.options = (
        "--bootloader", "#optiboot", *CORRUPT)

    def test_read_back_that_differs_twice_is_a_fault_behind_the_old_bootloader(self):
        self.read_back_differs_twice()
    test_read_back_that_differs_twice_is_a_fault_behind_the_old_bootloader.options = (
        "--bootloader", "#atmegaboot", *CORRUPT)

    def port_event(self, kind):
        """The browser's `kind` event ('connect', 'disconnect') for the page's port."""
        self.browser.js_async("""const [kind, done] = arguments;
            navigator.serial.getPorts().then((ports) => {
              const e = new Event(kind);
              Object.defineProperty(e, 'port', {value: ports[0]});
              navigator.serial.dispatchEvent(e);
              done();
            });""", kind)

    def test_board_unplugged_from_the_link_is_known_again_when_it_is_back(self):
        b = self.browser
        self.open_page()
        b.wait_frame(1)
        self.stand_in_usb_ids(0x1A86, 0x7523)
        b.element("openButton").click()
        wait_until(lambda: self.link()["open"], "the link to open")
        self.port_event("disconnect")
        # another board's port coming is not the board
        self.stand_in_usb_ids(0x10C4, 0xEA60)
        self.port_event("connect")
        self.assertEqual(self.view()["flash"]["back"], 0)
        self.stand_in_usb_ids(0x1A86, 0x7523)
        self.port_event("connect")
        wait_until(lambda: self.view()["flash"]["back"] == 1, "the board to be known again")
        self.assertEqual(self.view()["found"], "A board with a CH340 USB chip (USB 1A86:7523) is back.")
        self.assertFalse(b.element("flashGoOn").is_displayed(), "no flash to go on with")
    test_board_unplugged_from_the_link_is_known_again_when_it_is_back.options = ()

    def test_board_lost_while_read_back(self):
        self.open_page()
        path, _ = self.big_image()
        self.start_flash(self.serve("big.hex", path))
        wait_until(lambda: (self.browser.js("return window.flashProgress") or {}).get("phase") == "verify"
                   and self.browser.js("return window.flashProgress").get("n", 0) >= 5, "the read-back")
        self.board.process.send_signal(signal.SIGSTOP)
        self.addCleanup(lambda: self.board.process.poll() is None
                        and self.board.process.send_signal(signal.SIGCONT))
        result = self.flash_end()
        self.assertEqual(result["kind"], "lost", result)
        self.assertRegex(result["message"], r"^The board was lost while it was read back \(at 0x[0-9A-F]{4}\): "
                         r"it stopped answering\. All 224 pages were written, but not all were checked")
        self.assertNotIn("were written;", result["message"])
    test_board_lost_while_read_back.options = ("--bootloader", "#optiboot")

    def test_view_flashes_9600_and_the_next_open_answers(self):
        b = self.browser
        self.open_page()
        b.wait_frame(1)
        # the link is open when the flash starts: the flasher closes it first
        b.element("openButton").click()
        wait_until(lambda: self.link()["open"], "the link to open")
        view = self.flash_from_view(9600)
        self.assertTrue(view["flash"]["last"]["ok"], view)
        self.assertRegex(view["result"], r"^Done: the board runs tanksim's 9600 baud firmware "
                         r"\(written through its bootloader at 115200 baud in [0-9.]+ s\)\. "
                         r"Press Open: the link is set to 9600 baud\.$")
        self.assertFalse(view["failed"])
        self.assertEqual(view["progress"][0], view["progress"][1])
        self.assertEqual((view["linkOpen"], view["baudRate"]), (False, 9600))
        self.assertEqual(b.errors()["shown"], 0)
        self.assert_flash(115200, read_hex(firmware(9600, "hex")), boot("optiboot"))
        # back to the tank, and Open with no other step
        b.element("boardSetupClose").click()
        wait_until(lambda: not self.view()["shown"], "the view to close")
        self.assertEqual(self.view()["hash"], "")
        self.assert_answers(9600, reload=False)
    test_view_flashes_9600_and_the_next_open_answers.options = (
        "--firmware", "@115200.elf", "--bootloader", "#optiboot")

    def test_view_flashes_115200_and_setup_is_set_for_open(self):
        b = self.browser
        self.open_page()
        view = self.flash_from_view(115200)
        self.assertTrue(view["flash"]["last"]["ok"], view)
        self.assertIn("115200 baud firmware", view["result"])
        self.assertTrue(view["result"].endswith("Press Open: the link is set to 115200 baud."))
        self.assertEqual((view["linkOpen"], view["baudRate"]), (False, 115200))
        self.assert_flash(115200, read_hex(firmware(115200, "hex")), boot("optiboot"))
        b.element("boardSetupClose").click()
        self.assert_answers(115200, reload=False)
    test_view_flashes_115200_and_setup_is_set_for_open.options = ("--bootloader", "#optiboot")

    def test_view_says_when_the_firmware_answers_instead_of_a_bootloader(self):
        # no bootloader: the board runs tanksim's 9600 firmware, which answers its poll
        self.open_page()
        view = self.flash_from_view(9600)
        self.assertTrue(view["failed"])
        self.assertEqual(view["flash"]["last"]["kind"], "reset-missed")
        self.assertRegex(view["result"], r'^A program on the board answered at 9600 baud \("[0-9]+⏎"\), not '
                         r"its bootloader: the board did not restart into its bootloader when its port "
                         r"opened\. It is tanksim's firmware, which Open talks to at 9600 baud\. Flash with "
                         r"a manual reset")
        self.assertTrue(view["result"].endswith("Nothing was written."))
        self.assertEqual(self.browser.errors()["shown"], 0)
        self.assertTrue(view["flashButton"], "the flasher can be tried again")
        # the status beside the bar agrees with the result
        self.assertEqual(view["status"], "Stopped.")
        self.assertIn("9600 baud: the poll of tanksim's firmware answered", view["flash"]["account"])
    test_view_says_when_the_firmware_answers_instead_of_a_bootloader.options = ()

    def test_view_checks_the_reading_and_the_lamp(self):
        b = self.browser
        b.open(self.site.url("seed=1") + "#board-setup")
        wait_until(lambda: self.view()["shown"], "the view at #board-setup")
        self.assertEqual((self.view()["reading"], self.view()["lamp"]), ("–", [False, False]))
        b.element("checkOpen").click()
        wait_until(lambda: self.view()["reading"] == "1023", "the reading of 5 V")
        self.assertEqual(self.view()["volts"], "5.00 V")
        self.board.set_volts(2.5)
        wait_until(lambda: self.view()["reading"] in ("511", "512"), "the reading of 2.5 V")
        self.assertEqual(self.view()["volts"], "2.50 V")
        self.assertEqual(self.view()["lamp"], [True, True])
        b.element("checkOn").click()
        wait_until(lambda: self.board.seen("lamp on") == 1, "the lamp to go on")
        b.element("checkOff").click()
        wait_until(lambda: self.board.seen("lamp off") == 1, "the lamp to go off")
        b.element("checkOpen").click()
        wait_until(lambda: not self.view()["linkOpen"], "the link to close")
        wait_until(lambda: self.view()["reading"] == "–", "the reading to be cleared")
        self.assertEqual((self.view()["volts"], self.view()["lamp"]), ("", [False, False]))
    test_view_checks_the_reading_and_the_lamp.options = ()

    def test_blank_chip_is_flashed_and_the_silent_hint_goes(self):
        b = self.browser
        self.open_page()
        b.wait_frame(1)
        hint = lambda: b.js("return !document.getElementById('silentBoard').hidden;")  # noqa: E731
        # a board with its bootloader alone answers no poll: the page says so
        b.element("openButton").click()
        wait_until(hint, "the hint that the board does not answer")
        self.assertEqual(self.link()["readings"], 0)
        # the hint's link leads to the flasher, which closes the link first;
        # the view says the same of the silent board
        b.element("silentBoardSetup").click()
        wait_until(lambda: self.view()["shown"], "the board set-up view")
        self.assertTrue(self.view()["silent"], "the view shows the silent board too")
        self.assertTrue(b.element("checkSilent").text.startswith(
            b.element("silentBoardText").text + " with step 1 above"))
        done = self.view()["flash"]["done"]
        b.element("flashButton").click()
        wait_until(lambda: self.view()["flash"]["done"] > done or self.view()["flash"]["failed"],
                   "the flash to end")
        self.assertTrue(self.view()["flash"]["last"]["ok"], self.view())
        self.assert_flash(115200, read_hex(firmware(9600, "hex")), boot("optiboot"))
        b.element("boardSetupClose").click()
        self.assert_answers(9600, reload=False)
        wait_until(lambda: not hint(), "the hint to go once the board answers")
    test_blank_chip_is_flashed_and_the_silent_hint_goes.options = ("--blank", "--bootloader", "#optiboot")


if __name__ == "__main__":
    unittest.main()
