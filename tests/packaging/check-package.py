#!/usr/bin/env python3
"""The Debian package as a packager and a user meet it: scripts/package.sh builds it without writing
into the source tree outside build/, lintian finds nothing but the overridden install folder, the
package holds exactly what the table in docs/installed-files.md says, and
scripts/remove-leftovers.sh takes away everything of a local install but the install folder.

usage: check-package.py SOURCE_DIR WORK_DIR"""
import os
import re
import subprocess
import sys
import tempfile

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED: " + message)
    return condition


def run(*command, **options):
    return subprocess.run(command, text=True, capture_output=True, **options)


def readme_table(readme):
    """The rows of the table of what goes where: (what, [path patterns])."""
    section = re.split(r"^#+ What is installed where\n", readme, maxsplit=1, flags=re.M)[1]
    rows = []
    for line in section.splitlines():
        if line.startswith("#"):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 2 or cells[0] in ("what", "---"):
            continue
        paths = [p for p in re.findall(r"`([^`]+)`", cells[1]) if p.startswith(("/", "<prefix>"))]
        if paths:
            rows.append((cells[0], paths))
    return rows


def pattern(path, prefix):
    """A table's path as a regular expression: <prefix> is the package's, any other <word> one name."""
    path = path.replace("<prefix>", prefix)
    parts = re.split(r"(<[A-Za-z]+>)", path)
    return re.compile("".join("[^/]+" if re.fullmatch(r"<[A-Za-z]+>", p) else re.escape(p) for p in parts) + "$")


def package_files(package):
    """The package's files and links, without its folders, as absolute paths."""
    tree = subprocess.run(["dpkg-deb", "--fsys-tarfile", package], capture_output=True, check=True).stdout
    listing = subprocess.run(["tar", "-tv"], input=tree, capture_output=True, check=True).stdout.decode()
    names = []
    for line in listing.splitlines():
        if not line.startswith("d"):
            # mode, owner, size, date, time, name
            names.append(line.split(None, 5)[5].removeprefix("."))
    return names


def tree_outside_build(source, build):
    """Every path in the source tree but build/, .git and the package's build folder."""
    found = set()
    for folder, subfolders, files in os.walk(source):
        subfolders[:] = [s for s in subfolders
                         if os.path.join(folder, s) not in (os.path.join(source, "build"), os.path.join(source, ".git"), build)]
        found.update(os.path.relpath(os.path.join(folder, name), source) for name in files + subfolders)
    return found


