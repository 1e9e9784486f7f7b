"""Renders a report page in headless Chromium and reads the rendered document back."""
import os
import shutil
import subprocess
import tempfile
from html.parser import HTMLParser


def render(chromium, html_path, screenshot_path):
    """The document as Chromium rendered it (--dump-dom); a screenshot is kept beside it."""
    url = "file://" + os.path.abspath(html_path)
    profile = tempfile.mkdtemp(prefix="chromium-profile-")
    try:
        flags = [chromium, "--headless", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile]
        # Chromium's sandbox refuses to run as root; as any other user it stays on.
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        dom = subprocess.run(flags + ["--dump-dom", url], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=180, check=True).stdout
        subprocess.run(flags + ["--window-size=1280,2000", "--screenshot=" + screenshot_path,
                                url], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=180, check=True)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    return dom.decode("utf-8")


class Page:
    """What a rendered page holds, by device section."""

    def __init__(self):
        self.sections = []       # [Section]
        self.run_failures = []   # failure texts before the first device
        self.title = ""


class Section:
    def __init__(self, name):
        self.name = name
        self.heading = ""
        self.fields = {}
        self.cells = []          # [dict: row, column, announced, result, checks, failures]
        self.timings = []        # [dict: row, column, measured, verdict]
        self.nodes = []          # [dict: name, came_back, cells]
        self.failures = []       # every failure text in the section, cells included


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

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        classes = (a.get("class") or "").split()
        if tag == "section" and "device" in classes:
            self.section = Section(a.get("data-device"))
            self.page.sections.append(self.section)
        elif tag == "h2" and self.section is not None:
            self.text_target = (self.section, "heading")
        elif tag == "title":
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
        elif tag == "tr" and "data-row" in a and self.section is not None:
            self.timing = {"row": a["data-row"], "column": a["data-column"], "tds": []}
            self.section.timings.append(self.timing)
        elif tag == "tr" and "data-node" in a:
            self.node = {"name": a["data-node"], "came_back": None}
            self.section.nodes.append(self.node)
        elif tag == "td" and "data-came-back" in a and self.node is not None:
            self.node["came_back"] = a["data-came-back"]
        elif tag == "td" and self.timing is not None:
            self.timing["tds"].append("")
            self.text_target = ("timing", None)
        elif tag == "pre" and "failure" in classes:
            self.failure = ""
            self.text_target = ("failure", None)

    def handle_endtag(self, tag):
        if tag == "pre" and self.text_target == ("failure", None):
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
        elif tag in ("td", "h2", "title"):
            self.text_target = None
        elif tag == "section":
            self.section = None

    def handle_data(self, data):
        if self.text_target is None:
            return
        kind, key = self.text_target
        if kind == "failure":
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
