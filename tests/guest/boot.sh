#!/usr/bin/env bash
# Boots an image made by build-image.sh in an emulated PC with an ISA parallel port at 0x378,
# and a second one at 0x278 when a second printer file is given:
#   boot.sh IMAGE_DIR PRINTER_FILE [PRINTER_FILE_0x278]
# The guest's console comes out on standard output; what each port prints goes to its file.
# The emulated PC is stopped after VOLTARIX_GUEST_SECONDS (300 unless set).
set -euo pipefail
image=$1 printer=$2 second=${3:-}
ports=(-chardev "file,id=p0,path=$printer" -device isa-parallel,chardev=p0)
# IRQ 3, not LPT2's usual 5: this machine's firmware routes PCI interrupts through IRQ 5 and
# the kernel makes it level-triggered, so once ppdev enables the port's interrupt it fires
# without end (hundreds of thousands a second) and slows the guest tenfold.
[ -z "$second" ] ||
    ports+=(-chardev "file,id=p1,path=$second" -device isa-parallel,chardev=p1,iobase=0x278,irq=3,index=1)
timeout "${VOLTARIX_GUEST_SECONDS:-300}" qemu-system-x86_64 -m 512 -no-reboot -display none -serial stdio -monitor none \
    -kernel "$image/vmlinuz" -initrd "$image/initrd.cpio.gz" \
    -append 'console=ttyS0 panic=-1 quiet' "${ports[@]}" </dev/null | tr -d '\r'
