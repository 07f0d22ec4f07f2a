"""The page on a phone, a tablet and in windows of several sizes, in headless
Chromium (a phone's and a tablet's screens in its mobile emulation): what
shows, how large its captions are, where the page's menu is; and what the
keyboard and a screen reader find: the menu's list closing when the focus
tabs out of it, the sliders' focus ring and the words they say."""

import unittest

from selenium.webdriver.common.keys import Keys

from harness import Browser, PageCase, Scratch, Site, wait_until

# The window's captions are read down to about this size (px).
SMALLEST_CAPTION = 8
PAINT = (1283, 745)
CONTROLS = ["TrackBar1", "TrackBar2", "TrackBar3", "heaterCheckBox", "setupButton", "openButton",
            "onButton", "offButton", "closeButton"]

# Rectangles (left, top, right, bottom) of the tank, the panel, the captions,
# each control and the menu's button, with the size of the viewport and the
# captions' font size on the screen; the tank's panel scrolled as `scroll`
# says first ('start', 'end' or an element's id to bring into view).
MEASURE = """
const [scroll, controls] = arguments;
const form = document.getElementById('simForm');
if (scroll === 'start') form.scrollTop = 0;
else if (scroll === 'end') form.scrollTop = form.scrollHeight;
else document.getElementById(scroll).scrollIntoView({block: 'nearest'});
const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
const byId = (id) => box(document.getElementById(id));
const captions = [...document.querySelectorAll('#Panel1 .caption, #Panel1 .check')];
const v = visualViewport;
return {
  viewport: [v.width * v.scale, v.height * v.scale],
  tank: byId('paintArea'), panel: byId('Panel1'), menu: byId('pageMenuButton'),
  menuStrip: byId('pageMenu'),
  controls: Object.fromEntries(controls.map((id) => [id, byId(id)])),
  captions: captions.map(box),
  // a caption's letters as tall as its font on the screen
  captionFont: captions.map((c) => parseFloat(getComputedStyle(c).fontSize)
    * c.getBoundingClientRect().height / c.offsetHeight),
};
"""

# One element brought into view: its rectangle, whether it is what shows at
# its centre, whether the menu's button shows at its own, and (in the page's
# coordinates) its top and the window's Close button's bottom.
MEASURE_ONE = """
const e = document.getElementById(arguments[0]);
e.scrollIntoView({block: 'nearest'});
const r = e.getBoundingClientRect();
const m = document.getElementById('pageMenuButton').getBoundingClientRect();
const at = (q) => document.elementFromPoint((q.left + q.right) / 2, (q.top + q.bottom) / 2);
const close = document.getElementById('closeButton').getBoundingClientRect();
return {
  box: [r.left, r.top, r.right, r.bottom],
  onTop: e.contains(at(r)),
  menuOnTop: document.getElementById('pageMenuButton').contains(at(m)),
  below: r.top, closeBottom: close.bottom,
};
"""


def overlap(a, b):
    """Whether two rectangles share more than an edge (0.5 px allowed)."""
    return min(a[2], b[2]) - max(a[0], b[0]) > 0.5 and min(a[3], b[3]) - max(a[1], b[1]) > 0.5


def inside(r, width, height):
    return r[0] >= -0.5 and r[1] >= -0.5 and r[2] <= width + 0.5 and r[3] <= height + 0.5


class FittingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = Scratch()
        try:
            cls.site = Site(cls.scratch)
        except BaseException:
            cls.scratch.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.site.close()
        cls.scratch.close()

    def page(self, width, height, mobile):
        b = Browser(self.scratch, width, height, mobile=mobile)
        self.addCleanup(b.close)
        b.open(self.site.url("seed=1&frames=20&heater=1&left=0"))
        b.wait_frame(20)
        return b

    def measure(self, b, scroll="start"):
        return b.js(MEASURE, scroll, CONTROLS)

    def test_window_scaled_whole_where_its_captions_stay_readable(self):
        cases = [
            # width, height, mobile (a tablet's screen)
            (1280, 720, False),
            (1024, 768, False),
            (1024, 768, True),
            (1366, 768, False),
        ]
        for width, height, mobile in cases:
            with self.subTest(f"{width}x{height}{' mobile' if mobile else ''}"):
                b = self.page(width, height, mobile)
                m = self.measure(b)
                self.assertEqual(m["viewport"], [width, height])
                for r in (m["tank"], m["panel"], m["menu"], *m["controls"].values()):
                    self.assertTrue(inside(r, width, height), r)
                # the window as the window is laid out: the panel at the tank's right
                self.assertAlmostEqual(m["panel"][0], m["tank"][2], delta=0.5)
                self.assertAlmostEqual(m["panel"][3], m["tank"][3], delta=0.5)
                self.assertGreaterEqual(min(m["captionFont"]), SMALLEST_CAPTION)
                # the page's menu below the window, covering none of it
                self.assertFalse(overlap(m["menu"], m["tank"]), (m["menu"], m["tank"]))
                self.assertFalse(overlap(m["menu"], m["panel"]), (m["menu"], m["panel"]))

    def test_narrow_page_shows_the_tank_whole_and_the_controls_beneath(self):
        cases = [
            # width, height, mobile: a phone upright and on its side, a narrow window
            (390, 844, True),
            (844, 390, True),
            (800, 600, False),
            (390, 700, False),
        ]
        for width, height, mobile in cases:
            with self.subTest(f"{width}x{height}{' mobile' if mobile else ''}"):
                b = self.page(width, height, mobile)
                m = self.measure(b)
                self.assertEqual(m["viewport"], [width, height])
                tank, menu = m["tank"], m["menu"]
                # the whole tank in view, as wide as the page or as tall as
                # the room above the menu lets it, in the window's proportions
                self.assertTrue(inside(tank, width, height), tank)
                self.assertAlmostEqual((tank[2] - tank[0]) / (tank[3] - tank[1]),
                                       PAINT[0] / PAINT[1], delta=0.01)
                self.assertTrue(tank[2] - tank[0] > width - 1 or tank[3] > m["menuStrip"][1] - 1.5,
                                (tank, m["menuStrip"]))
                self.assertFalse(overlap(menu, tank))
                self.assertTrue(inside(menu, width, height), menu)
                # the controls beneath it, apart from each other
                boxes = list(m["controls"].items())
                for i, (id, r) in enumerate(boxes):
                    self.assertGreaterEqual(r[1], tank[3] - 0.5, id)
                    for other, q in boxes[i + 1:]:
                        self.assertFalse(overlap(r, q), (id, other))
                self.assertGreaterEqual(min(m["captionFont"]), SMALLEST_CAPTION)
                # each control reachable: brought into view, it is whole on the
                # screen and the menu covers none of it
                for id in CONTROLS:
                    r = self.measure(b, id)["controls"][id]
                    self.assertTrue(inside(r, width, height), (id, r))
                    self.assertFalse(overlap(r, menu), id)
                # the menu stays where it was, whatever is scrolled
                end = self.measure(b, "end")
                self.assertEqual(end["menu"], menu)
                # and the controls are the same, with the same rules
                self.assertTrue(b.core("tsim_heater"))
                b.element("heaterCheckBox").click()
                self.assertFalse(b.core("tsim_heater"))
                b.element("pageMenuButton").click()
                wait_until(lambda: b.element("savePictureButton").is_displayed(), "the menu")
                items = b.js("return [...document.querySelectorAll('#pageMenuList button')]"
                             ".map((e) => { const r = e.getBoundingClientRect();"
                             " return [r.left, r.top, r.right, r.bottom]; });")
                for r in items:
                    self.assertTrue(inside(r, width, height), r)

    def test_data_view_on_a_narrow_page_keeps_the_narrow_layout(self):
        for width, height, mobile in ((390, 844, True), (700, 900, False)):
            with self.subTest(f"{width}x{height}{' mobile' if mobile else ''}"):
                b = self.page(width, height, mobile)
                before = self.measure(b)
                b.element("pageMenuButton").click()
                wait_until(lambda: b.element("dataItem").is_displayed(), "the menu")
                b.element("dataItem").click()
                wait_until(lambda: b.element("dataRecord").is_displayed(), "the Data view")
                m = self.measure(b, "paintArea")
                tank, menu = m["tank"], m["menu"]
                self.assertTrue(b.js("return document.documentElement.classList.contains('narrow')"))
                self.assertGreater(tank[2] - tank[0], width - 1)
                self.assertGreaterEqual(min(m["captionFont"]), SMALLEST_CAPTION)
                # the window's controls, then the view's, each reachable
                # whole, the menu covering none of them and on top of all
                for id in CONTROLS + ["dataRecord", "dataClose", "dataPlot", "dataReadout"]:
                    r = b.js(MEASURE_ONE, id)
                    self.assertTrue(inside(r["box"], width, height), (id, r))
                    self.assertFalse(overlap(r["box"], menu), id)
                    self.assertTrue(r["onTop"], id)
                    self.assertEqual(r["menuOnTop"], True, id)
                    if id.startswith("data"):
                        self.assertGreaterEqual(r["below"] - r["closeBottom"], -0.5, id)
                self.assertEqual(self.measure(b, "paintArea")["menu"], menu)
                plot = b.js(MEASURE_ONE, "dataPlot")["box"]
                self.assertGreaterEqual(plot[3] - plot[1], 200)
                b.element("dataClose").click()
                wait_until(lambda: self.measure(b) == before, "the narrow layout as before")

    def test_a_window_made_narrow_and_wide_again_is_laid_out_as_before(self):
        b = self.page(1366, 768, False)
        wide = self.measure(b)
        b.viewport(600, 768)
        wait_until(lambda: self.measure(b)["tank"][2] > 599, "the narrow layout")
        b.viewport(1366, 768)
        wait_until(lambda: self.measure(b) == wide, "the window's layout again")
        self.assertEqual(wide["tank"], [0, 0, *PAINT])


