#!/usr/bin/env python3
"""Quorvik at the periods it ships with, and an exact guard of its check path.

Run through ./bench.sh --shipped or ./bench.sh --guard, which build the
programs and start this inside a private D-Bus session with a throwaway
keyring. Either mode writes its own section of bench/results.md.

--shipped: every contender at the shipped periods (headless and the floors
  every second, the window and its floor every 5 s, the shell loop at both),
  side by side, since they only wait between checks: CPU per check from the
  threads' run times, wakeups per check from their context switches, and the
  same for a quiet spell between checks; beside it the same contenders one at
  a time at 25 ms, where the caches stay warm.
--guard: instructions per check under callgrind, online and offline with a
  login, for the program's two modes and the floors; compared with the figures
  in bench/results.md (fails when the program's count has grown by more than
  10 %), or written there with --record.
"""
import argparse
import concurrent.futures
import glob
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench as b  # noqa: E402

SHIPPED_HEADING = "## At the shipped periods"
COLD_HEADING = "## A check after a sleep and one right after it"
GUARD_HEADING = "## Instructions per check (callgrind)"
GUARD_LIMIT = 1.10  # the program's count may grow by 10 %
PROGRAM_KINDS = ("headless", "window")

log = lambda text: print(text, flush=True)


# ---------------------------------------------------------------- threads

def task_stats(pid):
    """Per live thread: its name, run time (ns), voluntary and involuntary
    context switches and migrations between cores."""
    stats = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        base = f"/proc/{pid}/task/{tid}"
        try:
            with open(f"{base}/comm") as f:
                comm = f.read().strip()
            with open(f"{base}/schedstat") as f:
                run_ns = int(f.read().split()[0])
            vol = invol = 0
            with open(f"{base}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        vol = int(line.split()[1])
                    elif line.startswith("nonvoluntary_ctxt_switches:"):
                        invol = int(line.split()[1])
            migrations = 0
            with open(f"{base}/sched") as f:
                for line in f:
                    if line.startswith("se.nr_migrations"):
                        migrations = int(line.split(":")[1])
        except (FileNotFoundError, ProcessLookupError):
            continue
        # The main thread's name is the program's, which differs between a
        # program and its floor: it goes by its part.
        if tid == str(pid):
            comm = "main"
        stats[tid] = {"comm": comm, "run_ns": run_ns, "vol": vol, "invol": invol, "migr": migrations}
    return stats


def user_system_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[13]), int(fields[12]) + int(fields[14])


class Reading:
    def __init__(self, client, sim):
        self.probes = sim.state()["probes"]
        self.cpu = b.CpuReading(client.proc.pid)
        self.tasks = task_stats(client.proc.pid)
        self.user, self.system = user_system_ticks(client.proc.pid)
        self.at = time.monotonic()


def compare(first, last):
    """What happened between two readings of one contender."""
    checks = last.probes - first.probes
    seconds, exact = b.cpu_between(first.cpu, last.cpu)
    if not exact:
        # A thread that ended in the span (GLib's idle pool worker ends 15 s
        # after its last job) takes its run time with it; the threads that
        # stayed still count exactly when they agree with /proc/PID/stat.
        common = first.cpu.threads.keys() & last.cpu.threads.keys()
        stayed = sum(last.cpu.threads[t] - first.cpu.threads[t] for t in common) / 1e9
        if common and abs(stayed - (last.cpu.ticks_s - first.cpu.ticks_s)) <= 2 / b.CLOCK_TICK:
            seconds, exact = stayed, True
    threads = {}
    for tid, end in last.tasks.items():
        start = first.tasks.get(tid)
        if start is None:
            continue
        entry = threads.setdefault(end["comm"], {"count": 0, "vol": 0, "invol": 0, "run_ns": 0, "migr": 0})
        entry["count"] += 1
        for key in ("vol", "invol", "run_ns", "migr"):
            entry[key] += end[key] - start[key]
    gone = len(set(first.tasks) - set(last.tasks))
    came = len(set(last.tasks) - set(first.tasks))
    user, system = last.user - first.user, last.system - first.system
    return {"checks": checks, "cpu_s": seconds, "exact": exact, "threads": threads, "gone": gone, "came": came,
            "span_s": last.at - first.at, "system_share": system / (user + system) if user + system else None}


# ---------------------------------------------------------------- set-up

