"""The page's link to the board through real Web Serial in headless Chromium,
against the board's real firmware on an emulated chip (tanksim-avr).

Chromium lists only the serial devices the system knows, so the board's
pseudo-terminal is bind-mounted over /dev/ttyS0, and a managed policy lets
the page use the ports without the chooser (which never answers headless).
Both mounts are made in a private mount namespace: run this under
`unshare -m` as root. /dev/ttyS0 may be the machine's console, so the test
checks that the bind mount is in place before the browser starts. Inside the
namespace the browser sees no policy but the test's own, whatever the
machine's /etc/chromium holds: the test first puts a machine's policies there
that would block every serial port, and the test's own folder over them.
"""

import json
import os
import select
import signal
import subprocess
import termios
import threading
import unittest

from harness import Browser, Scratch, Site, die_with_parent, program, wait_until

SERIAL = "/dev/ttyS0"
POLICY_DIR = "/etc/chromium"
# Policies another program may have left on the machine, which the browser
# under test must not see: with them no page could use a serial port.
MACHINE_POLICIES = {"managed": {"SerialBlockedForUrls": ["*"], "DefaultSerialGuardSetting": 2},
                    "recommended": {"DefaultSerialGuardSetting": 2}}
FULL_READING_SPEED = 1023 * 40 / 1024


def private_mounts():
    """Whether this process has mounts of its own (it was started by unshare -m)."""
    try:
        return os.readlink("/proc/self/ns/mnt") != os.readlink(f"/proc/{os.getppid()}/ns/mnt")
    except OSError:
        return False


def run(*args):
    subprocess.run(args, check=True, timeout=60)


class Board:
    """tanksim-avr on a pseudo-terminal; its lines collected as they come."""

    def __init__(self, volts, extra=()):
        avr = program("TANKSIM_AVR")
        self.process = subprocess.Popen(
            [avr, "--volts", str(volts), "--stdin", *extra], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, text=True, bufsize=1, preexec_fn=die_with_parent)
        self.device = os.path.realpath(self.process.stdout.readline().strip())
        if not self.device.startswith("/dev/"):
            self.process.kill()
            self.process.wait()
            raise AssertionError(f"tanksim-avr printed no device: {self.device!r}")
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self.collect, daemon=True)
        self.reader.start()

    def collect(self):
        for line in self.process.stdout:
            with self.lock:
                self.lines.append(line.strip())

    def last(self, prefix):
        """The last line the board printed that starts with `prefix`, or None."""
        with self.lock:
            found = [line for line in self.lines if line.startswith(prefix)]
        return found[-1] if found else None

    def seen(self, text):
        with self.lock:
            return sum(1 for line in self.lines if line == text)

    def replies(self):
        """The replies the chip has sent, as it last counted them."""
        with self.lock:
            counts = [int(l.split()[1]) for l in self.lines if l.startswith("replies ")]
        return counts[-1] if counts else 0

    def set_volts(self, volts):
        self.process.stdin.write(f"{volts}\n")
        self.process.stdin.flush()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.reader.join(timeout=10)
        for pipe in (self.process.stdin, self.process.stdout):
            try:
                pipe.close()
            except OSError:
                pass  # the board is gone: what was not written is lost


def bootloaders():
    """The bootloaders the build knows, by name: TANKSIM_BOOTLOADERS, which
    ./setup.sh takes from the file bootloaders in the build folder
    ("optiboot=PATH:atmegaboot=PATH")."""
    found = {}
    for entry in os.environ.get("TANKSIM_BOOTLOADERS", "").split(":"):
        name, _, path = entry.partition("=")
        if name and path:
            found[name] = path
    return found


def behind_bootloader(name):
    """Runs the test with the emulated chip behind the bootloader `name` (as
    "optiboot", the Uno's): it restarts into it whenever the port opens, as a
    real board does."""
    def mark(test):
        test.bootloader = name
        return test
    return mark


def write_policies(etc, policies):
    """Writes {"managed": {...}, "recommended": {...}} as Chromium's policy
    folders below `etc`."""
    for kind, policy in policies.items():
        folder = os.path.join(etc, "policies", kind)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "policy.json"), "w") as f:
            json.dump(policy, f)


