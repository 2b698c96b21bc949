#!/usr/bin/python3
"""Checks of what a release publishes beyond the zip.

    check_manifests.py FOLDER [SOURCE_DIR]
        The package manifests in FOLDER against the one release zip there:
        winget's three files (each after its schema line) and Scoop's JSON
        parse, hold what each package manager needs, give the zip's SHA-256
        and an address that ends in its name (https://, a host by name, no
        placeholder such as https://.../), and agree on the version with
        the zip's name (and with SOURCE_DIR's CMakeLists.txt); Scoop puts
        Kestrelvane.exe itself on PATH, and for a GitHub release updates
        from the same repository's next tag. Names every fault; exit code 1
        when there is one.
    check_manifests.py --tag TAG SOURCE_DIR [NOTES_FILE]
        Before a release is published: TAG is vX.Y.Z, and X.Y.Z is the
        version in CMakeLists.txt, in README.md's published hash line and
        in a dated section of CHANGELOG.md, whose text goes to NOTES_FILE.
        Names each place that disagrees. Needs no pefile or yaml.
    check_manifests.py --test-manifests SOURCE_DIR WORK_DIR
    check_manifests.py --test-tag SOURCE_DIR WORK_DIR
        The tests: the first runs scripts/release.sh with
        KESTRELVANE_RELEASE_URL set, checks what it made and that README.md
        names each of those files; each then plants faults in copies and
        requires the check above to fail on each, naming it.
"""
import glob
import hashlib
import io
import json
import os
import re
import shutil
import sys
import zipfile

import check_published_hash
import check_release
import steps

ZIP_NAME = re.compile(r"Kestrelvane-(.+)-win32\.zip")
WINGET_MANIFEST_VERSION = "1.6.0"
# winget's own rule: 2 to 8 parts, each 1 to 32 characters, none of them
# blank or one of these.
IDENTIFIER_PART = r'[^.\s\\/:*?"<>|\x00-\x1f]{1,32}'
IDENTIFIER = re.compile(rf"{IDENTIFIER_PART}(\.{IDENTIFIER_PART}){{1,7}}")
SHA256 = re.compile(r"[0-9A-Fa-f]{64}")
WINGET_REQUIRED = {
    "version": ["DefaultLocale"],
    "installer": ["InstallerType", "NestedInstallerType", "NestedInstallerFiles", "Installers"],
    "defaultLocale": ["PackageLocale", "Publisher", "PackageName", "License", "ShortDescription"],
}
SCOOP_REQUIRED = ["version", "description", "homepage", "license", "url", "hash", "env_add_path"]
# What each winget file's first line must be, for its ManifestType.
SCHEMA_HEADER = "# yaml-language-server: $schema=https://aka.ms/winget-manifest.{}.{}.schema.json"
# A zip's address in a GitHub release: owner, repository, tag's version, name.
GITHUB_RELEASE = re.compile(r"https://github\.com/([^/]+)/([^/]+)/releases/download/v([^/]+)/([^/]+)")
TAG = re.compile(r"v(\d+\.\d+\.\d+)")
# What an address to download from has: a host by name, and a path of the
# characters an address holds unescaped.
HOST_LABEL = r"[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
HOST = re.compile(rf"(?:{HOST_LABEL}\.)+[A-Za-z](?:[A-Za-z0-9-]{{0,61}}[A-Za-z0-9])?(?::[0-9]+)?")
PATH_CHARACTERS = re.compile(r"[-A-Za-z0-9._~!$&'()*+,;=:@%/]*")
CHANGELOG_HEADING = re.compile(r"## \[([^\]]+)\](?: - (\d{4}-\d{2}-\d{2}))?\s*")
TEST_URL = "https://github.com/ambertide/kestrelvane/releases/download/v{}/"
OTHER_HOST_URL = "https://downloads.example.org/kestrelvane/{}/"


class Release:
    """The zip in a folder and what its manifests must say about it."""

    def __init__(self, folder):
        zips = [name for name in os.listdir(folder) if ZIP_NAME.fullmatch(name)]
        if len(zips) != 1:
            sys.exit(f"{folder} must hold one Kestrelvane-<version>-win32.zip, holds {zips}")
        self.name = zips[0]
        self.version = ZIP_NAME.fullmatch(self.name).group(1)
        with open(os.path.join(folder, self.name), "rb") as f:
            data = f.read()
        self.sha256 = hashlib.sha256(data).hexdigest()
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            self.entries = archive.namelist()
            self.licence = archive.read("LICENSE.txt").decode("ascii", "replace").split("\r\n")[0]
            exe = archive.read("Kestrelvane.exe")
        self.strings, self.needs = program_facts(exe)