class NotifyListener:
    """The service manager's notification socket: counts the datagrams of each sender."""

    def __init__(self, path):
        self.path = path
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
        self.by_pid = {}
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        b.reader_thread()
        size = socket.CMSG_SPACE(12)
        while True:
            try:
                _, ancillary, _, _ = self.sock.recvmsg(4096, size)
            except OSError:
                return
            for level, kind, data in ancillary:
                if level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS:
                    pid = int.from_bytes(data[0:4], sys.byteorder)
                    self.by_pid[pid] = self.by_pid.get(pid, 0) + 1


def make_env(base_env, scratch, services, notify):
    """Each contender its own runtime folder, so that no copy waits for another."""
    runtime = tempfile.mkdtemp(prefix="run-", dir=scratch)
    env = {**base_env, "XDG_RUNTIME_DIR": runtime, "DBUS_SYSTEM_BUS_ADDRESS": services.address,
           "NOTIFY_SOCKET": notify.path}
    return env


def prepare(args):
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    config = Path(env["XDG_CONFIG_HOME"]) / "Quorvik"
    config.mkdir(parents=True, exist_ok=True)
    (config / "Quorvik.ini").write_text(f"[General]\nusername={b.USER}\npassword={b.PASSWORD}\n")
    # One start moves the password into the keyring.
    sim = b.Sim(args.sim)
    client = b.Client("headless", args, sim, env)
    try:
        b.wait_until(lambda: b.alive(client) and client.first_line_ns, 60, "first check")
    finally:
        client.stop()
        sim.close()
    if "password" in (config / "Quorvik.ini").read_text():
        raise RuntimeError("the password was not moved into the keyring")
    return env


class Contender:
    """One contender with a simulator of its own."""

    def __init__(self, args, label, kind, period_ms, binary, offline, env, floor_checks=1, display=None):
        self.label, self.kind, self.period_ms, self.offline = label, kind, period_ms, offline
        self.sim = b.Sim(args.sim, *(["--always-offline"] if offline else []))
        run_args = argparse.Namespace(**{**vars(args), "period_ms": period_ms, "bench_bin": binary,
                                         "floor_checks": floor_checks})
        self.env = env
        if kind in ("window", "window-floor"):
            # On an X display when one is given (a tray needs it), else offscreen.
            self.env = {**env, "QT_QPA_PLATFORM": "xcb", "DISPLAY": display} if display else \
                {**env, "QT_QPA_PLATFORM": "offscreen"}
        self.client = b.Client(kind, run_args, self.sim, self.env)

    def probes(self):
        b.alive(self.client)
        return self.sim.state()["probes"]

    def close(self):
        try:
            self.client.stop()
        finally:
            self.sim.close()


