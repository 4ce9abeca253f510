#!/usr/bin/python3
"""The UI host's page as a person sees it, in headless Chromium.

Loads the page of a running `wanmeter ui` (started by the test over a seeded
history beside a running tray) and checks what it shows against the
command line: today's figures against `today --json`, the quota bar against
`plan --json`, the charts' bars against the history. Then it adds traffic to
the modem's counters of the test's machine tree and waits, without
reloading, for the page to show the tray's new figures, and checks that the
browser's console holds no error. It saves a screenshot.

Exit status 0 when all holds, 1 with the reasons on stderr, 77 when the
browser cannot be started here.
"""
import argparse
import datetime
import json
import os
import shlex
import subprocess
import sys
import time

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
except ImportError as error:
    print(f"selenium is not installed: {error}", file=sys.stderr)
    sys.exit(77)

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAILED: {what}", file=sys.stderr)


def cli(prefix, *arguments):
    out = subprocess.run(shlex.split(prefix) + list(arguments), capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise RuntimeError(f"{arguments}: status {out.returncode}: {out.stderr}")
    return json.loads(out.stdout)


def add_traffic(counters, received, sent):
    # Each counter is replaced whole, as the kernel's never reads empty.
    for name, extra in (("rx_bytes", received), ("tx_bytes", sent)):
        path = os.path.join(counters, name)
        with open(path) as f:
            value = int(f.read().strip() or 0)
        with open(path + ".new", "w") as f:
            f.write(f"{value + extra}\n")
        os.rename(path + ".new", path)


def wait_for(driver, script, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = driver.execute_script(script)
        if value:
            return value
        time.sleep(0.2)
    return None


SHOWN = """
const cell = id => document.getElementById(id);
const bars = id => document.querySelectorAll('#' + id + ' svg g.day');
const sum = (id, key) => Array.from(bars(id)).reduce((s, g) => s + Number(g.dataset[key]), 0);
if (!cell('today-received').dataset.bytes || bars('chart-days').length === 0) return null;
return {received: Number(cell('today-received').dataset.bytes), sent: Number(cell('today-sent').dataset.bytes),
        received_text: cell('today-received').textContent, connection: cell('connection').dataset.state,
        percent: cell('quota-fill').dataset.percent, width: cell('quota-fill').style.width,
        fill_class: cell('quota-fill').className,
        cycle_bars: bars('chart-cycle').length, day_bars: bars('chart-days').length,
        day_received: sum('chart-days', 'received'), cycle_rows: document.querySelectorAll('#cycles-table tr').length,
        month_rows: document.querySelectorAll('#months-table tr').length,
        problem: cell('problem').textContent};
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--cli", required=True, help="the command line that runs wanmeter beside the tray")
    parser.add_argument("--counters", required=True, help="the modem's statistics folder in the machine tree")
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--quota", required=True, help="the quota the page's host was given")
    parser.add_argument("--level-page", action="append", default=[], metavar="URL=QUOTA",
                        help="the page of another host over the same days, given another quota")
    args = parser.parse_args()

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--window-size=1200,1000", "--no-first-run", "--disable-extensions"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    try:
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    except Exception as error:  # the browser or its driver cannot run here
        print(f"headless Chromium cannot be started here: {error}", file=sys.stderr)
        return 77
    try:
        driver.set_page_load_timeout(30)
        driver.get(args.url)
        shown = wait_for(driver, SHOWN, 30)
        check(shown is not None, "the page never showed today's figures and the charts")
        if shown is None:
            return 1
        today = cli(args.cli, "today", "--json")
        plan = cli(args.cli, "--quota", args.quota, "plan", "--json")
        print(f"page: {json.dumps(shown)}\ntoday --json: {json.dumps(today)}")
        check(shown["received"] == today["bytes_received"] and shown["sent"] == today["bytes_sent"],
              f"today on the page {shown['received']}/{shown['sent']} is not today --json's "
              f"{today['bytes_received']}/{today['bytes_sent']}")
        check(shown["percent"] == f"{plan['used_percent']:.1f}",
              f"the quota bar says {shown['percent']} %, plan --json {plan['used_percent']}")
        # The browser keeps a width to a few decimals.
        check(abs(float(shown["width"].rstrip("%")) - min(plan["used_percent"], 100)) < 0.01,
              f"the quota bar is {shown['width']} wide for {plan['used_percent']} %")
        check(shown["fill_class"] == {"below": "", "warning": "warning", "over": "over"}[plan["status"]],
              f"the quota bar's colour class {shown['fill_class']!r} for a plan {plan['status']}")
        start = datetime.date.fromisoformat(plan["cycle_start"])
        day = datetime.date.fromisoformat(plan["today"])
        check(shown["cycle_bars"] == (day - start).days + 1,
              f"the cycle chart has {shown['cycle_bars']} bars for {start} to {day}")
        check(shown["day_bars"] == 90, f"the 90-day chart has {shown['day_bars']} bars")
        first = (day - datetime.timedelta(days=89)).isoformat()
        history = cli(args.cli, "history", "--from", first, "--json")
        history_received = sum(r["bytes_received"] for r in history if r["date"] != plan["today"])
        check(shown["day_received"] == history_received + today["bytes_received"],
              f"the 90-day chart holds {shown['day_received']} received, the history and today "
              f"{history_received + today['bytes_received']}")
        cycles = cli(args.cli, "cycles", "--count", "12", "--json")

        # The bar's colour follows the plan's level: the same days under
        # smaller quotas.
        seen_levels = {plan["status"]}
        for page in args.level_page:
            url, quota = page.split("=", 1)
            other = cli(args.cli, "--quota", quota, "plan", "--json")
            driver.get(url)
            level = wait_for(driver, SHOWN, 30)
            check(level is not None, f"the page at {url} never showed its figures")
            if level is None:
                continue
            seen_levels.add(other["status"])
            check(level["percent"] == f"{other['used_percent']:.1f}",
                  f"at {url} the bar says {level['percent']} %, plan --json {other['used_percent']}")
            check(level["fill_class"] == {"below": "", "warning": "warning", "over": "over"}[other["status"]],
                  f"at {url} the bar's colour class is {level['fill_class']!r} for a plan {other['status']}")
            check(abs(float(level["width"].rstrip("%")) - min(other["used_percent"], 100)) < 0.01,
                  f"at {url} the bar is {level['width']} wide for {other['used_percent']} %")
        check(seen_levels == {"below", "warning", "over"} or not args.level_page,
              f"the pages showed only the levels {sorted(seen_levels)}")
        driver.get(args.url)
        check(wait_for(driver, SHOWN, 30) is not None, "the page did not come back")
        check(shown["cycle_rows"] == len(cycles) + 1, f"the cycle table has {shown['cycle_rows']} rows")
        check(shown["connection"] in ("up", "down"), f"the connection is {shown['connection']!r}")
        check(shown["problem"] == "", f"the page reports a problem: {shown['problem']}")

        # Traffic through the modem reaches the tray's today record at its
        # next cycle, and the page within its next refresh, without a reload.
        marker = driver.execute_script("window.notReloaded = 1; return window.notReloaded;")
        added_received, added_sent = 300 << 20, 20 << 20
        add_traffic(args.counters, added_received, added_sent)
        changed = wait_for(driver, f"""
            const r = Number(document.getElementById('today-received').dataset.bytes);
            return r >= {shown['received'] + added_received} ? r : null;""", 60)
        check(changed is not None, "the page did not show the added traffic within a minute")
        check(driver.execute_script("return window.notReloaded;") == marker, "the page was reloaded")
        after = wait_for(driver, SHOWN, 5)
        today_after = cli(args.cli, "today", "--json")
        print(f"after traffic: page {after['received']}/{after['sent']}, today --json "
              f"{today_after['bytes_received']}/{today_after['bytes_sent']}")
        check(after["received"] == today_after["bytes_received"] and after["sent"] == today_after["bytes_sent"],
              "after the traffic the page does not show today --json's figures")
        check(after["received"] - shown["received"] == added_received and
              after["sent"] - shown["sent"] == added_sent,
              f"the page grew by {after['received'] - shown['received']}/{after['sent'] - shown['sent']}, "
              f"the traffic was {added_received}/{added_sent}")

        height = driver.execute_script("return document.documentElement.scrollHeight;")
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 1200, "height": int(height), "deviceScaleFactor": 1, "mobile": False})
        time.sleep(0.5)
        driver.save_screenshot(args.screenshot)
        check(os.path.getsize(args.screenshot) > 10000, "the screenshot is empty")

        errors = [entry for entry in driver.get_log("browser") if entry["level"] in ("SEVERE", "ERROR")]
        check(not errors, f"the console shows errors: {errors}")
    finally:
        driver.quit()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
