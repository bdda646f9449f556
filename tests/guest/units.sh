# Starts systemd service units in the emulated PC, which has no systemd, applying their
# settings as systemd would (sourced by a guest script, as root):
#   start_unit UNIT_FILE [INSTANCE]
# - Requires=: the units named (beside UNIT_FILE) are started first, once; a simple service
#   counts as started as soon as its process runs, so nothing waits for them to be ready.
# - ConditionPathExists=: the unit is not started where the path is missing.
# - DynamicUser=: a user of its own (uid from 61184, named dyn-UNIT), in a mount namespace of
#   its own with a private, empty /tmp; SupplementaryGroups= makes it a member of those groups.
# - The environment: PATH, LANG, HOME, USER, LOGNAME, SHELL, RUNTIME_DIRECTORY, Environment=
#   and EnvironmentFile= only (so no XDG_RUNTIME_DIR).
# - RuntimeDirectory= (made in /run, RuntimeDirectoryMode=, the service's user's).
# - ExecStartPre= then ExecStart=, with %i and %% and $$ replaced and $NAME split into words.
# - Restart= (no, on-failure, on-abnormal, always), RestartForceExitStatus=, RestartSec=.
# Any other [Unit] or [Service] setting stops the test: these units must not gain a setting the
# emulation ignores. Settings that only restrict (NoNewPrivileges=, Protect*=) are not applied.
# Each unit's output and exits go to /run/units/NAME.log.

units_dir=/run/units
next_uid=61184
mkdir -p $units_dir

unit_values() { sed -n "s/^$2=//p" "$1"; }
unit_value() { unit_values "$1" "$2" | tail -n 1; }

# Replaces the specifiers systemd replaces in these units: unit_text TEXT INSTANCE
unit_text() {
    printf '%s\n' "$1" | sed -e "s/%i/$2/g" -e 's/%%/%/g'
}

known_setting() {
    case $1 in
    Description | Documentation | After | Requires | ConditionPathExists) return 0 ;;
    ExecStartPre | ExecStart | DynamicUser | SupplementaryGroups | Environment | EnvironmentFile) return 0 ;;
    RuntimeDirectory | RuntimeDirectoryMode | Restart | RestartSec | RestartForceExitStatus) return 0 ;;
    NoNewPrivileges | ProtectHome | ProtectSystem | WantedBy | LimitRTPRIO | LimitMEMLOCK) return 0 ;;
    LimitNICE) return 0 ;;
    esac
    return 1
}

# The unit's settings this emulation does not know: none, or the test stops.
unknown_settings() {
    sed -n 's/^\([A-Za-z]*\)=.*/\1/p' "$1" | while read -r key; do
        known_setting "$key" || echo "$key"
    done
}

# A user of the service's own, in the groups named: dynamic_user NAME GROUP...
dynamic_user() {
    user=$1
    shift
    grep -q "^$user:" /etc/passwd && return
    echo "$user:x:$next_uid:$next_uid::/:/bin/sh" >>/etc/passwd
    echo "$user:x:$next_uid:" >>/etc/group
    next_uid=$((next_uid + 1))
    for group in "$@"; do
        sed -i "s/^\($group:x:[0-9]*:\)\(.*\)$/\1\2,$user/; s/^\($group:x:[0-9]*:\),/\1/" /etc/group
    done
}

# One command line of the unit as a script its user runs: the environment, then the line.
command_script() {
    script=$1 line=$2
    {
        echo "export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8"
        echo "export HOME=/ USER=$user LOGNAME=$user SHELL=/bin/sh"
        [ -z "$runtime" ] || echo "export RUNTIME_DIRECTORY=/run/$runtime"
        for assignment in $(unit_values "$file" Environment); do
            echo "export '${assignment%%=*}'='${assignment#*=}'"
        done
        if [ -n "$environment_file" ]; then
            grep -v -e '^#' -e '^$' "$environment_file" | while IFS= read -r assignment; do
                value=${assignment#*=}
                value=${value#\"}
                value=${value%\"}
                printf "export %s='%s'\n" "${assignment%%=*}" "$(printf '%s' "$value" | sed "s/'/'\\\\''/g")"
            done
        fi
        echo "set -f"
        echo "exec $(printf '%s\n' "$line" | sed 's/\$\$/$/g')"
    } >"$script"
    chmod 644 "$script"
}

# The unit's resource limits (LimitRTPRIO=, LimitMEMLOCK= in M, LimitNICE= as a signed nice
# value, which systemd turns into the kernel's 20 - nice), as shell commands that set them.
unit_limits() {
    rtprio=$(unit_value "$file" LimitRTPRIO)
    memlock=$(unit_value "$file" LimitMEMLOCK)
    nice=$(unit_value "$file" LimitNICE)
    [ -z "$rtprio" ] || printf 'ulimit -r %s && ' "$rtprio"
    case $nice in
    '') ;;
    [-+]*) printf 'ulimit -e %s && ' "$((20 - nice))" ;;
    *) printf 'ulimit -e %s && ' "$nice" ;;
    esac
    [ -z "$memlock" ] || printf 'ulimit -l %s && ' "$((${memlock%M} * 1024))"
}

