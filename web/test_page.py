#!/usr/bin/python3
"""The conversion page in a real browser: headless Chromium driven through the WebDriver.

    web/test_page.py SITE_DIR NARVO_PROGRAM FIXTURE_DIR SCREENSHOT_DIR

Serves SITE_DIR on 127.0.0.1 at a free port, and for a table of files and settings chooses the
file in #source, sets the controls, clicks #convert, downloads the result through #download
and compares its bytes with what the narvo program writes for the same file and switches. A
damaged file must show the program's message in #message. Screenshots of the page after a
conversion, at a desktop and a phone width, are written to SCREENSHOT_DIR.
"""

import functools
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

# (file, page settings, the program's switches). Settings: direction, mode, country (its code),
# ebcdic, ascii, recordLength; mode "rdw" is binary with record descriptor words.
CASES = [
    ("report.txt", {}, []),
    ("report.txt.spk", {}, []),
    ("data.bin.n.spk", {}, []),
    ("report.txt.pack", {}, []),
    ("report.txt", {"recordLength": 500}, ["-f500"]),
    ("report.txt", {"country": "GE"}, ["-lge"]),
    ("report.txt", {"ebcdic": 500, "ascii": 850}, ["-e500", "-a850"]),
    ("report.txt.spk", {"country": "FR", "direction": "decompress"}, ["-d", "-lfr"]),
    ("data.bin", {"mode": "binary"}, ["-b"]),
    ("data.bin", {"mode": "binary", "recordLength": 80}, ["-b", "-f80"]),
    ("data.bin.f80.spk", {"mode": "binary"}, ["-b"]),
    ("data.bin.f80.pack", {"mode": "binary"}, ["-b"]),
    ("data.bin", {"mode": "native"}, ["-n"]),
    ("runs.bin.n.spk", {"mode": "native"}, ["-n"]),
    ("report.txt.spk", {"direction": "compress"}, ["-c"]),
    ("utf8.txt", {"mode": "unicode"}, ["-u"]),
    ("utf8.txt", {"mode": "unicode", "country": "GE"}, ["-u", "-lge"]),
    ("utf8-273.spk", {"mode": "unicode", "ebcdic": 273}, ["-u", "-e273"]),
    ("data.bin.f80.pack", {"mode": "rdw"}, ["-r"]),
    ("ledger.rdw", {"mode": "rdw"}, ["-r"]),
]

# UTF-8 text made here: lines with characters outside ASCII, and one longer than 256 bytes so
# that the header's record length is learnt at the end.
UTF8_TEXT = "Grüße aus Köln [1] {2}\n" + "Zeile " * 60 + "äöü\n" + "Ende? ~ | \\\n"

# The names the download is offered under.
NAMES = {"report.txt": "report.spk", "report.txt.spk": "report.txt", "report.txt.pack": "report.txt"}

DESKTOP = (1280, 1500)
PHONE = (390, 2300)


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".js": "text/javascript",
        ".wasm": "application/wasm",
        ".css": "text/css",
        ".html": "text/html",
    }

    def log_message(self, *args):
        pass


def serve(site):
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Handler, directory=str(site))
    )
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def browser(downloads, profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in [
        "--headless=new",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
        f"--user-data-dir={profile}",
        f"--window-size={DESKTOP[0]},{DESKTOP[1]}",
    ]:
        options.add_argument(argument)
    # Chromium's sandbox cannot start as root.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option(
        "prefs",
        {
            "download.default_directory": str(downloads),
            "download.prompt_for_download": False,
            "safebrowsing.enabled": False,
        },
    )
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.execute_cdp_cmd(
        "Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(downloads)}
    )
    return driver


def program_output(program, source, switches, work):
    """What the narvo program writes for source with switches (its message on failure)."""
    target = work / "expected.out"
    if target.exists():
        target.unlink()
    # From the source's folder, so that messages name the file as the page does.
    run = subprocess.run(
        [program, source.name, str(target), *switches],
        capture_output=True,
        text=True,
        cwd=source.parent,
    )
    if run.returncode != 0:
        found = re.search(r"\*\*\* (.*?), use \"-h\" for help \*\*\*", run.stdout + run.stderr)
        return None, found.group(1) if found else run.stdout + run.stderr
    return target.read_bytes(), None


def settle(driver):
    """Waits until the conversion ended: a download link or a message."""

    def ended(d):
        link = d.find_element(By.ID, "download")
        return link.is_displayed() or d.find_element(By.ID, "message").text.strip() != ""

    WebDriverWait(driver, 60).until(ended)


def choose(driver, path, settings):
    driver.find_element(By.ID, "source").send_keys(str(path))
    WebDriverWait(driver, 20).until(
        lambda d: not d.find_element(By.ID, "convert").get_attribute("disabled")
    )
    way = settings.get("direction", "automatic")
    driver.find_element(By.CSS_SELECTOR, f'input[name="direction"][value="{way}"]').click()
    Select(driver.find_element(By.ID, "mode")).select_by_value(settings.get("mode", "text"))
    country = Select(driver.find_element(By.ID, "country"))
    if "country" in settings:
        wanted = f"({settings['country']}:"
        match = [o for o in country.options if wanted in o.text]
        country.select_by_visible_text(match[0].text)
    else:
        country.select_by_value("")
    for name in ("ebcdic", "ascii"):
        Select(driver.find_element(By.ID, name)).select_by_value(str(settings.get(name, "")))
    length = driver.find_element(By.ID, "record-length")
    length.clear()
    if "recordLength" in settings:
        length.send_keys(str(settings["recordLength"]))


