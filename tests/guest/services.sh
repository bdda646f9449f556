#!/bin/sh
# Runs in the emulated PC, as root, with voltarix-port in /bin, a parallel port at 0x378 and,
# in /work/Files, the system units and the boot-time module list as installed: the machine
# boots with the rule voltarix-port-on@bell enabled, as systemd would start it (units.sh),
# while the port's driver is not loaded yet. The system's owner must serve the port once the
# driver comes, and the ordinary user's commands must reach the port while the rule follows it.
# Prints one line per check, "ok - ..." or "not ok - ...", then "N passed, M failed".

. /work/checks.sh
. /work/Files/units.sh
files=/work/Files
on_unit="$files/voltarix-port-on@.service"
serve_unit=$files/voltarix-port-serve.service

# The installed program, where the units run it.
installed=$(unit_value "$on_unit" ExecStart | cut -d' ' -f1)
mkdir -p "$(dirname "$installed")"
ln -sf /bin/voltarix-port "$installed"
# The rule: D0 rising runs a command that says so in a file anyone may write.
rules=$(dirname "$(unit_value "$on_unit" EnvironmentFile)")
mkdir -p "$rules" /run /var
: >/var/rang
chmod 666 /var/rang
printf '#!/bin/sh\necho "$VOLTARIX_EDGE $VOLTARIX_PIN" >>/var/rang\n' >/usr/local/bin/ring
chmod 755 /usr/local/bin/ring
echo 'VOLTARIX_ON=-p 0x378 on D0 rising -- /usr/local/bin/ring' >"$rules/bell.conf"
put_user_in_lp

# ---- Boot: the rule's unit starts before the port's driver is loaded -------------------------
start_unit "$on_unit" bell
serve_log=$units_dir/voltarix-port-serve.log
on_log=$units_dir/voltarix-port-on@bell.log
serve_exited() { grep -q 'exit [1-9]' $serve_log 2>/dev/null; }
await 30 serve_exited
check "the rule's unit starts serve --system first, which finds no port yet and exits" serve_exited

# systemd-modules-load, from the installed list (parport, which both need, first).
modules=$(grep -v -e '^#' -e '^$' "$files/voltarix.conf" | tr '\n' ' ')
check "the boot-time list loads parport_pc and ppdev ($modules)" [ "$modules" = "parport_pc ppdev " ]
set_up_ports parport $modules
[ -n "$P378" ] || bail "the port at 0x378 is listed in /proc/sys/dev/parport"

serving() { [ -S /run/voltarix/0x378 ]; }
await 60 serving
check "serve --system is started again and serves the port once its driver is loaded" serving
following() { grep -q 'on D0 rising: following' $on_log 2>/dev/null; }
await 60 following
check "the rule follows the port" following
check "the rule is served by the system's owner" grep -q 'served by' $on_log

# ---- Another program's commands while the rule runs -------------------------------------
su user -c "timeout 30 $tool -p 0x378 --json write data 1" >$out 2>$err
rc=$?
check "the user in lp writes the port while the rule runs, served at once (exit $rc)" rc_is 0
check "the user's write says it was served" out_has '"served":true'
rang() { grep -q '^rising 2$' /var/rang; }
await 30 rang
check "the rule ran its command for the rising edge the user's write made" rang
su user -c "timeout 30 $tool -p 0x378 --json read data" >$out 2>$err
rc=$?
check "the user reads the port while the rule runs (exit $rc, data $(json_number data))" \
    eval 'rc_is 0 && [ "$(json_number data)" = 1 ]'

# ---- Time: the unit grants real time to the owner's timing threads, never to its answering one --
su user -c "timeout 30 $tool -p 0x378 --json trigger 7 --width 2ms" >$out 2>$err
rc=$?
check "the user's trigger is timed by the system's owner (exit $rc)" eval 'rc_is 0 && out_has "\"code\":7"'
check "serve says it times under real time" grep -q 'timing under real time' $serve_log
# Each thread's scheduling policy, as the kernel has it (/proc/PID/task/TID/stat, field 41).
policy_of() {
    for task in /proc/[0-9]*/task/[0-9]*; do
        [ "$(cat $task/comm 2>/dev/null)" = "$1" ] && awk '{print $41}' $task/stat && return
    done
}
check "its trigger thread runs under SCHED_FIFO ($(policy_of voltarix-trig))" [ "$(policy_of voltarix-trig)" = 1 ]
check "its holds' thread too ($(policy_of voltarix-holds))" [ "$(policy_of voltarix-holds)" = 1 ]
check "the thread that answers clients does not ($(policy_of voltarix-serve))" [ "$(policy_of voltarix-serve)" = 0 ]
nice_of() {
    for task in /proc/[0-9]*/task/[0-9]*; do
        [ "$(cat $task/comm 2>/dev/null)" = "$1" ] && awk '{print $19}' $task/stat && return
    done
}
check "... it answers at nice -10 ($(nice_of voltarix-serve)), its other threads at 0 ($(nice_of voltarix-holds))" \
    [ "$(nice_of voltarix-serve)" = -10 -a "$(nice_of voltarix-holds)" = 0 ]

echo "# serve's log:"
sed 's/^/#   /' $serve_log
echo "# the rule's log:"
sed 's/^/#   /' $on_log
stop_units
finish
