#!/usr/bin/python3
"""The installed copy as a new user meets it.

Installs the build into a temporary prefix, moves the prefix elsewhere and
from then on uses the moved copy only: no build directory on any path,
LD_LIBRARY_PATH unset, HOME and the XDG directories in a temporary
directory. Every check that fails is printed; the exit status is 1 when
any did.

    check_install.py BUILD_DIR CMAKE VERSION QT(0|1) DESIGNER_PLUGIN(0|1)
"""
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BUILD, CMAKE, VERSION = sys.argv[1], sys.argv[2], sys.argv[3]
WITH_QT, WITH_PLUGIN = sys.argv[4] == "1", sys.argv[5] == "1"
PROGRAMS = ["zelcmd", "zelsim"] + (["zeldemo", "zelcommx-host"] if WITH_QT else [])
SIGTERM_CAUGHT = 1 << (signal.SIGTERM - 1)
DEMO_SETTINGS = "[Startup]\nMode=DEMO\n"
CONSUMER_C = r"""
#include <zelcomm/zelcomm.h>
#include <stdio.h>
int main(void) { printf("%s\n", ZelLibraryVersion()); return 0; }
"""
CONSUMER_CMAKE = """cmake_minimum_required(VERSION 3.16)
project(moved_consumer C)
find_package(ZelComm REQUIRED)
add_executable(consumer consumer.c)
target_link_libraries(consumer PRIVATE ZelComm::zelcomm)
"""
# Loads the Designer plugin the way Qt Designer does: QPluginLoader, then
# the widget interface makes a widget.
PLUGIN_LOADER = r"""
#include <QApplication>
#include <QPluginLoader>
#include <QWidget>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <cstdio>
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QPluginLoader loader(argv[1]);
    QObject* plugin = loader.instance();
    if (!plugin) { std::fprintf(stderr, "%s\n", qPrintable(loader.errorString())); return 1; }
    QList<QDesignerCustomWidgetInterface*> widgets;
    if (auto* collection = qobject_cast<QDesignerCustomWidgetCollectionInterface*>(plugin))
        widgets = collection->customWidgets();
    else
        widgets.append(qobject_cast<QDesignerCustomWidgetInterface*>(plugin));
    for (QDesignerCustomWidgetInterface* w : widgets) {
        if (!w) return 2;
        QWidget* widget = w->createWidget(nullptr);
        if (!widget) return 3;
        std::printf("%s %s\n", qPrintable(w->name()), widget->metaObject()->className());
        delete widget;
    }
    return widgets.isEmpty() ? 4 : 0;
}
"""

failures = []


def check(ok, what, detail=""):
    print(("ok      " if ok else "FAILED  ") + what)
    if not ok:
        failures.append(what)
        if detail:
            print("        " + detail.strip().replace("\n", "\n        "))
    return ok


