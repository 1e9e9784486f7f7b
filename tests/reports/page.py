"""Renders a report page in headless Chromium and reads the rendered document back."""
import json
import os
import re
import shutil
import subprocess
import tempfile
from html.parser import HTMLParser


def chromium_flags(chromium, profile):
    flags = [chromium, "--headless", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--user-data-dir=" + profile]
    # Chromium's sandbox refuses to run as root; as any other user it stays on.
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    return flags


def render(chromium, html_path, screenshot_path, narrow_screenshot_path=None):
    """The document as Chromium rendered it (--dump-dom); a screenshot is kept beside it
    (and one of a narrow screen, when asked)."""
    url = "file://" + os.path.abspath(html_path)
    profile = tempfile.mkdtemp(prefix="chromium-profile-")
    try:
        flags = chromium_flags(chromium, profile)
        dom = subprocess.run(flags + ["--dump-dom", url], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=180, check=True).stdout
        shots = [(screenshot_path, "1280,2000")]
        if narrow_screenshot_path:
            shots.append((narrow_screenshot_path, "390,1600"))
        for path, size in shots:
            subprocess.run(flags + ["--window-size=" + size, "--screenshot=" + path, url],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180,
                           check=True)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    return dom.decode("utf-8")


AXE_RUN = """<script>
axe.run(document).then(function (result) {
  var out = document.createElement("pre");
  out.id = "axe-results";
  out.textContent = JSON.stringify(result.violations.map(function (v) {
    return {id: v.id, impact: v.impact, help: v.help,
            targets: v.nodes.slice(0, 3).map(function (n) { return n.target; })};
  }));
  document.body.appendChild(out);
}, function (error) {
  var out = document.createElement("pre");
  out.id = "axe-results";
  out.textContent = JSON.stringify({error: String(error)});
  document.body.appendChild(out);
});
</script>"""


def axe_violations(chromium, html_path, axe_script, copy_path):
    """axe-core's violations on the page: a copy of it (copy_path) carries axe and a runner
    that writes the result into the document, which Chromium then dumps. The page's own
    policy forbids every script, so the copy leaves that one line out."""
    with open(html_path, encoding="utf-8") as f:
        source = f.read()
    with open(axe_script, encoding="utf-8") as f:
        axe = f.read()
    source, policies = re.subn(r'<meta http-equiv="Content-Security-Policy"[^>]*>', "", source)
    assert policies == 1, "the page has its policy"
    source = source.replace("</body>", "<script>" + axe.replace("</script", "<\\/script") +
                            "</script>" + AXE_RUN + "</body>")
    with open(copy_path, "w", encoding="utf-8") as f:
        f.write(source)
    profile = tempfile.mkdtemp(prefix="chromium-profile-")
    try:
        dom = subprocess.run(chromium_flags(chromium, profile) +
                             ["--virtual-time-budget=60000", "--dump-dom",
                              "file://" + os.path.abspath(copy_path)],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=300,
                             check=True).stdout.decode("utf-8")
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    found = re.search(r'<pre id="axe-results">(.*?)</pre>', dom, re.S)
    assert found, "axe-core wrote no result"
    import html
    result = json.loads(html.unescape(found.group(1)))
    assert not (isinstance(result, dict) and "error" in result), result
    return result


class Page:
    """What a rendered page holds, by device section."""

    def __init__(self):
        self.sections = []       # [Section]
        self.run_failures = []   # failure texts before the first device
        self.title = ""
        self.details = {}        # the run's details at the top
        self.overview = []       # [dict: device, link, tds] of the table at the top
        self.has_main = False
        self.viewport = None
        self.failure_sites = []  # [(site, text)] of every failure, in order
        self.closed_failures = 0  # failures inside a details element that is not open


class Section:
    def __init__(self, name):
        self.name = name
        self.heading = ""
        self.fields = {}
        self.cells = []          # [dict: row, column, announced, result, checks, failures]
        self.timings = []        # [dict: row, column, measured, verdict]
        self.nodes = []          # [dict: name, came_back, cells]
        self.failures = []       # every failure text in the section, cells included
        self.measurements = []   # [[of, what, value]]
        self.recordings = []     # [dict: row, column, tds] of what each recording measured


class Reader(HTMLParser):
    def __init__(self):
        super().__init__()
        self.page = Page()
        self.section = None
        self.cell = None
        self.timing = None
        self.node = None
        self.text_target = None  # (object, key) that collects character data
        self.depth_of = {}
        self.overview_row = None
        self.in_site = False
        self.details_open = []   # a stack: whether each enclosing details element is open
        self.table = None        # the class of the table being read

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        classes = (a.get("class") or "").split()
        if tag == "main":
            self.page.has_main = True
        elif tag == "meta" and a.get("name") == "viewport":
            self.page.viewport = a.get("content")
        elif tag == "details":
            self.details_open.append("open" in a)
        elif tag == "table":
            self.table = a.get("class")
        elif tag == "span" and "site" in classes:
            self.in_site = True
        elif tag == "td" and "data-detail" in a:
            self.page.details[a["data-detail"]] = ""
            self.text_target = ("detail", a["data-detail"])
        elif tag == "tr" and "data-device" in a and self.section is None:
            self.overview_row = {"device": a["data-device"], "link": None, "tds": []}
            self.page.overview.append(self.overview_row)
        elif tag == "a" and self.overview_row is not None:
            self.overview_row["link"] = a.get("href")
        elif tag == "td" and self.overview_row is not None:
            self.overview_row["tds"].append("")
            self.text_target = ("overview", None)
        elif tag == "section" and "device" in classes:
            self.section = Section(a.get("data-device"))
            self.page.sections.append(self.section)
        elif tag == "h2" and self.section is not None:
            self.text_target = (self.section, "heading")
        elif tag == "title" and self.timing is None:
            self.text_target = (self.page, "title")
        elif tag == "td" and "data-field" in a:
            self.field = a["data-field"]
            self.section.fields[self.field] = ""
            self.text_target = ("field", self.field)
        elif tag == "div" and "cell" in classes:
            self.cell = {"row": a.get("data-row"), "column": a.get("data-column"),
                         "announced": a.get("data-announced"), "result": a.get("data-result"),
                         "checks": a.get("data-checks"), "failures": []}
            self.section.cells.append(self.cell)
        elif tag == "tr" and "data-row" in a and self.table == "recordings":
            self.timing = {"row": a["data-row"], "column": a["data-column"], "tds": []}
            self.section.recordings.append(self.timing)
        elif tag == "tr" and "data-row" in a and self.section is not None:
            self.timing = {"row": a["data-row"], "column": a["data-column"], "tds": [],
                           "class": a.get("class"), "checks": a.get("data-checks"), "svg": None}
            self.section.timings.append(self.timing)
        elif tag == "tr" and "data-measurement" in a and self.section is not None:
            self.measurement = []
            self.section.measurements.append(self.measurement)
        elif tag == "td" and getattr(self, "measurement", None) is not None:
            self.measurement.append("")
            self.text_target = ("measurement", None)
        elif tag == "tr" and "data-node" in a:
            self.node = {"name": a["data-node"], "came_back": None}
            self.section.nodes.append(self.node)
        elif tag == "td" and "data-came-back" in a and self.node is not None:
            self.node["came_back"] = a["data-came-back"]
        elif tag == "td" and self.timing is not None:
            self.timing["tds"].append("")
            self.text_target = ("timing", None)
        elif tag == "svg" and self.timing is not None:
            self.timing["svg"] = a.get("aria-label")
        elif tag == "pre" and "failure" in classes:
            self.failure = ""
            self.failure_site = a.get("data-site")
            if self.details_open and not all(self.details_open):
                self.page.closed_failures += 1
            self.text_target = ("failure", None)

    def handle_endtag(self, tag):
        if tag == "span" and self.in_site:
            self.in_site = False
            return
        if tag == "details" and self.details_open:
            self.details_open.pop()
        if tag == "table":
            self.table = None
        if tag == "pre" and self.text_target == ("failure", None):
            self.failure = self.failure[1:] if self.failure.startswith(" ") else self.failure
            self.page.failure_sites.append((self.failure_site, self.failure))
            if self.section is None:
                self.page.run_failures.append(self.failure)
            else:
                self.section.failures.append(self.failure)
                if self.cell is not None:
                    self.cell["failures"].append(self.failure)
            self.text_target = None
        elif tag == "div" and self.cell is not None:
            # Cells hold no nested div, so the first closing div ends the cell.
            self.cell = None
        elif tag == "tr":
            self.timing = None
            self.node = None
            self.overview_row = None
            self.measurement = None
        elif tag in ("td", "h2", "title"):
            self.text_target = None
        elif tag == "section":
            self.section = None

    def handle_data(self, data):
        if self.text_target is None or self.in_site:
            return
        kind, key = self.text_target
        if kind == "detail":
            self.page.details[key] += data
        elif kind == "measurement":
            self.measurement[-1] += data
        elif kind == "overview":
            self.overview_row["tds"][-1] += data
        elif kind == "failure":
            self.failure += data
        elif kind == "field":
            self.section.fields[key] += data
        elif kind == "timing":
            self.timing["tds"][-1] += data
        else:
            setattr(kind, key, getattr(kind, key) + data)


def read(dom):
    reader = Reader()
    reader.feed(dom)
    return reader.page
