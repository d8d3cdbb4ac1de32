"""What the browser tests share: a staged program directory with delivery running in it, nginx
serving a directory on loopback, and headless Chromium driven through WebDriver
(chromium-driver and python3-selenium) with its proxy set to delivery's and its console read.

Each piece lives in a temporary directory and uses free loopback ports. A test whose tools are
missing is skipped (exit code SKIPPED, which ctest reports as a skip), or failed where
CORVIA_REQUIRE_CLIENTS (browser, driver) or CORVIA_REQUIRE_NGINX (nginx) is set, as CI does.

Run as a program, "corvia_browser.py serve PROGRAM_DIR LOG" starts delivery in a staged program
directory as start_delivery does (with its own environment), prints the port once the proxy
listens, and stays until delivery ends or it is told to end (SIGTERM), which ends delivery too;
the shell tests start delivery this way.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

PSEUDO_HOST = "corvia.local"
SKIPPED = 77
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
NGINX = "/usr/sbin/nginx"
SQLITE_DOCS = "/usr/share/doc/sqlite3"


class Failure(Exception):
    """A step whose result was not what the user must see."""


def pseudo(path=""):
    """The URL of `path` on the program's own host."""
    return "http://%s/%s" % (PSEUDO_HOST, path.lstrip("/"))


def _required(variable):
    value = os.environ.get(variable, "")
    return value not in ("", "0")


def skip_or_fail(what, variable):
    """Ends the test: skipped where `what` is missing, failed where `variable` requires it."""
    if _required(variable):
        print("FAILED: %s is not installed" % what)
        sys.exit(1)
    print("%s is not installed: skipped" % what)
    sys.exit(SKIPPED)


def need_browser():
    """Skips or fails the test unless Chromium, its driver and selenium are installed."""
    missing = [p for p in (CHROMIUM, CHROMEDRIVER) if not os.access(p, os.X_OK)]
    try:
        import selenium  # noqa: F401
    except ImportError:
        missing.append("python3-selenium")
    if missing:
        skip_or_fail(", ".join(missing), "CORVIA_REQUIRE_CLIENTS")


