#!/usr/bin/env python3
"""Instructions per call of each path and its floor, from one callgrind run.

Counting instructions is steady on a loaded machine, where times are not.
Runs one benchmark program under valgrind's callgrind tool for each pair
below whose program is named, then prints the inclusive instruction count per
call of the path's function and of its floor's, and their ratio.

    bench/callgrind_per_call.py build/linux/bin [program ...]

System calls (the writes of the log) are not instructions of the process:
the logging cost at the info level is measured by time (bench_call_api).
"""
import os
import re
import subprocess
import sys
import tempfile

# program, benchmark filter, label, path function, floor function
PAIRS = [
    ("bench_call_api", "BM_(Floor|Call)_Join_?(LogOff)?$", "CallTovuApi, join, logging off",
     "CallTovuApi", "floorJoin("),
    ("bench_call_api", "BM_(Floor|Call)_UserInfo_?(LogOff)?$", "CallTovuApi, out-parameter record, logging off",
     "CallTovuApi", "floorUserInfo("),
    ("bench_call_api", "BM_(Floor|Call)_Observer_?(LogOff)?$", "CallTovuApi, observer registration, logging off",
     "CallTovuApi", "floorObserver("),
    ("bench_events", "BM_Bridge(Floor)?_Joined/1$", "bridge, join success, 1 handler",
     "RtcEngineEventHandlerGen::onJoinChannelSuccess(", "joinedFloor("),
    ("bench_events", "BM_Bridge(Floor)?_Joined/4$", "bridge, join success, 4 handlers",
     "RtcEngineEventHandlerGen::onJoinChannelSuccess(", "joinedFloor("),
    ("bench_events", "BM_Bridge(Floor)?_Stats/1$", "bridge, statistics record, 1 handler",
     "RtcEngineEventHandlerGen::onRtcStats(", "statsFloor("),
    ("bench_events", "BM_Bridge(Floor)?_Stats/4$", "bridge, statistics record, 4 handlers",
     "RtcEngineEventHandlerGen::onRtcStats(", "statsFloor("),
    ("bench_events", "BM_Trigger(Floor)?_Joined$", "trigger, join success",
     "TriggerEventWithFakeApiEngine", "joinedTriggerFloor("),
    ("bench_events", "BM_Trigger(Floor)?_Stats$", "trigger, statistics record",
     "TriggerEventWithFakeApiEngine", "statsTriggerFloor("),
]

STAR = re.compile(r"^\s*([\d,]+) \([\d. ]+%\)\s+\*\s+(.*)$")
CALLS = re.compile(r"\(([\d,]+)x\)")


def per_call(profile, names):
    """Inclusive instructions per call of the first function whose name holds
    each of `names`, from callgrind_annotate's callers tree."""
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--tree=caller", profile],
                          capture_output=True, text=True, check=True).stdout
    found = {}
    for block in text.split("\n\n"):
        lines = block.strip("\n").split("\n")
        for i, line in enumerate(lines):
            m = STAR.match(line)
            if not m:
                continue
            for name in names:
                if name in m.group(2) and name not in found:
                    calls = sum(int(c.replace(",", "")) for l in lines[:i] for c in CALLS.findall(l))
                    if calls:
                        found[name] = int(m.group(1).replace(",", "")) / calls
    return found


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bindir = sys.argv[1]
    wanted = set(sys.argv[2:])
    print(f"{'path (instructions per call)':50} {'path':>10} {'floor':>10} {'ratio':>7}")
    with tempfile.TemporaryDirectory() as tmp:
        for program, flt, label, path, floor in PAIRS:
            if wanted and program not in wanted:
                continue
            out = os.path.join(tmp, "callgrind.out")
            with open(os.devnull, "w") as null:
                subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                                os.path.join(bindir, program), f"--benchmark_filter={flt}",
                                "--benchmark_min_time=0.05"], stdout=null, stderr=null, check=True)
            found = per_call(out, [path, floor])
            if path in found and floor in found:
                print(f"{label:50} {found[path]:10.0f} {found[floor]:10.0f} {found[path] / found[floor]:6.2f}x")
            else:
                print(f"{label:50} not found in the profile")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