def downloaded(downloads, name, before):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        path = downloads / name
        partial = list(downloads.glob("*.crdownload"))
        if path.exists() and not partial and path.stat().st_mtime_ns != before:
            return path.read_bytes()
        time.sleep(0.05)
    raise AssertionError(f"{name} was not downloaded")


def convert_and_fetch(driver, downloads):
    driver.find_element(By.ID, "convert").click()
    settle(driver)
    message = driver.find_element(By.ID, "message").text.strip()
    if message:
        return None, message, None
    link = driver.find_element(By.ID, "download")
    name = link.get_attribute("download")
    path = downloads / name
    before = path.stat().st_mtime_ns if path.exists() else None
    if path.exists():
        path.unlink()
        before = None
    link.click()
    return downloaded(downloads, name, before), None, name


def main():
    site, program, fixtures, shots = (Path(a).resolve() for a in sys.argv[1:5])
    failures = []
    work = Path(tempfile.mkdtemp(prefix="narvo-web-"))
    downloads = work / "downloads"
    downloads.mkdir()
    made = work / "made"
    made.mkdir()
    (made / "utf8.txt").write_text(UTF8_TEXT, encoding="utf-8")
    subprocess.run([program, "utf8.txt", "utf8-273.spk", "-u", "-e273"], cwd=made,
                   check=True, capture_output=True)
    # Variable records behind descriptor words, as the program writes them from a host file.
    subprocess.run([program, str(fixtures / "data.bin.spk"), "ledger.rdw", "-r", "-q"], cwd=made,
                   check=True, capture_output=True)
    server = serve(site)
    driver = browser(downloads, work / "profile")
    try:
        url = f"http://127.0.0.1:{server.server_address[1]}/index.html"
        driver.get(url)
        text = driver.find_element(By.TAG_NAME, "body").text
        if "never leaves this computer" not in text:
            failures.append("the page does not say that the file stays on the computer")

        for file, settings, switches in CASES:
            what = f"{file} with {settings or 'the defaults'} (narvo {' '.join(switches)})"
            driver.get(url)
            folder = fixtures if (fixtures / file).exists() else made
            choose(driver, folder / file, settings)
            got, message, name = convert_and_fetch(driver, downloads)
            expected, expected_message = program_output(program, folder / file, switches, work)
            if expected_message is not None:
                failures.append(f"{what}: the program failed: {expected_message}")
            elif message is not None:
                failures.append(f"{what}: the page says {message!r}")
            elif got != expected:
                failures.append(
                    f"{what}: {name} has {len(got)} bytes that differ from the program's "
                    f"{len(expected)}"
                )
            elif not settings and file in NAMES and name != NAMES[file]:
                failures.append(f"{what}: offered as {name}, not {NAMES[file]}")
            else:
                print(f"ok: {what} -> {name} ({len(got)} bytes)")

        # Labelled for screen readers: every control has a name of its own.
        unnamed = driver.execute_script(
            """
            return [...document.querySelectorAll('input, select, button, progress')]
              .filter((e) => !(e.labels && e.labels.length) && !e.getAttribute('aria-label')
                             && !e.textContent.trim() && !e.closest('label'))
              .map((e) => e.id || e.outerHTML);
            """
        )
        if unnamed:
            failures.append(f"controls without a label: {unnamed}")

        # The keyboard alone: Tab reaches #convert, Space starts it, and the download link
        # then has the focus.
        driver.get(url)
        choose(driver, fixtures / "report.txt.spk", {})
        driver.execute_script("document.activeElement.blur(); window.focus()")
        for _ in range(40):
            driver.switch_to.active_element.send_keys(Keys.TAB)
            if driver.switch_to.active_element.get_attribute("id") == "convert":
                break
        if driver.switch_to.active_element.get_attribute("id") != "convert":
            failures.append("Tab does not reach #convert")
        else:
            driver.switch_to.active_element.send_keys(Keys.SPACE)
            settle(driver)
            if driver.switch_to.active_element.get_attribute("id") != "download":
                failures.append("after a conversion by keyboard the download link has no focus")
            else:
                print("ok: converted with the keyboard alone")

        # A damaged file: a SPACK file cut inside its codes.
        damaged = work / "damaged.spk"
        damaged.write_bytes((fixtures / "report.txt.spk").read_bytes()[:1000])
        _, expected_message = program_output(program, damaged, [], work)
        driver.get(url)
        choose(driver, damaged, {})
        got, message, _ = convert_and_fetch(driver, downloads)
        if message != expected_message:
            failures.append(f"damaged file: #message is {message!r}, the program says "
                            f"{expected_message!r}")
        elif driver.find_element(By.ID, "download").is_displayed():
            failures.append("damaged file: a download is offered")
        else:
            print(f"ok: damaged file -> {message}")

        # The page after a conversion, at both widths.
        shots.mkdir(parents=True, exist_ok=True)
        for (width, height), name in ((DESKTOP, "web-page.png"), (PHONE, "web-page-phone.png")):
            driver.set_window_size(width, height)
            driver.get(url)
            choose(driver, fixtures / "report.txt.spk", {})
            convert_and_fetch(driver, downloads)
            driver.find_element(By.CSS_SELECTOR, "#header-section details").click()
            driver.execute_script("window.scrollTo(0, 0)")
            driver.save_screenshot(str(shots / name))
            print(f"screenshot: {shots / name}")
    finally:
        driver.quit()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)

    for failure in failures:
        print(f"FAILED: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