def program_facts(exe):
    """The version strings of an executable and the Windows it needs (the
    subsystem version of its PE header), as a tuple of numbers."""
    import pefile
    pe = pefile.PE(data=exe)
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({key.decode(): value.decode() for key, value in table.entries.items()})
    header = pe.OPTIONAL_HEADER
    return strings, (header.MajorSubsystemVersion, header.MinorSubsystemVersion)


def check_manifests(folder, expected_version=None):
    """Every fault of the manifests in FOLDER, each as a sentence naming it."""
    import yaml
    release = Release(folder)
    faults = []

    def fault(where, message):
        faults.append(f"{where}: {message}")

    if expected_version is not None and release.version != expected_version:
        fault(release.name, f"the zip is of version {release.version}, CMakeLists.txt says {expected_version}")

    def check_url(where, field, url):
        if isinstance(url, str) and not url.endswith("/" + release.name):
            fault(where, f"{field} {url} does not end in the zip's name /{release.name}")
        else:
            check_address(where, field, url)

    def check_address(where, field, url):
        why = address_fault(url)
        if why:
            fault(where, f"{field} {url!r} cannot be downloaded from: {why}")

    def check_hash(where, field, value):
        if not isinstance(value, str) or not SHA256.fullmatch(value):
            fault(where, f"{field} {value!r} is not 64 hex digits")
        elif value.lower() != release.sha256:
            fault(where, f"{field} {value} is not the zip's SHA-256 {release.sha256}")

    winget = {}
    for path in sorted(glob.glob(os.path.join(folder, "*.yaml"))):
        where = os.path.basename(path)
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
            manifest = yaml.safe_load(text)
        except yaml.YAMLError as error:
            fault(where, f"not YAML: {error}")
            continue
        if not isinstance(manifest, dict):
            fault(where, f"not a mapping of fields: {manifest!r}")
            continue
        kind = manifest.get("ManifestType")
        if kind not in WINGET_REQUIRED:
            fault(where, f"ManifestType {kind!r} is none of {sorted(WINGET_REQUIRED)}")
        elif kind in winget:
            fault(where, f"a second {kind} manifest, beside {winget[kind][0]}")
        else:
            winget[kind] = (where, manifest)
            header = SCHEMA_HEADER.format(kind, WINGET_MANIFEST_VERSION)
            first = text.split("\n", 1)[0]
            if first != header:
                fault(where, f"the first line is {first!r}, not the {kind} manifest's schema line {header!r}")
    for kind, required in WINGET_REQUIRED.items():
        if kind not in winget:
            fault(folder, f"no winget {kind} manifest among {sorted(glob.glob(os.path.join(folder, '*.yaml')))}")
            continue
        where, manifest = winget[kind]
        for field in ["PackageIdentifier", "PackageVersion", "ManifestVersion"] + required:
            if manifest.get(field) in (None, "", []):
                fault(where, f"{field} is missing")
        if manifest.get("ManifestVersion") not in (None, WINGET_MANIFEST_VERSION):
            fault(where, f"ManifestVersion {manifest['ManifestVersion']!r} is not {WINGET_MANIFEST_VERSION}")
        if manifest.get("PackageVersion") not in (None, release.version):
            fault(where, f"PackageVersion {manifest['PackageVersion']!r} is not the zip's version {release.version}")

    expected_identifier = f"{release.strings.get('CompanyName')}.{release.strings.get('ProductName')}"
    for where, manifest in winget.values():
        identifier = manifest.get("PackageIdentifier")
        if identifier is None:
            continue
        if not isinstance(identifier, str) or not IDENTIFIER.fullmatch(identifier):
            fault(where, f"PackageIdentifier {identifier!r} is not 2 to 8 dot-separated parts of 1 to 32 "
                         f"characters without blanks or any of \\ / : * ? \" < > |")
        elif identifier != expected_identifier:
            fault(where, f"PackageIdentifier {identifier} is not CompanyName.ProductName of the zip's "
                         f"Kestrelvane.exe, {expected_identifier}")

    if "version" in winget:
        where, manifest = winget["version"]
        if where != f"{manifest.get('PackageIdentifier')}.yaml":
            fault(where, f"the version manifest is named {where}, not <PackageIdentifier>.yaml")
        locale = winget.get("defaultLocale", (None, {}))[1].get("PackageLocale")
        if locale is not None and manifest.get("DefaultLocale") != locale:
            fault(where, f"DefaultLocale {manifest.get('DefaultLocale')!r} is not the defaultLocale "
                         f"manifest's PackageLocale {locale!r}")

    if "installer" in winget:
        where, manifest = winget["installer"]
        installers = manifest.get("Installers") or []
        for field, value in (("InstallerType", "zip"), ("NestedInstallerType", "portable")):
            for installer in installers or [{}]:
                found = installer.get(field, manifest.get(field))
                if found is not None and found != value:
                    fault(where, f"{field} is {found!r}, not {value!r}")
        nested = manifest.get("NestedInstallerFiles") or []
        programs = [item for item in nested
                    if isinstance(item, dict) and item.get("RelativeFilePath") == "Kestrelvane.exe"]
        if nested and not programs:
            fault(where, f"NestedInstallerFiles names no Kestrelvane.exe: {nested}")
        for item in programs:
            if item.get("PortableCommandAlias") != "kestrelvane":
                fault(where, f"PortableCommandAlias of Kestrelvane.exe is {item.get('PortableCommandAlias')!r}, "
                             f"not 'kestrelvane'")
        for item in nested:
            path = item.get("RelativeFilePath") if isinstance(item, dict) else item
            if path not in release.entries:
                fault(where, f"NestedInstallerFiles names {path!r}, which the zip does not hold ({release.entries})")
        minimum = manifest.get("MinimumOSVersion")
        for installer in installers:
            if installer.get("Architecture") != "x86":
                fault(where, f"Architecture is {installer.get('Architecture')!r}, not 'x86' (the 32-bit program)")
            check_url(where, "InstallerUrl", installer.get("InstallerUrl"))
            check_hash(where, "InstallerSha256", installer.get("InstallerSha256"))
            minimum = installer.get("MinimumOSVersion", minimum)
        if minimum is not None:
            # Major and minor are what the program states; a build number
            # (XP's 5.1.2600) asks no more than that.
            asked = tuple(int(part) for part in re.findall(r"\d+", str(minimum)))[:2]
            if asked > release.needs:
                fault(where, f"MinimumOSVersion {minimum} asks for more than the program needs, Windows "
                             f"{'.'.join(map(str, release.needs))}")

    if "defaultLocale" in winget:
        where, manifest = winget["defaultLocale"]
        if where != f"{manifest.get('PackageIdentifier')}.locale.{manifest.get('PackageLocale')}.yaml":
            fault(where, "the defaultLocale manifest is not named <PackageIdentifier>.locale.<PackageLocale>.yaml")
        for field, key in (("Publisher", "CompanyName"), ("PackageName", "ProductName"),
                           ("ShortDescription", "FileDescription")):
            if manifest.get(field) not in (None, release.strings.get(key)):
                fault(where, f"{field} {manifest.get(field)!r} is not the program's {key} "
                             f"{release.strings.get(key)!r}")
        check_licence(fault, where, "License", manifest.get("License"), release)
        if "PackageUrl" in manifest:
            check_address(where, "PackageUrl", manifest["PackageUrl"])

    scoops = sorted(glob.glob(os.path.join(folder, "*.json")))
    if len(scoops) != 1:
        fault(folder, f"holds {len(scoops)} Scoop manifests (*.json), not one: {scoops}")
    for path in scoops:
        where = os.path.basename(path)
        try:
            with open(path, encoding="utf-8") as f:
                manifest = json.load(f)
        except ValueError as error:
            fault(where, f"not JSON: {error}")
            continue
        for field in SCOOP_REQUIRED:
            if manifest.get(field) in (None, ""):
                fault(where, f"{field} is missing")
        if manifest.get("version") not in (None, release.version):
            fault(where, f"version {manifest['version']!r} is not the zip's version {release.version}")
        if "url" in manifest:
            check_url(where, "url", manifest["url"])
        if "hash" in manifest:
            check_hash(where, "hash", manifest["hash"])
        # A shim named kestrelvane.exe would run beside the program, waiting
        # for it, and taskkill /im Kestrelvane.exe would meet it too.
        if "bin" in manifest:
            fault(where, f"bin {manifest['bin']!r} puts a shim in front of Kestrelvane.exe; env_add_path \".\" "
                         f"puts the program itself on PATH")
        if manifest.get("env_add_path") not in (None, ".", ["."]):
            fault(where, f"env_add_path {manifest['env_add_path']!r} is not '.', the folder of Kestrelvane.exe")
        check_scoop_update(fault, where, manifest, release)
        if manifest.get("description") not in (None, release.strings.get("FileDescription")):
            fault(where, f"description {manifest['description']!r} is not the program's FileDescription")
        if "homepage" in manifest:
            check_address(where, "homepage", manifest["homepage"])
        check_licence(fault, where, "license", manifest.get("license"), release)
    return faults