class XDisplay:
    """An X server of its own (Xvfb, no TCP), for windows that need a tray."""

    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0",
                                      "1280x1024x24"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class TrayPanel:
    """The stand-in panel of tests/support: a StatusNotifierWatcher with a host
    on the session bus, which clicks the entries of the items' menus."""

    def __init__(self, path, env):
        self.proc = subprocess.Popen([str(path)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, env=env)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the stand-in panel did not start")
        self.items, self.answers = {}, []
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for line in self.proc.stdout:
            words = line.split()
            if words[:1] == ["item"] and len(words) == 3:
                self.items[int(words[1])] = words[2]
            elif words:
                self.answers.append(line.strip())

    def has_item(self, pid):
        return pid in self.items

    def ask(self, command, pid, label):
        count = len(self.answers)
        self.proc.stdin.write(f"{command} {pid} {label}\n")
        self.proc.stdin.flush()
        b.wait_until(lambda: len(self.answers) > count, 10, "the panel's answer")
        return self.answers[count].split()[0] in ("clicked", "has")

    def click(self, pid, label):
        """Clicks the entry once it is there and enabled (10 s at most)."""
        deadline = time.monotonic() + 10
        while not self.ask("click", pid, label):
            if time.monotonic() > deadline:
                return False
            time.sleep(0.2)
        return True

    def has(self, pid, label):
        return self.ask("has", pid, label)

    def close(self):
        b.quit_process(self.proc)


def side_by_side(contenders, warm_up, checks, limit_s):
    """All contenders run at once; each is measured over the same span, from
    when every one has had `warm_up` checks until every one has had `checks`
    more."""
    b.wait_until(lambda: all(c.probes() >= warm_up for c in contenders), 120, "warm-up")
    first = {c.label: Reading(c.client, c.sim) for c in contenders}
    deadline = time.monotonic() + limit_s
    while not all(c.probes() >= first[c.label].probes + checks for c in contenders):
        if time.monotonic() > deadline:
            raise RuntimeError("the contenders did not reach their checks in time")
        time.sleep(1)
    last = {c.label: Reading(c.client, c.sim) for c in contenders}
    return {c.label: compare(first[c.label], last[c.label]) for c in contenders}


# ---------------------------------------------------------------- shipped

def shipped(args, env, scratch, services, notify):
    results = {}
    # At 25 ms, one at a time, as the default benchmark runs them.
    fast = [("headless", args.bench_bin), ("qt-floor", None), ("floor", None), ("window", args.bench_bin),
            ("window-floor", None)]
    for offline in (False, True):
        for kind, binary in fast:
            label = f"{kind} 25 ms {'offline' if offline else 'online'}"
            log(f"{label} ...")
            c = Contender(args, label, kind, 25, binary, offline, make_env(env, scratch, services, notify))
            try:
                results[label] = side_by_side([c], 20, args.fast_checks, 300)[label]
                results[label]["notices"] = notify.by_pid.get(c.client.proc.pid, 0)
            finally:
                c.close()
    # At the shipped periods, side by side.
    slow = [("headless", 1000, args.quorvik), ("qt-floor", 1000, None), ("floor", 1000, None),
            ("shell", 1000, None), ("window", 5000, args.quorvik), ("window-floor", 5000, None),
            ("shell", 5000, None)]
    contenders = []
    started = time.monotonic()
    try:
        for offline in (False, True):
            for kind, period, binary in slow:
                label = f"{kind} {period // 1000} s {'offline' if offline else 'online'}"
                contenders.append(Contender(args, label, kind, period, binary, offline,
                                            make_env(env, scratch, services, notify)))
        log(f"{len(contenders)} contenders side by side at the shipped periods, {args.checks} checks "
            "of the slowest ...")
        figures = side_by_side(contenders, 3, args.checks, args.checks * 5 * 1.5 + 120)
        for c in contenders:
            figures[c.label]["notices"] = notify.by_pid.get(c.client.proc.pid, 0)
        results["shipped"] = figures
    finally:
        for c in contenders:
            c.close()
    results["shipped_minutes"] = (time.monotonic() - started) / 60
    results["quiet"] = quiet(args, env, scratch, services, notify)
    return results


def quiet(args, env, scratch, services, notify):
    """Between checks and paused: wakeups and CPU of spans with no check."""
    results = {}
    # Between checks: the programs with a period of a minute, the floors too,
    # and the window with its checking paused from the tray's menu, beside a
    # stand-in panel on the session bus (a desktop that shows tray items).
    display = XDisplay()
    panel = TrayPanel(args.tray_panel, env)
    spans = [("headless", 60000, args.headless_minute, "headless quiet"),
             ("window", 60000, args.window_minute, "window quiet"),
             ("window", 60000, args.window_minute, "window paused"),
             ("qt-floor", 60000, None, "qt-floor quiet"), ("window-floor", 60000, None, "window-floor quiet"),
             ("floor", 60000, None, "floor quiet")]
    contenders = []
    try:
        for kind, period, binary, label in spans:
            contenders.append(Contender(args, label, kind, period, binary, False,
                                        make_env(env, scratch, services, notify), display=display.name))
        started_at = time.monotonic()
        log("a quiet spell between checks, every contender side by side ...")
        paused = next(c for c in contenders if c.label == "window paused")
        b.wait_until(lambda: b.alive(paused.client) and panel.has_item(paused.client.proc.pid), 60, "tray item")
        if not panel.click(paused.client.proc.pid, "暂停检查"):
            raise RuntimeError("the window's tray menu offered no 暂停检查")
        b.wait_until(lambda: panel.has(paused.client.proc.pid, "继续检查"), 10, "the paused window's menu")
        # Start-up's one-off work is over (Qt's pixmap cache, for one, drops the
        # first paint's pixmaps 30 s after them); the span starts 3 s after
        # every contender's first check of its period, a minute after its start.
        b.wait_until(lambda: time.monotonic() - started_at >= 62 and
                     all(c.probes() >= 1 for c in contenders if c is not paused), 120, "first checks")
        if paused.probes() != 0:
            raise RuntimeError("the paused window checked")
        time.sleep(3)
        first = {c.label: Reading(c.client, c.sim) for c in contenders}
        time.sleep(args.quiet_s)
        last = {c.label: Reading(c.client, c.sim) for c in contenders}
        results = {c.label: compare(first[c.label], last[c.label]) for c in contenders}
        # Paused, the window has nothing to wait for: a whole minute of it.
        time.sleep(max(0, args.paused_s - args.quiet_s))
        results["window paused"] = compare(first["window paused"], Reading(paused.client, paused.sim))
    finally:
        for c in contenders:
            c.close()
        panel.close()
        display.close()
    return results


def cold(args, env, scratch, services, notify):
    """The libcurl floor every second with one check a wake and with two back
    to back, side by side, and at 25 ms: what a check costs after a second's
    sleep, and what the same check costs right after another."""
    results = {}
    contenders = []
    try:
        for checks in (1, 2):
            contenders.append(Contender(args, f"floor 1 s x{checks}", "floor", 1000, None, False,
                                        make_env(env, scratch, services, notify), floor_checks=checks))
        log("the libcurl floor every second, one check a wake and two ...")
        results.update(side_by_side(contenders, 4, args.cold_checks, args.cold_checks * 1.5 + 60))
    finally:
        for c in contenders:
            c.close()
    c = Contender(args, "floor 25 ms", "floor", 25, None, False, make_env(env, scratch, services, notify))
    try:
        results.update(side_by_side([c], 20, args.fast_checks, 300))
    finally:
        c.close()
    return results


def cold_section(args, results):
    ms = lambda entry: entry["cpu_s"] / entry["checks"] * 1000
    one, two, fast = results["floor 1 s x1"], results["floor 1 s x2"], results["floor 25 ms"]
    pair = ms(two) * 2
    second = pair - ms(one)
    rows = [("one check a wake, every second", one["checks"], f"{ms(one):.3f} ms a check", ""),
            ("two checks a wake, every second", two["checks"], f"{pair:.3f} ms a wake",
             f"the second check: {second:.3f} ms"),
            ("one check every 25 ms", fast["checks"], f"{ms(fast):.3f} ms a check", "")]
    when = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime())
    return [COLD_HEADING, "",
            f"Produced by `./bench.sh --shipped` on {when}, load average (1, 5, 15 min) "
            f"{' '.join(f'{v:.2f}' for v in os.getloadavg())}. The libcurl floor (no Qt, blocking calls), online; "
            "the two at 1 s side by side, CPU from schedstat.", ""] + \
        table(("floor (libcurl)", "checks", "CPU", ""), rows) + \
        ["", f"The first check of a wake costs {ms(one) / second:.1f}x the one that follows it at once, which runs "
         f"the same instructions; at 25 ms a check costs {ms(fast) / second:.1f}x that second check.", ""]