class SilentLine:
    """A pseudo-terminal whose far end never answers unless told to: a board
    that runs no tanksim firmware."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.device = os.ttyname(self.slave)

    def send(self, data):
        os.write(self.master, data)

    def drain(self):
        """Reads what the page wrote, so that the line never fills."""
        try:
            while select.select([self.master], [], [], 0)[0]:
                if not os.read(self.master, 4096):
                    return
        except OSError:
            pass  # the browser closed its end

    def kill(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


class SerialCase(unittest.TestCase):
    """The browser, the page and the board's line over /dev/ttyS0 (made by
    make_line)."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0 or not private_mounts():
            raise unittest.SkipTest("needs root in a private mount namespace: run under unshare -m")
        if not os.path.exists(SERIAL):
            raise unittest.SkipTest(f"{SERIAL}, the serial device Chromium knows, is not there")
        program("TANKSIM_AVR")
        cls.scratch = Scratch()
        try:
            cls.site = Site(cls.scratch)
            os.makedirs(POLICY_DIR, exist_ok=True)
            cls.mounts = []
            machine = os.path.join(cls.scratch.path, "machine-etc-chromium")
            write_policies(machine, MACHINE_POLICIES)
            cls.mount(machine, POLICY_DIR)
            # Only the test's policy: it lets exactly this page's origin use
            # every port.
            etc = os.path.join(cls.scratch.path, "etc-chromium")
            write_policies(etc, {"managed": {"SerialAllowAllPortsForUrls": [cls.site.origin]}})
            cls.mount(etc, POLICY_DIR)
        except BaseException:
            cls.unmount()
            cls.scratch.close()
            raise

    @classmethod
    def mount(cls, folder, where):
        run("mount", "--bind", folder, where)
        cls.mounts.append(where)

    @classmethod
    def unmount(cls):
        while getattr(cls, "mounts", None):
            run("umount", cls.mounts.pop())

    @classmethod
    def tearDownClass(cls):
        cls.unmount()
        cls.site.close()
        cls.scratch.close()

    def make_line(self):
        raise NotImplementedError

    def setUp(self):
        self.board = self.make_line()
        self.addCleanup(self.board.kill)
        console = os.stat(SERIAL).st_rdev
        run("mount", "--bind", self.board.device, SERIAL)
        self.addCleanup(run, "umount", SERIAL)
        # The browser opens the board's line, never the console behind it.
        self.assertEqual(os.stat(SERIAL).st_rdev, os.stat(self.board.device).st_rdev)
        self.assertNotEqual(os.stat(SERIAL).st_rdev, console)
        self.browser = Browser(self.scratch)
        self.addCleanup(self.browser.close)

    def line_settings(self):
        """The speed and framing the browser set on the board's line."""
        fd = os.open(self.board.device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            _, _, cflag, _, ispeed, ospeed, _ = termios.tcgetattr(fd)
        finally:
            os.close(fd)
        return {"speed": (ispeed, ospeed), "8 bits": cflag & termios.CSIZE == termios.CS8,
                "parity": bool(cflag & termios.PARENB), "2 stop bits": bool(cflag & termios.CSTOPB),
                "flow control": bool(cflag & termios.CRTSCTS)}

    def link(self):
        return self.browser.js("const l = window.tanksimTest.link; return {open: !!l.port, "
                               "polls: l.polls, readings: l.readings};")

    def open_link(self):
        b = self.browser
        b.open(self.site.url("seed=1"))
        b.wait_frame(1)
        b.element("openButton").click()
        wait_until(lambda: self.link()["open"], "the port to open")
        self.assertEqual(b.enabled("setupButton", "onButton", "offButton"), [False, True, True])
        self.assertEqual(self.line_settings(), {
            "speed": (termios.B9600, termios.B9600), "8 bits": True, "parity": False,
            "2 stop bits": False, "flow control": False})
        self.assertEqual(b.errors()["shown"], 0)


class LinkTest(SerialCase):
    def make_line(self):
        return Board(volts=5, extra=self.board_options())

    def more_replies(self, count):
        """Waits until the page has had `count` more readings."""
        readings = self.link()["readings"]
        wait_until(lambda: self.link()["readings"] >= readings + count, f"{count} more replies")

    def written(self, command):
        """How many times the page handed `command` to the line."""
        return self.browser.js("return window.tanksimTest.link.written[arguments[0]] || 0;",
                               command)

    def test_every_poll_is_answered_and_the_reading_drives_the_left_jet(self):
        b = self.browser
        self.open_link()
        wait_until(lambda: b.core("tsim_vel1") == FULL_READING_SPEED, "5 V to set the left jet")
        self.board.set_volts(0)
        wait_until(lambda: b.core("tsim_vel1") == 0, "0 V to stop the left jet")
        self.board.set_volts(5)
        wait_until(lambda: b.core("tsim_vel1") == FULL_READING_SPEED, "5 V again")
        # the reading does not move the slider
        self.assertEqual(b.element("TrackBar2").get_attribute("value"), "10")
        wait_until(lambda: self.link()["polls"] >= 30, "30 frames with the port open")
        # Stop the frames with the port still open: every poll gets its reply.
        b.js("window.tanksimTest.stopTimer();")
        polls = self.link()["polls"]
        wait_until(lambda: self.link()["readings"] == polls, f"readings for all {polls} polls")
        wait_until(lambda: self.board.replies() == polls, f"the board's count to reach {polls}")
        self.assertEqual(self.link()["polls"], polls)
        self.assertEqual(b.errors()["shown"], 0)

    def board_options(self):
        name = getattr(getattr(self, self._testMethodName), "bootloader", None)
        if name is None:
            return ()
        path = bootloaders().get(name)
        self.assertTrue(path and os.path.exists(path),
                        f"no {name} bootloader (TANKSIM_BOOTLOADERS, set by ./setup.sh)")
        return ("--bootloader", path)

    def test_the_browser_sees_only_the_tests_policy(self):
        policies = [os.path.relpath(os.path.join(d, f), POLICY_DIR)
                    for d, _, files in os.walk(POLICY_DIR) for f in files]
        self.assertEqual(policies, [os.path.join("policies", "managed", "policy.json")])
        self.open_link()

    @behind_bootloader("optiboot")
    def test_lamp_clicked_while_the_board_restarts_lights_it(self):
        # The board restarts into its bootloader as the port opens, which
        # takes the line for half a second and flashes the lamp; LED on clicked
        # at once must still leave the lamp on once the firmware answers.
        b = self.browser
        self.open_link()
        b.element("onButton").click()
        wait_until(lambda: self.link()["readings"] >= 3, "the firmware's replies")
        readings = self.link()["readings"]
        wait_until(lambda: self.link()["readings"] >= readings + 5, "five more replies")
        self.assertEqual(self.board.last("lamp"), "lamp on")
        self.assertEqual(b.errors()["shown"], 0)

    @behind_bootloader("optiboot")
    def test_on_then_off_while_the_board_restarts_ends_off(self):
        # Both clicks come while the board is still in its bootloader: the
        # last of them goes again with the first reply, once.
        b = self.browser
        self.open_link()
        before = b.js("onButton.click(); offButton.click(); "
                      "return window.tanksimTest.link.readings;")
        self.assertEqual(before, 0, "the board answered before the clicks")
        wait_until(lambda: self.link()["readings"] >= 5, "the firmware's replies")
        self.more_replies(5)
        self.assertEqual(self.board.last("lamp"), "lamp off")
        self.assertEqual((self.written("Luz_ON"), self.written("Luz_OFF")), (1, 2))
        self.assertEqual(b.errors()["shown"], 0)

    def test_one_click_after_the_first_reply_writes_one_command(self):
        # The board prints only changes of its lamp: the page's own count
        # shows a command written twice.
        b = self.browser
        self.open_link()
        wait_until(lambda: self.link()["readings"] >= 3, "the board's first replies")
        b.element("onButton").click()
        wait_until(lambda: self.board.seen("lamp on") == 1, "the lamp to go on")
        self.more_replies(10)
        self.assertEqual(self.written("Luz_ON"), 1)
        self.assertEqual(self.written("Luz_OFF"), 0)
        self.assertEqual(b.errors()["shown"], 0)

    def test_a_failed_write_of_an_earlier_link_leaves_the_new_one_open(self):
        b = self.browser
        self.open_link()
        wait_until(lambda: self.link()["readings"] >= 3, "replies")
        first = b.js("return window.tanksimTest.linkSteps.view().generation;")
        b.element("openButton").click()
        wait_until(lambda: not self.link()["open"], "the port to close")
        b.element("openButton").click()
        wait_until(lambda: self.link()["open"], "the port to open again")
        second = b.js("return window.tanksimTest.linkSteps.view().generation;")
        self.assertNotEqual(first, second)
        # A write of the first link fails late, as an aborted one does.
        b.js("window.tanksimTest.writeFailed(arguments[0]);", first)
        self.assertTrue(self.link()["open"], "a write of the closed link closed the new one")
        self.more_replies(5)
        self.assertTrue(self.link()["open"])
        self.assertEqual(b.enabled("setupButton", "onButton", "offButton"), [False, True, True])
        self.assertEqual(b.errors()["shown"], 0)
        # One of the link open now closes it, with the lost board's box.
        b.js("window.tanksimTest.writeFailed(arguments[0]);", second)
        wait_until(lambda: not self.link()["open"], "the port to close")
        self.assertEqual(b.errors()["last"], "WriteFile function failed (Error: 5)\nThe board "
                         "was unplugged or reset, or stopped taking bytes: plug it in and press "
                         "Open.")
        self.assertEqual(b.enabled("setupButton", "onButton", "offButton"), [True, False, False])

    def test_lamp_buttons_switch_the_lamp_once_each(self):
        b = self.browser
        self.open_link()
        b.element("onButton").click()
        wait_until(lambda: self.board.seen("lamp on") == 1, "the lamp to go on")
        b.element("offButton").click()
        wait_until(lambda: self.board.seen("lamp off") == 1, "the lamp to go off")
        # and nothing more while the polls go on
        readings = self.link()["readings"]
        wait_until(lambda: self.link()["readings"] >= readings + 10, "ten more replies")
        self.assertEqual((self.board.seen("lamp on"), self.board.seen("lamp off")), (1, 1))

    def test_open_again_closes_the_link_and_setup_sets_115200(self):
        b = self.browser
        self.open_link()
        wait_until(lambda: self.link()["readings"] >= 5, "replies")
        b.element("openButton").click()
        wait_until(lambda: not self.link()["open"], "the port to close")
        # The buttons show the closed state once the bytes written have gone
        # out, which takes longer on a busy machine.
        wait_until(lambda: b.enabled("setupButton", "onButton", "offButton") == [True, False, False],
                   "the closed state's buttons")
        polls = self.link()["polls"]
        b.wait_frame(b.frame() + 5)
        self.assertEqual(self.link()["polls"], polls, "no polls while closed")
        # Setup: the next open is at 115200 baud, and no button changes
        b.element("setupButton").click()
        self.assertEqual(b.enabled("setupButton", "openButton", "onButton", "offButton"),
                         [True, True, False, False])
        b.element("openButton").click()
        # The board's answer to the last poll before the close waits in the
        # pseudo-terminal (a USB serial adapter drops it), and is read as the
        # port opens: count from the second poll at the new speed.
        wait_until(lambda: self.link()["polls"] >= polls + 2, "polls after opening again")
        self.assertEqual(self.line_settings()["speed"], (termios.B115200, termios.B115200))
        readings = self.link()["readings"]
        wait_until(lambda: self.link()["polls"] >= polls + 12, "more polls at the new speed")
        # The board runs the 9600-baud firmware: as a real one, it reads the
        # polls at 115200 broken and answers none.
        self.assertEqual(self.link()["readings"], readings)
        self.assertEqual(b.errors()["shown"], 0)

    def test_close_stops_the_link_with_the_simulation(self):
        b = self.browser
        self.open_link()
        wait_until(lambda: self.link()["readings"] >= 5, "replies")
        b.element("closeButton").click()
        wait_until(lambda: not self.link()["open"], "the port to close")
        polls = self.link()["polls"]
        # The polls that went out reach the board (closing the line may drop
        # the last one still on its way), and no more follow: the board counts
        # its replies once a second.
        wait_until(lambda: self.board.replies() >= polls - 1, f"the board's count to reach {polls}")
        b.js_async("setTimeout(arguments[arguments.length - 1], 2500);")
        self.assertIn(self.board.replies(), (polls - 1, polls))
        self.assertEqual(self.link()["polls"], polls)
        self.assertEqual(b.errors()["shown"], 0)

    def test_a_failed_open_leaves_the_buttons_as_they_were(self):
        b = self.browser
        b.open(self.site.url("seed=1"))
        b.wait_frame(1)
        # the line is there but nobody is at its other end
        self.board.kill()
        b.element("openButton").click()
        wait_until(lambda: b.errors()["open"], "the error box")
        self.assertTrue(b.errors()["last"].startswith("Unable to open com port"))
        self.assertFalse(self.link()["open"])
        self.assertEqual(b.enabled("setupButton", "openButton", "onButton", "offButton"),
                         [False, True, False, False])
        self.assertEqual(self.link()["polls"], 0)

    def test_unplugging_gives_one_box_and_the_closed_state(self):
        b = self.browser
        self.open_link()
        wait_until(lambda: self.link()["readings"] >= 5, "replies")
        self.board.process.send_signal(signal.SIGKILL)
        self.board.process.wait()
        wait_until(lambda: b.errors()["open"], "the error box")
        self.assertTrue(b.errors()["last"].startswith("WriteFile function failed"))
        wait_until(lambda: not self.link()["open"], "the closed state")
        self.assertEqual(b.enabled("setupButton", "onButton", "offButton"), [True, False, False])
        # the simulation goes on, with no second box
        b.wait_frame(b.frame() + 10)
        self.assertEqual(b.errors()["shown"], 1)
        self.assertEqual(b.errors()["withheld"], 0)


class SilentBoardTest(SerialCase):
    """A board that does not answer: after a few seconds the page says so
    beside the window, with no error box, until the board answers."""

    def make_line(self):
        return SilentLine()

    def hint(self):
        return self.browser.js("""
            const hint = document.getElementById('silentBoard');
            const link = document.getElementById('silentBoardSetup');
            return {shown: !hint.hidden && hint.getBoundingClientRect().height > 0,
                    text: hint.textContent.replace(/\\s+/g, ' ').trim(),
                    href: link.getAttribute('href'), linked: hint.contains(link),
                    inWindow: !!hint.closest('#simForm'), inBox: !!hint.closest('#errorBox')};""")

    def test_a_silent_board_gets_a_note_until_it_answers(self):
        b = self.browser
        self.open_link()

        def shown():
            self.board.drain()
            return self.hint()["shown"]

        wait_until(shown, "the note of a silent board")
        self.assertGreater(self.link()["polls"], 0)
        hint = self.hint()
        self.assertEqual(hint["text"], "The board does not answer: it may not run tanksim's "
                         "firmware. Flash it in the board set-up.")
        self.assertEqual((hint["href"], hint["linked"]), ("#board-setup", True))
        self.assertEqual((hint["inWindow"], hint["inBox"]), (False, False))
        self.assertEqual(b.errors()["shown"], 0)
        self.assertTrue(self.link()["open"])
        # the board answers: the note goes, and the reading drives the jet
        self.board.send(b"512\r")
        wait_until(lambda: not self.hint()["shown"], "the note to go")
        self.assertEqual(b.core("tsim_vel1"), 20)
        self.assertEqual(b.errors()["shown"], 0)



# Counts the calls from the page's script into the core: every function the
# compiled module exports, wrapped. take() gives the counts since the last
# take, by name.
COUNT_CALLS = """
const core = window.tanksimTest.core;
const calls = {};
for (const name of Object.keys(core)) {
  const f = core[name];
  if (!name.startsWith('_') || typeof f !== 'function') continue;
  core[name] = (...args) => {
    calls[name] = (calls[name] || 0) + 1;
    return f(...args);
  };
}
window.takeCalls = () => {
  const taken = { ...calls };
  for (const name of Object.keys(calls)) delete calls[name];
  return taken;
};
"""


class CallsIntoTheCoreTest(SerialCase):
    """Each event of the link is one call into the core: a reply, a lamp
    click."""

    def make_line(self):
        return SilentLine()

    def test_a_reply_and_a_lamp_click_each_make_one_call(self):
        b = self.browser
        self.open_link()
        b.js("window.tanksimTest.stopTimer();")
        b.js(COUNT_CALLS)
        self.board.send(b"512\r")
        wait_until(lambda: self.link()["readings"] == 1, "the reply")
        reply = b.js("return window.takeCalls();")
        b.element("onButton").click()
        lamp = b.js("return window.takeCalls();")
        self.board.drain()
        self.assertEqual(self.written("Luz_ON"), 1)
        self.assertEqual((reply, lamp), ({"_tsim_link_bytes": 1}, {"_tsim_link_lamp": 1}))

    def written(self, command):
        return self.browser.js("return window.tanksimTest.link.written[arguments[0]] || 0;",
                               command)


if __name__ == "__main__":
    unittest.main()
