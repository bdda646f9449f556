#!/usr/bin/env bash
# Builds a small emulated-PC image that runs one program as root:
#   build-image.sh [--with PROGRAM]... OUT_DIR PROGRAM FILES_DIR [ARGUMENT ...]
# OUT_DIR receives vmlinuz (Debian's kernel, kept in a cache between runs) and initrd.cpio.gz:
# busybox, /init, the program (a binary or a busybox sh script) with the shared libraries it
# loads, each --with PROGRAM in /bin with its libraries, the kernel's parallel-port modules in
# /lib/modules (parport, parport_pc, ppdev, lp; loaded by the program when it wants them),
# /etc/passwd and /etc/group (root, "user" uid 1000, group lp) and, for a program that links
# Qt, Qt's offscreen platform and one font; checks.sh, which guest scripts source, in /work.
# FILES_DIR is copied to /work/Files ("-": none).
set -euo pipefail
extra=()
while [ "${1:-}" = --with ]; do
    extra+=("$2")
    shift 2
done
out=$1 program=$2 files=$3
shift 3
cache=${VOLTARIX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/voltarix}
modules=(parport parport_pc ppdev lp)

fail() { echo "guest image: $*" >&2; exit 1; }
for tool in qemu-system-x86_64 cpio /bin/busybox; do
    command -v "$tool" >/dev/null || fail "missing $tool (packages qemu-system-x86, cpio, busybox-static)"
done
/bin/busybox --list | grep -x poweroff >/dev/null || fail "/bin/busybox has no poweroff: install busybox-static"

# The kernel: out of the package that linux-image-amd64 depends on. Only its vmlinuz and the
# parallel-port modules are unpacked, and kept per package so that they always match.
kernel_package() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ {print $2; exit}'; }
mkdir -p "$cache" "$out"
package=$(kernel_package)
[ -n "$package" ] || { apt-get update -qq >/dev/null 2>&1 || true; package=$(kernel_package); }
[ -n "$package" ] || fail "apt cannot tell which kernel linux-image-amd64 depends on"
vmlinuz="$cache/vmlinuz-$package"
moduledir="$cache/modules-$package"
unpacked() {
    [ -s "$vmlinuz" ] || return 1
    for m in "${modules[@]}"; do [ -s "$moduledir/$m.ko" ] || return 1; done
}
# Two guest tests may build their images at once: one downloads, the other waits for it.
exec 9>"$cache/.lock"
flock 9
if ! unpacked; then
    work=$(mktemp -d)
    (cd "$work" && chmod 777 . && apt-get download -qq "$package") || fail "cannot download $package"
    dpkg-deb --fsys-tarfile "$work"/*.deb | tar -x -C "$work" --wildcards './boot/vmlinuz-*' \
        '*/kernel/drivers/parport/parport.ko*' '*/kernel/drivers/parport/parport_pc.ko*' \
        '*/kernel/drivers/char/ppdev.ko*' '*/kernel/drivers/char/lp.ko*'
    mkdir -p "$work/modules"
    for m in "${modules[@]}"; do
        found=$(find "$work" -path "*/kernel/drivers/*/$m.ko*" | head -n 1)
        [ -n "$found" ] || fail "$package holds no $m.ko"
        # busybox insmod takes plain modules only; some kernels ship them compressed.
        case $found in
        *.ko) mv "$found" "$work/modules/$m.ko" ;;
        *.ko.xz) /bin/busybox xz -dc "$found" >"$work/modules/$m.ko" ;;
        *.ko.zst) zstd -qdc "$found" >"$work/modules/$m.ko" || fail "cannot unpack $found (package zstd)" ;;
        *) fail "$found: unknown compression" ;;
        esac
    done
    rm -rf "$moduledir"
    mv "$work/modules" "$moduledir"
    mv "$work"/boot/vmlinuz-* "$vmlinuz"
    rm -rf "$work"
fi
flock -u 9
cp "$vmlinuz" "$out/vmlinuz"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
chmod 755 "$root"
copy() { for f in "$@"; do mkdir -p "$root$(dirname "$f")" && cp -L "$f" "$root$f"; done; }
is_elf() { [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]; }
libraries_of() { ldd "$@" | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// && $1 !~ /:$/ {print $1}'; }

mkdir -p "$root"/{bin,proc,sys,dev,tmp,work,etc,lib/modules}
cp /bin/busybox "$root/bin/busybox"
for m in "${modules[@]}"; do cp "$moduledir/$m.ko" "$root/lib/modules/"; done
printf '%s\n' root:x:0:0:root:/tmp:/bin/sh user:x:1000:1000:user:/tmp:/bin/sh >"$root/etc/passwd"
printf '%s\n' root:x:0: lp:x:7: user:x:1000: >"$root/etc/group"

elves=()
is_elf "$program" && elves+=("$program")
for p in "${extra[@]}"; do
    cp "$p" "$root/bin/$(basename "$p")"
    is_elf "$p" && elves+=("$p")
done
if [ ${#elves[@]} -gt 0 ] && libraries_of "${elves[@]}" | grep '/libQt6Gui\.' >/dev/null; then
    qpa=$(find /usr/lib -path '*qt6/plugins/platforms/libqoffscreen.so' | head -n 1)
    [ -n "$qpa" ] || fail "no Qt offscreen platform plugin"
    font=$(fc-match -f '%{file}' 'Liberation Sans' 2>/dev/null || true)
    [ -f "$font" ] || font=$(find /usr/share/fonts -name '*.ttf' | head -n 1)
    copy "$qpa" "$font" /etc/fonts/fonts.conf
    elves+=("$qpa")
fi
if [ ${#elves[@]} -gt 0 ]; then
    copy $(libraries_of "${elves[@]}" | sort -u)
fi
cp "$program" "$root/work/test"
cp "$(dirname "$0")/checks.sh" "$root/work/checks.sh"
[ "$files" = - ] || cp -r "$files" "$root/work/Files"

printf '%q ' "$@" > "$root/work/arguments"
cat > "$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
mkdir -m 700 /tmp/run
export HOME=/tmp XDG_RUNTIME_DIR=/tmp/run QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
cd /work
echo "guest: start"
eval ./test $(cat arguments)
echo "guest: exit $?"
poweroff -f
INIT
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) > "$out/initrd.cpio.gz"
echo "guest image: $out ($(du -sh "$out/initrd.cpio.gz" | cut -f1) initrd, kernel $package)"