# Runs one command line as the unit's user, in its own mount namespace with a private /tmp,
# under the unit's limits.
run_as_unit() {
    script=$1
    unshare -m /bin/sh -c "$(unit_limits)mount -t tmpfs tmp /tmp && exec su -s /bin/sh $user -c 'exec env -i /bin/sh $script'"
}

restart_wanted() {
    rc=$1
    for status in $(unit_values "$file" RestartForceExitStatus); do
        [ "$rc" = "$status" ] && return 0
    done
    case $(unit_value "$file" Restart) in
    always) return 0 ;;
    on-failure) [ "$rc" -ne 0 ] ;;
    on-abnormal) [ "$rc" -gt 128 ] ;;
    *) return 1 ;;
    esac
}

supervise() {
    log=$units_dir/$name.log
    while :; do
        rc=0
        n=0
        unit_values "$file" ExecStartPre >$units_dir/$name.pre
        while IFS= read -r line; do
            n=$((n + 1))
            command_script $units_dir/$name.pre$n "$(unit_text "$line" "$instance")"
            run_as_unit $units_dir/$name.pre$n >>$log 2>&1 </dev/null || { rc=$?; break; }
        done <$units_dir/$name.pre
        if [ $rc -eq 0 ]; then
            command_script $units_dir/$name.start "$(unit_text "$(unit_value "$file" ExecStart)" "$instance")"
            run_as_unit $units_dir/$name.start >>$log 2>&1 </dev/null
            rc=$?
        fi
        echo "$name: exit $rc" >>$log
        restart_wanted $rc || break
        sleep "$(unit_value "$file" RestartSec | sed 's/s$//')"
    done
}

start_unit() {
    file=$1 instance=${2:-}
    name=$(basename "$file" .service)
    [ -z "$instance" ] || name=${name%@}@$instance
    [ ! -e $units_dir/$name.pid ] || return 0
    unknown=$(unknown_settings "$file")
    [ -z "$unknown" ] || bail "the emulation of systemd does not know $name's settings: $unknown"
    for required in $(unit_values "$file" Requires); do
        start_unit "$(dirname "$file")/$required"
        file=$1 instance=${2:-}
        name=$(basename "$file" .service)
        [ -z "$instance" ] || name=${name%@}@$instance
    done
    condition=$(unit_text "$(unit_value "$file" ConditionPathExists)" "$instance")
    if [ -n "$condition" ] && [ ! -e "$condition" ]; then
        echo "$name: condition $condition not met" >>$units_dir/$name.log
        return 0
    fi
    user=root
    if [ "$(unit_value "$file" DynamicUser)" = yes ]; then
        user=dyn-${name%@*}
        dynamic_user "$user" $(unit_values "$file" SupplementaryGroups)
    fi
    runtime=$(unit_value "$file" RuntimeDirectory)
    if [ -n "$runtime" ]; then
        mkdir -p "/run/$runtime"
        chmod "$(unit_value "$file" RuntimeDirectoryMode | grep . || echo 0755)" "/run/$runtime"
        chown "$user:$user" "/run/$runtime"
    fi
    environment_file=$(unit_text "$(unit_value "$file" EnvironmentFile)" "$instance")
    supervise &
    echo $! >$units_dir/$name.pid
}

# Stops every unit started: no restart any more, and the services' processes ended.
stop_units() {
    for pidfile in $units_dir/*.pid; do
        [ -e "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
    done
    for status in /proc/[0-9]*/status; do
        uid=$(awk '/^Uid:/ {print $2}' "$status" 2>/dev/null)
        [ -n "$uid" ] && [ "$uid" -ge 61184 ] && kill "$(basename "$(dirname "$status")")" 2>/dev/null
    done
    return 0
}
