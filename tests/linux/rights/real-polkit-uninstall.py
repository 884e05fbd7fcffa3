#!/usr/bin/env python3
"""The installed uninstaller as an ordinary user in group sudo, against Debian's own polkitd, pkexec
and pkttyagent, with no mock: one password prompt, the folder gone and the success alert; with a
wrong password, the folder kept and no alert.

Sealed: everything runs in a PID namespace of its own (its own /proc) and a private mount namespace,
with a system bus of its own at the standard socket path (pkexec, being setuid, talks to no other),
a throw-away user in private copies of /etc/passwd, /etc/group and /etc/shadow, the build's polkit
action and helper laid over /usr, an /Applications of its own (scripts/sandbox.sh), a temporary home
and an Xvfb display of its own. Ending the namespace ends every process started in it.

usage: real-polkit-uninstall.py SOURCE_DIR BUILD_DIR INSTALLDIR"""
import ctypes
import grp
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time

SKIP = 77
USER = "qlx-polkit-test"
FIRST_UID = 61234  # the user gets the first id from here that the machine does not use
PASSWORD = "Qlx-correct-horse-26"
ALERT_TITLE = "VELQOR QLX-MV26 Utility Uninstaller"
SUCCESS, FAILURE = "アンインストールが完了しました", "アンインストールに失敗しました。"


def outside(source, build, installdir):
    if os.geteuid() != 0:
        print("skipped: the namespaces of this test need root")
        return SKIP
    if not installdir.startswith("/Applications/"):
        print("skipped: %s is outside /Applications" % installdir)
        return SKIP
    for tool in ("/usr/lib/polkit-1/polkitd", "/usr/bin/pkexec", "/usr/bin/pkttyagent", "/usr/bin/dbus-daemon"):
        if not os.access(tool, os.X_OK):
            print("FAILED: %s is missing (scripts/debian-packages.txt installs it)" % tool)
            return 1
    # Removed from out here, once nothing in the namespaces holds the files mounted any more.
    with tempfile.TemporaryDirectory(prefix="qlx-polkit.") as work:
        stage, scratch = os.path.join(work, "stage"), os.path.join(work, "scratch")
        os.mkdir(scratch)
        os.chmod(work, 0o755)
        # Staged, so that nothing of the build lands in the machine's own /usr.
        subprocess.run(["cmake", "--install", build], env=dict(os.environ, DESTDIR=stage),
                       check=True, stdout=subprocess.DEVNULL)
        command = [os.path.join(source, "scripts", "sandbox.sh"),
                   "unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "--propagation", "private",
                   os.path.join(source, "scripts", "with-display.sh"),
                   sys.executable, os.path.abspath(__file__), "--inside", stage, scratch, installdir]
        return subprocess.run(["timeout", "--kill-after=5", "240"] + command).returncode


# --- inside the namespaces -------------------------------------------------------------------------

failures = []


def check(condition, message):
    print(("ok: " if condition else "FAILED: ") + message, flush=True)
    if not condition:
        failures.append(message)
    return condition


def mount(*arguments):
    subprocess.run(["mount"] + list(arguments), check=True)


