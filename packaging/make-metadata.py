#!/usr/bin/env python3
"""Writes the files a distribution asks of the program, from the sources
that already hold their content, so that nothing is said twice:

  metainfo   AppStream metadata; its releases come from the changelog the
             Home window shows (resources/Changelog/changelog.json), in
             English from packaging/release-notes.en.json (every release
             with notes must have them there) and in Ukrainian as the Home
             window shows them. A screenshot is named only by a web address
             (--screenshot-url, where the deployment publishes the PNG in
             packaging/screenshots): AppStream's validator refuses a local
             path in metainfo and in catalog data alike, so without an
             address the entry has none and no catalog is written
  changelog  the Debian changelog of the package, from the same entries
  manpage    section 1, made by help2man from the program's --help and
             the sections --help does not hold (packaging/tremvalo-studio.h2m)

Each file is written only when its bytes change, so a build that changed
nothing leaves them, and what depends on them, alone.
"""
import argparse
import datetime
import email.utils
import gzip
import io
import json
import os
import struct
import subprocess
import sys
from xml.sax.saxutils import escape

DESKTOP_ID = "app.tremvalo.Studio"
PACKAGE = "tremvalo-studio"
HOMEPAGE = "https://tremvalo.app/"
MEDIA_TYPE = "application/x-tremvalo-project"


def write_if_changed(path, data):
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def gzipped(data):
    out = io.BytesIO()
    # No name and no time in the header: the same input gives the same bytes.
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, compresslevel=9, mtime=0) as z:
        z.write(data)
    return out.getvalue()


def entries(changelog):
    with open(changelog, encoding="utf-8") as f:
        return json.load(f)["entries"]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise SystemExit(f"make-metadata: {path} is not a PNG")
    return struct.unpack(">II", head[16:24])


