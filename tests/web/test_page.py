"""The page in headless Chromium: its picture against tanksim-render's, its
controls, its layout, its error box, and the page without Web Serial."""

import os
import subprocess
import unittest
import urllib.parse

from selenium.webdriver.common.keys import Keys

from harness import (Browser, Display, PageCase, Scratch, Site, die_with_parent, own_page, program,
                     render_png, wait_until)

TOP_SPEED = 40
LINK_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "link",
                          "link_events.table")


class PageTest(PageCase):

    def assertSamePicture(self, png_url, blank=False):
        result = self.browser.compare(png_url)
        self.assertNotIn("error", result)
        self.assertNotIn("size", result, "the canvas and the picture differ in size")
        self.assertEqual(result["differ"], 0, f"first differing pixel: {result['first']}")
        if blank:
            self.assertEqual(result["varied"], 0)
        else:
            # a drawn frame, not two blank pictures that happen to agree
            self.assertGreater(result["varied"], 0)

    # ---- The picture ----

    def test_canvas_equals_tanksim_render(self):
        cases = [
            # name, seed, viscosity, left, right, heater, frames
            ("shared-link", 7, 9, 0, 3, True, 200),
            ("first-frame", 1, 9, 10, 10, False, 1),
            ("largest-seed", 18446744073709551615, 10, 5, 5, False, 60),
            ("full-power", 42, 0, 0, 0, True, 300),
            ("right-jet-only", 0, 4, 10, 2, False, 150),
        ]
        for name, seed, viscosity, left, right, heater, frames in cases:
            with self.subTest(name):
                png = render_png(self.site, name, seed, frames, viscosity, left, right, heater)
                query = (f"seed={seed}&viscosity={viscosity}&left={left}&right={right}"
                         f"&heater={1 if heater else 0}&frames={frames}")
                self.browser.open(self.site.url(query))
                self.browser.wait_frame(frames)
                self.assertEqual(self.browser.frame(), frames)
                self.assertSamePicture(png)
                self.assertEqual(self.browser.errors()["shown"], 0)

    def test_no_frames_shows_the_blank_picture(self):
        png = render_png(self.site, "blank", 3, 0)
        self.browser.open(self.site.url("seed=3&frames=0"))
        self.assertEqual(self.browser.frame(), 0)
        self.assertSamePicture(png, blank=True)

    # ---- The controls ----

    def test_sliders_set_what_the_windows_set(self):
        b = self.browser
        b.open(self.site.url("seed=1&frames=0"))
        # the start: viscosity 1/60, both jets closed, heater off
        self.assertEqual([b.element(i).get_attribute("value") for i in
                          ("TrackBar1", "TrackBar2", "TrackBar3")], ["9", "10", "10"])
        self.assertAlmostEqual(b.core("tsim_diff"), 1 / 60, places=15)
        self.assertEqual((b.core("tsim_vel1"), b.core("tsim_vel2")), (0, 0))
        cases = [
            # slider, keys, position, what the core holds then, its reader
            ("TrackBar2", [Keys.HOME], 0, TOP_SPEED, "tsim_vel1"),
            ("TrackBar2", [Keys.ARROW_DOWN], 1, 36, "tsim_vel1"),
            ("TrackBar2", [Keys.PAGE_DOWN], 3, 28, "tsim_vel1"),
            ("TrackBar2", [Keys.ARROW_UP], 2, 32, "tsim_vel1"),
            ("TrackBar2", [Keys.END], 10, 0, "tsim_vel1"),
            ("TrackBar3", [Keys.HOME, Keys.PAGE_DOWN], 2, 32, "tsim_vel2"),
            ("TrackBar3", [Keys.PAGE_UP, Keys.ARROW_UP], 0, TOP_SPEED, "tsim_vel2"),
            ("TrackBar1", [Keys.END], 10, 0.0, "tsim_diff"),
            ("TrackBar1", [Keys.HOME], 0, 10 / 60, "tsim_diff"),
            ("TrackBar1", [Keys.ARROW_RIGHT, Keys.ARROW_RIGHT, Keys.ARROW_LEFT], 1, 9 / 60,
             "tsim_diff"),
        ]
        for slider, keys, position, value, reader in cases:
            with self.subTest(slider=slider, position=position):
                b.element(slider).send_keys(*keys)
                self.assertEqual(b.element(slider).get_attribute("value"), str(position))
                self.assertEqual(b.core(reader), value)
        self.assertFalse(b.core("tsim_heater"))
        b.element("heaterCheckBox").click()
        self.assertTrue(b.core("tsim_heater"))
        b.element("heaterCheckBox").click()
        self.assertFalse(b.core("tsim_heater"))

    def test_slider_keys_from_the_middle_step_as_the_windows(self):
        # From position 5 no step is cut short by an end, so a wrong step shows.
        b = self.browser
        b.open(self.site.url("seed=1&frames=0"))
        keys = [
            # name, key, position after it
            ("Left", Keys.ARROW_LEFT, 4), ("Up", Keys.ARROW_UP, 4), ("Page Up", Keys.PAGE_UP, 3),
            ("Home", Keys.HOME, 0), ("Right", Keys.ARROW_RIGHT, 6), ("Down", Keys.ARROW_DOWN, 6),
            ("Page Down", Keys.PAGE_DOWN, 7), ("End", Keys.END, 10),
        ]
        sliders = [
            # slider, its reader in the core, the value a position sets
            ("TrackBar1", "tsim_diff", lambda p: (10 - p) / 60),
            ("TrackBar2", "tsim_vel1", lambda p: 4 * (10 - p)),
            ("TrackBar3", "tsim_vel2", lambda p: 4 * (10 - p)),
        ]
        for slider, reader, value in sliders:
            for name, key, position in keys:
                with self.subTest(slider=slider, key=name):
                    b.js("const s = document.getElementById(arguments[0]); s.value = '5';"
                         "s.dispatchEvent(new Event('input', {bubbles: true}));", slider)
                    self.assertEqual(b.core(reader), value(5))
                    b.element(slider).send_keys(key)
                    self.assertEqual(b.element(slider).get_attribute("value"), str(position))
                    self.assertEqual(b.core(reader), value(position))

    def test_controls_change_the_run_as_the_windows_do(self):
        # The same run as tanksim-render's with these settings, the sliders
        # and Heater set by hand before the first frame.
        png = render_png(self.site, "by-hand", 11, 150, viscosity=10, left=0, right=4,
                         heater=True)
        b = self.browser
        b.open(self.site.url("seed=11&frames=0"))
        b.element("TrackBar1").send_keys(Keys.END)
        b.element("TrackBar2").send_keys(Keys.HOME)
        b.element("TrackBar3").send_keys(Keys.HOME, Keys.PAGE_DOWN, Keys.PAGE_DOWN)
        b.element("heaterCheckBox").click()
        self.assertTrue(b.run_frames(150))
        self.assertEqual(b.frame(), 150)
        self.assertSamePicture(png)

    # ---- The window ----

    def test_start_state_of_the_buttons(self):
        b = self.browser
        b.open(self.site.url("seed=1"))
        b.wait_frame(3)  # the frame timer runs by itself
        self.assertEqual(b.enabled("setupButton", "onButton", "offButton"), [False] * 3)
        self.assertEqual(b.enabled("openButton", "closeButton"), [True, True])
        self.assertFalse(b.element("heaterCheckBox").is_selected())
        captions = [b.element(i).text for i in
                    ("setupButton", "openButton", "onButton", "offButton", "closeButton")]
        self.assertEqual(captions, ["Setup", "Open", "LED on", "LED off", "Close"])
        labels = b.js("return [...document.querySelectorAll('.caption, .check')]"
                      ".map((l) => l.textContent.trim());")
        self.assertEqual(labels, ["Viscosity", "Left valve", "Right valve", "Heater"])

    def test_frame_timer_keeps_its_pace(self):
        b = self.browser
        b.open(self.site.url("seed=2"))
        start = b.wait_frame(1) and b.frame()
        t0 = b.js("return performance.now();")
        b.wait_frame(start + 20)
        ms = (b.js("return performance.now();") - t0) / (b.frame() - start)
        # 60 ms a frame: never faster than the timer asks
        self.assertGreater(ms, 55)

    def test_whole_window_shows_on_the_screen(self):
        b = self.browser
        # (narrower pages lay the controls out beneath the tank: test_fitting.py)
        sizes = [(1366, 768), (1366, 657), (1280, 600), (1000, 600), (1920, 1080), (2560, 1440)]
        try:
            b.open(self.site.url("seed=1&frames=0"))
            for width, height in sizes:
                with self.subTest(f"{width}x{height}"):
                    b.viewport(width, height)
                    b.js("window.dispatchEvent(new Event('resize'));")
                    boxes = b.js("""
                        const ids = ['paintArea', 'Panel1', 'TrackBar1', 'TrackBar2', 'TrackBar3',
                          'heaterCheckBox', 'setupButton', 'openButton', 'onButton', 'offButton',
                          'closeButton', 'pageMenu'];
                        return Object.fromEntries(ids.map((id) => {
                          const r = document.getElementById(id).getBoundingClientRect();
                          return [id, [r.left, r.top, r.right, r.bottom]];
                        }));""")
                    for id, (left, top, right, bottom) in boxes.items():
                        self.assertGreaterEqual(left, -0.5, id)
                        self.assertGreaterEqual(top, -0.5, id)
                        self.assertLessEqual(right, width + 0.5, id)
                        self.assertLessEqual(bottom, height + 0.5, id)
                    left, top, right, bottom = boxes["paintArea"]
                    # the paint area keeps its proportions and fills one side:
                    # the width, or the height above the page's menu
                    self.assertAlmostEqual((right - left) / (bottom - top), 1283 / 745, places=2)
                    menu = boxes["pageMenu"][1]
                    self.assertLessEqual(bottom, menu + 0.5)
                    whole = (boxes["Panel1"][2] - left, bottom - top)
                    self.assertTrue(abs(whole[0] - width) < 1 or abs(whole[1] - menu) < 1)
        finally:
            b.viewport(1366, 768)

    def test_the_page_shows_the_windows_client_area(self):
        # The window's client area and paint area, from the core, against the
        # page's layout; the canvas keeps the picture's rows below the tank.
        b = self.browser
        b.open(self.site.url("seed=1&frames=0"))
        sizes = b.js("""
            const size = (id) => {
              const e = document.getElementById(id);
              return [e.offsetWidth, e.offsetHeight];
            };
            const c = window.tanksimTest.core;
            return {client: [c._tsim_client_width(), c._tsim_client_height()],
                    paint: [c._tsim_paint_width(), c._tsim_client_height()],
                    picture: [c._tsim_width(), c._tsim_height()],
                    window: size('simForm'), paintArea: size('paintArea'),
                    panel: size('Panel1'),
                    canvas: [PaintBox1.width, PaintBox1.height],
                    clips: [getComputedStyle(simForm).overflow,
                            getComputedStyle(paintArea).overflow]};""")
        self.assertEqual(sizes["client"], [1366, 745])
        self.assertEqual(sizes["window"], sizes["client"])
        self.assertEqual(sizes["paintArea"], sizes["paint"])
        self.assertEqual(sizes["panel"], [1366 - 1283, 745])
        self.assertEqual(sizes["canvas"], sizes["picture"])
        self.assertEqual(sizes["clips"], ["hidden", "hidden"])

    def test_a_bad_setting_is_reported_and_left_at_its_start(self):
        b = self.browser
        b.open(self.site.url("seed=4&left=11&frames=0"))
        errors = wait_until(lambda: b.errors()["open"] and b.errors(), "the error box")
        self.assertIn("left=11", errors["last"])
        self.assertEqual(b.element("TrackBar2").get_attribute("value"), "10")
        b.element("errorOk").click()
        self.assertFalse(b.errors()["open"])

    def test_a_bad_setting_is_refused_as_tanksim_render_refuses_its_option(self):
        render = program("TANKSIM_RENDER")
        b = self.browser
        cases = [("left", "11"), ("viscosity", "-1"), ("right", ""), ("frames", "10000001"),
                 ("frames", "1e3"), ("seed", "18446744073709551616"), ("seed", "+5")]
        for name, text in cases:
            with self.subTest(name=name, text=text):
                refused = subprocess.run([render, f"--{name}", text, "-o", os.devnull],
                                         capture_output=True, text=True, timeout=60,
                                         preexec_fn=die_with_parent)
                self.assertEqual(refused.returncode, 2, refused.stderr)
                what = refused.stderr.splitlines()[0].split("' is not ", 1)[1]
                rest = "" if name == "frames" else "&frames=0"
                b.open(self.site.url(f"{name}={urllib.parse.quote(text)}{rest}"))
                errors = wait_until(lambda: b.errors()["open"] and b.errors(), "the error box")
                self.assertEqual(errors["last"],
                                 f"The setting {name}={text} in the page's address is not {what}.")
                b.element("errorOk").click()

    def test_close_stops_the_simulation(self):
        b = self.browser
        b.open(self.site.url("seed=1"))
        b.wait_frame(2)
        b.element("closeButton").click()
        ticks = b.js("return window.tanksimTest.frames();")
        self.assertEqual(b.frame(), ticks)
        for id in ("TrackBar1", "heaterCheckBox", "openButton", "closeButton"):
            self.assertFalse(b.element(id).is_enabled(), id)
        self.assertTrue(b.element("closedCover").is_displayed())
        # ten timer periods later nothing more has run
        b.js_async("setTimeout(arguments[arguments.length - 1], 600);")
        self.assertEqual(b.js("return window.tanksimTest.frames();"), ticks)

    # ---- The error box ----

    def test_overflow_shows_the_desktops_message_once(self):
        b = self.browser
        b.open(self.site.url("seed=3&frames=0"))
        b.core("tsim_force_left_jet", 1e308)
        b.run_frames(1)
        errors = b.errors()
        self.assertTrue(errors["open"])
        self.assertEqual(errors["last"], "Floating point overflow in removedivergence")
        self.assertEqual(b.element("errorText").text, "Floating point overflow in removedivergence")
        self.assertEqual(b.frame(), 0, "a failed frame draws nothing")
        # the frames after it fail too: counted, no second box
        b.js("window.tanksimTest.startTimer();")
        wait_until(lambda: b.errors()["withheld"] >= 3, "more failed frames")
        self.assertEqual(b.errors()["shown"], 1)
        self.assertEqual(len(b.driver.find_elements("css selector", "dialog[open]")), 1)
        b.js("window.tanksimTest.stopTimer();")
        b.element("errorOk").click()
        self.assertFalse(b.errors()["open"])
        # with the box closed, the next failed frame shows one again
        b.run_frames(1)
        self.assertEqual(b.errors()["shown"], 2)
        self.assertTrue(b.errors()["open"])


