"""The page's menu and the board set-up view in headless Chromium, without a
board: how the view is reached and left, that it stays out of the window's
layout, and what it says where it cannot flash. Flashing itself is in
test_flash.py."""

import unittest

from selenium.webdriver.common.keys import Keys

from harness import Display, PageCase, own_page, wait_until

STATE = """
const v = (id) => document.getElementById(id);
return {view: !v('board-setup').hidden, menu: !v('pageMenuList').hidden,
        expanded: v('pageMenuButton').getAttribute('aria-expanded'), hash: location.hash,
        result: v('flashResult').textContent, flashButton: !v('flashButton').disabled,
        busy: window.tanksimTest.flash.busy, failed: window.tanksimTest.flash.failed};
"""


class BoardSetupTest(PageCase):

    def state(self, browser=None):
        return (browser or self.browser).js(STATE)

    def test_menu_opens_the_view_and_back_returns_to_the_tank(self):
        b = self.browser
        b.open(self.site.url("seed=1"))
        self.assertEqual((self.state()["view"], self.state()["menu"]), (False, False))
        b.element("pageMenuButton").click()
        self.assertEqual((self.state()["menu"], self.state()["expanded"]), (True, "true"))
        # a click elsewhere closes the list, and opens nothing
        b.element("PaintBox1").click()
        self.assertEqual((self.state()["menu"], self.state()["view"]), (False, False))
        b.element("pageMenuButton").click()
        b.element("boardSetupItem").click()
        s = self.state()
        self.assertEqual((s["view"], s["menu"], s["expanded"], s["hash"]),
                         (True, False, "false", "#board-setup"))
        # the window behind takes no clicks and no keys meanwhile
        self.assertTrue(b.js("return document.getElementById('simForm').inert;"))
        b.element("boardSetupClose").click()
        self.assertEqual((self.state()["view"], self.state()["hash"]), (False, ""))
        self.assertFalse(b.js("return document.getElementById('simForm').inert;"))
        # Escape leaves the view too, and the browser's Back goes to it again
        b.element("pageMenuButton").click()
        b.element("boardSetupItem").click()
        b.element("flashButton").send_keys(Keys.ESCAPE)
        self.assertEqual(self.state()["view"], False)
        b.driver.back()
        wait_until(lambda: self.state()["view"], "Back to bring the view again")
        self.assertEqual(b.errors()["shown"], 0)

    def test_address_and_links_to_board_setup_open_the_view(self):
        b = self.browser
        b.open(self.site.url("seed=1") + "#board-setup")
        wait_until(lambda: self.state()["view"], "the view from the address")
        b.element("boardSetupClose").click()
        # a link anywhere in the page, as a hint would carry it
        b.js("const a = document.createElement('a'); a.href = '#board-setup'; a.id = 'hintLink';"
             "a.textContent = 'flash it'; a.style = 'position: fixed; left: 300px; top: 300px; z-index: 5; background: #fff';"
             "document.body.appendChild(a);")
        b.element("hintLink").click()
        wait_until(lambda: self.state()["view"], "the view from a link")
        self.assertEqual(self.state()["hash"], "#board-setup")

    def test_firmware_choices_are_the_ports_speeds(self):
        b = self.browser
        b.open(self.site.url("seed=1") + "#board-setup")
        choices = b.js("return [...document.querySelectorAll('#flashChoice label')].map((l) => "
                       "{ const i = l.querySelector('input[name=flashImage]'); "
                       "return [i.value, i.checked, l.textContent.trim()]; });")
        self.assertEqual(choices, [["9600", True, "9600 baud, for Open"],
                                   ["115200", False, "115200 baud, for Setup, then Open"]])
        # each choice has its image in the page's folder
        for speed, _, _ in choices:
            self.assertTrue(b.js("return fetch(arguments[0]).then((r) => r.ok);",
                                 f"tanksim-firmware-{speed}.hex"), speed)

    def test_view_is_no_part_of_the_window(self):
        b = self.browser
        b.open(self.site.url("seed=1"))
        outside = b.js("const f = document.getElementById('simForm');"
                       "return ['pageMenu', 'board-setup'].map((id) => f.contains(document.getElementById(id)));")
        self.assertEqual(outside, [False, False])
        panel = b.js("return [...document.querySelectorAll('#Panel1 button, #Panel1 input')].map((e) => e.id);")
        self.assertEqual(panel, ["TrackBar1", "TrackBar2", "TrackBar3", "heaterCheckBox", "setupButton",
                                 "openButton", "onButton", "offButton", "closeButton"])
        # the wiring picture is there and drawn
        b.open(self.site.url("seed=1") + "#board-setup")
        wait_until(lambda: b.js("const i = document.getElementById('wiringPicture');"
                                "return i.complete && i.naturalWidth > 0;"), "the wiring picture")


    def test_whole_view_is_in_sight_at_1366_by_768(self):
        b = self.browser
        b.open(self.site.url("seed=1") + "#board-setup")
        wait_until(lambda: self.state()["view"], "the view")
        wait_until(lambda: b.js("return document.getElementById('wiringPicture').complete;"), "the picture")
        controls = ["boardSetupClose", "flashButton", "flashManual", "flashCopy", "wiringPicture",
                    "checkOpen", "checkOn", "checkOff", "checkReading"]
        below = ("const h = innerHeight; return arguments[0].filter((id) => "
                 "document.getElementById(id).getBoundingClientRect().bottom > h);")
        self.assertEqual(b.js("return [innerWidth, innerHeight];"), [1366, 768])
        self.assertEqual(b.js(below, controls), [])
        view = b.js("const v = document.getElementById('board-setup');"
                    "return [v.scrollHeight, v.clientHeight];")
        self.assertLessEqual(view[0], view[1], "the view needs no scrolling")
        # a failure's advice, as long as the longest, leaves the check of the board in sight
        b.js("document.getElementById('flashResult').textContent = 'A long piece of advice. '.repeat(30);")
        self.assertEqual(b.js(below, ["checkOpen", "checkOn", "checkOff", "flashCopy"]), [])


