#!/usr/bin/env python3
"""Quorvik against the shell loop, on loopback against quorvik-campus-sim.

Run through ./bench.sh, which builds the programs and starts this inside a
private D-Bus session with a throwaway keyring. Prints one table and writes
it, with a description of the machine, to bench/results.md.
"""
import argparse
import json
import os
import platform
import random
import re
import signal
import statistics
import subprocess
import threading
import time
import http.client
from pathlib import Path

CLOCK_TICK = os.sysconf("SC_CLK_TCK")
# When set, this script's reading threads run at SCHED_IDLE: a line or
# datagram that wakes one then never preempts the program that wrote it, so
# the program's context switches are its own (the shipped run counts them).
IDLE_READERS = False


def quit_process(proc):
    """Ends a helper that takes "quit" on its standard input (text mode): it is
    asked, given 5 s, then killed."""
    try:
        proc.stdin.write("quit\n")
        proc.stdin.flush()
        proc.wait(5)
    except Exception:
        proc.kill()
        proc.wait()


def reader_thread():
    """Called first in each thread that reads a contender's output."""
    if IDLE_READERS:
        os.sched_setscheduler(threading.get_native_id(), os.SCHED_IDLE, os.sched_param(0))
USER, PASSWORD = "student", "campus"


# ---------------------------------------------------------------- processes