def private_accounts(scratch):
    """The machine's users and groups, plus the test user in group sudo with a known password; its id."""
    salt = os.urandom(6).hex()
    hashed = subprocess.run(["openssl", "passwd", "-6", "-salt", salt, "-stdin"], input=PASSWORD,
                            capture_output=True, text=True, check=True).stdout.strip()
    taken = {int(line.split(":")[2]) for name in ("passwd", "group") for line in open("/etc/" + name)
             if line.count(":") >= 3 and not line.startswith(USER + ":")}
    uid = FIRST_UID
    while uid in taken:
        uid += 1
    files = {}
    for name in ("passwd", "group", "shadow"):
        with open("/etc/" + name) as original:
            lines = [line for line in original.read().splitlines() if line and not line.startswith(USER + ":")]
        if name == "passwd":
            lines.append("%s:x:%d:%d::/nonexistent:/bin/sh" % (USER, uid, uid))
        elif name == "group":
            lines = [line + ("," if not line.endswith(":") else "") + USER if line.startswith("sudo:") else line
                     for line in lines]
            lines.append("%s:x:%d:" % (USER, uid))
        else:
            lines.append("%s:%s:19000:0:99999:7:::" % (USER, hashed))
        path = os.path.join(scratch, name)
        with open(path, "w") as copy:
            copy.write("\n".join(lines) + "\n")
        os.chmod(path, 0o640 if name == "shadow" else 0o644)
        files[name] = path
    shadow_group = next((int(l.split(":")[2]) for l in open(files["group"]) if l.startswith("shadow:")), 0)
    os.chown(files["shadow"], 0, shadow_group)
    for name, path in files.items():
        mount("--bind", path, "/etc/" + name)
    return uid


def wait_for(done, seconds):
    deadline = time.monotonic() + seconds
    while not done():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def start_system_bus_and_polkitd():
    bus = subprocess.Popen(["dbus-daemon", "--system", "--nofork", "--nopidfile"])
    if not wait_for(lambda: os.path.exists("/run/dbus/system_bus_socket"), 10):
        raise RuntimeError("the system bus did not come up")
    polkitd = subprocess.Popen(["/usr/lib/polkit-1/polkitd", "--no-debug"])
    if subprocess.run(["gdbus", "wait", "--system", "--timeout", "15", "org.freedesktop.PolicyKit1"]).returncode:
        raise RuntimeError("polkitd did not take its name on the bus")
    return [polkitd, bus]


def alert_windows():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(ALERT_TITLE)],
                           capture_output=True, text=True)
    return found.stdout.split()


def readable_options(options, home, uid):
    """A sanitizer's options with any file they name copied into the test user's home: the source
    tree may sit under a folder only root may enter."""
    parts = []
    for part in options.split(":"):
        key, _, value = part.partition("=")
        if key == "suppressions" and value:
            copy = os.path.join(home, os.path.basename(value))
            shutil.copyfile(value, copy)
            os.chown(copy, uid, uid)
            part = "suppressions=" + copy
        parts.append(part)
    return ":".join(parts)


def run_uninstaller(uid, installdir, uninstaller, home, answer):
    """Runs the uninstaller as the test user with pkttyagent on a pseudo-terminal, typing `answer`
    at each password prompt. Returns (exit status, prompts, alert seen, folder present at the alert,
    terminal output)."""
    runtime = os.path.join(home, "runtime")
    environment = {
        "PATH": "/usr/bin:/bin", "HOME": home, "USER": USER, "LOGNAME": USER, "LANG": "C.UTF-8",
        "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_RUNTIME_DIR": runtime, "DISPLAY": os.environ["DISPLAY"], "QT_QPA_PLATFORM": "xcb",
    }
    for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
        if name in os.environ:
            environment[name] = readable_options(os.environ[name], home, uid)
    # The agent is registered for this very process, which then becomes the uninstaller: same pid,
    # same start time, so polkitd asks this agent for it and for the pkexec it starts.
    script = ('ready="$XDG_RUNTIME_DIR/agent-ready"; mkfifo "$ready"\n'
              'pkttyagent --process $$ --notify-fd 3 3>"$ready" & echo $! > "$XDG_RUNTIME_DIR/agent-pid"\n'
              'read -r _ < "$ready" || true\n'
              'exec "$0"\n')
    pid, terminal = pty.fork()
    if pid == 0:
        try:
            os.setgroups([uid, grp.getgrnam("sudo").gr_gid])
            os.setgid(uid)
            os.setuid(uid)
            os.chdir(home)
            os.execve("/bin/sh", ["/bin/sh", "-c", script, uninstaller], environment)
        finally:
            os._exit(127)
    output, prompts, status = "", 0, None
    alert, present_at_alert = False, None
    deadline = time.monotonic() + 90
    while status is None and time.monotonic() < deadline:
        readable, _, _ = select.select([terminal], [], [], 0.2)
        if readable:
            try:
                output += os.read(terminal, 4096).decode(errors="replace")
            except OSError:
                pass
            while output.count("Password:") > prompts:
                prompts += 1
                # The agent turns echo off (and flushes the input) once it has asked; type after that.
                wait_for(lambda: not termios.tcgetattr(terminal)[3] & termios.ECHO, 10)
                os.write(terminal, (answer + "\n").encode())
        if not alert:
            windows = alert_windows()
            if windows:
                alert, present_at_alert = True, os.path.exists(installdir)
                time.sleep(0.5)
                subprocess.run(["xdotool", "windowfocus", windows[0], "key", "Return"])
        done, raw = os.waitpid(pid, os.WNOHANG)
        if done:
            status = raw
    if status is None:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
    # What it wrote as it ended (a sanitizer's report among it) is still in the terminal.
    while select.select([terminal], [], [], 0)[0]:
        try:
            chunk = os.read(terminal, 4096)
        except OSError:
            break
        if not chunk:
            break
        output += chunk.decode(errors="replace")
    with open(os.path.join(runtime, "agent-pid")) as agent:
        agent_pid = int(agent.read().strip() or 0)
    if agent_pid > 0:
        try:
            os.kill(agent_pid, 15)
        except ProcessLookupError:
            pass
    os.close(terminal)
    return status, prompts, alert, present_at_alert, output