def per_check(entry, key):
    return sum(t[key] for t in entry["threads"].values()) / entry["checks"] if entry["checks"] else float("nan")


def thread_list(entry, per):
    """name xN: voluntary+involuntary per check (or per minute)."""
    parts = []
    for name, t in sorted(entry["threads"].items(), key=lambda item: -(item[1]["vol"] + item[1]["invol"])):
        count = f" x{t['count']}" if t["count"] > 1 else ""
        parts.append(f"{name}{count} {t['vol'] / per:.1f}+{t['invol'] / per:.1f}")
    return ", ".join(parts)


def table(header, rows):
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    lines = ["| " + " | ".join(str(c).ljust(w) for c, w in zip(header, widths)) + " |",
             "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    return lines + ["| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |" for r in rows]


def shipped_section(args, results, load_start, minutes):
    verdict = lambda ok: "met" if ok else "NOT met"
    ms = lambda entry: entry["cpu_s"] / entry["checks"] * 1000
    wake = lambda entry: per_check(entry, "vol") + per_check(entry, "invol")
    rows = []
    s = results["shipped"]
    fast = {label: e for label, e in results.items() if " 25 ms " in label}
    for state in ("online", "offline"):
        for kind, period in (("headless", 1), ("qt-floor", 1), ("floor", 1), ("shell", 1), ("window", 5),
                             ("window-floor", 5), ("shell", 5)):
            e = s[f"{kind} {period} s {state}"]
            f = fast.get(f"{kind} 25 ms {state}")
            ratio = f" ({ms(e) / ms(f):.1f}x its 25 ms figure)" if f else ""
            share = f"{e['system_share'] * 100:.0f} %" if e["system_share"] is not None else "?"
            rows.append((state, f"{kind}, {period} s", e["checks"], f"{ms(e):.2f} ms{ratio}",
                         f"{wake(e):.1f}" if kind != "shell" else f"{wake(e):.1f} (sh only)",
                         f"{per_check(e, 'migr'):.2f}", share, thread_list(e, e["checks"])))
        for kind in ("headless", "qt-floor", "floor", "window", "window-floor"):
            e = fast[f"{kind} 25 ms {state}"]
            share = f"{e['system_share'] * 100:.0f} %" if e["system_share"] is not None else "?"
            rows.append((state, f"{kind}, 25 ms", e["checks"], f"{ms(e):.2f} ms", f"{wake(e):.1f}",
                         f"{per_check(e, 'migr'):.2f}", share, thread_list(e, e["checks"])))
    lines = table(("state", "contender, period", "checks", "CPU per check", "wakeups per check",
                   "migrations per check", "system share", "threads: voluntary+involuntary per check"), rows)
    goals = []
    for state in ("online", "offline"):
        for program, floor, period in (("headless", "qt-floor", "1 s"), ("window", "window-floor", "5 s"),
                                       ("window", "window-floor", "25 ms")):
            p = s[f"{program} {period} {state}"] if period != "25 ms" else fast[f"{program} 25 ms {state}"]
            q = s[f"{floor} {period} {state}"] if period != "25 ms" else fast[f"{floor} 25 ms {state}"]
            goals.append((state, f"{program}, {period}", "CPU <= 1.5x its floor",
                          f"{ms(p):.2f} ms against {ms(q):.2f} ms: {ms(p) / ms(q):.2f}x",
                          verdict(ms(p) <= 1.5 * ms(q))))
            if period != "25 ms":
                goals.append((state, f"{program}, {period}", "wakeups <= its floor's + 1 a check",
                              f"{wake(p):.1f} against {wake(q):.1f}", verdict(wake(p) <= wake(q) + 1)))
        shell = s[f"shell 1 s {state}"]
        h = s[f"headless 1 s {state}"]
        goals.append((state, "headless, 1 s", "reference: 1/50 of the shell loop, a goal at 25 ms",
                      f"shell/headless = {ms(shell) / ms(h):.1f}", ""))
    quiet_rows = []
    q = results["quiet"]
    woken = lambda t: t["vol"] + t["invol"]
    for label in ("headless quiet", "qt-floor quiet", "floor quiet", "window quiet", "window-floor quiet",
                  "window paused"):
        e = q[label]
        per_minute = e["span_s"] / 60
        total = sum(woken(t) for t in e["threads"].values())
        quiet_rows.append((label.replace(" quiet", ""), f"{e['span_s']:.0f} s", e["checks"],
                           f"{total / per_minute:.1f}", f"{e['cpu_s'] / per_minute * 1000:.2f} ms",
                           thread_list(e, per_minute)))
    for program, floor in (("headless quiet", "qt-floor quiet"), ("window quiet", "window-floor quiet"),
                           ("window paused", "window-floor quiet")):
        pe, fe = q[program], q[floor]
        # A thread wakes more than its floor's thread of that name (none: 0).
        more = [f"{n} {woken(t)} against {woken(fe['threads'][n]) if n in fe['threads'] else 0}"
                for n, t in sorted(pe["threads"].items())
                if woken(t) > (woken(fe["threads"][n]) if n in fe["threads"] else 0)]
        goals.append(("paused" if "paused" in program else "between checks", program.replace(" quiet", ""),
                      "no wakeup that its floor does not have",
                      f"threads that woke more than the floor's: {'; '.join(more) or 'none'}", verdict(not more)))
    notices = {label: e.get("notices", 0) for label, e in s.items()}
    when = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(time.time() - minutes * 60))
    text = [SHIPPED_HEADING, "",
            f"Produced by `./bench.sh --shipped`, started {when}, load average (1, 5, 15 min) at the start "
            f"{' '.join(f'{v:.2f}' for v in load_start)}, at the end {' '.join(f'{v:.2f}' for v in os.getloadavg())}; "
            f"the run took {minutes:.1f} minutes after the build ({results['shipped_minutes']:.1f} of them the "
            "side-by-side round). CPU: " + next((l.split(':', 1)[1].strip() for l in open('/proc/cpuinfo')
                                                   if l.startswith('model name')), '?') + ".", "",
            "### Goals", ""] + table(("state", "contender", "goal", "figure", ""), goals) + \
           ["", "### Per check", ""] + lines + \
           ["", f"### Between checks ({args.quiet_s} s with no check; paused: {args.paused_s} s; given per minute)",
            ""] + \
           table(("contender", "span", "checks", "wakeups a minute", "CPU a minute",
                  "threads: voluntary+involuntary a minute"), quiet_rows) + \
           ["", "Notes:", "",
            "- Shipped periods: `quorvik` as built for users (headless every second, the window every 5 s) "
            "and the floors and the shell loop at the same periods, every one with a simulator of its own, "
            "all fourteen (online and offline with a login) at once, each measured over the same span; they "
            "only wait between checks, and a slow spell of the machine falls on all of them alike. 25 ms: "
            "`quorvik-bench` and the floors one at a time, as the default benchmark runs them.",
            "- Threads: `main` is the program's main thread (its comm is the program's name), the others by "
            "their comm. "
            "CPU from the threads' run times (/proc/PID/task/*/schedstat) where they agree with /proc/PID/stat "
            "to within two clock ticks, else from /proc/PID/stat alone, in ticks of 10 ms (here: "
            + (", ".join(sorted(label for label, e in s.items() if not e["exact"])) or "none")
            + "; the shell loop's curl runs are children, which only /proc/PID/stat counts). Wakeups: voluntary and "
            "involuntary context switches of every thread (/proc/PID/task/*/status), names from comm; for "
            "the shell loop those of sh alone. Migrations: se.nr_migrations from /proc/PID/task/*/sched. "
            "System share: the part of user + system time (clock ticks of /proc/PID/stat) spent in the kernel.",
            "- Every contender has a runtime folder of its own (so none waits for another's lock), the stand-in "
            "NetworkManager and logind of tests/support as its system bus, and $NOTIFY_SOCKET set to a socket "
            "of this script; datagrams received there in the side-by-side round: "
            + ", ".join(f"{label} {count}" for label, count in sorted(notices.items()) if count) + ".",
            "- Between checks: `quorvik-background-minute` and `quorvik-window-minute` (the program with a "
            "minute's period) and the floors with a period of a minute, side by side, beside a stand-in panel "
            "(`quorvik-fake-tray-panel`: a StatusNotifierWatcher with a host on the session bus, so that the "
            "windows have their tray items); the span starts 3 s after every contender's first check of its "
            "period, a minute after the start, when start-up's one-off work is over (Qt's pixmap cache drops "
            "the first paint's pixmaps 30 s after it). Paused: a second `quorvik-window-minute` whose checking "
            "the panel paused from its tray menu (暂停检查) before its first check, measured from the same "
            "start for a minute; it must not have checked.", ""]
    return text