class KeyboardAndReaderTest(PageCase):
    def ax(self, id):
        """Chromium's accessibility node of an element: its role, name and value."""
        d = self.browser.driver
        root = d.execute_cdp_cmd("DOM.getDocument", {})["root"]["nodeId"]
        node = d.execute_cdp_cmd("DOM.querySelector", {"nodeId": root, "selector": "#" + id})
        tree = d.execute_cdp_cmd("Accessibility.getPartialAXTree",
                                 {"nodeId": node["nodeId"], "fetchRelatives": False})
        n = tree["nodes"][0]
        return {k: n.get(k, {}).get("value") for k in ("role", "name", "value")}

    def test_tabbing_out_of_the_open_menu_closes_it(self):
        b = self.browser
        b.open(self.site.url("seed=1&frames=0"))
        for forward, name in ((True, "past its last item"), (False, "back from its button")):
            with self.subTest(name):
                b.element("pageMenuButton").click()
                self.assertTrue(b.element("pageMenuList").is_displayed())
                if forward:
                    last = b.js("const all = document.querySelectorAll("
                                "'#pageMenuList button:not([disabled])'); "
                                "const e = all[all.length - 1]; e.focus(); return e;")
                    last.send_keys(Keys.TAB)
                else:
                    b.element("pageMenuButton").send_keys(Keys.SHIFT, Keys.TAB)
                self.assertFalse(b.element("pageMenuList").is_displayed())
                self.assertEqual(b.element("pageMenuButton").get_attribute("aria-expanded"),
                                 "false")
                self.assertFalse(b.js("return document.getElementById('pageMenu')"
                                      ".contains(document.activeElement);"))
        # Tab inside the list keeps it open
        b.element("pageMenuButton").click()
        b.driver.switch_to.active_element.send_keys(Keys.TAB)
        self.assertTrue(b.element("pageMenuList").is_displayed())
        b.driver.switch_to.active_element.send_keys(Keys.ESCAPE)

    def test_sliders_show_a_clear_focus_ring_and_say_what_they_set(self):
        b = self.browser
        b.open(self.site.url("seed=1&frames=0&viscosity=5&left=5&right=0"))
        cases = [
            # slider, keys, name, the value it says
            ("TrackBar1", [], "Viscosity", "position 5 of 10, viscosity 0.083"),
            ("TrackBar1", [Keys.PAGE_UP], "Viscosity", "position 3 of 10, viscosity 0.117"),
            ("TrackBar2", [], "Left valve", "position 5 of 10, jet speed 20"),
            ("TrackBar2", [Keys.ARROW_DOWN], "Left valve", "position 6 of 10, jet speed 16"),
            ("TrackBar3", [], "Right valve", "position 0 of 10, jet speed 40"),
            ("TrackBar3", [Keys.END], "Right valve", "position 10 of 10, jet speed 0"),
        ]
        for slider, keys, name, said in cases:
            with self.subTest(slider=slider, said=said):
                if keys:
                    b.element(slider).send_keys(*keys)
                node = self.ax(slider)
                self.assertEqual(node["role"], "slider")
                self.assertEqual(node["name"], name)
                # (Chromium's own view of the tree leaves the value's text out)
                self.assertEqual(b.element(slider).get_attribute("aria-valuetext"), said)
        # the keyboard's focus on a slider: a solid ring 2 px wide
        b.driver.switch_to.active_element.send_keys(Keys.TAB)  # (from a keyboard)
        b.js("document.getElementById('TrackBar2').focus();")
        ring = b.js("const s = getComputedStyle(document.getElementById('TrackBar2'));"
                    "return [s.outlineStyle, parseFloat(s.outlineWidth), s.outlineColor];")
        self.assertEqual(ring[0], "solid")
        self.assertGreaterEqual(ring[1], 2)

    def test_flash_progress_has_a_name(self):
        b = self.browser
        b.open(self.site.url("seed=1&frames=0"))
        b.element("pageMenuButton").click()
        b.element("boardSetupItem").click()
        wait_until(lambda: b.element("flashProgress").is_displayed(), "the board set-up view")
        node = self.ax("flashProgress")
        self.assertEqual(node["role"], "progressbar")
        self.assertTrue(node["name"])


if __name__ == "__main__":
    unittest.main()
