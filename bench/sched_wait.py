#!/usr/bin/env python3
"""Where a program's threads wait for a processor, from a scheduler trace.

    perf sched record -o sched.data -- build/default/bench/quorvex_scaling \
        --scenes uniform --sizes 1000000 --threads 14 --quiet-only --steps 6
    perf script -i sched.data -F time,cpu,event,trace > sched.txt
    python3 bench/sched_wait.py sched.txt [command name]

Prints, for the threads of the command (default quorvex_scaling):
- how often and how long they waited, runnable, after being preempted,
  and by whom (a thread of the same program means two of its threads
  shared one processor while others may have been idle);
- how long a woken thread waited before it ran (on a virtual machine,
  waking an idle processor can take hundreds of microseconds);
- how often they migrated between processors.
"""

import collections
import re
import sys

LINE = re.compile(r"\[(\d+)\] (\d+\.\d+):\s+sched:(\w+): (.*)")
FIELD = re.compile(r"(\w+)=(\S+)")


def main(path, command):
    preempted = {}  # pid -> (time, who took the processor)
    woken = {}  # pid -> time
    waits = collections.Counter()
    waited = collections.defaultdict(float)
    wake_count, wake_delay, migrations = 0, 0.0, 0
    for line in open(path):
        m = LINE.match(line)
        if not m:
            continue
        t, event, f = float(m.group(2)), m.group(3), dict(FIELD.findall(m.group(4)))
        if event == "sched_migrate_task" and f.get("comm") == command:
            migrations += 1
        elif event in ("sched_waking", "sched_wakeup") and f.get("comm") == command:
            woken.setdefault(f["pid"], t)
        elif event == "sched_switch":
            if f["prev_comm"] == command and f["prev_state"].startswith("R"):
                preempted[f["prev_pid"]] = (t, f["next_comm"])
            if f["next_comm"] == command:
                pid = f["next_pid"]
                if pid in preempted:
                    since, who = preempted.pop(pid)
                    waits[who] += 1
                    waited[who] += t - since
                if pid in woken:
                    wake_count += 1
                    wake_delay += t - woken.pop(pid)
    print("waited after preemption, by the thread that ran instead:")
    for who, ms in sorted(waited.items(), key=lambda kv: -kv[1])[:8]:
        print(f"  {who:24s} {waits[who]:6d} times {ms * 1e3:10.2f} ms")
    mean = wake_delay / wake_count * 1e6 if wake_count else 0.0
    print(f"woken: {wake_count} times, {wake_delay * 1e3:.2f} ms before running (mean {mean:.0f} us)")
    print(f"migrations: {migrations}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "quorvex_scaling")