def proc_cpu_seconds(pid):
    """user + system of the process and of its children that it has waited for."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # fields[0] is field 3 (state): utime, stime, cutime, cstime are 14..17
    return sum(int(fields[i]) for i in (11, 12, 13, 14)) / CLOCK_TICK


def threads_cpu(pid):
    """The run time of each live thread of the process, in nanoseconds, from
    /proc/PID/task/*/schedstat: exact, where /proc/PID/stat counts whole clock
    ticks. It misses threads that have ended and children."""
    times = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                times[tid] = int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return times


class CpuReading:
    """One reading of a process's CPU time, both ways."""

    def __init__(self, pid):
        self.threads = threads_cpu(pid)
        self.ticks_s = proc_cpu_seconds(pid)


def cpu_between(first, last):
    """CPU seconds between two readings: from the threads' own run times when
    no thread came or went and they agree with /proc/PID/stat to within its
    truncation (two clock ticks); otherwise (children, as the shell loop's
    curl runs, or threads that ended) from /proc/PID/stat alone."""
    by_ticks = last.ticks_s - first.ticks_s
    if first.threads.keys() == last.threads.keys():
        exact = sum(last.threads[t] - first.threads[t] for t in first.threads) / 1e9
        if abs(exact - by_ticks) <= 2 / CLOCK_TICK:
            return exact, True
    return by_ticks, False


def proc_status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return None


def smaps_rollup_kib(pid):
    """The process's totals from /proc/PID/smaps_rollup (Rss, Pss, Private_*, Anonymous, ...)."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            fields = line.split()
            if len(fields) == 3 and fields[2] == "kB":
                values[fields[0].rstrip(":")] = int(fields[1])
    return values


MAPPING_HEADER = re.compile(r"^[0-9a-f]+-[0-9a-f]+ ")


def largest_mappings(pid, count=8):
    """The `count` largest mapped objects by resident size: [(name, rss KiB, anonymous KiB)]."""
    totals = {}
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            if MAPPING_HEADER.match(line):
                fields = line.split(maxsplit=5)
                name = os.path.basename(fields[5].strip()) if len(fields) > 5 else "[anonymous]"
                totals.setdefault(name, [0, 0])
            elif line.startswith("Rss:"):
                totals[name][0] += int(line.split()[1])
            elif line.startswith("Anonymous:"):
                totals[name][1] += int(line.split()[1])
    ranked = sorted(totals.items(), key=lambda item: item[1][0], reverse=True)
    return [(n, rss, anon) for n, (rss, anon) in ranked[:count]]


class Sim:
    """One quorvik-campus-sim; its log goes nowhere."""

    def __init__(self, path, *args):
        self.proc = subprocess.Popen([path, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        for line in self.proc.stdout:
            line = line.strip()
            if line.startswith("gateway "):
                self.gateway = line.split()[1]
            elif line.startswith("probe "):
                self.probe = line.split()[1]
            elif line == "ready":
                break
        host, port = self.gateway.split(":")
        self.host, self.port = host, int(port)

    def get(self, path):
        conn = http.client.HTTPConnection(self.host, self.port, timeout=5)
        conn.request("GET", path)
        body = conn.getresponse().read()
        conn.close()
        return body

    def state(self):
        return json.loads(self.get("/control/state"))

    def drop(self):
        self.get("/control/drop")

    def close(self):
        quit_process(self.proc)


class Client:
    """One of the contenders, running against a simulator."""

    def __init__(self, kind, args, sim, env):
        self.kind = kind
        if kind == "shell":
            cmd = ["sh", str(args.shell_loop), sim.gateway, sim.probe, USER, PASSWORD,
                   f"{args.period_ms / 1000:.3f}"]
        elif kind in ("floor", "qt-floor", "window-floor"):
            program = {"floor": args.floor, "qt-floor": args.qt_floor, "window-floor": args.window_floor}[kind]
            cmd = [str(program), sim.gateway, sim.probe, USER, PASSWORD, str(args.period_ms)]
            if kind == "floor" and getattr(args, "floor_checks", 1) > 1:
                cmd.append(str(args.floor_checks))
        else:
            cmd = [str(args.bench_bin), "--gateway", sim.gateway, "--probe-host", sim.probe]
            if kind == "headless":
                cmd.insert(1, "--background")
        cmd = list(getattr(args, "wrapper", None) or []) + cmd
        self.start_ns = time.monotonic_ns()
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self.first_line_ns = None
        self.last_line_ns = None
        self.first_paint_ns = None
        self.lines = 0
        self.errors = []
        threading.Thread(target=self._drain_stdout, daemon=True).start()
        threading.Thread(target=self._drain_stderr, daemon=True).start()

    def _drain_stdout(self):
        reader_thread()
        for _ in self.proc.stdout:
            self.last_line_ns = time.monotonic_ns()
            if self.first_line_ns is None:
                self.first_line_ns = self.last_line_ns
            self.lines += 1

    def _drain_stderr(self):
        reader_thread()
        for raw in self.proc.stderr:
            line = raw.decode("utf-8", "replace").strip()
            if line.startswith("bench: first paint at "):
                self.first_paint_ns = int(line.split()[4])
            elif len(self.errors) < 20:
                self.errors.append(line)

    def stop(self):
        """Stops the contender; gives its resource usage (children included) unless it had already ended."""
        if self.proc.returncode is not None:
            return None
        if self.kind == "headless":
            self.proc.stdin.write(b'{"method":"stopService","args":{}}\n')
            self.proc.stdin.flush()
        else:
            self.proc.send_signal(signal.SIGTERM)
        deadline = time.monotonic() + 5
        while True:
            pid, status, usage = os.wait4(self.proc.pid, os.WNOHANG)
            if pid:
                self.proc.returncode = os.waitstatus_to_exitcode(status)
                return usage
            if time.monotonic() > deadline:
                self.proc.kill()
                deadline += 5
            time.sleep(0.01)


class FakeSystemServices:
    """The stand-in NetworkManager and logind (tests/support) on a bus of their own."""

    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.address = self.proc.stdout.readline().split()[1]
        self.subscribed = 0
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for line in self.proc.stdout:
            if line.startswith("subscribed "):
                self.subscribed = int(line.split()[1])

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def close(self):
        quit_process(self.proc)


def event_latency(args, env, kind, events):
    """ms from a wake or network-up signal to the check it starts, with a check
    period of a minute: for the headless mode to its "updateCounters" line, for
    the window to the probe's arrival at the simulator (polled every 2 ms)."""
    sim = Sim(args.sim)
    services = FakeSystemServices(args.fake_system_services)
    env = {**env, "DBUS_SYSTEM_BUS_ADDRESS": services.address}
    binary = args.headless_minute if kind == "headless" else args.window_minute
    client = Client(kind, argparse.Namespace(**{**vars(args), "bench_bin": binary}), sim, env)
    latencies = []
    try:
        wait_until(lambda: alive(client) and services.subscribed >= 1, 30, f"{kind} subscription")
        checks = (lambda: client.lines) if kind == "headless" else (lambda: sim.state()["probes"])
        # The check loop starts once the account is open, which nothing shows:
        # wake the program until its first check, which is not measured.
        deadline = time.monotonic() + 30
        while checks() == 0:
            if not alive(client) or time.monotonic() > deadline:
                raise RuntimeError(f"{kind}: no check after a wake")
            services.send("wake")
            time.sleep(1.3)
        time.sleep(1.3)
        for i in range(events):
            before = checks()
            sent = time.monotonic_ns()
            services.send("wake" if i % 2 else "state 70")
            if kind == "headless":
                wait_until(lambda: alive(client) and client.lines > before, 30, f"{kind} check")
                latencies.append((client.last_line_ns - sent) / 1e6)
            else:
                while alive(client) and checks() <= before:
                    time.sleep(0.002)
                latencies.append((time.monotonic_ns() - sent) / 1e6)
            time.sleep(1.3)  # past the quiet interval after a check
    finally:
        client.stop()
        services.close()
        sim.close()
    return latencies


EVENTS_HEADING = "## Check on a wake or network-up signal"
EVENTS_NOTE = ("Each signal (alternately NetworkManager's StateChanged(70) and logind's PrepareForSleep(false), from "
               "the stand-in services of tests/support on a private bus given as the system bus) comes 1.3 s after "
               "the last check, past the quiet interval; the programs check every minute, so every check measured "
               "is the signal's. Headless: to its \"updateCounters\" line (the check's end); window: to the "
               "probe's arrival at the simulator (the check's start, polled every 2 ms).")


def event_latency_row(kind, values):
    values = sorted(values)
    over = sum(1 for v in values if v > 200)
    return ("check after a wake or network-up signal", kind,
            f"median {statistics.median(values):.1f}, max {values[-1]:.1f} ms ({len(values)} signals)",
            f"every one <= 200 ms ({over} over)", "met" if over == 0 else "NOT met")


def wait_until(predicate, limit_s, what):
    deadline = time.monotonic() + limit_s
    while not predicate():
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.02)


def alive(client):
    if client.proc.poll() is not None:
        raise RuntimeError(f"{client.kind} ended early (exit {client.proc.returncode}): {client.errors[-5:]}")
    return True


# ---------------------------------------------------------------- measures

def cpu_per_check(args, env, kind, offline, checks):
    """CPU seconds per check over `checks` probes, after a warm-up of 20, and the
    process's own peak RSS (VmHWM) at the end. (The rusage of a child of this
    script cannot tell: its ru_maxrss starts at this script's own size, since
    the child was forked from it before its exec.)"""
    sim = Sim(args.sim, *(["--always-offline"] if offline else []))
    client = Client(kind, args, sim, env)
    try:
        wait_until(lambda: alive(client) and sim.state()["probes"] >= 20, 60, f"{kind} warm-up")
        first = sim.state()["probes"]
        cpu0 = CpuReading(client.proc.pid)
        wait_until(lambda: alive(client) and sim.state()["probes"] >= first + checks, 600, f"{kind} checks")
        cpu1 = CpuReading(client.proc.pid)
        last = sim.state()["probes"]
        state = sim.state()
        peak = proc_status_kib(client.proc.pid, "VmHWM")
    finally:
        client.stop()
        sim.close()
    if offline and state["loginsOk"] < checks:
        raise RuntimeError(f"{kind}: only {state['loginsOk']} logins for {checks} offline checks")
    seconds, exact = cpu_between(cpu0, cpu1)
    return seconds / (last - first), peak, exact


def curl_peak_kib(args):
    """Peak RSS of the shell loop's curl runs, each under GNU time (which forks
    it from its own small process): an offline probe with its redirect and a login."""
    sim = Sim(args.sim, "--always-offline")
    try:
        probe = ["curl", "-s", "-L", "--max-redirs", "5", "-m", "1", "--noproxy", "*",
                 "-H", "Cache-Control: no-cache", f"http://{sim.probe}/connecttest.txt"]
        login = ["curl", "-s", "-m", "2", "--noproxy", "*", "-H", "User-Agent: curl/7.88.1", "-H", "Accept: */*",
                 "-H", "Connection: close",
                 f"http://{sim.gateway}/brevalt/login?callback=bv1003&DDDDD={USER}&upass={PASSWORD}"
                 "&0MKKey=480917&R1=0&R3=0&R6=0&para=00&v6ip=&v=3196"]
        peaks = []
        for command in (probe, login):
            run = subprocess.run(["/usr/bin/time", "-f", "%M", *command], capture_output=True, text=True,
                                 timeout=30)
            peaks.append(int(run.stderr.strip().splitlines()[-1]))
    finally:
        sim.close()
    return max(peaks)