class LinkTableTest(unittest.TestCase):
    """The table of link events that the session's own tests run, run through
    the page's script: each event goes to the core through the same call of
    the page's link module that Web Serial's events take (with no port), and
    the page must show what the table says: its buttons, the note of a silent
    board; and the core's view what it says the page writes, its state and
    its next line speed."""

    def rows(self):
        rows = []
        with open(LINK_TABLE) as table:
            for number, line in enumerate(table, 1):
                if not line.strip() or line.startswith("#"):
                    continue
                at, event, arg, state, buttons, writes, silent, baud = line.split()
                rows.append({"line": number, "at": int(at), "event": event, "arg": arg,
                             "want": [state, buttons, writes, silent, int(baud)]})
        return rows

    def test_the_page_follows_the_table_of_link_events(self):
        site, browser = own_page(self)
        browser.open(site.url("seed=1&frames=0"))
        rows = self.rows()
        self.assertGreater(len(rows), 50)
        seen = browser.js(RUN_TABLE, rows)
        for row, got in zip(rows, seen):
            with self.subTest(line=row["line"], event=f"{row['event']} {row['arg']}"):
                self.assertEqual(got, row["want"])
        self.assertEqual(len(seen), len(rows))
        self.assertEqual(browser.errors()["shown"], 0)