def run(args, env, cwd=None, timeout=120, user=None):
    if user:
        args = ["setpriv", "--reuid=%d" % user[0], "--regid=%d" % user[1], "--clear-groups", "--"] + args
    try:
        return subprocess.run(args, env=env, cwd=cwd, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        return subprocess.CompletedProcess(args, -999, e.stdout or "", "timed out after %d s" % timeout)


def shown(result):
    return "exit %s\nstdout: %s\nstderr: %s" % (result.returncode, result.stdout, result.stderr)


def find_one(root, pattern):
    found = sorted(glob.glob(os.path.join(root, "**", pattern), recursive=True))
    return found[0] if found else None


def install_and_move(top):
    staged, prefix = os.path.join(top, "staged"), os.path.join(top, "moved", "prefix")
    result = run([CMAKE, "--install", BUILD, "--prefix", staged], dict(os.environ), timeout=300)
    if not check(result.returncode == 0, "cmake --install into a temporary prefix", shown(result)):
        sys.exit(1)
    os.makedirs(os.path.dirname(prefix))
    os.rename(staged, prefix)
    return prefix


def check_no_build_paths(prefix):
    """Run paths relative to $ORIGIN; no installed text names the build or
    the prefix it was installed into."""
    for path in glob.glob(os.path.join(prefix, "**", "*"), recursive=True):
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            head = f.read(4)
        if head == b"\x7fELF":
            dyn = subprocess.run(["readelf", "-d", path], capture_output=True, text=True).stdout
            paths = [line.split("[", 1)[1].rstrip("]") for line in dyn.splitlines()
                     if "(RUNPATH)" in line or "(RPATH)" in line]
            needs_zelcomm = any("(NEEDED)" in line and "libzelcomm" in line for line in dyn.splitlines())
            check(all(p.startswith("$ORIGIN") for p in paths) and (paths or not needs_zelcomm),
                  "run path of %s is relative: %s" % (os.path.relpath(path, prefix), paths))
        elif path.endswith((".pc", ".cmake", ".py")):
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            check(BUILD not in text and "/staged/" not in text,
                  "%s names no build or install-time path" % os.path.relpath(path, prefix))


def check_versions(prefix, env):
    """--version and --help of every program, without a display."""
    quiet = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    for program in PROGRAMS:
        binary = os.path.join(prefix, "bin", program)
        version = run([binary, "--version"], quiet, timeout=30)
        check(version.returncode == 0 and version.stdout == "%s %s\n" % (program, VERSION),
              "%s --version prints '%s %s'" % (program, program, VERSION), shown(version))
        usage = run([binary, "--help"], quiet, timeout=30)
        check(usage.returncode == 0 and "--version" in usage.stdout and "--help" in usage.stdout,
              "%s --help prints its usage" % program, shown(usage))


def check_python(prefix, env):
    init = find_one(prefix, "zelcomm/_install.py")
    if not check(init is not None, "the Python package is installed"):
        return
    penv = dict(env, PYTHONPATH=os.path.dirname(os.path.dirname(init)), PYTHONDONTWRITEBYTECODE="1")
    result = run(["/usr/bin/python3", "-c", "import zelcomm; print(zelcomm.__version__, zelcomm.library_version())"],
                 penv, timeout=60)
    check(result.returncode == 0 and result.stdout == "%s %s\n" % (VERSION, VERSION),
          "zelcomm.__version__ and the library's version are %s" % VERSION, shown(result))


def check_command_table(prefix, env, top):
    empty = os.path.join(top, "no-table")
    os.makedirs(empty)
    result = run([os.path.join(prefix, "bin", "zelcmd"), "--demo", "--lines", "-1", "send", "version"], env, cwd=empty)
    check(result.returncode == 0 and result.stdout.strip() != "",
          "zelcmd --demo --lines -1 send version finds the installed command table", shown(result))


def check_consumers(prefix, env, top):
    pc = find_one(prefix, "pkgconfig/zelcomm.pc")
    work = os.path.join(top, "consumer")
    os.makedirs(work)
    with open(os.path.join(work, "consumer.c"), "w") as f:
        f.write(CONSUMER_C)
    penv = dict(env, PKG_CONFIG_PATH=os.path.dirname(pc))
    flags = run(["pkg-config", "--cflags", "--libs", "zelcomm"], penv)
    libdir = run(["pkg-config", "--variable=libdir", "zelcomm"], penv).stdout.strip()
    check(flags.returncode == 0 and os.path.realpath(libdir) == os.path.realpath(os.path.dirname(os.path.dirname(pc))),
          "pkg-config names the moved prefix", shown(flags) + "\nlibdir " + libdir)
    built = run(["cc", "consumer.c", "-o", "by-pkg-config", "-Wl,-rpath," + libdir] + flags.stdout.split(), penv,
                cwd=work)
    ran = run([os.path.join(work, "by-pkg-config")], penv) if built.returncode == 0 else built
    check(ran.returncode == 0 and ran.stdout == VERSION + "\n", "a C program builds with pkg-config and runs",
          shown(ran))

    with open(os.path.join(work, "CMakeLists.txt"), "w") as f:
        f.write(CONSUMER_CMAKE)
    cmake_build = os.path.join(work, "build")
    configured = run([CMAKE, "-S", work, "-B", cmake_build, "-DCMAKE_PREFIX_PATH=" + prefix], env)
    built = run([CMAKE, "--build", cmake_build], env) if configured.returncode == 0 else configured
    ran = run([os.path.join(cmake_build, "consumer")], env) if built.returncode == 0 else built
    check(ran.returncode == 0 and ran.stdout == VERSION + "\n",
          "a C-only CMake project builds with find_package(ZelComm) and runs", shown(ran))


def start_and_quit(args, env):
    """Starts a Qt program, waits until it catches SIGTERM, asks it to quit.
    It quits from its event loop, so exit 0 says it got that far."""
    process = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 30
    caught = False
    while time.monotonic() < deadline and process.poll() is None and not caught:
        try:
            with open("/proc/%d/status" % process.pid) as f:
                caught = any(line.startswith("SigCgt:") and int(line.split()[1], 16) & SIGTERM_CAUGHT
                             for line in f)
        except OSError:
            pass
        time.sleep(0.05)
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    try:
        out, err = process.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
    return subprocess.CompletedProcess(args, process.returncode, out, err)


def check_gui(prefix, env, top):
    genv = dict(env, QT_QPA_PLATFORM="offscreen")
    for program in ("zeldemo", "zelcommx-host"):
        result = start_and_quit([os.path.join(prefix, "bin", program)], genv)
        check(result.returncode == 0, "%s starts offscreen and quits on SIGTERM" % program, shown(result))
    picture = os.path.join(top, "host.png")
    result = run([os.path.join(prefix, "bin", "zelcommx-host"), "--screenshot", picture], genv, timeout=60)
    check(result.returncode == 0 and os.path.isfile(picture),
          "zelcommx-host runs a demo session with its control and ends", shown(result))

    if not WITH_PLUGIN:
        print("skipped the Designer plugin: it was not built (Qt's UiPlugin was not found)")
        return
    plugin = find_one(prefix, "libzelcommx_designer.so")
    if not check(plugin is not None, "the Designer plugin is installed"):
        return
    work = os.path.join(top, "plugin-loader")
    os.makedirs(work)
    with open(os.path.join(work, "loader.cpp"), "w") as f:
        f.write(PLUGIN_LOADER)
    flags = run(["pkg-config", "--cflags", "--libs", "Qt6Widgets", "Qt6UiPlugin"], env)
    built = run(["c++", "-std=c++17", "-fPIC", "loader.cpp", "-o", "loader"] + flags.stdout.split(), env, cwd=work)
    loaded = run([os.path.join(work, "loader"), plugin], genv) if built.returncode == 0 else built
    check(loaded.returncode == 0 and "ZelCommX" in loaded.stdout,
          "QPluginLoader loads the Designer plugin and it makes the widget", shown(loaded))


def unprivileged_user():
    """(uid, gid) to run the permission checks as: root may write anywhere."""
    if os.geteuid() != 0:
        return None, ""
    if shutil.which("setpriv") is None:
        return None, "running as root and setpriv is missing (util-linux)"
    return (65534, 65534), ""


def check_linux_places(prefix, env, top):
    """Settings in the user's XDG place, the protocol in the XDG state place
    when the executable's directory is read-only, and the failures."""
    user, why_not = unprivileged_user()
    if os.geteuid() == 0 and user is None:
        print("skipped the permission checks: " + why_not)
        return
    home = os.path.join(top, "home")
    config_dir = os.path.join(home, "config", "zelcomm")
    state_home = os.path.join(home, "state")
    os.makedirs(config_dir)
    settings = os.path.join(config_dir, "ZELCOMM.INI")
    with open(settings, "w") as f:
        f.write(DEMO_SETTINGS + "Protocol=72\n")
    os.chmod(os.path.join(prefix, "bin"), 0o555)
    for directory in (top, os.path.dirname(prefix), prefix):
        os.chmod(directory, 0o755)
    if user:
        for root, dirs, files in os.walk(home):
            for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                os.chown(name, *user)
    uenv = dict(env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_STATE_HOME=state_home)
    zelcmd = [os.path.join(prefix, "bin", "zelcmd"), "send", "version"]

    result = run(zelcmd, uenv, cwd=home, user=user)
    protocol = os.path.join(state_home, "zelcomm", "Protocol.dat")
    text = open(protocol, encoding="latin-1").read() if os.path.isfile(protocol) else ""
    check(result.returncode == 0 and "[INI file: %s]" % settings in text,
          "settings found in $XDG_CONFIG_HOME/zelcomm/, protocol written to $XDG_STATE_HOME/zelcomm/",
          shown(result) + "\nprotocol: " + text[:300])
    check(not os.path.exists(os.path.join(prefix, "bin", "Protocol.dat")), "no protocol in the read-only bin/")

    # The failures, each with path and reason.
    locked_state = os.path.join(top, "locked-state")
    os.makedirs(os.path.join(locked_state, "zelcomm"))  # root's, others may not write
    missing = os.path.join(top, "missing-dir")
    not_a_directory = os.path.join(top, "a-file")
    open(not_a_directory, "w").close()
    blocked_state = os.path.join(not_a_directory, "state")
    cases = [
        ("an unwritable protocol place", dict(uenv, XDG_STATE_HOME=locked_state),
         "Error creating protocol file %s/zelcomm/Protocol.dat: Permission denied" % locked_state, bool(user)),
        ("a missing ZELCOMM_PROTOCOL_DIR", dict(uenv, ZELCOMM_PROTOCOL_DIR=missing),
         "Error creating protocol file %s/Protocol.dat: No such file or directory" % missing, True),
        ("a state place that cannot be made", dict(uenv, XDG_STATE_HOME=blocked_state),
         "cannot create directory %s/zelcomm/: Not a directory" % blocked_state, True),
    ]
    for what, case_env, expected, applies in cases:
        if not applies:
            print("skipped %s: the test runs as its owner" % what)
            continue
        result = run(zelcmd, case_env, cwd=home, user=user)
        check(expected in result.stderr, "%s says path and reason" % what, shown(result))
    os.chmod(settings, 0)
    result = run(zelcmd, uenv, cwd=home, user=user)
    check("cannot read settings file %s: Permission denied" % settings in result.stderr,
          "an unreadable settings file says path and reason", shown(result))


def main():
    top = tempfile.mkdtemp(prefix="zelcomm-install-")
    try:
        prefix = install_and_move(top)
        home = os.path.join(top, "home")
        env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": home, "LC_ALL": "C",
               "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_STATE_HOME": os.path.join(home, "state"),
               "TMPDIR": top}
        os.makedirs(os.path.join(home, "config", "zelcomm"))
        check_no_build_paths(prefix)
        check_versions(prefix, env)
        check_python(prefix, env)
        check_command_table(prefix, env, top)
        check_consumers(prefix, env, top)
        if WITH_QT:
            with open(os.path.join(home, "config", "zelcomm", "ZELCOMM.INI"), "w") as f:
                f.write(DEMO_SETTINGS)
            check_gui(prefix, env, top)
            os.remove(os.path.join(home, "config", "zelcomm", "ZELCOMM.INI"))
        shutil.rmtree(home)
        check_linux_places(prefix, env, top)
    finally:
        for root, dirs, files in os.walk(top):
            for name in dirs + files:
                path = os.path.join(root, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o700)
        shutil.rmtree(top, ignore_errors=True)
    print("%d check(s) failed: %s" % (len(failures), "; ".join(failures)) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