# ---------------------------------------------------------------- guard

def callgrind_totals(path):
    events, totals = None, None
    with open(path) as f:
        for line in f:
            if line.startswith("events:"):
                events = line.split()[1:]
            elif line.startswith("totals:") or (totals is None and line.startswith("summary:")):
                totals = [int(v) for v in line.split()[1:]]
    return dict(zip(events, totals))


def control(command, pid):
    subprocess.run(["callgrind_control", command, str(pid)], check=True, capture_output=True, timeout=300)


def callgrind_case(args, env, scratch, services, notify, kind, binary, period_ms, offline, warm_up, checks):
    out = Path(tempfile.mkdtemp(prefix="callgrind-", dir=scratch))
    wrapper = ["valgrind", "--tool=callgrind", "--cache-sim=yes", f"--callgrind-out-file={out}/cg.%p",
               "--dump-instr=no", "--trace-children=yes"]
    run_args = argparse.Namespace(**{**vars(args), "wrapper": wrapper})
    run_env = make_env(env, scratch, services, notify)
    if kind in ("window", "window-floor"):
        run_env = {**run_env, "QT_QPA_PLATFORM": "offscreen"}
    sim = b.Sim(args.sim, *(["--always-offline"] if offline else []))
    client = b.Client(kind, argparse.Namespace(**{**vars(run_args), "period_ms": period_ms, "bench_bin": binary}),
                      sim, run_env)
    try:
        b.wait_until(lambda: b.alive(client) and sim.state()["probes"] >= warm_up, 600, f"{kind} under callgrind")
        control("-z", client.proc.pid)
        first = sim.state()["probes"]
        b.wait_until(lambda: b.alive(client) and sim.state()["probes"] >= first + checks, 1200, f"{kind} checks")
        control("-d", client.proc.pid)
        last = sim.state()["probes"]
        dumps = sorted(glob.glob(f"{out}/cg.*.*"), key=os.path.getmtime)
        totals = callgrind_totals(dumps[-1])
        keep = os.environ.get("QUORVIK_GUARD_KEEP")
        if keep:
            # For callgrind_annotate: where the instructions of a check go.
            os.makedirs(keep, exist_ok=True)
            shutil.copy(dumps[-1], os.path.join(keep, f"{kind}-{period_ms}ms-{'offline' if offline else 'online'}.cg"))
    finally:
        client.stop()
        sim.close()
    return {k: v / (last - first) for k, v in totals.items()}, last - first


