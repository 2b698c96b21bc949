#!/usr/bin/python3
"""manifests.py ZIP VERSION BASE_URL: writes, beside the release zip, the
package manifests that install it:

    <Publisher>.<Name>.yaml, .installer.yaml, .locale.en-US.yaml
        winget's multi-file manifest, version 1.6.0 (the newest that the
        winget of Windows Server 2025's images validates), each file
        beginning with the schema line of its type: the zip with the
        portable Kestrelvane.exe in it, on PATH as "kestrelvane";
    kestrelvane.json
        Scoop's manifest: the zip's folder on PATH, so that "kestrelvane" is
        Kestrelvane.exe itself and not a shim that starts it and waits. For
        a GitHub release (https://github.com/OWNER/REPO/releases/download/
        vVERSION/), also the checkver and autoupdate that a bucket's
        maintainers use: the next release's zip at the same tag pattern,
        its hash from the .sha256 published beside it.

The download address is BASE_URL with the zip's name appended. The names,
publisher and description come from the version block of the zip's own
Kestrelvane.exe, the hash from the zip's bytes, the licence from its
LICENSE.txt. Everything is worked out before anything is written, so a
failure leaves no manifest behind.
"""
import hashlib
import io
import json
import os
import re
import sys
import zipfile

import pefile

WINGET_MANIFEST_VERSION = "1.6.0"
LOCALE = "en-US"
PROGRAM = "Kestrelvane.exe"
DESCRIPTION = (
    "A single small executable that shows a message box with your text at once, and again each time the "
    "interval has passed after you pressed OK; Cancel ends it. "
    "For example: Kestrelvane 20 m \"Time for a break\". "
    "No window, no settings, no files, nothing installed beside the program itself; it needs only the "
    "system's KERNEL32 and USER32, on Windows XP and later.")
TAGS = ["reminder", "timer", "break", "message-box", "portable"]
# The first line of each winget file: the schema of its ManifestType, which
# editors read and winget's package repository expects.
SCHEMA_HEADER = "# yaml-language-server: $schema=https://aka.ms/winget-manifest.{}.{}.schema.json"
# A zip's address in a GitHub release: owner, repository, tag's version, name.
GITHUB_RELEASE = re.compile(r"https://github\.com/([^/]+)/([^/]+)/releases/download/v([^/]+)/([^/]+)")