# Runs the rows through the page's link events, each one call into the core;
# for each, what the page shows and the view it was given.
RUN_TABLE = r"""
const s = window.tanksimTest.linkSteps;
const id = (name) => document.getElementById(name);
const unescaped = (text) => text.replace(/\\r/g, '\r').replace(/\\n/g, '\n');
return arguments[0].map((row) => {
  const now = row.at;
  let view;
  switch (row.event) {
    case 'reset': view = s.event('reset', now); break;
    case 'devices': view = s.event('devices', row.arg[0] === '1', row.arg[1] === '1', now); break;
    case 'setup': view = s.event('setup', now); break;
    case 'open': view = s.event('opened', now); break;
    case 'openfail': view = s.failed(false, 'refused', now); break;
    case 'close': view = s.event('close', now); break;
    case 'frame': view = s.event('frame', now); break;
    case 'lamp': view = s.event('lamp', row.arg === 'on', now); break;
    case 'bytes': view = s.bytes(new TextEncoder().encode(unescaped(row.arg)), now).at(-1); break;
    case 'gone': view = s.event('gone', Number(row.arg), now); break;
    case 'writefail': view = s.event('write_failed', Number(row.arg), now); break;
    default: throw new Error('no such event: ' + row.event);
  }
  const writes = view.write ? view.write + (view.refused ? '!' + view.refused : '') : '-';
  const buttons = [['setupButton', 'S'], ['openButton', 'O'], ['onButton', 'N'], ['offButton', 'F']]
    .map(([b, letter]) => (id(b).disabled ? '-' : letter)).join('');
  return [view.state, buttons, writes, id('silentBoard').hidden ? 'n' : 'y', view.baud];
});
"""