GUARD_CASES = [("headless", "bench_bin", 25), ("window", "bench_bin", 25), ("floor", None, 25),
               ("qt-floor", None, 25), ("window-floor", None, 25)]
COLD_CASES = [("headless", "quorvik", 1000), ("qt-floor", None, 1000), ("floor", None, 1000)]


def guard(args, env, scratch, services, notify):
    cases = []
    for offline in (False, True):
        for kind, binary, period in GUARD_CASES:
            cases.append((kind, binary, period, offline, 10, args.guard_checks))
    if args.record:
        for kind, binary, period in COLD_CASES:
            cases.append((kind, binary, period, False, 3, 20))
    results = {}

    def run(case):
        kind, binary, period, offline, warm, checks = case
        path = getattr(args, binary) if binary else None
        return case, callgrind_case(args, env, scratch, services, notify, kind, path, period, offline, warm, checks)

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for case, (figures, counted) in pool.map(run, cases):
            kind, _, period, offline, _, _ = case
            label = f"{kind}, {period} ms, {'offline with login' if offline else 'online'}"
            log(f"{label}: {figures['Ir'] / 1000:.1f}k instructions a check over {counted} checks")
            results[label] = (figures, counted)
    return results


GUARD_ROW = re.compile(r"^\| (?P<label>[a-z-]+, \d+ ms, [a-z ]+?) +\| +(?P<ir>[0-9.]+)k ")