def need_nginx_with_docs():
    """Skips or fails the test unless nginx and the SQLite documentation are installed."""
    if not os.access(NGINX, os.X_OK) or not os.path.exists(SQLITE_DOCS + "/index.html"):
        skip_or_fail("nginx or sqlite3-doc", "CORVIA_REQUIRE_NGINX")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, seconds, step=0.05):
    """True once `condition()` holds, false when `seconds` passed first."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


def stop_process(process):
    """Ends `process` (SIGTERM, then SIGKILL after 30 seconds) and waits for it."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def _read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def start_delivery(program_dir, log, env, words=()):
    """Starts delivery with "-bn" and `words` in `program_dir` (its output in the file `log`,
    `env` its environment) on a free loopback port and waits until its proxy listens; returns
    the process and the port. A port taken by another program before delivery binds it is
    replaced by a fresh one."""
    oem = os.path.join(program_dir, "TEMPLATE", "oem.cfg")
    for _ in range(3):
        port = free_port()
        with open(oem) as f:
            lines = f.read().splitlines()
        lines = ["proxyport=%d" % port if l.startswith("proxyport=") else l for l in lines]
        with open(oem, "w") as f:
            f.write("\n".join(lines) + "\n")
        with open(log, "w") as out:
            process = subprocess.Popen(
                ["./delivery", "-bn"] + list(words), cwd=program_dir, env=env, stdout=out,
                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        if wait_for(lambda: "delivery: the proxy listens on " in _read(log)
                    or process.poll() is not None, 60) and process.poll() is None:
            return process, port
        stop_process(process)
        if "cannot listen" not in _read(log):
            raise Failure("delivery never said where its proxy listens:\n" + _read(log))
    raise Failure("no free port could be listened on")


class Workspace:
    """A temporary directory that every piece of one test lives in; removed at the end."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="corvia-browser-")
        self._cleanups = []

    def on_close(self, action):
        self._cleanups.append(action)

    def close(self):
        for action in reversed(self._cleanups):
            try:
                action()
            except Exception as error:  # a cleanup failure must not hide the test's result
                print("cleanup: %s" % error)
        shutil.rmtree(self.path, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


class Program:
    """The shipped data staged with the built delivery into a program directory of its own,
    and delivery running there without a browser session on a free loopback port."""

    def __init__(self, work, cmake, stage_script, data, delivery):
        self.dir = os.path.join(work.path, "program")
        self._process = None
        self.log = os.path.join(work.path, "delivery.log")
        self.port = None
        staged = subprocess.run(
            [cmake, "-DDATA_DIR=" + os.path.abspath(data), "-DSTAGE_DIR=" + self.dir,
             "-DPROGRAM=" + os.path.abspath(delivery), "-P", os.path.abspath(stage_script)],
            capture_output=True, text=True)
        if staged.returncode != 0:
            raise Failure("staging failed: " + staged.stdout + staged.stderr)
        self.env = dict(os.environ)
        for name, sub in (("CORVIA_RUNTIME_DIR", "run"), ("CORVIA_CONFIG_DIR", "config"),
                          ("CORVIA_REGISTRY_DIR", "config/registry"),
                          ("CORVIA_SECRET_DIR", "secret"), ("CORVIA_WINDOWS_DIR", "windows")):
            self.env[name] = os.path.join(work.path, sub)
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        work.on_close(self.stop)

    def proxy(self):
        return "127.0.0.1:%d" % self.port

    def start(self, words=()):
        """Starts delivery with "-bn" and `words` and waits until its proxy listens
        (start_delivery)."""
        self._process, self.port = start_delivery(self.dir, self.log, self.env, words)

    def command(self, text):
        """Runs a proxycache command text in the running delivery, as the front end does: a
        second instance hands "-h" to it and ends once it has run."""
        done = subprocess.run(["./delivery", "-h", text], cwd=self.dir, env=self.env,
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise Failure("delivery -h %s ended with %d: %s" % (text, done.returncode,
                                                                 done.stdout + done.stderr))

    def output(self):
        return _read(self.log)

    def stop(self):
        if self._process is not None:
            stop_process(self._process)
        self._process = None


class Nginx:
    """Debian's nginx serving `root` on 127.0.0.1 at a free port, its own files in the
    workspace."""

    TYPES = ("text/html htm html; text/css css; image/gif gif; image/png png; "
             "image/jpeg jpg jpeg; application/javascript js;")

    def __init__(self, work, root):
        self._dir = os.path.join(work.path, "nginx")
        os.makedirs(self._dir, exist_ok=True)
        self._root = root
        self._process = None
        self.port = None
        work.on_close(self.stop)
        for _ in range(5):
            if self._start():
                return
        raise Failure("nginx did not start: " + self._error_log())

    def url(self, path):
        return "http://127.0.0.1:%d/%s" % (self.port, path.lstrip("/"))

    def _error_log(self):
        try:
            with open(os.path.join(self._dir, "error.log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def _start(self):
        self.port = free_port()
        d = self._dir
        conf = os.path.join(d, "nginx.conf")
        with open(conf, "w") as f:
            f.write("daemon off;\nmaster_process off;\nworker_processes 1;\n"
                    "pid %s/nginx.pid;\nerror_log %s/error.log;\n"
                    "events { worker_connections 256; }\n"
                    "http {\n  access_log off;\n" % (d, d))
            for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"):
                f.write("  %s_temp_path %s/%s;\n" % (kind, d, kind))
            f.write("  types { %s }\n  default_type application/octet-stream;\n"
                    "  server {\n    listen 127.0.0.1:%d;\n    root %s;\n  }\n}\n"
                    % (self.TYPES, self.port, self._root))
        self._process = subprocess.Popen([NGINX, "-p", d + "/", "-c", conf, "-e",
                                          d + "/error.log"], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def accepts():
            if self._process.poll() is not None:
                return True
            try:
                socket.create_connection(("127.0.0.1", self.port), 1).close()
                return True
            except OSError:
                return False

        wait_for(accepts, 30)
        if self._process.poll() is not None:  # the port was taken meanwhile
            self._process = None
            return False
        return True

    def stop(self):
        if self._process is not None:
            self._process.terminate()
            self._process.wait()
            self._process = None


class Browser:
    """Headless Chromium through chromedriver, every request through delivery's proxy, with a
    fresh profile and no traffic of its own. `open` loads a page and fails on a page that did
    not load or on any error in the browser's console."""

    def __init__(self, work, proxy, width=1280, height=800):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for arg in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update",
                    "--disable-sync", "--disable-extensions", "--disable-dev-shm-usage",
                    "--user-data-dir=" + os.path.join(work.path, "profile"),
                    "--proxy-server=http://" + proxy,
                    # Loopback sites too go through the proxy.
                    "--proxy-bypass-list=<-loopback>",
                    "--window-size=%d,%d" % (width, height)):
            options.add_argument(arg)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium refuses its sandbox as root
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        service = Service(CHROMEDRIVER, log_path=os.path.join(work.path, "chromedriver.log"))
        self.driver = webdriver.Chrome(service=service, options=options)
        self.driver.set_page_load_timeout(30)
        # The page's own area is the size asked for, whatever the window around it takes.
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        work.on_close(self.quit)

    def quit(self):
        if self.driver is not None:
            self.driver.quit()
            self.driver = None

    def console_errors(self):
        """The console's errors since the last call (read once: the log is emptied)."""
        return [e["message"] for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]

    def check_loaded(self, what):
        """Fails when the page now shown is the browser's own error page, or when the console
        reported an error since the last check."""
        url = self.driver.current_url
        if url.startswith("chrome-error:") or self.driver.execute_script(
                "return document.documentElement.hasAttribute('jstcache') || "
                "!!document.getElementById('main-frame-error')"):
            raise Failure("%s did not load (%s)" % (what, url))
        errors = self.console_errors()
        if errors:
            raise Failure("%s: console errors:\n  %s" % (what, "\n  ".join(errors)))
        if "Unable to find template" in self.driver.page_source:
            raise Failure("%s names a template that was not found:\n%s" % (what, self.text()))

    def open(self, url, what=None):
        from selenium.common.exceptions import WebDriverException

        try:
            self.driver.get(url)
        except WebDriverException as error:
            raise Failure("%s did not load: %s" % (what or url, error.msg))
        self.check_loaded(what or url)

    def text(self):
        """The page's visible text; empty while a page is being replaced."""
        from selenium.common.exceptions import WebDriverException

        try:
            return self.driver.execute_script(
                "return document.body ? document.body.innerText : ''") or ""
        except WebDriverException:
            return ""

    def expect_text(self, needle, what, seconds=0):
        """Fails unless the page shows `needle` (within `seconds`, for pages that change)."""
        if not wait_for(lambda: needle in self.text(), seconds, 0.2):
            raise Failure("%s: %r is not on the page:\n%s" % (what, needle, self.text()))

    def screenshot(self, directory, name):
        if directory:
            os.makedirs(directory, exist_ok=True)
            self.driver.save_screenshot(os.path.join(directory, name + ".png"))


def run(main):
    """Runs `main()` and turns a Failure into a clear message and exit code 1."""
    try:
        main()
    except Failure as failure:
        print("FAILED: %s" % failure)
        sys.exit(1)


def _serve(program_dir, log):
    process = None

    def end(*_):
        sys.exit(0)  # unwinds to the finally below, which ends delivery

    signal.signal(signal.SIGTERM, end)
    try:
        process, port = start_delivery(program_dir, log, dict(os.environ))
        print(port, flush=True)
        return process.wait()
    except Failure as failure:
        print(failure, file=sys.stderr)
        return 1
    finally:
        if process is not None:
            stop_process(process)


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] != "serve":
        print("usage: corvia_browser.py serve PROGRAM_DIR LOG", file=sys.stderr)
        sys.exit(2)
    sys.exit(_serve(sys.argv[2], sys.argv[3]))