def memory_run(args, env, kind, checks):
    """Peak RSS over `checks` checks, the growth from the first to the last tenth,
    and at the end the breakdown of /proc/PID/smaps_rollup and the largest mappings."""
    sim = Sim(args.sim, "--drop-every", "1")
    client = Client(kind, args, sim, env)
    samples = []  # (checks so far, VmRSS KiB, RssAnon KiB)
    peak = None
    try:
        wait_until(lambda: alive(client) and sim.state()["probes"] >= 1, 60, f"{kind} first check")
        while True:
            alive(client)
            done = sim.state()["probes"]
            rss = proc_status_kib(client.proc.pid, "VmRSS")
            anon = proc_status_kib(client.proc.pid, "RssAnon")
            samples.append((done, rss, anon))
            if done >= checks:
                break
            time.sleep(0.1)
        peak = proc_status_kib(client.proc.pid, "VmHWM")
        rollup = smaps_rollup_kib(client.proc.pid)
        mappings = largest_mappings(client.proc.pid)
        exe = os.path.basename(os.readlink(f"/proc/{client.proc.pid}/exe"))
    finally:
        client.stop()
        sim.close()
    total = samples[-1][0]
    first = [r for c, r, _ in samples if c <= total * 0.1]
    last = [r for c, r, _ in samples if c >= total * 0.9]
    growth = statistics.mean(last) - statistics.mean(first)
    noise = max(statistics.pstdev(first) if len(first) > 1 else 0, statistics.pstdev(last) if len(last) > 1 else 0)
    first_anon = [a for c, _, a in samples if c <= total * 0.1]
    last_anon = [a for c, _, a in samples if c >= total * 0.9]
    return {"peak_kib": peak, "growth_kib": growth, "noise_kib": noise, "checks": total,
            "first_kib": statistics.mean(first), "last_kib": statistics.mean(last),
            "peak_anon_kib": max(a for _, _, a in samples),
            "anon_growth_kib": statistics.mean(last_anon) - statistics.mean(first_anon),
            "rollup": rollup, "mappings": mappings, "exe": exe}