def address_fault(url):
    """Why URL cannot be an address to download from, or None: it must be
    https:// with a host by name, and no part of its path may need escaping
    or be only dots, as the placeholders of the docs (https://.../,
    <owner>) are."""
    if not isinstance(url, str) or not url.startswith("https://"):
        return "it does not start with https://"
    host, _, path = url[len("https://"):].partition("/")
    if not HOST.fullmatch(host):
        return f"its host {host!r} is not a name such as example.org"
    if not PATH_CHARACTERS.fullmatch(path):
        return f"its path '/{path}' holds characters that an address holds only escaped (%XX)"
    if any(part and not part.strip(".") for part in path.split("/")):
        return f"its path '/{path}' has a part that is only dots"
    return None


def check_scoop_update(fault, where, manifest, release):
    """checkver and autoupdate: for a zip in a GitHub release, the next
    version's zip is at the same repository's next tag and its hash in the
    .sha256 beside it; for any other address there is no telling where the
    next one will be, so there are none."""
    url = manifest.get("url")
    github = GITHUB_RELEASE.fullmatch(url) if isinstance(url, str) else None
    if not github or github.group(3) != release.version:
        for field in ("checkver", "autoupdate"):
            if field in manifest:
                fault(where, f"{field} is given, but url {url!r} is not the zip's address in the GitHub release "
                             f"v{release.version}")
        return
    owner, repo, _, name = github.groups()
    page = f"https://github.com/{owner}/{repo}"
    if manifest.get("checkver") != "github":
        fault(where, f"checkver {manifest.get('checkver')!r} is not 'github', for a zip in a GitHub release")
    elif manifest.get("homepage") != page:
        fault(where, f"homepage {manifest.get('homepage')!r} is not {page}, whose releases checkver 'github' reads")
    autoupdate = manifest.get("autoupdate")
    if not isinstance(autoupdate, dict):
        fault(where, f"autoupdate {autoupdate!r} is not a mapping with the next release's url and hash")
        return
    expected = f"{page}/releases/download/v$version/{name.replace(release.version, '$version')}"
    if autoupdate.get("url") != expected:
        fault(where, f"autoupdate url {autoupdate.get('url')!r} is not the release's own address with $version "
                     f"for the version, {expected!r}")
    if autoupdate.get("hash") != {"url": "$url.sha256"}:
        fault(where, f"autoupdate hash {autoupdate.get('hash')!r} is not {{'url': '$url.sha256'}}, the .sha256 "
                     f"published beside the zip")