def main():
    source, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    build = os.path.join(work, "package-build")
    before = tree_outside_build(source, build)

    made = run(os.path.join(source, "scripts", "package.sh"), build)
    if not check(made.returncode == 0, "scripts/package.sh failed:\n" + made.stdout[-3000:] + made.stderr[-3000:]):
        return
    package = made.stdout.strip().splitlines()[-1]
    print("package:", package)
    check(os.path.dirname(package) == build, "the package is not in its build folder: " + package)
    outside = sorted(tree_outside_build(source, build) - before)
    check(not outside, "package.sh wrote into the source tree outside build/: " + ", ".join(outside))

    # The agent the package ships is built as small as the benchmarks measure it: among other things
    # without the C++ runtime's unwinder, which a program that catches nothing never runs.
    agent = os.path.join(build, "bundles", "Tolvane.app", "Tolvane")
    symbols = run("nm", agent).stdout.split()
    unwinding = sorted({"_Unwind_RaiseException", "__gxx_personality_v0", "__cxa_begin_catch"} & set(symbols))
    check(symbols and not unwinding, "the package's agent carries the unwinder: " + ", ".join(unwinding or ["no symbols"]))
    # Nor type information of its own and the runtime's dynamic_cast: only the C++ runtime's own
    # classes keep theirs.
    runtimes = ("St", "N10__cxxabiv1", "N9__gnu_cxx")
    typed = sorted(s for s in symbols if s[:4] in ("_ZTI", "_ZTS") and not s[4:].startswith(runtimes))
    typed += ["__dynamic_cast"] if "__dynamic_cast" in symbols else []
    check(not typed, "the package's agent carries RTTI: " + ", ".join(typed[:5]))
    # Nor the writing of login items, which it never does: its insertLast is the stand-in that refuses.
    inserts = [line.split() for line in run("nm", "-S", "-C", agent).stdout.splitlines()
               if "XdgAutostartLoginItems::insertLast" in line]
    check(inserts and all(int(row[1], 16) < 64 for row in inserts),
          "the package's agent carries the writing of login items: " + (" ".join(inserts[0]) if inserts else "no insertLast"))

    # lintian says that root should not run it, and checks the same either way.
    lint = run("lintian", "--pedantic", "--fail-on", "error,warning", package)
    print("lintian --pedantic:\n" + lint.stdout + lint.stderr)
    tags = [line for line in lint.stdout.splitlines() if re.match(r"[EW]: ", line)]
    check(lint.returncode == 0 and not tags, "lintian: " + "; ".join(tags or ["exit %d" % lint.returncode]))
    overridden = [line for line in run("lintian", "--show-overrides", package).stdout.splitlines()
                  if line.startswith("O: ")]
    print("overridden:\n" + "\n".join(overridden))
    check(overridden and all("[Applications/" in line for line in overridden),
          "overrides outside the install folder: " + str(overridden))

    rows = readme_table(open(os.path.join(source, "docs", "installed-files.md"), encoding="utf-8").read())
    check(rows, "no table \"What is installed where\" in docs/installed-files.md")
    files = package_files(package)
    patterns = [(what, path, pattern(path, "/usr")) for what, paths in rows for path in paths]
    for name in files:
        check(any(p.match(name) for _, _, p in patterns), "in the package, not in the table: " + name)
    for what, path, p in patterns:
        check(any(p.match(name) for name in files), "in the table, not in the package: %s (%s)" % (path, what))

    # The desktop's own validators, on the files as the package ships them.
    with tempfile.TemporaryDirectory() as tree:
        subprocess.run(["dpkg-deb", "-x", package, tree], check=True)
        metainfo = os.path.join(tree, "usr/share/metainfo/com.velqor.qlx_mv26_utility.metainfo.xml")
        valid = run("appstreamcli", "validate", "--no-net", metainfo)
        print("appstreamcli validate --no-net:\n" + valid.stdout + valid.stderr)
        check(valid.returncode == 0, "appstreamcli refuses the metainfo")
        for entry in ("qlx-mv26-utility.desktop", "qlx-mv26-uninstaller.desktop"):
            path = os.path.join(tree, "usr/share/applications", entry)
            valid = run("desktop-file-validate", path)
            check(valid.returncode == 0 and not valid.stdout.strip(), "desktop-file-validate %s: %s" % (entry, valid.stdout))
            text = open(path, encoding="utf-8").read()
            main = [c for c in re.search(r"^Categories=(.*)$", text, re.M).group(1).split(";")
                    if c in ("AudioVideo", "Audio", "Video", "Development", "Education", "Game", "Graphics",
                             "Network", "Office", "Science", "Settings", "System", "Utility")]
            check(len(main) == 1, "%s: one main category, not %s" % (entry, main))
            icon = re.search(r"^Icon=(.*)$", text, re.M).group(1)
            check(os.path.exists(os.path.join(tree, "usr/share/icons/hicolor/scalable/apps", icon + ".svg")),
                  "%s: its icon %s is not in the package" % (entry, icon))

    # A local install (cmake --install), then the command that removes what the uninstaller leaves.
    with tempfile.TemporaryDirectory() as root:
        installed = run("cmake", "--install", build, "--prefix", "/usr/local", env=dict(os.environ, DESTDIR=root))
        if check(installed.returncode == 0, "cmake --install failed: " + installed.stderr):
            # A home of its own: the login items it offers to remove are nobody's here.
            removed = run(os.path.join(source, "scripts", "remove-leftovers.sh"), "/usr/local",
                          env=dict(os.environ, DESTDIR=root, HOME=root, XDG_CONFIG_HOME=os.path.join(root, ".config")),
                          stdin=subprocess.DEVNULL)
            check(removed.returncode == 0, "remove-leftovers.sh failed: " + removed.stdout + removed.stderr)
            check(not os.path.exists(os.path.join(root, "usr/local/share/lintian")),
                  "a local install put lintian overrides under /usr/local, where lintian never reads them")
            left = []
            for folder, _, names in os.walk(root):
                left += [os.path.join(folder, n)[len(root):] for n in names]
            installdir = "/Applications/VELQOR QLX-MV26 Utility/"
            check(left and all(name.startswith(installdir) for name in left),
                  "remove-leftovers.sh left: " + ", ".join(n for n in left if not n.startswith(installdir)))


main()
print("%d failed" % len(failures) if failures else "package: all checks passed")
sys.exit(1 if failures else 0)