def version_strings(exe):
    """The StringFileInfo values of an executable's version block."""
    pe = pefile.PE(data=exe, fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                return {key.decode(): value.decode() for key, value in table.entries.items()}
    sys.exit(f"manifests.py: {PROGRAM} in the zip has no version strings")


def licence(text):
    """The licence's SPDX name from LICENSE.txt's first line ("MIT License")."""
    match = re.match(r"(\S+) License\r?\n", text)
    if not match:
        sys.exit(f"manifests.py: LICENSE.txt does not start with '<name> License': {text[:40]!r}")
    return match.group(1)


def homepage(url):
    """The project's page: what comes before the release's own part of a
    .../releases/download/<tag>/ address, else the download folder itself."""
    return url.split("/releases/download/")[0] if "/releases/download/" in url else url.rstrip("/")


def yaml(fields):
    """A winget manifest as YAML after its schema line, every string
    double-quoted (JSON's quoting is YAML's too), so that no value can be
    read as a number or a boolean."""
    lines = [SCHEMA_HEADER.format(fields["ManifestType"], fields["ManifestVersion"])]

    def put(indent, key, value):
        if isinstance(value, list):
            lines.append(f"{indent}{key}:")
            for item in value:
                if isinstance(item, dict):
                    for index, (name, inner) in enumerate(item.items()):
                        put(indent + ("  - " if index == 0 else "    "), name, inner)
                else:
                    lines.append(f"{indent}  - {json.dumps(item)}")
        else:
            lines.append(f"{indent}{key}: {json.dumps(value)}")

    for key, value in fields.items():
        put("", key, value)
    return "\n".join(lines) + "\n"


def scoop(version, description, page, licence_name, url, sha256):
    """Scoop's manifest. "env_add_path" puts the app's own folder on PATH,
    where "bin" would put a shim there that runs as a second process."""
    manifest = {
        "version": version,
        "description": description,
        "homepage": page,
        "license": licence_name,
        "url": url,
        "hash": sha256,
        "env_add_path": "."}
    github = GITHUB_RELEASE.fullmatch(url)
    if github and github.group(3) == version:
        owner, repo, _, name = github.groups()
        # checkver "github" reads the latest release of the homepage's
        # repository, which is this one.
        manifest["checkver"] = "github"
        manifest["autoupdate"] = {
            "url": f"https://github.com/{owner}/{repo}/releases/download/v$version/{name.replace(version, '$version')}",
            "hash": {"url": "$url.sha256"}}
    return manifest


USAGE = "usage: scripts/manifests.py ZIP VERSION BASE_URL: writes the package manifests beside ZIP"


def refuse(why):
    """Exits 2, saying why, with the usage."""
    print(f"manifests.py: {why}\n{USAGE}", file=sys.stderr)
    sys.exit(2)


def main():
    if sys.argv[1:2] in (["-h"], ["--help"]):
        print(USAGE)
        print(__doc__)
        return
    if len(sys.argv) != 4:
        refuse(f"it takes three arguments; these are {len(sys.argv) - 1}")
    path, version, base = sys.argv[1:]
    if not os.path.isfile(path):
        refuse(f"no zip at {path}")
    if not re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+", version):
        refuse(f"the version {version!r} is not X.Y.Z")
    if not re.match(r"https?://[^/]+", base):
        refuse(f"the release URL {base!r} (KESTRELVANE_RELEASE_URL) is not an http:// or https:// address")
    with open(path, "rb") as f:
        data = f.read()
    name = os.path.basename(path)
    url = base + ("" if base.endswith("/") else "/") + name
    sha256 = hashlib.sha256(data).hexdigest()
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        strings = version_strings(archive.read(PROGRAM))
        licence_name = licence(archive.read("LICENSE.txt").decode("ascii"))
    publisher, product = strings["CompanyName"], strings["ProductName"]
    identifier = f"{publisher}.{product}"
    common = {"PackageIdentifier": identifier, "PackageVersion": version}
    manifest_version = {"ManifestVersion": WINGET_MANIFEST_VERSION}
    alias = os.path.splitext(PROGRAM)[0].lower()
    page = homepage(base)

    files = {
        f"{identifier}.yaml": yaml({
            **common,
            "DefaultLocale": LOCALE,
            "ManifestType": "version", **manifest_version}),
        f"{identifier}.installer.yaml": yaml({
            **common,
            "InstallerType": "zip",
            "NestedInstallerType": "portable",
            "NestedInstallerFiles": [{"RelativeFilePath": PROGRAM, "PortableCommandAlias": alias}],
            "Commands": [alias],
            "Installers": [{"Architecture": "x86", "InstallerUrl": url, "InstallerSha256": sha256}],
            "ManifestType": "installer", **manifest_version}),
        f"{identifier}.locale.{LOCALE}.yaml": yaml({
            **common,
            "PackageLocale": LOCALE,
            "Publisher": publisher,
            "PackageName": product,
            "PackageUrl": page,
            "License": licence_name,
            "Copyright": strings["LegalCopyright"],
            "ShortDescription": strings["FileDescription"],
            "Description": DESCRIPTION,
            "Moniker": alias,
            "Tags": TAGS,
            "ManifestType": "defaultLocale", **manifest_version}),
        f"{alias}.json": json.dumps(
            scoop(version, strings["FileDescription"], page, licence_name, url, sha256), indent=4) + "\n",
    }
    folder = os.path.dirname(os.path.abspath(path))
    for file_name, text in files.items():
        with open(os.path.join(folder, file_name), "w", encoding="ascii", newline="\n") as f:
            f.write(text)
        print(os.path.join(folder, file_name))


if __name__ == "__main__":
    main()