def check_licence(fault, where, field, value, release):
    if value is not None and release.licence != f"{value} License":
        fault(where, f"{field} {value!r}, but the zip's LICENSE.txt starts {release.licence!r}")


def changelog_sections(source):
    """{version: (date, text)} of CHANGELOG.md's sections."""
    with open(os.path.join(source, "CHANGELOG.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    sections, current = {}, None
    for line in lines:
        heading = CHANGELOG_HEADING.fullmatch(line)
        if heading:
            current = heading.group(1)
            sections[current] = (heading.group(2), [])
        elif line.startswith("## "):
            current = None
        elif current is not None:
            sections[current][1].append(line)
    return {version: (date, "\n".join(text).strip()) for version, (date, text) in sections.items()}


def check_tag(tag, source):
    """(faults, release notes) for publishing TAG from SOURCE."""
    match = TAG.fullmatch(tag)
    if not match:
        return [f"the tag {tag!r} is not of the form vX.Y.Z"], None
    version, faults = match.group(1), []
    try:
        built = check_published_hash.project_version(source)
        if built != version:
            faults.append(f"CMakeLists.txt: project(Kestrelvane VERSION {built}), not the tag's {version}")
    except SystemExit as error:
        faults.append(f"CMakeLists.txt: {error}")
    try:
        published, _ = check_published_hash.published(os.path.join(source, "README.md"))
        if published != version:
            faults.append(f"README.md: the published hash line is of Kestrelvane.exe {published}, "
                          f"not of the tag's {version}")
    except SystemExit as error:
        faults.append(f"README.md: {error}")
    try:
        sections = changelog_sections(source)
    except OSError as error:
        return faults + [f"CHANGELOG.md: {error}"], None
    date, notes = sections.get(version, (None, ""))
    if version not in sections:
        faults.append(f"CHANGELOG.md: no section '## [{version}] - YYYY-MM-DD' for the tag's version; "
                      f"its sections are {list(sections)}")
    elif date is None or not notes:
        faults.append(f"CHANGELOG.md: the section for {version} has {'no date' if date is None else 'no text'}")
    return faults, notes


# Each run of a program has a limit of its own (steps.py): a busy machine
# makes the check slower, and only a run that stops fails it, named.
RUN_LIMIT = 300


def run_program(command):
    """(exit code, what COMMAND said); still running after RUN_LIMIT, it is
    ended and the check stops, saying so and what it said."""
    done = steps.run_step(command, RUN_LIMIT)
    return done.returncode, done.stdout


def run(arguments):
    return run_program([sys.executable, os.path.abspath(__file__)] + arguments)


def must_fail(failures, what, arguments, named, not_named=()):
    """The check on ARGUMENTS must end with 1 and name NAMED in its output,
    and none of NOT_NAMED."""
    status, said = run(arguments)
    if status != 1 or any(phrase not in said for phrase in named) or any(phrase in said for phrase in not_named):
        unwanted = f" and not {list(not_named)}" if not_named else ""
        failures.append(f"{what}: expected exit code 1 naming {named}{unwanted}, got {status}:\n{said.rstrip()}")
    else:
        print(f"rejected, as it must be: {what}\n    {said.strip().splitlines()[0]}")


def drop(key):
    """A planted fault: a YAML field with its indented lines, or a JSON field, taken out."""
    def edit(text):
        if text.lstrip().startswith("{"):
            data = json.loads(text)
            del data[key]
            return json.dumps(data, indent=4)
        return re.sub(rf"(?m)^{key}:.*\n(?:[ -].*\n)*", "", text)
    return edit


def replace(old, new):
    def edit(text):
        return text.replace(old, new)
    return edit


def add(key, value):
    """A planted fault: a JSON field added."""
    def edit(text):
        return json.dumps({**json.loads(text), key: value}, indent=4)
    return edit


def first_line_dropped(text):
    return text.split("\n", 1)[1]


def test_manifests(source, work):
    work = check_release.own_folder(work)
    version = check_published_hash.project_version(source)
    out = os.path.join(work, "release")
    zip_path, said = check_release.release(source, out, {"KESTRELVANE_RELEASE_URL": TEST_URL.format(version)})
    release = Release(out)
    identifier = f"{release.strings['CompanyName']}.{release.strings['ProductName']}"
    installer, locale, scoop = f"{identifier}.installer.yaml", f"{identifier}.locale.en-US.yaml", "kestrelvane.json"
    made = sorted(os.listdir(out))
    expected = sorted([release.name, release.name + ".sha256", f"{identifier}.yaml", installer, locale, scoop])
    failures = []
    if made != expected:
        failures.append(f"release.sh with KESTRELVANE_RELEASE_URL made {made}, expected {expected}:\n{said}")
    status, checked = run([out, source])
    if status != 0:
        # The faults below are planted in these manifests: they must be right first.
        return failures + [f"the manifests release.sh made fail their check (exit code {status}):\n{checked}"]
    print(f"the manifests of {os.path.basename(zip_path)} pass, SHA-256 {release.sha256}")
    # The README's Download section names what a release holds, and the
    # command that installs it.
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    unnamed = [name for name in made + ["SHA256SUMS", f"winget install {identifier}"] if f"`{name}`" not in readme
               and f"    {name}\n" not in readme]
    if unnamed:
        failures.append(f"README.md does not name {unnamed}, which a release of this version has")

    other = hashlib.sha256(b"another zip").hexdigest()
    # (what is planted, the file, the fault, what the check must name)
    cases = [
        ("a wrong hash in winget's installer manifest", installer, replace(release.sha256, other),
         [installer, "InstallerSha256", other]),
        ("a wrong hash in Scoop's manifest", scoop, replace(release.sha256, other), [scoop, "hash", other]),
        ("no NestedInstallerFiles", installer, drop("NestedInstallerFiles"),
         [installer, "NestedInstallerFiles is missing"]),
        ("no License", locale, drop("License"), [locale, "License is missing"]),
        ("no env_add_path in Scoop's manifest", scoop, drop("env_add_path"), [scoop, "env_add_path is missing"]),
        ("a bin in Scoop's manifest", scoop, add("bin", "Kestrelvane.exe"),
         [scoop, "bin 'Kestrelvane.exe' puts a shim in front of Kestrelvane.exe"]),
        ("an autoupdate url of this version's zip", scoop, replace("$version", version),
         [scoop, f"autoupdate url 'https://github.com/ambertide/kestrelvane/releases/download/v{version}/"]),
        ("an autoupdate url in another repository", scoop, replace("/ambertide/kestrelvane/releases/download/v$",
                                                                   "/someone/else/releases/download/v$"),
         [scoop, "autoupdate url 'https://github.com/someone/else/"]),
        ("an autoupdate hash not from the .sha256 beside the zip", scoop, replace("$url.sha256", "$url.md5"),
         [scoop, "autoupdate hash {'url': '$url.md5'}"]),
        ("no checkver for a GitHub release", scoop, drop("checkver"), [scoop, "checkver None is not 'github'"]),
        ("no schema line in the version manifest", f"{identifier}.yaml", first_line_dropped,
         [f"{identifier}.yaml", "the first line is 'PackageIdentifier:", "not the version manifest's schema line"]),
        ("the installer's schema line in the defaultLocale manifest", locale,
         replace("winget-manifest.defaultLocale.", "winget-manifest.installer."),
         [locale, "winget-manifest.installer.1.6.0.schema.json', not the defaultLocale manifest's schema line"]),
        ("a schema line of another version in the installer manifest", installer,
         replace("winget-manifest.installer.1.6.0.", "winget-manifest.installer.1.5.0."),
         [installer, "winget-manifest.installer.1.5.0.schema.json', not the installer manifest's schema line"]),
        ("another version in the defaultLocale manifest", locale,
         replace(f'PackageVersion: "{version}"', 'PackageVersion: "9.9.9"'), [locale, "PackageVersion '9.9.9'"]),
        ("another version in Scoop's manifest", scoop, replace(f'"version": "{version}"', '"version": "9.9.9"'),
         [scoop, "version '9.9.9'"]),
        ("an address that is not the zip's", installer, replace("/" + release.name, "/Kestrelvane.zip"),
         [installer, "InstallerUrl", "does not end in the zip's name"]),
        ("an http:// address in Scoop's manifest", scoop, replace('"url": "https://', '"url": "http://'),
         [scoop, "url 'http://github.com/", "it does not start with https://"]),
        ("<owner> left in the installer's address", installer, replace("/ambertide/", "/<owner>/"),
         [installer, "InstallerUrl 'https://github.com/<owner>/", "holds characters that an address holds only"]),
        ("a home page with ... for its host", locale,
         replace('PackageUrl: "https://github.com/ambertide/kestrelvane"', 'PackageUrl: "https://..."'),
         [locale, "PackageUrl 'https://...' cannot be downloaded from: its host '...' is not a name"]),
        ("a DefaultLocale that is not the PackageLocale", f"{identifier}.yaml",
         replace('DefaultLocale: "en-US"', 'DefaultLocale: "de-DE"'), ["DefaultLocale 'de-DE'"]),
        ("a MinimumOSVersion above the program's", installer,
         replace('ManifestType: "installer"', 'MinimumOSVersion: "10.0.0.0"\nManifestType: "installer"'),
         [installer, "MinimumOSVersion 10.0.0.0 asks for more than the program needs, Windows 5.1"]),
        ("a file that is not YAML", installer, lambda text: text + "Installers: [\n", [installer, "not YAML"]),
    ]
    for index, (what, name, edit, named) in enumerate(cases):
        planted = os.path.join(work, f"planted-{index}")
        shutil.copytree(out, planted)
        with open(os.path.join(planted, name), encoding="utf-8") as f:
            text = f.read()
        changed = edit(text)
        if changed == text:
            sys.exit(f"planting {what} left {name} as it was:\n{text}")
        with open(os.path.join(planted, name), "w", encoding="utf-8") as f:
            f.write(changed)
        must_fail(failures, what, [planted, source], named)

    # A release on another host than GitHub: its manifests pass with no
    # checkver and no autoupdate, which could only guess at the next address.
    other = os.path.join(work, "other-host")
    os.makedirs(other)
    shutil.copy(zip_path, other)
    written = run_program([sys.executable, os.path.join(source, "scripts", "manifests.py"),
                           os.path.join(other, release.name), version, OTHER_HOST_URL.format(version)])
    status, checked = run([other, source])
    if written[0] or status:
        failures.append(f"manifests for {OTHER_HOST_URL.format(version)}: manifests.py ended with "
                        f"{written[0]}, their check with {status}:\n{written[1]}{checked}")
    else:
        print(f"the manifests for {OTHER_HOST_URL.format(version)} pass")
        planted = os.path.join(work, "other-host-planted")
        shutil.copytree(other, planted)
        with open(os.path.join(out, scoop), encoding="utf-8") as f:
            autoupdate = json.load(f)["autoupdate"]
        with open(os.path.join(planted, scoop), encoding="utf-8") as f:
            text = f.read()
        with open(os.path.join(planted, scoop), "w", encoding="utf-8") as f:
            f.write(add("autoupdate", autoupdate)(text))
        must_fail(failures, "an autoupdate for a zip that is not in a GitHub release", [planted, source],
                  [scoop, "autoupdate is given, but url 'https://downloads.example.org/"])

    # Manifests written for the docs' placeholder address, as release.sh
    # once wrote them when the docs' command was run as it stood.
    placeholder = f"https://.../releases/download/v{version}/"
    copied = os.path.join(work, "placeholder")
    os.makedirs(copied)
    shutil.copy(zip_path, copied)
    written = run_program([sys.executable, os.path.join(source, "scripts", "manifests.py"),
                           os.path.join(copied, release.name), version, placeholder])
    if written[0]:
        failures.append(f"manifests.py for {placeholder} ended with {written[0]}:\n{written[1]}")
    else:
        must_fail(failures, f"manifests for the placeholder address {placeholder}", [copied, source],
                  [f"{installer}: InstallerUrl 'https://.../", f"{locale}: PackageUrl 'https://...'",
                   f"{scoop}: homepage 'https://...'", f"{scoop}: url 'https://.../"])

    # Manifests of another version than the sources'.
    sources = copy_sources(source, os.path.join(work, "other-version"))
    plant(sources, "CMakeLists.txt", f"project(Kestrelvane VERSION {version}", "project(Kestrelvane VERSION 9.9.9")
    must_fail(failures, "manifests of a version the sources do not build", [out, sources],
              ["the zip is of version", "CMakeLists.txt says 9.9.9"])
    return failures


def copy_sources(source, to):
    os.makedirs(to)
    for name in ("CMakeLists.txt", "README.md", "CHANGELOG.md"):
        shutil.copy(os.path.join(source, name), to)
    return to


def plant(folder, name, old, new):
    path = os.path.join(folder, name)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if old not in text:
        sys.exit(f"cannot plant a fault in {path}: it does not hold {old!r}")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new, 1))