class WithoutWebSerialTest(unittest.TestCase):
    """A browser without Web Serial, and a page that is not a secure one: the
    simulation runs, Open is grey and says why."""

    def check(self, extra, url_of, why):
        scratch = Scratch()
        try:
            site = Site(scratch)
            browser = Browser(scratch, extra=extra)
            try:
                browser.open(url_of(site))
                browser.wait_frame(3)
                self.assertFalse(browser.element("openButton").is_enabled())
                tip = browser.element("openWrap").get_attribute("title")
                self.assertIn(why, tip)
                # what the browser has, never a list of browsers by name
                for name in ("Chrome", "Edge", "Opera", "Firefox", "Safari"):
                    self.assertNotIn(name, tip)
                self.assertEqual(browser.errors()["shown"], 0)
            finally:
                browser.close()
                site.close()
        finally:
            scratch.close()

    def test_browser_without_web_serial(self):
        self.check(["--disable-blink-features=Serial"], lambda site: site.url("seed=1"),
                   "is missing or switched off in this browser")

    def test_page_from_an_insecure_origin(self):
        # a name that is not this machine's as far as the browser knows
        self.check(["--host-resolver-rules=MAP tanksim.test 127.0.0.1"],
                   lambda site: f"http://tanksim.test:{site.port}/?seed=1", "secure page")