def round_trips_ms(sim):
    """Loopback round trips of one offline probe (with its redirect) and one login."""
    def timed(host, port, path):
        start = time.perf_counter()
        conn = http.client.HTTPConnection(host, port, timeout=5)
        conn.request("GET", path)
        conn.getresponse().read()
        conn.close()
        return (time.perf_counter() - start) * 1000
    phost, pport = sim.probe.split(":")
    login = (f"/brevalt/login?callback=bv1003&DDDDD={USER}&upass={PASSWORD}"
             "&0MKKey=480917&R1=0&R3=0&R6=0&para=00&v6ip=&v=3196")
    probes, logins = [], []
    for _ in range(20):
        sim.drop()
        probes.append(timed(phost, int(pport), "/connecttest.txt") + timed(sim.host, sim.port, "/"))
        logins.append(timed(sim.host, sim.port, login))
    return statistics.median(probes), statistics.median(logins)


def reconnect_latency(args, env, kind, drops):
    sim = Sim(args.sim)
    client = Client(kind, args, sim, env)
    period = args.period_ms / 1000
    try:
        wait_until(lambda: alive(client) and sim.state()["loggedIn"], 60, f"{kind} first login")
        for _ in range(drops):
            time.sleep(period * random.uniform(1.0, 4.0))  # a random moment within the period
            before = sim.state()["loginsOk"]
            sim.drop()
            wait_until(lambda: alive(client) and sim.state()["loginsOk"] > before, 30, f"{kind} reconnect")
        latencies = sim.state()["reconnectLatenciesMs"][-drops:]
    finally:
        client.stop()
        sim.close()
    return latencies


def startup(args, env, kind, runs):
    """ms from process start to the first painted window, or to the first check."""
    times = []
    for _ in range(runs):
        sim = Sim(args.sim)
        client = Client(kind, args, sim, env) if kind != "shipped-headless" else None
        if client is None:
            client = Client("headless", argparse.Namespace(**{**vars(args), "bench_bin": args.quorvik}), sim, env)
        try:
            if kind == "window":
                wait_until(lambda: alive(client) and client.first_paint_ns, 30, "first paint")
                times.append((client.first_paint_ns - client.start_ns) / 1e6)
            else:
                wait_until(lambda: alive(client) and client.first_line_ns, 30, "first check")
                times.append((client.first_line_ns - client.start_ns) / 1e6)
        finally:
            client.stop()
            sim.close()
    return statistics.median(times), min(times), max(times)


# ---------------------------------------------------------------- report