def test_tag(source, work):
    work = check_release.own_folder(work)
    version = check_published_hash.project_version(source)
    tag = f"v{version}"
    failures = []
    notes = os.path.join(work, "notes.md")
    status, said = run(["--tag", tag, source, notes])
    written = None
    if os.path.exists(notes):
        with open(notes, encoding="utf-8") as f:
            written = f.read()
    expected = changelog_sections(source).get(version, (None, None))[1]
    if status != 0 or not written or written.strip() != expected or "## [" in written:
        failures.append(f"--tag {tag} on the sources: expected exit code 0 and notes that are CHANGELOG.md's "
                        f"section for {version}, got {status}:\n{said}\nnotes: {written!r}")
    else:
        print(f"{tag} passes; release notes: {len(written.splitlines())} lines from CHANGELOG.md")

    others = ["CMakeLists.txt", "README.md", "CHANGELOG.md"]
    # (what is planted, where, what it holds, what it is made to hold, what the check must name)
    cases = [
        ("CMakeLists.txt of another version", "CMakeLists.txt", f"project(Kestrelvane VERSION {version}",
         "project(Kestrelvane VERSION 9.9.9", ["CMakeLists.txt: project(Kestrelvane VERSION 9.9.9)"]),
        ("README.md's hash line of another version", "README.md", f"SHA-256 (Kestrelvane.exe {version})",
         "SHA-256 (Kestrelvane.exe 9.9.9)", ["README.md: the published hash line is of Kestrelvane.exe 9.9.9"]),
        ("no changelog section for the version", "CHANGELOG.md", f"## [{version}]", "## [9.9.9]",
         [f"CHANGELOG.md: no section '## [{version}]"]),
        ("a changelog section without a date", "CHANGELOG.md", f"## [{version}] - ", f"## [{version}]\n\nwas ",
         [f"CHANGELOG.md: the section for {version} has no date"]),
    ]
    for index, (what, name, old, new, named) in enumerate(cases):
        sources = copy_sources(source, os.path.join(work, f"planted-{index}"))
        plant(sources, name, old, new)
        must_fail(failures, what, ["--tag", tag, sources, os.path.join(sources, "notes.md")], named,
                  [other + ":" for other in others if other != name])
        if os.path.exists(os.path.join(sources, "notes.md")):
            failures.append(f"{what}: release notes written for a tag that fails")
    for wrong in (version, f"v{version}-rc1", "v" + version.rsplit(".", 1)[0]):
        must_fail(failures, f"the tag {wrong}", ["--tag", wrong, source],
                  [f"the tag '{wrong}' is not of the form vX.Y.Z"])
    return failures


