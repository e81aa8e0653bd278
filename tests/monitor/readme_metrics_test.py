#!/usr/bin/env python3
"""readme_metrics_test.py README WATCHDOG_SET

README.md's "Monitoring" section against the metrics watchdog-set writes
(on a simulated device it has written, so that every series is there): its
table names each metric with its type, no more and no fewer, and its
example alert is a Prometheus rule file whose expressions name only those
metrics.
"""

import os
import re
import subprocess
import sys
import tempfile

import yaml

METRIC = re.compile(r"\bwatchdog_set_[a-z0-9_]+\b")


class Failure(Exception):
    pass


def section(readme, heading):
    match = re.search(rf"^## {re.escape(heading)}\n(.*?)(?=^## |\Z)", readme, re.M | re.S)
    if not match:
        raise Failure(f'README.md has no section "## {heading}"')
    return match.group(1)


def written_metrics(watchdog_set):
    """{name: type} of the metrics watchdog-set writes."""
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, QUARLIN_SIMULATE="0=0x8040,path=1-1", QUARLIN_RECORD_DIR=work)
        metrics = f"{work}/metrics.prom"
        done = subprocess.run([watchdog_set, "--timeout", "12.5", "--port-a", "output=0xF7", "--metrics", metrics],
                              env=env, capture_output=True, text=True)
        if done.returncode != 0:
            raise Failure(f"watchdog-set --metrics ended with {done.returncode}: {done.stdout}{done.stderr}")
        with open(metrics) as f:
            text = f.read()
    types = dict(re.findall(r"^# TYPE (\S+) (\S+)$", text, re.M))
    series = {m.group(1) for m in re.finditer(r"^([a-zA-Z_:][a-zA-Z0-9_:]*)[{ ]", text, re.M)}
    if not series or series - types.keys():
        raise Failure(f"watchdog-set wrote series without a TYPE line, or none at all:\n{text}")
    return types


def table_metrics(text):
    """{name: type} of the section's table rows: | `name` | type | ... |"""
    return dict(re.findall(r"^\| `(watchdog_set_[a-z0-9_]+)` \| (\w+) \|", text, re.M))


def alert_rules(text):
    blocks = re.findall(r"^```yaml\n(.*?)^```$", text, re.M | re.S)
    if len(blocks) != 1:
        raise Failure(f"the Monitoring section has {len(blocks)} yaml blocks, not the one rule file")
    try:
        rules = [rule for group in yaml.safe_load(blocks[0])["groups"] for rule in group["rules"]]
    except (yaml.YAMLError, KeyError, TypeError) as error:
        raise Failure(f"the example is no Prometheus rule file (groups: [rules: ...]): {error}")
    for rule in rules:
        if not isinstance(rule, dict) or not {"alert", "expr"} <= rule.keys():
            raise Failure(f"a rule without alert and expr: {rule}")
    return rules


def main():
    readme_path, watchdog_set = sys.argv[1:]
    with open(readme_path) as f:
        text = section(f.read(), "Monitoring")
    written = written_metrics(watchdog_set)
    documented = table_metrics(text)
    if documented != written:
        raise Failure(f"README.md's table names the metrics\n  {documented}\nwhile watchdog-set writes\n  {written}")
    rules = alert_rules(text)
    for rule in rules:
        named = set(METRIC.findall(str(rule["expr"])))
        if not named:
            raise Failure(f"alert {rule['alert']} names no metric of watchdog-set: {rule['expr']}")
        if named - written.keys():
            raise Failure(f"alert {rule['alert']} names {sorted(named - written.keys())}, which watchdog-set does not write")
    print(f"README.md names the {len(written)} metrics watchdog-set writes; its alerts use only them")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
