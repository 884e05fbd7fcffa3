#!/usr/bin/env python3
"""Writes the fuzzed half of the autostart corpus into fuzzed/, the same files on every run (seeded).

Each file is an autostart entry put together from the pieces sessions disagree on. @ROOT@ stands for
the test's temporary folder, which holds bin/prog, "bin/my prog", bin/plain (not executable) and
bin/folder/; bin/ comes first on the test's PATH.
Run it again only to change the corpus, and check the result in.
"""
import os
import random

COUNT = 320
random.seed(20261218)
here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzzed")

programs = [
    "@ROOT@/bin/prog", '"@ROOT@/bin/prog"', '"@ROOT@/bin/my prog"', '"@ROOT@/bin/my\\\\sprog"',
    "@ROOT@/bin/my\\\\ prog", "prog", "sh", "missing-program", "@ROOT@/bin/missing", "@ROOT@/bin/plain",
    "@ROOT@/bin/folder", "@ROOT@/bin", "bin/prog", "'@ROOT@/bin/prog'", '"@ROOT@/bin/prog', "%f",
    "%%prog", '"@ROOT@/bin/prog"x', "@ROOT@/bin/pr\\\\x6fg", "/bin/true", "true", " ", "",
]
arguments = ["", " %U", " --start %f", ' "an argument"', " %%", " -x\t-y", ' "%u"', " ~/file"]
booleans = ["true", "false", "1", "0", "yes", "no", "True", "FALSE", "on", "maybe", "", " true"]
desktops = ["GNOME", "KDE", "XFCE", "ubuntu", "X-Cinnamon", "LXQt", "Unity", "GNOME-Classic", "X\\;Y", "A:B",
            "bad\\escape"]


def desktop_list():
    items = random.sample(desktops, random.randint(0, 3))
    text = ";".join(items)
    if items and random.random() < 0.7:
        text += ";"
    return text


def entry():
    lines = []
    if random.random() < 0.05:
        lines.append("Stray=before the group")
    if random.random() < 0.2:
        lines.append("# a comment")
    if random.random() < 0.04:
        lines += ["[Desktop Action x]", "Exec=/bin/false"]
    lines.append("[Desktop Entry]")
    keys = []
    if random.random() < 0.93:
        keys.append(("Type", random.choice(["Application"] * 12 + ["Link", "application", "Application "])))
    if random.random() < 0.9:
        keys.append(("Name", random.choice(["Helper", "Helper\\sTwo", "Bad\\qescape", "Caf\u00e9"])))
    if random.random() < 0.95:
        keys.append(("Exec", random.choice(programs) + random.choice(arguments)))
    if random.random() < 0.08:
        keys.append(("Exec", random.choice(programs)))
    if random.random() < 0.25:
        keys.append(("TryExec", random.choice(["@ROOT@/bin/prog", "prog", "missing-program", "@ROOT@/bin/plain",
                                               "@ROOT@/bin/folder", "@ROOT@/bin/my prog", "bin/prog", "bad\\q"])))
    for key, chance in [("Hidden", 0.3), ("X-GNOME-Autostart-enabled", 0.35), ("X-systemd-skip", 0.08)]:
        if random.random() < chance:
            keys.append((key, random.choice(booleans)))
            if random.random() < 0.15:
                keys.append((key, random.choice(booleans)))
    if random.random() < 0.3:
        keys.append(("OnlyShowIn", desktop_list()))
    if random.random() < 0.3:
        keys.append(("NotShowIn", desktop_list()))
    if random.random() < 0.06:
        keys.append(("X-GNOME-Autostart-Phase", random.choice(["Initialization", "Applications", "Panel"])))
    if random.random() < 0.1:
        keys.append(("Name[de]", "Helfer"))
    if random.random() < 0.05:
        keys.append(("Exec[de]", "/bin/false"))
    random.shuffle(keys)
    for key, value in keys:
        equals = random.choice(["="] * 8 + [" = ", " =", "= "])
        lines.append(key + equals + value)
    if random.random() < 0.04:
        lines.append("a line with no equals sign")
    if random.random() < 0.03:
        lines.append("Odd_Key=1")
    if random.random() < 0.03:
        lines += ["[Desktop Entry]", "Hidden=true"]
    if random.random() < 0.08:
        lines += ["[Desktop Action other]", "Name=Other", "Exec=/bin/false"]
    newline = "\r\n" if random.random() < 0.05 else "\n"
    return newline.join(lines) + newline


os.makedirs(here, exist_ok=True)
for name in os.listdir(here):
    os.remove(os.path.join(here, name))
for number in range(COUNT):
    with open(os.path.join(here, "f%03d.desktop" % number), "w", encoding="utf-8", newline="") as out:
        out.write(entry())
