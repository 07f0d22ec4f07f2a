"""The page as accessibility checkers and Lighthouse see it, in Debian's
Chromium, with axe-core and Lighthouse at the versions that
tests/web/package-lock.json pins (installed by ./setup.sh webtest into the
folder TANKSIM_WEB_CHECKS names). Prints what they find and the page's code
size."""

import gzip
import json
import os
import signal
import subprocess
import unittest

from harness import CHROMIUM, DEADLINE, Browser, PageCase, wait_until

# The white captions on the sky-blue panel are the window's own colours.
WINDOW_COLOURS = ("color-contrast",)
AXE_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"]


def checks():
    folder = os.environ.get("TANKSIM_WEB_CHECKS", "")
    if not os.path.isdir(os.path.join(folder, "axe-core")) or not os.path.isdir(
            os.path.join(folder, "lighthouse")):
        raise unittest.SkipTest("TANKSIM_WEB_CHECKS does not name the folder with axe-core and "
                                "Lighthouse (set by ./setup.sh webtest)")
    return folder


def axe(browser, source):
    """axe-core's violations on the page as it stands: {rule: [[target, whether
    it lies in the window's panel]]}."""
    browser.js(source)
    result = browser.js_async(
        "const done = arguments[arguments.length - 1];"
        "const inPanel = (n) => !!document.querySelector(n.target[0])?.closest('#Panel1');"
        "axe.run(document, {runOnly: {type: 'tag', values: arguments[0]}})"
        ".then((r) => done(r.violations.map((v) => [v.id, v.nodes.map((n) =>"
        "      [n.target.join(' '), inPanel(n)])])),"
        "      (e) => done(String(e)));", AXE_TAGS)
    if isinstance(result, str):
        raise AssertionError(f"axe-core failed: {result}")
    return {rule: targets for rule, targets in result}


def lighthouse(folder, scratch, url, desktop):
    """Lighthouse's category scores for the page at `url`, on a desktop or
    (Lighthouse's default) an emulated phone, and the audits that failed."""
    form = "desktop" if desktop else "mobile"
    report = os.path.join(scratch.path, f"lighthouse-{form}.json")
    env = {**os.environ, "CHROME_PATH": CHROMIUM, "TMPDIR": scratch.path}
    profile = os.path.join(scratch.path, f"lighthouse-profile-{form}")
    cli = os.path.join(folder, "lighthouse", "cli", "index.js")
    flags = f"--headless=new --no-sandbox --disable-gpu --user-data-dir={profile}"
    # In a session of its own, so that its browser goes with it.
    run = subprocess.Popen(
        ["node", cli, url, "--output=json", f"--output-path={report}", "--quiet",
         f"--chrome-flags={flags}",
         "--only-categories=performance,accessibility,best-practices,seo",
         *(["--preset=desktop"] if desktop else [])],
        env=env, start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
        text=True)
    try:
        _, errors = run.communicate(timeout=10 * DEADLINE)
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
    if run.returncode != 0:
        raise AssertionError(f"Lighthouse failed ({run.returncode}): {errors[-2000:]}")
    with open(report) as f:
        result = json.load(f)
    scores = {name: c["score"] for name, c in result["categories"].items()}
    failed = {}
    for name, category in result["categories"].items():
        for ref in category["auditRefs"]:
            audit = result["audits"][ref["id"]]
            if ref["weight"] > 0 and audit.get("score") is not None and audit["score"] < 1:
                failed.setdefault(name, []).append(ref["id"])
    return scores, failed


def code_size(site_folder):
    """The bytes the page loads, as they lie and gzipped as a host may send
    them: its code (HTML, CSS, scripts, WebAssembly, manifest) and its icons."""
    with open(os.path.join(site_folder, "tanksim-files.json")) as f:
        names = [e["name"] for e in json.load(f)["files"]]
    # and the service worker with its list, which the browser fetches itself
    names += [n for n in ("sw.js", "tanksim-files.json")
              if os.path.isfile(os.path.join(site_folder, n))]
    sizes = {"code": [0, 0, 0], "icons": [0, 0, 0]}
    for name in names:
        with open(os.path.join(site_folder, name), "rb") as f:
            data = f.read()
        kind = "icons" if name.endswith((".png", ".svg")) else "code"
        sizes[kind][0] += 1
        sizes[kind][1] += len(data)
        sizes[kind][2] += len(gzip.compress(data, 9))
    return ", ".join(f"{kind} {n} files, {raw} bytes ({packed} gzipped)"
                     for kind, (n, raw, packed) in sizes.items() if n)


class AuditTest(PageCase):
    @classmethod
    def browser_options(cls):
        return None  # each audit starts a browser of its own

    @classmethod
    def setUpClass(cls):
        cls.folder = checks()
        super().setUpClass()

    def test_axe_finds_nothing_but_the_windows_colours(self):
        with open(os.path.join(self.folder, "axe-core", "axe.min.js")) as f:
            source = f.read()
        browser = Browser(self.scratch)
        self.addCleanup(browser.close)
        browser.open(self.site.url("seed=1&frames=20"))
        browser.wait_frame(20)
        found = axe(browser, source)
        # and with the page's menu open
        browser.element("pageMenuButton").click()
        wait_until(lambda: browser.element("savePictureButton").is_displayed(), "the menu")
        with_menu = axe(browser, source)
        print(f"\naxe-core: {json.dumps(found)}; with the menu open: {json.dumps(with_menu)}")
        for name, result in (("page", found), ("menu open", with_menu)):
            with self.subTest(name):
                self.assertEqual(set(result) - set(WINDOW_COLOURS), set(), result)
                for target, in_panel in result.get("color-contrast", []):
                    # only the panel's white captions
                    self.assertTrue(in_panel, target)

    def test_lighthouse(self):
        print(f"\nthe page: {code_size(os.environ['TANKSIM_WEB_SITE'])}")
        url = self.site.url("seed=1")
        # The page is a desktop window, on a laptop or a projector.
        scores, failed = lighthouse(self.folder, self.scratch, url, desktop=True)
        print(f"Lighthouse, desktop: {json.dumps(scores)}; audits that failed: {failed}")
        self.assertEqual(scores["best-practices"], 1, failed)
        self.assertEqual(scores["seo"], 1, failed)
        # the panel's white captions are the window's own colours
        self.assertLessEqual(set(failed.get("accessibility", [])), set(WINDOW_COLOURS), failed)
        # On a phone the controls are laid out beneath the tank at a size
        # that reads there: nothing of the best practices may fail.
        scores, failed = lighthouse(self.folder, self.scratch, url, desktop=False)
        print(f"Lighthouse, phone: {json.dumps(scores)}; audits that failed: {failed}")
        self.assertEqual(scores["best-practices"], 1, failed)
        self.assertLessEqual(set(failed.get("accessibility", [])), set(WINDOW_COLOURS), failed)


if __name__ == "__main__":
    unittest.main()