def machine_description(args, load_at_start):
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
    mem = next((l.split()[1] for l in open("/proc/meminfo") if l.startswith("MemTotal")), "0")
    qt = subprocess.run(["sh", "-c", "dpkg-query -W -f='${Version}' libqt6core6 2>/dev/null"],
                        capture_output=True, text=True).stdout or "?"
    curl = subprocess.run(["curl", "--version"], capture_output=True, text=True).stdout.split("\n")[0]
    return [
        f"date: {time.strftime('%Y-%m-%d %H:%M:%S %Z')}",
        f"kernel: {platform.system()} {platform.release()} ({platform.machine()})",
        f"CPU: {cpu}, {os.cpu_count()} logical cores; memory {int(mem) // 1024} MiB",
        f"load average (1, 5, 15 min) at start: {' '.join(f'{x:.2f}' for x in load_at_start)}; "
        f"at the end: {' '.join(f'{x:.2f}' for x in os.getloadavg())}",
        f"Qt {qt}; {curl}; shell: /bin/sh -> {os.path.realpath('/bin/sh')}",
        f"build: {args.build_type}; benchmark period {args.period_ms} ms (shipped: window 5 s, headless 1 s)",
    ]


# The sections that other runs write (./bench.sh --guard, --shipped) and
# their reading: a run of the benchmarks keeps them as they are.
KEPT_HEADINGS = ("## Instructions per check (callgrind)", "## At the shipped periods",
                 "## A check after a sleep and one right after it", "## Reading of the shipped periods and the guard")


def kept_sections(path):
    if not path.exists():
        return []
    lines = path.read_text().split("\n")
    kept = []
    for heading in KEPT_HEADINGS:
        if heading in lines:
            start = lines.index(heading)
            end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
            kept += lines[start:end]
    return kept