def recorded_guard(path):
    figures, cpu = {}, None
    if not path.exists():
        return figures, cpu
    lines = path.read_text().split("\n")
    if GUARD_HEADING not in lines:
        return figures, cpu
    start = lines.index(GUARD_HEADING)
    for line in lines[start + 1:]:
        if line.startswith("## "):
            break
        if line.startswith("CPU of the recorded figures: "):
            cpu = line.split(": ", 1)[1].rstrip(".")
        m = GUARD_ROW.match(line)
        if m:
            figures[m["label"]] = float(m["ir"]) * 1000
    return figures, cpu


def cpu_model():
    return next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")


def guard_section(args, results):
    rows = []
    for label, (f, counted) in results.items():
        refs = f["Ir"] + f.get("Dr", 0) + f.get("Dw", 0)
        rows.append((label, f"{f['Ir'] / 1000:.1f}k", counted,
                     f"{f.get('I1mr', 0):.0f} / {f.get('D1mr', 0) + f.get('D1mw', 0):.0f}",
                     f"{f.get('ILmr', 0):.0f} / {f.get('DLmr', 0) + f.get('DLmw', 0):.0f}",
                     f"{(f.get('D1mr', 0) + f.get('D1mw', 0) + f.get('I1mr', 0)) / refs * 100:.2f} %"))
    when = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime())
    return [GUARD_HEADING, "",
            f"Recorded by `./bench.sh --guard --record` on {when}; `./bench.sh --guard` compares a new count "
            "with these and fails when the program's (headless or window) has grown by more than 10 %.", "",
            f"CPU of the recorded figures: {cpu_model()}.", ""] + \
        table(("contender, period, state", "instructions a check", "checks counted",
               "L1 misses a check (instr. / data)", "LL misses a check (instr. / data)", "L1 miss rate"), rows) + \
        ["", "Notes:", "",
         "- valgrind --tool=callgrind --cache-sim=yes (user space only; the simulated caches are those of this "
         "processor as valgrind reads them, and only this process uses them), counters zeroed after the warm-up "
         "checks and dumped after the counted ones with callgrind_control, divided by the simulator's probes in "
         "between. Every program in a runtime folder of its own, with the stand-in system bus and "
         "$NOTIFY_SOCKET set.",
         "- glibc and Qt choose code for the processor at run time: compare only figures of the same CPU model; "
         "on another, record anew (`./bench.sh --guard --record`).", ""]