def english_notes(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def component(changelog, english, extra):
    """The component's XML for a metainfo file; extra goes after the
    categories (the screenshot)."""
    releases = []
    for e in entries(changelog):
        items = [i for s in e.get("sections", []) for i in s.get("items", [])]
        desc = ""
        if items:
            if not english.get(e["version"]):
                raise SystemExit(f"make-metadata: release {e['version']} has no English notes in the release notes file")
            lines = [f"            <li>{escape(i)}</li>\n" for i in english[e["version"]]]
            lines += [f'            <li xml:lang="uk">{escape(i)}</li>\n' for i in items]
            desc = "\n        <description>\n          <ul>\n" + "".join(lines) + "          </ul>\n        </description>\n      "
        releases.append(f'      <release version="{escape(e["version"])}" date="{escape(e["date"])}">{desc}</release>\n'
                        if desc else f'      <release version="{escape(e["version"])}" date="{escape(e["date"])}"/>\n')
    return f"""<component type="desktop-application">
  <id>{DESKTOP_ID}</id>
  <metadata_license>CC0-1.0</metadata_license>
  <project_license>LicenseRef-proprietary</project_license>
  <name>Tremvalo Studio</name>
  <summary>Edit videos with an AI agent</summary>
  <summary xml:lang="uk">Монтаж відео з AI-агентом</summary>
  <description>
    <p>
      Tremvalo Studio is a video editor. Import video, audio, images and animations, cut and
      arrange clips on timelines, grade colour, add captions and texts, blur faces and other
      sensitive regions, mix and master the sound, preview in real time and export video, audio,
      interchange timelines for other editors or a self-contained project package.
    </p>
    <p xml:lang="uk">
      Tremvalo Studio — відеоредактор. Імпортуйте відео, аудіо, зображення й анімації, ріжте й
      розставляйте кліпи на таймлайнах, коригуйте колір, додавайте субтитри й тексти, розмивайте
      обличчя та інші чутливі ділянки, зводьте й мастеріть звук, переглядайте наживо й експортуйте
      відео, аудіо, таймлайни для інших редакторів або самодостатній пакет проєкту.
    </p>
    <p>
      An AI agent edits the open project with the editor's own tools, and a local server offers
      the same tools to other agent programs on this computer.
    </p>
    <p xml:lang="uk">
      AI-агент редагує відкритий проєкт інструментами самого редактора, а локальний сервер дає ті
      самі інструменти іншим програмам-агентам на цьому комп'ютері.
    </p>
  </description>
  <launchable type="desktop-id">{DESKTOP_ID}.desktop</launchable>
  <icon type="stock">{PACKAGE}</icon>
  <url type="homepage">{HOMEPAGE}</url>
  <provides>
    <binary>{PACKAGE}</binary>
    <mediatype>{MEDIA_TYPE}</mediatype>
  </provides>
  <developer_name>Tremvalo</developer_name>
  <categories>
    <category>AudioVideo</category>
    <category>Video</category>
  </categories>
  <content_rating type="oars-1.1"/>
{extra}  <releases>
{"".join(releases)}  </releases>
</component>
"""


XML_HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n'


def screenshots(screenshot, url, caption, caption_uk):
    """The screenshot element, named by its web address; the size is the
    local PNG's, the one published there."""
    width, height = png_size(screenshot)
    return f"""  <screenshots>
    <screenshot type="default">
      <caption>{escape(caption)}</caption>
      <caption xml:lang="uk">{escape(caption_uk)}</caption>
      <image type="source" width="{width}" height="{height}">{escape(url)}</image>
    </screenshot>
  </screenshots>
"""


def metainfo(changelog, english, shots=""):
    return (XML_HEAD + component(changelog, english, shots)).encode("utf-8")


def debian_changelog(changelog, maintainer):
    out = []
    for e in entries(changelog):
        day = datetime.datetime.strptime(e["date"], "%Y-%m-%d").replace(tzinfo=datetime.timezone.utc)
        out.append(f"{PACKAGE} ({e['version']}) unstable; urgency=medium\n\n")
        for s in e.get("sections", []):
            for i in s.get("items", []):
                out.append(f"  * {i}\n")
        out.append(f"\n -- {maintainer}  {email.utils.format_datetime(day)}\n\n")
    return "".join(out).rstrip("\n").encode("utf-8") + b"\n"


def manpage(program, include, source_date_epoch):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    # help2man dates the page by SOURCE_DATE_EPOCH, else by today.
    if source_date_epoch:
        env["SOURCE_DATE_EPOCH"] = str(source_date_epoch)
    # The page is named after the command (the include file's NAME), not
    # after the first word of --version.
    # help2man runs the program through the shell, unquoted: a folder whose
    # name has a space would split it. It runs from the program's folder.
    folder, name = os.path.split(os.path.abspath(program))
    run = subprocess.run(
        ["help2man", "--no-info", "--section=1", "--include", os.path.abspath(include), "./" + name],
        capture_output=True, env=env, cwd=folder)
    if run.returncode != 0:
        raise SystemExit(f"make-metadata: help2man failed (exit {run.returncode}) for {program}: "
                         + run.stderr.decode("utf-8", "replace").strip())
    return run.stdout


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--changelog", required=True)
    p.add_argument("--maintainer", required=True)
    p.add_argument("--program")
    p.add_argument("--man-include")
    p.add_argument("--release-notes", required=True, help="English release notes by version")
    p.add_argument("--screenshot", required=True, help="the PNG of the editor, as published at --screenshot-url")
    p.add_argument("--screenshot-url", default="", help="the screenshot's web address; none: no screenshot")
    p.add_argument("--screenshot-caption", default="The editor: the agent panel, the media library, a clip in the viewer and on the timeline")
    p.add_argument("--screenshot-caption-uk", default="Редактор: панель агента, медіатека, кліп у переглядачі й на таймлайні")
    p.add_argument("--out", required=True)
    p.add_argument("--source-date-epoch", type=int, default=0)
    a = p.parse_args()
    os.makedirs(a.out, exist_ok=True)
    english = english_notes(a.release_notes)
    if a.screenshot_url and not a.screenshot_url.startswith(("https://", "http://")):
        raise SystemExit(f"make-metadata: the screenshot's address must be a web address: {a.screenshot_url}")
    shots = (screenshots(a.screenshot, a.screenshot_url, a.screenshot_caption, a.screenshot_caption_uk)
             if a.screenshot_url else "")
    write_if_changed(os.path.join(a.out, f"{DESKTOP_ID}.metainfo.xml"), metainfo(a.changelog, english, shots))
    write_if_changed(os.path.join(a.out, "changelog.gz"), gzipped(debian_changelog(a.changelog, a.maintainer)))
    if a.program:
        write_if_changed(os.path.join(a.out, f"{PACKAGE}.1.gz"), gzipped(manpage(a.program, a.man_include, a.source_date_epoch)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