def fmt_ms(seconds):
    return f"{seconds * 1000:.2f} ms"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench-bin", type=Path, required=True)
    parser.add_argument("--quorvik", type=Path, required=True)
    parser.add_argument("--sim", type=Path, required=True)
    parser.add_argument("--shell-loop", type=Path, required=True)
    parser.add_argument("--floor", type=Path, required=True)
    parser.add_argument("--qt-floor", type=Path, required=True)
    parser.add_argument("--window-floor", type=Path, required=True)
    parser.add_argument("--old-figures", type=Path,
                        help="earlier results, copied below the new ones as they are")
    parser.add_argument("--period-ms", type=int, required=True)
    parser.add_argument("--build-type", default="?")
    parser.add_argument("--out", type=Path, required=True)
    parser.add_argument("--cpu-checks", type=int, default=400)
    parser.add_argument("--cpu-rounds", type=int, default=3,
                        help="rounds of the CPU cases, every contender once a round; the median counts")
    parser.add_argument("--memory-checks", type=int, default=2000)
    parser.add_argument("--drops", type=int, default=60)
    parser.add_argument("--startups", type=int, default=10)
    parser.add_argument("--fake-system-services", type=Path, required=True)
    parser.add_argument("--headless-minute", type=Path, required=True)
    parser.add_argument("--window-minute", type=Path, required=True)
    parser.add_argument("--events", type=int, default=20)
    parser.add_argument("--only", choices=["event-latency"],
                        help="run this case alone and put its section into --out in place of the old one")
    args = parser.parse_args()
    load_at_start = os.getloadavg()
    random.seed(args.period_ms)

    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    config = Path(env["XDG_CONFIG_HOME"]) / "Quorvik"
    config.mkdir(parents=True, exist_ok=True)
    # A plain entry, moved into the keyring by the first start.
    (config / "Quorvik.ini").write_text(f"[General]\nusername={USER}\npassword={PASSWORD}\n")
    window_env = {**env, "QT_QPA_PLATFORM": "offscreen"}
    envs = {"headless": env, "window": window_env, "shell": env, "floor": env, "qt-floor": env,
            "window-floor": window_env}
    kinds = ["headless", "window", "shell"]
    # The program, the shell loop and the floors run one after the other, in one run.
    cpu_kinds = kinds + ["floor", "qt-floor", "window-floor"]
    log = lambda text: print(text, flush=True)

    # One start moves the password; it also warms the file cache.
    startup(args, env, "headless", 1)
    if "password" in (config / "Quorvik.ini").read_text():
        raise RuntimeError("the password was not moved into the keyring")

    def events_section():
        load = os.getloadavg()
        rows = []
        for kind in ("headless", "window"):
            log(f"check after a system event, {args.events} signals, {kind} ...")
            rows.append(event_latency_row(kind, event_latency(args, envs[kind], kind, args.events)))
        header = ("measure", "contender", "figure", "goal", "")
        widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(5)]
        table = ["| " + " | ".join(str(c).ljust(w) for c, w in zip(header, widths)) + " |",
                 "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
        table += ["| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |" for r in rows]
        when = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime())
        return [EVENTS_HEADING, "", f"Started {when}, load average (1, 5, 15 min) "
                f"{' '.join(f'{v:.2f}' for v in load)}; build: {args.build_type}.", ""] + table + \
               ["", EVENTS_NOTE, ""]

    if args.only == "event-latency":
        section = events_section()
        print("\n".join(section))
        old = args.out.read_text().split("\n") if args.out.exists() else []
        if EVENTS_HEADING in old:
            start = old.index(EVENTS_HEADING)
            end = next((i for i in range(start + 1, len(old)) if old[i].startswith("## ")), len(old))
            old[start:end] = section
        else:
            at = old.index("## Notes") if "## Notes" in old else len(old)
            old[at:at] = section
        args.out.write_text("\n".join(old))
        print(f"\nwritten to {args.out}")
        return

    # The contenders take turns, round after round, so that a slow spell of
    # the machine falls on all of them; each one's figure is its median.
    runs = {}
    for offline in (False, True):
        for round_number in range(1, args.cpu_rounds + 1):
            for kind in cpu_kinds:
                log(f"CPU per check, {kind}, {'offline with login' if offline else 'online'}, "
                    f"round {round_number} of {args.cpu_rounds} ...")
                runs.setdefault((kind, offline), []).append(
                    cpu_per_check(args, envs[kind], kind, offline, args.cpu_checks))
    cpu = {key: (statistics.median(v for v, _, _ in values), max((p or 0) for _, p, _ in values) or None)
           for key, values in runs.items()}
    cpu_spread = {key: (min(v for v, _, _ in values), max(v for v, _, _ in values))
                  for key, values in runs.items()}
    # Which contenders every round could count exactly (see cpu_between).
    cpu_exact = sorted({kind for (kind, _), values in runs.items() if all(e for _, _, e in values)})
    cpu_by_ticks = sorted({kind for (kind, _), values in runs.items()} - set(cpu_exact))
    memory = {}
    for kind in ("headless", "window"):
        log(f"memory over {args.memory_checks} checks, {kind} ...")
        memory[kind] = memory_run(args, envs[kind], kind, args.memory_checks)
    curl_peak = curl_peak_kib(args)
    sim = Sim(args.sim)
    rtt_probe, rtt_login = round_trips_ms(sim)
    sim.close()
    bound = args.period_ms + rtt_probe + rtt_login + 20
    latency = {}
    for kind in kinds:
        log(f"reconnect latency over {args.drops} drops, {kind} ...")
        latency[kind] = reconnect_latency(args, envs[kind], kind, args.drops)
    events = events_section()
    log("start-up ...")
    start = {
        "window": startup(args, window_env, "window", args.startups),
        "headless": startup(args, env, "headless", args.startups),
        "shipped-headless": startup(args, env, "shipped-headless", args.startups),
    }

    rows = []
    verdict = lambda ok: "met" if ok else "NOT met"
    for offline in (False, True):
        shell = cpu[("shell", offline)][0]
        floor = cpu[("floor", offline)][0]
        label = "offline, with login" if offline else "online"
        # The headless mode's goals are 1/50 of the shell loop and 1.5x the
        # Qt floor; the window's is 1.5x the window floor.
        qt_floor = cpu[("qt-floor", offline)][0]
        window_floor = cpu[("window-floor", offline)][0]
        value = cpu[("headless", offline)][0]
        rows.append((f"CPU per check, {label}", "headless", fmt_ms(value),
                     f"<= 1/50 of shell ({fmt_ms(shell / 50)}); shell/program = {shell / value:.1f}",
                     verdict(value <= shell / 50)))
        rows.append((f"CPU per check, {label}", "headless", fmt_ms(value),
                     f"<= 1.5x Qt floor ({fmt_ms(qt_floor * 1.5)}); program/Qt floor = {value / qt_floor:.2f}",
                     verdict(value <= qt_floor * 1.5)))
        value = cpu[("window", offline)][0]
        rows.append((f"CPU per check, {label}", "window", fmt_ms(value),
                     f"<= 1.5x window floor ({fmt_ms(window_floor * 1.5)}); "
                     f"program/window floor = {value / window_floor:.2f}", verdict(value <= window_floor * 1.5)))
        rows.append((f"CPU per check, {label}", "shell loop", fmt_ms(shell), "baseline", ""))
        rows.append((f"CPU per check, {label}", "floor (libcurl)", fmt_ms(floor), "baseline", ""))
        rows.append((f"CPU per check, {label}", "window floor", fmt_ms(window_floor), "baseline", ""))
        rows.append((f"CPU per check, {label}", "Qt floor", fmt_ms(qt_floor),
                     f"reference; Qt floor/floor = {qt_floor / floor:.2f}, shell/Qt floor = {shell / qt_floor:.1f}, "
                     f"headless/Qt floor = {cpu[('headless', offline)][0] / qt_floor:.2f}", ""))
        for kind in cpu_kinds:
            low, high = cpu_spread[(kind, offline)]
            rows.append((f"CPU per check, {label}, range of the rounds", kind,
                         f"{fmt_ms(low)} to {fmt_ms(high)}", f"median of {args.cpu_rounds} above", ""))
    for kind, limit in (("headless", 24), ("window", 45.4 + 5)):
        m = memory[kind]
        rows.append(("peak RSS (VmHWM)", kind, f"{m['peak_kib'] / 1024:.1f} MiB",
                     f"<= {limit:.1f} MiB, over {m['checks']} checks", verdict(m["peak_kib"] <= limit * 1024)))
        tolerance = max(2 * m["noise_kib"], 128)
        rows.append(("RSS growth, first -> last 10 %", kind,
                     f"{m['growth_kib']:+.0f} KiB ({m['first_kib'] / 1024:.1f} -> {m['last_kib'] / 1024:.1f} MiB)",
                     f"0 within noise (+-{tolerance:.0f} KiB)", verdict(abs(m["growth_kib"]) <= tolerance)))
        r = m["rollup"]
        private = r.get("Private_Clean", 0) + r.get("Private_Dirty", 0)
        rows.append(("smaps_rollup at the end", kind,
                     f"RSS {r['Rss'] / 1024:.1f}, PSS {r['Pss'] / 1024:.1f}, private {private / 1024:.1f}, "
                     f"anonymous {r['Anonymous'] / 1024:.1f} MiB", f"process: {m['exe']}", ""))
        anon_goal = 3 * 1024 if kind == "headless" else None
        rows.append(("anonymous memory (RssAnon), peak", kind,
                     f"{m['peak_anon_kib'] / 1024:.2f} MiB (growth {m['anon_growth_kib']:+.0f} KiB)",
                     "<= 3 MiB" if anon_goal else "no figure set",
                     verdict(m["peak_anon_kib"] <= anon_goal) if anon_goal else ""))
    sh_peak = max(cpu[("shell", False)][1] or 0, cpu[("shell", True)][1] or 0)
    shell_peak = max(sh_peak, curl_peak)
    rows.append(("peak RSS (VmHWM)", "shell loop", f"{shell_peak / 1024:.1f} MiB",
                 f"largest of sh ({sh_peak / 1024:.1f}) and each curl ({curl_peak / 1024:.1f})", ""))
    floor_peak = max(cpu[("floor", False)][1] or 0, cpu[("floor", True)][1] or 0)
    rows.append(("peak RSS (VmHWM)", "floor (libcurl)", f"{floor_peak / 1024:.1f} MiB", "no figure set", ""))
    qt_floor_peak = max(cpu[("qt-floor", False)][1] or 0, cpu[("qt-floor", True)][1] or 0)
    rows.append(("peak RSS (VmHWM)", "Qt floor", f"{qt_floor_peak / 1024:.1f} MiB", "no figure set", ""))
    for kind in kinds:
        values = sorted(latency[kind])
        over = sum(1 for v in values if v > bound)
        rows.append(("reconnect latency", kind if kind != "shell" else "shell loop",
                     f"median {statistics.median(values):.1f}, p95 {values[int(len(values) * 0.95) - 1]:.1f}, "
                     f"max {values[-1]:.1f} ms ({len(values)} drops)",
                     f"every one <= {bound:.1f} ms ({over} over)", verdict(over == 0) if kind != "shell" else ""))
    med, lo, hi = start["window"]
    rows.append(("start-up to first painted window", "window", f"median {med:.0f} ms ({lo:.0f}-{hi:.0f})",
                 "no figure set", ""))
    med, lo, hi = start["headless"]
    rows.append(("start-up to first check", "headless", f"median {med:.0f} ms ({lo:.0f}-{hi:.0f})",
                 f"no figure set; includes one {args.period_ms} ms period", ""))
    med, lo, hi = start["shipped-headless"]
    rows.append(("start-up to first check", "headless, shipped quorvik", f"median {med:.0f} ms ({lo:.0f}-{hi:.0f})",
                 "no figure set; includes one 1 s period", ""))

    header = ("measure", "contender", "figure", "goal", "")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(5)]
    table = ["| " + " | ".join(str(c).ljust(w) for c, w in zip(header, widths)) + " |",
             "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    table += ["| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |" for r in rows]
    notes = [
        f"Round trips on loopback (median of 20): offline probe with its redirect {rtt_probe:.2f} ms, "
        f"login {rtt_login:.2f} ms; reconnect bound = period {args.period_ms} ms + both + 20 ms.",
        f"CPU: over {args.cpu_checks} checks after 20 warm-up checks, counted by the simulator's probe "
        "requests. Counted exactly, from the run time of the process's threads (/proc/PID/task/*/schedstat, "
        "nanoseconds), where no thread came or went and that agrees with /proc/PID/stat to within two clock "
        f"ticks: {', '.join(cpu_exact) or 'none'}. Otherwise user + system from /proc/PID/stat, children "
        f"included, in clock ticks of {1000 // CLOCK_TICK} ms: {', '.join(cpu_by_ticks) or 'none'}. "
        f"{args.cpu_rounds} rounds, each contender once a round in turn; the figure is the median of its "
        "rounds, the ratios are of the medians.",
        f"Memory: VmRSS and RssAnon sampled every 100 ms over {args.memory_checks} checks with a session drop "
        "every second; noise is the larger standard deviation of the samples in the first or the last tenth. "
        "RSS, PSS, private (clean + dirty) and anonymous memory from /proc/PID/smaps_rollup after the last check.",
        "Peak RSS of the shell loop and the floor: VmHWM of the process (sh, the floor) at the end of its CPU "
        "run, and for curl GNU time's figure of one offline probe and one login. (Earlier runs took the rusage "
        "of this script's child, which starts at this script's own size: 22 MiB whatever the child.)",
        "Floor: bench/floor, plain libcurl without Qt, the probe's request (and when offline its redirect and "
        "the login) on a fresh handle and connection each, the same period, blocking calls.",
        "Qt floor: bench/floor/qt-floor.cpp, the least a Qt program with the headless mode's duties does: the "
        "same event loop (Qt's GLib dispatcher), the program's libcurl multi driver and transfer options, the "
        "same requests, and after each check the outcome file when the counts changed, a status datagram to "
        "$NOTIFY_SOCKET where that is set, a time stamp and one message line of the program's size to "
        "standard output, which this script reads as it reads the program's. No coroutines, request or reply "
        "objects or log. The figure shows what of the program's CPU the loop, "
        "libcurl and the line take and what its own check path adds; it is the headless mode's goal.",
        "Window floor: bench/floor/window-floor.cpp, the Qt floor's check and outcome file in a shown Qt Widgets "
        "window that repaints one count line after each check (and sets the tray icon's tooltip where there is "
        "a tray), and tells the desktop's notification service of a check that restored the session, in one "
        "call; the window's goal.",
    ]
    for kind in ("headless", "window"):
        listed = ", ".join(f"{name} {rss / 1024:.1f}" + (f" ({anon / 1024:.1f} anonymous)" if anon >= 64 else "")
                           for name, rss, anon in memory[kind]["mappings"])
        notes.append(f"Largest mappings of the {kind} process by RSS (MiB, /proc/PID/smaps): {listed}.")
    print()
    print("\n".join(table))
    print()
    print("\n".join(notes))
    text = ["# Benchmark results", "", "Produced by `./bench.sh`; everything ran on loopback.", "",
            "## Machine", ""] + [f"- {l}" for l in machine_description(args, load_at_start)] + \
           ["", "## Figures", ""] + table + [""] + events + kept_sections(args.out) + \
           ["## Notes", ""] + [f"- {n}" for n in notes] + [""]
    if args.old_figures and args.old_figures.exists():
        text += [args.old_figures.read_text().rstrip("\n"), ""]
    args.out.write_text("\n".join(text))
    print(f"\nwritten to {args.out}")


if __name__ == "__main__":
    main()