class WithoutWasmSimdTest(unittest.TestCase):
    """A browser whose WebAssembly has no vector instructions cannot load the
    core: the page says so in its error box instead of staying blank. (The
    browser's answer is stood in for: every browser here has them.)"""

    def test_page_says_why_it_cannot_start(self):
        site, browser = own_page(self)
        browser.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {
            "source": "WebAssembly.validate = () => false;"})
        browser.open(site.url("seed=1"), ready=False)
        wait_until(lambda: browser.js("return document.getElementById('errorBox').open"),
                   "the error box")
        text = browser.element("errorText").text
        self.assertTrue(text.startswith("The simulation could not start: "), text)
        self.assertIn("no vector (SIMD) instructions", text)
        self.assertFalse(browser.js("return !!window.tanksimTest"), "the core started")


class ChooserTest(unittest.TestCase):
    """With no port granted, Open asks with the browser's chooser (which needs a
    window: headless, it never answers). Cancelling it is no error."""

    def test_cancelled_chooser_gives_no_box(self):
        display = Display()
        self.addCleanup(display.close)
        site, browser = own_page(self, display=display.name)
        browser.open(site.url("seed=1"))
        browser.wait_frame(1)
        browser.element("openButton").click()
        self.assertTrue(browser.js("return window.tanksimTest.link.busy;"), "Open is asking")

        def cancel():
            display.key("Escape")
            return not browser.js("return window.tanksimTest.link.busy;")

        wait_until(cancel, "the chooser to be cancelled", every=0.3)
        self.assertEqual(browser.errors()["shown"], 0)
        self.assertFalse(browser.js("return !!window.tanksimTest.link.port;"))
        self.assertEqual(browser.enabled("setupButton", "openButton", "onButton", "offButton"),
                         [False, True, False, False])
        browser.wait_frame(browser.frame() + 3)


if __name__ == "__main__":
    unittest.main()