class WithoutSerialTest(unittest.TestCase):
    def test_browser_with_web_serial_switched_off_says_only_that(self):
        site, browser = own_page(self, extra=["--disable-blink-features=Serial"])
        browser.open(site.url("seed=1") + "#board-setup")
        s = browser.js(STATE)
        self.assertTrue(s["view"])
        self.assertFalse(s["flashButton"])
        self.assertEqual(s["result"], "Web Serial is missing or switched off in this browser, "
                                      "so the board cannot be flashed from it.")
        # a Chromium with Web Serial switched off is told nothing of browsers
        text = browser.js("return document.getElementById('board-setup').textContent;")
        for name in ("Chrome", "Edge", "Opera", "Firefox", "Safari"):
            self.assertNotIn(name, text)
        self.assertEqual(browser.enabled("checkOpen", "checkOn", "checkOff"), [False, False, False])


class FlashChooserTest(unittest.TestCase):
    """With no port granted, the flasher asks with the browser's chooser (which
    needs a window). Cancelling it writes nothing and says so, with no box."""

    def test_cancelled_chooser_ends_the_flash(self):
        display = Display()
        self.addCleanup(display.close)
        site, browser = own_page(self, display=display.name)
        browser.open(site.url("seed=1") + "#board-setup")
        wait_until(lambda: browser.js(STATE)["view"], "the view")
        browser.element("flashButton").click()
        self.assertTrue(browser.js(STATE)["busy"], "the flasher is asking for the port")

        def cancel():
            display.key("Escape")
            return not browser.js(STATE)["busy"]

        wait_until(cancel, "the chooser to be cancelled", every=0.3)
        s = browser.js(STATE)
        # the checklist for a chooser that listed nothing
        self.assertTrue(s["result"].startswith("No port was chosen: nothing was written."), s["result"])
        for words in ("cable carries data", "power LED", "CH340", "wch-ic.com", "CP2102", "dialout",
                      "uucp", "sudo usermod -aG dialout $USER"):
            self.assertIn(words, s["result"])
        self.assertTrue(s["flashButton"])
        self.assertEqual(browser.errors()["shown"], 0)


if __name__ == "__main__":
    unittest.main()