def fresh_home(uid, scratch, name):
    home = os.path.join(scratch, name)
    os.makedirs(os.path.join(home, "runtime"))
    for folder, _, _ in os.walk(home):
        os.chown(folder, uid, uid)
    os.chmod(os.path.join(home, "runtime"), 0o700)
    return home


def inside(stage, scratch, installdir):
    uninstaller = os.path.join(installdir, "QLX-MV26Uninstaller.app", "QLX-MV26Uninstaller")
    # Orphans (the agent, once its shell became the uninstaller and ended) come to this process.
    ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    mount("-t", "tmpfs", "-o", "mode=755", "qlx-polkit-run", "/run")
    os.makedirs("/run/dbus")
    # The build's polkit action and helper, where polkitd and pkexec look for them.
    mount("-t", "overlay", "qlx-polkit-usr", "-o", "lowerdir=%s/usr:/usr" % stage, "/usr")
    uid = private_accounts(scratch)
    daemons = start_system_bus_and_polkitd()
    try:
        for number, (case, answer) in enumerate((("a wrong password", "not-the-password"),
                                                  ("the right password", PASSWORD))):
            print("== %s" % case, flush=True)
            if os.path.exists(installdir):
                shutil.rmtree(installdir)
            os.makedirs(os.path.dirname(installdir), exist_ok=True)
            shutil.copytree(stage + installdir, installdir, symlinks=True)
            home = fresh_home(uid, scratch, "home-%d" % number)
            status, prompts, alert, present_at_alert, output = run_uninstaller(uid, installdir, uninstaller, home, answer)
            print(output.replace(answer, "<typed>"), flush=True)
            check(status is not None and os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0,
                  "%s: the uninstaller exits with status 0 (%s)" % (case, status))
            check(prompts == 1, "%s: one password prompt (%d)" % (case, prompts))
            if answer == PASSWORD:
                check(not os.path.exists(installdir), "%s: the install folder is gone" % case)
                check(alert and present_at_alert is False, "%s: the success alert shows, after the folder went" % case)
            else:
                check(os.path.isdir(installdir) and os.path.exists(uninstaller), "%s: the install folder stays" % case)
                check(not alert, "%s: no alert" % case)
    finally:
        for daemon in daemons:
            daemon.terminate()
            daemon.wait()
    print("%d failed" % len(failures) if failures else "real polkit: all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1] == "--inside":
        sys.exit(inside(sys.argv[2], sys.argv[3], sys.argv[4]))
    sys.exit(outside(*sys.argv[1:4]))