def replace_section(path, heading, section, before="## Notes"):
    old = path.read_text().split("\n") if path.exists() else []
    if heading in old:
        start = old.index(heading)
        end = next((i for i in range(start + 1, len(old)) if old[i].startswith("## ")), len(old))
        old[start:end] = section
    else:
        at = old.index(before) if before in old else len(old)
        old[at:at] = section
    path.write_text("\n".join(old))


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["shipped", "guard"])
    for name in ("bench-bin", "quorvik", "sim", "shell-loop", "floor", "qt-floor", "window-floor",
                 "fake-system-services", "headless-minute", "window-minute", "tray-panel"):
        parser.add_argument(f"--{name}", type=Path, required=True)
    parser.add_argument("--out", type=Path, required=True)
    parser.add_argument("--checks", type=int, default=100, help="checks of the slowest contender, shipped")
    parser.add_argument("--fast-checks", type=int, default=400)
    parser.add_argument("--quiet-s", type=int, default=40)
    parser.add_argument("--paused-s", type=int, default=60)
    parser.add_argument("--guard-checks", type=int, default=100)
    parser.add_argument("--cold-checks", type=int, default=100)
    parser.add_argument("--only", choices=["cold"], help="with shipped: only the cold check")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--record", action="store_true", help="write the guard's figures instead of comparing")
    args = parser.parse_args()
    args.period_ms = 25
    # Counted here: a program's context switches, which this script's own
    # reading must not add to.
    b.IDLE_READERS = True
    started = time.monotonic()
    load_start = os.getloadavg()
    scratch = tempfile.mkdtemp(prefix="quorvik-periods-")
    env = prepare(args)
    services = b.FakeSystemServices(args.fake_system_services)
    notify = NotifyListener(os.path.join(scratch, "notify"))
    try:
        if args.mode == "shipped":
            if args.only != "cold":
                results = shipped(args, env, scratch, services, notify)
                section = shipped_section(args, results, load_start, (time.monotonic() - started) / 60)
                print("\n".join(section))
                replace_section(args.out, SHIPPED_HEADING, section)
            section = cold_section(args, cold(args, env, scratch, services, notify))
            print("\n".join(section))
            replace_section(args.out, COLD_HEADING, section)
            print(f"\nwritten to {args.out}; {(time.monotonic() - started) / 60:.1f} minutes")
            return 0
        recorded, recorded_cpu = recorded_guard(args.out)
        results = guard(args, env, scratch, services, notify)
        if args.record:
            section = guard_section(args, results)
            print("\n".join(section))
            replace_section(args.out, GUARD_HEADING, section)
            print(f"\nwritten to {args.out}")
            return 0
        if not recorded:
            print(f"no recorded figures in {args.out}: run ./bench.sh --guard --record first", file=sys.stderr)
            return 2
        if recorded_cpu != cpu_model():
            print(f"the figures were recorded on {recorded_cpu}, this is {cpu_model()}: record anew "
                  "(./bench.sh --guard --record) to compare like with like", file=sys.stderr)
            return 2
        failed = False
        for label, (figures, _) in results.items():
            old = recorded.get(label)
            if old is None:
                continue
            ratio = figures["Ir"] / old
            program = label.split(",")[0] in PROGRAM_KINDS
            bad = program and ratio > GUARD_LIMIT
            failed |= bad
            print(f"{label}: {figures['Ir'] / 1000:.1f}k against {old / 1000:.1f}k recorded ({ratio - 1:+.1%})"
                  + (" -- more than 10 % over" if bad else ""))
        print(f"the guard took {time.monotonic() - started:.0f} s after the build")
        return 1 if failed else 0
    finally:
        services.close()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
