#!/usr/bin/env python3
"""The shipped alert rules on the metrics the guest's runs wrote: promtool
checks what node_exporter served, then runs the rules on a minute's
scrapes of a good run's textfile, from ten minutes on a failed run's, as
a failed run that lasts (no run after it). After the good run no alert
fires; the failed run raises the failed-run alert once its wait is over,
and never the no-reading one besides; from 35 minutes on, the silent one.

Usage: alerts_from_guest.py SHARE RULES   (SHARE holds served.prom,
good.prom and failed.prom)
"""
import os
import subprocess
import sys
import tempfile

share, rules = sys.argv[1], os.path.realpath(sys.argv[2])
failures = 0


def check(name, ok, detail=""):
    global failures
    print(("ok: " if ok else "FAIL: ") + name + ("" if ok else f": {detail}"))
    failures += 0 if ok else 1


def samples(path):
    """The metric lines of a textfile: name with labels -> value."""
    out = {}
    with open(path) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, value = line.rsplit(" ", 1)
                out[name] = float(value)
    return out


# Our series as node_exporter served them (its own are its business).
with open(os.path.join(share, "served.prom")) as f:
    ours = "".join(l for l in f if l.split(" ")[0].startswith("qv_rs_")
                   or (l.startswith("# ") and l.split(" ")[2:3] and l.split(" ")[2].startswith("qv_rs_")))
r = subprocess.run(["promtool", "check", "metrics"], input=ours, capture_output=True, text=True)
check("promtool check metrics on the qv_rs series node_exporter served",
      r.returncode == 0 and "qv_rs_temperature_celsius" in ours, r.stdout + r.stderr + ours)
good, failed = samples(os.path.join(share, "good.prom")), samples(os.path.join(share, "failed.prom"))
# The rules' clock starts at 0: the good run's end is made time 0.
zero = good["qv_rs_last_run_timestamp_seconds"]
series = []
for name in sorted(set(good) | set(failed)):
    values = []
    for s in (good, failed):
        v = s.get(name)
        if v is not None and name.endswith("_timestamp_seconds"):
            v = v - zero + (600 if s is failed and name.startswith("qv_rs_last_run") else 0)
        # ten minutes of the good run's scrapes, then thirty of the failed one's
        values.append(f"{'_' if v is None else repr(v)}x{9 if s is good else 29}")
    series.append(f"      - series: '{name}'\n        values: '{' '.join(values)}'")
test = f"""rule_files:
  - {rules}
evaluation_interval: 1m
tests:
  - interval: 1m
    input_series:
{chr(10).join(series)}
    alert_rule_test:
      - {{eval_time: 5m, alertname: QvRsRunFailed, exp_alerts: []}}
      - {{eval_time: 5m, alertname: QvRsNoReading, exp_alerts: []}}
      - {{eval_time: 5m, alertname: QvRsSilent, exp_alerts: []}}
      - {{eval_time: 20m, alertname: QvRsRunFailed, exp_alerts: []}}
      - eval_time: 26m
        alertname: QvRsRunFailed
        exp_alerts:
          - exp_labels: {{severity: critical}}
            exp_annotations: {{summary: "QV-RS failed with exit code 1"}}
      - {{eval_time: 38m, alertname: QvRsNoReading, exp_alerts: []}}
      - {{eval_time: 33m, alertname: QvRsSilent, exp_alerts: []}}
      - eval_time: 36m
        alertname: QvRsSilent
        exp_alerts:
          - exp_labels: {{severity: warning}}
            exp_annotations: {{summary: "QV-RS has not run for over 20 minutes"}}
"""
with tempfile.NamedTemporaryFile("w", suffix=".yml", delete=False) as f:
    f.write(test)
r = subprocess.run(["promtool", "test", "rules", f.name], capture_output=True, text=True)
os.unlink(f.name)
check("the shipped rules on the guest's good, failed and silent runs", r.returncode == 0,
      r.stdout + r.stderr + test)
sys.exit(1 if failures else 0)
