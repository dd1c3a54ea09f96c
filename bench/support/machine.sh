# Sourced by the shell benchmarks: the line every benchmark prints beside its
# figures, "<when>: <model>, <n> threads; load average <1> <5> <15>".
machine() { echo "$1: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) threads; load average $(cut -d' ' -f1-3 /proc/loadavg)"; }
