#!/bin/sh
# Runs in the emulated PC, as root, with python3 and the voltarix module in /work/Files and a
# parallel port at 0x378 with lp loaded: bench_python_guest.py, which prints its rows.
files=/work/Files
export PYTHONHOME=$files/python
for module in parport parport_pc ppdev lp; do
    insmod /lib/modules/$module.ko || { echo "python bench: insmod $module failed" && exit 1; }
done
port=''
for dir in /proc/sys/dev/parport/parport*; do
    [ "$(cut -f1 "$dir/base-addr" 2>/dev/null)" = 888 ] && port=${dir##*/}
done
[ -n "$port" ] || { echo "python bench: the kernel found no port at 0x378" && exit 1; }
limit=200
while [ ! -c /dev/$port ] && [ $limit -gt 0 ]; do
    sleep 0.05
    limit=$((limit - 1))
done
cd $files && python3.11 -S bench_python_guest.py /dev/$port