USAGE = ("usage: check_manifests.py FOLDER [SOURCE_DIR], or check_manifests.py --tag TAG SOURCE_DIR [NOTES_FILE], "
         "or check_manifests.py --test-manifests | --test-tag SOURCE_DIR WORK_DIR")


def main():
    arguments = sys.argv[1:]
    if arguments[:1] in (["-h"], ["--help"]):
        print(USAGE)
        print(__doc__)
        return
    if arguments[:1] in (["--test-manifests"], ["--test-tag"]) and len(arguments) == 3:
        test = test_manifests if arguments[0] == "--test-manifests" else test_tag
        failures = test(*arguments[1:])
        for failure in failures:
            print("FAIL:", failure)
        sys.exit(1 if failures else 0)
    if arguments[:1] == ["--tag"] and len(arguments) in (3, 4):
        faults, notes = check_tag(arguments[1], arguments[2])
        for fault in faults:
            print("FAIL:", fault)
        if faults:
            sys.exit(1)
        if len(arguments) == 4:
            with open(arguments[3], "w", encoding="utf-8") as f:
                f.write(notes + "\n")
        print(f"{arguments[1]} is the version that CMakeLists.txt, README.md and CHANGELOG.md give")
        return
    if len(arguments) in (1, 2) and not arguments[0].startswith("-"):
        if not os.path.isdir(arguments[0]):
            print(f"check_manifests.py: no folder at {arguments[0]}\n{USAGE}", file=sys.stderr)
            sys.exit(2)
        expected = check_published_hash.project_version(arguments[1]) if len(arguments) == 2 else None
        faults = check_manifests(arguments[0], expected)
        for fault in faults:
            print("FAIL:", fault)
        if faults:
            sys.exit(1)
        print(f"the manifests in {arguments[0]} are well formed and describe {Release(arguments[0]).name}")
        return
    print(f"check_manifests.py: not a command line it takes: {' '.join(arguments)}\n{USAGE}", file=sys.stderr)
    sys.exit(2)


if __name__ == "__main__":
    main()
